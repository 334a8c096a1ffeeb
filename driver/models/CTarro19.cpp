// Scan-parameter rules and model answers of the CTarro19 lineage, which the registered
// profile CTarro06 inherits unchanged.
#include "CTarro19.h"

#include "DriverState.h"
#include "VlDrvByteOrder.h"
#include "dbg.h"

// Implements the CTarro19 lineage's scan-parameter pass. InitializeNewScanParameter resets the new
// parameters, limits background lines and clears blResample. It then runs the overridable
// ApplyResolutionRules with a shared recompute flag, recounts pixels and lines when that flag is
// set, and finishes with edge fill, padding and write-back. Derived models call the floor helpers
// from their own resolution step. blResample, set by any floor or cap, decides in
// RecountPixelsRoundedDown whether surplus pixels become a right cut. The device answers read the
// inquiry record through Inq.
const Device_Features Tarro19Features[] = {DF(9),  DF(10), DF(11), DF(13), DF(16), DF(17), DF(20),
                                           DF(37), DF(38), DF(50), DF(51), DF(53), DeviceFeaturesEnd};

namespace {
// Reads the shared InquiryData bytes, so every answer below depends on what that record holds when
// it is called.
const uint8_t* Inq() { return InquiryData.bData; }
}

CTarro19::CTarro19() : CTarro19(Tarro19Features) {}

CTarro19::CTarro19(const Device_Features* list) : CScanner(list) { InitializeVariables(); }

CScanner* CTarro19::Create() { return new CTarro19(); }

void CTarro19::InitializeVariables()
{
    dwTransferSize = 0x40000;
    // The lineage starts with quality mode off; CTarro06, CTarro07, CTarro12 and CTarro13 turn it
    // on in their constructors.
    blQualityMode = false;
    bR2EOPStyle = 0;
    dwDuplexMode = 3;
}

uint32_t CTarro19::GetLineBoundary()
{
    tagScanParameter p;
    GetNewScanParameter(&p);
    // The boundary starts at 4 and grows only through least common multiples.
    uint32_t b = 4;
    // With inquiry byte 91 at 8, method 4 and mode 4 or below, the word at 142 joins the boundary.
    // For example, a word of 6 gives LCM(6, 4) = 12, while a word of 0 leaves 4.
    if (Inq()[91] == 8 && p.ScanMethod == 4 && p.ScanMode <= 4) {
        uint32_t w = DeviceWordAt(Inq() + 142);
        if (w != 0)
            b = GetLCM(w, 4);
    }
    unsigned saved = SaveScanParameter.ScanMode;
    if (saved == 6 || saved == 12 || p.ScanMode == 6 || p.ScanMode == 12)
        b = GetLCM(b, 2);
    return b;
}

// The unit is always lines.
void CTarro19::GetDeMuxDuplexInformation(unsigned char* unitIsLines, unsigned* count)
{
    *unitIsLines = 1;
    // A count of 0 becomes 1. When the saved or the new mode is 6, the count is made even: 3
    // becomes 6, while 4 stays 4.
    unsigned c = DeviceWordAt(Inq() + 142);
    if (c == 0)
        c = 1;
    if (SaveScanParameter.ScanMode == 6 || NewScanParameter.ScanMode == 6)
        c = GetLCM(c, 2);
    *count = c;
}

uint32_t CTarro19::GetDuplexMode(tagScanParameter* parameter)
{
    // Returns 5 for modes 7 to 11 and 3 otherwise, including when the parameter is null.
    return (parameter && parameter->ScanMode >= 7 && parameter->ScanMode <= 11) ? 5 : 3;
}

uint32_t CTarro19::GetFlashRAMCCDType() { return 3; }

// CTarro13 overrides this level with 3.
uint32_t CTarro19::GetEndorserErrorCancelLevel() { return 1; }

void CTarro19::ApplyLineageBackgroundLines()
{
    const tagScanParameter& p = NewScanParameter;
    // This applies only when DF(9) is listed. It limits background lines to 2 for modes 6 and 12,
    // to 1 for modes 0 to 5, and to 0 for any other mode.
    if (GetFeature(DF(9)))
        LimitBackgroundLines((p.ScanMode == 6 || p.ScanMode == 12) ? 2 : p.ScanMode <= 5 ? 1 : 0);
}

void CTarro19::ApplyBilevelFloor(bool& recompute)
{
    tagScanParameter& p = NewScanParameter;
    // A request already at 100 x 100 needs no resampling. Any other, such as 150 x 75, is scanned
    // at 100 x 100 and resampled.
    if (!(p.XRes == 100 && p.YRes == 100))
        blResample = true;
    p.XRes = p.YRes = 100;
    // Unlike the gray switches, this floor leaves the caller's halftone pattern.
    p.ScanMode = 2;
    p.BitPerPixel = 8;
    recompute = true;
}

void CTarro19::ApplyGrayFloor(bool& recompute, unsigned highestMode)
{
    tagScanParameter& p = NewScanParameter;
    // Acts only on modes 2 to highestMode with either axis at 74 or below, raising both to 75; 300
    // x 50 in mode 2 becomes 75 x 75. Callers pass 4 or 255.
    if (p.ScanMode >= 2 && p.ScanMode <= highestMode && (p.XRes <= 74 || p.YRes <= 74)) {
        p.XRes = p.YRes = 75;
        blResample = true;
        recompute = true;
    }
}

