// CFenna13: the registered profile's rules with the special gamma of filtered gray and bilevel scans.
#ifndef CFENNA13_H
#define CFENNA13_H

#include "CTarro06.h"

extern const Device_Features Fenna13Features[];

class CFenna13 : public CTarro06 {
public:
    CFenna13();
    explicit CFenna13(const Device_Features* list);
    static CScanner* Create();

    void AdjustSendingGammaTable(unsigned char* table, unsigned char channel, tagScanParameter* parameter) override;
};

#endif
