// The vocabulary between the model profiles and the staged image processor: stage ids,
// the stage-list entry, the stage record and the fixed-size parameter block of every
// stage. Kept free of the processor's code so that profiles and tests include it on its own.
#ifndef IMAGEPROCESSPARAMS_H
#define IMAGEPROCESSPARAMS_H

#include <cstddef>
#include <cstdint>

enum CImageProcess_StageId : uint32_t {
    StageC24ToC48 = 4,
    StageC24ToG16 = 5,
    StageC24ToG8 = 6,
    StageG8ToG16 = 12,
    StageG8ToLineart = 13,
    StageG8ToHalftone = 14,
    StageG8ToErrorDiffusion = 15,
    StageR2YCCToC24 = 16,
    StageC24ToR2YCC = 17,
    StageMarloColorPack = 18,
    StageBiLinearScale = 19,
    StageNearestScale = 20,
    StageHighQualityScaleUp = 21,
    StageCutImage = 22,
    StageLineDifference = 23,
    StageBackgroundColorUnpack = 26,
    StageSWGamma = 28,
    StageDolmenYCC422ToC24 = 29,
    StageDolmenYCC422ToTrueGray = 30,
    StageDolmenCisPack = 31,
    StageHask02RgbCisPack = 32,
    StageHorizontalMirror = 33,
    StageLeftRightPadding = 34,
    StageNoProcessing = 0xFFFE,
    StageTableEnd = 0xFFFF,
};

// One entry of a stage list as a profile builds it: the stage and its parameter block.
// The block stays owned by the profile; the processor copies it at initialisation.
struct CImageProcess_InitializeParameter {
    uint32_t dwStageId;
    void* pParameter;
};

// One stage of a built chain. The output buffer is grown by ResizeStageBuffer; output
// points 16-byte aligned into allocation.
struct CImageProcess_StageInformation {
    void* pParameter;
    void* pPrivate;
    uint32_t dwInputSize;
    unsigned char* pInput;
    uint32_t dwCapacity;
    uint32_t dwOutputSize;
    unsigned char* pOutput;
    unsigned char* pAllocation;
    uint32_t dwStatus;
    uint32_t dwLongStatus;
    uint32_t dwTag;
};

// C24ToC48, G8ToG16, G8ToErrorDiffusion, MarloColorPack, BackgroundColorUnpack, NoProcessing.
struct CImageProcess_PixelParameter {
    uint32_t Pixel;
};

// C24ToG8 and C24ToG16. ColorFilter 0 weighs the channels; 1 to 3 takes that channel.
struct CImageProcess_C24ToGrayParameter {
    uint32_t Pixel;
    double CofficientR;
    double CofficientG;
    double CofficientB;
    uint8_t ColorFilter;
};

struct CImageProcess_G8ToLineartParameter {
    uint32_t Pixel;
    uint8_t bThreshold;
};

struct CImageProcess_G8ToHalftoneParameter {
    uint32_t Pixel;
    uint8_t blCustomHalftoneTable;
    uint8_t bTableIndex;
    uint8_t bCustomTable[64];
};

// Channel count 1 (gray) or 3 (interleaved RGB), one table per channel.
struct CImageProcess_SWGammaParameter {
    uint32_t dwChannels;
    uint32_t Pixel;
    uint8_t bGamma[3][256];
};

// R2YCCToC24 and DolmenYCC422ToC24. Gamma tables 1, 2, 3 of the four serve R, G, B.
struct CImageProcess_YCCToC24Parameter {
    uint32_t Pixel;
    double fYCCRPart;
    double fYCCGPart;
    double fYCCBPart;
    uint8_t blApplyGamma;
    uint8_t bGamma[1024];
};

struct CImageProcess_C24ToR2YCCParameter {
    uint32_t Pixel;
    double fYCCRPart;
    double fYCCGPart;
    double fYCCBPart;
};

struct CImageProcess_DolmenYCC422ToTrueGrayParameter {
    uint32_t Pixel;
    uint8_t blApplyGamma;
    uint8_t bGamma[256];
};

// The processor copies 28 bytes for this stage; the tail keeps a profile's block that
// size.
struct CImageProcess_DolmenCisPackParameter {
    uint32_t dwResolution;
    uint32_t dwPixelSize;
    uint32_t dwLeft;
    uint32_t dwPixels;
    uint8_t blReverse;
    uint8_t bReserved[11];
};

struct CImageProcess_Hask02RgbCisPackParameter {
    uint32_t dwPixelsPerSection;
    uint32_t dwBytesPerPixel;
    uint32_t dwLeft;
    uint32_t dwPixels;
    uint8_t blReverse;
    uint8_t blNotReorderSection;
    uint8_t blNotCutUnUsedPixels;
    uint8_t bCutSection0Left;
    uint8_t bCutSection0Right;
    uint8_t bCutSection1Left;
    uint8_t bCutSection1Right;
    uint8_t bCutSection2Left;
    uint8_t bCutSection2Right;
    uint8_t bCutSection3Left;
    uint8_t bCutSection3Right;
    uint8_t bSectionOrder[4];
};

// BiLinearScale, NearestScale and HighQualityScaleUp. Widths in pixels, lengths in lines;
// dwYRateFraction is {destination resolution, source resolution}. bBytesPerPixel 0 means
// 3 for colour and 1 for gray; 6 and 2 are 16-bit samples (little-endian), which must be
// moved and weighed whole.
struct CImageProcess_ScaleParameter {
    uint32_t dwSrcWidth;
    uint32_t dwSrcLength;
    uint32_t dwDestWidth;
    uint32_t dwDestLength;
    uint32_t dwYRateFraction[2];
    uint8_t blLineart;
    uint8_t blColor;
    uint8_t blYByRate;
    uint8_t bBytesPerPixel;
};

