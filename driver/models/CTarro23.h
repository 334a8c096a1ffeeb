// CTarro23: CTarro24 with the USB interface text and inverted background padding.
#ifndef CTARRO23_H
#define CTARRO23_H

#include "CTarro24.h"

extern const Device_Features Tarro23Features[];

class CTarro23 : public CTarro24 {
public:
    CTarro23();
    static CScanner* Create();
};

#endif
