// CDeviceJpegScanner: the rules of the duplex models that can compress in the scanner
// (CQuen01, CQuen02). With feature 66 colour requests are scanned as device JPEG colour and
// gray or bilevel ones as device JPEG gray, and the stages see the decoded lines; the lists
// are the per-side lists of CSideListScanner, with no sensor-edge compensation and no top
// cut. The two models differ only in the side on which the pixel padding is cut.
#ifndef CDEVICEJPEGSCANNER_H
#define CDEVICEJPEGSCANNER_H

#include "CSideListScanner.h"

class CDeviceJpegScanner : public CSideListScanner {
public:
    uint32_t GetDuplexMode(tagScanParameter* parameter) override;
    void InitializeNewScanParameter() override;
    void InitializeImageVariables() override;
    void InitializeBackgroundVariables() override;

protected:
    CDeviceJpegScanner(const Device_Features* list, bool padOnLeft);
    void ApplyResolutionRules(bool& recompute) override;

private:
    void InitializeVariables();
    uint32_t PixelMultiple() const;

    const bool blPadOnLeft;
};

#endif
