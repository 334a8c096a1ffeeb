// Scan-parameter rules and image-stage builder of the CIS-section models.
#include "CCisSectionScanner.h"

#include <cstring>

#include "DriverState.h"
#include "ProfileDebugConfig.h"
#include "VlDrvByteOrder.h"

namespace {

// Raw inquiry bytes from the global InquiryData; every offset in this file indexes into them.
const uint8_t* Inq() { return InquiryData.bData; }

// A width below four pixels leaves no section, so it counts as unknown.
uint16_t CisWidth(unsigned offset, uint16_t unknown)
{
    // Read in device byte order; a reported 3 yields the caller's fallback, for example 4096 at
    // 300 dpi.
    uint16_t w = DeviceWordAt(Inq() + offset);
    return w < 4 ? unknown : w;
}

bool NvmPlausible(const NVMDATA& n)
{
    // Bounds are inclusive: 1800 passes for a leading edge, while 1801, or 601 for a side edge,
    // rejects the whole record.
    auto within = [](int v, int limit) { return v >= -limit && v <= limit; };
    return within(n.LeadingEdgeADFRearPage, 1800) && within(n.LeadingEgdeADFFrontPage, 1800) &&
           within(n.SideEdgeADFRearPage, 600) && within(n.SideEdgeADFFrontPage, 600);
}

}

CCisSectionScanner::CCisSectionScanner(const Device_Features* list) : CTarro19(list)
{
    // Zeroed at construction so CisPack holds defined values before the first image-list build,
    // which clears and refills it again.
    std::memset(&CisPack, 0, sizeof CisPack);
}

void CCisSectionScanner::InitializeNewScanParameter()
{
    tagScanParameter& p = NewScanParameter;
    ResetNewScanParameter();
    // Widths come from inquiry offsets 98 and 100, falling back to 4096 and 8064 pixels.
    wCisWidth300 = CisWidth(98, 4096);
    wCisWidth600 = CisWidth(100, 8064);
    ReadCisFlags((Inq()[102] & 0x80) != 0, Inq()[102]);
    // Runs after ReadCisFlags, so anything ApplyCisSetting sets replaces what the flags set.
    ReadProfileDebugConfig([this](const char* key, const char* value) { ApplyCisSetting(key, value); });
    ApplyLineageBackgroundLines();

    NVMDATA record;
    std::memcpy(&record, bNvmData, sizeof record);
    // An implausible record is zeroed both in bNvmData and in the local copy, so the side edges
    // are taken as zero and the stored record is not used again.
    if (!NvmPlausible(record)) {
        std::memset(bNvmData, 0, sizeof bNvmData);
        std::memset(&record, 0, sizeof record);
    }
    TakeSideEdges(record);
    SimulateRearPageByDuplex();

    blResample = false;
    bool recompute = false;
    // Any other resolution is snapped: 200 becomes 300, 400 and 1200 become 600; YRes follows XRes
    // and blResample asks for a scale stage.
    if (p.XRes != 300 && p.XRes != 600) {
        p.XRes = p.YRes = p.XRes < 300 ? 300 : 600;
        blResample = true;
        recompute = true;
    }
    if (p.ScanMode == 0 || p.ScanMode == 1) {
        ResetScanModeToGray8();
        recompute = true;
    }
    // Pixel counts are recomputed once, even if both the resolution and the mode changed.
    if (recompute)
        RecountPixelsRoundedDown(CallerPixelBoundaryForRules());

    // Only data the CIS stage can rearrange is scanned over the whole sensor; any other
    // format keeps the caller's window, which the base stages bring back unchanged.
    blCisWindow = (p.ScanMode == 2 && p.BitPerPixel == 8) || (p.ScanMode == 4 && p.BitPerPixel == 24);
    if (blCisWindow) {
        p.Left = 0;
        if (p.XRes == 300) {
            p.PixelNum = p.Width = wCisWidth300;
        } else {
            // Width stays at half the 600-dpi pixel count: 8064 pixels give a Width of 4032.
            p.PixelNum = wCisWidth600;
            p.Width = (uint16_t)(wCisWidth600 / 2);
        }
    }
    // Side shifts are computed only after the window is fixed, because they depend on it.
    ComputeSideShifts();
    FinishScanParameterRules();
}

