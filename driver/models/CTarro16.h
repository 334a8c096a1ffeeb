// CTarro16: a model described by its features and transfer size; every rule is the profile base class's.
#ifndef CTARRO16_H
#define CTARRO16_H

#include "CScanner.h"

extern const Device_Features Tarro16Features[];

class CTarro16 : public CScanner {
public:
    CTarro16();
    explicit CTarro16(const Device_Features* list);
    static CScanner* Create();
};

#endif
