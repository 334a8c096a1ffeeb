// CTarro04: the duplex sheet-fed model with a full-line colour sensor that the family's rules
// start from; its class-wide colour types are shared by the models derived from it.
#ifndef CTARRO04_H
#define CTARRO04_H

#include "CDolmenLineScanner.h"

extern const Device_Features Tarro04Features[];

class CTarro04 : public CDolmenLineScanner {
public:
    CTarro04();
    explicit CTarro04(const Device_Features* list);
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

// Its rules are the family's first: gray and bilevel scanned as colour, the colour input data
// type from the settings (3 at 300 dpi, 1 at 600), the NVRAM side edges plus 33.
inline constexpr DolmenRules Tarro04Rules{};

#endif
