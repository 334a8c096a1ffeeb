// CTarro10: a model described by its features and transfer size; every rule is the profile base class's.
#ifndef CTARRO10_H
#define CTARRO10_H

#include "CScanner.h"

extern const Device_Features Tarro10Features[];

class CTarro10 : public CScanner {
public:
    CTarro10();
    explicit CTarro10(const Device_Features* list);
    static CScanner* Create();
};

#endif
