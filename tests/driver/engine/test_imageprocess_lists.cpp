// The base profile's image and background stage lists for a table of caller and device
// formats, and a sweep over a parameter grid that runs every built image list on a page.
#include <cstring>
#include <string>
#include <vector>

#include "CScanner.h"
#include "ImageProcessListString.h"
#include "drv_test_support.h"
#include "test_imageprocess_support.h"
#include "vlapi.h"

namespace {

tagScanParameter Caller(uint8_t mode, uint8_t bits, uint16_t res, uint16_t width = 2400, uint16_t length = 300)
{
    // Zeroing first leaves every field that is not set below at zero. Width and length are in
    // 300-dpi units. At 50 dpi, a width of 2550 gives 425 pixels, rounded down to a multiple of 8
    // as 424, and a length of 300 gives 50 lines.
    tagScanParameter p;
    std::memset(&p, 0, sizeof p);
    p.ScanMode = mode;
    p.BitPerPixel = bits;
    p.XRes = p.YRes = res;
    p.Width = width;
    p.Length = length;
    p.PixelNum = (uint16_t)(width * res / 300 / 8 * 8);
    p.LineNum = (uint16_t)(length * res / 300);
    p.ScanMethod = 1;
    p.byBackgroundLines = 4;
    return p;
}

class StageListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every case shares these fixed inquiry bytes. The 2550 stored high byte first at 85 and
        // 86 reappears as the source width in the expected 300-dpi lists. Byte 94 is left for each
        // case to set.
        std::memset(&InquiryData, 0, sizeof InquiryData);
        uint8_t* q = InquiryData.bData;
        q[54] = q[55] = 1;
        q[56] = 2;
        q[57] = q[58] = q[59] = 8;
        q[63] = 5;
        q[67] = 4;
        q[85] = 2550 >> 8;
        q[86] = 2550 & 0xFF;
        q[87] = 0x10;
        // Identity gamma tables leave samples unchanged wherever a list applies them.
        for (int t = 0; t < 8; ++t)
            for (int i = 0; i < 256; ++i)
                bGammaTable[t][i] = (uint8_t)i;
    }
    void TearDown() override
    {
        // The profile a test points pScanner at is local to that test, so the global is cleared
        // here as well as after each case.
        pScanner = nullptr;
        std::memset(&InquiryData, 0, sizeof InquiryData);
    }
};

// features is passed to FeatureList. marloPlanes chooses inquiry byte 94, quality goes to
// SetQualityMode, and the two strings are the expected ImageProcessListToString text for lists 0
// and 3.
struct ListCase {
    const char* name;
    std::vector<unsigned> features;
    bool marloPlanes;
    bool quality;
    tagScanParameter caller;
    const char* image;
    const char* background;
};

// Returns a copy with the halftone pattern number and ExtScanParam replaced.
tagScanParameter With(tagScanParameter p, uint8_t pattern, uint16_t ext = 0)
{
    p.HTPatternNo = pattern;
    p.ExtScanParam = ext;
    return p;
}

