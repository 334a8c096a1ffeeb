// The family at a glance, class by class: base class, features, constructor values, the
// answers every class shares, whose gamma tables it reshapes, which class-wide colour types
// it shares, and the classes that must scan alike.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <typeinfo>

#include "SpecialGamma.h"
#include "drv_log_support.h"
#include "profiles_test_support.h"
#include "tarro04_test_support.h"
#include "vlapi_scan.h"

namespace {

// Names the five classes whose ColorInputDataType_Current a family member may write. CurrentOf
// turns each value into a reference to that static, and each kFamily row names the one its class
// writes.
enum Root { Tarro04Tree, Fenna02Root, Tarro24Tree, Tarro25Tree, Jorra01Tree };

// A gamma preset as {filter, gamma, offset, highlight}; filter 0 ends the list.
struct Gamma {
    // The colour filter this preset serves. A kFamily slot left as {} has filter 0, and the test
    // then expects the gamma table back unchanged.
    uint8_t filter;
    double gamma;
    int offset;
    int highlight;
};

// One row per class. create makes a new instance that the test owns, and isBase checks the class's
// place in the hierarchy. features holds each feature number from 1 to 71 for which GetFeature
// must answer true; a number outside the set must answer false.
struct FamilyCase {
    const char* name;
    CScanner* (*create)();
    bool (*isBase)(CScanner*);
    Root root;
    std::set<unsigned> features;
    // Presets for bilevel and gray scans by colour filter 1 to 3; gamma 0 leaves the table.
    Gamma bilevel[3];
    Gamma gray[3];
};

// dynamic_cast makes this true for T itself and for any class derived from T, so a branch row
// passes with its root's type.
template <typename T> bool Is(CScanner* p) { return dynamic_cast<T*>(p) != nullptr; }
bool DirectFromDolmenBase(CScanner* p)
{
    return !Is<CTarro04>(p) && !Is<CFenna02>(p) && !Is<CTarro24>(p) && !Is<CTarro25>(p) && !Is<CJorra01>(p);
}
// True only when the dynamic type is exactly T and it still derives from CDolmenLineScanner, so a
// derived class fails it. p must not be null, because typeid on a dereferenced null polymorphic
// pointer throws std::bad_typeid.
template <typename T> bool IsRoot(CScanner* p) { return typeid(*p) == typeid(T) && Is<CDolmenLineScanner>(p); }

// Feature numbers most rows share. Being a set, their order (30 before 17) does not matter.
// CJorra01 and CJorra02 list theirs in full because they lack 31 and add others.
const std::set<unsigned> L = {9, 10, 11, 13, 30, 17, 31, 20, 37, 38, 40};
// Copies L and adds the extra numbers; a number already in L is kept once.
std::set<unsigned> LWith(std::initializer_list<unsigned> more)
{
    std::set<unsigned> s = L;
    s.insert(more);
    return s;
}

const Gamma kNone[3] = {};

// Rows whose presets are {} are zero-filled, so each slot has filter 0 and the bilevel or gray
// table must come back unchanged. CFenna03 and CFenna05 likewise leave bilevel filter 1 untouched
// through an empty first slot.
const FamilyCase kFamily[] = {
    {"CTarro04", &CTarro04::Create, &IsRoot<CTarro04>, Tarro04Tree, L, {}, {}},
    {"CTarro05", &CTarro05::Create, &Is<CTarro04>, Tarro04Tree, L, {}, {}},
    {"CTarro29", &CTarro29::Create, &Is<CTarro04>, Tarro04Tree, L, {}, {}},
    {"CBrek01", &CBrek01::Create, &Is<CTarro05>, Tarro04Tree, L, {}, {}},
    {"CFenna02", &CFenna02::Create, &IsRoot<CFenna02>, Fenna02Root, LWith({61}),
     {{1, 1.0, 35, 205}, {2, 1.1, 15, 83}, {3, 1.0, 20, 82}},
     {{1, 1.0, 35, 205}, {2, 1.1, 17, 73}, {3, 1.0, 20, 82}}},
    {"CTarro24", &CTarro24::Create, &IsRoot<CTarro24>, Tarro24Tree, L, {}, {}},
    {"CTarro23", &CTarro23::Create, &Is<CTarro24>, Tarro24Tree, LWith({36, 61}), {}, {}},
    {"CFenna03", &CFenna03::Create, &Is<CTarro24>, Tarro24Tree, LWith({36, 61}),
     {{}, {2, 1.0, 10, 100}, {3, 1.0, 10, 100}},
     {{1, 1.0, 35, 195}, {2, 1.1, 35, 60}, {3, 1.0, 20, 60}}},
    {"CTarro25", &CTarro25::Create, &IsRoot<CTarro25>, Tarro25Tree, L, {}, {}},
    {"CFenna04", &CFenna04::Create, &Is<CTarro25>, Tarro25Tree, LWith({16}),
     {{1, 1.0, 0, 255}, {2, 1.0, 0, 255}, {3, 1.0, 0, 255}},
     {{1, 1.0, 31, 105}, {2, 1.0, 21, 71}, {3, 1.0, 15, 75}}},
    {"CFenna05", &CFenna05::Create, &Is<CTarro25>, Tarro25Tree, LWith({36, 61}),
     {{}, {2, 1.0, 10, 108}, {3, 1.0, 10, 103}},
     {{1, 1.0, 20, 207}, {2, 1.0, 20, 78}, {3, 1.0, 20, 74}}},
    {"CJorra01", &CJorra01::Create, &IsRoot<CJorra01>, Jorra01Tree,
     {9, 10, 11, 13, 30, 17, 57, 20, 37, 38, 40, 56, 63, 64}, {}, {}},
    {"CJorra02", &CJorra02::Create, &Is<CJorra01>, Jorra01Tree,
     {9, 10, 11, 13, 30, 17, 57, 20, 37, 38, 40, 56, 63, 61, 65}, {}, {}},
};

// Returns a reference to the static itself, so the caller reads the value current at the time of
// the read. Any value other than the first four, Jorra01Tree included, falls to CJorra01.
int& CurrentOf(Root root)
{
    switch (root) {
    case Tarro04Tree:
        return CTarro04::ColorInputDataType_Current;
    case Fenna02Root:
        return CFenna02::ColorInputDataType_Current;
    case Tarro24Tree:
        return CTarro24::ColorInputDataType_Current;
    case Tarro25Tree:
        return CTarro25::ColorInputDataType_Current;
    default:
        return CJorra01::ColorInputDataType_Current;
    }
}

// Each test starts from the default inquiry data and reset colour types. It ends with pScanner and
// InquiryData cleared, so no test sees another's scanner or edited inquiry bytes.
class Tarro04Family : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.Ready());
        usbsim_default_inquiry(InquiryData.bData);
        ResetColourTypes();
    }
    void TearDown() override
    {
        pScanner = nullptr;
        std::memset(&InquiryData, 0, sizeof InquiryData);
    }
    // Constructed before SetUp runs; SetUp stops the test if the folder is not ready.
    DrvLogFolder folder;
};

