// Properties over random page splits: stages that work line by line (or line pair by
// line pair) give the same page whatever the blocks, and the scaling stages always give
// the page's destination line count.
#include <cstring>
#include <functional>
#include <random>

#include "test_imageprocess_support.h"

namespace {

// One stage under test: its stage id, a byte copy of its parameter block, and the size of the
// smallest piece the stage must receive whole, for example one colour line (px * 3), one 4:2:0
// line pair (px * 3) or one 4:2:2 line pair (px * 4).
struct SplitCase {
    const char* name;
    uint32_t id;
    Bytes block;
    size_t unitBytes; // bytes of the smallest whole piece a block may hold
};

// Copies the object's bytes, padding included. The stage is later handed a pointer into this copy,
// so the returned vector must outlive the run that uses it.
template <class T> Bytes Raw(const T& block)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&block);
    return Bytes(p, p + sizeof block);
}

// Cuts the page into blocks of 1 to 7 whole units each, in order. With 60 units, if the draws
// reach 58 and the next draw is 6, the last block is clamped to the 2 units left. Bytes after the
// last whole unit are not placed in any block, so pages here are always whole multiples of the
// unit.
std::vector<Bytes> RandomSplit(const Bytes& page, size_t unit, std::mt19937& rng)
{
    std::vector<Bytes> blocks;
    // Counting in units rather than bytes keeps every block boundary on a line or line-pair edge,
    // which is the only kind of split the property is claimed for.
    const size_t units = page.size() / unit;
    size_t at = 0;
    while (at < units) {
        size_t n = std::uniform_int_distribution<size_t>(1, 7)(rng);
        n = std::min(n, units - at);
        blocks.emplace_back(page.begin() + at * unit, page.begin() + (at + n) * unit);
        at += n;
    }
    return blocks;
}

// Builds one case per stage, all at the same 40-pixel width. Each parameter struct is serialised
// with Raw, so the locals may go out of scope when this returns.
std::vector<SplitCase> Cases()
{
    // 40 is even and a multiple of 8, so 2:1 chroma groups and the lineart and halftone bit
    // packing fill whole bytes on every line.
    const uint32_t px = 40;
    std::vector<SplitCase> c;
    CImageProcess_PixelParameter pixel{px};
    CImageProcess_C24ToGrayParameter gray{px, 0.212671, 0.71516, 0.072169, 0};
    CImageProcess_G8ToLineartParameter lineart{px, 100};
    CImageProcess_G8ToHalftoneParameter halftone;
    // Zeroing first leaves every field not set below at 0, including the custom-table flag, so
    // table index 2 picks a built-in matrix.
    std::memset(&halftone, 0, sizeof halftone);
    halftone.Pixel = px;
    halftone.bTableIndex = 2;
    CImageProcess_SWGammaParameter gamma;
    gamma.dwChannels = 3;
    gamma.Pixel = px;
    // Channel t maps level i to i * (t + 3), wrapped by the byte cast, so the three tables differ.
    // For example, channel 0 maps 100 to 300, stored as 44.
    for (int t = 0; t < 3; ++t)
        for (int i = 0; i < 256; ++i)
            gamma.bGamma[t][i] = (uint8_t)(i * (t + 3));
    CImageProcess_CutImageParameter cut{1, 0, px, 3, 5, 7};
    // The two cut blocks differ only in their second field, so the same geometry is checked both
    // ways.
    CImageProcess_CutImageParameter delayed{1, 1, px, 3, 5, 7};
    CImageProcess_LineDifferenceParameter difference{px, {6, 0, 3}};
    CImageProcess_HorizontalMirrorParameter mirror{px, 3};
    CImageProcess_LeftRightPaddingParameter padding{px, 5, 2, 9};
    CImageProcess_YCCToC24Parameter ycc;
    std::memset(&ycc, 0, sizeof ycc);
    ycc.Pixel = px;
    ycc.fYCCRPart = 0.299;
    ycc.fYCCGPart = 0.587;
    ycc.fYCCBPart = 0.114;
    CImageProcess_C24ToR2YCCParameter toYcc{px, 0.299, 0.587, 0.114};
    CImageProcess_DolmenYCC422ToTrueGrayParameter trueGray;
    std::memset(&trueGray, 0, sizeof trueGray);
    trueGray.Pixel = px;
    c.push_back({"colour to gray 8", StageC24ToG8, Raw(gray), px * 3});
    c.push_back({"colour to gray 16", StageC24ToG16, Raw(gray), px * 3});
    c.push_back({"colour to 48 bits", StageC24ToC48, Raw(pixel), px * 3});
    c.push_back({"gray to 16 bits", StageG8ToG16, Raw(pixel), px});
    c.push_back({"lineart", StageG8ToLineart, Raw(lineart), px});
    c.push_back({"halftone", StageG8ToHalftone, Raw(halftone), px});
    c.push_back({"gamma", StageSWGamma, Raw(gamma), px * 3});
    c.push_back({"colour pack", StageMarloColorPack, Raw(pixel), px * 3});
    c.push_back({"colour unpack", StageBackgroundColorUnpack, Raw(pixel), px * 3});
    c.push_back({"mirror", StageHorizontalMirror, Raw(mirror), px * 3});
    c.push_back({"padding", StageLeftRightPadding, Raw(padding), px});
    c.push_back({"copy", StageNoProcessing, Raw(pixel), px});
    c.push_back({"cut", StageCutImage, Raw(cut), px * 3});
    c.push_back({"delayed cut", StageCutImage, Raw(delayed), px * 3});
    c.push_back({"line difference", StageLineDifference, Raw(difference), px * 3});
    c.push_back({"YCC 4:2:0 to colour", StageR2YCCToC24, Raw(ycc), px * 3});
    // The 4:2:2 colour case reuses the 4:2:0 parameter block. Its unit is px * 4 bytes, which is
    // two Y planes plus Cb and Cr for one line pair.
    c.push_back({"YCC 4:2:2 to colour", StageDolmenYCC422ToC24, Raw(ycc), px * 4});
    c.push_back({"YCC 4:2:2 to gray", StageDolmenYCC422ToTrueGray, Raw(trueGray), px * 4});
    // The input is RGB and the output is 4:2:0, so the unit is two colour lines: px * 6 bytes.
    c.push_back({"colour to YCC 4:2:0", StageC24ToR2YCC, Raw(toYcc), px * 6});
    return c;
}

