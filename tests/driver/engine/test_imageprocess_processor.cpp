// The staged image processor itself: building a chain, refusing lists and parameter
// blocks, running blocks through several stages, failures and the output buffers.
#include <cstring>

#include "test_imageprocess_support.h"

namespace {

TEST(ImageProcessor, WithoutStagesABlockPassesUnchanged)
{
    CImageProcess p;
    // With no stages, Process returns the caller's own buffer and length rather than a copy.
    ASSERT_TRUE(p.Initialize(0, nullptr));
    Bytes in = {1, 2, 3};
    unsigned char* out = nullptr;
    unsigned size = 0;
    ASSERT_TRUE(p.Process(in.data(), 3, &out, &size));
    EXPECT_EQ(out, in.data());
    EXPECT_EQ(size, 3u);
    EXPECT_TRUE(p.Reset());
}

TEST(ImageProcessor, ListsNamingNoStageAreRefusedBeforeAnyInit)
{
    CImageProcess_PixelParameter pixel{8};
    // Each list has a valid first entry followed by an unknown id, and the whole list is refused
    // with status 151 and long status 2005. GetStageResult then fails and clears data. data was
    // preset to a non-null address, so the null check shows it was written.
    for (uint32_t id : {0xFFFFu, 24u, 1u, 27u}) {
        CImageProcess_InitializeParameter list[2] = {{StageG8ToErrorDiffusion, &pixel}, {id, &pixel}};
        CImageProcess p;
        EXPECT_FALSE(p.Initialize(2, list)) << id;
        EXPECT_EQ(p.GetStatus(), 151u);
        EXPECT_EQ(p.GetLongStatus(), 2005u);
        unsigned size = 1;
        unsigned char* data = reinterpret_cast<unsigned char*>(&size);
        EXPECT_FALSE(p.GetStageResult(0, &size, &data));
        EXPECT_EQ(data, nullptr);
    }
    // A known stage with no parameter block is refused the same way.
    CImageProcess_InitializeParameter noBlock{StageNoProcessing, nullptr};
    CImageProcess p;
    EXPECT_FALSE(p.Initialize(1, &noBlock));
    EXPECT_EQ(p.GetLongStatus(), 2005u);
}

// Blocks whose sizes would make a stage read or write outside its buffers never run.
TEST(ImageProcessor, BlocksThatWouldOverrunAreRefusedAtInitialisation)
{
    struct Case {
        const char* name;
        uint32_t id;
        Bytes block;
    };
    // Copies a block's bytes and zero-fills them to 1064 bytes, so every case hands the stage a
    // buffer of the same size whatever struct it came from.
    auto raw = [](const auto& b) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&b);
        Bytes v(p, p + sizeof b);
        v.resize(1064);
        return v;
    };
    // Cutting 6 pixels on the left and 5 on the right from a 10-pixel line leaves less than
    // nothing.
    CImageProcess_CutImageParameter cut{};
    cut.Pixel = 10;
    cut.dwCutLeft = 6;
    cut.dwCutRight = 5;
    CImageProcess_ScaleParameter noLength{};
    noLength.dwSrcWidth = noLength.dwDestWidth = 10;
    CImageProcess_ScaleParameter noRate = noLength;
    noRate.blYByRate = 1;
    noRate.dwYRateFraction[0] = 1;
    CImageProcess_ScaleParameter bilevelHq = noLength;
    bilevelHq.dwSrcLength = bilevelHq.dwDestLength = 1;
    bilevelHq.blLineart = 1;
    CImageProcess_LeftRightPaddingParameter padding{0, 4, 4, 0};
    CImageProcess_HorizontalMirrorParameter mirror{10, 0};
    CImageProcess_YCCToC24Parameter oddYcc{};
    oddYcc.Pixel = 7;
    oddYcc.fYCCRPart = 0.299;
    oddYcc.fYCCGPart = 0.587;
    oddYcc.fYCCBPart = 0.114;
    CImageProcess_YCCToC24Parameter noGreen = oddYcc;
    noGreen.Pixel = 8;
    noGreen.fYCCGPart = 0;
    CImageProcess_DolmenCisPackParameter cis{};
    cis.dwResolution = 300;
    cis.dwPixelSize = 1;
    cis.dwLeft = 2000;
    cis.dwPixels = 600;
    CImageProcess_Hask02RgbCisPackParameter hask{};
    hask.dwPixelsPerSection = 10;
    hask.dwBytesPerPixel = 1;
    hask.bSectionOrder[2] = 4;
    CImageProcess_SWGammaParameter gamma{};
    gamma.dwChannels = 2;
    gamma.Pixel = 8;
    CImageProcess_PixelParameter none{0};
    CImageProcess_C24ToGrayParameter negative{8, -0.5, 0.5, 0.5, 0};
    const Case cases[] = {
        {"cut wider than the line", StageCutImage, raw(cut)},
        {"nearest without lengths", StageNearestScale, raw(noLength)},
        {"bilinear rate without source resolution", StageBiLinearScale, raw(noRate)},
        {"bilinear on bilevel", StageBiLinearScale, raw(bilevelHq)},
        {"upscaler on bilevel", StageHighQualityScaleUp, raw(bilevelHq)},
        {"padding of empty lines", StageLeftRightPadding, raw(padding)},
        {"mirror of empty pixels", StageHorizontalMirror, raw(mirror)},
        {"YCC 4:2:0 of odd pixels", StageR2YCCToC24, raw(oddYcc)},
        {"YCC without green weight", StageDolmenYCC422ToC24, raw(noGreen)},
        {"CIS window beyond the sensor", StageDolmenCisPack, raw(cis)},
        {"CIS section beyond four", StageHask02RgbCisPack, raw(hask)},
        {"gamma of two channels", StageSWGamma, raw(gamma)},
        {"halftone of no pixels", StageG8ToHalftone, raw(none)},
        {"error diffusion of no pixels", StageG8ToErrorDiffusion, raw(none)},
        {"colour pack of no pixels", StageMarloColorPack, raw(none)},
        {"negative gray weight", StageC24ToG8, raw(negative)},
    };
    // Once initialisation fails, Process fails and clears out even though out was preset, and
    // Reset fails too.
    for (const Case& c : cases) {
        CImageProcess_InitializeParameter entry{c.id, const_cast<uint8_t*>(c.block.data())};
        CImageProcess p;
        EXPECT_FALSE(p.Initialize(1, &entry)) << c.name;
        EXPECT_EQ(p.GetStatus(), 151u) << c.name;
        EXPECT_EQ(p.GetLongStatus(), 2005u) << c.name;
        Bytes in(64);
        unsigned char* out = in.data();
        unsigned size = 1;
        EXPECT_FALSE(p.Process(in.data(), 64, &out, &size)) << c.name;
        EXPECT_EQ(out, nullptr);
        EXPECT_FALSE(p.Reset()) << c.name;
    }
}

