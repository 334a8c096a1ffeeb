// CFenna01: CTarro03 with the special gamma adjustment of filtered gray scans.
#ifndef CFENNA01_H
#define CFENNA01_H

#include "CTarro03.h"

extern const Device_Features CFenna01Features[];

class CFenna01 : public CTarro03 {
public:
    CFenna01();
    explicit CFenna01(const Device_Features* list);
    ~CFenna01() override;
    static CScanner* Create();

    void AdjustSendingGammaTable(unsigned char* table, unsigned char channel, tagScanParameter* parameter) override;

private:
    void InitializeVariables();
};

#endif
