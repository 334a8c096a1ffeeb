// CFenna08: a member of the CTarro19 lineage capped at the inquiry's maximum resolutions, with the special gamma of
// filtered scans.
#ifndef CFENNA08_H
#define CFENNA08_H

#include "CTarro19.h"

extern const Device_Features Fenna08Features[];

class CFenna08 : public CTarro19 {
public:
    CFenna08();
    explicit CFenna08(const Device_Features* list);
    static CScanner* Create();

    void AdjustSendingGammaTable(unsigned char* table, unsigned char channel, tagScanParameter* parameter) override;

protected:
    void ApplyResolutionRules(bool& recompute) override;
};

#endif
