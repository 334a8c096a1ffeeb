// CTarro05: CTarro04's rules with a feeder low-resolution case and the flatbed side edge.
#ifndef CTARRO05_H
#define CTARRO05_H

#include "CTarro04.h"

extern const Device_Features Tarro05Features[];

class CTarro05 : public CTarro04 {
public:
    CTarro05();
    explicit CTarro05(const Device_Features* list);
    static CScanner* Create();

    void InitializeNewScanParameter() override;
};

// Feeder scans at 200 dpi or less go to 300 x 200; the flatbed edges are checked and the
// flatbed side edge (plus 25) moves flatbed scans; defaults by the quality flag.
inline constexpr DolmenRules Tarro05Rules = [] {
    DolmenRules r = Tarro04Rules;
    r.lowResolution = DolmenRules::FeederLowTo300x200;
    r.flatbedEdges = true;
    r.defaultsByQuality = true;
    return r;
}();

#endif
