// The CTarro01 lineage as one table: each class's base, feature list, constructor values and
// the answers of the operations it overrides; then the lineage's NVRAM checks and the
// background list of the compressing models.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "AllProfilesTarro01.h"
#include "profiles_test_support.h"

namespace {

// The expected base, checked with dynamic_cast. CTarro01 and CTarro03 are themselves FromScanner
// rows and are recognised by name instead.
enum Lineage { FromScanner, FromTarro01, FromTarro03 };

struct Member {
    const char* name;
    CScanner* (*create)();
    Lineage base;
    std::set<unsigned> features;
    uint32_t transferSize;
    uint8_t r2EndOfPage;
    // Compared both with dwDuplexMode after construction and with GetDuplexMode for a duplex
    // colour request.
    uint32_t duplexMode;
    // Answers of the overridable operations for a simplex gray request: line boundary,
    // duplex mode of a device-JPEG parameter, and whether the sides get lists of their own.
    uint32_t lineBoundary;
    uint32_t jpegDuplexMode;
    // Read through AdjustSendingGammaTable with filter 2 gray. True expects 0 to become 21 and 66
    // to become 255; false expects the identity to be kept.
    bool specialGamma;
};

// std::set compares by content, so the order the numbers are written in does not matter, and
// several members share one list.
const std::set<unsigned> kTarro01List = {9, 17, 10, 11, 13, 23, 27, 29, 15, 30, 16, 20, 25, 31};
const std::set<unsigned> kTarro08List = {9, 17, 10, 11, 13, 26, 29, 15, 30, 16, 20, 31};
const std::set<unsigned> kTarro26List = {9, 17, 10, 11, 13, 26, 29, 30, 16, 20};
const std::set<unsigned> kQuenList = {9, 17, 10, 11, 13, 26, 30, 20, 31, 29, 16, 66};
const std::set<unsigned> kTarro03List = {9, 17, 10, 11, 13, 26, 30, 16, 20, 31};

// Only CFenna01 expects the gamma hook. The CQuen and CTarro03 rows expect duplex mode 0, line
// boundary 1 and JPEG duplex mode 5; the others expect 1, 16 and 1. Only CQuen expects transfer
// size 0x40000.
const Member kMembers[] = {
    {"CTarro01", &CTarro01::Create, FromScanner, kTarro01List, 0x10000, 0, 1, 16, 1, false},
    {"CTarro02", &CTarro02::Create, FromTarro01, kTarro08List, 0x10000, 0, 1, 16, 1, false},
    {"CTarro08", &CTarro08::Create, FromTarro01, kTarro08List, 0x10000, 0, 1, 16, 1, false},
    {"CTarro14", &CTarro14::Create, FromTarro01, kTarro08List, 0x10000, 0, 1, 16, 1, false},
    {"CTarro26", &CTarro26::Create, FromTarro01, kTarro26List, 0x10000, 0, 1, 16, 1, false},
    {"CLumo01", &CLumo01::Create, FromTarro01, kTarro08List, 0x10000, 0, 1, 16, 1, false},
    {"Rald01", &Rald01::Create, FromTarro01, kTarro01List, 0x10000, 0, 1, 16, 1, false},
    {"CSorv01", &CSorv01::Create, FromScanner, kTarro08List, 0x10000, 0, 1, 16, 1, false},
    {"CQuen01", &CQuen01::Create, FromScanner, kQuenList, 0x40000, 0, 0, 1, 5, false},
    {"CQuen02", &CQuen02::Create, FromScanner, kQuenList, 0x40000, 0, 0, 1, 5, false},
    {"CTarro03", &CTarro03::Create, FromScanner, kTarro03List, 0x10000, 0, 0, 1, 5, false},
    {"CFenna01", &CFenna01::Create, FromTarro03, kTarro03List, 0x10000, 0, 0, 1, 5, true},
};

// SetUp fills the global inquiry record with the simulator's default. TearDown clears that record
// and the global current profile, since both outlive each test while the profiles are destroyed at
// scope end.
class Tarro01Lineage : public ::testing::Test {
protected:
    void SetUp() override { usbsim_default_inquiry(InquiryData.bData); }
    void TearDown() override
    {
        pScanner = nullptr;
        std::memset(&InquiryData, 0, sizeof InquiryData);
    }
};

TEST_F(Tarro01Lineage, EveryMemberMatchesItsRow)
{
    for (const Member& m : kMembers) {
        SCOPED_TRACE(m.name);
        std::unique_ptr<CScanner> profile(m.create());
        // Replaced on each iteration and cleared in TearDown.
        pScanner = profile.get();
        const bool isTarro01 = dynamic_cast<CTarro01*>(profile.get()) != nullptr;
        const bool isTarro03 = dynamic_cast<CTarro03*>(profile.get()) != nullptr;
        // A FromTarro01 row must be a CTarro01 and not a CTarro03; CFenna01, being FromTarro03,
        // must be the reverse.
        EXPECT_EQ(m.base == FromTarro01 || std::string(m.name) == "CTarro01", isTarro01);
        EXPECT_EQ(m.base == FromTarro03 || std::string(m.name) == "CTarro03", isTarro03);

        EXPECT_EQ(m.features, FeatureSet(*profile));

        EXPECT_EQ(m.transferSize, profile->dwTransferSize);
        EXPECT_TRUE(profile->GetQualityMode());
        EXPECT_EQ(m.r2EndOfPage, profile->bR2EOPStyle);
        EXPECT_EQ(m.duplexMode, profile->dwDuplexMode);
        EXPECT_EQ(0u, profile->GetDuplexMultiFeedStyle());

        tagScanParameter gray = CallerParam(2, 8, 300, 300, 1, 2400, 600);
        RunProfile(*profile, gray);
        EXPECT_EQ(m.lineBoundary, profile->GetLineBoundary());
        unsigned char unitIsLines = 0;
        unsigned count = 0;
        // Each member reports its duplex split in lines, with a count of 1.
        profile->GetDeMuxDuplexInformation(&unitIsLines, &count);
        EXPECT_EQ(1, unitIsLines);
        EXPECT_EQ(1u, count);
        // Mode 8 is the device-JPEG request. Mode 4 in the same duplex setting must instead answer
        // the constructor's duplex mode.
        tagScanParameter jpeg = CallerParam(8, 24, 300, 300, 4);
        EXPECT_EQ(m.jpegDuplexMode, profile->GetDuplexMode(&jpeg));
        tagScanParameter colour = CallerParam(4, 24, 300, 300, 4);
        EXPECT_EQ(m.duplexMode, profile->GetDuplexMode(&colour));

        CImageProcess_InitializeParameter* front = nullptr;
        CImageProcess_InitializeParameter* rear = nullptr;
        CImageProcess_InitializeParameter* background = nullptr;
        CImageProcess_InitializeParameter* other = nullptr;
        // Indexes 0 and 1 give the two side lists, which must be distinct pointers. Index 3 must
        // give the same pointer as BackgroundStageList.
        profile->GetImageProcessVariable(0, &count, &front);
        profile->GetImageProcessVariable(1, &count, &rear);
        profile->GetImageProcessVariable(3, &count, &background);
        EXPECT_NE(front, rear);
        EXPECT_EQ(profile->BackgroundStageList, background);
        // Count is preset to 7 so that the unknown index 4 is seen to write 0 and leave a null
        // list, rather than leave the value alone.
        count = 7;
        profile->GetImageProcessVariable(4, &count, &other);
        EXPECT_EQ(0u, count);
        EXPECT_EQ(nullptr, other);

        unsigned char table[256];
        for (int i = 0; i < 256; ++i)
            table[i] = (unsigned char)i;
        // Filter 2 on gray picks the offset-21, highlight-71 preset, which sends 66 to 255.
        tagScanParameter filtered = gray;
        filtered.ColorFilter = 2;
        profile->AdjustSendingGammaTable(table, 0, &filtered);
        EXPECT_EQ(m.specialGamma ? 21 : 0, table[0]);
        EXPECT_EQ(m.specialGamma ? 255 : 66, table[66]);
    }
}

// The presets of CFenna01 reshape only filtered gray; a gray scan without filter and bilevel
// scans keep the tables.
TEST_F(Tarro01Lineage, Fenna01PresetsByFilter)
{
    struct Point {
        int in;
        int out;
    };
    struct Row {
        uint8_t mode;
        uint8_t filter;
        Point points[5];
    } rows[] = {
        {2, 1, {{0, 31}, {1, 33}, {50, 152}, {92, 254}, {93, 255}}},
        {2, 2, {{0, 21}, {1, 24}, {35, 146}, {65, 254}, {66, 255}}},
        {2, 3, {{0, 15}, {1, 18}, {50, 185}, {70, 253}, {71, 255}}},
        {2, 0, {{0, 0}, {1, 1}, {50, 50}, {92, 92}, {255, 255}}},
        {0, 2, {{0, 0}, {1, 1}, {50, 50}, {92, 92}, {255, 255}}},
        {1, 3, {{0, 0}, {1, 1}, {50, 50}, {92, 92}, {255, 255}}},
    };
    // Constructed directly. One object serves all rows because each row starts from a fresh
    // identity table.
    CFenna01 profile;
    for (const Row& r : rows) {
        unsigned char table[256];
        for (int i = 0; i < 256; ++i)
            table[i] = (unsigned char)i;
        // Bilevel modes ask 1 bit. The filter-0 gray row and both bilevel rows expect every listed
        // point unchanged.
        tagScanParameter p = CallerParam(r.mode, r.mode == 2 ? 8 : 1, 300, 300);
        p.ColorFilter = r.filter;
        profile.AdjustSendingGammaTable(table, 0, &p);
        for (const Point& point : r.points)
            EXPECT_EQ(point.out, table[point.in]) << "mode " << (int)r.mode << " filter " << (int)r.filter;
    }
}

// Edges beyond the sensors' reach mean a damaged record: the copy is cleared and the scan runs
// without compensation. CTarro26 checks only the leading edges.
TEST_F(Tarro01Lineage, ImplausibleEdgesClearTheNvramCopy)
{
    struct Row {
        CScanner* (*create)();
        int16_t frontLeading, frontSide;
        bool cleared;
    } rows[] = {{&CTarro01::Create, 1801, 0, true},  {&CTarro01::Create, -1800, 600, false},
                {&CTarro01::Create, 0, -601, true},  {&CTarro26::Create, 0, 700, false},
                {&CTarro26::Create, -1801, 0, true}, {&CSorv01::Create, 0, 601, true}};
    for (const Row& r : rows) {
        std::unique_ptr<CScanner> profile(r.create());
        pScanner = profile.get();
        NVMDATA record;
        // Filling with 0x11 makes a kept record non-zero, so all-zero first 128 bytes of bNvmData
        // can only mean the profile cleared it.
        std::memset(&record, 0x11, sizeof record);
        // Bounds taken from the rows: a front leading edge of -1800 is kept but 1801 or -1801
        // clears. A side edge of 600 is kept but 601 or -601 clears, except that CTarro26 keeps
        // side edge 700.
        record.LeadingEgdeADFFrontPage = r.frontLeading;
        record.SideEdgeADFFrontPage = r.frontSide;
        record.LeadingEdgeADFRearPage = record.SideEdgeADFRearPage = 0;
        profile->SetNvmData(&record);
        // Filter 2 leaves the leading-edge difference as the edges give it.
        tagScanParameter caller = CallerParam(2, 8, 300, 300, 4);
        caller.ColorFilter = 2;
        RunProfile(*profile, caller);
        uint8_t zero[128] = {};
        EXPECT_EQ(r.cleared, std::memcmp(zero, profile->bNvmData, sizeof zero) == 0)
            << r.frontLeading << "/" << r.frontSide;
        if (r.cleared) {
            // A cleared record also leaves both derived edge differences at zero.
            EXPECT_EQ(0, profile->iLeadingEdgeDifference);
            EXPECT_EQ(0, profile->iSideEdgeDifference);
        }
    }
}

// The compressing models' background list: device JPEG colour counts as colour and JPEG gray
// as gray, and the list is never packed or unpacked.
TEST_F(Tarro01Lineage, BackgroundListOfTheCompressingModels)
{
    struct Row {
        CScanner* (*create)();
        tagScanParameter caller;
        const char* background;
    } rows[] = {
        {&CQuen01::Create, CallerParam(4, 24, 300, 300, 4), "20{2401,1,2400,1,0,0,0,1,0}"},
        {&CQuen02::Create, CallerParam(2, 8, 300, 300, 4), "20{2401,1,2400,1,0,0,0,0,0}"},
        {&CQuen01::Create, CallerParam(10, 8, 300, 300, 4), ""},
        {&CTarro01::Create, CallerParam(4, 24, 250, 250, 4), "18{2401} 20{2401,1,2000,1,0,0,0,1,0} 26{2000}"},
    };
    // Sets bit 0x40 of inquiry byte 94 for every row; TearDown clears it again.
    InquiryData.bData[94] |= 0x40;
    // Mode 10 on CQuen01 expects no background stage. 250 dpi colour on CTarro01 expects stages
    // 18, 20 and 26, with 2401 scanned pixels scaled to 2000.
    for (const Row& r : rows) {
        std::unique_ptr<CScanner> profile(r.create());
        pScanner = profile.get();
        tagScanParameter device = RunProfile(*profile, r.caller);
        EXPECT_EQ(r.background, StageList(*profile, 2)) << Describe(device);
    }
}

// The compressing models ask their own features, so their lists are the same with no current
// profile or with a current profile that does not compress.
TEST_F(Tarro01Lineage, DeviceJpegMappingAsksTheModelItself)
{
    CTarro01 other;
    // The first pass runs with no current profile and the second with a CTarro01 as current. A
    // fresh CQuen01 in each pass must give identical lists.
    for (CScanner* current : {static_cast<CScanner*>(nullptr), static_cast<CScanner*>(&other)}) {
        CQuen01 profile;
        pScanner = current;
        // Bilevel at 150 dpi. List 0 scales 1601x400 scanned to 1200x300, list 2 scales 1601 to
        // 1200 on single lines, and both end with stage 13 at 1200.
        RunProfile(profile, CallerParam(0, 1, 150, 150, 1, 2400, 600));
        EXPECT_EQ("19{1601,400,1200,300,0,0,0,0,0} 13{1200,128}", StageList(profile, 0));
        EXPECT_EQ("20{1601,1,1200,1,0,0,0,0,0} 13{1200,128}", StageList(profile, 2));
    }
}

}
