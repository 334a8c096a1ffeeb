// CTarro12: feature list and constructor values.
#include "CTarro12.h"

// CTarro12 keeps every CTarro19 rule. After the base constructor it sets its own values, turning
// blQualityMode on where CTarro19 leaves it off.
const Device_Features Tarro12Features[] = {DF(9), DF(10), DF(11), DF(13), DF(16), DF(17),
                                           DF(20), DF(37), DF(38), DF(50), DeviceFeaturesEnd};

CTarro12::CTarro12() : CTarro12(Tarro12Features) {}

CTarro12::CTarro12(const Device_Features* list) : CTarro19(list)
{
    dwTransferSize = 0x40000;
    blQualityMode = true;
    bR2EOPStyle = 0;
    dwDuplexMode = 3;
    // Only a device reporting DF(62) changes dwDuplexMultiFeedStyle; otherwise the base value
    // stays.
    if (GetFeature(DF(62)))
        dwDuplexMultiFeedStyle = 2;
}

CScanner* CTarro12::Create() { return new CTarro12(); }
