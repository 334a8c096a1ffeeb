// CGorl01: feature list, transfer size and its variant of the base class's rules, which
// its branch (CMirr01, CMirr02) shares.
#include "CGorl01.h"

const Device_Features Gorl01Features[] = {DF(8), DF(10), DF(13), DF(42), DF(43), DF(40),
                                          DF(44), DF(45), DF(46), DF(54), DeviceFeaturesEnd};

CGorl01::CGorl01() : CGorl01(Gorl01Features) {}

// Default transfer size of 0x10000 bytes; the protected overload lets branch models hand
// CFixedTransferProfile their own size.
CGorl01::CGorl01(const Device_Features* list) : CGorl01(list, 0x10000) {}

CGorl01::CGorl01(const Device_Features* list, uint32_t transferSize) : CFixedTransferProfile(list, transferSize) {}

CScanner* CGorl01::Create() { return new CGorl01(); }

void CGorl01::InitializeNewScanParameter()
{
    RunBaseScanParameterRules(BackgroundLinesAnyMethod, false, FeederLengthNever);
}

void CGorl01::SnapTo(uint16_t resolution, bool& recompute)
{
    tagScanParameter& p = NewScanParameter;
    p.XRes = p.YRes = resolution;
    blResample = true;
    recompute = true;
}

// Only XRes is tested, and SnapTo sets both axes and asks for resampling: 200 becomes 300, 400 and
// 1200 become 600, while 300 and 600 stay. Modes 0 and 1 then become 8-bit gray.
void CGorl01::SnapResolution(bool& recompute)
{
    tagScanParameter& p = NewScanParameter;
    if (p.XRes < 300)
        SnapTo(300, recompute);
    else if (p.XRes != 300 && p.XRes != 600)
        SnapTo(600, recompute);
    if (p.ScanMode == 0 || p.ScanMode == 1) {
        ResetScanModeToGray8();
        recompute = true;
    }
}

void CGorl01::ApplyResolutionRules(bool& recompute)
{
    // p is a reference, so the tests below see the snapped values; since XRes is now 300 or more,
    // only an unsnapped YRes under 75, such as 300 by 50, reaches the floor.
    const tagScanParameter& p = NewScanParameter;
    SnapResolution(recompute);
    if (p.XRes < 75 || p.YRes < 75)
        ApplyResolutionFloor(recompute);
    else
        ApplyHalftoneAsGray(recompute);
    ApplyGrayForBilevelFeature(recompute);
}