TEST(StageProperties, OutputDoesNotDependOnHowThePageIsSplit)
{
    // The fixed seed gives the same splits on every run, so a failing round can be repeated.
    std::mt19937 rng(20261214);
    for (const SplitCase& c : Cases()) {
        // Sixty units per page. Seeding the pattern with the stage id gives each stage different
        // data.
        Bytes page = Pattern(c.unitBytes * 60, c.id);
        // Points at the case's own byte copy, which stays alive for the whole loop body. The list
        // constructor is used because the block is raw bytes, not a typed struct.
        CImageProcess_InitializeParameter entry{c.id, const_cast<uint8_t*>(c.block.data())};
        StageRun whole(1, &entry);
        ASSERT_TRUE(whole.ok) << c.name;
        const Bytes expected = whole.Feed(page);
        // An empty result would make every later comparison pass trivially.
        ASSERT_FALSE(expected.empty()) << c.name;
        for (int round = 0; round < 20; ++round) {
            // Reset before each round makes stages that carry state from line to line, such as the
            // halftone row, start the page afresh, exactly as the whole-page run did.
            ASSERT_TRUE(whole.processor.Reset());
            EXPECT_EQ(whole.FeedAll(RandomSplit(page, c.unitBytes, rng)), expected) << c.name << " round " << round;
        }
    }
}

// Random source and destination sizes in both directions, gray on even rounds and colour on odd
// ones. The page is fed in random whole-line blocks, and only the total byte count is checked.
TEST(StageProperties, ScalingTotalsTheDestinationLineCount)
{
    std::mt19937 rng(7);
    for (uint32_t id : {StageNearestScale, StageBiLinearScale})
        for (int round = 0; round < 60; ++round) {
            CImageProcess_ScaleParameter p{};
            p.dwSrcWidth = std::uniform_int_distribution<uint32_t>(1, 50)(rng);
            p.dwDestWidth = std::uniform_int_distribution<uint32_t>(1, 50)(rng);
            p.dwSrcLength = std::uniform_int_distribution<uint32_t>(1, 300)(rng);
            p.dwDestLength = std::uniform_int_distribution<uint32_t>(1, 300)(rng);
            p.blColor = round % 2;
            StageRun run(id, p);
            ASSERT_TRUE(run.ok);
            // Colour is 3 bytes per pixel. A source width of 7 in colour gives 21 bytes per line.
            const size_t lineIn = p.dwSrcWidth * (p.blColor ? 3 : 1);
            const size_t lineOut = p.dwDestWidth * (p.blColor ? 3 : 1);
            Bytes page = Pattern(lineIn * p.dwSrcLength, round);
            // One source line per unit, so each block holds 1 to 7 lines and the last may hold
            // fewer.
            Bytes out = run.FeedAll(RandomSplit(page, lineIn, rng));
            // For example, a destination width of 12 in gray with 5 destination lines must total
            // 60 bytes, however the source lines were grouped.
            EXPECT_EQ(out.size(), lineOut * p.dwDestLength)
                << id << ": " << p.dwSrcLength << " -> " << p.dwDestLength << " lines";
        }
}

}
