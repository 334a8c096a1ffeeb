// Model profiles: the feature set, the registered profile's constructor values and model
// answers, its scan-parameter rules (caller record in, device record out), the base
// class's rules and the SET WINDOW descriptor bytes.
#include <gtest/gtest.h>

#include <cstring>

#include "CScanner.h"
#include "CTarro06.h"
#include "CTarro19.h"
#include "usbsim.h"
#include "vlapi.h"

namespace {

// Packed record fields are compared by value: a reference to one may be misaligned.
template <typename T> T Val(T value) { return value; }

// Width and length are in 300-dpi units, and the pixel and line counts are scaled from them: the
// defaults at 100 dpi give 2550*100/300 = 850 pixels and 3300*100/300 = 1100 lines.
tagScanParameter Param(uint8_t mode, uint8_t bits, uint16_t xres, uint16_t yres, uint16_t width = 2550,
                       uint16_t length = 3300)
{
    tagScanParameter p;
    // Every field not set below starts at zero, so each case differs from the defaults only in
    // what it sets.
    std::memset(&p, 0, sizeof p);
    p.ScanMode = mode;
    p.BitPerPixel = bits;
    p.XRes = xres;
    p.YRes = yres;
    p.Width = width;
    p.Length = length;
    p.PixelNum = (uint16_t)(width * xres / 300);
    p.LineNum = (uint16_t)(length * yres / 300);
    p.ScanMethod = 1;
    p.byBackgroundLines = 5;
    return p;
}

class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test starts from the simulator's default inquiry bytes and with the global pScanner
        // pointing at the profile under test.
        usbsim_default_inquiry(InquiryData.bData);
        pScanner = &profile;
    }
    void TearDown() override
    {
        // The globals are reset so that no test sees the inquiry bytes or the profile pointer of a
        // test before it.
        pScanner = nullptr;
        std::memset(&InquiryData, 0, sizeof InquiryData);
    }
    // gSaveScanParameter takes the caller record before SetScanParameter runs, and the device
    // record is then read back with GetNewScanParameter.
    tagScanParameter Run(const tagScanParameter& caller)
    {
        gSaveScanParameter = caller;
        profile.SetScanParameter(&caller);
        tagScanParameter device;
        profile.GetNewScanParameter(&device);
        return device;
    }
    CTarro06 profile;
};

TEST(FeatureSet, BuiltFromZeroEndedList)
{
    // The list ends at DeviceFeaturesEnd, and only features 9 and 10 read as on; an empty list and
    // the default constructor give no features at all.
    const Device_Features list[] = {DF(9), DF(10), DeviceFeaturesEnd};
    CScanner withList(list);
    for (unsigned n = 1; n <= 71; ++n)
        EXPECT_EQ(n == 9 || n == 10, withList.GetFeature(DF(n))) << n;
    const Device_Features empty[] = {DeviceFeaturesEnd};
    CScanner emptyList(empty);
    CScanner noList;
    for (unsigned n = 1; n <= 71; ++n) {
        EXPECT_FALSE(emptyList.GetFeature(DF(n)));
        EXPECT_FALSE(noList.GetFeature(DF(n)));
    }
}

TEST(FeatureSet, RegisteredProfileFeatures)
{
    CTarro06 t06;
    CTarro19 t19;
    // CTarro19 has exactly these features among 1 to 67, and CTarro06 has the same set plus
    // feature 40.
    const unsigned expected[] = {9, 10, 11, 13, 16, 17, 20, 37, 38, 50, 51, 53};
    for (unsigned n = 1; n <= 67; ++n) {
        bool inT19 = std::find(std::begin(expected), std::end(expected), n) != std::end(expected);
        EXPECT_EQ(inT19, t19.GetFeature(DF(n))) << n;
        EXPECT_EQ(inT19 || n == 40, t06.GetFeature(DF(n))) << n;
    }
}

