// Profile base class of kelvadrv: feature set, base answers of the profile operations,
// the base scan-parameter rules with the steps every profile's rules share, and the SET
// WINDOW descriptor.
#include "CScanner.h"

#include <cstring>
#include <new>

#include "CDeviceDescription.h"
#include "DriverState.h"
#include "IoObject.h"
#include "VlDrvByteOrder.h"
#include "dbg.h"

namespace {
// Raw inquiry bytes of the connected device. The fixed offsets used below index into this buffer.
const uint8_t* Inq() { return InquiryData.bData; }

// Asks the active global profile, not this object. This lets free functions and the descriptor
// writer see the current device. It is false when no profile is active.
bool CurrentHas(unsigned n) { return pScanner && pScanner->GetFeature(DF(n)); }

// This is the method group the feeder rules test. The descriptor's wider test at its method switch
// adds methods 11 to 13.
bool IsFeederMethod(unsigned method) { return method == 1 || method == 4 || method == 5; }

// Joins the split 16-bit fields: HiWordLineNum 1 and LineNum 2 give 0x10002. All-ones in both
// halves gives 0xFFFFFFFF, the unlimited marker.
uint32_t Line32(const tagScanParameter& p) { return ((uint32_t)p.HiWordLineNum << 16) | p.LineNum; }
uint32_t Length32(const tagScanParameter& p) { return ((uint32_t)p.HiWordLength << 16) | p.Length; }

// Big-endian write that keeps only the low 16 bits: 0x12345 is written as 0x23 0x45.
void PutBE16(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

void PutBE32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}
}

// With no list, pFeatureSet stays null, so every GetFeature answers false.
CScanner::CScanner() { InitObject(nullptr); }

CScanner::CScanner(const Device_Features* list) { InitObject(list); }

// Matches the new[] in InitObject.
CScanner::~CScanner() { delete[] pFeatureSet; }

// Sets every per-scan default and rebuilds the feature bit set from a DeviceFeaturesEnd-terminated
// list. It frees any earlier set first.
void CScanner::InitObject(const Device_Features* list)
{
    std::memset(&SaveScanParameter, 0, sizeof SaveScanParameter);
    std::memset(&NewScanParameter, 0, sizeof NewScanParameter);
    dwTransferSize = 0x10000;
    bR2EOPStyle = 0;
    dwDuplexMode = 0;
    blQualityMode = true;
    dwDuplexMultiFeedStyle = 0;
    dwImageStageCount = 0;
    dwPaddingLineCount = dwLeftCutCount = dwRightCutCount = dwTopCutCount = 0;
    delete[] pFeatureSet;
    pFeatureSet = nullptr;
    if (!list)
        return;
    // The () zero-fills every bit. With nothrow, a failed allocation leaves pFeatureSet null and
    // all features false instead of throwing.
    pFeatureSet = new (std::nothrow) uint8_t[FeatureSetSize]();
    if (!pFeatureSet)
        return;
    // Values at or beyond FeatureSetSize*8 are skipped. A value of 13 sets bit 5 of byte 1.
    // Repeats just set the same bit again.
    for (const Device_Features* f = list; *f != DeviceFeaturesEnd; ++f)
        if ((unsigned)*f < FeatureSetSize * 8)
            pFeatureSet[*f / 8] |= (uint8_t)(1u << (*f % 8));
}

bool CScanner::GetFeature(Device_Features feature)
{
    if (!pFeatureSet || (unsigned)feature >= FeatureSetSize * 8)
        return false;
    // For example, 13 reads bit 5 of byte 1, the same place InitObject set.
    return (pFeatureSet[feature / 8] >> (feature % 8)) & 1;
}

// Types 0 and 1 share the page pipeline, and types 2 and 3 share the background pipeline. Each
// SetScanParameter refills these member arrays in place.
void CScanner::GetImageProcessVariable(unsigned type, unsigned* count, CImageProcess_InitializeParameter** list)
{
    if (type == 0 || type == 1) {
        *count = dwImageStageCount;
        *list = ImageStageList;
    } else if (type == 2 || type == 3) {
        *count = dwBackgroundStageCount;
        *list = BackgroundStageList;
    } else {
        *count = 0;
        *list = nullptr;
    }
}

// A null record is ignored. Otherwise sizeof bNvmData bytes are copied, so the record must be at
// least that large.
void CScanner::SetNvmData(NVMDATA* record)
{
    if (record)
        std::memcpy(bNvmData, record, sizeof bNvmData);
}

void CScanner::SetQualityMode(bool on) { blQualityMode = on; }

bool CScanner::GetQualityMode() { return blQualityMode; }

uint32_t CScanner::GetTransferSize() { return TransferSizeFor(dwTransferSize); }

// For uncompressed data it scales t by bits per pixel over 24. With 8-bit gray and t 0x10000, the
// result is 21845. Compressed modes 7 to 11 get t unchanged.
uint32_t CScanner::TransferSizeFor(uint32_t t)
{
    const tagScanParameter& p = NewScanParameter;
    if (p.ScanMode >= 7 && p.ScanMode <= 11)
        return t;
    uint32_t a = (uint32_t)p.BitPerPixel * t;
    if (GetFeature(DF(32)))
        return a / 24;
    bool batch = p.EnableBatchScan != 0;
    // Feeder scans under these end-of-page conditions are capped at one inch of lines instead. For
    // example, 2550 pixels of 24-bit colour give 7650 bytes per line, times YRes 300 is 2295000
    // bytes, which exceeds t, so t is returned.
    if (IsFeederMethod(p.ScanMethod) &&
        (GetFeature(DF(23)) || (GetFeature(DF(24)) && bR2EOPStyle && batch) ||
         ((p.ExtScanParam & 0x2000) && batch && !GetFeature(DF(12))))) {
        uint32_t inch = ((uint32_t)p.PixelNum * p.BitPerPixel / 8) * p.YRes;
        return t < inch ? t : inch;
    }
    return a / 24;
}

// DF(23) always answers true. DF(24) answers with the per-profile bR2EOPStyle flag, which
// InitObject clears.
bool CScanner::IsR2EOPStyle()
{
    if (GetFeature(DF(23)))
        return true;
    if (GetFeature(DF(24)))
        return bR2EOPStyle != 0;
    return false;
}

