// Sensor packing and device YCC stages: plane packing both ways, YCC 4:2:0 and 4:2:2 to
// RGB with limits and gamma, RGB to YCC 4:2:0, gray from 4:2:2, and the two CIS layouts.
#include <cstring>

#include "test_imageprocess_support.h"

namespace {

CImageProcess_YCCToC24Parameter Ycc(uint32_t pixel, bool gamma)
{
    CImageProcess_YCCToC24Parameter p;
    std::memset(&p, 0, sizeof p);
    p.Pixel = pixel;
    p.fYCCRPart = 0.299;
    p.fYCCGPart = 0.587;
    p.fYCCBPart = 0.114;
    p.blApplyGamma = gamma;
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 256; ++i)
            p.bGamma[t * 256 + i] = (uint8_t)(t == 1 ? 255 - i : t == 2 ? i / 2 : t == 3 ? 3 : 0);
    return p;
}

TEST(SensorStages, ColourPlanesPackAndUnpack)
{
    CImageProcess_PixelParameter pixel{2};
    const Bytes planes = {1, 2, 11, 12, 21, 22};
    const Bytes interleaved = {1, 11, 21, 2, 12, 22};
    StageRun pack(StageMarloColorPack, pixel);
    EXPECT_EQ(pack.Feed(planes), interleaved);
    StageRun unpack(StageBackgroundColorUnpack, pixel);
    EXPECT_EQ(unpack.Feed(interleaved), planes);
}

TEST(SensorStages, R2YccGroupsLandOnBothLinesAndLimitEachChannel)
{
    StageRun neutral(StageR2YCCToC24, Ycc(2, false));
    EXPECT_EQ(neutral.Feed({10, 20, 30, 40, 128, 128}),
              (Bytes{10, 10, 10, 30, 30, 30, 20, 20, 20, 40, 40, 40}));

    // Y 255 with Cr 255: red would be 255 + 1.402 x 127, it is limited, not wrapped.
    StageRun red(StageR2YCCToC24, Ycc(2, false));
    Bytes out = red.Feed({255, 255, 255, 255, 255, 128});
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[1], 164);

    StageRun gamma(StageR2YCCToC24, Ycc(2, true));
    EXPECT_EQ(Bytes(gamma.Feed({10, 20, 30, 40, 128, 128})).at(0), 245);
    EXPECT_EQ(gamma.Feed({10, 20, 30, 40, 128, 128}).at(4), 15);
}

// Every chroma pair against the formula as written: (2000 Y + factor x (C - 128)) / 2000
// in signed division with the factors truncated, then limited to 0..255.
TEST(SensorStages, YccToColourMatchesTheFormulaForEveryChromaPair)
{
    const int crR = (int)((2 - 2 * 0.299) * 2000);
    const int crG = (int)(-2 * (0.299 - 0.299 * 0.299) / 0.587 * 2000);
    const int cbG = (int)(-2 * (0.114 - 0.114 * 0.114) / 0.587 * 2000);
    const int cbB = (int)((2 - 2 * 0.114) * 2000);
    auto limit = [](int v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); };
    const uint8_t ys[4] = {0, 1, 128, 255};
    Bytes r2, expected, planes, expected422;
    for (int cr = 0; cr < 256; ++cr)
        for (int cb = 0; cb < 256; ++cb) {
            r2.insert(r2.end(), {ys[0], ys[1], ys[2], ys[3], (uint8_t)cr, (uint8_t)cb});
            for (uint8_t y : ys) {
                const int base = 2000 * y;
                expected.insert(expected.end(), {limit((base + crR * (cr - 128)) / 2000),
                                                 limit((base + crG * (cr - 128) + cbG * (cb - 128)) / 2000),
                                                 limit((base + cbB * (cb - 128)) / 2000)});
            }
        }
    StageRun run(StageR2YCCToC24, Ycc(2, false));
    Bytes out = run.Feed(r2);
    ASSERT_EQ(out.size(), expected.size());
    // Output order per group: line 0 x, line 0 x+1 ... line 1; reorder the expectation.
    for (size_t g = 0; g < r2.size() / 6; ++g) {
        const uint8_t* e = expected.data() + g * 12;
        const uint8_t* o = out.data() + g * 12;
        ASSERT_EQ(Bytes(o, o + 3), Bytes(e, e + 3)) << g;
        ASSERT_EQ(Bytes(o + 3, o + 6), Bytes(e + 6, e + 9)) << g;
        ASSERT_EQ(Bytes(o + 6, o + 9), Bytes(e + 3, e + 6)) << g;
        ASSERT_EQ(Bytes(o + 9, o + 12), Bytes(e + 9, e + 12)) << g;
    }
}

TEST(SensorStages, OddLastLinesStayUnconverted)
{
    StageRun r2(StageR2YCCToC24, Ycc(2, false));
    // One and a half line pairs: twice the input size, the last half-pair zeros.
    Bytes out = r2.Feed({10, 20, 30, 40, 128, 128, 50, 60, 70});
    ASSERT_EQ(out.size(), 18u);
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(Bytes(out.begin() + 12, out.end()), Bytes(6, 0));

    StageRun dolmen(StageDolmenYCC422ToC24, Ycc(2, false));
    // Three 4:2:2 lines of 2 pixels: Y0 plane, Y1 plane, Cb, Cr, then a lone third line.
    Bytes in = {10, 20, 30, 40, 128, 128, 128, 128, 99, 99, 99, 99};
    out = dolmen.Feed(in);
    ASSERT_EQ(out.size(), 18u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 12), (Bytes{10, 10, 10, 20, 20, 20, 30, 30, 30, 40, 40, 40}));
    EXPECT_EQ(Bytes(out.begin() + 12, out.end()), Bytes(6, 0));
}

