// CTarro20: a member of the CTarro19 lineage whose 75-dpi floor covers every mode from gray up.
#ifndef CTARRO20_H
#define CTARRO20_H

#include "CTarro19.h"

extern const Device_Features Tarro20Features[];

class CTarro20 : public CTarro19 {
public:
    CTarro20();
    explicit CTarro20(const Device_Features* list);
    static CScanner* Create();

protected:
    void ApplyResolutionRules(bool& recompute) override;
};

#endif
