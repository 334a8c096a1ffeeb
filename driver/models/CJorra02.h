// CJorra02: CJorra01 with the second partner NVRAM layout and inverted background padding.
#ifndef CJORRA02_H
#define CJORRA02_H

#include "CJorra01.h"

extern const Device_Features Jorra02Features[];

class CJorra02 : public CJorra01 {
public:
    CJorra02();
    static CScanner* Create();
};

#endif
