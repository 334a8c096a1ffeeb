// CTarro10: feature list and constructor values.
#include "CTarro10.h"

// CTarro10 is CScanner with this feature list and its constructor values: 0x80000-byte transfers,
// twice CTarro09's, blQualityMode on and bR2EOPStyle 0.
const Device_Features Tarro10Features[] = {
    DF(1), DF(2), DF(3), DF(4), DF(6), DF(8), DF(9), DF(10), DF(11),
    DF(13), DF(14), DF(16), DF(17), DF(18), DF(24), DF(33), DeviceFeaturesEnd};

CTarro10::CTarro10() : CTarro10(Tarro10Features) {}

CTarro10::CTarro10(const Device_Features* list) : CScanner(list)
{
    dwTransferSize = 0x80000;
    blQualityMode = true;
    bR2EOPStyle = 0;
}

CScanner* CTarro10::Create() { return new CTarro10(); }
