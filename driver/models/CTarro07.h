// CTarro07: a member of the CTarro19 lineage that scans at most 300 dpi.
#ifndef CTARRO07_H
#define CTARRO07_H

#include "CTarro19.h"

extern const Device_Features Tarro07Features[];

class CTarro07 : public CTarro19 {
public:
    CTarro07();
    explicit CTarro07(const Device_Features* list);
    static CScanner* Create();

protected:
    void ApplyResolutionRules(bool& recompute) override;
};

#endif
