// CSideListScanner: the member layout and stage-list builder of the duplex models whose
// front and rear pages are cut differently (the CTarro01 lineage and the models that borrow
// its lists without its rules). Each side has its own cut counts, cut block and stage list;
// every other stage block is shared, so one scaling or conversion block serves both sides.
#ifndef CSIDELISTSCANNER_H
#define CSIDELISTSCANNER_H

#include "CScanner.h"

// Pixels (left, right) and lines (top) that one side's cut stage removes.
struct SideCutCounts {
    uint32_t dwLeft;
    uint32_t dwRight;
    uint32_t dwTop;
};

class CSideListScanner : public CScanner {
public:
    // How a model chooses between the bilinear and the nearest scaler once quality mode is on
    // and the caller did not ask for speed: always bilinear, bilinear only when nothing is
    // enlarged (widths, and the lengths when the job counts lines), or that and also nearest
    // when the rate of a job that scales by rate enlarges.
    enum ScaleChoice : uint8_t { BilinearAlways, BilinearUnlessLinesEnlarge, BilinearUnlessEnlarged };

    void GetImageProcessVariable(unsigned type, unsigned* count, CImageProcess_InitializeParameter** list) override;
    void GetDeMuxDuplexInformation(unsigned char* unitIsLines, unsigned* count) override;

    SideCutCounts FrontCut = {0, 0, 0};
    SideCutCounts RearCut = {0, 0, 0};
    uint32_t dwFrontStageCount = 0;
    CImageProcess_InitializeParameter FrontStageList[StageListSize];
    uint32_t dwRearStageCount = 0;
    CImageProcess_InitializeParameter RearStageList[StageListSize];
    CImageProcess_CutImageParameter FrontCutBlock;
    CImageProcess_CutImageParameter RearCutBlock;

protected:
    explicit CSideListScanner(const Device_Features* list);

    struct SideListStyle {
        ScaleChoice scaling = BilinearAlways;
        // Device JPEG lines reach the stages decoded: colour modes 7 to 9 as RGB 24, gray
        // modes 10 and 11 as gray 8. Without it device JPEG gets neither cut nor scaling.
        bool decodedDeviceJpeg = false;
        // Channel realignment put first on each list, and the lines it consumes.
        CImageProcess_LineDifferenceParameter* frontLineDifference = nullptr;
        CImageProcess_LineDifferenceParameter* rearLineDifference = nullptr;
        uint32_t dwLineDifferenceLines = 0;
    };
    // Builds both lists from the six cut counts, the resample flag and the two parameters.
    void BuildSideStageLists(const SideListStyle& style);
    void ClearSideCuts();

    // The device pixel multiple of a mode, never 0 so that recounts cannot divide by zero on
    // a device that reports 0.
    static uint32_t NonZeroMultiple(uint32_t multiple) { return multiple == 0 ? 1 : multiple; }
    // Models that also compress in the scanner send both sides one after the other then.
    static uint32_t DuplexModeOfDeviceJpeg(const tagScanParameter* parameter)
    {
        return parameter->ScanMode >= 7 && parameter->ScanMode <= 11 ? 5 : 0;
    }
    // Native 200, 300 and 600 dpi for the uncompressed modes; bilevel is scanned as 8-bit gray
    // (its halftone pattern number stays: the stages still need it).
    void ApplyNativeResolutions(bool& recompute);

private:
    void AppendToBoth(uint32_t id, void* block);
    void AppendConversion(unsigned mode, unsigned bits);
    void AppendConversionFromRgb24();
    void AppendConversionFromGray8();
};

#endif