TEST_F(Tarro04Family, EveryClassAnswersAsTheTableSays)
{
    // Each table row is one class of the family table; every class has one.
    ASSERT_EQ(std::size(kTarro04Family), std::size(kFamily));
    // Written once, before any profile exists. The expected 65536 from GetTransferSize below
    // depends on it, while dwTransferSize keeps its constructor value 0x300000.
    DrvLogFolder::WriteConfig("MarloTransferSize 65536\n");
    for (const FamilyCase& c : kFamily) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CScanner> profile(c.create());
        // The global pScanner must point at the profile during its calls. It is cleared again
        // before unique_ptr deletes the profile at the end of the iteration.
        pScanner = profile.get();
        EXPECT_TRUE(c.isBase(profile.get()));
        // Checks all 71 numbers, not just the listed ones, so an extra feature fails as surely as
        // a missing one.
        for (unsigned f = 1; f <= 71; ++f)
            EXPECT_EQ(c.features.count(f) == 1, profile->GetFeature(DF(f))) << "feature " << f;
        EXPECT_FALSE(profile->GetQualityMode());
        EXPECT_FALSE(profile->IsR2EOPStyle());
        EXPECT_EQ(0u, profile->GetDuplexMultiFeedStyle());
        EXPECT_EQ(3u, profile->GetFlashRAMCCDType());
        EXPECT_EQ(1u, profile->GetEndorserErrorCancelLevel());
        EXPECT_EQ(0x300000u, profile->dwTransferSize);

        // A caller colour page, 24 bits at 300 dpi with scan method 4. The same page with mode 8
        // further down must give duplex mode 5 instead of 3.
        tagScanParameter colour = CallerParam(4, 24, 300, 300, 4);
        tagScanParameter device = RunProfile(*profile, colour);
        EXPECT_EQ(3u, profile->GetDuplexMode(&device));
        // Inquiry bytes 142-143 give 3 lines a de-multiplexing unit and a line boundary of
        // LCM(3, 4) in duplex.
        InquiryData.bData[143] = 3;
        unsigned char unitIsLines = 0;
        unsigned count = 0;
        profile->GetDeMuxDuplexInformation(&unitIsLines, &count);
        EXPECT_EQ(1, unitIsLines);
        EXPECT_EQ(3u, count);
        EXPECT_EQ(12u, profile->GetLineBoundary());
        // Restored so the rest of this row, and later rows, see the default inquiry byte.
        InquiryData.bData[143] = 0;
        // CFenna04 does not consult the debug transfer size; the others take it.
        const bool fenna04 = std::string(c.name) == "CFenna04";
        // Reads the transfer size after the colour run. Every class but CFenna04 answers 65536
        // from the config; CFenna04 answers 0x300000 here and 0x20000 after the JPEG run.
        EXPECT_EQ(fenna04 ? 0x300000u : 65536u, profile->GetTransferSize());

        tagScanParameter jpeg = CallerParam(8, 24, 300, 300, 4);
        device = RunProfile(*profile, jpeg);
        EXPECT_EQ(5u, profile->GetDuplexMode(&device));
        EXPECT_EQ(fenna04 ? 0x20000u : 65536u, profile->GetTransferSize());

        CImageProcess_InitializeParameter* list = nullptr;
        // Set to 1 first, so the check proves that type 4 writes count back to 0 and the list to
        // null rather than leaving them as they were.
        count = 1;
        profile->GetImageProcessVariable(4, &count, &list);
        EXPECT_EQ(0u, count);
        EXPECT_EQ(nullptr, list);
        // RearStageList belongs to CDolmenLineScanner, so the profile must be viewed through that
        // base; BackgroundStageList is reachable from CScanner.
        auto* dolmen = dynamic_cast<CDolmenLineScanner*>(profile.get());
        ASSERT_NE(nullptr, dolmen);
        profile->GetImageProcessVariable(1, &count, &list);
        EXPECT_EQ(dolmen->RearStageList, list);
        profile->GetImageProcessVariable(3, &count, &list);
        EXPECT_EQ(profile->BackgroundStageList, list);

        // Covers bilevel, gray and colour, each with filters 0 to 3. Only bilevel and gray with a
        // filter from 1 to 3 may reshape the table; each other combination must leave it as sent.
        for (uint8_t mode : {0, 2, 4})
            for (uint8_t filter = 0; filter <= 3; ++filter) {
                tagScanParameter p = CallerParam(mode, mode == 0 ? 1 : 8, 300, 300);
                p.ColorFilter = filter;
                unsigned char table[256];
                // An inverted ramp, 255 down to 0, so any reshape shows up as a difference.
                for (int i = 0; i < 256; ++i)
                    table[i] = (unsigned char)(255 - i);
                unsigned char expected[256];
                std::memcpy(expected, table, sizeof expected);
                const Gamma* row = nullptr;
                if (filter >= 1 && mode == 0)
                    row = &c.bilevel[filter - 1];
                else if (filter >= 1 && mode == 2)
                    row = &c.gray[filter - 1];
                if (row && row->filter) {
                    // MakeSpecialGamma reads source and writes expected, so the ramp is copied to
                    // keep the input apart from the output.
                    unsigned char source[256];
                    std::memcpy(source, table, sizeof source);
                    MakeSpecialGamma(source, expected, row->gamma, row->offset, 0, row->highlight, 0);
                }
                // Reshapes table in place; the comparison then needs it byte for byte equal to the
                // expected copy.
                profile->AdjustSendingGammaTable(table, 0, &p);
                EXPECT_EQ(0, std::memcmp(expected, table, sizeof table)) << "mode " << (int)mode << " filter "
                                                                         << (int)filter;
            }
        pScanner = nullptr;
    }
}

