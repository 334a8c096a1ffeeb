// CTarro07: feature list and constructor values, and the rules in which it differs from its base.
#include "CTarro07.h"

const Device_Features Tarro07Features[] = {DF(9), DF(10), DF(11), DF(13), DF(16), DF(17), DF(20),
                                           DF(37), DF(38), DF(50), DF(51), DF(53), DeviceFeaturesEnd};

CTarro07::CTarro07() : CTarro07(Tarro07Features) {}

CTarro07::CTarro07(const Device_Features* list) : CTarro19(list)
{
    dwTransferSize = 0x40000;
    blQualityMode = true;
    bR2EOPStyle = 0;
    dwDuplexMode = 3;
}

CScanner* CTarro07::Create() { return new CTarro07(); }

// Above 300 dpi the device scans at 300 dpi and the image stages scale up to the request.
void CTarro07::ApplyResolutionRules(bool& recompute)
{
    tagScanParameter& p = NewScanParameter;
    if (p.XRes > 300) {
        p.XRes = p.YRes = 300;
        blResample = true;
        recompute = true;
        if (p.ScanMode == 0 || p.ScanMode == 1)
            ResetScanModeToGray8();
    } else if (p.ScanMode <= 1) {
        if (p.XRes <= 100 || p.YRes <= 100)
            ApplyBilevelFloor(recompute);
    } else {
        ApplyGrayFloor(recompute, 255);
    }
    if (GetFeature(DF(31)) && p.ScanMode == 1) {
        ResetScanModeToGray8();
        recompute = true;
    }
}