struct CImageProcess_CutImageParameter {
    uint8_t blColor;
    uint8_t blDelayCutTop;
    uint32_t Pixel;
    uint32_t dwCutLeft;
    uint32_t dwCutRight;
    uint32_t dwCutTop;
};

// Skips for red, green and blue: output line k holds channel c of input line k + skip[c].
struct CImageProcess_LineDifferenceParameter {
    uint32_t Pixel;
    uint32_t dwSkipLines[3];
};

struct CImageProcess_HorizontalMirrorParameter {
    uint32_t dwPixelPerLine;
    uint32_t dwBytePerPixel;
};

struct CImageProcess_LeftRightPaddingParameter {
    uint32_t dwSourceBytesPerLine;
    uint32_t dwLeftPaddingBytes;
    uint32_t dwRightPaddingBytes;
    uint8_t bPaddingValue;
};

static_assert(sizeof(CImageProcess_PixelParameter) == 4, "pixel block is 4 bytes");
static_assert(sizeof(CImageProcess_C24ToGrayParameter) == 40, "colour-to-gray block is 40 bytes");
static_assert(sizeof(CImageProcess_G8ToLineartParameter) == 8, "lineart block is 8 bytes");
static_assert(sizeof(CImageProcess_G8ToHalftoneParameter) == 72, "halftone block is 72 bytes");
static_assert(sizeof(CImageProcess_SWGammaParameter) == 776, "software gamma block is 776 bytes");
static_assert(sizeof(CImageProcess_YCCToC24Parameter) == 1064, "YCC-to-colour block is 1064 bytes");
static_assert(sizeof(CImageProcess_C24ToR2YCCParameter) == 32, "colour-to-YCC block is 32 bytes");
static_assert(sizeof(CImageProcess_DolmenYCC422ToTrueGrayParameter) == 264, "YCC-to-gray block is 264 bytes");
static_assert(sizeof(CImageProcess_DolmenCisPackParameter) == 28, "three-segment CIS block is 28 bytes");
static_assert(sizeof(CImageProcess_Hask02RgbCisPackParameter) == 32, "four-section CIS block is 32 bytes");
static_assert(sizeof(CImageProcess_ScaleParameter) == 28, "scale block is 28 bytes");
static_assert(sizeof(CImageProcess_CutImageParameter) == 20, "cut block is 20 bytes");
static_assert(sizeof(CImageProcess_LineDifferenceParameter) == 16, "line-difference block is 16 bytes");
static_assert(sizeof(CImageProcess_HorizontalMirrorParameter) == 8, "mirror block is 8 bytes");
static_assert(sizeof(CImageProcess_LeftRightPaddingParameter) == 16, "padding block is 16 bytes");

// The blocks one stage list of a profile points to, one per stage kind.
struct ImageProcessStageBlocks {
    CImageProcess_PixelParameter ColorPack;
    CImageProcess_SWGammaParameter Gamma;
    CImageProcess_CutImageParameter Cut;
    CImageProcess_ScaleParameter Scale;
    CImageProcess_YCCToC24Parameter YCCToC24;
    CImageProcess_C24ToGrayParameter ToGray;
    CImageProcess_C24ToR2YCCParameter ToR2YCC;
    CImageProcess_PixelParameter Widen;
    CImageProcess_G8ToLineartParameter Lineart;
    CImageProcess_G8ToHalftoneParameter Halftone;
    CImageProcess_PixelParameter ErrorDiffusion;
    CImageProcess_PixelParameter ColorUnpack;
};

// The driver's YCC coefficients of red, green and blue (0.299, 0.587, 0.114): the device's
// colour matrix and the YCC stages are built from the same three.
extern double fYCCComponents[3];

// The parameter bytes the processor copies for a stage id; 0 for an id without a stage.
constexpr uint32_t ImageProcessParameterSize(uint32_t id)
{
    switch (id) {
    case StageC24ToC48:
    case StageG8ToG16:
    case StageG8ToErrorDiffusion:
    case StageMarloColorPack:
    case StageBackgroundColorUnpack:
    case StageNoProcessing:
        return sizeof(CImageProcess_PixelParameter);
    case StageC24ToG16:
    case StageC24ToG8:
        return sizeof(CImageProcess_C24ToGrayParameter);
    case StageG8ToLineart:
        return sizeof(CImageProcess_G8ToLineartParameter);
    case StageG8ToHalftone:
        return sizeof(CImageProcess_G8ToHalftoneParameter);
    case StageR2YCCToC24:
    case StageDolmenYCC422ToC24:
        return sizeof(CImageProcess_YCCToC24Parameter);
    case StageC24ToR2YCC:
        return sizeof(CImageProcess_C24ToR2YCCParameter);
    case StageBiLinearScale:
    case StageNearestScale:
    case StageHighQualityScaleUp:
        return sizeof(CImageProcess_ScaleParameter);
    case StageCutImage:
        return sizeof(CImageProcess_CutImageParameter);
    case StageLineDifference:
        return sizeof(CImageProcess_LineDifferenceParameter);
    case StageSWGamma:
        return sizeof(CImageProcess_SWGammaParameter);
    case StageDolmenYCC422ToTrueGray:
        return sizeof(CImageProcess_DolmenYCC422ToTrueGrayParameter);
    case StageDolmenCisPack:
        return sizeof(CImageProcess_DolmenCisPackParameter);
    case StageHask02RgbCisPack:
        return sizeof(CImageProcess_Hask02RgbCisPackParameter);
    case StageHorizontalMirror:
        return sizeof(CImageProcess_HorizontalMirrorParameter);
    case StageLeftRightPadding:
        return sizeof(CImageProcess_LeftRightPaddingParameter);
    default:
        return 0;
    }
}

#endif
