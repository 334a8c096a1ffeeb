// CFenna10: feature list and gamma presets.
#include "CFenna10.h"

#include "SpecialGamma.h"

const Device_Features Fenna10Features[] = {DF(9), DF(10), DF(11), DF(13), DF(16), DF(17), DF(30),
                                           DF(20), DF(37), DF(38), DF(49), DF(50), DeviceFeaturesEnd};

CFenna10::CFenna10() : CFenna10(Fenna10Features) {}

// The CHask02 constructor already assigns these same four values; these run after it, so they take
// effect whatever the base sets.
CFenna10::CFenna10(const Device_Features* list) : CHask02(list)
{
    dwTransferSize = 0x40000;
    blQualityMode = true;
    bR2EOPStyle = 0;
    dwDuplexMode = 3;
}

CScanner* CFenna10::Create() { return new CFenna10(); }

// The channel is ignored; every channel goes through Fenna10GammaSet.
void CFenna10::AdjustSendingGammaTable(unsigned char* table, unsigned char, tagScanParameter* parameter)
{
    AdjustWithSpecialGamma(Fenna10GammaSet, table, parameter);
}