// The returned line count must be a multiple of this value. It starts at 1, or at the inquiry word
// at 142 for that device type in method 4 at mode 4 or below, where 0 becomes 1.
uint32_t CScanner::GetLineBoundary()
{
    const tagScanParameter& p = NewScanParameter;
    uint32_t r = 1;
    if (Inq()[91] == 8 && p.ScanMethod == 4 && p.ScanMode <= 4) {
        r = DeviceWordAt(Inq() + 142);
        if (r == 0)
            r = 1;
    }
    // YCC in either the caller's or the device parameters needs even line counts. For example, 3
    // becomes 6 through GetLCM.
    if (SaveScanParameter.ScanMode == 6 || p.ScanMode == 6)
        return GetLCM(r, 2);
    return r;
}

uint32_t CScanner::GetDuplexMultiFeedStyle() { return dwDuplexMultiFeedStyle; }

// The base profile reports no demultiplexing: both outputs are zero.
void CScanner::GetDeMuxDuplexInformation(unsigned char* unitIsLines, unsigned* count)
{
    *unitIsLines = 0;
    *count = 0;
}

uint32_t CScanner::GetDuplexMode(tagScanParameter*) { return dwDuplexMode; }

uint32_t CScanner::GetFlashRAMCCDType() { return 0; }

uint32_t CScanner::GetEndorserErrorCancelLevel() { return 1; }

void CScanner::AdjustSendingGammaTable(unsigned char*, unsigned char, tagScanParameter*) {}

// Fails without writing once StageListSize entries exist. The count only grows on success.
bool CScanner::AppendStage(CImageProcess_InitializeParameter* list, uint32_t* count, uint32_t id, void* block)
{
    if (*count >= StageListSize)
        return false;
    list[*count].dwStageId = id;
    list[*count].pParameter = block;
    ++*count;
    return true;
}

// For 1-bit data, widths and cuts are in bytes: 2550 pixels becomes 318, dropping the remainder.
// Top stays in lines.
void CScanner::FillCutBlock(CImageProcess_CutImageParameter* block, bool colour, bool delayCutTop, uint32_t pixel,
                            uint32_t left, uint32_t right, uint32_t top, bool oneBit)
{
    std::memset(block, 0, sizeof *block);
    block->blColor = colour;
    block->blDelayCutTop = delayCutTop;
    block->Pixel = oneBit ? pixel / 8 : pixel;
    block->dwCutLeft = oneBit ? left / 8 : left;
    block->dwCutRight = oneBit ? right / 8 : right;
    block->dwCutTop = top;
}

namespace {
// 48-bit colour and 16-bit gray are scaled in whole 16-bit samples; 0 keeps the scale block's
// byte samples.
uint8_t WideScalePixelBytes(bool lineart, unsigned bits)
{
    // For example, 48-bit colour gives 6 and 16-bit gray gives 2.
    return !lineart && (bits == 48 || bits == 16) ? (uint8_t)(bits / 8) : 0;
}
}

// Destination width is the caller's PixelNum. An unlimited line count, either from the rules or
// from the caller, or a continuous scan (0x2000) has no fixed line total. In that case Y is scaled
// by the caller-to-device resolution ratio, for example 100 to 150, instead of by line totals.
void CScanner::FillScaleBlock(CImageProcess_ScaleParameter* block, uint32_t srcWidth, uint32_t srcLength,
                              bool lineart, bool colour, unsigned bits) const
{
    const tagScanParameter& s = SaveScanParameter;
    const tagScanParameter& p = NewScanParameter;
    std::memset(block, 0, sizeof *block);
    block->dwSrcWidth = srcWidth;
    block->dwDestWidth = s.PixelNum;
    block->blLineart = lineart;
    block->blColor = colour;
    block->bBytesPerPixel = WideScalePixelBytes(lineart, bits);
    if (dwLineCount == 0xFFFFFFFFu || Line32(s) == 0xFFFFFFFFu || (p.ExtScanParam & 0x2000)) {
        block->blYByRate = 1;
        block->dwYRateFraction[0] = s.YRes;
        block->dwYRateFraction[1] = p.YRes;
    } else {
        block->dwSrcLength = srcLength;
        block->dwDestLength = Line32(s);
    }
}

// Returns a stage id only for uncompressed device YCC (CompressionArgument 0). Mode 12 at 16 bits
// also requires that the caller asked neither mode 12 nor 16 bits. Otherwise it returns 0.
uint32_t CScanner::DeviceYccStage(unsigned mode, unsigned bits) const
{
    const tagScanParameter& s = SaveScanParameter;
    if (mode == 6 && bits == 12 && NewScanParameter.CompressionArgument == 0)
        return StageR2YCCToC24;
    if (mode == 12 && bits == 16 && NewScanParameter.CompressionArgument == 0 && s.ScanMode != 12 &&
        s.BitPerPixel != 16)
        return StageDolmenYCC422ToC24;
    return 0;
}

// The gamma table is copied only for the R2YCC stage, which is the only caller passing true.
void CScanner::FillYccBlock(CImageProcess_YCCToC24Parameter* block, uint32_t pixel, bool applyGamma)
{
    std::memset(block, 0, sizeof *block);
    block->Pixel = pixel;
    block->fYCCRPart = fYCCComponents[0];
    block->fYCCGPart = fYCCComponents[1];
    block->fYCCBPart = fYCCComponents[2];
    block->blApplyGamma = applyGamma;
    if (applyGamma)
        std::memcpy(block->bGamma, bGammaTable, sizeof block->bGamma);
}

// Without DF(20), width comes from the inquiry word at 85 at 300 dpi. For example, 2560 at XRes
// 200 gives 1706, rounded down to a boundary of 8 gives 1704. A zero boundary is treated as 1.
uint32_t CScanner::BackgroundPixelCount()
{
    const tagScanParameter& p = NewScanParameter;
    uint32_t f = GetPixelBoundaryFWSide(&p);
    if (f == 0)
        f = 1;
    uint32_t b = GetFeature(DF(20)) ? p.PixelNum : DeviceWordAt(Inq() + 85) * p.XRes / 300;
    return b / f * f;
}

