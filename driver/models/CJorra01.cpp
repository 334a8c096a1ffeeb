// CJorra01: feature list, class-wide colour input data types and construction.
#include "CJorra01.h"

const Device_Features Jorra01Features[] = {DF(9), DF(10), DF(11), DF(13), DF(30), DF(17), DF(57), DF(20), DF(37),
                                           DF(38), DF(40), DF(56), DF(63), DF(64), DeviceFeaturesEnd};

// Class-wide, so every CJorra01 object shares these values; they start at the 300 and 600 dpi
// defaults declared in the header, and Current starts at 0.
int CJorra01::ColorInputDataType_300DPI = 3;
int CJorra01::ColorInputDataType_600DPI = 1;
int CJorra01::ColorInputDataType_Current = 0;

namespace {
// Holds the addresses of those statics rather than copies, so CDolmenLineScanner works on the
// class-wide values themselves, followed by the defaults and the top cut.
constexpr DolmenColourTypes kJorra01Types = {
    &CJorra01::ColorInputDataType_300DPI,
    &CJorra01::ColorInputDataType_600DPI,
    &CJorra01::ColorInputDataType_Current,
    CJorra01::ColorInputDataType_300DPIDefault,
    CJorra01::ColorInputDataType_600DPIDefault,
    CJorra01::ColorInputDataType_300DPIQualityDefault,
    CJorra01::ColorInputDataType_600DPIQualityDefault,
    CJorra01::fCutTopDefault,
};
}

CJorra01::CJorra01() : CJorra01(Jorra01Features) {}

CJorra01::CJorra01(const Device_Features* list) : CDolmenLineScanner(list, kJorra01Types, Jorra01Rules) {}

CScanner* CJorra01::Create() { return new CJorra01(); }
