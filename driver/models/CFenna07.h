// CFenna07: a member of the CTarro19 lineage with its own floors and the special gamma of filtered scans.
#ifndef CFENNA07_H
#define CFENNA07_H

#include "CTarro19.h"

extern const Device_Features Fenna07Features[];

class CFenna07 : public CTarro19 {
public:
    CFenna07();
    explicit CFenna07(const Device_Features* list);
    static CScanner* Create();

    void AdjustSendingGammaTable(unsigned char* table, unsigned char channel, tagScanParameter* parameter) override;

protected:
    void ApplyResolutionRules(bool& recompute) override;
};

#endif
