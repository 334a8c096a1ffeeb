// Shared helpers of the model-profile tests: caller scan parameters, the inquiry record a
// profile sees, a profile run (caller record in, device record and stage lists out) and
// readable forms of the results.
#ifndef PROFILES_TEST_SUPPORT_H
#define PROFILES_TEST_SUPPORT_H

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "CScanner.h"
#include "ImageProcessListString.h"
#include "usbsim.h"
#include "vlapi.h"

// A caller parameter of Width x Length in 1/300 inch at the given mode and resolutions, with
// the pixel and line counts a caller computes from them.
inline tagScanParameter CallerParam(uint8_t mode, uint8_t bits, uint16_t xres, uint16_t yres, uint8_t method = 1,
                                    uint16_t width = 2400, uint16_t length = 3000)
{
    tagScanParameter p;
    std::memset(&p, 0, sizeof p);
    p.ScanMode = mode;
    p.BitPerPixel = bits;
    p.XRes = xres;
    p.YRes = yres;
    p.ScanMethod = method;
    p.Width = width;
    p.Length = length;
    p.PixelNum = (uint16_t)((uint32_t)width * xres / 300);
    p.LineNum = (uint16_t)((uint32_t)length * yres / 300);
    p.HiWordLineNum = (uint16_t)(((uint32_t)length * yres / 300) >> 16);
    return p;
}

// The numbers of the features a profile has.
inline std::set<unsigned> FeatureSet(CScanner& profile)
{
    std::set<unsigned> features;
    for (unsigned n = 1; n <= DeviceFeaturesLast; ++n)
        if (profile.GetFeature(DF(n)))
            features.insert(n);
    return features;
}

inline uint32_t Lines32(const tagScanParameter& p) { return ((uint32_t)p.HiWordLineNum << 16) | p.LineNum; }

// The device record in one line: mode/bits, resolutions, pixels, lines, left, width,
// background lines and pages.
inline std::string Describe(const tagScanParameter& p)
{
    char text[160];
    std::snprintf(text, sizeof text, "m%u/%u %ux%u px%u ln%u L%u W%u bg%u pg%u", (unsigned)p.ScanMode,
                  (unsigned)p.BitPerPixel, (unsigned)p.XRes, (unsigned)p.YRes, (unsigned)p.PixelNum,
                  (unsigned)Lines32(p), (unsigned)p.Left, (unsigned)p.Width, (unsigned)p.byBackgroundLines,
                  (unsigned)p.byPagesThisJob);
    return text;
}

inline std::string StageList(CScanner& profile, unsigned type)
{
    unsigned count = 0;
    CImageProcess_InitializeParameter* list = nullptr;
    profile.GetImageProcessVariable(type, &count, &list);
    return ImageProcessListToString(count, list);
}

// Runs the profile's rules the way job start does: the job's caller copy first, then the
// profile's copy.
inline tagScanParameter RunProfile(CScanner& profile, const tagScanParameter& caller)
{
    gSaveScanParameter = caller;
    profile.SetScanParameter(&caller);
    tagScanParameter device;
    profile.GetNewScanParameter(&device);
    return device;
}

// Widths in pixels a stage of a built list takes and gives.
struct Widths {
    uint32_t in;
    uint32_t out;
};

// Widths in pixels a stage takes and gives; cuts of 1-bit data count whole bytes.
inline Widths StageWidths(const CImageProcess_InitializeParameter& e, bool oneBit)
{
    switch (e.dwStageId) {
    case StageCutImage: {
        const auto& b = *static_cast<const CImageProcess_CutImageParameter*>(e.pParameter);
        uint32_t unit = oneBit ? 8 : 1;
        return {b.Pixel * unit, (b.Pixel - b.dwCutLeft - b.dwCutRight) * unit};
    }
    case StageBiLinearScale:
    case StageNearestScale: {
        const auto& b = *static_cast<const CImageProcess_ScaleParameter*>(e.pParameter);
        return {b.dwSrcWidth, b.dwDestWidth};
    }
    case StageHask02RgbCisPack: {
        const auto& b = *static_cast<const CImageProcess_Hask02RgbCisPackParameter*>(e.pParameter);
        return {4 * b.dwPixelsPerSection, b.dwPixels};
    }
    default: {
        uint32_t pixel = *static_cast<const uint32_t*>(e.pParameter);
        if (e.dwStageId == StageSWGamma)
            pixel = static_cast<const CImageProcess_SWGammaParameter*>(e.pParameter)->Pixel;
        return {pixel, pixel};
    }
    }
}

#endif