TEST_F(StageListTest, ListsForCallerAndDeviceFormats)
{
    // An empty string means the list has no stages. At 50 dpi the lists scale from 637 pixels and
    // 75 lines to the caller's 424 and 50. With ExtScanParam 0x2000 the lengths become zero and
    // the fraction 50/75 is used instead. With 0x4000 the image list uses the same stage as the
    // no-quality case.
    const ListCase cases[] = {
        {"colour as asked", {}, false, true, Caller(4, 24, 300), "", "20{2550,4,2400,4,0,0,0,1,0} 26{2400}"},
        {"colour from planes", {}, true, true, Caller(4, 24, 300), "18{2400}",
         "18{2550} 20{2550,4,2400,4,0,0,0,1,0} 26{2400}"},
        {"background as wide as the page", {20}, false, true, Caller(4, 24, 300), "", "26{2400}"},
        {"planar background as wide as the page", {20}, true, true, Caller(4, 24, 300), "18{2400}", ""},
        {"lineart scanned as gray", {44}, false, true, Caller(0, 1, 300), "28{1,2400} 13{2400,128}",
         "20{2550,4,2400,4,0,0,0,0,0} 13{2400,128}"},
        {"halftone 3 by the driver", {31, 20}, false, true, With(Caller(1, 1, 300), 3), "14{2400,0,2}",
         "14{2400,0,2}"},
        {"halftone 7 beyond the driver's five", {31, 20}, false, true, With(Caller(1, 1, 300), 7), "15{2400}",
         "15{2400}"},
        {"halftone 3 through the inquiry table", {44, 20}, false, true, With(Caller(1, 1, 300), 3),
         "28{1,2400} 14{2400,0,3}", "14{2400,0,3}"},
        {"gray at 50 dpi, bilinear", {}, false, true, Caller(2, 8, 50, 2550), "19{637,75,424,50,0,0,0,0,0}",
         "20{637,4,424,4,0,0,0,0,0}"},
        {"gray at 50 dpi, nearest without quality", {}, false, false, Caller(2, 8, 50, 2550),
         "20{637,75,424,50,0,0,0,0,0}", "20{637,4,424,4,0,0,0,0,0}"},
        {"continuous gray at 50 dpi scales by rate", {}, false, true, With(Caller(2, 8, 50, 2550), 0, 0x2000),
         "19{637,0,424,0,50,75,0,0,1}", "20{637,4,424,4,0,0,0,0,0}"},
        {"nearest asked for", {}, false, true, With(Caller(2, 8, 50, 2550), 0, 0x4000),
         "20{637,75,424,50,0,0,0,0,0}", "20{637,4,424,4,0,0,0,0,0}"},
        {"48-bit colour at 50 dpi scales whole 6-byte pixels", {}, false, false, Caller(4, 48, 50, 2550),
         "20{637,75,424,50,0,0,0,1,0,6}", "20{637,4,424,4,0,0,0,1,0,6}"},
        {"16-bit gray at 50 dpi scales whole 2-byte pixels", {}, false, true, Caller(2, 16, 50, 2550),
         "19{637,75,424,50,0,0,0,0,0,2}", "20{637,4,424,4,0,0,0,0,0,2}"},
        {"device JPEG at 50 dpi gets no geometry", {}, false, true, Caller(7, 24, 50, 2550), "",
         "20{637,4,424,4,0,0,0,1,0} 26{424}"},
        {"colour switched to YCC 4:2:0", {3}, false, false, Caller(4, 24, 300),
         "16{2400,0.299,0.587,0.114,1}",
         "16{2550,0.299,0.587,0.114,1} 20{2550,4,2400,4,0,0,0,1,0} 26{2400}"},
        {"48-bit colour from YCC widens", {3}, false, false, Caller(4, 48, 300),
         "16{2400,0.299,0.587,0.114,1} 4{2400}", "16{2550,0.299,0.587,0.114,1} 20{2550,4,2400,4,0,0,0,1,0} 4{2400}"},
        {"caller YCC from colour", {}, false, true, Caller(6, 12, 300), "17{2400,0.299,0.587,0.114}",
         "20{2550,4,2400,4,0,0,0,1,0} 17{2400,0.299,0.587,0.114}"},
        {"gray 16 from colour", {20}, false, true, Caller(2, 16, 300), "", ""},
        {"window widened for gray", {33, 20}, false, true, Caller(2, 8, 300), "22{0,0,2402,1,1,0}", "20{2402,4,2400,4,0,0,0,0,0}"},
        {"window widened for colour", {33, 20}, false, true, Caller(4, 24, 300), "22{1,0,2402,1,1,0}",
         "20{2402,4,2400,4,0,0,0,1,0} 26{2400}"},
        {"window widened for lineart", {33, 20}, false, true, Caller(0, 1, 300), "22{0,0,302,1,1,0}",
         "20{2416,4,2400,4,0,0,1,0,0}"},
    };
    for (const ListCase& c : cases) {
        const std::vector<Device_Features> list = FeatureList(c.features);
        // Byte 94 is set before the profile is built, so each case's constructor and later calls
        // see its own plane setting.
        InquiryData.bData[94] = c.marloPlanes ? 0x40 : 0;
        CScanner profile(list.data());
        pScanner = &profile;
        profile.SetQualityMode(c.quality);
        profile.SetScanParameter(&c.caller);
        unsigned count;
        CImageProcess_InitializeParameter* entries;
        // List 0 is compared as the image list and list 3 as the background list. Each call
        // overwrites count and entries.
        profile.GetImageProcessVariable(0, &count, &entries);
        EXPECT_EQ(ImageProcessListToString(count, entries), c.image) << c.name;
        profile.GetImageProcessVariable(3, &count, &entries);
        EXPECT_EQ(ImageProcessListToString(count, entries), c.background) << c.name;
        pScanner = nullptr;
    }
}

}

