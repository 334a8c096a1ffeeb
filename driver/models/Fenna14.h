// Fenna14: the base class's rules with the special gamma of its filtered gray and bilevel scans.
#ifndef FENNA14_H
#define FENNA14_H

#include "CScanner.h"

extern const Device_Features Fenna14Features[];

class Fenna14 : public CScanner {
public:
    Fenna14();
    explicit Fenna14(const Device_Features* list);
    static CScanner* Create();

    void AdjustSendingGammaTable(unsigned char* table, unsigned char channel, tagScanParameter* parameter) override;
};

#endif
