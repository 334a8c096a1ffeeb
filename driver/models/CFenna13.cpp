// CFenna13: feature list and constructor values, and the rules in which it differs from its base.
#include "CFenna13.h"

#include "SpecialGamma.h"

const Device_Features Fenna13Features[] = {DF(9), DF(10), DF(11), DF(13), DF(16), DF(17), DF(20), DF(37),
                                           DF(38), DF(50), DF(51), DF(53), DF(40), DF(61), DF(39), DeviceFeaturesEnd};

CFenna13::CFenna13() : CFenna13(Fenna13Features) {}

CFenna13::CFenna13(const Device_Features* list) : CTarro06(list)
{
    dwTransferSize = 0x40000;
    blQualityMode = true;
    bR2EOPStyle = 0;
    dwDuplexMode = 3;
    if (GetFeature(DF(62)))
        dwDuplexMultiFeedStyle = 2;
}

CScanner* CFenna13::Create() { return new CFenna13(); }

void CFenna13::AdjustSendingGammaTable(unsigned char* table, unsigned char, tagScanParameter* parameter)
{
    AdjustWithSpecialGamma(Fenna13GammaSet, table, parameter);
}
