// CTarro18: feature list and constructor values.
#include "CTarro18.h"

// CTarro18 is CScanner with this five-entry feature list and the same constructor values as
// CTarro09. Every rule is inherited.
const Device_Features Tarro18Features[] = {DF(7), DF(8), DF(9), DF(10), DF(13), DeviceFeaturesEnd};

CTarro18::CTarro18() : CTarro18(Tarro18Features) {}

CTarro18::CTarro18(const Device_Features* list) : CScanner(list)
{
    dwTransferSize = 0x40000;
    blQualityMode = true;
    bR2EOPStyle = 0;
}

CScanner* CTarro18::Create() { return new CTarro18(); }
