// CSorv01: a model of its own with CTarro01's members and operations, its own duplex top-cut
// default and no native 300 dpi (300-dpi requests are scanned at 200 dpi and scaled up).
#ifndef CSORV01_H
#define CSORV01_H

#include "CSensorEdgeScanner.h"

extern const Device_Features Sorv01Features[];

class CSorv01 : public CSensorEdgeScanner {
public:
    CSorv01();
    explicit CSorv01(const Device_Features* list);
    static CScanner* Create();

    static constexpr double fCutTopDefault = -0.5;
};

#endif