namespace {

uint64_t LineBytes(unsigned bits, uint32_t pixels)
{
    // Widening to 64 bits keeps pixels × bits from overflowing. Partial bytes are truncated: 250
    // one-bit pixels give 31 bytes.
    return (uint64_t)pixels * bits / 8;
}

// Every base list of the grid stays within its room, and the image list run on a whole
// device page yields whole caller lines: the caller's line count when the list scales,
// the device's otherwise.
TEST_F(StageListTest, SweepOfBaseListsOverAParameterGrid)
{
    struct Format {
        uint8_t mode, bits;
    };
    // The grid runs 9 formats, 4 resolutions, 8 feature sets and 8 variants, 2304 combinations in
    // all.
    const Format formats[] = {{0, 1}, {1, 1}, {2, 8}, {2, 16}, {4, 24}, {4, 48}, {6, 12}, {7, 24}, {11, 8}};
    const uint16_t resolutions[] = {50, 75, 150, 300};
    const std::vector<std::vector<unsigned>> featureSets = {{}, {44}, {31}, {33}, {3, 5}, {20}, {44, 33}, {39}};
    int chains = 0;
    for (const Format& f : formats)
        for (uint16_t res : resolutions)
            for (const auto& features : featureSets)
                for (int variant = 0; variant < 8; ++variant) {
                    const std::vector<Device_Features> list = FeatureList(features);
                    // Variant bit 0 selects planar colour. Bit 1 turns on quality and picks
                    // halftone pattern 3 rather than 7. Bit 2 sets ExtScanParam 0x4000.
                    InquiryData.bData[94] = (variant & 1) ? 0x40 : 0;
                    CScanner profile(list.data());
                    pScanner = &profile;
                    profile.SetQualityMode((variant & 2) != 0);
                    // The small 250-by-40 page keeps 2304 full runs quick.
                    tagScanParameter caller = Caller(f.mode, f.bits, res, 250, 40);
                    caller.ExtScanParam = (variant & 4) ? 0x4000 : 0;
                    caller.HTPatternNo = (variant & 2) ? 3 : 7;
                    profile.SetScanParameter(&caller);
                    tagScanParameter device;
                    profile.GetNewScanParameter(&device);
                    const std::string where = std::to_string(f.mode) + "/" + std::to_string(f.bits) + " at " +
                                              std::to_string(res) + " variant " + std::to_string(variant) +
                                              " features " + std::to_string(features.size() ? features[0] : 0);
                    unsigned count;
                    CImageProcess_InitializeParameter* entries;
                    // List 2 and list 0 must each fit CScanner::StageListSize. The second call
                    // leaves count and entries on the image list, which is the one run below.
                    profile.GetImageProcessVariable(2, &count, &entries);
                    ASSERT_LE(count, (unsigned)CScanner::StageListSize) << where;
                    profile.GetImageProcessVariable(0, &count, &entries);
                    ASSERT_LE(count, (unsigned)CScanner::StageListSize) << where;
                    pScanner = nullptr;
                    // For device modes 7 to 11 the image list is expected to be empty, and the
                    // page is not run.
                    if (device.ScanMode >= 7 && device.ScanMode <= 11) {
                        EXPECT_EQ(count, 0u) << where;
                        continue;
                    }
                    StageRun run(count, entries);
                    ASSERT_TRUE(run.ok) << where << ": " << ImageProcessListToString(count, entries);
                    const uint32_t deviceLines = device.LineNum;
                    const uint64_t deviceLineBytes = LineBytes(device.BitPerPixel, device.PixelNum);
                    // The page is one whole device page. SplitLines cuts it into pieces sized from
                    // the pattern {2, 6, 4}, so stages see uneven blocks.
                    Bytes page = Pattern(deviceLineBytes * deviceLines, deviceLines);
                    Bytes out = run.FeedAll(SplitLines(page, deviceLineBytes, {2, 6, 4}));
                    const uint64_t callerLineBytes = LineBytes(caller.BitPerPixel, caller.PixelNum);
                    const std::string text = where + ": " + ImageProcessListToString(count, entries);
                    // The output must divide into whole caller lines. Its count is the caller's
                    // when the profile resamples, and otherwise the device's count unchanged.
                    ASSERT_EQ(out.size() % callerLineBytes, 0u) << text;
                    const bool scales = profile.blResample;
                    EXPECT_EQ(out.size() / callerLineBytes, scales ? caller.LineNum : deviceLines) << text;
                    ++chains;
                }
    // Requiring more than 1000 runs keeps the skip branch from silently taking most of the grid.
    EXPECT_GT(chains, 1000);
}

}
