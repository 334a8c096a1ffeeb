// CTarro02: CTarro01 with the feature list of a model whose calibration data, end of page and
// feeder transfer differ (features tested outside the profile's own rules).
#ifndef CTARRO02_H
#define CTARRO02_H

#include "CTarro01.h"

extern const Device_Features Tarro02Features[];

class CTarro02 : public CTarro01 {
public:
    CTarro02();
    explicit CTarro02(const Device_Features* list);
    static CScanner* Create();
};

#endif