void CScanner::AppendFormatConversion(CImageProcess_InitializeParameter* list, uint32_t* count,
                                      ImageProcessStageBlocks* blocks, unsigned mode, unsigned bits, bool background)
{
    const tagScanParameter& s = SaveScanParameter;
    // For the background, compressed modes 7 to 10 count as colour and 11 as gray, because that
    // raster arrives uncompressed.
    auto mapped = [background](unsigned m) { return !background ? m : (m >= 7 && m <= 10) ? 4u : m == 11 ? 2u : m; };
    const unsigned sMode = mapped(s.ScanMode);
    const unsigned sBits = s.BitPerPixel;
    mode = mapped(mode);
    const uint32_t pixel = s.PixelNum;
    // Nothing is appended unless both the mode and the bit depth differ from the caller's.
    if (sMode == mode || sBits == bits)
        return;

    bool fromColour = false;
    // Device YCC first becomes 24-bit colour. From there the colour path continues, 8-bit gray
    // takes the gray path, and any other device format gets no conversion.
    const uint32_t yccStage = DeviceYccStage(mode, bits);
    if (yccStage) {
        FillYccBlock(&blocks->YCCToC24, pixel, yccStage == StageR2YCCToC24);
        AppendStage(list, count, yccStage, &blocks->YCCToC24);
        fromColour = true;
    } else if (mode == 4 && bits == 24) {
        fromColour = true;
    } else if (!(mode == 2 && bits == 8)) {
        return;
    }

    if (fromColour)
        AppendConversionFromColour(list, count, blocks, background);
    else
        AppendConversionFromGray(list, count, blocks);
}

// Converts 24-bit colour toward the caller's format. A 24-bit caller, or a colour caller other
// than 48-bit, needs nothing.
void CScanner::AppendConversionFromColour(CImageProcess_InitializeParameter* list, uint32_t* count,
                                          ImageProcessStageBlocks* blocks, bool background)
{
    const tagScanParameter& s = SaveScanParameter;
    const unsigned sMode = (background && s.ScanMode >= 7 && s.ScanMode <= 10) ? 4u : s.ScanMode;
    const unsigned sBits = s.BitPerPixel;
    const uint32_t pixel = s.PixelNum;
    // 48-bit colour and 16-bit gray get their widening stage instead of 24-bit or
    // 8-bit data of the wrong line size.
    if (sBits == 24 || (sMode == 4 && sBits != 48))
        return;
    if (sMode == 4) {
        blocks->Widen.Pixel = pixel;
        AppendStage(list, count, StageC24ToC48, &blocks->Widen);
        return;
    }
    CImageProcess_C24ToGrayParameter& g = blocks->ToGray;
    std::memset(&g, 0, sizeof g);
    g.Pixel = pixel;
    // The three weights sum to exactly 1.0, so a pixel with equal R, G and B keeps its value in
    // gray.
    g.CofficientR = 0.212671;
    g.CofficientG = 0.71516;
    g.CofficientB = 0.072169;
    g.ColorFilter = s.ColorFilter;
    if (sMode == 2 && sBits == 16) {
        AppendStage(list, count, StageC24ToG16, &g);
        return;
    }
    if (sMode == 6 && sBits == 12 && s.CompressionArgument == 0) {
        CImageProcess_C24ToR2YCCParameter& y = blocks->ToR2YCC;
        std::memset(&y, 0, sizeof y);
        y.Pixel = pixel;
        y.fYCCRPart = fYCCComponents[0];
        y.fYCCGPart = fYCCComponents[1];
        y.fYCCBPart = fYCCComponents[2];
        AppendStage(list, count, StageC24ToR2YCC, &y);
        return;
    }
    // Every remaining caller format goes through 8-bit gray, and AppendConversionFromGray finishes
    // it.
    AppendStage(list, count, StageC24ToG8, &g);
    AppendConversionFromGray(list, count, blocks);
}

// Converts 8-bit gray toward the caller's format. An 8-bit caller, or a gray caller other than
// 16-bit, needs nothing.
void CScanner::AppendConversionFromGray(CImageProcess_InitializeParameter* list, uint32_t* count,
                                        ImageProcessStageBlocks* blocks)
{
    const tagScanParameter& s = SaveScanParameter;
    const unsigned sMode = s.ScanMode;
    const unsigned sBits = s.BitPerPixel;
    const uint32_t pixel = s.PixelNum;
    if (sBits == 8 || (sMode == 2 && sBits != 16))
        return;
    if (sMode == 2) {
        blocks->Widen.Pixel = pixel;
        AppendStage(list, count, StageG8ToG16, &blocks->Widen);
    } else if (sMode == 0 && sBits == 1) {
        std::memset(&blocks->Lineart, 0, sizeof blocks->Lineart);
        blocks->Lineart.Pixel = pixel;
        blocks->Lineart.bThreshold = 128;
        AppendStage(list, count, StageG8ToLineart, &blocks->Lineart);
    } else if (sMode == 1 && sBits == 1) {
        const bool f31 = GetFeature(DF(31));
        const unsigned w = s.HTPatternNo;
        // With DF(31), patterns 1 to 5 map directly to tables 0 to 4. Otherwise inquiry byte 63
        // gives the pattern count and byte 64+w gives a one-based table number. The check on w of
        // 9 or less keeps that read within bytes 65 to 73.
        const unsigned limit = f31 ? 5 : Inq()[63];
        if (w >= 1 && w <= limit && w <= 9) {
            CImageProcess_G8ToHalftoneParameter& h = blocks->Halftone;
            std::memset(&h, 0, sizeof h);
            h.Pixel = pixel;
            int index = f31 ? (int)w - 1 : (int)Inq()[64 + w] - 1;
            // Any table index outside 0 to 15 falls back to table 0. Pattern 3 with DF(31) gives
            // index 2.
            h.bTableIndex = (uint8_t)(index >= 0 && index < 16 ? index : 0);
            AppendStage(list, count, StageG8ToHalftone, &h);
        } else {
            // Pattern 0 or an out-of-range pattern gets error diffusion instead of a halftone
            // table.
            blocks->ErrorDiffusion.Pixel = pixel;
            AppendStage(list, count, StageG8ToErrorDiffusion, &blocks->ErrorDiffusion);
        }
    }
}

