// CLumo01: the line-difference model of CTarro08 whose scaling choice also refuses bilinear scaling when the line rate enlarges.
#ifndef CLUMO01_H
#define CLUMO01_H

#include "CTarro01.h"

class CLumo01 : public CTarro01 {
public:
    CLumo01();
    explicit CLumo01(const Device_Features* list);
    static CScanner* Create();

    static const Device_Features Features[];
};

#endif
