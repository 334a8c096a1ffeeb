// CTarro25: a root of the full-line colour sensor family whose device window is always the
// window asked for; only its resolution and mode rules and the NVRAM alignment remain.
#ifndef CTARRO25_H
#define CTARRO25_H

#include "CDolmenLineScanner.h"

extern const Device_Features Tarro25Features[];

class CTarro25 : public CDolmenLineScanner {
public:
    CTarro25();
    explicit CTarro25(const Device_Features* list);
    static CScanner* Create();

    static int ColorInputDataType_300DPI;
    static int ColorInputDataType_600DPI;
    static int ColorInputDataType_Current;
    static constexpr int ColorInputDataType_300DPIDefault = 2;
    static constexpr int ColorInputDataType_600DPIDefault = 1;
    static constexpr int ColorInputDataType_300DPIQualityDefault = 2;
    static constexpr int ColorInputDataType_600DPIQualityDefault = 1;
    static constexpr double fCutTopDefault = 0.0;
};

// No colour input data type (the window always as asked), colour above 300 dpi resampled at
// 600, device JPEG without NVRAM alignment.
inline constexpr DolmenRules Tarro25Rules = [] {
    DolmenRules r;
    r.resolution = DolmenRules::ColourResampledAt600;
    r.colourType = DolmenRules::NoColourType;
    r.sideEdgeConstant = 0;
    r.jpegWithoutAlignment = true;
    r.yccToTrueGray = false;
    r.backgroundPackCallerWidth = true;
    return r;
}();

#endif
