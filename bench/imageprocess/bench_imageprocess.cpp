// Throughput of every image stage on A4 lines (2550 and 4960 pixels) fed in 256 KiB blocks
// of whole lines, in MB/s of input on one core. The reference is memcpy of the same bytes
// measured in the same run, in turns with the stage: what copying the block costs without any
// conversion. A stage is judged by its rate as a share of memcpy's, which a busy machine takes
// from both alike, so only a slower stage fails, not a slower machine: pass-through at least a
// third of memcpy, every other stage at least its floor, about half the lowest share measured
// in runs on an idle core and on two cores beside three busy loops. Where they were measured
// (memcpy of a block about 85 GB/s) the floors lie at 350 to 1000 MB/s of input for most
// stages, well above ten times USB 2.0, and at about 150 MB/s for error diffusion.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "BenchSmall.h"
#include "CImageProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t BlockBytes = 256 * 1024;
// The stage and memcpy each get their best of a number of short rounds taken in turns: the
// best round is the one a busy machine disturbed least, and the turns keep both in one phase.
constexpr int Rounds = 9;
constexpr double RoundSeconds = 0.04;
// Run small (BenchSmall.h): one round of one call of each, no floor judged.
constexpr double SmallRoundSeconds = 0;

struct Stage {
    const char* name;
    uint32_t id;
    std::vector<uint8_t> block;
    size_t lineBytes;
    double floor;  // the least rate as a share of memcpy's
};

constexpr double PassThrough = 1.0 / 3;

template <class T> std::vector<uint8_t> Raw(const T& b)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&b);
    return std::vector<uint8_t>(p, p + sizeof b);
}

std::vector<Stage> Stages(uint32_t w)
{
    std::vector<Stage> s;
    CImageProcess_PixelParameter pixel{w};
    CImageProcess_C24ToGrayParameter gray{w, 0.212671, 0.71516, 0.072169, 0};
    CImageProcess_G8ToLineartParameter lineart{w, 128};
    CImageProcess_G8ToHalftoneParameter halftone;
    std::memset(&halftone, 0, sizeof halftone);
    halftone.Pixel = w;
    halftone.bTableIndex = 1;
    CImageProcess_SWGammaParameter gamma;
    gamma.dwChannels = 3;
    gamma.Pixel = w;
    for (int t = 0; t < 3; ++t)
        for (int i = 0; i < 256; ++i)
            gamma.bGamma[t][i] = (uint8_t)(255 - i);
    CImageProcess_YCCToC24Parameter ycc;
    std::memset(&ycc, 0, sizeof ycc);
    ycc.Pixel = w;
    ycc.fYCCRPart = 0.299;
    ycc.fYCCGPart = 0.587;
    ycc.fYCCBPart = 0.114;
    ycc.blApplyGamma = 1;
    for (int i = 0; i < 1024; ++i)
        ycc.bGamma[i] = (uint8_t)i;
    CImageProcess_C24ToR2YCCParameter toYcc{w, 0.299, 0.587, 0.114};
    CImageProcess_ScaleParameter down{};
    down.dwSrcWidth = w;
    down.dwDestWidth = w * 2 / 3;
    down.dwSrcLength = 3300;
    down.dwDestLength = 2200;
    down.blColor = 1;
    CImageProcess_ScaleParameter up{};
    up.dwSrcWidth = w / 2;
    up.dwDestWidth = w;
    up.dwSrcLength = 1650;
    up.dwDestLength = 3300;
    CImageProcess_CutImageParameter cut{1, 0, w, 8, 8, 2};
    CImageProcess_LineDifferenceParameter difference{w, {1, 0, 0}};
    CImageProcess_DolmenYCC422ToTrueGrayParameter trueGray;
    std::memset(&trueGray, 0, sizeof trueGray);
    trueGray.Pixel = w;
    CImageProcess_DolmenCisPackParameter cis;
    std::memset(&cis, 0, sizeof cis);
    cis.dwResolution = w > 3000 ? 600 : 300;
    cis.dwPixelSize = 3;
    cis.dwLeft = 10;
    cis.dwPixels = w;
    const uint32_t units = w > 3000 ? 5160 : 2580;
    CImageProcess_Hask02RgbCisPackParameter hask;
    std::memset(&hask, 0, sizeof hask);
    hask.dwPixelsPerSection = (w + 3) / 4 + 4;
    hask.dwBytesPerPixel = 3;
    hask.dwPixels = w;
    hask.bCutSection0Left = hask.bCutSection1Left = hask.bCutSection2Left = hask.bCutSection3Left = 2;
    hask.bCutSection0Right = hask.bCutSection1Right = hask.bCutSection2Right = hask.bCutSection3Right = 2;
    hask.bSectionOrder[0] = 0;
    hask.bSectionOrder[1] = 2;
    hask.bSectionOrder[2] = 1;
    hask.bSectionOrder[3] = 3;
    CImageProcess_HorizontalMirrorParameter mirror{w, 3};
    CImageProcess_LeftRightPaddingParameter padding{w * 3, 48, 48, 0};
    const size_t rgb = (size_t)w * 3;

    s.push_back({"NoProcessing", StageNoProcessing, Raw(pixel), rgb, PassThrough});
    s.push_back({"C24ToC48", StageC24ToC48, Raw(pixel), rgb, 0.006});
    s.push_back({"C24ToG16", StageC24ToG16, Raw(gray), rgb, 0.011});
    s.push_back({"C24ToG8", StageC24ToG8, Raw(gray), rgb, 0.011});
    s.push_back({"G8ToG16", StageG8ToG16, Raw(pixel), w, 0.008});
    s.push_back({"G8ToLineart", StageG8ToLineart, Raw(lineart), w, 0.06});
    s.push_back({"G8ToHalftone", StageG8ToHalftone, Raw(halftone), w, 0.004});
    s.push_back({"G8ToErrorDiffusion", StageG8ToErrorDiffusion, Raw(pixel), w, 0.0017});
    s.push_back({"SWGamma", StageSWGamma, Raw(gamma), rgb, 0.015});
    s.push_back({"R2YCCToC24", StageR2YCCToC24, Raw(ycc), (size_t)w * 3, 0.005});
    s.push_back({"C24ToR2YCC", StageC24ToR2YCC, Raw(toYcc), rgb * 2, 0.004});
    s.push_back({"MarloColorPack", StageMarloColorPack, Raw(pixel), rgb, 0.023});
    s.push_back({"BackgroundColorUnpack", StageBackgroundColorUnpack, Raw(pixel), rgb, 0.024});
    s.push_back({"BiLinearScale", StageBiLinearScale, Raw(down), rgb, 0.007});
    s.push_back({"NearestScale", StageNearestScale, Raw(down), rgb, 0.015});
    s.push_back({"HighQualityScaleUp", StageHighQualityScaleUp, Raw(up), w / 2, 0.0055});
    s.push_back({"CutImage", StageCutImage, Raw(cut), rgb, 0.4});
    s.push_back({"LineDifference", StageLineDifference, Raw(difference), rgb, 0.008});
    s.push_back({"DolmenYCC422ToC24", StageDolmenYCC422ToC24, Raw(ycc), (size_t)w * 4, 0.0045});
    s.push_back({"DolmenYCC422ToTrueGray", StageDolmenYCC422ToTrueGray, Raw(trueGray), (size_t)w * 4,
                 0.6});
    s.push_back({"DolmenCisPack", StageDolmenCisPack, Raw(cis), (size_t)units * 3, 0.007});
    s.push_back({"Hask02RgbCisPack", StageHask02RgbCisPack, Raw(hask), (size_t)hask.dwPixelsPerSection * 12,
                 0.0085});
    s.push_back({"HorizontalMirror", StageHorizontalMirror, Raw(mirror), rgb, 0.005});
    s.push_back({"LeftRightPadding", StageLeftRightPadding, Raw(padding), rgb, 0.4});
    return s;
}

