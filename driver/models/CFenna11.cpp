// CFenna11: feature list, constructor values, the resolution cap of its branch and the
// front and rear stage lists. The rear lists share every parameter block with the front
// ones except the software gamma, which takes the rear side's tables (four places later in
// the gamma store).
#include "CFenna11.h"

#include <cstring>

#include "DriverState.h"
#include "SpecialGamma.h"

const Device_Features Fenna11Features[] = {DF(9), DF(10), DF(11), DF(13), DF(16), DF(17), DF(31), DF(20),
                                           DF(37), DF(38), DF(50), DF(51), DF(53), DF(44), DF(61), DeviceFeaturesEnd};

namespace {

// The gamma tables of one side: the three colour tables, or the filter's table first.
void FillGamma(CImageProcess_SWGammaParameter& block, const tagScanParameter& p, uint32_t pixel, unsigned side)
{
    const bool colour = p.ScanMode == 4;
    block.dwChannels = colour ? 3 : 1;
    block.Pixel = pixel;
    std::memcpy(block.bGamma, bGammaTable[side + 1], sizeof block.bGamma);
    if (!colour && p.ColorFilter != 0 && p.ColorFilter < 4)
        std::memcpy(block.bGamma[0], bGammaTable[side + p.ColorFilter], sizeof block.bGamma[0]);
}

// Copies a front list entry for entry, the software gamma entry pointing at the rear block.
uint32_t CopyToRear(const CImageProcess_InitializeParameter* front, uint32_t count,
                    CImageProcess_InitializeParameter* rear, CImageProcess_SWGammaParameter* rearGamma)
{
    for (uint32_t i = 0; i < count; ++i) {
        rear[i] = front[i];
        if (front[i].dwStageId == StageSWGamma)
            rear[i].pParameter = rearGamma;
    }
    return count;
}

}

CFenna11::CFenna11() : CFenna11(Fenna11Features) {}

CFenna11::CFenna11(const Device_Features* list) : CTarro19(list)
{
    dwTransferSize = 0x40000;
    blQualityMode = false;
    bR2EOPStyle = 0;
    dwDuplexMode = 3;
}

CScanner* CFenna11::Create() { return new CFenna11(); }

void CFenna11::GetImageProcessVariable(unsigned type, unsigned* count, CImageProcess_InitializeParameter** list)
{
    switch (type) {
    case 1:
        *count = dwRearImageStageCount;
        *list = RearImageStageList;
        break;
    case 3:
        *count = dwRearBackgroundStageCount;
        *list = RearBackgroundStageList;
        break;
    default:
        CScanner::GetImageProcessVariable(type, count, list);
        break;
    }
}

void CFenna11::AdjustSendingGammaTable(unsigned char* table, unsigned char, tagScanParameter* parameter)
{
    AdjustWithSpecialGamma(Fenna11GammaSet, table, parameter);
}

void CFenna11::ApplyResolutionRules(bool& recompute) { ApplyInquiryResolutionCap(recompute); }

void CFenna11::InitializeImageVariables()
{
    CScanner::InitializeImageVariables();
    FillGamma(RearImageGamma, NewScanParameter, ImageStageBlocks.Gamma.Pixel, 4);
    dwRearImageStageCount = CopyToRear(ImageStageList, dwImageStageCount, RearImageStageList, &RearImageGamma);
}

// The background raster gets the software gamma too, right after the colour packing, at the
// background's own pixel count.
void CFenna11::InitializeBackgroundVariables()
{
    CScanner::InitializeBackgroundVariables();
    const tagScanParameter& p = NewScanParameter;
    uint32_t count = dwBackgroundStageCount;
    if (GetFeature(DF(44)) && (p.ScanMode == 2 || p.ScanMode == 4) && count < StageListSize) {
        const uint32_t pixel = BackgroundPixelCount();
        FillGamma(BackgroundGamma, p, pixel, 0);
        FillGamma(RearBackgroundGamma, p, pixel, 4);
        if (count == 0 && (InquiryData.bData[94] & 0x40) && p.ScanMode == 4 && p.BitPerPixel == 24) {
            // The base builder drops a list of colour packing alone; with the gamma it stays.
            BackgroundStageBlocks.ColorPack.Pixel = pixel;
            AppendStage(BackgroundStageList, &count, StageMarloColorPack, &BackgroundStageBlocks.ColorPack);
        }
        uint32_t at = (count > 0 && BackgroundStageList[0].dwStageId == StageMarloColorPack) ? 1 : 0;
        for (uint32_t i = count; i > at; --i)
            BackgroundStageList[i] = BackgroundStageList[i - 1];
        BackgroundStageList[at] = {StageSWGamma, &BackgroundGamma};
        ++count;
    }
    dwBackgroundStageCount = count;
    dwRearBackgroundStageCount = CopyToRear(BackgroundStageList, count, RearBackgroundStageList, &RearBackgroundGamma);
}
