// CTarro13: a member of the CTarro19 lineage whose endorser cancels at level 3.
#ifndef CTARRO13_H
#define CTARRO13_H

#include "CTarro19.h"

extern const Device_Features Tarro13Features[];

class CTarro13 : public CTarro19 {
public:
    CTarro13();
    explicit CTarro13(const Device_Features* list);
    static CScanner* Create();

    uint32_t GetEndorserErrorCancelLevel() override;
};

#endif
