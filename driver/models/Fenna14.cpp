// Fenna14: feature list and constructor values, and the rules in which it differs from its base.
#include "Fenna14.h"

#include "SpecialGamma.h"

const Device_Features Fenna14Features[] = {
    DF(1), DF(2), DF(3), DF(4), DF(6), DF(8), DF(9), DF(10), DF(11), DF(13),
    DF(14), DF(16), DF(17), DF(18), DF(39), DF(24), DF(33), DF(36), DeviceFeaturesEnd};

Fenna14::Fenna14() : Fenna14(Fenna14Features) {}

Fenna14::Fenna14(const Device_Features* list) : CScanner(list)
{
    dwTransferSize = 0x80000;
    blQualityMode = true;
    bR2EOPStyle = 0;
}

CScanner* Fenna14::Create() { return new Fenna14(); }

void Fenna14::AdjustSendingGammaTable(unsigned char* table, unsigned char, tagScanParameter* parameter)
{
    AdjustWithSpecialGamma(Fenna14GammaSet, table, parameter);
}
