// CTarro24: a root of the full-line colour sensor family that keeps the colour input data types
// but scans gray as gray and keeps low vertical resolutions.
#ifndef CTARRO24_H
#define CTARRO24_H

#include "CDolmenLineScanner.h"

extern const Device_Features Tarro24Features[];

class CTarro24 : public CDolmenLineScanner {
public:
    CTarro24();
    explicit CTarro24(const Device_Features* list);
    static CScanner* Create();

    static int ColorInputDataType_300DPI;
    static int ColorInputDataType_600DPI;
    static int ColorInputDataType_Current;
    static constexpr int ColorInputDataType_300DPIDefault = 1;
    static constexpr int ColorInputDataType_600DPIDefault = 1;
    static constexpr int ColorInputDataType_300DPIQualityDefault = 1;
    static constexpr int ColorInputDataType_600DPIQualityDefault = 1;
    static constexpr double fCutTopDefault = 0.0;
};

// No colour forcing, 150 and 200 dpi kept vertically, no type means the window as asked, no
// extra line and no line difference, side edges without a constant.
inline constexpr DolmenRules Tarro24Rules = [] {
    DolmenRules r;
    r.resolution = DolmenRules::KeepLowVertical;
    r.colourType = DolmenRules::TypeZeroMeansAsAsked;
    r.sideEdgeConstant = 0;
    r.yccToTrueGray = false;
    r.backgroundPackCallerWidth = true;
    return r;
}();

#endif