// Builds the page pipeline in a fixed order: colour pack, software gamma, YCC to colour, cut,
// scale, then format conversion. Cut and scale therefore see samples in their final width.
void CScanner::InitializeImageVariables()
{
    const tagScanParameter& s = SaveScanParameter;
    const tagScanParameter& p = NewScanParameter;
    ImageProcessStageBlocks& blocks = ImageStageBlocks;
    CImageProcess_InitializeParameter* list = ImageStageList;
    uint32_t* count = &dwImageStageCount;
    *count = 0;
    const bool colour = p.ScanMode == 4;
    // Device JPEG arrives compressed: only whole-image stages may touch it.
    const bool compressed = p.ScanMode >= 7 && p.ScanMode <= 11;
    const bool cut = !compressed && (dwLeftCutCount || dwRightCutCount || dwTopCutCount);
    const bool scale = !compressed && blResample;

    if ((Inq()[94] & 0x40) && p.ScanMode == 4 && p.BitPerPixel == 24) {
        blocks.ColorPack.Pixel = p.PixelNum;
        AppendStage(list, count, StageMarloColorPack, &blocks.ColorPack);
    }
    if (GetFeature(DF(44)) && (p.ScanMode == 2 || p.ScanMode == 4)) {
        CImageProcess_SWGammaParameter& g = blocks.Gamma;
        g.dwChannels = colour ? 3 : 1;
        g.Pixel = p.PixelNum;
        // Every channel starts from table 1. For gray, channel 0 is then replaced by the table of
        // the chosen filter.
        std::memcpy(g.bGamma, bGammaTable[1], sizeof g.bGamma);
        // Slots 0 to 7 exist; a filter number beyond them keeps the colour tables.
        if (!colour && p.ColorFilter != 0 && p.ColorFilter < 8)
            std::memcpy(g.bGamma[0], bGammaTable[p.ColorFilter], sizeof g.bGamma[0]);
        AppendStage(list, count, StageSWGamma, &g);
    }
    // Device YCC becomes colour before cutting or scaling: those stages work on whole
    // samples, and YCC lines share their chroma between pixels and lines.
    unsigned mode = p.ScanMode;
    unsigned bits = p.BitPerPixel;
    // The same both-must-differ test as AppendFormatConversion, so YCC is decoded early only when
    // the later stages will use it.
    const bool converts = s.ScanMode != p.ScanMode && s.BitPerPixel != p.BitPerPixel;
    const uint32_t yccStage = DeviceYccStage(mode, bits);
    if (yccStage && (converts || cut || scale)) {
        FillYccBlock(&blocks.YCCToC24, p.PixelNum, yccStage == StageR2YCCToC24);
        AppendStage(list, count, yccStage, &blocks.YCCToC24);
        mode = 4;
        bits = 24;
    }
    if (cut) {
        FillCutBlock(&blocks.Cut, mode == 4, false, p.PixelNum, dwLeftCutCount, dwRightCutCount, dwTopCutCount,
                     bits == 1);
        AppendStage(list, count, StageCutImage, &blocks.Cut);
    }
    if (scale) {
        // Bilinear is used only in quality mode, without the 0x4000 flag, and for gray or colour
        // (mode 2 or above). Bilevel data always scales nearest.
        bool bilinear = blQualityMode && !(p.ExtScanParam & 0x4000) && p.ScanMode >= 2;
        // The source width drops the cut pixels and the source length drops the padding lines. For
        // example, 2552 pixels with a right cut of 2 give 2550.
        FillScaleBlock(&blocks.Scale, p.PixelNum - dwLeftCutCount - dwRightCutCount, dwLineCount - dwPaddingLineCount,
                       mode == 0 || mode == 1, mode == 4, bits);
        AppendStage(list, count, bilinear ? StageBiLinearScale : StageNearestScale, &blocks.Scale);
    }
    // After an early YCC decode, mode is 4 and the data is already colour, so conversion starts
    // from colour directly.
    if (mode != p.ScanMode)
        AppendConversionFromColour(list, count, &blocks, false);
    else
        AppendFormatConversion(list, count, &blocks, mode, bits, false);
}

// Builds the background pipeline for width b. It decodes YCC when needed, scales only if b differs
// from the caller's width, converts, and finally unpacks caller colour.
void CScanner::InitializeBackgroundVariables()
{
    const tagScanParameter& s = SaveScanParameter;
    const tagScanParameter& p = NewScanParameter;
    ImageProcessStageBlocks& blocks = BackgroundStageBlocks;
    CImageProcess_InitializeParameter* list = BackgroundStageList;
    uint32_t* count = &dwBackgroundStageCount;
    *count = 0;
    const uint32_t b = BackgroundPixelCount();

    if ((Inq()[94] & 0x40) && p.ScanMode == 4 && p.BitPerPixel == 24) {
        blocks.ColorPack.Pixel = b;
        AppendStage(list, count, StageMarloColorPack, &blocks.ColorPack);
    }
    // Device YCC is turned into colour before any scaling: a scale stage sees whole
    // samples, and YCC lines share their chroma between pixels and lines.
    auto mapped = [](unsigned m) { return (m >= 7 && m <= 10) ? 4u : m == 11 ? 2u : m; };
    const bool converts = mapped(s.ScanMode) != mapped(p.ScanMode) && s.BitPerPixel != p.BitPerPixel;
    // The YCC stage is added only if a conversion or a width change will follow it.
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
        // Background lines keep their count. Only the width is scaled.
        sc.dwSrcLength = sc.dwDestLength = p.byBackgroundLines;
        sc.blLineart = p.ScanMode == 0 || p.ScanMode == 1;
        // The background raster of a device-JPEG page arrives as uncompressed colour.
        sc.blColor = mapped(p.ScanMode) == 4 || yccStage;
        if (!yccStage)
            sc.bBytesPerPixel = WideScalePixelBytes(sc.blLineart, p.BitPerPixel);
        AppendStage(list, count, StageNearestScale, &sc);
    }
    if (yccStage)
        AppendConversionFromColour(list, count, &blocks, true);
    else
        AppendFormatConversion(list, count, &blocks, p.ScanMode, p.BitPerPixel, true);
    // When colour pack is the only stage, the list is emptied and the unpack stage below is not
    // added either.
    if (*count == 1 && list[0].dwStageId == StageMarloColorPack) {
        *count = 0;
        return;
    }
    // Compressed colour requests 7 to 10 count as 24-bit colour here, because their background
    // arrives uncompressed.
    const unsigned callerMode = (s.ScanMode >= 7 && s.ScanMode <= 10) ? 4u : s.ScanMode;
    if (callerMode == 4 && s.BitPerPixel == 24) {
        blocks.ColorUnpack.Pixel = s.PixelNum;
        AppendStage(list, count, StageBackgroundColorUnpack, &blocks.ColorUnpack);
    }
}

