// CSideListScanner: per-side stage lists of the duplex models with separate front and rear
// cuts, and the format conversion their lists share.
#include "CSideListScanner.h"
#include "DriverState.h"

#include <cstring>


CSideListScanner::CSideListScanner(const Device_Features* list) : CScanner(list)
{
    // The lists and cut blocks are zeroed so that entries not yet built hold no stale data.
    std::memset(FrontStageList, 0, sizeof FrontStageList);
    std::memset(RearStageList, 0, sizeof RearStageList);
    std::memset(&FrontCutBlock, 0, sizeof FrontCutBlock);
    std::memset(&RearCutBlock, 0, sizeof RearCutBlock);
}

// Types 0 and 1 give the front and rear lists. Types 2 and 3 share the background list, and any
// other type gets an empty list.
void CSideListScanner::GetImageProcessVariable(unsigned type, unsigned* count, CImageProcess_InitializeParameter** list)
{
    if (type == 0) {
        *count = dwFrontStageCount;
        *list = FrontStageList;
    } else if (type == 1) {
        *count = dwRearStageCount;
        *list = RearStageList;
    } else if (type == 2 || type == 3) {
        *count = dwBackgroundStageCount;
        *list = BackgroundStageList;
    } else {
        *count = 0;
        *list = nullptr;
    }
}

// Interleaved duplex data alternates one line of each side.
void CSideListScanner::GetDeMuxDuplexInformation(unsigned char* unitIsLines, unsigned* count)
{
    *unitIsLines = 1;
    *count = 1;
}

void CSideListScanner::ClearSideCuts()
{
    FrontCut = {0, 0, 0};
    RearCut = {0, 0, 0};
}

void CSideListScanner::AppendToBoth(uint32_t id, void* block)
{
    // Both lists get the same block pointer, so both sides run a stage with one parameter set.
    AppendStage(FrontStageList, &dwFrontStageCount, id, block);
    AppendStage(RearStageList, &dwRearStageCount, id, block);
}

// Stages are appended in a fixed order: line realignment, cut, scale, then format conversion.
// Realignment therefore sees the full device lines before any cut.
void CSideListScanner::BuildSideStageLists(const SideListStyle& style)
{
    const tagScanParameter& p = NewScanParameter;
    dwFrontStageCount = dwRearStageCount = 0;
    const bool deviceJpeg = p.ScanMode >= 7 && p.ScanMode <= 11;
    // Compressed lines cannot be cut or scaled; such a job scans the caller's own window.
    const bool reshapes = !deviceJpeg || style.decodedDeviceJpeg;
    const bool colour = deviceJpeg ? p.ScanMode <= 9 : p.ScanMode == 4;
    const bool oneBit = p.BitPerPixel == 1;

    if (style.frontLineDifference && style.rearLineDifference) {
        AppendStage(FrontStageList, &dwFrontStageCount, StageLineDifference, style.frontLineDifference);
        AppendStage(RearStageList, &dwRearStageCount, StageLineDifference, style.rearLineDifference);
    }
    if (reshapes && (FrontCut.dwLeft || FrontCut.dwRight || FrontCut.dwTop)) {
        // Only the front cut delays its top cut when it has one; the rear never does.
        FillCutBlock(&FrontCutBlock, colour, FrontCut.dwTop != 0, p.PixelNum, FrontCut.dwLeft, FrontCut.dwRight,
                     FrontCut.dwTop, oneBit);
        AppendStage(FrontStageList, &dwFrontStageCount, StageCutImage, &FrontCutBlock);
    }
    if (reshapes && (RearCut.dwLeft || RearCut.dwRight || RearCut.dwTop)) {
        FillCutBlock(&RearCutBlock, colour, false, p.PixelNum, RearCut.dwLeft, RearCut.dwRight, RearCut.dwTop, oneBit);
        AppendStage(RearStageList, &dwRearStageCount, StageCutImage, &RearCutBlock);
    }
    if (reshapes && blResample) {
        CImageProcess_ScaleParameter& sc = ImageStageBlocks.Scale;
        // The scaler's source is the front side's remaining size. Edge compensation adds equal
        // totals to both sides' cuts, so the rear's size matches. Padding lines and the lines
        // realignment consumed are also left out of the length.
        FillScaleBlock(&sc, p.PixelNum - FrontCut.dwLeft - FrontCut.dwRight,
                       dwLineCount - FrontCut.dwTop - dwPaddingLineCount - style.dwLineDifferenceLines,
                       p.ScanMode == 0 || p.ScanMode == 1, colour, p.BitPerPixel);
        // Bilinear scaling needs quality mode and bit 0x4000 of ExtScanParam clear. Unless the
        // style always wants bilinear, any enlargement falls back to nearest-neighbour.
        bool bilinear = blQualityMode && !(p.ExtScanParam & 0x4000);
        // A job that scales by rate has no line counts in the block; only what it set counts.
        if (bilinear && style.scaling != BilinearAlways) {
            bool enlarges = sc.dwSrcWidth < sc.dwDestWidth;
            if (!sc.blYByRate)
                enlarges = enlarges || sc.dwSrcLength < sc.dwDestLength;
            else if (style.scaling == BilinearUnlessEnlarged)
                enlarges = enlarges || sc.dwYRateFraction[0] > sc.dwYRateFraction[1];
            bilinear = !enlarges;
        }
        AppendToBoth(bilinear ? StageBiLinearScale : StageNearestScale, &sc);
    }
    unsigned mode = p.ScanMode;
    unsigned bits = p.BitPerPixel;
    // Decoded device JPEG at full depth is converted as the uncompressed colour or gray it stands
    // for.
    if (style.decodedDeviceJpeg && deviceJpeg && bits == (colour ? 24u : 8u))
        mode = colour ? 4 : 2;
    AppendConversion(mode, bits);
}

