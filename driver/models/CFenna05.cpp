// CFenna05: feature list, construction and gamma presets.
#include "CFenna05.h"

#include "SpecialGamma.h"

const Device_Features Fenna05Features[] = {DF(9), DF(10), DF(11), DF(13), DF(30), DF(17), DF(36), DF(31), DF(20),
                                           DF(37), DF(38), DF(40), DF(61), DeviceFeaturesEnd};

namespace {
// Presets handed to AdjustWithSpecialGamma: two bilevel rows and three gray rows. The count in
// kFenna05Gamma is computed from the array size, so a row can be added or removed here without
// touching anything else.
const SpecialGammaPreset kFenna05Presets[] = {
    {GammaBilevel, 2, 1.0, 10, 0, 108, 0},
    {GammaBilevel, 3, 1.0, 10, 0, 103, 0},
    {GammaGray, 1, 1.0, 20, 0, 207, 0},
    {GammaGray, 2, 1.0, 20, 0, 78, 0},
    {GammaGray, 3, 1.0, 20, 0, 74, 0},
};
const SpecialGammaSet kFenna05Gamma = {kFenna05Presets, sizeof kFenna05Presets / sizeof kFenna05Presets[0]};
}

CFenna05::CFenna05() : CTarro25(Fenna05Features) {}

CScanner* CFenna05::Create() { return new CFenna05(); }

// The channel argument is ignored; every channel goes through kFenna05Gamma, and
// AdjustWithSpecialGamma also receives the scan parameter.
void CFenna05::AdjustSendingGammaTable(unsigned char* table, unsigned char, tagScanParameter* parameter)
{
    AdjustWithSpecialGamma(kFenna05Gamma, table, parameter);
}
