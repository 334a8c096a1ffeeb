// CTarro25: feature list, class-wide colour input data types and construction.
#include "CTarro25.h"

const Device_Features Tarro25Features[] = {DF(9), DF(10), DF(11), DF(13), DF(30), DF(17), DF(31), DF(20), DF(37),
                                           DF(38), DF(40), DeviceFeaturesEnd};

// The 300-dpi type starts at 2, unlike CTarro24's 1, matching its own 300-dpi default; the
// variables are class-wide.
int CTarro25::ColorInputDataType_300DPI = 2;
int CTarro25::ColorInputDataType_600DPI = 1;
int CTarro25::ColorInputDataType_Current = 0;

namespace {
// Same layout as CTarro24's record, but pointing at this class's variables and defaults, so the
// two classes never share values.
constexpr DolmenColourTypes kTarro25Types = {
    &CTarro25::ColorInputDataType_300DPI,
    &CTarro25::ColorInputDataType_600DPI,
    &CTarro25::ColorInputDataType_Current,
    CTarro25::ColorInputDataType_300DPIDefault,
    CTarro25::ColorInputDataType_600DPIDefault,
    CTarro25::ColorInputDataType_300DPIQualityDefault,
    CTarro25::ColorInputDataType_600DPIQualityDefault,
    CTarro25::fCutTopDefault,
};
}

CTarro25::CTarro25() : CTarro25(Tarro25Features) {}

// Tarro25Rules has no colour input data type, so the device window stays the window asked for.
CTarro25::CTarro25(const Device_Features* list) : CDolmenLineScanner(list, kTarro25Types, Tarro25Rules) {}

CScanner* CTarro25::Create() { return new CTarro25(); }