TEST(RegisteredProfile, ConstructorValuesAndModelAnswers)
{
    CTarro06 t06;
    CTarro19 t19;
    // Val copies the packed field, so EXPECT_EQ never takes a reference to it.
    EXPECT_EQ(0x40000u, Val(t06.dwTransferSize));
    EXPECT_TRUE(t06.GetQualityMode());
    EXPECT_FALSE(t19.GetQualityMode());
    EXPECT_EQ(0u, t06.GetDuplexMultiFeedStyle());
    EXPECT_FALSE(t06.IsR2EOPStyle());
    EXPECT_EQ(3u, t06.GetFlashRAMCCDType());
    EXPECT_EQ(1u, t06.GetEndorserErrorCancelLevel());
    struct {
        uint8_t mode;
        uint32_t duplex;
    } modes[] = {{6, 3}, {7, 5}, {11, 5}, {12, 3}, {0, 3}, {4, 3}};
    for (auto m : modes) {
        tagScanParameter p = Param(m.mode, 8, 300, 300);
        EXPECT_EQ(m.duplex, t06.GetDuplexMode(&p)) << int(m.mode);
    }
    // Create returns a new CTarro06 that has feature 40, owned here by the unique_ptr.
    std::unique_ptr<CScanner> made(CTarro06::Create());
    EXPECT_TRUE(made->GetFeature(DF(40)));
}

TEST(RegisteredProfile, DestroyedThroughBaseRunsDerivedDestructor)
{
    // The counter is static so that the destructor of the local struct can reach it.
    static int destroyed;
    destroyed = 0;
    struct Counting : CTarro06 {
        ~Counting() override { ++destroyed; }
    };
    // Deleting through a CScanner pointer runs ~Counting only when the base destructor is virtual,
    // and the count of 1 checks exactly that.
    CScanner* profile = new Counting();
    delete profile;
    EXPECT_EQ(1, destroyed);
}

TEST_F(ProfileTest, ResolutionFloorsAndModeChanges)
{
    // Inquiry byte 55 is set to 8 for every case in this table.
    InquiryData.bData[55] = 8;
    struct Case {
        const char* name;
        tagScanParameter in;
        uint8_t mode, bits;
        uint16_t xres, yres, pixels;
        bool resample;
        uint32_t rightCut;
    } cases[] = {
        {"lineart 100 dpi", Param(0, 1, 100, 100), 2, 8, 100, 100, 848, true, 0},
        {"lineart 100 dpi narrow caller", [] { auto p = Param(0, 1, 100, 100); p.PixelNum = 800; return p; }(), 2, 8,
         100, 100, 848, false, 48},
        {"halftone 150x75", Param(1, 1, 150, 75), 2, 8, 100, 100, 848, true, 0},
        {"gray 60x300", Param(2, 8, 60, 300, 1000), 2, 8, 75, 75, 248, true, 0},
        {"gray 60x60", Param(2, 8, 60, 60, 1000), 2, 8, 75, 75, 248, true, 0},
        {"colour 300", Param(4, 24, 300, 300), 4, 24, 300, 300, 2550, false, 0},
        {"lineart 300", Param(0, 1, 300, 300), 0, 1, 300, 300, 2550, false, 0},
        {"jpeg 50", Param(8, 24, 50, 50), 8, 24, 50, 50, 425, false, 0},
        {"mode 5 at 50", Param(5, 8, 50, 50), 5, 8, 50, 50, 425, false, 0},
        {"ycc goes back to rgb", Param(6, 12, 300, 300), 4, 24, 300, 300, 2550, false, 0},
    };
    // For lineart 100 dpi the device scans 8-bit gray with resampling, 848 pixels wide. When the
    // caller asks for only 800 pixels, resampling is off and the 48 extra pixels go to the right
    // cut. Resolutions below 75 are raised to 75 (60 becomes 75), and halftone 150x75 goes to
    // 100x100. The widths 848 and 248 are the caller's 850 and 250 rounded down to a multiple of
    // 8.
    for (const Case& c : cases) {
        tagScanParameter out = Run(c.in);
        EXPECT_EQ(c.mode, out.ScanMode) << c.name;
        EXPECT_EQ(c.bits, out.BitPerPixel) << c.name;
        EXPECT_EQ(c.xres, Val(out.XRes)) << c.name;
        EXPECT_EQ(c.yres, Val(out.YRes)) << c.name;
        EXPECT_EQ(c.pixels, Val(out.PixelNum)) << c.name;
        EXPECT_EQ(c.resample, profile.blResample) << c.name;
        EXPECT_EQ(c.rightCut, Val(profile.dwRightCutCount)) << c.name;
        // None of these cases cuts anything on the left.
        EXPECT_EQ(0u, Val(profile.dwLeftCutCount)) << c.name;
    }
}

