// Readable form of stage lists, and the YCC coefficients that the profiles' stage lists
// and the device's colour matrix share.
#include "ImageProcessListString.h"

#include <cstdio>

// Turns stage-list entries into readable text and defines the shared YCC coefficients.
// ImageProcessListToString calls ImageProcessStageToString once per entry. That function picks the
// parameter block type from dwStageId, views pParameter through As, and passes the block's scalar
// fields, in declaration order, to Fields. Fields joins them with commas. Byte tables such as the
// custom halftone and gamma tables are never printed.
double fYCCComponents[3] = {0.299, 0.587, 0.114};

namespace {
// Builds comma-separated text; Put leaves the comma off the first value, so one value gives "5"
// and two give "5,7".
class Fields {
public:
    // Every integer field, uint8_t flags included, widens to unsigned long long and prints in
    // decimal; 24 bytes fit the 20 digits of the largest value plus the terminator.
    void Add(unsigned long long v)
    {
        char b[24];
        std::snprintf(b, sizeof b, "%llu", v);
        Put(b);
    }
    // %g keeps six significant digits and drops trailing zeros, so 0.299 prints as "0.299".
    void AddDouble(double v)
    {
        char b[32];
        std::snprintf(b, sizeof b, "%g", v);
        Put(b);
    }
    std::string Text() const { return text; }

private:
    void Put(const char* s)
    {
        if (!text.empty())
            text += ',';
        text += s;
    }
    std::string text;
};

// Nothing checks that the block matches the stage id; the switch below is what pairs each id with
// its block type.
template <class T> const T& As(const CImageProcess_InitializeParameter& e) { return *static_cast<const T*>(e.pParameter); }
}

