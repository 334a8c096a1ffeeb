// CGorl01: a fixed-transfer model whose device scans only at its own resolutions and
// never in bilevel modes; the image stages bring the page back to the request.
#ifndef CGORL01_H
#define CGORL01_H

#include "CFixedTransferProfile.h"

extern const Device_Features Gorl01Features[];

class CGorl01 : public CFixedTransferProfile {
public:
    CGorl01();
    explicit CGorl01(const Device_Features* list);
    static CScanner* Create();

    void InitializeNewScanParameter() override;

protected:
    CGorl01(const Device_Features* list, uint32_t transferSize);
    void ApplyResolutionRules(bool& recompute) override;
    // Moves the horizontal resolution to one the device scans at; the models of this
    // branch differ in their resolutions and mode switches.
    virtual void SnapResolution(bool& recompute);
    void SnapTo(uint16_t resolution, bool& recompute);
};

#endif