TEST_F(ProfileTest, BackgroundLines)
{
    struct Case {
        uint8_t mode, bits, in, out;
    } cases[] = {{4, 24, 0, 1}, {6, 12, 0, 2}, {8, 24, 0, 0}, {2, 8, 200, 100}, {2, 8, 37, 37}, {2, 8, 100, 100}};
    for (const Case& c : cases) {
        tagScanParameter p = Param(c.mode, c.bits, 300, 300);
        p.byBackgroundLines = c.in;
        // ScanMethod is 0 here instead of Param's 1.
        p.ScanMethod = 0;
        EXPECT_EQ(c.out, Run(p).byBackgroundLines) << int(c.mode) << "/" << int(c.in);
    }
}

TEST_F(ProfileTest, LineCountPaddingAndWriteBack)
{
    struct Case {
        uint16_t lineNum, hiLine, length, hiLength;
        uint16_t outLine, outHiLine;
        uint32_t padding;
    } cases[] = {
        {1001, 0, 3300, 0, 1004, 0, 3},
        {1000, 0, 3300, 0, 1000, 0, 0},
        {4464, 1, 3300, 0, 4464, 1, 0},
        {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0},
    };
    // The line count is padded up to a multiple of 4: 1001 becomes 1004 with 3 padding lines, and
    // 1000 needs none. The high word is kept, and an all-0xFFFF count is left as it is with no
    // padding, so it does not wrap. The length is written back unchanged.
    for (const Case& c : cases) {
        tagScanParameter p = Param(2, 8, 300, 300);
        p.LineNum = c.lineNum;
        p.HiWordLineNum = c.hiLine;
        p.Length = c.length;
        p.HiWordLength = c.hiLength;
        tagScanParameter out = Run(p);
        EXPECT_EQ(c.outLine, Val(out.LineNum)) << c.lineNum;
        EXPECT_EQ(c.outHiLine, Val(out.HiWordLineNum)) << c.lineNum;
        EXPECT_EQ(c.length, Val(out.Length)) << c.lineNum;
        EXPECT_EQ(c.hiLength, Val(out.HiWordLength)) << c.lineNum;
        EXPECT_EQ(c.padding, Val(profile.dwPaddingLineCount)) << c.lineNum;
    }
}

TEST_F(ProfileTest, LineBoundaryAndDemultiplexingCount)
{
    struct Case {
        uint8_t inq91;
        uint16_t interlace;
        uint8_t method, mode;
        uint32_t boundary, demux;
    } cases[] = {
        {8, 3, 4, 2, 12, 3}, {8, 3, 4, 6, 4, 6}, {0, 3, 4, 2, 4, 3},  {8, 0, 4, 2, 4, 1},
        {8, 6, 4, 4, 12, 6}, {8, 5, 4, 6, 4, 10}, {8, 0, 4, 6, 4, 2}, {8, 3, 1, 2, 4, 3},
    };
    for (const Case& c : cases) {
        // The interlace count goes into inquiry bytes 142 and 143, high byte first.
        InquiryData.bData[91] = c.inq91;
        InquiryData.bData[142] = (uint8_t)(c.interlace >> 8);
        InquiryData.bData[143] = (uint8_t)c.interlace;
        tagScanParameter p = Param(c.mode, 8, 300, 300);
        p.ScanMethod = c.method;
        // Both records are set directly instead of through Run, so the two getters read exactly
        // this record.
        profile.SaveScanParameter = p;
        profile.NewScanParameter = p;
        // The boundary is 12 only when byte 91 is 8, the interlace count is nonzero, ScanMethod is
        // 4 and the mode is 2 or 4; every other row gives 4. The demux count is the interlace
        // count (at least 1) in modes 2 and 4, and twice that in mode 6: 5 gives 10 and 0 gives 2.
        EXPECT_EQ(c.boundary, profile.GetLineBoundary()) << int(c.inq91) << "/" << c.interlace << "/" << int(c.mode);
        unsigned char unit = 0;
        unsigned count = 0;
        profile.GetDeMuxDuplexInformation(&unit, &count);
        EXPECT_EQ(1, unit);
        EXPECT_EQ(c.demux, count) << c.interlace << "/" << int(c.mode);
    }
}

