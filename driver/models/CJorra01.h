// CJorra01: the partner brand's duplex model with CTarro04's full-line colour sensor; it keeps
// the partner NVRAM record.
#ifndef CJORRA01_H
#define CJORRA01_H

#include "CDolmenLineScanner.h"

extern const Device_Features Jorra01Features[];

class CJorra01 : public CDolmenLineScanner {
public:
    CJorra01();
    explicit CJorra01(const Device_Features* list);
    static CScanner* Create();

    static int ColorInputDataType_300DPI;
    static int ColorInputDataType_600DPI;
    static int ColorInputDataType_Current;
    static constexpr int ColorInputDataType_300DPIDefault = 3;
    static constexpr int ColorInputDataType_600DPIDefault = 1;
    static constexpr int ColorInputDataType_300DPIQualityDefault = 3;
    static constexpr int ColorInputDataType_600DPIQualityDefault = 1;
    static constexpr double fCutTopDefault = 0.0;
};

// CTarro04's rules with 400 dpi kept vertically above 300, device YCC 4:2:2 always turned
// into colour first, and the background pack of the caller's width.
inline constexpr DolmenRules Jorra01Rules = [] {
    DolmenRules r;
    r.resolution = DolmenRules::VerticalTo400At600;
    r.yccToTrueGray = false;
    r.backgroundPackCallerWidth = true;
    return r;
}();

#endif
