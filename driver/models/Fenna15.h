// Fenna15: the base class's rules with the special gamma of its filtered gray and bilevel scans.
#ifndef FENNA15_H
#define FENNA15_H

#include "CScanner.h"

extern const Device_Features Fenna15Features[];

class Fenna15 : public CScanner {
public:
    Fenna15();
    explicit Fenna15(const Device_Features* list);
    static CScanner* Create();

    void AdjustSendingGammaTable(unsigned char* table, unsigned char channel, tagScanParameter* parameter) override;
};

#endif
