// CFenna07: feature list and constructor values, and the rules in which it differs from its base.
#include "CFenna07.h"

#include "SpecialGamma.h"

const Device_Features Fenna07Features[] = {DF(9), DF(10), DF(11), DF(13), DF(16), DF(17), DF(20),
                                           DF(37), DF(38), DF(50), DF(51), DF(53), DF(36), DeviceFeaturesEnd};

CFenna07::CFenna07() : CFenna07(Fenna07Features) {}

CFenna07::CFenna07(const Device_Features* list) : CTarro19(list)
{
    dwTransferSize = 0x40000;
    blQualityMode = false;
    bR2EOPStyle = 0;
    dwDuplexMode = 3;
}

CScanner* CFenna07::Create() { return new CFenna07(); }

void CFenna07::AdjustSendingGammaTable(unsigned char* table, unsigned char, tagScanParameter* parameter)
{
    AdjustWithSpecialGamma(Fenna07GammaSet, table, parameter);
}

void CFenna07::ApplyResolutionRules(bool& recompute) { ApplyEveryModeFloors(recompute, true); }