TEST(ImageProcessor, ChainFeedsEachStageThePreviousOutput)
{
    // Four colour pixels become gray, are mirrored, and are padded with one 0x55 byte on the left
    // and two on the right.
    CImageProcess_C24ToGrayParameter gray{4, 0.212671, 0.71516, 0.072169, 0};
    CImageProcess_HorizontalMirrorParameter mirror{4, 1};
    CImageProcess_LeftRightPaddingParameter pad{4, 1, 2, 0x55};
    CImageProcess_InitializeParameter list[] = {
        {StageC24ToG8, &gray}, {StageHorizontalMirror, &mirror}, {StageLeftRightPadding, &pad}};
    StageRun run(3, list);
    ASSERT_TRUE(run.ok);
    Bytes line = {0, 0, 0, 255, 255, 255, 10, 20, 30, 0, 255, 0};
    EXPECT_EQ(run.Feed(line), (Bytes{0x55, 182, 18, 254, 0, 0x55, 0x55}));
    unsigned size = 0;
    unsigned char* data = nullptr;
    // Stage 0 holds the gray line before mirroring: black 0, white 254, (10,20,30) truncated to
    // 18, and pure green 182. Index 3 is past the three stages, so the call fails and size is set
    // to 0.
    ASSERT_TRUE(run.processor.GetStageResult(0, &size, &data));
    EXPECT_EQ(Bytes(data, data + size), (Bytes{0, 254, 18, 182}));
    EXPECT_FALSE(run.processor.GetStageResult(3, &size, &data));
    EXPECT_EQ(size, 0u);
}

