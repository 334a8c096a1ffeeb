// CFenna10: the CHask02 rules with the special gamma of filtered gray and bilevel scans.
#ifndef CFENNA10_H
#define CFENNA10_H

#include "CHask02.h"

extern const Device_Features Fenna10Features[];

class CFenna10 : public CHask02 {
public:
    CFenna10();
    explicit CFenna10(const Device_Features* list);
    static CScanner* Create();

    void AdjustSendingGammaTable(unsigned char* table, unsigned char channel, tagScanParameter* parameter) override;
};

#endif
