// CDeviceJpegScanner: scan-parameter rules with the device-JPEG mapping, per-side stage
// lists over decoded JPEG lines, and the background list of the compressing models.
#include "CDeviceJpegScanner.h"
#include "DriverState.h"

#include <cstring>


CDeviceJpegScanner::CDeviceJpegScanner(const Device_Features* list, bool padOnLeft)
    : CSideListScanner(list), blPadOnLeft(padOnLeft)
{
    InitializeVariables();
}

void CDeviceJpegScanner::InitializeVariables()
{
    // 0x40000 is 262144 bytes per transfer.
    dwTransferSize = 0x40000;
    blQualityMode = true;
    bR2EOPStyle = 0;
    dwDuplexMode = 0;
}

uint32_t CDeviceJpegScanner::GetDuplexMode(tagScanParameter* parameter)
{
    return DuplexModeOfDeviceJpeg(parameter);
}

void CDeviceJpegScanner::ApplyResolutionRules(bool& recompute)
{
    ApplyNativeResolutions(recompute);
}

uint32_t CDeviceJpegScanner::PixelMultiple() const
{
    const tagScanParameter& p = NewScanParameter;
    const uint8_t* q = InquiryData.bData;
    // Each mode's pixel multiple is read from inquiry bytes 54 to 59; halftone mode uses byte 59
    // only when HTPatternNo equals byte 64.
    switch (p.ScanMode) {
    case 0:
        return q[57];
    case 1:
        return q[64] == p.HTPatternNo ? q[59] : q[58];
    case 2:
    case 10:
    case 11:
        return p.BitPerPixel == 4 ? q[56] : q[55];
    case 3:
    case 4:
    case 7:
    case 8:
    case 9:
        return q[54];
    case 6:
        return 2;
    default:
        return 1;
    }
}

void CDeviceJpegScanner::InitializeNewScanParameter()
{
    tagScanParameter& p = NewScanParameter;
    blBilevelAsGray = false;
    ClearSideCuts();
    ResetNewScanParameter();
    if (GetFeature(DF(9)))
        LimitBackgroundLines(p.ScanMode == 6 ? 2 : 1);
    SimulateRearPageByDuplex();
    blResample = false;
    bool recompute = false;
    ApplyResolutionRules(recompute);

    uint32_t f;
    // Only gray (2) and colour (4) are remapped: to mode 11 at 8 bits and mode 8 at 24 bits, using
    // the multiple from byte 55 or 54.
    if (GetFeature(DF(66)) && (p.ScanMode == 4 || p.ScanMode == 2)) {
        const bool colour = p.ScanMode == 4;
        p.ScanMode = colour ? 8 : 11;
        p.BitPerPixel = colour ? 24 : 8;
        p.CompressionArgument = 0x80;
        f = InquiryData.bData[colour ? 54 : 55];
        recompute = true;
    } else {
        f = PixelMultiple();
    }
    f = NonZeroMultiple(f);
    if (recompute) {
        // Rounds strictly above the requested width: Width 1000 at 200 dpi gives 666; with f = 8
        // that is (666/8 + 1) * 8 = 672, and an exact 664 also becomes 672.
        const uint16_t n = (uint16_t)(f * (((uint32_t)p.Width * p.XRes / 300) / f + 1));
        if (!blResample) {
            // If the rounded count is below the pixel count already set, the image is resampled;
            // otherwise the surplus (672 - 666 = 6) is cut on both sides, from the left or the
            // right as blPadOnLeft says.
            if (n < p.PixelNum) {
                blResample = true;
            } else {
                uint32_t& front = blPadOnLeft ? FrontCut.dwLeft : FrontCut.dwRight;
                uint32_t& rear = blPadOnLeft ? RearCut.dwLeft : RearCut.dwRight;
                front = rear = n - p.PixelNum;
            }
        }
        p.PixelNum = n;
        // dwLength is in 300-dpi lines: 3300 at YRes 200 gives 2200.
        dwLineCount = (uint32_t)p.YRes * dwLength / 300;
    }
    ApplyYccMode();
    ApplyContinuousScanLength();
    ApplyLinePadding();
    if (p.ScanMode == 6)
        EvenOutYccLines();
    WriteBackCounts();
}

// The model's own features decide, so a list never depends on which profile is current.
void CDeviceJpegScanner::InitializeImageVariables()
{
    SideListStyle style;
    // The style is set only from feature 66, so the stages work on the decoded JPEG lines.
    style.decodedDeviceJpeg = GetFeature(DF(66));
    BuildSideStageLists(style);
}

// The base background list without colour packing, and with device JPEG gray counted as
// gray when the model compresses.
void CDeviceJpegScanner::InitializeBackgroundVariables()
{
    const tagScanParameter& s = SaveScanParameter;
    const tagScanParameter& p = NewScanParameter;
    ImageProcessStageBlocks& blocks = BackgroundStageBlocks;
    CImageProcess_InitializeParameter* list = BackgroundStageList;
    uint32_t* count = &dwBackgroundStageCount;
    *count = 0;
    const uint32_t b = BackgroundPixelCount();
    const bool jpeg = GetFeature(DF(66));
    auto deviceClass = [jpeg](unsigned m) {
        // With device JPEG, modes 7 to 9 count as colour and 10 to 11 as gray; without it, modes 7
        // to 10 are colour and only 11 is gray.
        if (m >= 7 && m <= 11)
            return (jpeg ? m <= 9 : m <= 10) ? 4u : 2u;
        return m;
    };
    const unsigned callerClass = (s.ScanMode >= 7 && s.ScanMode <= 10) ? 4u : s.ScanMode == 11 ? 2u : s.ScanMode;
    const unsigned mode = deviceClass(p.ScanMode);
    // Conversion is needed only when both the mode class and the bit depth differ from the
    // caller's.
    const bool converts = callerClass != mode && s.BitPerPixel != p.BitPerPixel;
    // A YCC stage is also considered when the background width differs from the caller's;
    // DeviceYccStage may still give 0.
    const uint32_t yccStage = (converts || b != s.PixelNum) ? DeviceYccStage(p.ScanMode, p.BitPerPixel) : 0;
    if (yccStage) {
        FillYccBlock(&blocks.YCCToC24, b, yccStage == StageR2YCCToC24);
        AppendStage(list, count, yccStage, &blocks.YCCToC24);
    }
    if (b != s.PixelNum) {
        CImageProcess_ScaleParameter& sc = blocks.Scale;
        std::memset(&sc, 0, sizeof sc);
        sc.dwSrcWidth = b;
        sc.dwDestWidth = s.PixelNum;
        // The line count is kept as it is, so only the width is scaled.
        sc.dwSrcLength = sc.dwDestLength = p.byBackgroundLines;
        sc.blLineart = p.ScanMode == 0 || p.ScanMode == 1;
        sc.blColor = mode == 4 || yccStage;
        AppendStage(list, count, StageNearestScale, &sc);
    }
    // After a YCC stage the data is colour, so conversion starts from colour; otherwise it follows
    // the device's mode class.
    if (yccStage)
        AppendConversionFromColour(list, count, &blocks, true);
    else
        AppendFormatConversion(list, count, &blocks, mode, p.BitPerPixel, true);
}
