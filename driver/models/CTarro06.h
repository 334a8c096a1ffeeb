// CTarro06: the model profile of the one supported scanner; the CTarro19 rules with the
// feature that skips the NVRAM record at initialisation and its own constructor values.
#ifndef CTARRO06_H
#define CTARRO06_H

#include "CTarro19.h"

extern const Device_Features Tarro06Features[];

class CTarro06 : public CTarro19 {
public:
    CTarro06();
    explicit CTarro06(const Device_Features* list);
    static CScanner* Create();

private:
    void InitializeVariables();
};

#endif