// A null pParameter, or an id the switch does not list (StageTableEnd among them), gives empty
// braces: "65535{}". Example: StageG8ToLineart with Pixel 100 and threshold 128 gives
// "13{100,128}".
std::string ImageProcessStageToString(const CImageProcess_InitializeParameter& e)
{
    Fields f;
    if (e.pParameter) {
        switch (e.dwStageId) {
        case StageC24ToC48:
        case StageG8ToG16:
        case StageG8ToErrorDiffusion:
        case StageMarloColorPack:
        case StageBackgroundColorUnpack:
        case StageNoProcessing:
            f.Add(As<CImageProcess_PixelParameter>(e).Pixel);
            break;
        case StageC24ToG16:
        case StageC24ToG8: {
            const auto& b = As<CImageProcess_C24ToGrayParameter>(e);
            f.Add(b.Pixel);
            f.AddDouble(b.CofficientR);
            f.AddDouble(b.CofficientG);
            f.AddDouble(b.CofficientB);
            f.Add(b.ColorFilter);
            break;
        }
        case StageG8ToLineart: {
            const auto& b = As<CImageProcess_G8ToLineartParameter>(e);
            f.Add(b.Pixel);
            f.Add(b.bThreshold);
            break;
        }
        case StageG8ToHalftone: {
            const auto& b = As<CImageProcess_G8ToHalftoneParameter>(e);
            f.Add(b.Pixel);
            f.Add(b.blCustomHalftoneTable);
            // bCustomTable is left out, even when blCustomHalftoneTable is set.
            f.Add(b.bTableIndex);
            break;
        }
        case StageR2YCCToC24:
        case StageDolmenYCC422ToC24: {
            const auto& b = As<CImageProcess_YCCToC24Parameter>(e);
            f.Add(b.Pixel);
            f.AddDouble(b.fYCCRPart);
            f.AddDouble(b.fYCCGPart);
            f.AddDouble(b.fYCCBPart);
            // The 1024-byte gamma table is left out.
            f.Add(b.blApplyGamma);
            break;
        }
        case StageC24ToR2YCC: {
            const auto& b = As<CImageProcess_C24ToR2YCCParameter>(e);
            f.Add(b.Pixel);
            f.AddDouble(b.fYCCRPart);
            f.AddDouble(b.fYCCGPart);
            f.AddDouble(b.fYCCBPart);
            break;
        }
        case StageBiLinearScale:
        case StageNearestScale:
        case StageHighQualityScaleUp: {
            const auto& b = As<CImageProcess_ScaleParameter>(e);
            f.Add(b.dwSrcWidth);
            f.Add(b.dwSrcLength);
            f.Add(b.dwDestWidth);
            f.Add(b.dwDestLength);
            f.Add(b.dwYRateFraction[0]);
            f.Add(b.dwYRateFraction[1]);
            f.Add(b.blLineart);
            f.Add(b.blColor);
            f.Add(b.blYByRate);
            // A zero bBytesPerPixel (the colour/gray default) prints nothing, so such a block
            // shows nine values; a 16-bit colour block adds a tenth, ",6".
            if (b.bBytesPerPixel)
                f.Add(b.bBytesPerPixel);
            break;
        }
        case StageCutImage: {
            const auto& b = As<CImageProcess_CutImageParameter>(e);
            // Fields follow the struct's declaration order, so the two flags come before Pixel.
            f.Add(b.blColor);
            f.Add(b.blDelayCutTop);
            f.Add(b.Pixel);
            f.Add(b.dwCutLeft);
            f.Add(b.dwCutRight);
            f.Add(b.dwCutTop);
            break;
        }
        case StageLineDifference: {
            const auto& b = As<CImageProcess_LineDifferenceParameter>(e);
            f.Add(b.Pixel);
            // Three skips in order: red, green, blue.
            for (uint32_t skip : b.dwSkipLines)
                f.Add(skip);
            break;
        }
        case StageSWGamma: {
            const auto& b = As<CImageProcess_SWGammaParameter>(e);
            f.Add(b.dwChannels);
            f.Add(b.Pixel);
            break;
        }
        case StageDolmenYCC422ToTrueGray: {
            const auto& b = As<CImageProcess_DolmenYCC422ToTrueGrayParameter>(e);
            f.Add(b.Pixel);
            f.Add(b.blApplyGamma);
            break;
        }
        case StageDolmenCisPack: {
            const auto& b = As<CImageProcess_DolmenCisPackParameter>(e);
            f.Add(b.dwResolution);
            f.Add(b.dwPixelSize);
            f.Add(b.dwLeft);
            f.Add(b.dwPixels);
            // The reserved tail is not printed.
            f.Add(b.blReverse);
            break;
        }
        case StageHask02RgbCisPack: {
            const auto& b = As<CImageProcess_Hask02RgbCisPackParameter>(e);
            f.Add(b.dwPixelsPerSection);
            f.Add(b.dwBytesPerPixel);
            f.Add(b.dwLeft);
            f.Add(b.dwPixels);
            f.Add(b.blReverse);
            f.Add(b.blNotReorderSection);
            f.Add(b.blNotCutUnUsedPixels);
            // Eight cut bytes, left then right for sections 0 to 3, then four order bytes: 19
            // values in all with the seven fields above.
            for (uint8_t v : {b.bCutSection0Left, b.bCutSection0Right, b.bCutSection1Left, b.bCutSection1Right,
                              b.bCutSection2Left, b.bCutSection2Right, b.bCutSection3Left, b.bCutSection3Right})
                f.Add(v);
            for (uint8_t v : b.bSectionOrder)
                f.Add(v);
            break;
        }
        case StageHorizontalMirror: {
            const auto& b = As<CImageProcess_HorizontalMirrorParameter>(e);
            f.Add(b.dwPixelPerLine);
            f.Add(b.dwBytePerPixel);
            break;
        }
        case StageLeftRightPadding: {
            const auto& b = As<CImageProcess_LeftRightPaddingParameter>(e);
            f.Add(b.dwSourceBytesPerLine);
            f.Add(b.dwLeftPaddingBytes);
            f.Add(b.dwRightPaddingBytes);
            f.Add(b.bPaddingValue);
            break;
        }
        default:
            break;
        }
    }
    // The id prints in decimal, so StageNoProcessing appears as "65534{...}".
    return std::to_string(e.dwStageId) + "{" + f.Text() + "}";
}

// count 0 gives an empty string. list must hold count entries. The loop does not stop at
// StageTableEnd; an end entry inside count prints as "65535{}".
std::string ImageProcessListToString(unsigned count, const CImageProcess_InitializeParameter* list)
{
    std::string text;
    for (unsigned i = 0; i < count; ++i) {
        // A single space separates entries, with none at either end.
        if (i)
            text += ' ';
        text += ImageProcessStageToString(list[i]);
    }
    return text;
}
