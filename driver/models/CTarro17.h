// CTarro17: a model on the base class's rules with its own resolution step (a 200-dpi
// rule) and the long-feeder length limit whatever its features.
#ifndef CTARRO17_H
#define CTARRO17_H

#include "CScanner.h"

extern const Device_Features Tarro17Features[];

class CTarro17 : public CScanner {
public:
    CTarro17();
    explicit CTarro17(const Device_Features* list);
    static CScanner* Create();

    void InitializeNewScanParameter() override;

protected:
    void ApplyResolutionRules(bool& recompute) override;
};

#endif
