// CScanner: the model profile base class. Holds a model's feature set and constructor
// values, turns the caller's scan parameter into the device's, builds the SET WINDOW
// descriptor and answers every question that differs between scanner models.
#ifndef CSCANNER_H
#define CSCANNER_H

#include <cstdint>

#include "ImageProcessParams.h"
#include "kelvadrv.h"
#include "vlobj.h"

// Model feature numbers 1 to 67; a profile names its features in a zero-ended list.
enum Device_Features : unsigned int { DeviceFeaturesEnd = 0, DeviceFeaturesLast = 71 };
constexpr Device_Features DF(unsigned int n) { return static_cast<Device_Features>(n); }

struct NVMDATA;

#pragma pack(push, 1)
struct VL_WindowDescription {
    uint8_t bData[71];
};
#pragma pack(pop)
static_assert(sizeof(VL_WindowDescription) == 71, "VL_WindowDescription is 71 bytes");

class CScanner : public VLObj {
public:
    enum { StageListSize = 8, FeatureSetSize = 9 };

    CScanner();
    explicit CScanner(const Device_Features* list);
    // Profiles are destroyed through this class, so derived profiles' destructors must run.
    virtual ~CScanner();
    CScanner(const CScanner&) = delete;
    CScanner& operator=(const CScanner&) = delete;

    virtual void GetImageProcessVariable(unsigned type, unsigned* count, CImageProcess_InitializeParameter** list);
    virtual void SetNvmData(NVMDATA* record);
    virtual void SetQualityMode(bool on);
    virtual uint32_t GetTransferSize();
    virtual bool GetFeature(Device_Features feature);
    virtual bool GetQualityMode();
    virtual bool IsR2EOPStyle();
    virtual uint32_t GetLineBoundary();
    virtual uint32_t GetDuplexMultiFeedStyle();
    virtual void GetDeMuxDuplexInformation(unsigned char* unitIsLines, unsigned* count);
    virtual uint32_t GetDuplexMode(tagScanParameter* parameter);
    virtual uint32_t GetFlashRAMCCDType();
    virtual uint32_t GetEndorserErrorCancelLevel();
    virtual void AdjustSendingGammaTable(unsigned char* table, unsigned char channel, tagScanParameter* parameter);
    virtual void InitializeNewScanParameter();
    virtual void InitializeImageVariables();
    virtual void InitializeBackgroundVariables();

    void SetScanParameter(const tagScanParameter* parameter);
    void GetNewScanParameter(tagScanParameter* out) const;
    void GetSaveScanParameter(tagScanParameter* out) const;
    void GetWindowDescriptor(VL_WindowDescription* descriptor) const;
    void InitObject(const Device_Features* list);

    static uint32_t GetPixelBoundaryFWSide(const tagScanParameter* parameter);
    static uint32_t GetPixelBoundaryAPSide(const tagScanParameter* parameter);
    static void GetWindowDescriptor(VL_WindowDescription* descriptor, const tagScanParameter* parameter);

    tagScanParameter SaveScanParameter;
    tagScanParameter NewScanParameter;
    uint8_t bNvmData[128];
    bool blQualityMode = true;
    uint32_t dwTransferSize = 0x10000;
    uint8_t bR2EOPStyle = 0;
    uint32_t dwDuplexMode = 0;
    uint32_t dwDuplexMultiFeedStyle = 0;
    uint32_t dwLineCount = 0;
    uint32_t dwLength = 0;
    bool blResample = false;
    uint32_t dwPaddingLineCount = 0;
    uint32_t dwLeftCutCount = 0;
    uint32_t dwRightCutCount = 0;
    uint32_t dwTopCutCount = 0;
    bool blBilevelAsGray = false;
    int32_t iLeadingEdgeDifference = 0;
    int32_t iSideEdgeDifference = 0;
    uint32_t dwImageStageCount = 0;
    CImageProcess_InitializeParameter ImageStageList[StageListSize];
    uint32_t dwBackgroundStageCount = 0;
    CImageProcess_InitializeParameter BackgroundStageList[StageListSize];
    // The parameter blocks the two lists point to, one per stage kind and list.
    ImageProcessStageBlocks ImageStageBlocks;
    ImageProcessStageBlocks BackgroundStageBlocks;

protected:
    // The transfer size rule for a device read of t bytes of 24-bit data at the device
    // parameter's depth, feeder and batch settings.
    uint32_t TransferSizeFor(uint32_t t);
    // The device pixel boundary of the job's caller parameter, never 0 so that pixel
    // rounding cannot divide by zero on a device that reports 0.
    uint32_t CallerPixelBoundaryForRules() const;
    // Steps that the scan-parameter rules of every profile take alike; each profile's
    // InitializeNewScanParameter decides when and in which order they run.
    void ResetNewScanParameter();
    void LimitBackgroundLines(uint8_t whenUnset);
    void SimulateRearPageByDuplex();
    bool IsHalftoneSimulatedByGray();
    void ResetScanModeToGray8();
    void ApplyEdgeFill(uint32_t pixelBoundary);
    void ApplyYccMode();
    void ApplyContinuousScanLength();
    void ApplyLinePadding();
    void EvenOutYccLines();
    bool IsUnlimitedLength() const;
    void WriteBackCounts();

