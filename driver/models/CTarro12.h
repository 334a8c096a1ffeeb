// CTarro12: a member of the CTarro19 lineage that differs by its features and constructor values.
#ifndef CTARRO12_H
#define CTARRO12_H

#include "CTarro19.h"

extern const Device_Features Tarro12Features[];

class CTarro12 : public CTarro19 {
public:
    CTarro12();
    explicit CTarro12(const Device_Features* list);
    static CScanner* Create();
};

#endif
