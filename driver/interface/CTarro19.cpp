// Scan-parameter rules and model answers of the CTarro19 lineage, which the registered
// profile CTarro06 inherits unchanged.
#include "CTarro19.h"

#include "VlDrvByteOrder.h"
#include "dbg.h"
#include "vlapi.h"

// Ends with DeviceFeaturesEnd. The default constructor hands this list to CScanner, and a derived
// profile can pass its own list through the second constructor.
const Device_Features Tarro19Features[] = {DF(9),  DF(10), DF(11), DF(13), DF(16), DF(17), DF(20),
                                           DF(37), DF(38), DF(50), DF(51), DF(53), DeviceFeaturesEnd};

namespace {
// Gives raw inquiry bytes of the device. Bytes 63, 87, 91 and 142 are read by the rules below.
const uint8_t* Inq() { return InquiryData.bData; }
}

CTarro19::CTarro19() : CTarro19(Tarro19Features) {}

CTarro19::CTarro19(const Device_Features* list) : CScanner(list) { InitializeVariables(); }

CScanner* CTarro19::Create() { return new CTarro19(); }

void CTarro19::InitializeVariables()
{
    dwTransferSize = 0x40000;
    blQualityMode = false;
    bR2EOPStyle = 0;
    // 3 is the same value GetDuplexMode returns for every mode outside 7-11.
    dwDuplexMode = 3;
}

