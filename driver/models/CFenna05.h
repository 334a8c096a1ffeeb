// CFenna05: CTarro25 with the special gamma of its filtered gray and bilevel scans.
#ifndef CFENNA05_H
#define CFENNA05_H

#include "CTarro25.h"

extern const Device_Features Fenna05Features[];

class CFenna05 : public CTarro25 {
public:
    CFenna05();
    static CScanner* Create();

    void AdjustSendingGammaTable(unsigned char* table, unsigned char channel, tagScanParameter* parameter) override;
};

#endif
