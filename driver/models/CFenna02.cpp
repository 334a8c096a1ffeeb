// CFenna02: feature list, class-wide colour input data types, construction and gamma presets.
#include "CFenna02.h"

#include "SpecialGamma.h"
const Device_Features Fenna02Features[] = {DF(9), DF(10), DF(11), DF(13), DF(30), DF(17), DF(31), DF(20), DF(37),
                                           DF(38), DF(40), DF(61), DeviceFeaturesEnd};

// Every CFenna02 shares these; ChooseColourType rewrites them from the setting whenever it runs,
// so these values hold only until then.
int CFenna02::ColorInputDataType_300DPI = 3;
int CFenna02::ColorInputDataType_600DPI = 1;
int CFenna02::ColorInputDataType_Current = 0;

namespace {
// Fields follow DolmenColourTypes order; being namespace-scope, this outlives each scanner that
// keeps a reference to it.
constexpr DolmenColourTypes kFenna02Types = {
    &CFenna02::ColorInputDataType_300DPI,
    &CFenna02::ColorInputDataType_600DPI,
    &CFenna02::ColorInputDataType_Current,
    CFenna02::ColorInputDataType_300DPIDefault,
    CFenna02::ColorInputDataType_600DPIDefault,
    CFenna02::ColorInputDataType_300DPIQualityDefault,
    CFenna02::ColorInputDataType_600DPIQualityDefault,
    CFenna02::fCutTopDefault,
};

const SpecialGammaPreset kFenna02Presets[] = {
    {GammaBilevel, 1, 1.0, 35, 0, 205, 0}, {GammaBilevel, 2, 1.1, 15, 0, 83, 0}, {GammaBilevel, 3, 1.0, 20, 0, 82, 0},
    {GammaGray, 1, 1.0, 35, 0, 205, 0},    {GammaGray, 2, 1.1, 17, 0, 73, 0},    {GammaGray, 3, 1.0, 20, 0, 82, 0},
};
// The count is taken from the array size, so presets can be added without editing it.
const SpecialGammaSet kFenna02Gamma = {kFenna02Presets, sizeof kFenna02Presets / sizeof kFenna02Presets[0]};
}

CFenna02::CFenna02() : CFenna02(Fenna02Features) {}

// The constructor does not set its own transfer size or duplex values, so CDolmenLineScanner's
// constructor values apply.
CFenna02::CFenna02(const Device_Features* list) : CDolmenLineScanner(list, kFenna02Types, Fenna02Rules) {}

CScanner* CFenna02::Create() { return new CFenna02(); }

void CFenna02::AdjustSendingGammaTable(unsigned char* table, unsigned char, tagScanParameter* parameter)
{
    AdjustWithSpecialGamma(kFenna02Gamma, table, parameter);
}
