// CFenna12: the CTarro28 rules with the special gamma of filtered gray and bilevel scans.
#ifndef CFENNA12_H
#define CFENNA12_H

#include "CTarro28.h"

extern const Device_Features Fenna12Features[];

class CFenna12 : public CTarro28 {
public:
    CFenna12();
    explicit CFenna12(const Device_Features* list);
    static CScanner* Create();

    void AdjustSendingGammaTable(unsigned char* table, unsigned char channel, tagScanParameter* parameter) override;

private:
    void InitializeVariables();
};

#endif
