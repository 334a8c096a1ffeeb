// CTarro20: feature list and constructor values, and the rules in which it differs from its base.
#include "CTarro20.h"

const Device_Features Tarro20Features[] = {DF(9), DF(10), DF(11), DF(13), DF(16), DF(17), DF(20),
                                           DF(37), DF(38), DF(50), DF(47), DF(51), DF(53), DeviceFeaturesEnd};

CTarro20::CTarro20() : CTarro20(Tarro20Features) {}

CTarro20::CTarro20(const Device_Features* list) : CTarro19(list)
{
    dwTransferSize = 0x40000;
    blQualityMode = false;
    bR2EOPStyle = 0;
    dwDuplexMode = 3;
}

CScanner* CTarro20::Create() { return new CTarro20(); }

void CTarro20::ApplyResolutionRules(bool& recompute) { ApplyEveryModeFloors(recompute, false); }
