// CTarro09: a model described by its features and transfer size; every rule is the profile base class's.
#ifndef CTARRO09_H
#define CTARRO09_H

#include "CScanner.h"

extern const Device_Features Tarro09Features[];

class CTarro09 : public CScanner {
public:
    CTarro09();
    explicit CTarro09(const Device_Features* list);
    static CScanner* Create();
};

#endif
