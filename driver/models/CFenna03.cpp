// CFenna03: feature list, construction and gamma presets.
#include "CFenna03.h"

#include "SpecialGamma.h"

const Device_Features Fenna03Features[] = {DF(9), DF(10), DF(11), DF(13), DF(30), DF(17), DF(36), DF(31), DF(20),
                                           DF(37), DF(38), DF(40), DF(61), DeviceFeaturesEnd};

namespace {
// Presets handed to AdjustWithSpecialGamma: two bilevel rows and three gray rows. The count in
// kFenna03Gamma is derived from the array size, so rows can be added or removed here alone.
const SpecialGammaPreset kFenna03Presets[] = {
    {GammaBilevel, 2, 1.0, 10, 0, 100, 0},
    {GammaBilevel, 3, 1.0, 10, 0, 100, 0},
    {GammaGray, 1, 1.0, 35, 0, 195, 0},
    {GammaGray, 2, 1.1, 35, 0, 60, 0},
    {GammaGray, 3, 1.0, 20, 0, 60, 0},
};
const SpecialGammaSet kFenna03Gamma = {kFenna03Presets, sizeof kFenna03Presets / sizeof kFenna03Presets[0]};
}

CFenna03::CFenna03() : CTarro24(Fenna03Features) {}

CScanner* CFenna03::Create() { return new CFenna03(); }

void CFenna03::AdjustSendingGammaTable(unsigned char* table, unsigned char, tagScanParameter* parameter)
{
    // The channel argument is unnamed and unused, so every channel goes through the same preset
    // set together with the scan parameter.
    AdjustWithSpecialGamma(kFenna03Gamma, table, parameter);
}
