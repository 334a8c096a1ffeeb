// CTarro09: feature list and constructor values.
#include "CTarro09.h"

// CTarro09 is CScanner with this five-entry feature list and three constructor values:
// 0x40000-byte transfers, blQualityMode on and bR2EOPStyle 0.
const Device_Features Tarro09Features[] = {DF(8), DF(19), DF(10), DF(13), DF(9), DeviceFeaturesEnd};

CTarro09::CTarro09() : CTarro09(Tarro09Features) {}

CTarro09::CTarro09(const Device_Features* list) : CScanner(list)
{
    dwTransferSize = 0x40000;
    blQualityMode = true;
    bR2EOPStyle = 0;
}

CScanner* CTarro09::Create() { return new CTarro09(); }