// The boundary starts at 4. For duplex method 4 with mode at most 4 on a device whose inquiry byte
// 91 is 8, it becomes the LCM with the nonzero word at 142: a word of 3 gives 12. A YCC mode (6 or
// 12) in the saved or the new parameter then forces an even boundary, so 4 and 12 stay as they
// are.
uint32_t CTarro19::GetLineBoundary()
{
    tagScanParameter p;
    GetNewScanParameter(&p);
    uint32_t b = 4;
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

void CTarro19::GetDeMuxDuplexInformation(unsigned char* unitIsLines, unsigned* count)
{
    *unitIsLines = 1;
    // A zero word counts as 1 line. Mode 6 in either parameter doubles an odd count: 3 becomes 6.
    unsigned c = DeviceWordAt(Inq() + 142);
    if (c == 0)
        c = 1;
    if (SaveScanParameter.ScanMode == 6 || NewScanParameter.ScanMode == 6)
        c = GetLCM(c, 2);
    *count = c;
}

uint32_t CTarro19::GetDuplexMode(tagScanParameter* parameter)
{
    // Device JPEG modes 7-11 give 5. Every other mode, and a null parameter, gives 3.
    return (parameter && parameter->ScanMode >= 7 && parameter->ScanMode <= 11) ? 5 : 3;
}

uint32_t CTarro19::GetFlashRAMCCDType() { return 3; }

uint32_t CTarro19::GetEndorserErrorCancelLevel() { return 1; }

// The saved record is copied into the new one. The rules then run in order, and each one sees the
// mode, resolution and counts that the earlier rules left.
void CTarro19::InitializeNewScanParameter()
{
    const tagScanParameter& s = SaveScanParameter;
    tagScanParameter& p = NewScanParameter;
    dwPaddingLineCount = dwLeftCutCount = dwRightCutCount = 0;
    p = s;
    dwLineCount = ((uint32_t)s.HiWordLineNum << 16) | s.LineNum;
    dwLength = ((uint32_t)s.HiWordLength << 16) | s.Length;

    if (GetFeature(DF(9))) {
        if (p.byBackgroundLines == 0) {
            // With no background lines asked for, YCC modes get 2, modes up to 5 get 1, and the
            // rest get 0.
            p.byBackgroundLines = (p.ScanMode == 6 || p.ScanMode == 12) ? 2 : p.ScanMode <= 5 ? 1 : 0;
            DbgPrintf(1, "Reset Background Line to %d", p.byBackgroundLines);
        } else if (p.byBackgroundLines > 100) {
            p.byBackgroundLines = 100;
            DbgPrintf(1, "Reset Background Line to %d", 100);
        }
    }
    // A rear-only job becomes a duplex job with bit 0x0800 set.
    if (GetFeature(DF(15)) && p.ScanMethod == 5) {
        p.ExtScanParam |= 0x0800;
        p.ScanMethod = 4;
        DbgPrintf(1, "Device does not support rear page reset to duplex to simulate");
    }
    blResample = false;
    bool recompute = false;
    const unsigned m = p.ScanMode;
    // A bilevel job at 100 dpi or less is scanned as 8-bit gray at 100x100. It is resampled unless
    // it was already exactly 100x100, so 200x75 resamples. Halftone at low resolution takes this
    // branch, not the halftone branch below.
    if (m <= 1 && (p.XRes <= 100 || p.YRes <= 100)) {
        if (!(p.XRes == 100 && p.YRes == 100))
            blResample = true;
        p.XRes = p.YRes = 100;
        p.ScanMode = 2;
        p.BitPerPixel = 8;
        recompute = true;
    } else if (m >= 2 && m <= 4 && (p.XRes <= 74 || p.YRes <= 74)) {
        p.XRes = p.YRes = 75;
        blResample = true;
        recompute = true;
    } else if (m == 1 && (GetFeature(DF(31)) ||
                          (GetFeature(DF(39)) && (p.HTPatternNo > Inq()[63] || Inq()[63] == 0)))) {
        p.ScanMode = 2;
        p.BitPerPixel = 8;
        p.HTPatternNo = 0;
        recompute = true;
    }
    if (GetFeature(DF(44)) && (p.ScanMode == 0 || p.ScanMode == 1)) {
        p.ScanMode = 2;
        p.BitPerPixel = 8;
        p.HTPatternNo = 0;
        recompute = true;
    }
    uint32_t f = CallerPixelBoundaryForRules();
    if (recompute) {
        // The pixel count is rounded down to the boundary: XRes 100 and Width 2550 give 850, and
        // with f 4 that becomes 848. Without resampling, any surplus over the asked PixelNum is
        // cut at the right. A count equal to or below it switches to resampling.
        uint16_t pixels = (uint16_t)((uint32_t)p.XRes * p.Width / 300 / f * f);
        if (!blResample) {
            if (pixels > p.PixelNum)
                dwRightCutCount += pixels - p.PixelNum;
            else
                blResample = true;
        }
        p.PixelNum = pixels;
        dwLineCount = (uint32_t)p.YRes * dwLength / 300;
    }
    if (GetFeature(DF(33)) && p.XRes == p.YRes &&
        ((p.ScanMode == 2 && p.BitPerPixel == 8) || (p.ScanMode == 4 && p.BitPerPixel == 24) ||
         ((p.ScanMode == 0 || p.ScanMode == 1) && p.BitPerPixel == 1)) &&
        (p.XRes == 75 || p.XRes == 150 || p.XRes == 200 || p.XRes == 300 || p.XRes == 600)) {
        // Adds a margin of f pixels on each side, cut off later. Left moves back by the same width
        // in 1/300 inch and stops at 0: f 4 at 200 dpi gives 6.
        dwLeftCutCount += f;
        dwRightCutCount += f;
        p.PixelNum = (uint16_t)(p.PixelNum + 2 * f);
        if (p.Left != 0) {
            uint32_t d = f * 300 / p.XRes;
            p.Left = p.Left < d ? 0 : (uint16_t)(p.Left - d);
        }
    }
    bool ycc = GetFeature(DF(5)) || (p.YRes == 150 && GetFeature(DF(1))) || (p.YRes == 200 && GetFeature(DF(2))) ||
               (p.YRes == 300 && GetFeature(DF(3))) || (p.YRes == 600 && GetFeature(DF(4)));
    // Colour becomes YCC 4:2:0 where the feature for this YRes allows it, except in quality mode.
    // A YCC request falls back to RGB24 where the feature does not allow it.
    if (p.ScanMode == 4 && ycc && !blQualityMode) {
        p.ScanMode = 6;
        p.BitPerPixel = 12;
        DbgPrintf(1, "Reset Scan Mode to YCC4:2:0");
    } else if (p.ScanMode == 6 && !ycc) {
        p.ScanMode = 4;
        p.BitPerPixel = 24;
        DbgPrintf(1, "Reset Scan mode to RGB24");
    }
    if ((GetFeature(DF(12)) || GetFeature(DF(21))) && (p.ExtScanParam & 0x2000)) {
        p.Top = 0;
        // A continuous job restarts at the top, with the length taken from inquiry word 87.
        dwLength = DeviceWordAt(Inq() + 87);
        dwLineCount = dwLength * p.YRes / 300;
        DbgPrintf(1, "Simulate continuous scan: reset length to %d/%dLine", dwLength, dwLineCount);
    }
    ApplyLinePadding();
    if (p.ScanMode == 6 || p.ScanMode == 12) {
        // YCC needs an even line count, so an odd count gains one padding line unless the length
        // is unlimited: 1101 becomes 1102. Background lines are made even too.
        if ((dwLineCount & 1) && !IsUnlimitedLength()) {
            ++dwLineCount;
            ++dwPaddingLineCount;
        }
        if (p.byBackgroundLines & 1)
            ++p.byBackgroundLines;
    }
    WriteBackCounts();
}
