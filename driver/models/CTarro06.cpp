// The registered model profile: feature list and constructor values of CTarro06; every
// model rule comes from CTarro19 and the profile base class.
#include "CTarro06.h"

const Device_Features Tarro06Features[] = {DF(9),  DF(10), DF(11), DF(13), DF(16), DF(17), DF(20),
                                           DF(37), DF(38), DF(50), DF(51), DF(53), DF(40), DeviceFeaturesEnd};

CTarro06::CTarro06() : CTarro06(Tarro06Features) {}

CTarro06::CTarro06(const Device_Features* list) : CTarro19(list) { InitializeVariables(); }

CScanner* CTarro06::Create() { return new CTarro06(); }

void CTarro06::InitializeVariables()
{
    dwTransferSize = 0x40000;
    blQualityMode = true;
    bR2EOPStyle = 0;
    dwDuplexMode = 3;
    if (GetFeature(DF(62)))
        dwDuplexMultiFeedStyle = 2;
}