TEST(SensorStages, Ycc422UsesItsGammaAndLimitsThroughTables)
{
    StageRun gamma(StageDolmenYCC422ToC24, Ycc(1, true));
    // Y 255 and Cr 255: red beyond 255 takes the gamma table's last entry (255 - 255);
    // the second line (Y 0) shares the Cr: red 178 through the table is 77.
    Bytes out = gamma.Feed({255, 0, 128, 255});
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[3], 77);

    CImageProcess_DolmenYCC422ToTrueGrayParameter grayBlock;
    std::memset(&grayBlock, 0, sizeof grayBlock);
    grayBlock.Pixel = 2;
    StageRun gray(StageDolmenYCC422ToTrueGray, grayBlock);
    EXPECT_EQ(gray.Feed({1, 2, 3, 4, 9, 9, 9, 9}), (Bytes{1, 2, 3, 4}));
    grayBlock.blApplyGamma = 1;
    for (int i = 0; i < 256; ++i)
        grayBlock.bGamma[i] = (uint8_t)(i + 1);
    StageRun mapped(StageDolmenYCC422ToTrueGray, grayBlock);
    EXPECT_EQ(mapped.Feed({1, 2, 3, 4, 9, 9, 9, 9}), (Bytes{2, 3, 4, 5}));
}

TEST(SensorStages, RgbToR2YccKeepsTheLiteralOffset)
{
    CImageProcess_C24ToR2YCCParameter block{2, 0.299, 0.587, 0.114};
    StageRun run(StageC24ToR2YCC, block);
    // Black: Cr and Cb are trunc(0 - 128) each, their mean -128 stored as 0x80.
    EXPECT_EQ(run.Feed(Bytes(12, 0)), (Bytes{0, 0, 0, 0, 0x80, 0x80}));
    // Pure red: Y 76; Cr trunc(178.755 / 1.402 - 128) = 0; Cb trunc(-76.245 / 1.772 - 128)
    // = -171, stored as 85.
    Bytes red;
    for (int i = 0; i < 4; ++i)
        red.insert(red.end(), {255, 0, 0});
    EXPECT_EQ(run.Feed(red), (Bytes{76, 76, 76, 76, 0, 85}));
}

TEST(SensorStages, DolmenCisPackGathersTheThreeSegments)
{
    CImageProcess_DolmenCisPackParameter block;
    std::memset(&block, 0, sizeof block);
    block.dwResolution = 300;
    block.dwPixelSize = 1;
    block.dwPixels = 2580;
    Bytes line(2580);
    for (size_t i = 0; i < line.size(); ++i)
        line[i] = (uint8_t)(i * 7);
    StageRun run(StageDolmenCisPack, block);
    Bytes out = run.Feed(line);
    ASSERT_EQ(out.size(), 2580u);
    EXPECT_EQ(out[0], line[0]);
    EXPECT_EQ(out[1], line[3]);
    EXPECT_EQ(out[860], line[1]);
    EXPECT_EQ(out[1720], line[2]);

    block.blReverse = 1;
    block.dwLeft = 1;
    block.dwPixels = 2;
    StageRun reversed(StageDolmenCisPack, block);
    // Reversed, unit 0 is the last unit (segment 2, group 859 = input byte 2579).
    EXPECT_EQ(reversed.Feed(line), (Bytes{line[2576], line[2573]}));
}

TEST(SensorStages, Hask02CisPackCutsSectionsAndPadsBeyondThem)
{
    CImageProcess_Hask02RgbCisPackParameter block;
    std::memset(&block, 0, sizeof block);
    block.dwPixelsPerSection = 10;
    block.dwBytesPerPixel = 1;
    block.dwPixels = 30;
    block.blNotReorderSection = 1;
    block.bCutSection0Left = block.bCutSection1Left = block.bCutSection2Left = block.bCutSection3Left = 2;
    block.bCutSection0Right = block.bCutSection1Right = block.bCutSection2Right = block.bCutSection3Right = 1;
    Bytes line(40);
    for (size_t i = 0; i < line.size(); ++i)
        line[i] = (uint8_t)i;
    StageRun run(StageHask02RgbCisPack, block);
    Bytes out = run.Feed(line);
    ASSERT_EQ(out.size(), 30u);
    // Section 0 keeps pixels 2 to 8 (bytes 8, 12, ..., 32), section 1 starts at byte 9.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), (Bytes{8, 12, 16, 20, 24, 28, 32, 9}));
    EXPECT_EQ(out[27], 35);
    EXPECT_EQ(Bytes(out.begin() + 28, out.end()), (Bytes{0xFF, 0xFF}));

    block.blNotReorderSection = 0;
    block.bSectionOrder[0] = 3;
    block.bSectionOrder[1] = 2;
    block.bSectionOrder[2] = 1;
    block.bSectionOrder[3] = 0;
    block.blReverse = 1;
    block.dwBytesPerPixel = 3;
    block.dwPixels = 1;
    Bytes rgb(120);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = (uint8_t)i;
    StageRun reordered(StageHask02RgbCisPack, block);
    // Reversed order ends with section 3 pixel 2: the first output pixel is section 0's
    // last kept pixel 8, byte 32 of each 40-byte plane.
    EXPECT_EQ(reordered.Feed(rgb), (Bytes{32, 72, 112}));
}

}