void CSideListScanner::AppendConversion(unsigned mode, unsigned bits)
{
    const tagScanParameter& s = SaveScanParameter;
    const tagScanParameter& p = NewScanParameter;
    if (p.ScanMode == s.ScanMode || p.BitPerPixel == s.BitPerPixel)
        return;
    // Device YCC at 12 bits first becomes RGB 24, then follows the colour path, but only when the
    // caller asked for no compression argument.
    if (bits == 12) {
        if (mode != 6 || s.CompressionArgument != 0)
            return;
        FillYccBlock(&ImageStageBlocks.YCCToC24, s.PixelNum, true);
        AppendToBoth(StageR2YCCToC24, &ImageStageBlocks.YCCToC24);
        AppendConversionFromRgb24();
    } else if (bits == 24 && mode == 4) {
        AppendConversionFromRgb24();
    } else if (bits == 8 && mode == 2) {
        AppendConversionFromGray8();
    }
}

void CSideListScanner::AppendConversionFromRgb24()
{
    const tagScanParameter& s = SaveScanParameter;
    if (s.ScanMode == 4 || s.BitPerPixel == 24)
        return;
    CImageProcess_C24ToGrayParameter& g = ImageStageBlocks.ToGray;
    std::memset(&g, 0, sizeof g);
    g.Pixel = s.PixelNum;
    // These are the Rec. 709 luma weights. The same block serves both the 16-bit and the 8-bit
    // gray stage.
    g.CofficientR = 0.212671;
    g.CofficientG = 0.71516;
    g.CofficientB = 0.072169;
    g.ColorFilter = s.ColorFilter;
    if (s.ScanMode == 2 && s.BitPerPixel == 16) {
        AppendToBoth(StageC24ToG16, &g);
        return;
    }
    // An uncompressed YCC request converts the RGB data straight to YCC, using the profile's
    // component weights.
    if (s.ScanMode == 6 && s.BitPerPixel == 12 && s.CompressionArgument == 0) {
        CImageProcess_C24ToR2YCCParameter& y = ImageStageBlocks.ToR2YCC;
        std::memset(&y, 0, sizeof y);
        y.Pixel = s.PixelNum;
        y.fYCCRPart = fYCCComponents[0];
        y.fYCCGPart = fYCCComponents[1];
        y.fYCCBPart = fYCCComponents[2];
        AppendToBoth(StageC24ToR2YCC, &y);
        return;
    }
    // Other targets go through 8-bit gray and on to any bilevel step.
    AppendToBoth(StageC24ToG8, &g);
    AppendConversionFromGray8();
}

void CSideListScanner::AppendConversionFromGray8()
{
    const tagScanParameter& s = SaveScanParameter;
    if (s.ScanMode == 2 || s.BitPerPixel == 8 || s.BitPerPixel != 1)
        return;
    if (s.ScanMode == 0) {
        CImageProcess_G8ToLineartParameter& l = ImageStageBlocks.Lineart;
        std::memset(&l, 0, sizeof l);
        l.Pixel = s.PixelNum;
        // Lineart splits gray at a fixed threshold of 128.
        l.bThreshold = 128;
        AppendToBoth(StageG8ToLineart, &l);
    } else if (s.ScanMode == 1) {
        const unsigned w = s.HTPatternNo;
        // Pattern numbers from 1 up to the inquiry data's count pick built-in table w − 1. Any
        // other number, such as 0, falls back to error diffusion.
        if (w >= 1 && w <= InquiryData.bData[63]) {
            CImageProcess_G8ToHalftoneParameter& h = ImageStageBlocks.Halftone;
            std::memset(&h, 0, sizeof h);
            h.Pixel = s.PixelNum;
            h.blCustomHalftoneTable = 0;
            h.bTableIndex = (uint8_t)(w - 1);
            AppendToBoth(StageG8ToHalftone, &h);
        } else {
            ImageStageBlocks.ErrorDiffusion.Pixel = s.PixelNum;
            AppendToBoth(StageG8ToErrorDiffusion, &ImageStageBlocks.ErrorDiffusion);
        }
    }
}

void CSideListScanner::ApplyNativeResolutions(bool& recompute)
{
    tagScanParameter& p = NewScanParameter;
    // Only modes 0 to 4 are snapped to a native resolution.
    if (p.ScanMode > 4)
        return;
    const unsigned x = p.XRes;
    if (x != 200 && x != 300 && x != 600) {
        // Snapping goes to the next native resolution up: 150 dpi scans at 200, 250 at 300, and
        // 400 at 600.
        p.XRes = p.YRes = x < 200 ? 200 : x < 300 ? 300 : 600;
        blResample = true;
        recompute = true;
    }
    // Bilevel modes scan as 8-bit gray, and the list's conversion turns the gray back into the
    // caller's bilevel data.
    if (p.ScanMode == 0 || p.ScanMode == 1) {
        p.ScanMode = 2;
        p.BitPerPixel = 8;
        blBilevelAsGray = true;
        recompute = true;
    }
}
