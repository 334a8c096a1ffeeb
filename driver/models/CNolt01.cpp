// CNolt01: feature list and constructor values, and the rules in which it differs from its base.
#include "CNolt01.h"

const Device_Features Nolt01Features[] = {DF(9), DF(10), DF(11), DF(13), DF(16), DF(17), DF(20),
                                          DF(37), DF(38), DF(50), DF(51), DF(52), DeviceFeaturesEnd};

CNolt01::CNolt01() : CNolt01(Nolt01Features) {}

CNolt01::CNolt01(const Device_Features* list) : CTarro19(list)
{
    dwTransferSize = 0x40000;
    blQualityMode = false;
    bR2EOPStyle = 0;
    dwDuplexMode = 4;
}

CScanner* CNolt01::Create() { return new CNolt01(); }

uint32_t CNolt01::GetDuplexMode(tagScanParameter* parameter)
{
    return (parameter && parameter->ScanMode >= 7 && parameter->ScanMode <= 11) ? 5 : 4;
}

void CNolt01::ApplyResolutionRules(bool& recompute) { ApplyEveryModeFloors(recompute, true); }