// A block too large for the stage's 32-bit output fails like an allocation: the stage
// stays failed, and so do the chain's later blocks and resets.
TEST(ImageProcessor, AFailedBlockFailsTheChainUntilRebuilt)
{
    CImageProcess_PixelParameter pixel{1};
    StageRun run(StageC24ToC48, pixel);
    ASSERT_TRUE(run.ok);
    // The stage writes each input byte twice, so an output twice the input length is expected.
    EXPECT_EQ(run.Feed({1, 2, 3}), (Bytes{1, 1, 2, 2, 3, 3}));
    uint8_t small[4] = {};
    unsigned char* out = small;
    unsigned size = 7;
    // An input of 0x80000000 bytes would need 2^32 output bytes. The block fails with status 152
    // and long status 2006, and out and size are cleared.
    EXPECT_FALSE(run.processor.Process(small, 0x80000000u, &out, &size));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(run.processor.GetStatus(), 152u);
    EXPECT_EQ(run.processor.GetLongStatus(), 2006u);
    // The failure sticks: stage results, Reset and even a small block all fail afterwards.
    unsigned char* data = small;
    EXPECT_FALSE(run.processor.GetStageResult(0, &size, &data));
    EXPECT_EQ(data, nullptr);
    EXPECT_FALSE(run.processor.Reset());
    EXPECT_FALSE(run.processor.Process(small, 3, &out, &size));
}

TEST(ImageProcessor, OutputBuffersGrowOnceAndStayAligned)
{
    CImageProcess_StageInformation s;
    std::memset(&s, 0, sizeof s);
    // The capacity is the request plus 32, so 10000 gives 10032.
    ASSERT_TRUE(CImageProcess::ResizeStageBuffer(&s, 10000));
    EXPECT_EQ(s.dwCapacity, 10032u);
    ASSERT_TRUE(CImageProcess::ResizeStageBuffer(&s, 20000));
    EXPECT_EQ(s.dwCapacity, 20032u);
    unsigned char* kept = s.pOutput;
    // A smaller request reuses the buffer, keeping both the pointer and the capacity.
    ASSERT_TRUE(CImageProcess::ResizeStageBuffer(&s, 5000));
    EXPECT_EQ(s.pOutput, kept);
    EXPECT_EQ(s.dwCapacity, 20032u);
    // The output start is 16-byte aligned and leaves at least 16 spare bytes past the largest
    // request.
    EXPECT_EQ((uintptr_t)s.pOutput % 16, 0u);
    EXPECT_GE(s.pAllocation + s.dwCapacity - s.pOutput, 20000 + 16);
    // 0xFFFFFFF0 plus the 32 spare bytes no longer fits 32 bits. The call fails with 152 and 2006
    // and leaves no allocation and zero capacity.
    EXPECT_FALSE(CImageProcess::ResizeStageBuffer(&s, 0xFFFFFFF0u));
    EXPECT_EQ(s.dwStatus, 152u);
    EXPECT_EQ(s.dwLongStatus, 2006u);
    EXPECT_EQ(s.dwCapacity, 0u);
    EXPECT_EQ(s.pAllocation, nullptr);

    CImageProcess_PixelParameter pixel{1};
    StageRun run(StageNoProcessing, pixel);
    // Through a whole run, a 5000-byte block after the 20000-byte one is written to the same stage
    // buffer.
    Bytes a = Pattern(10000, 1), b = Pattern(20000, 2), c = Pattern(5000, 3);
    EXPECT_EQ(run.Feed(a), a);
    EXPECT_EQ(run.Feed(b), b);
    unsigned size;
    unsigned char* first;
    run.processor.GetStageResult(0, &size, &first);
    EXPECT_EQ(run.Feed(c), c);
    unsigned char* again;
    run.processor.GetStageResult(0, &size, &again);
    EXPECT_EQ(again, first);
}

}