// A colour run writes the colour types of its root's tree and of no other.
TEST_F(Tarro04Family, ColourTypesAreSharedAlongEachTree)
{
    DrvLogFolder::WriteConfig("DolmenColorTransferType 4\n");
    for (const FamilyCase& c : kFamily) {
        SCOPED_TRACE(c.name);
        // Reset per row, so a colour type written by an earlier class cannot be mistaken for this
        // class's.
        ResetColourTypes();
        std::unique_ptr<CScanner> profile(c.create());
        pScanner = profile.get();
        // A 24-bit colour run at 300 dpi with CallerParam's default scan method, made under the
        // config above. In the root's own tree it must leave type 4.
        RunProfile(*profile, CallerParam(4, 24, 300, 300));
        for (Root root : {Tarro04Tree, Fenna02Root, Tarro24Tree, Tarro25Tree, Jorra01Tree}) {
            // CTarro25's tree has no colour input data type: its current type stays 0.
            const int expected = root == c.root && root != Tarro25Tree ? 4 : 0;
            EXPECT_EQ(expected, CurrentOf(root)) << "root " << (int)root;
        }
        pScanner = nullptr;
    }
}

// Classes that differ only outside the rules scan alike: same device parameter, same lists.
TEST_F(Tarro04Family, BranchesWithTheirBasesRulesScanAlike)
{
    // Each pair is {base, class compared with it}. The last pair puts CTarro04 beside CFenna02,
    // which has a root of its own.
    const std::pair<CScanner* (*)(), CScanner* (*)()> pairs[] = {
        {&CTarro04::Create, &CBrek01::Create}, {&CTarro24::Create, &CTarro23::Create},
        {&CTarro25::Create, &CFenna05::Create}, {&CJorra01::Create, &CJorra02::Create},
        {&CTarro04::Create, &CFenna02::Create}};
    // Nonzero edges on both feeder sides, so the edge handling is part of what must match; both
    // profiles get the same record.
    NVMDATA record;
    std::memset(&record, 0, sizeof record);
    record.LeadingEgdeADFFrontPage = 100;
    record.LeadingEdgeADFRearPage = 20;
    record.SideEdgeADFFrontPage = 40;
    record.SideEdgeADFRearPage = -30;
    // Every pair runs under the default settings and under each of two transfer types.
    for (const char* settings : {"", "DolmenColorTransferType 1284\n", "DolmenColorTransferType 770\n"}) {
        DrvLogFolder::WriteConfig(settings);
        for (auto& pair : pairs) {
            // Both profiles live across all 60 mode, resolution and method runs of one setting, so
            // any state one run leaves behind must match too.
            std::unique_ptr<CScanner> a(pair.first()), b(pair.second());
            for (uint8_t mode : {0, 1, 2, 4})
                for (uint16_t res : {100, 200, 300, 400, 600})
                    for (uint8_t method : {0, 1, 4}) {
                        // Bits follow the mode: 1 for modes 0 and 1, 8 for mode 2, 24 for mode 4.
                        tagScanParameter s = CallerParam(mode, mode <= 1 ? 1 : mode == 2 ? 8 : 24, res, res, method);
                        s.Left = 120;
                        std::string lists[2];
                        std::string devices[2];
                        CScanner* both[2] = {a.get(), b.get()};
                        for (int i = 0; i < 2; ++i) {
                            pScanner = both[i];
                            both[i]->SetNvmData(&record);
                            devices[i] = Describe(RunProfile(*both[i], s));
                            // The front and rear lists are compared for every pair; the background
                            // list is appended only where it must also match.
                            lists[i] = StageList(*both[i], 0) + " | " + StageList(*both[i], 1);
                            // CFenna02's background differs by design; the others match.
                            if (pair.second != &CFenna02::Create)
                                lists[i] += " | " + StageList(*both[i], 2);
                        }
                        EXPECT_EQ(devices[0], devices[1]) << typeid(*b).name() << " " << settings;
                        EXPECT_EQ(lists[0], lists[1]) << typeid(*b).name() << " " << settings;
                    }
        }
    }
    pScanner = nullptr;
}

}
