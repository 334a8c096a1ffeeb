// CFenna06: feature list and constructor values, and the rules in which it differs from its base.
#include "CFenna06.h"

#include "SpecialGamma.h"

const Device_Features Fenna06Features[] = {DF(9), DF(10), DF(11), DF(13), DF(16), DF(17),
                                           DF(20), DF(37), DF(38), DF(50), DF(36), DeviceFeaturesEnd};

CFenna06::CFenna06() : CFenna06(Fenna06Features) {}

CFenna06::CFenna06(const Device_Features* list) : CTarro19(list)
{
    dwTransferSize = 0x40000;
    blQualityMode = true;
    bR2EOPStyle = 0;
    dwDuplexMode = 3;
}

CScanner* CFenna06::Create() { return new CFenna06(); }

void CFenna06::AdjustSendingGammaTable(unsigned char* table, unsigned char, tagScanParameter* parameter)
{
    AdjustWithSpecialGamma(Fenna06GammaSet, table, parameter);
}
