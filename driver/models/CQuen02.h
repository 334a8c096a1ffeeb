// CQuen02: the compressing duplex model that cuts the pixel padding on the left.
#ifndef CQUEN02_H
#define CQUEN02_H

#include "CDeviceJpegScanner.h"

extern const Device_Features CQuen02Features[];

class CQuen02 : public CDeviceJpegScanner {
public:
    CQuen02();
    explicit CQuen02(const Device_Features* list);
    static CScanner* Create();
};

#endif