    // Resolution floors, caps or snaps and the switches of bilevel modes to gray: the step
    // in which the models' scan-parameter rules differ most, so a model's variant replaces
    // just this step of its lineage's rules.
    virtual void ApplyResolutionRules(bool& recompute);
    void ApplyResolutionFloor(bool& recompute);
    void ApplyHalftoneAsGray(bool& recompute);
    void ApplyGrayForBilevelFeature(bool& recompute);
    // Where the base-rule variants of the models differ besides the resolution step.
    enum BackgroundLineRule : uint8_t {
        BackgroundLinesFeederWithInquiry,
        BackgroundLinesFeeder,
        BackgroundLinesAnyMethod,
        BackgroundLinesAnyMethodAnyMode,
    };
    enum FeederLengthRule : uint8_t { FeederLengthUnlessFeature55, FeederLengthAlways, FeederLengthNever };
    void RunBaseScanParameterRules(BackgroundLineRule background, bool resampleOnEqualCount,
                                   FeederLengthRule feederLength);

    // Stage-list steps of the base builders that the profiles' own builders reuse.
    // AppendStage refuses an entry beyond the list's room (false).
    static bool AppendStage(CImageProcess_InitializeParameter* list, uint32_t* count, uint32_t id, void* block);
    // Sizes in pixels; 1-bit data is cut in whole bytes.
    static void FillCutBlock(CImageProcess_CutImageParameter* block, bool colour, bool delayCutTop, uint32_t pixel,
                             uint32_t left, uint32_t right, uint32_t top, bool oneBit);
    // Back to the caller's pixel count, and to the caller's line count from srcLength
    // device lines, or by the resolution ratio when the length is open; bits is the depth
    // of the lines the stage gets.
    void FillScaleBlock(CImageProcess_ScaleParameter* block, uint32_t srcWidth, uint32_t srcLength, bool lineart,
                        bool colour, unsigned bits) const;
    // From device data of (mode, bits) to the caller's format; background lists count the
    // device-JPEG modes as the uncompressed colour and gray they stand for.
    void AppendFormatConversion(CImageProcess_InitializeParameter* list, uint32_t* count,
                                ImageProcessStageBlocks* blocks, unsigned mode, unsigned bits, bool background);
    // The conversion's steps from RGB 24 and from gray 8 on, for device data already
    // turned into one of these.
    void AppendConversionFromColour(CImageProcess_InitializeParameter* list, uint32_t* count,
                                    ImageProcessStageBlocks* blocks, bool background);
    void AppendConversionFromGray(CImageProcess_InitializeParameter* list, uint32_t* count,
                                  ImageProcessStageBlocks* blocks);
    uint32_t BackgroundPixelCount();
    // The stage that turns device YCC of (mode, bits) into RGB 24, or 0.
    uint32_t DeviceYccStage(unsigned mode, unsigned bits) const;
    static void FillYccBlock(CImageProcess_YCCToC24Parameter* block, uint32_t pixel, bool applyGamma);

private:
    uint8_t* pFeatureSet = nullptr;
};

#endif
