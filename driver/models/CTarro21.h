// CTarro21: a model described by its features and transfer size; every rule is the profile base class's.
#ifndef CTARRO21_H
#define CTARRO21_H

#include "CScanner.h"

extern const Device_Features Tarro21Features[];

class CTarro21 : public CScanner {
public:
    CTarro21();
    explicit CTarro21(const Device_Features* list);
    static CScanner* Create();
};

#endif
