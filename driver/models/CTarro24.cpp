// CTarro24: feature list, class-wide colour input data types and construction.
#include "CTarro24.h"

const Device_Features Tarro24Features[] = {DF(9), DF(10), DF(11), DF(13), DF(30), DF(17), DF(31), DF(20), DF(37),
                                           DF(38), DF(40), DeviceFeaturesEnd};

// Class-wide, so every CTarro24 and CTarro23 object sees one value; both start at their defaults
// of 1.
int CTarro24::ColorInputDataType_300DPI = 1;
int CTarro24::ColorInputDataType_600DPI = 1;
// Starts at 0, apart from the per-resolution types.
int CTarro24::ColorInputDataType_Current = 0;

namespace {
// Hands the base class the addresses of the class-wide variables, so it works on the live values,
// and the fixed defaults beside them.
constexpr DolmenColourTypes kTarro24Types = {
    &CTarro24::ColorInputDataType_300DPI,
    &CTarro24::ColorInputDataType_600DPI,
    &CTarro24::ColorInputDataType_Current,
    CTarro24::ColorInputDataType_300DPIDefault,
    CTarro24::ColorInputDataType_600DPIDefault,
    CTarro24::ColorInputDataType_300DPIQualityDefault,
    CTarro24::ColorInputDataType_600DPIQualityDefault,
    CTarro24::fCutTopDefault,
};
}

CTarro24::CTarro24() : CTarro24(Tarro24Features) {}

// Every constructor path ends here with Tarro24Rules, whatever feature list it was given.
CTarro24::CTarro24(const Device_Features* list) : CDolmenLineScanner(list, kTarro24Types, Tarro24Rules) {}

CScanner* CTarro24::Create() { return new CTarro24(); }