TEST_F(ProfileTest, TransferSize)
{
    // The comma operator runs Run first, so GetTransferSize reads the state the new parameters
    // left. Colour and JPEG get 0x40000, and 8-bit gray gets a third of it.
    EXPECT_EQ(0x40000u, (Run(Param(4, 24, 300, 300)), profile.GetTransferSize()));
    EXPECT_EQ(0x40000u / 3, (Run(Param(2, 8, 300, 300)), profile.GetTransferSize()));
    EXPECT_EQ(0x40000u, (Run(Param(8, 24, 300, 300)), profile.GetTransferSize()));
    tagScanParameter batch = Param(2, 8, 100, 100);
    batch.ExtScanParam = 0x2000;
    batch.EnableBatchScan = 1;
    // With batch scan and ExtScanParam 0x2000, the size is 850 * 100, where 850 is Param's pixel
    // count for 2550 at 100 dpi.
    EXPECT_EQ(850u * 100u, (Run(batch), profile.GetTransferSize()));
}

TEST(BaseProfileRules, FeatureGatedModeChanges)
{
    usbsim_default_inquiry(InquiryData.bData);
    struct Case {
        const char* name;
        std::vector<Device_Features> features;
        bool quality;
        tagScanParameter in;
        uint8_t mode, bits;
        uint16_t lines;
    } cases[] = {
        {"feature 44 lineart", {DF(44)}, true, Param(0, 1, 300, 300), 2, 8, 3300},
        {"feature 31 lineart stays", {DF(31)}, true, Param(0, 1, 300, 300), 0, 1, 3300},
        {"feature 31 halftone", {DF(31)}, true, Param(1, 1, 300, 300), 2, 8, 3300},
        {"feature 3 quality on", {DF(3)}, true, Param(4, 24, 300, 300), 4, 24, 3300},
        {"feature 3 quality off", {DF(3)}, false, Param(4, 24, 300, 300, 2550, 1001), 6, 12, 1002},
        {"gray 50 dpi", {}, true, Param(2, 8, 50, 50, 2550, 600), 2, 8, 150},
    };
    // Feature 44 turns lineart into 8-bit gray, and feature 31 does this only for halftone. With
    // feature 3 and quality off, colour becomes mode 6 at 12 bits and 1001 lines become 1002. Gray
    // at 50 dpi is raised to 75 dpi, so 600 * 75 / 300 = 150 lines.
    for (auto& c : cases) {
        // The constructor reads a list that ends at DeviceFeaturesEnd, and the vector lives in the
        // case, so its storage lasts as long as base.
        c.features.push_back(DeviceFeaturesEnd);
        CScanner base(c.features.data());
        pScanner = &base;
        base.SetQualityMode(c.quality);
        gSaveScanParameter = c.in;
        base.SetScanParameter(&c.in);
        tagScanParameter out;
        base.GetNewScanParameter(&out);
        EXPECT_EQ(c.mode, out.ScanMode) << c.name;
        EXPECT_EQ(c.bits, out.BitPerPixel) << c.name;
        EXPECT_EQ(c.lines, Val(out.LineNum)) << c.name;
        pScanner = nullptr;
    }
    std::memset(&InquiryData, 0, sizeof InquiryData);
}

