// CQuen01: the compressing duplex model that cuts the pixel padding on the right.
#ifndef CQUEN01_H
#define CQUEN01_H

#include "CDeviceJpegScanner.h"

extern const Device_Features CQuen01Features[];

class CQuen01 : public CDeviceJpegScanner {
public:
    CQuen01();
    explicit CQuen01(const Device_Features* list);
    static CScanner* Create();
};

#endif
