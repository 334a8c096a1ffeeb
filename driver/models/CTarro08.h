// CTarro08: a colour sensor whose channels lie a few lines apart, realigned in duplex colour scans; native resolutions 150, 200 and 600 dpi, gray at 600 dpi scanned in colour, and bilinear scaling only when nothing is enlarged.
#ifndef CTARRO08_H
#define CTARRO08_H

#include "CTarro01.h"

class CTarro08 : public CTarro01 {
public:
    CTarro08();
    explicit CTarro08(const Device_Features* list);
    static CScanner* Create();

    static const Device_Features Features[];
};

#endif