// Repeats work until RoundSeconds have passed; bytes processed per second in MB/s.
double Rate(size_t bytesPerCall, const std::function<void()>& work)
{
    size_t calls = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    do {
        for (int i = 0; i < 16; ++i)
            work();
        calls += 16;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < (BenchSmall() ? SmallRoundSeconds : RoundSeconds));
    return (double)bytesPerCall * calls / elapsed / 1e6;
}

}

int main()
{
    std::printf("%-24s %6s %10s %12s %8s %8s %s\n", "stage", "pixels", "MB/s", "memcpy MB/s", "share",
                "floor", "");
    int failures = 0;
    const bool small = BenchSmall();
    for (uint32_t w : {2550u, 4960u})
        for (Stage& st : Stages(w)) {
            const size_t lines = BlockBytes / st.lineBytes;
            const size_t bytes = lines * st.lineBytes;
            std::vector<uint8_t> in(bytes), copy(bytes + 64);
            for (size_t i = 0; i < bytes; ++i)
                in[i] = (uint8_t)(i * 2654435761u >> 13);
            CImageProcess p;
            CImageProcess_InitializeParameter entry{st.id, st.block.data()};
            if (!p.Initialize(1, &entry) || !p.Reset()) {
                std::printf("%-24s %6u refused %u/%u\n", st.name, w, p.GetStatus(), p.GetLongStatus());
                ++failures;
                continue;
            }
            unsigned char* out;
            unsigned outSize;
            double stage = 0;
            double memcpyRate = 0;
            for (int round = 0; round < (small ? 1 : Rounds); ++round) {
                stage = std::max(stage, Rate(bytes, [&] {
                    if (!p.Process(in.data(), (unsigned)bytes, &out, &outSize))
                        std::abort();
                }));
                memcpyRate = std::max(memcpyRate, Rate(bytes, [&] {
                    std::memcpy(copy.data(), in.data(), bytes);
                    asm volatile("" : : "r"(copy.data()) : "memory");
                }));
            }
            const double share = stage / memcpyRate;
            const bool ok = small || share >= st.floor;
            failures += !ok;
            std::printf("%-24s %6u %10.0f %12.0f %8.4f %8.4f %s\n", st.name, w, stage, memcpyRate, share, st.floor,
                        small ? "not judged (small run)" : ok ? "ok" : "BELOW FLOOR");
        }
    return failures ? 1 : 0;
}
