// CTarro29: CTarro04's rules with a 300 x 200 dpi case for low resolutions.
#ifndef CTARRO29_H
#define CTARRO29_H

#include "CTarro04.h"

extern const Device_Features Tarro29Features[];

class CTarro29 : public CTarro04 {
public:
    CTarro29();
    explicit CTarro29(const Device_Features* list);
    static CScanner* Create();

    void InitializeNewScanParameter() override;
};

// Every source at 200 dpi or less goes to 300 x 200; defaults by the quality flag.
inline constexpr DolmenRules Tarro29Rules = [] {
    DolmenRules r = Tarro04Rules;
    r.lowResolution = DolmenRules::AnyLowTo300x200;
    r.defaultsByQuality = true;
    return r;
}();

#endif
