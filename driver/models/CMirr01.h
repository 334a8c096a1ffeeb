// CMirr01: a CGorl01-branch model with resolutions up to 1200 dpi whose device scans gray
// requests in colour.
#ifndef CMIRR01_H
#define CMIRR01_H

#include "CGorl01.h"

extern const Device_Features Mirr01Features[];

class CMirr01 : public CGorl01 {
public:
    CMirr01();
    explicit CMirr01(const Device_Features* list);
    static CScanner* Create();

protected:
    CMirr01(const Device_Features* list, uint32_t transferSize, bool grayAsColour);
    void SnapResolution(bool& recompute) override;

private:
    bool blGrayAsColour;
};

#endif
