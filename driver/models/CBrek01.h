// CBrek01: derived from CTarro05 but scanning by CTarro04's rules.
#ifndef CBREK01_H
#define CBREK01_H

#include "CTarro05.h"

extern const Device_Features Brek01Features[];

class CBrek01 : public CTarro05 {
public:
    CBrek01();
    explicit CBrek01(const Device_Features* list);
    static CScanner* Create();

    void InitializeNewScanParameter() override;
};

// CTarro04's rules (not its base's), with the defaults by the quality flag.
inline constexpr DolmenRules Brek01Rules = [] {
    DolmenRules r = Tarro04Rules;
    r.defaultsByQuality = true;
    return r;
}();

#endif
