// CMirr01: feature list, transfer size and its resolution snap, which CMirr02 shares.
#include "CMirr01.h"

const Device_Features Mirr01Features[] = {DF(8), DF(9), DF(10), DF(13), DF(42), DF(43), DF(40),
                                          DF(44), DF(45), DF(46), DF(54), DF(59), DF(60), DeviceFeaturesEnd};

// The default chain passes a 0x10000 transfer size to CGorl01 and has gray requests scanned as
// colour.
CMirr01::CMirr01() : CMirr01(Mirr01Features) {}

CMirr01::CMirr01(const Device_Features* list) : CMirr01(list, 0x10000, true) {}

CMirr01::CMirr01(const Device_Features* list, uint32_t transferSize, bool grayAsColour)
    : CGorl01(list, transferSize), blGrayAsColour(grayAsColour)
{
}

CScanner* CMirr01::Create() { return new CMirr01(); }

// Snaps XRes to 300, 600 or 1200: 150 becomes 300, 400 becomes 600, 1000 becomes 1200, and 300,
// 600 and 1200 stay. Then it fixes the mode.
void CMirr01::SnapResolution(bool& recompute)
{
    tagScanParameter& p = NewScanParameter;
    const uint16_t x = p.XRes;
    // Values between 600 and 1200, and above 1200, fall through to the third branch and snap to
    // 1200.
    if (x < 300)
        SnapTo(300, recompute);
    else if (x > 300 && x < 600)
        SnapTo(600, recompute);
    else if (x != 300 && x != 600 && x != 1200)
        SnapTo(1200, recompute);
    // Bilevel requests become 8-bit gray. The else keeps such a request from also turning into
    // colour in the same call.
    if (p.ScanMode == 0 || p.ScanMode == 1) {
        ResetScanModeToGray8();
        recompute = true;
    } else if (p.ScanMode == 2 && blGrayAsColour) {
        // Only CMirr01's own chain sets blGrayAsColour. CMirr02 passes false, so its 8-bit gray
        // stays gray.
        p.ScanMode = 4;
        p.BitPerPixel = 24;
        recompute = true;
    }
}
