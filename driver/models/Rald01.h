// Rald01: CTarro01 whose device has no native 300 dpi: 300-dpi requests are scanned at
// 200 dpi and scaled up.
#ifndef RALD01_H
#define RALD01_H

#include "CTarro01.h"

extern const Device_Features Rald01Features[];

class Rald01 : public CTarro01 {
public:
    Rald01();
    explicit Rald01(const Device_Features* list);
    static CScanner* Create();
};

#endif
