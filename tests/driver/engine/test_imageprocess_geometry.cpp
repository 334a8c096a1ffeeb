// Geometry stages: nearest and bilinear scaling with their line counts across blocks, the
// simple upscaler, cutting with and without the delayed top, channel re-alignment,
// padding, mirroring and copying.
#include <numeric>

#include "test_imageprocess_support.h"

namespace {

// Only the four sizes are set, and value-initialisation leaves every flag at zero. The colour,
// lineart, by-rate and bytes-per-pixel fields therefore stay off until a test sets them on the
// returned copy.
CImageProcess_ScaleParameter Scale(uint32_t srcW, uint32_t srcL, uint32_t destW, uint32_t destL)
{
    CImageProcess_ScaleParameter p{};
    p.dwSrcWidth = srcW;
    p.dwSrcLength = srcL;
    p.dwDestWidth = destW;
    p.dwDestLength = destL;
    return p;
}

// Each byte holds its own index, so an output sample shows which source position it was taken
// from. The ramps used here stay below 256.
Bytes Ramp(size_t n)
{
    Bytes b(n);
    std::iota(b.begin(), b.end(), 0);
    return b;
}

TEST(GeometryStages, NearestPixelsRoundHalfUpAndStopAtTheLastSource)
{
    // Down by three, destination pixel i reads source 3*i exactly, so the ramp comes out as 0, 3,
    // 6 and so on.
    StageRun down(StageNearestScale, Scale(300, 1, 100, 1));
    Bytes line = down.Feed(Ramp(300));
    ASSERT_EQ(line.size(), 100u);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(line[i], (uint8_t)(3 * i)) << i;

    // Up by three, destination 2 sits at source 0.67 and rounds to 1, and destination 298 sits at
    // 99.33 and gives 99. Destination 299 sits at 99.67, which rounds to 100, but it is held at
    // the last source pixel, 99.
    StageRun up(StageNearestScale, Scale(100, 1, 300, 1));
    line = up.Feed(Ramp(100));
    ASSERT_EQ(line.size(), 300u);
    EXPECT_EQ(line[0], 0);
    EXPECT_EQ(line[2], 1);
    EXPECT_EQ(line[298], 99);
    EXPECT_EQ(line[299], 99);

    // Whole 3-byte pixels are picked. Destination 1 sits at source 0.5 and rounds up to pixel 1,
    // and destination 3 sits at 1.5, beyond the last source, so pixel 1 repeats three times.
    CImageProcess_ScaleParameter colour = Scale(2, 1, 4, 1);
    colour.blColor = 1;
    StageRun rgb(StageNearestScale, colour);
    EXPECT_EQ(rgb.Feed({1, 2, 3, 4, 5, 6}), (Bytes{1, 2, 3, 4, 5, 6, 4, 5, 6, 4, 5, 6}));

    // Each output bit takes every other source bit, most significant first. The bits picked from
    // 0xAA are 1111 and those from 0x0F are 0011, which makes 0xF3.
    CImageProcess_ScaleParameter bilevel = Scale(16, 1, 8, 1);
    bilevel.blLineart = 1;
    StageRun bits(StageNearestScale, bilevel);
    EXPECT_EQ(bits.Feed({0xAA, 0x0F}), (Bytes{0xF3}));
}

TEST(GeometryStages, ScaledLineCountsFollowThePageTotal)
{
    // 1000 source lines become 333, fed as ten blocks of 100 four-byte lines. Each block emits the
    // page-wide truncated total minus what is already out: 99.9 after three blocks gives 99, and
    // 133.2 after four gives 133, so the fourth block gets 34.
    StageRun byCount(StageNearestScale, Scale(4, 1000, 4, 333));
    std::vector<size_t> counts;
    size_t total = 0;
    for (int b = 0; b < 10; ++b) {
        size_t lines = byCount.Feed(Pattern(400, b)).size() / 4;
        counts.push_back(lines);
        total += lines;
    }
    EXPECT_EQ((std::vector<size_t>(counts.begin(), counts.begin() + 4)), (std::vector<size_t>{33, 33, 33, 34}));
    EXPECT_EQ(total, 333u);

    // With both lengths zero and blYByRate set, the line count comes from the fraction 100/300
    // alone. The truncated totals 33, 66 and 99 give 33 lines per 100-line block.
    CImageProcess_ScaleParameter rate = Scale(4, 0, 4, 0);
    rate.blYByRate = 1;
    rate.dwYRateFraction[0] = 100;
    rate.dwYRateFraction[1] = 300;
    StageRun byRate(StageNearestScale, rate);
    for (int b = 0; b < 3; ++b)
        EXPECT_EQ(byRate.Feed(Pattern(400, b)).size(), 33u * 4);
}

TEST(GeometryStages, NearestVerticalPicksAndRepeatsSourceLines)
{
    StageRun down(StageNearestScale, Scale(1, 6, 1, 3));
    EXPECT_EQ(down.Feed({10, 11, 12, 13, 14, 15}), (Bytes{10, 12, 14}));
    StageRun up(StageNearestScale, Scale(1, 2, 1, 5));
    EXPECT_EQ(up.Feed({10, 20}), (Bytes{10, 10, 10, 20, 20}));
}

TEST(GeometryStages, BilinearInterpolatesWithTruncatedWeights)
{
    // The second output lies halfway between 0 and 200 and gives 100. The fourth lies past the
    // last source pixel and repeats 200.
    StageRun horizontal(StageBiLinearScale, Scale(2, 1, 4, 1));
    EXPECT_EQ(horizontal.Feed({0, 200}), (Bytes{0, 100, 200, 200}));

    // Thirds: the two truncated weights sum to one step below 1.0, so white comes out 254.
    StageRun thirds(StageBiLinearScale, Scale(10, 1, 3, 1));
    EXPECT_EQ(thirds.Feed(Bytes(10, 255)), (Bytes{255, 254, 254}));

    StageRun vertical(StageBiLinearScale, Scale(1, 2, 1, 3));
    EXPECT_EQ(vertical.Feed({0, 200}), (Bytes{0, 100, 200}));

    // Each channel is weighed on its own. The middle pixel lies two thirds of the way to the
    // second source, so 0→100 gives 66, 100→200 gives 166 and 200→0 gives 66, all truncated.
    CImageProcess_ScaleParameter colour = Scale(2, 1, 3, 1);
    colour.blColor = 1;
    StageRun rgb(StageBiLinearScale, colour);
    EXPECT_EQ(rgb.Feed({0, 100, 200, 100, 200, 0}), (Bytes{0, 100, 200, 66, 166, 66, 100, 200, 0}));
}

// Positions of a block that fall before its first line read the lines kept from the
// previous block.
TEST(GeometryStages, BilinearContinuesAcrossBlocks)
{
    StageRun run(StageBiLinearScale, Scale(1, 4, 1, 7));
    Bytes first = run.Feed({0, 60});
    Bytes second = run.Feed({120, 180});
    EXPECT_EQ(first, (Bytes{0, 30, 60}));
    EXPECT_EQ(second, (Bytes{90, 120, 150, 180}));
    // After Reset the stage starts the page again, so the same first block gives the same three
    // lines.
    run.processor.Reset();
    EXPECT_EQ(run.Feed({0, 60}), first);
}

// 16-bit samples, little-endian as the device sends them.
Bytes Words(std::initializer_list<uint16_t> words)
{
    Bytes b;
    for (uint16_t w : words) {
        b.push_back((uint8_t)w);
        b.push_back((uint8_t)(w >> 8));
    }
    return b;
}

// 48-bit colour and 16-bit gray pixels are picked and weighed whole: a 16-bit value is never
// split, and a weighed one carries into its high byte.
TEST(GeometryStages, SixteenBitSamplesAreScaledWhole)
{
    // Each case writes its colour flag and bytes per pixel into the block before the run. Nearest
    // gray 3→2 picks words 0 and 2 whole. The upscaler doubles colour pixels as 1,1,2,2, where
    // nearest scaling gives 1,2,2,2.
    const struct {
        const char* name;
        uint32_t stage;
        CImageProcess_ScaleParameter block;
        uint8_t colour;
        uint8_t pixelBytes;
        Bytes in;
        Bytes out;
    } cases[] = {
        {"nearest gray", StageNearestScale, Scale(3, 1, 2, 1), 0, 2, Words({0x0102, 0x0304, 0x0506}),
         Words({0x0102, 0x0506})},
        {"nearest colour", StageNearestScale, Scale(2, 1, 4, 1), 1, 6, Words({1, 2, 3, 4, 5, 6}),
         Words({1, 2, 3, 4, 5, 6, 4, 5, 6, 4, 5, 6})},
        {"bilinear gray across", StageBiLinearScale, Scale(2, 1, 4, 1), 0, 2, Words({0, 0x0200}),
         Words({0, 0x0100, 0x0200, 0x0200})},
        // Halving 0x01FE carries from the high byte into the low one: samples are weighed as
        // whole 16-bit numbers in their stored byte order.
        {"bilinear gray carries between bytes", StageBiLinearScale, Scale(2, 1, 4, 1), 0, 2, Words({0, 0x01FE}),
         Words({0, 0x00FF, 0x01FE, 0x01FE})},
        {"bilinear colour down", StageBiLinearScale, Scale(1, 2, 1, 3), 1, 6,
         Words({0x00FF, 0x1000, 0xFFFF, 0x0101, 0x3000, 0xFFFF}), Words({0x00FF, 0x1000, 0xFFFF, 0x0100, 0x2000, 0xFFFF,
                                                                          0x0101, 0x3000, 0xFFFF})},
        {"upscaler colour", StageHighQualityScaleUp, Scale(2, 1, 4, 1), 1, 6, Words({1, 2, 3, 4, 5, 6}),
         Words({1, 2, 3, 1, 2, 3, 4, 5, 6, 4, 5, 6})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CImageProcess_ScaleParameter block = c.block;
        block.blColor = c.colour;
        block.bBytesPerPixel = c.pixelBytes;
        StageRun run(c.stage, block);
        ASSERT_TRUE(run.ok);
        EXPECT_EQ(run.Feed(c.in), c.out);
    }
    // A pixel of neither 8-bit nor 16-bit samples is refused.
    CImageProcess_ScaleParameter odd = Scale(2, 1, 4, 1);
    odd.bBytesPerPixel = 4;
    EXPECT_FALSE(StageRun(StageNearestScale, odd).ok);
}

TEST(GeometryStages, HighQualityScaleUpRepeatsPixelsAndLines)
{
    // Going from 2×1 to 4×2, each pixel is written twice and the whole line is repeated once.
    StageRun run(StageHighQualityScaleUp, Scale(2, 1, 4, 2));
    EXPECT_EQ(run.Feed({5, 9}), (Bytes{5, 5, 9, 9, 5, 5, 9, 9}));
}

TEST(GeometryStages, CutDropsTopLinesOnceAndKeepsTheWindow)
{
    // Two-pixel gray lines with five top lines to drop. The first three-line block is swallowed
    // whole, and the second loses two more lines and keeps only its last, {10,11}.
    CImageProcess_CutImageParameter top{0, 0, 2, 0, 0, 5};
    StageRun run(StageCutImage, top);
    EXPECT_EQ(run.Feed(Ramp(6)).size(), 0u);
    EXPECT_EQ(run.Feed({6, 7, 8, 9, 10, 11}), (Bytes{10, 11}));
    // Reset re-arms the top cut, so the page's first block is swallowed again.
    run.processor.Reset();
    EXPECT_EQ(run.Feed(Ramp(6)).size(), 0u);

    // Four colour pixels cut by one on the left and two on the right keep only pixel 1, which is
    // bytes 3 to 5 of the ramp.
    CImageProcess_CutImageParameter sides{1, 0, 4, 1, 2, 0};
    StageRun colour(StageCutImage, sides);
    EXPECT_EQ(colour.Feed(Ramp(12)), (Bytes{3, 4, 5}));
}

TEST(GeometryStages, DelayedCutOutputsThePageLateAndKeepsItsLastLines)
{
    // Three-pixel gray lines in which line L holds L, L+10 and L+20, cut one pixel from the left.
    // With the delayed top, output lags by the top count of two. The five-line page comes out as
    // its first three lines, and its last two never leave the stage here.
    CImageProcess_CutImageParameter delayed{0, 1, 3, 1, 0, 2};
    StageRun run(StageCutImage, delayed);
    Bytes page;
    for (uint8_t line = 0; line < 5; ++line)
        page.insert(page.end(), {line, (uint8_t)(line + 10), (uint8_t)(line + 20)});
    Bytes out = run.FeedAll(SplitLines(page, 3, {1, 2}));
    EXPECT_EQ(out, (Bytes{10, 20, 11, 21, 12, 22}));
}

TEST(GeometryStages, LineDifferenceTakesEachChannelFromItsSkippedLine)
{
    // Two colour pixels per line, with red taken 8 lines back, green 4 lines back and blue
    // undelayed. Line L holds 100+L, 50+L and L.
    CImageProcess_LineDifferenceParameter skips{2, {8, 4, 0}};
    StageRun run(StageLineDifference, skips);
    Bytes page;
    for (uint8_t line = 0; line < 12; ++line)
        for (int px = 0; px < 2; ++px)
            page.insert(page.end(), {(uint8_t)(100 + line), (uint8_t)(50 + line), line});
    // The first eight 6-byte lines only fill the largest delay, so nothing comes out. After that,
    // output n takes red from line n+8, green from n+4 and blue from n, so 12 lines give 4
    // outputs.
    EXPECT_EQ(run.Feed(Bytes(page.begin(), page.begin() + 6 * 8)).size(), 0u);
    Bytes out = run.Feed(Bytes(page.begin() + 6 * 8, page.end()));
    ASSERT_EQ(out.size(), 4u * 6);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), (Bytes{108, 54, 0, 108, 54, 0}));
    EXPECT_EQ(Bytes(out.end() - 3, out.end()), (Bytes{111, 57, 3}));