// The order matters. The rules first fill NewScanParameter and the cut, padding and line counts,
// and the two pipeline builders then read them. The caller's struct is copied, so its pointer need
// not outlive the call.
void CScanner::SetScanParameter(const tagScanParameter* parameter)
{
    std::memcpy(&SaveScanParameter, parameter, sizeof SaveScanParameter);
    InitializeNewScanParameter();
    InitializeImageVariables();
    InitializeBackgroundVariables();
}

void CScanner::GetNewScanParameter(tagScanParameter* out) const { std::memcpy(out, &NewScanParameter, sizeof *out); }

void CScanner::GetSaveScanParameter(tagScanParameter* out) const
{
    std::memcpy(out, &SaveScanParameter, sizeof *out);
}

// Pixel multiple per mode, taken from inquiry bytes. A halftone whose pattern equals byte 64 uses
// byte 59. An inquiry byte of 0 is returned as is, and callers here turn it into 1.
uint32_t CScanner::GetPixelBoundaryFWSide(const tagScanParameter* p)
{
    switch (p->ScanMode) {
    case 0:
        return Inq()[57];
    case 1:
        return Inq()[64] == p->HTPatternNo ? Inq()[59] : Inq()[58];
    case 2:
        return p->BitPerPixel == 4 ? Inq()[56] : Inq()[55];
    case 3:
    case 4:
        return Inq()[54];
    case 6:
        return 2;
    default:
        return 1;
    }
}

// Without DF(29) on the active profile this matches the firmware side. With it, bilevel data uses
// whole bytes (8 pixels) and 4-bit gray uses pairs.
uint32_t CScanner::GetPixelBoundaryAPSide(const tagScanParameter* p)
{
    if (!CurrentHas(29))
        return GetPixelBoundaryFWSide(p);
    switch (p->ScanMode) {
    case 0:
    case 1:
        return 8;
    case 2:
        return p->BitPerPixel == 4 ? 2 : 1;
    case 6:
        return 2;
    default:
        return 1;
    }
}

// Zero becomes 1, because the rules divide by this value when rounding PixelNum.
uint32_t CScanner::CallerPixelBoundaryForRules() const
{
    uint32_t f = GetPixelBoundaryFWSide(&SaveScanParameter);
    return f == 0 ? 1 : f;
}

// Starts the device parameters from the caller's. dwTopCutCount is not cleared here; only
// InitObject resets it.
void CScanner::ResetNewScanParameter()
{
    const tagScanParameter& s = SaveScanParameter;
    dwPaddingLineCount = dwLeftCutCount = dwRightCutCount = 0;
    NewScanParameter = s;
    dwLineCount = Line32(s);
    dwLength = Length32(s);
}

// Over 100 is clamped to 100, and 0 becomes whenUnset, which may itself be 0.
void CScanner::LimitBackgroundLines(uint8_t whenUnset)
{
    tagScanParameter& p = NewScanParameter;
    if (p.byBackgroundLines > 100) {
        p.byBackgroundLines = 100;
        DbgPrintf(1, "Reset Background Line to %d", 100);
    } else if (p.byBackgroundLines == 0) {
        p.byBackgroundLines = whenUnset;
        DbgPrintf(1, "Reset Background Line to %d", p.byBackgroundLines);
    }
}

// With DF(15), a rear-only request (method 5) is scanned as duplex (method 4) and flagged with
// 0x0800.
void CScanner::SimulateRearPageByDuplex()
{
    tagScanParameter& p = NewScanParameter;
    if (GetFeature(DF(15)) && p.ScanMethod == 5) {
        p.ExtScanParam |= 0x0800;
        p.ScanMethod = 4;
        DbgPrintf(1, "Device does not support rear page reset to duplex to simulate");
    }
}

// Halftone is simulated with DF(31). With DF(39), it is simulated when the pattern exceeds the
// count in inquiry byte 63 or that count is 0.
bool CScanner::IsHalftoneSimulatedByGray()
{
    const tagScanParameter& p = NewScanParameter;
    return p.ScanMode == 1 &&
           (GetFeature(DF(31)) || (GetFeature(DF(39)) && (p.HTPatternNo > Inq()[63] || Inq()[63] == 0)));
}

void CScanner::ResetScanModeToGray8()
{
    tagScanParameter& p = NewScanParameter;
    p.ScanMode = 2;
    p.BitPerPixel = 8;
    p.HTPatternNo = 0;
}

// Scans one pixel boundary more on each side and records both as cuts. Left moves back by the same
// width in 1/300 inch units: a boundary of 8 at XRes 200 gives 12, and a Left of 10 is clamped to
// 0.
void CScanner::ApplyEdgeFill(uint32_t pixelBoundary)
{
    tagScanParameter& p = NewScanParameter;
    if (GetFeature(DF(33)) && p.XRes == p.YRes &&
        ((p.ScanMode == 2 && p.BitPerPixel == 8) || (p.ScanMode == 4 && p.BitPerPixel == 24) ||
         ((p.ScanMode == 0 || p.ScanMode == 1) && p.BitPerPixel == 1)) &&
        (p.XRes == 75 || p.XRes == 150 || p.XRes == 200 || p.XRes == 300 || p.XRes == 600)) {
        dwLeftCutCount += pixelBoundary;
        dwRightCutCount += pixelBoundary;
        p.PixelNum = (uint16_t)(p.PixelNum + 2 * pixelBoundary);
        if (p.Left != 0) {
            uint32_t d = pixelBoundary * 300 / p.XRes;
            p.Left = p.Left < d ? 0 : (uint16_t)(p.Left - d);
        }
    }
}

