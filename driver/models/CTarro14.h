// CTarro14: the line-difference model with CTarro01's native resolutions and scaling choice.
#ifndef CTARRO14_H
#define CTARRO14_H

#include "CTarro01.h"

class CTarro14 : public CTarro01 {
public:
    CTarro14();
    explicit CTarro14(const Device_Features* list);
    static CScanner* Create();

    static const Device_Features Features[];
};

#endif
