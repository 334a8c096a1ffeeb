// CTarro22: a model on the base class's rules with its own background lines, resolution
// step and pixel recount, and without the long-feeder length limit.
#ifndef CTARRO22_H
#define CTARRO22_H

#include "CScanner.h"

extern const Device_Features Tarro22Features[];

class CTarro22 : public CScanner {
public:
    CTarro22();
    explicit CTarro22(const Device_Features* list);
    static CScanner* Create();

    void InitializeNewScanParameter() override;

protected:
    void ApplyResolutionRules(bool& recompute) override;
};

#endif