// Colour becomes YCC only outside quality mode when the device supports YCC at this YRes. A YCC
// request without that support becomes 24-bit colour.
void CScanner::ApplyYccMode()
{
    tagScanParameter& p = NewScanParameter;
    bool ycc = GetFeature(DF(5)) || (p.YRes == 150 && GetFeature(DF(1))) || (p.YRes == 200 && GetFeature(DF(2))) ||
               (p.YRes == 300 && GetFeature(DF(3))) || (p.YRes == 600 && GetFeature(DF(4)));
    if (p.ScanMode == 4 && ycc && !blQualityMode) {
        p.ScanMode = 6;
        p.BitPerPixel = 12;
        DbgPrintf(1, "Reset Scan Mode to YCC4:2:0");
        // Pixel pairs share their chroma: an odd width is scanned one pixel wider and that
        // pixel cut off again after the conversion to colour.
        if ((p.PixelNum & 1) && p.PixelNum < 0xFFFF) {
            ++p.PixelNum;
            ++dwRightCutCount;
        }
    } else if (p.ScanMode == 6 && !ycc) {
        p.ScanMode = 4;
        p.BitPerPixel = 24;
        DbgPrintf(1, "Reset Scan mode to RGB24");
    }
}

// A continuous scan starts at the top and takes its length from inquiry word 87, in 1/300 inch.
// For example, 4200 at YRes 200 gives 2800 lines.
void CScanner::ApplyContinuousScanLength()
{
    tagScanParameter& p = NewScanParameter;
    if ((GetFeature(DF(12)) || GetFeature(DF(21))) && (p.ExtScanParam & 0x2000)) {
        p.Top = 0;
        dwLength = DeviceWordAt(Inq() + 87);
        dwLineCount = dwLength * p.YRes / 300;
        DbgPrintf(1, "Simulate continuous scan: reset length to %d/%dLine", dwLength, dwLineCount);
    }
}

void CScanner::ApplyLinePadding()
{
    // An unlimited length has no end to pad; padding would wrap its all-ones line count.
    if (IsUnlimitedLength())
        return;
    uint32_t b = GetLineBoundary();
    if (b != 0 && dwLineCount % b != 0) {
        // For example, 1001 lines with a boundary of 4 gives a pad of 3, so the count becomes
        // 1004. The padding count is what the scale stage later subtracts.
        uint32_t pad = b - dwLineCount % b;
        dwLineCount += pad;
        dwPaddingLineCount = pad;
    }
}

// YCC 4:2:0 shares chroma between line pairs, so the page and its background need even
// line counts.
void CScanner::EvenOutYccLines()
{
    tagScanParameter& p = NewScanParameter;
    if ((dwLineCount & 1) && !IsUnlimitedLength()) {
        ++dwLineCount;
        ++dwPaddingLineCount;
    }
    // Background lines become even as well, for example 99 becomes 100.
    if (p.byBackgroundLines & 1)
        ++p.byBackgroundLines;
}

// All four fields being 0xFFFF marks an unlimited scan. WriteBackCounts and the padding steps
// leave such a scan alone.
bool CScanner::IsUnlimitedLength() const
{
    const tagScanParameter& p = NewScanParameter;
    return p.LineNum == 0xFFFF && p.HiWordLineNum == 0xFFFF && p.Length == 0xFFFF && p.HiWordLength == 0xFFFF;
}

// Splits the 32-bit counts back into their word pairs. It runs last, so every earlier change lands
// in the struct.
void CScanner::WriteBackCounts()
{
    tagScanParameter& p = NewScanParameter;
    if (IsUnlimitedLength())
        return;
    p.LineNum = (uint16_t)dwLineCount;
    p.HiWordLineNum = (uint16_t)(dwLineCount >> 16);
    p.Length = (uint16_t)dwLength;
    p.HiWordLength = (uint16_t)(dwLength >> 16);
}

// Both resolutions are raised to 75 and resampling is flagged. Bilevel requests become 8-bit gray
// so the scale can work on gray.
void CScanner::ApplyResolutionFloor(bool& recompute)
{
    tagScanParameter& p = NewScanParameter;
    p.XRes = p.YRes = 75;
    blResample = true;
    recompute = true;
    if (p.ScanMode == 0 || p.ScanMode == 1)
        ResetScanModeToGray8();
}

void CScanner::ApplyHalftoneAsGray(bool& recompute)
{
    if (IsHalftoneSimulatedByGray()) {
        ResetScanModeToGray8();
        recompute = true;
    }
}

void CScanner::ApplyGrayForBilevelFeature(bool& recompute)
{
    tagScanParameter& p = NewScanParameter;
    if (GetFeature(DF(44)) && (p.ScanMode == 0 || p.ScanMode == 1)) {
        ResetScanModeToGray8();
        recompute = true;
    }
}

// The floor and halftone-as-gray exclude each other. The DF(44) gray rule runs in both cases.
void CScanner::ApplyResolutionRules(bool& recompute)
{
    const tagScanParameter& p = NewScanParameter;
    if (p.XRes < 75 || p.YRes < 75)
        ApplyResolutionFloor(recompute);
    else
        ApplyHalftoneAsGray(recompute);
    ApplyGrayForBilevelFeature(recompute);
}

// The base profile's choice of background and feeder-length rules.
void CScanner::InitializeNewScanParameter()
{
    RunBaseScanParameterRules(BackgroundLinesFeederWithInquiry, false, FeederLengthUnlessFeature55);
}

