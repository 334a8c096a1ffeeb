// CFenna03: CTarro24 with the special gamma of its filtered gray and bilevel scans.
#ifndef CFENNA03_H
#define CFENNA03_H

#include "CTarro24.h"

extern const Device_Features Fenna03Features[];

class CFenna03 : public CTarro24 {
public:
    CFenna03();
    static CScanner* Create();

    void AdjustSendingGammaTable(unsigned char* table, unsigned char channel, tagScanParameter* parameter) override;
};

#endif