// Edge fill, continuous-scan length and the rear page simulated by duplex are steps the base
// rules and the CTarro19 lineage take alike: both give the same device record.
TEST(SharedProfileRules, BaseAndLineageTakeTheSameSteps)
{
    usbsim_default_inquiry(InquiryData.bData);
    // Inquiry byte 55 is 8 for every case here, as in the ProfileTest resolution cases.
    InquiryData.bData[55] = 8;
    struct Case {
        const char* name;
        std::vector<Device_Features> features;
        uint16_t res, left, method, ext;
        uint16_t outLeft, outTop, outMethod, outExt, outLength, outPixels;
        uint32_t cut;
    } cases[] = {
        {"edge fill", {DF(33)}, 300, 100, 1, 0, 92, 50, 1, 0, 3300, 2566, 8},
        {"edge fill at the left edge", {DF(33)}, 300, 5, 1, 0, 0, 50, 1, 0, 3300, 2566, 8},
        {"no edge fill at 250 dpi", {DF(33)}, 250, 100, 1, 0, 100, 50, 1, 0, 3300, 2125, 0},
        {"continuous scan, feature 12", {DF(12)}, 300, 100, 1, 0x2000, 100, 0, 1, 0x2000, 15000, 2550, 0},
        {"continuous scan, feature 21", {DF(21)}, 300, 100, 1, 0x2000, 100, 0, 1, 0x2000, 15000, 2550, 0},
        {"continuous scan not asked", {DF(12)}, 300, 100, 1, 0, 100, 50, 1, 0, 3300, 2550, 0},
        {"rear page by duplex", {DF(15)}, 300, 100, 5, 0, 100, 50, 4, 0x0800, 3300, 2550, 0},
        {"rear page kept", {}, 300, 100, 5, 0, 100, 50, 5, 0, 3300, 2550, 0},
    };
    // Edge fill (feature 33) at 300 dpi widens 2550 pixels by 16 to 2566 with a cut of 8 on each
    // side and moves Left from 100 to 92; at Left 5 it stops at 0. At 250 dpi there is no fill.
    // Continuous scan with ext 0x2000 sets Top to 0 and Length to 15000. Feature 15 turns
    // ScanMethod 5 into 4 with ext 0x0800.
    for (auto& c : cases) {
        c.features.push_back(DeviceFeaturesEnd);
        CScanner base(c.features.data());
        CTarro19 lineage(c.features.data());
        // Both profiles go through the same loop, so any step in which they differ fails with its
        // name and "base" or "lineage".
        CScanner* const profiles[] = {&base, &lineage};
        for (CScanner* profile : profiles) {
            const char* which = profile == &base ? "base" : "lineage";
            tagScanParameter in = Param(2, 8, c.res, c.res);
            in.Left = c.left;
            in.Top = 50;
            in.ScanMethod = (uint8_t)c.method;
            in.ExtScanParam = c.ext;
            pScanner = profile;
            gSaveScanParameter = in;
            profile->SetScanParameter(&in);
            tagScanParameter out;
            profile->GetNewScanParameter(&out);
            EXPECT_EQ(c.outLeft, Val(out.Left)) << c.name << " " << which;
            EXPECT_EQ(c.outTop, Val(out.Top)) << c.name << " " << which;
            EXPECT_EQ(c.outMethod, out.ScanMethod) << c.name << " " << which;
            EXPECT_EQ(c.outExt, Val(out.ExtScanParam)) << c.name << " " << which;
            EXPECT_EQ(c.outLength, Val(out.Length)) << c.name << " " << which;
            EXPECT_EQ(c.outPixels, Val(out.PixelNum)) << c.name << " " << which;
            EXPECT_EQ(c.cut, Val(profile->dwLeftCutCount)) << c.name << " " << which;
            EXPECT_EQ(c.cut, Val(profile->dwRightCutCount)) << c.name << " " << which;
            pScanner = nullptr;
        }
    }
    std::memset(&InquiryData, 0, sizeof InquiryData);
}

