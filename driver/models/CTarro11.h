// CTarro11: the base class's rules with an endorser that cancels at level 3.
#ifndef CTARRO11_H
#define CTARRO11_H

#include "CScanner.h"

extern const Device_Features Tarro11Features[];

class CTarro11 : public CScanner {
public:
    CTarro11();
    explicit CTarro11(const Device_Features* list);
    static CScanner* Create();

    uint32_t GetEndorserErrorCancelLevel() override;
};

#endif
