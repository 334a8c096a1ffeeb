// Throughput of every image stage on A4 lines (2550 and 4960 pixels) fed in 256 KiB blocks
// of whole lines, in MB/s of input on one core. The reference is memcpy of the same bytes
// measured in the same run: what copying the block costs without any conversion. Targets:
// pass-through within 3x of memcpy, every other stage 400 MB/s of input (ten times USB 2.0),
// error diffusion and bilinear scaling 150 MB/s.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "CImageProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t BlockBytes = 256 * 1024;
constexpr double MinSeconds = 0.25;

struct Stage {
    const char* name;
    uint32_t id;
    std::vector<uint8_t> block;
    size_t lineBytes;
    enum Kind { PassThrough, Regular, Heavy } kind;
};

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

    s.push_back({"NoProcessing", StageNoProcessing, Raw(pixel), rgb, Stage::PassThrough});
    s.push_back({"C24ToC48", StageC24ToC48, Raw(pixel), rgb, Stage::Regular});
    s.push_back({"C24ToG16", StageC24ToG16, Raw(gray), rgb, Stage::Regular});
    s.push_back({"C24ToG8", StageC24ToG8, Raw(gray), rgb, Stage::Regular});
    s.push_back({"G8ToG16", StageG8ToG16, Raw(pixel), w, Stage::Regular});
    s.push_back({"G8ToLineart", StageG8ToLineart, Raw(lineart), w, Stage::Regular});
    s.push_back({"G8ToHalftone", StageG8ToHalftone, Raw(halftone), w, Stage::Regular});
    s.push_back({"G8ToErrorDiffusion", StageG8ToErrorDiffusion, Raw(pixel), w, Stage::Heavy});
    s.push_back({"SWGamma", StageSWGamma, Raw(gamma), rgb, Stage::Regular});
    s.push_back({"R2YCCToC24", StageR2YCCToC24, Raw(ycc), (size_t)w * 3, Stage::Regular});
    s.push_back({"C24ToR2YCC", StageC24ToR2YCC, Raw(toYcc), rgb * 2, Stage::Regular});
    s.push_back({"MarloColorPack", StageMarloColorPack, Raw(pixel), rgb, Stage::Regular});
    s.push_back({"BackgroundColorUnpack", StageBackgroundColorUnpack, Raw(pixel), rgb, Stage::Regular});
    s.push_back({"BiLinearScale", StageBiLinearScale, Raw(down), rgb, Stage::Heavy});
    s.push_back({"NearestScale", StageNearestScale, Raw(down), rgb, Stage::Regular});
    s.push_back({"HighQualityScaleUp", StageHighQualityScaleUp, Raw(up), w / 2, Stage::Regular});
    s.push_back({"CutImage", StageCutImage, Raw(cut), rgb, Stage::Regular});
    s.push_back({"LineDifference", StageLineDifference, Raw(difference), rgb, Stage::Regular});
    s.push_back({"DolmenYCC422ToC24", StageDolmenYCC422ToC24, Raw(ycc), (size_t)w * 4, Stage::Regular});
    s.push_back({"DolmenYCC422ToTrueGray", StageDolmenYCC422ToTrueGray, Raw(trueGray), (size_t)w * 4,
                 Stage::Regular});
    s.push_back({"DolmenCisPack", StageDolmenCisPack, Raw(cis), (size_t)units * 3, Stage::Regular});
    s.push_back({"Hask02RgbCisPack", StageHask02RgbCisPack, Raw(hask), (size_t)hask.dwPixelsPerSection * 12,
                 Stage::Regular});
    s.push_back({"HorizontalMirror", StageHorizontalMirror, Raw(mirror), rgb, Stage::Regular});
    s.push_back({"LeftRightPadding", StageLeftRightPadding, Raw(padding), rgb, Stage::Regular});
    return s;
}

// Repeats work until MinSeconds have passed; bytes processed per second in MB/s.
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
    } while (elapsed < MinSeconds);
    return (double)bytesPerCall * calls / elapsed / 1e6;
}

}

int main()
{
    std::printf("%-24s %6s %10s %12s %8s %10s %s\n", "stage", "pixels", "MB/s", "memcpy MB/s", "ratio",
                "target", "");
    int failures = 0;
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
            const double stage = Rate(bytes, [&] {
                if (!p.Process(in.data(), (unsigned)bytes, &out, &outSize))
                    std::abort();
            });
            const double memcpyRate = Rate(bytes, [&] {
                std::memcpy(copy.data(), in.data(), bytes);
                asm volatile("" : : "r"(copy.data()) : "memory");
            });
            bool ok;
            char target[32];
            if (st.kind == Stage::PassThrough) {
                ok = stage * 3 >= memcpyRate;
                std::snprintf(target, sizeof target, "memcpy/3");
            } else {
                const double need = st.kind == Stage::Heavy ? 150 : 400;
                ok = stage >= need;
                std::snprintf(target, sizeof target, "%.0f", need);
            }
            failures += !ok;
            std::printf("%-24s %6u %10.0f %12.0f %8.2f %10s %s\n", st.name, w, stage, memcpyRate, stage / memcpyRate,
                        target, ok ? "ok" : "BELOW TARGET");
        }
    return failures ? 1 : 0;
}
