// Fenna15: feature list and constructor values, and the rules in which it differs from its base.
#include "Fenna15.h"

#include "SpecialGamma.h"

const Device_Features Fenna15Features[] = {DF(8), DF(9), DF(10), DF(11), DF(13), DF(14),
                                           DF(16), DF(17), DF(18), DF(39), DF(36), DeviceFeaturesEnd};

Fenna15::Fenna15() : Fenna15(Fenna15Features) {}

Fenna15::Fenna15(const Device_Features* list) : CScanner(list)
{
    dwTransferSize = 0x200000;
    blQualityMode = true;
    bR2EOPStyle = 0;
}

CScanner* Fenna15::Create() { return new Fenna15(); }

void Fenna15::AdjustSendingGammaTable(unsigned char* table, unsigned char, tagScanParameter* parameter)
{
    AdjustWithSpecialGamma(Fenna15GammaSet, table, parameter);
}