    // With no channel delayed the first line is output, not swallowed.
    CImageProcess_LineDifferenceParameter none{1, {0, 0, 0}};
    StageRun direct(StageLineDifference, none);
    EXPECT_EQ(direct.Feed({1, 2, 3, 4, 5, 6}), (Bytes{1, 2, 3, 4, 5, 6}));
}

TEST(GeometryStages, MirrorPaddingAndCopy)
{
    // Two 3-byte pixels swap places, and the byte order inside each pixel is kept.
    CImageProcess_HorizontalMirrorParameter mirror{2, 3};
    StageRun m(StageHorizontalMirror, mirror);
    EXPECT_EQ(m.Feed({1, 2, 3, 4, 5, 6}), (Bytes{4, 5, 6, 1, 2, 3}));

    // Three 1-byte pixels gain two fill bytes on the left and one on the right. The seven input
    // bytes hold two whole lines, and the seventh byte, less than a line, adds nothing.
    CImageProcess_LeftRightPaddingParameter pad{3, 2, 1, 0xEE};
    StageRun p(StageLeftRightPadding, pad);
    EXPECT_EQ(p.Feed({1, 2, 3, 4, 5, 6, 7}), (Bytes{0xEE, 0xEE, 1, 2, 3, 0xEE, 0xEE, 0xEE, 4, 5, 6, 0xEE}));

    CImageProcess_PixelParameter pixel{4};
    // The copy stage returns the block as given, here three bytes against a four-pixel block.
    StageRun copy(StageNoProcessing, pixel);
    EXPECT_EQ(copy.Feed({9, 8, 7}), (Bytes{9, 8, 7}));
}

}
