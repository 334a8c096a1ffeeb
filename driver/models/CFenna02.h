// CFenna02: CTarro04's answers with colour input data types of its own, the background pack
// of CTarro24 and the special gamma of its filtered gray and bilevel scans.
#ifndef CFENNA02_H
#define CFENNA02_H

#include "CDolmenLineScanner.h"

extern const Device_Features Fenna02Features[];

class CFenna02 : public CDolmenLineScanner {
public:
    CFenna02();
    explicit CFenna02(const Device_Features* list);
    static CScanner* Create();

    void AdjustSendingGammaTable(unsigned char* table, unsigned char channel, tagScanParameter* parameter) override;

    static int ColorInputDataType_300DPI;
    static int ColorInputDataType_600DPI;
    static int ColorInputDataType_Current;
    static constexpr int ColorInputDataType_300DPIDefault = 3;
    static constexpr int ColorInputDataType_600DPIDefault = 1;
    static constexpr int ColorInputDataType_300DPIQualityDefault = 3;
    static constexpr int ColorInputDataType_600DPIQualityDefault = 1;
    static constexpr double fCutTopDefault = 0.0;
};

// The rules and image lists of CTarro04; the background pack takes the caller's width.
inline constexpr DolmenRules Fenna02Rules = [] {
    DolmenRules r;
    r.backgroundPackCallerWidth = true;
    return r;
}();

#endif