TEST_F(ProfileTest, WindowDescriptorBytes)
{
    tagScanParameter p = Param(4, 24, 300, 200, 2550, 3300);
    p.Left = 10;
    p.Top = 20;
    p.LineNum = 2200;
    p.ScanMethod = 4;
    p.byPagesThisJob = 3;
    p.byBackgroundLines = 7;
    p.UltraSonicIntension = 9;
    p.IntelligentMultiFeedStyle = 0x07;
    p.wPaperLength = 0x1234;
    p.ExtScanParam = (1 << 1) | (1 << 3) | (1 << 8);
    p.ExtScanParam2 = (1u << 18) | (1u << 28);
    VL_WindowDescription w;
    // GetWindowDescriptor is static and reads only the record it is given.
    CScanner::GetWindowDescriptor(&w, &p);
    const uint8_t* d = w.bData;
    auto be16 = [&](int at) { return (d[at] << 8) | d[at + 1]; };
    auto be32 = [&](int at) { return (uint32_t(d[at]) << 24) | (d[at + 1] << 16) | (d[at + 2] << 8) | d[at + 3]; };
    // Positions and sizes are written big-endian at four times the record's 300-dpi values: Left
    // 10 gives 40, Top 20 gives 80, and the width and length give 10200 and 13200. Bytes per line
    // are 2550 * 3 for 24 bits, and the line count is 4400, twice the 2200 set, with ScanMethod 4.
    // Byte 61 carries the 7 background lines and byte 64 the intensity 9.
    EXPECT_EQ(300, be16(2));
    EXPECT_EQ(200, be16(4));
    EXPECT_EQ(40u, be32(6));
    EXPECT_EQ(80u, be32(10));
    EXPECT_EQ(2550u * 4, be32(14));
    EXPECT_EQ(3300u * 4, be32(18));
    EXPECT_EQ(0x80, d[22]);
    EXPECT_EQ(5, d[25]);
    EXPECT_EQ(8, d[26]);
    EXPECT_EQ(0x03, d[29]);
    // wPaperLength goes into bytes 34 and 35, high byte first.
    EXPECT_EQ(0x1234, be16(34));
    EXPECT_EQ(0x80, d[38]);
    EXPECT_EQ(0xFF, d[40]);
    EXPECT_EQ(0x1D, d[41]);
    EXPECT_EQ(0x80 | 0x40 | 0x20, d[42]);
    EXPECT_EQ(0xFF, d[43]);
    EXPECT_EQ(2550 * 3, be16(45));
    EXPECT_EQ(4400, be16(47));
    EXPECT_EQ(0x10, d[49]);
    EXPECT_EQ(100, be16(51));
    EXPECT_EQ(100, be16(55));
    EXPECT_EQ(0x01 | 0x10, d[57]);
    EXPECT_EQ(7, d[61]);
    EXPECT_EQ(2, d[62]);
    EXPECT_EQ(0x02 | 0x08, d[63]);
    EXPECT_EQ(9, d[64]);
    EXPECT_EQ(0x03 | 0x20, d[70]);
}

