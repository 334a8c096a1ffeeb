// Colour and tone conversion stages: worked values, bit packing, the halftone row across
// blocks and pages, error diffusion's start values and edge rule, software gamma.
#include <cstring>

#include "test_imageprocess_support.h"

namespace {

CImageProcess_C24ToGrayParameter Gray(uint32_t pixel, uint8_t filter)
{
    return CImageProcess_C24ToGrayParameter{pixel, 0.212671, 0.71516, 0.072169, filter};
}

TEST(ToneStages, WorkedValues)
{
    struct Case {
        const char* name;
        uint32_t id;
        CImageProcess_C24ToGrayParameter gray;
        Bytes in;
        Bytes out;
    };
    const Case cases[] = {
        {"white weighs to 254", StageC24ToG8, Gray(1, 0), {255, 255, 255}, {254}},
        {"green filter", StageC24ToG8, Gray(1, 2), {10, 20, 30}, {20}},
        {"blue filter", StageC24ToG8, Gray(1, 3), {10, 20, 30}, {30}},
        {"filter 4 weighs like none", StageC24ToG8, Gray(1, 4), {10, 20, 30}, {18}},
        {"16-bit gray doubles each byte", StageC24ToG16, Gray(2, 0), {10, 20, 30, 0, 255, 0}, {18, 18, 182, 182}},
        {"red filter to 16 bits", StageC24ToG16, Gray(1, 1), {10, 20, 30}, {10, 10}},
    };
    for (const Case& c : cases) {
        StageRun run(c.id, c.gray);
        ASSERT_TRUE(run.ok) << c.name;
        EXPECT_EQ(run.Feed(c.in), c.out) << c.name;
    }
    CImageProcess_PixelParameter pixel{3};
    for (uint32_t id : {StageC24ToC48, StageG8ToG16}) {
        StageRun run(id, pixel);
        EXPECT_EQ(run.Feed({1, 2, 3}), (Bytes{1, 1, 2, 2, 3, 3}));
    }
}

TEST(ToneStages, LineartThresholdKeepsItsLevelBlack)
{
    CImageProcess_G8ToLineartParameter block{16, 128};
    StageRun run(StageG8ToLineart, block);
    Bytes line = {128, 129, 0, 255, 128, 129, 127, 200, 0, 0, 0, 0, 255, 255, 255, 255};
    EXPECT_EQ(run.Feed(line), (Bytes{0xAA, 0xF0}));
}

// A custom matrix whose rows 0 to 3 let a level of 100 through as white and rows 4 to 7
// make it black shows which row each line takes.
TEST(ToneStages, HalftoneRowsContinueAcrossBlocksAndRestartEachPage)
{
    CImageProcess_G8ToHalftoneParameter block;
    std::memset(&block, 0, sizeof block);
    block.Pixel = 8;
    block.blCustomHalftoneTable = 1;
    for (int r = 0; r < 8; ++r)
        std::memset(block.bCustomTable + 8 * r, r * 32, 8);
    StageRun run(StageG8ToHalftone, block);
    const Bytes threeLines(24, 100);
    EXPECT_EQ(run.Feed(threeLines), (Bytes{0x00, 0x00, 0x00}));
    EXPECT_EQ(run.Feed(threeLines), (Bytes{0x00, 0xFF, 0xFF}));
    ASSERT_TRUE(run.processor.Reset());
    EXPECT_EQ(run.Feed(threeLines), (Bytes{0x00, 0x00, 0x00}));
}

// Lines whose width is not a multiple of 8 do not start on a byte: a pixel's column is its
// place in the block, its row its line. Every threshold of the matrix differs, and every
// other pixel sits exactly on its own threshold (black) or one above it (white).
TEST(ToneStages, HalftoneColumnsRunThroughTheBlockOnOddWidths)
{
    struct Case {
        uint32_t pixel;
        uint32_t lines;
    };
    for (const Case& c : {Case{5, 8}, Case{12, 2}, Case{3, 16}}) {
        CImageProcess_G8ToHalftoneParameter block;
        std::memset(&block, 0, sizeof block);
        block.Pixel = c.pixel;
        block.blCustomHalftoneTable = 1;
        for (int i = 0; i < 64; ++i)
            block.bCustomTable[i] = (uint8_t)(10 + 2 * i);
        StageRun run(StageG8ToHalftone, block);
        Bytes in(c.pixel * c.lines);
        for (uint32_t i = 0; i < in.size(); ++i)
            in[i] = (uint8_t)(block.bCustomTable[(i / c.pixel) % 8 * 8 + i % 8] + i % 2);
        EXPECT_EQ(run.Feed(in), Bytes(in.size() / 8, 0xAA)) << c.pixel << " pixels";
    }
}

TEST(ToneStages, HalftoneBuiltInMatrices)
{
    struct Case {
        uint8_t index;
        uint8_t level;
        Bytes out;
    };
    // Row 0 of matrix 1 is 127 140 130 144 134 147 124 137; matrix 9 repeats matrix 4's
    // tile 124 137 97 110; an index above 15 takes matrix 0 (127 201 174 147 120 46 73 100).
    const Case cases[] = {{1, 140, {0x54}}, {9, 120, {0xCC}}, {4, 120, {0xCC}}, {40, 140, {0x70}}};
    for (const Case& c : cases) {
        CImageProcess_G8ToHalftoneParameter block;
        std::memset(&block, 0, sizeof block);
        block.Pixel = 8;
        block.bTableIndex = c.index;
        StageRun run(StageG8ToHalftone, block);
        EXPECT_EQ(run.Feed(Bytes(8, c.level)), c.out) << (int)c.index;
    }
}

TEST(ToneStages, ErrorDiffusionStartsFromMinusOneAndStopsAtEdges)
{
    CImageProcess_PixelParameter pixel{8};
    StageRun run(StageG8ToErrorDiffusion, pixel);
    // Flat 128: the first pixel is white (127 - 1), its error 126 makes the second black.
    Bytes flat = run.Feed(Bytes(8, 128));
    ASSERT_EQ(flat.size(), 1u);
    EXPECT_EQ(flat[0] & 0xC0, 0x40);

    // A darkness of 128 beside white: the edge measure is 256, no error is added and the
    // pixel is black; the same level on a flat line takes the start error -1 and is white.
    run.processor.Reset();
    Bytes edge = {127, 255, 255, 255, 255, 255, 255, 255};
    EXPECT_EQ(run.Feed(edge)[0] & 0x80, 0x80);
    run.processor.Reset();
    EXPECT_EQ(run.Feed(Bytes(8, 127))[0] & 0x80, 0x00);
}

TEST(ToneStages, ErrorDiffusionPagesRepeatAfterReset)
{
    CImageProcess_PixelParameter pixel{24};
    StageRun run(StageG8ToErrorDiffusion, pixel);
    Bytes page = Pattern(24 * 10, 7);
    std::vector<Bytes> blocks = SplitLines(page, 24, {4, 6});
    Bytes first = run.FeedAll(blocks);
    EXPECT_EQ(first.size(), 30u);
    run.processor.Reset();
    EXPECT_EQ(run.FeedAll(blocks), first);
}

TEST(ToneStages, SoftwareGammaMapsEachChannelThroughItsTable)
{
    CImageProcess_SWGammaParameter block;
    for (int i = 0; i < 256; ++i) {
        block.bGamma[0][i] = (uint8_t)(255 - i);
        block.bGamma[1][i] = (uint8_t)(i / 2);
        block.bGamma[2][i] = 7;
    }
    block.dwChannels = 3;
    block.Pixel = 2;
    StageRun colour(StageSWGamma, block);
    EXPECT_EQ(colour.Feed({0, 100, 50, 255, 255, 0}), (Bytes{255, 50, 7, 0, 127, 7}));
    block.dwChannels = 1;
    StageRun gray(StageSWGamma, block);
    EXPECT_EQ(gray.Feed({0, 100, 50}), (Bytes{255, 155, 205}));
}

}