int64_t CCisSectionScanner::CisWindowOrigin(bool withTune) const
{
    const tagScanParameter& s = SaveScanParameter;
    const tagScanParameter& p = NewScanParameter;
    // The caller's Left in 300-dpi units is scaled to device pixels: Left 150 at 600 dpi gives
    // 300.
    int64_t origin = (int64_t)s.Left * p.XRes / 300;
    if (withTune) {
        int64_t tune = wTuneScanLength[2];
        if (wTuneScanDirection[2] == 0)
            tune = -tune;
        // A device that reports no tuning unit gets no tuning term.
        int64_t unit = DeviceWordAt(Inq() + 89);
        if (unit != 0)
            origin -= (tune * 300 / unit) * p.XRes / 300;
    }
    return origin;
}

// Front-only build: no rear list is filled.
void CCisSectionScanner::InitializeImageVariables() { BuildCisImageLists(nullptr, nullptr, nullptr); }

void CCisSectionScanner::BuildCisImageLists(CImageProcess_InitializeParameter* rear, uint32_t* rearCount,
                                            CImageProcess_Hask02RgbCisPackParameter* rearCis)
{
    const tagScanParameter& s = SaveScanParameter;
    const tagScanParameter& p = NewScanParameter;
    ImageProcessStageBlocks& blocks = ImageStageBlocks;
    CImageProcess_InitializeParameter* list = ImageStageList;
    uint32_t* count = &dwImageStageCount;
    *count = 0;
    const bool colour = p.ScanMode == 4;
    const bool compressed = p.ScanMode >= 7 && p.ScanMode <= 11;

    // Inquiry byte 94 bit 6 puts the colour-pack stage first, and only for 24-bit colour.
    if ((Inq()[94] & 0x40) && p.ScanMode == 4 && p.BitPerPixel == 24) {
        blocks.ColorPack.Pixel = p.PixelNum;
        AppendStage(list, count, StageMarloColorPack, &blocks.ColorPack);
    }
    if (GetFeature(DF(44)) && (p.ScanMode == 2 || p.ScanMode == 4)) {
        CImageProcess_SWGammaParameter& g = blocks.Gamma;
        g.dwChannels = colour ? 3 : 1;
        g.Pixel = p.PixelNum;
        std::memcpy(g.bGamma, bGammaTable[1], sizeof g.bGamma);
        // Gray scans with colour filter 1 to 7 replace channel 0 with that filter's table; colour
        // keeps table 1 on all three channels.
        if (!colour && p.ColorFilter != 0 && p.ColorFilter < 8)
            std::memcpy(g.bGamma[0], bGammaTable[p.ColorFilter], sizeof g.bGamma[0]);
        AppendStage(list, count, StageSWGamma, &g);
    }

    // Starts outside the list's indexes, so the rear copy redirects no parameter when no CIS stage
    // is added.
    uint32_t cisIndex = StageListSize;
    // For example, 2000 pixels less cuts of 10 and 20 leave 1970 for the scale stage.
    uint32_t widthAfterCut = p.PixelNum - dwLeftCutCount - dwRightCutCount;
    if (blCisWindow) {
        CImageProcess_Hask02RgbCisPackParameter& c = CisPack;
        std::memset(&c, 0, sizeof c);
        // Four sections: a 4096-pixel sensor gives 1024 pixels per section.
        c.dwPixelsPerSection = (p.XRes == 300 ? wCisWidth300 : wCisWidth600) / 4u;
        c.dwBytesPerPixel = p.BitPerPixel / 8u;
        // The caller's pixel count is scaled to the device resolution: 1000 at 200 dpi becomes
        // 3000 at 600 dpi; an XRes of 0 keeps the count.
        c.dwPixels = s.XRes != 0 ? (uint32_t)s.PixelNum * p.XRes / s.XRes : s.PixelNum;
        c.blNotReorderSection = !bReorderSection;
        c.blNotCutUnUsedPixels = !bCutSection;
        // The eight cut bytes are written as one run starting at bCutSection0Left, a left and
        // right byte per section.
        uint8_t* cuts = &c.bCutSection0Left;
        if (Inq()[102] & 0x80) {
            const uint8_t order = Inq()[103];
            // Byte 103 gives two bits per section, high bits first: 0xE4 (11 10 01 00) gives the
            // order 3, 2, 1, 0.
            for (unsigned i = 0; i < 4; ++i)
                c.bSectionOrder[i] = (uint8_t)((order >> (6 - 2 * i)) & 3);
            // Cuts come from offset 104 at 300 dpi and 112 at 600 dpi.
            std::memcpy(cuts, Inq() + (p.XRes == 300 ? 104 : 112), 8);
            // Cuts that would leave a section no pixel are not the device's real margins.
            for (unsigned i = 0; i < 8; i += 2)
                if ((uint32_t)cuts[i] + cuts[i + 1] >= c.dwPixelsPerSection)
                    cuts[i] = cuts[i + 1] = 0;
        } else {
            static const uint8_t kOrder[4] = {3, 0, 1, 2};
            static const uint8_t kCuts300[8] = {0, 24, 0, 24, 0, 42, 0, 24};
            // The 600-dpi default cuts are the 300-dpi ones doubled.
            static const uint8_t kCuts600[8] = {0, 48, 0, 48, 0, 84, 0, 48};
            std::memcpy(c.bSectionOrder, kOrder, sizeof kOrder);
            std::memcpy(cuts, p.XRes == 300 ? kCuts300 : kCuts600, 8);
        }
        // The rear block is copied before placement, so both sides start equal and PlaceCisWindow
        // places each of them.
        if (rearCis)
            *rearCis = c;
        PlaceCisWindow(c, rearCis);
        cisIndex = *count;
        AppendStage(list, count, StageHask02RgbCisPack, &c);
        // After the CIS stage the image is already the caller's window, so scaling starts from
        // dwPixels.
        widthAfterCut = c.dwPixels;
    } else if (!compressed && (dwLeftCutCount || dwRightCutCount || dwTopCutCount)) {
        // The CIS stage already framed the caller's window; only uncut device data is cut.
        FillCutBlock(&blocks.Cut, colour, false, p.PixelNum, dwLeftCutCount, dwRightCutCount, dwTopCutCount,
                     p.BitPerPixel == 1);
        AppendStage(list, count, StageCutImage, &blocks.Cut);
    }
    if (!compressed && blResample) {
        // Bilinear only in quality mode with ExtScanParam bit 0x4000 clear and a gray or colour
        // mode; otherwise nearest.
        bool bilinear = blQualityMode && !(p.ExtScanParam & 0x4000) && p.ScanMode >= 2;
        FillScaleBlock(&blocks.Scale, widthAfterCut, dwLineCount - dwPaddingLineCount,
                       p.ScanMode == 0 || p.ScanMode == 1, colour, p.BitPerPixel);
        AppendStage(list, count, bilinear ? StageBiLinearScale : StageNearestScale, &blocks.Scale);
    }
    AppendFormatConversion(list, count, &blocks, p.ScanMode, p.BitPerPixel, false);

    if (rear && rearCount) {
        // The rear list shares every parameter block with the front except the CIS stage, which
        // points at rearCis.
        for (uint32_t i = 0; i < *count; ++i) {
            rear[i] = list[i];
            if (i == cisIndex)
                rear[i].pParameter = rearCis;
        }
        *rearCount = *count;
    }
}
