// CTarro01: the root of the one-sensor-per-side duplex lineage; native resolutions 150, 200,
// 300 and 600 dpi, sensor-edge compensation and separate front and rear stage lists.
#ifndef CTARRO01_H
#define CTARRO01_H

#include "CSensorEdgeScanner.h"

extern const Device_Features Tarro01Features[];

class CTarro01 : public CSensorEdgeScanner {
public:
    CTarro01();
    explicit CTarro01(const Device_Features* list);
    static CScanner* Create();

    static constexpr double fCutTopDefault = -0.5;

protected:
    CTarro01(const Device_Features* list, const SensorEdgeRules& rules);
};

#endif
