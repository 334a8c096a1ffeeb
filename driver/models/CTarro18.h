// CTarro18: a model described by its features and transfer size; every rule is the profile base class's.
#ifndef CTARRO18_H
#define CTARRO18_H

#include "CScanner.h"

extern const Device_Features Tarro18Features[];

class CTarro18 : public CScanner {
public:
    CTarro18();
    explicit CTarro18(const Device_Features* list);
    static CScanner* Create();
};

#endif