void CTarro19::ApplyResolutionRules(bool& recompute)
{
    const tagScanParameter& p = NewScanParameter;
    const unsigned m = p.ScanMode;
    // Exactly one of the three branches runs. Bilevel at 100 or below takes the bilevel floor,
    // modes 2 to 4 below 75 take the gray floor, and everything else takes the halftone switch.
    if (m <= 1 && (p.XRes <= 100 || p.YRes <= 100))
        ApplyBilevelFloor(recompute);
    else if (m >= 2 && m <= 4 && (p.XRes <= 74 || p.YRes <= 74))
        ApplyGrayFloor(recompute, 4);
    else
        ApplyHalftoneAsGray(recompute);
    // Runs after whichever branch was taken.
    ApplyGrayForBilevelFeature(recompute);
}

// The lineage's floors with the 75-dpi floor over every mode from gray up, and without the
// feature-44 switch.
void CTarro19::ApplyEveryModeFloors(bool& recompute, bool halftoneByFeature31Only)
{
    tagScanParameter& p = NewScanParameter;
    const unsigned m = p.ScanMode;
    // The bilevel test comes first, so modes 0 and 1 never reach the gray floor.
    if (m <= 1 && (p.XRes <= 100 || p.YRes <= 100)) {
        ApplyBilevelFloor(recompute);
    } else if (m >= 2 && (p.XRes <= 74 || p.YRes <= 74)) {
        ApplyGrayFloor(recompute, 0xFF);
    } else if (!halftoneByFeature31Only) {
        ApplyHalftoneAsGray(recompute);
    } else if (m == 1 && GetFeature(DF(31))) {
        ResetScanModeToGray8();
        recompute = true;
    }
}

// The floors with a cap at the device's maximum resolutions from the inquiry record; bilevel
// requests are always scanned as gray. A maximum of 0 names no limit, so it never caps.
void CTarro19::ApplyInquiryResolutionCap(bool& recompute)
{
    tagScanParameter& p = NewScanParameter;
    const bool bilevel = p.ScanMode <= 1;
    uint32_t maxX;
    uint32_t maxY;
    // Bit 0x20 of byte 39 selects separate X and Y maximums, read from 40 and 42 for bilevel and
    // from 44 and 46 otherwise. Without it, both come from byte 38 in hundreds, so 6 gives 600
    // dpi.
    if (Inq()[39] & 0x20) {
        maxX = DeviceWordAt(Inq() + (bilevel ? 40 : 44));
        maxY = DeviceWordAt(Inq() + (bilevel ? 42 : 46));
    } else {
        maxX = maxY = Inq()[38] * 100u;
    }
    // When either axis exceeds its nonzero maximum, every nonzero maximum is written into its axis
    // and resampling is marked; 1200 x 1200 against 600 x 600 gives 600 x 600.
    auto cap = [&]() {
        if ((maxX != 0 && maxX < p.XRes) || (maxY != 0 && maxY < p.YRes)) {
            if (maxX != 0)
                p.XRes = (uint16_t)maxX;
            if (maxY != 0)
                p.YRes = (uint16_t)maxY;
            blResample = true;
            return true;
        }
        return false;
    };
    // Bilevel runs its floor, then the cap, and is always rescanned as 8-bit gray with recompute
    // set, so the cap's result is not needed there.
    if (bilevel) {
        if (p.XRes <= 100 || p.YRes <= 100)
            ApplyBilevelFloor(recompute);
        cap();
        ResetScanModeToGray8();
        recompute = true;
    } else {
        // Other modes take the gray floor. Recompute is set here only if the cap changed
        // something.
        ApplyGrayFloor(recompute, 0xFF);
        if (cap())
            recompute = true;
    }
    // Both switches run after the cap, whatever the mode.
    ApplyHalftoneAsGray(recompute);
    ApplyGrayForBilevelFeature(recompute);
}

void CTarro19::RecountPixelsRoundedDown(uint32_t f)
{
    tagScanParameter& p = NewScanParameter;
    // The count is XRes times Width divided by 300, rounded down to a multiple of f, and f must
    // not be 0. For example, 200 dpi, Width 2550 and f 8 give 1700, which rounds to 1696.
    uint16_t pixels = (uint16_t)((uint32_t)p.XRes * p.Width / 300 / f * f);
    // Without resampling, a larger count adds its surplus over the previous PixelNum to
    // dwRightCutCount, so 1696 against 1680 adds 16. An equal or smaller count turns resampling
    // on.
    if (!blResample) {
        if (pixels > p.PixelNum)
            dwRightCutCount += pixels - p.PixelNum;
        else
            blResample = true;
    }
    p.PixelNum = pixels;
    // Lines are recounted without rounding; dwLength 3300 at 200 dpi gives 2200.
    dwLineCount = (uint32_t)p.YRes * dwLength / 300;
}

void CTarro19::FinishScanParameterRules()
{
    const tagScanParameter& p = NewScanParameter;
    ApplyYccMode();
    ApplyContinuousScanLength();
    ApplyLinePadding();
    // Only modes 6 and 12 even out their lines, after padding and before the counts are written
    // back.
    if (p.ScanMode == 6 || p.ScanMode == 12)
        EvenOutYccLines();
    WriteBackCounts();
}

void CTarro19::InitializeNewScanParameter()
{
    ResetNewScanParameter();
    ApplyLineageBackgroundLines();
    SimulateRearPageByDuplex();
    // Cleared before the resolution step because the floors and the cap only ever set it, and the
    // recount reads it.
    blResample = false;
    bool recompute = false;
    ApplyResolutionRules(recompute);
    // Fetched once and used both for the recount's rounding and for the edge fill.
    uint32_t f = CallerPixelBoundaryForRules();
    // Without a rule change, the caller's pixel and line counts stand.
    if (recompute)
        RecountPixelsRoundedDown(f);
    ApplyEdgeFill(f);
    FinishScanParameterRules();
}