void CScanner::RunBaseScanParameterRules(BackgroundLineRule background, bool resampleOnEqualCount,
                                         FeederLengthRule feederLength)
{
    tagScanParameter& p = NewScanParameter;
    // Taken from the caller's parameters, which the reset below does not change.
    uint32_t f = CallerPixelBoundaryForRules();
    ResetNewScanParameter();

    if (GetFeature(DF(9))) {
        bool applies = background == BackgroundLinesAnyMethod || background == BackgroundLinesAnyMethodAnyMode ||
                       (IsFeederMethod(p.ScanMethod) &&
                        (background == BackgroundLinesFeeder || (Inq()[95] & 0x04)));
        if (applies) {
            // Default when unset: 2 for YCC, 1 for modes up to 5, and 0 for compressed modes. The
            // any-mode rule uses 1 for everything but YCC.
            uint8_t unset = p.ScanMode == 6 ? 2 : p.ScanMode <= 5 ? 1 : 0;
            if (background == BackgroundLinesAnyMethodAnyMode && p.ScanMode != 6)
                unset = 1;
            LimitBackgroundLines(unset);
        }
    }
    SimulateRearPageByDuplex();
    blResample = false;
    bool recompute = false;
    ApplyResolutionRules(recompute);
    if (recompute) {
        // Width is in 1/300 inch, rounded up to the boundary. For example, 2550 at XRes 75 gives
        // 637, and rounded up to 8 gives 640.
        uint16_t n = (uint16_t)(((uint32_t)p.Width * p.XRes / 300 + f - 1) / f * f);
        if (!blResample) {
            // Fewer pixels than the caller asked for, or equal with resampleOnEqualCount, must be
            // resampled. Otherwise the extra pixels are cut on the right: 640 against 637 cuts 3.
            if (n < p.PixelNum || (resampleOnEqualCount && n == p.PixelNum))
                blResample = true;
            else
                dwRightCutCount += n - p.PixelNum;
        }
        p.PixelNum = n;
        // Line count is recomputed from the length at the new YRes.
        dwLineCount = (uint32_t)p.YRes * dwLength / 300;
    }
    // Edge fill runs after the recompute so its widened count is not overwritten.
    ApplyEdgeFill(f);
    ApplyYccMode();
    ApplyContinuousScanLength();
    // Padding follows ApplyContinuousScanLength because that step replaces the line count.
    ApplyLinePadding();
    uint32_t maxLength = DeviceWordAt(Inq() + 87);
    bool lengthRule = feederLength == FeederLengthAlways ||
                      (feederLength == FeederLengthUnlessFeature55 && !GetFeature(DF(55)));
    if (lengthRule && (Inq()[91] == 0x80 || Inq()[91] == 0x81) && p.YRes == 600 && IsFeederMethod(p.ScanMethod) &&
        dwLength > maxLength) {
        uint32_t b = GetLineBoundary();
        if (b == 0)
            b = 1;
        dwLength = maxLength;
        // For example, a maximum of 5000 at 600 dpi gives 10000 lines, rounded down to the line
        // boundary.
        dwLineCount = maxLength * 600 / 300 / b * b;
        DbgPrintf(1, "Marlo 600 DPI ADF Mode adjust scan length to %d/%dLine", dwLength, dwLineCount);
    }
    // Runs after padding so the YCC evening sees the final line count.
    if (p.ScanMode == 6)
        EvenOutYccLines();
    WriteBackCounts();
}

void CScanner::GetWindowDescriptor(VL_WindowDescription* descriptor) const
{
    GetWindowDescriptor(descriptor, &NewScanParameter);
    // The second overload sets bit 0x10 of byte 49 from the device type and flags. This overload
    // clears it again when blBilevelAsGray is set.
    if (blBilevelAsGray)
        descriptor->bData[49] &= (uint8_t)~0x10;
}

