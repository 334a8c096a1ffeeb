// CTarro04: feature list, class-wide colour input data types and construction.
#include "CTarro04.h"

// Defines CTarro04's feature list and the class-wide colour input data types, which start at 3 for
// 300 dpi and 1 for 600 dpi. kTarro04Types hands CDolmenLineScanner the addresses of these three
// statics along with their defaults. Every instance built through CTarro04's constructor,
// CTarro05's included, therefore reads and writes the same three variables.
const Device_Features Tarro04Features[] = {DF(9), DF(10), DF(11), DF(13), DF(30), DF(17), DF(31), DF(20), DF(37),
                                           DF(38), DF(40), DeviceFeaturesEnd};

int CTarro04::ColorInputDataType_300DPI = 3;
int CTarro04::ColorInputDataType_600DPI = 1;
int CTarro04::ColorInputDataType_Current = 0;

namespace {
// The pointers let the base change the shared values. Both 300-dpi defaults are 3 and both 600-dpi
// defaults are 1, and the top-cut default is 0.
constexpr DolmenColourTypes kTarro04Types = {
    &CTarro04::ColorInputDataType_300DPI,
    &CTarro04::ColorInputDataType_600DPI,
    &CTarro04::ColorInputDataType_Current,
    CTarro04::ColorInputDataType_300DPIDefault,
    CTarro04::ColorInputDataType_600DPIDefault,
    CTarro04::ColorInputDataType_300DPIQualityDefault,
    CTarro04::ColorInputDataType_600DPIQualityDefault,
    CTarro04::fCutTopDefault,
};
}

CTarro04::CTarro04() : CTarro04(Tarro04Features) {}

CTarro04::CTarro04(const Device_Features* list) : CDolmenLineScanner(list, kTarro04Types, Tarro04Rules) {}

CScanner* CTarro04::Create() { return new CTarro04(); }
