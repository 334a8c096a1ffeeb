// CFenna06: a member of the CTarro19 lineage with the special gamma of its filtered gray and bilevel scans.
#ifndef CFENNA06_H
#define CFENNA06_H

#include "CTarro19.h"

extern const Device_Features Fenna06Features[];

class CFenna06 : public CTarro19 {
public:
    CFenna06();
    explicit CFenna06(const Device_Features* list);
    static CScanner* Create();

    void AdjustSendingGammaTable(unsigned char* table, unsigned char channel, tagScanParameter* parameter) override;
};

#endif