// Writes the SET WINDOW descriptor from a parameter block, with multi-byte fields big-endian.
// Flags the caller does not set stay 0 from the memset.
void CScanner::GetWindowDescriptor(VL_WindowDescription* descriptor, const tagScanParameter* parameter)
{
    DbgPrintf(1, "=>CScanner::GetWindowDescriptor");
    const tagScanParameter& p = *parameter;
    uint8_t* d = descriptor->bData;
    std::memset(d, 0, sizeof descriptor->bData);
    const unsigned mode = p.ScanMode;
    const unsigned method = p.ScanMethod;
    const uint32_t ext = p.ExtScanParam;
    const uint32_t ext2 = p.ExtScanParam2;
    // Position units are halved when ext bit 0x40 is set and multiplied by 4 otherwise. A Left of
    // 300 is written as 150 or 1200.
    auto scale = [&](uint32_t v) { return (ext & 0x40) ? v / 2 : v * 4; };

    PutBE16(d + 2, p.XRes);
    PutBE16(d + 4, p.YRes);
    PutBE32(d + 6, scale(p.Left));
    PutBE32(d + 10, scale(p.Top));
    PutBE32(d + 14, scale(p.Width));
    PutBE32(d + 18, scale(Length32(p)));
    d[22] = d[23] = d[24] = 0x80;

    uint8_t composition = 0;
    uint8_t bits = p.BitPerPixel;
    unsigned channels = 1;
    bool colourBit = false;
    // Composition and sample depth for each mode. Compressed colour modes 7 to 10 and mode 12
    // report 8-bit samples with 3 channels, and mode 11 reports 8-bit gray. Mode 3 keeps
    // BitPerPixel.
    switch (mode) {
    case 0:
        bits = 1;
        break;
    case 1:
        composition = 1;
        bits = 1;
        break;
    case 2:
        composition = 2;
        bits = p.BitPerPixel == 16 ? 16 : 8;
        break;
    case 3:
        colourBit = true;
        break;
    case 4:
        composition = 5;
        bits = p.BitPerPixel == 48 ? 16 : 8;
        channels = 3;
        break;
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 12:
        composition = 5;
        bits = 8;
        channels = 3;
        break;
    case 11:
        composition = 2;
        bits = 8;
        break;
    default:
        break;
    }
    d[25] = composition;
    d[26] = bits;
    // The halftone pattern is stored zero-based, so pattern 1 is written as 0.
    if (mode == 1 && p.HTPatternNo >= 1)
        PutBE16(d + 27, p.HTPatternNo - 1u);
    d[29] = (uint8_t)(0x03 | (p.Invert == 1 ? 0x80 : 0));
    if (mode == 6) {
        d[32] = 1;
    } else if (mode >= 7 && mode <= 11) {
        d[32] = (ext & 0x0001) ? 3 : 2;
        // Modes 7 to 10 give 1 to 4 (mode 9 gives 3), and mode 11 gives 4.
        d[33] = mode == 11 ? 4 : (uint8_t)(mode - 6);
    } else if (mode == 12) {
        d[32] = 4;
        d[33] = 1;
    }
    PutBE16(d + 34, p.wPaperLength);
    if (ext2 & (1u << 18))
        d[38] |= 0x80;
    if (ext2 & (1u << 19))
        d[39] |= 0x01;
    if (ext2 & (1u << 22))
        d[39] |= 0x08;
    if (ext2 & (1u << 23))
        d[39] |= 0x10;
    if ((ext2 & (1u << 26)) && (ext2 & (1u << 29)) && !(ext2 & (1u << 27)))
        d[39] |= 0x80;
    d[40] = 0xFF;
    d[41] = 0x1D;

    const bool feederWide = method == 1 || method == 4 || method == 5 || method == 11 || method == 12 || method == 13;
    uint8_t b42 = 0x40;
    if (feederWide)
        b42 |= 0x80;
    if (mode == 3 || mode == 4 || (mode >= 7 && mode <= 10) || mode == 12 || colourBit)
        b42 |= 0x20;
    else if (p.ColorFilter == 1)
        b42 |= 0x08;
    else if (p.ColorFilter == 2)
        b42 |= 0x10;
    else if (p.ColorFilter == 3)
        b42 |= 0x18;
    else if (p.ColorFilter == 0 || p.ColorFilter == 4)
        b42 |= 0x30;
    d[42] = b42;
    d[43] = 0xFF;

    // Bytes per line: 24-bit colour at 2550 pixels is 8 × 2550 × 3 / 8 = 7650. The low 16 bits go
    // to byte 45 and bits 16 to 23 go to byte 59.
    uint32_t bytesPerLine = (uint32_t)bits * p.PixelNum * channels / 8;
    PutBE16(d + 45, bytesPerLine & 0xFFFF);
    d[59] = (uint8_t)(bytesPerLine >> 16);

    uint32_t lines = Line32(p);
    bool duplex = method == 4 || method == 13;
    // Duplex doubles the line count unless the active profile has DF(52). A count that would
    // overflow when doubled is written as the 0xFFFE / 0xFF maximum, and unlimited passes through
    // unchanged.
    if (duplex && !CurrentHas(52) && lines != 0xFFFFFFFFu) {
        if (lines > 0x7FFFFFFEu) {
            PutBE16(d + 47, 0xFFFE);
            d[60] = 0xFF;
        } else {
            lines *= 2;
            PutBE16(d + 47, lines & 0xFFFF);
            d[60] = (uint8_t)(lines >> 16);
        }
    } else {
        PutBE16(d + 47, lines & 0xFFFF);
        d[60] = (uint8_t)(lines >> 16);
    }

    if (method == 2 || method == 3)
        d[49] |= 0x80;
    // For inquiry type 8, this follows the active profile's quality mode. Otherwise, with DF(54)
    // it follows ext bit 0x4000, and in all other cases it is set.
    bool bit49 = Inq()[91] == 8 ? (pScanner && pScanner->GetQualityMode())
                                : (CurrentHas(54) ? (ext & 0x4000) != 0 : true);
    if (bit49)
        d[49] |= 0x10;
    if (method == 3) {
        PutBE16(d + 51, 100);
        PutBE16(d + 53, 200);
        PutBE16(d + 55, 400);
    } else {
        PutBE16(d + 51, 100);
        PutBE16(d + 53, 100);
        PutBE16(d + 55, 100);
    }

    const bool feeder = IsFeederMethod(method);
    const bool batch = p.EnableBatchScan != 0;
    const bool continuous = (ext & 0x2000) != 0;
    if (ext & (1u << 8))
        d[57] |= 0x01;
    if (ext & (1u << 7))
        d[57] |= 0x02;
    if (feeder && continuous && batch && !CurrentHas(12))
        d[57] |= 0x04;
    // Batch feeder scans set 0x80. They add 0x04 when the active profile has DF(24) and its
    // bR2EOPStyle flag; CurrentHas being true ensures pScanner is not null here.
    if (feeder && batch)
        d[57] |= (CurrentHas(24) && pScanner->bR2EOPStyle) ? 0x84 : 0x80;
    if (method == 5 || method == 12)
        d[57] |= 0x08;
    if (duplex)
        d[57] |= 0x10;
    if (ext & (1u << 10))
        d[57] |= 0x40;

    d[61] = p.byBackgroundLines;
    // Duplex counts sheets, so the page count is halved and rounded up: 5 pages gives 3.
    d[62] = duplex ? (uint8_t)((p.byPagesThisJob + 1u) / 2) : p.byPagesThisJob;

    // Ext bits 1, 2 and 4 are copied to the same positions in byte 63.
    d[63] |= (uint8_t)(ext & 0x16);
    if ((ext & (1u << 3)) && !(ext & (1u << 10)))
        d[63] |= 0x08;
    if (feeder && continuous && batch && !CurrentHas(12) && CurrentHas(53))
        d[63] |= 0x20;
    else if ((ext & (1u << 5)) && !CurrentHas(51))
        d[63] |= 0x20;
    if (method >= 11 && method <= 13)
        d[63] |= 0x40;
    d[64] = p.UltraSonicIntension;
    if (mode >= 7 && mode <= 11)
        d[65] = p.CompressionArgument;
    d[70] = p.IntelligentMultiFeedStyle & 0x03;
    if (ext2 & (1u << 28))
        d[70] |= 0x20;
    if (ext2 & (1u << 29))
        d[70] |= 0x40;
    // With both bits 29 and 27, 0xC0 adds bit 7 on top of the 0x40 above.
    if ((ext2 & (1u << 29)) && (ext2 & (1u << 27)))
        d[70] |= 0xC0;
    DbgPrintf(1, "<=CScanner::GetWindowDescriptor");
}

// Releases a profile obtained from one of the Create factories.
void DeleteScannerProfile(CScanner* profile) { delete profile; }

// True only when bEndorserStatus is 1 and the active profile has DF(47). It is false when no
// profile is active.
bool EndorserErrorEndsRead() { return bEndorserStatus == 1 && CurrentHas(47); }
