// CTarro15: the base class's rules; the device always takes two sheets in duplex and one otherwise.
#ifndef CTARRO15_H
#define CTARRO15_H

#include "CScanner.h"

extern const Device_Features Tarro15Features[];

class CTarro15 : public CScanner {
public:
    CTarro15();
    explicit CTarro15(const Device_Features* list);
    static CScanner* Create();

    void InitializeNewScanParameter() override;
};

#endif
