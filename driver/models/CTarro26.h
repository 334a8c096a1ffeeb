// CTarro26: the line-difference model whose colour channels come in the opposite order: opposite filter corrections of the leading edge, reversed channel skips, and no side-edge compensation.
#ifndef CTARRO26_H
#define CTARRO26_H

#include "CTarro01.h"

class CTarro26 : public CTarro01 {
public:
    CTarro26();
    explicit CTarro26(const Device_Features* list);
    static CScanner* Create();

    static const Device_Features Features[];
};

#endif
