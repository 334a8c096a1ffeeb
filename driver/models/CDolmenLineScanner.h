// CDolmenLineScanner: the answers shared by the duplex sheet-fed models with a full-line
// colour sensor (the roots CTarro04, CFenna02, CTarro24, CTarro25 and CJorra01). The device
// scans at 300 or 600 dpi; per resolution a colour input data type chooses whether it sends
// the asked window, the whole sensor line or YCC 4:2:2, and the NVRAM edges line the front
// and rear images up. Each root passes its own class-wide colour types and a rule record
// saying where its rules and stage lists differ.
#ifndef CDOLMENLINESCANNER_H
#define CDOLMENLINESCANNER_H

#include "CScanner.h"

// One root's class-wide colour input data types, shared by every object of its tree.
struct DolmenColourTypes {
    int* type300;
    int* type600;
    int* current;
    int default300;
    int default600;
    int qualityDefault300;
    int qualityDefault600;
    double cutTopDefault;
};

struct DolmenRules {
    // Resolution and mode step.
    enum Resolution : uint8_t {
        ColourOnly300Or600,    // gray and bilevel scanned as colour; others to 300 or 600
        KeepLowVertical,       // 150 and 200 dpi kept vertically below 300; no colour forcing
        ColourResampledAt600,  // colour above 300 always 600 x 600 with resampling
        VerticalTo400At600,    // as ColourOnly300Or600, with 400 dpi kept vertically above 300
    };
    // Low resolutions that become 300 x 200 instead of 300 x 300.
    enum LowResolution : uint8_t { LowTo300x300, FeederLowTo300x200, AnyLowTo300x200 };
    // The colour input data type step.
    enum ColourType : uint8_t {
        TypeWithLineDifference,  // the colour line difference takes one extra line
        TypeZeroMeansAsAsked,    // no type chosen: the window as asked, no extra line
        NoColourType,
    };

    Resolution resolution = ColourOnly300Or600;
    LowResolution lowResolution = LowTo300x300;
    ColourType colourType = TypeWithLineDifference;
    bool defaultsByQuality = false;
    // The flatbed edges are checked and its side edge moves flatbed scans.
    bool flatbedEdges = false;
    // Added to the side edges (1/600 inch) before the side shift.
    int sideEdgeConstant = 33;
    int flatbedSideEdgeConstant = 25;
    // Device JPEG scans take no NVRAM alignment.
    bool jpegWithoutAlignment = false;
    // Device YCC 4:2:2 for a gray or bilevel caller goes straight to gray.
    bool yccToTrueGray = true;
    // The background pack of full-line data takes the caller's width, not the line less the
    // front cuts.
    bool backgroundPackCallerWidth = false;
};

class CDolmenLineScanner : public CScanner {
public:
    enum { RearStageListSize = 16, FullLineUnits = 2580 };

    void GetImageProcessVariable(unsigned type, unsigned* count, CImageProcess_InitializeParameter** list) override;
    uint32_t GetTransferSize() override;
    uint32_t GetLineBoundary() override;
    void GetDeMuxDuplexInformation(unsigned char* unitIsLines, unsigned* count) override;
    uint32_t GetDuplexMode(tagScanParameter* parameter) override;
    uint32_t GetFlashRAMCCDType() override;
    void InitializeNewScanParameter() override;
    void InitializeImageVariables() override;
    void InitializeBackgroundVariables() override;

    CImageProcess_YCCToC24Parameter RearYccBlock;
    // Inches the rear image lies below the front one (negative: above).
    double fTopOffset = 0.0;
    CImageProcess_CutImageParameter FrontCutBlock;
    CImageProcess_CutImageParameter RearCutBlock;
    CImageProcess_DolmenCisPackParameter FrontPackBlock;
    CImageProcess_DolmenCisPackParameter RearPackBlock;
    CImageProcess_PixelParameter PassThroughBlock;
    CImageProcess_DolmenCisPackParameter BackgroundPackBlock;
    CImageProcess_InitializeParameter RearStageList[RearStageListSize];
    uint32_t dwRearStageCount = 0;
    // Pixels the cut stages remove; bytes the padding stages add.
    int32_t iFrontLeftCut = 0;
    int32_t iFrontRightCut = 0;
    int32_t iRearLeftCut = 0;
    int32_t iRearRightCut = 0;
    uint32_t dwFrontLeftPad = 0;
    uint32_t dwFrontRightPad = 0;
    uint32_t dwRearLeftPad = 0;
    uint32_t dwRearRightPad = 0;
    int32_t iFrontSideEdge = 0;
    int32_t iRearSideEdge = 0;
    int32_t iFlatbedSideEdge = 0;
    CImageProcess_LeftRightPaddingParameter FrontPaddingBlock;
    CImageProcess_LeftRightPaddingParameter RearPaddingBlock;
    CImageProcess_DolmenYCC422ToTrueGrayParameter FrontGrayBlock;
    CImageProcess_DolmenYCC422ToTrueGrayParameter RearGrayBlock;
    CImageProcess_LineDifferenceParameter FrontLineDifferenceBlock;
    CImageProcess_LineDifferenceParameter RearLineDifferenceBlock;
    // From "MarloTransferSize"; 0 when not set.
    uint32_t dwDebugTransferSize = 0;

protected:
    CDolmenLineScanner(const Device_Features* list, const DolmenColourTypes& types, const DolmenRules& rules);

    // Constructor values; reads the debug transfer size again.
    void InitializeDolmenVariables();
    // The scan-parameter rules with one class's differences.
    void RunDolmenRules(const DolmenRules& rules);

    const DolmenColourTypes& Types;
    const DolmenRules& Rules;

private:
    uint32_t FullLinePixels() const;
    // Bytes one padded pixel takes where the padding stage runs.
    uint32_t PadBytesPerPixel() const;
    bool DeviceYcc422() const;
    void TakeNvramEdges(const DolmenRules& rules);
    void ApplyResolutionAndMode(const DolmenRules& rules, bool& recompute);
    void ChooseColourType(const DolmenRules& rules);
    void ShiftSideEdges(const DolmenRules& rules);
    void FillPackBlocks(uint32_t pixelSize);
    void FillBackgroundPack(uint32_t pixelSize, uint32_t pixels);
};

#endif
