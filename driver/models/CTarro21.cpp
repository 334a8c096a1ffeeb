// CTarro21: feature list and constructor values.
#include "CTarro21.h"

// Feature list handed to the base class through the delegating constructor; CTarro22's list holds
// the same entries.
const Device_Features Tarro21Features[] = {DF(7), DF(9), DF(10), DF(11), DF(13),
                                           DF(14), DF(16), DF(17), DF(18), DeviceFeaturesEnd};

CTarro21::CTarro21() : CTarro21(Tarro21Features) {}

// Derives straight from CScanner rather than CTarro19, so every scan-parameter rule is the base
// class's and only these three fields tell it apart.
CTarro21::CTarro21(const Device_Features* list) : CScanner(list)
{
    dwTransferSize = 0x200000;
    blQualityMode = true;
    bR2EOPStyle = 0;
}

CScanner* CTarro21::Create() { return new CTarro21(); }