TEST_F(ProfileTest, WindowDescriptorByMode)
{
    struct Case {
        uint8_t mode, bits, filter, composition, bitsOut, compression, argument, b42;
        uint16_t bytesPerLine;
    } cases[] = {
        {0, 1, 2, 0, 1, 0, 0, 0x40 | 0x10, 100},
        {1, 1, 0, 1, 1, 0, 0, 0x40 | 0x30, 100},
        {2, 16, 3, 2, 16, 0, 0, 0x40 | 0x18, 1600},
        {4, 48, 0, 5, 16, 0, 0, 0x40 | 0x20, 4800},
        {7, 24, 0, 5, 8, 2, 1, 0x40 | 0x20, 2400},
        {10, 24, 0, 5, 8, 2, 4, 0x40 | 0x20, 2400},
        {11, 8, 1, 2, 8, 2, 4, 0x40 | 0x08, 800},
        {12, 16, 0, 5, 8, 4, 1, 0x40 | 0x20, 2400},
        {6, 12, 0, 5, 8, 1, 0, 0x40 | 0x30, 2400},
    };
    // Bytes per line follow PixelNum 800 times the bits out: 1 bit gives 100 and 16 bits give
    // 1600. 48-bit colour is sent as 16 bits at 4800, the modes with compression as 8 bits, 2400
    // for colour and 800 for gray. Byte 28 is 2 only for mode 1, and byte 65 carries the
    // compression argument 77 only for modes 7 to 11.
    for (const Case& c : cases) {
        tagScanParameter p = Param(c.mode, c.bits, 300, 300);
        p.PixelNum = 800;
        p.ScanMethod = 0;
        p.ColorFilter = c.filter;
        p.HTPatternNo = 3;
        p.CompressionArgument = 77;
        VL_WindowDescription w;
        CScanner::GetWindowDescriptor(&w, &p);
        EXPECT_EQ(c.composition, w.bData[25]) << int(c.mode);
        EXPECT_EQ(c.bitsOut, w.bData[26]) << int(c.mode);
        EXPECT_EQ(c.compression, w.bData[32]) << int(c.mode);
        EXPECT_EQ(c.argument, w.bData[33]) << int(c.mode);
        EXPECT_EQ(c.b42, w.bData[42]) << int(c.mode);
        EXPECT_EQ(c.bytesPerLine, (w.bData[45] << 8) | w.bData[46]) << int(c.mode);
        EXPECT_EQ(c.mode == 1 ? 2 : 0, w.bData[28]) << int(c.mode);
        EXPECT_EQ(c.mode >= 7 && c.mode <= 11 ? 77 : 0, w.bData[65]) << int(c.mode);
    }
}

TEST_F(ProfileTest, WindowDescriptorScalingAndRules)
{
    tagScanParameter p = Param(2, 8, 300, 300);
    p.Left = 100;
    p.ExtScanParam = (1 << 6) | (1 << 3) | (1 << 10) | (1 << 5);
    p.ScanMethod = 3;
    p.Invert = 1;
    p.ExtScanParam2 = (1u << 26) | (1u << 29) | (1u << 27);
    VL_WindowDescription w;
    // These ext bits, ScanMethod 3, Invert and ext2 bits 26, 27 and 29 together give the pinned
    // bytes below, among them 200 and 400 at bytes 53 and 56.
    CScanner::GetWindowDescriptor(&w, &p);
    EXPECT_EQ(50, w.bData[9]);
    EXPECT_EQ(0x83, w.bData[29]);
    EXPECT_EQ(0x80 | 0x10, w.bData[49]);
    EXPECT_EQ(200, (w.bData[53] << 8) | w.bData[54]);
    EXPECT_EQ(400, (w.bData[55] << 8) | w.bData[56]);
    EXPECT_EQ(0x40, w.bData[57]);
    // Feature 51 of the registered profile keeps bit 5 off; bit 3 needs bit 10 clear.
    EXPECT_EQ(0x00, w.bData[63]);
    EXPECT_EQ(0x00, w.bData[39]);
    EXPECT_EQ(0xC0, w.bData[70]);

    tagScanParameter batch = Param(2, 8, 300, 300);
    batch.ScanMethod = 1;
    batch.EnableBatchScan = 1;
    batch.ExtScanParam = 0x2000;
    // Batch scan with ScanMethod 1 and ext 0x2000 sets byte 57 to 0x84 and byte 63 to 0x20.
    CScanner::GetWindowDescriptor(&w, &batch);
    EXPECT_EQ(0x80 | 0x04, w.bData[57]);
    EXPECT_EQ(0x20, w.bData[63]);

    tagScanParameter huge = Param(2, 8, 300, 300);
    huge.ScanMethod = 4;
    huge.LineNum = 0xFFFF;
    huge.HiWordLineNum = 0x8000;
    // A line count of 0x8000FFFF is too big for bytes 47 and 48, which read 0xFFFE, and byte 60
    // reads 0xFF.
    CScanner::GetWindowDescriptor(&w, &huge);
    EXPECT_EQ(0xFF, w.bData[47]);
    EXPECT_EQ(0xFE, w.bData[48]);
    EXPECT_EQ(0xFF, w.bData[60]);
}

}
