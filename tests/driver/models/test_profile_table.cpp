// The family as one table: each profile's feature list, constructor values, the answers of
// its overridable operations and its resolution rules at their boundaries; then the
// test build's supported-device table, in which every profile of the family has a row under
// the placeholder vendor id, so a simulated scanner with that row's product id is served by
// that profile through the exported functions.
#include <memory>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "AllProfilesTarro19.h"
#include "drv_log_support.h"
#include "drv_test_support.h"
#include "profiles_test_support.h"

namespace {

// A caller request at the edge of a resolution rule and the device request it becomes:
// mode/bits, resolutions and whether a scaling stage brings the image back (rs).
struct Probe {
    uint8_t mode;
    uint8_t bits;
    uint16_t xres;
    uint16_t yres;
    const char* device;
};

struct Member {
    const char* name;
    CScanner* (*create)();
    std::set<unsigned> features;
    uint32_t transferSize;
    // The transfer size is used as it stands for every read instead of per device depth.
    bool fixedTransfer;
    bool quality;
    // The duplex mode member, which a colour parameter is answered with, and the answer
    // for a device-JPEG parameter.
    uint32_t duplexMode;
    uint32_t jpegDuplexMode;
    uint32_t endorserLevel;
    // The lineage's answers: line boundary 4, duplex de-multiplexed by single lines, flash
    // RAM sensor type 3; otherwise the base answers 1, none, 0.
    bool lineage;
    std::vector<Probe> rules;
};

// The base rules: a floor below 75 dpi for every mode, bilevel requests floored as gray.
const std::vector<Probe> kBaseFloor = {
    {2, 8, 74, 300, "m2/8 75x75 rs1"}, {2, 8, 75, 75, "m2/8 75x75 rs0"},     {0, 1, 74, 74, "m2/8 75x75 rs1"},
    {0, 1, 75, 75, "m0/1 75x75 rs0"},  {1, 1, 300, 300, "m1/1 300x300 rs0"}, {8, 24, 74, 74, "m8/24 75x75 rs1"},
};
// The base rules with feature 39 and an inquiry that names no halftone pattern.
const std::vector<Probe> kBaseFloorHalftoneAsGray = {
    {2, 8, 74, 300, "m2/8 75x75 rs1"},    {0, 1, 74, 74, "m2/8 75x75 rs1"},   {0, 1, 75, 75, "m0/1 75x75 rs0"},
    {1, 1, 300, 300, "m2/8 300x300 rs0"}, {8, 24, 74, 74, "m8/24 75x75 rs1"},
};
// The base rules with feature 44: every bilevel request is scanned as gray.
const std::vector<Probe> kBaseFloorBilevelAsGray = {
    {2, 8, 74, 300, "m2/8 75x75 rs1"}, {2, 8, 75, 75, "m2/8 75x75 rs0"},     {0, 1, 74, 74, "m2/8 75x75 rs1"},
    {0, 1, 75, 75, "m2/8 75x75 rs0"},  {1, 1, 300, 300, "m2/8 300x300 rs0"}, {8, 24, 74, 74, "m8/24 75x75 rs1"},
};
// 201 to 300 dpi are scanned at 200; the floor below 75 tests each resolution on its own.
const std::vector<Probe> kTarro17Rules = {
    {2, 8, 200, 200, "m2/8 200x200 rs0"}, {2, 8, 201, 201, "m2/8 200x200 rs1"}, {2, 8, 300, 300, "m2/8 200x200 rs1"},
    {2, 8, 301, 301, "m2/8 301x301 rs0"}, {0, 1, 250, 250, "m2/8 200x200 rs1"}, {2, 8, 74, 300, "m2/8 75x75 rs1"},
    {2, 8, 100, 74, "m2/8 75x75 rs1"},    {2, 8, 75, 75, "m2/8 75x75 rs0"},     {8, 24, 74, 74, "m8/24 75x75 rs1"},
};
const std::vector<Probe> kTarro22Rules = {
    {2, 8, 201, 201, "m2/8 200x200 rs1"}, {2, 8, 300, 74, "m2/8 200x200 rs1"},  {2, 8, 100, 74, "m2/8 75x75 rs1"},
    {2, 8, 75, 75, "m2/8 75x75 rs0"},     {2, 8, 301, 301, "m2/8 301x301 rs0"}, {0, 1, 250, 250, "m2/8 200x200 rs1"},
    {1, 1, 301, 301, "m1/1 301x301 rs0"},
};
const std::vector<Probe> kGorl01Snap = {
    {2, 8, 299, 299, "m2/8 300x300 rs1"}, {2, 8, 300, 300, "m2/8 300x300 rs0"}, {2, 8, 301, 301, "m2/8 600x600 rs1"},
    {2, 8, 600, 600, "m2/8 600x600 rs0"}, {2, 8, 601, 601, "m2/8 600x600 rs1"}, {0, 1, 300, 300, "m2/8 300x300 rs0"},
    {2, 8, 300, 74, "m2/8 75x75 rs1"},
};
const std::vector<Probe> kMirr01Snap = {
    {2, 8, 299, 299, "m4/24 300x300 rs1"},     {2, 8, 300, 300, "m4/24 300x300 rs0"},
    {2, 8, 599, 599, "m4/24 600x600 rs1"},     {2, 8, 601, 601, "m4/24 1200x1200 rs1"},
    {2, 8, 1200, 1200, "m4/24 1200x1200 rs0"}, {2, 8, 1201, 1201, "m4/24 1200x1200 rs1"},
    {0, 1, 600, 600, "m2/8 600x600 rs0"},
};
const std::vector<Probe> kMirr02Snap = {
    {2, 8, 299, 299, "m2/8 300x300 rs1"},     {2, 8, 300, 300, "m2/8 300x300 rs0"},
    {2, 8, 599, 599, "m2/8 600x600 rs1"},     {2, 8, 601, 601, "m2/8 1200x1200 rs1"},
    {2, 8, 1200, 1200, "m2/8 1200x1200 rs0"}, {0, 1, 600, 600, "m2/8 600x600 rs0"},
};
// The lineage's rules: bilevel at or below 100 dpi is scanned as gray at 100, gray and
// colour below 75 at 75; the other modes have no floor.
const std::vector<Probe> kLineageFloors = {
    {0, 1, 100, 100, "m2/8 100x100 rs1"}, {0, 1, 101, 101, "m0/1 101x101 rs0"}, {1, 1, 300, 100, "m2/8 100x100 rs1"},
    {2, 8, 74, 300, "m2/8 75x75 rs1"},    {2, 8, 75, 75, "m2/8 75x75 rs0"},     {8, 24, 50, 50, "m8/24 50x50 rs0"},
    {1, 1, 300, 300, "m1/1 300x300 rs0"},
};
// The lineage's rules with feature 39 and an inquiry that names no halftone pattern.
const std::vector<Probe> kLineageFloorsHalftoneAsGray = {
    {0, 1, 100, 100, "m2/8 100x100 rs1"}, {0, 1, 101, 101, "m0/1 101x101 rs0"}, {2, 8, 74, 300, "m2/8 75x75 rs1"},
    {8, 24, 50, 50, "m8/24 50x50 rs0"},   {1, 1, 300, 300, "m2/8 300x300 rs1"},
};
// Above 300 dpi scanned at 300; the 75-dpi floor for every mode from gray up.
const std::vector<Probe> kTarro07Rules = {
    {0, 1, 100, 100, "m2/8 100x100 rs1"}, {0, 1, 101, 101, "m0/1 101x101 rs0"}, {0, 1, 301, 301, "m2/8 300x300 rs1"},
    {2, 8, 300, 300, "m2/8 300x300 rs0"}, {2, 8, 301, 301, "m2/8 300x300 rs1"}, {2, 8, 74, 300, "m2/8 75x75 rs1"},
    {8, 24, 74, 74, "m8/24 75x75 rs1"},   {8, 24, 75, 75, "m8/24 75x75 rs0"},
};
const std::vector<Probe> kEveryModeFloors = {
    {0, 1, 100, 100, "m2/8 100x100 rs1"}, {0, 1, 101, 101, "m0/1 101x101 rs0"}, {2, 8, 74, 300, "m2/8 75x75 rs1"},
    {8, 24, 74, 74, "m8/24 75x75 rs1"},   {8, 24, 75, 75, "m8/24 75x75 rs0"},   {1, 1, 300, 300, "m1/1 300x300 rs0"},
};
// Capped at the inquiry's maxima (600 dpi in the default inquiry); bilevel always as gray.
const std::vector<Probe> kInquiryCap = {
    {0, 1, 100, 100, "m2/8 100x100 rs1"}, {0, 1, 101, 101, "m2/8 101x101 rs1"},
    {0, 1, 601, 601, "m2/8 600x600 rs1"}, {2, 8, 600, 600, "m2/8 600x600 rs0"},
    {2, 8, 601, 601, "m2/8 600x600 rs1"}, {2, 8, 74, 300, "m2/8 75x75 rs1"},
    {8, 24, 74, 74, "m8/24 75x75 rs1"},   {8, 24, 1200, 1200, "m8/24 600x600 rs1"},
};
// The sensor is read at 300 or 600 dpi only; a 300 or 600 dpi request keeps its vertical
// resolution.
const std::vector<Probe> kCisSnap = {
    {2, 8, 299, 299, "m2/8 300x300 rs1"}, {2, 8, 300, 150, "m2/8 300x150 rs0"}, {2, 8, 301, 301, "m2/8 600x600 rs1"},
    {2, 8, 600, 600, "m2/8 600x600 rs0"}, {2, 8, 601, 601, "m2/8 600x600 rs1"}, {0, 1, 300, 300, "m2/8 300x300 rs1"},
    {8, 24, 50, 50, "m8/24 300x300 rs1"},
};

const std::set<unsigned> kTarro16List = {1, 2, 3, 4, 6, 9, 10, 11, 13, 14, 16, 17, 18, 24, 33};
const std::set<unsigned> kTarro22List = {7, 9, 10, 11, 13, 14, 16, 17, 18};
const std::set<unsigned> kTarro27List = {9, 10, 11, 13, 16, 17, 30, 20, 37, 38, 49, 50, 61};
const std::set<unsigned> kHask02List = {9, 10, 11, 13, 16, 17, 30, 20, 37, 38, 49, 50};

// Columns: name, factory, features, transfer size, fixed transfer, quality flag, duplex mode,
// device-JPEG duplex mode, endorser cancel level, lineage answers, resolution rules.
const Member kMembers[] = {
    // Base-only and fixed-transfer profiles.
    {"CTarro09", &CTarro09::Create, {8, 19, 10, 13, 9}, 0x40000, false, true, 0, 0, 1, false, kBaseFloor},
    {"CTarro15", &CTarro15::Create, {7, 8, 10, 13, 9}, 0x40000, false, true, 0, 0, 1, false, kBaseFloor},
    {"CTarro18", &CTarro18::Create, {7, 8, 9, 10, 13}, 0x40000, false, true, 0, 0, 1, false, kBaseFloor},
    {"CTarro10", &CTarro10::Create, {1, 2, 3, 4, 6, 8, 9, 10, 11, 13, 14, 16, 17, 18, 24, 33}, 0x80000, false, true,
     0, 0, 1, false, kBaseFloor},
    {"CTarro11", &CTarro11::Create, {1, 2, 3, 4, 6, 9, 10, 11, 13, 16, 17, 18, 40, 20, 47, 48, 24, 33}, 0x80000, false,
     true, 0, 0, 3, false, kBaseFloor},
    {"CTarro16", &CTarro16::Create, kTarro16List, 0x80000, false, true, 0, 0, 1, false, kBaseFloor},
    {"CTarro17", &CTarro17::Create, kTarro16List, 0x80000, false, true, 0, 0, 1, false, kTarro17Rules},
    {"CTarro22", &CTarro22::Create, kTarro22List, 0x80000, false, true, 0, 0, 1, false, kTarro22Rules},
    {"Fenna14", &Fenna14::Create, {1, 2, 3, 4, 6, 8, 9, 10, 11, 13, 14, 16, 17, 18, 39, 24, 33, 36}, 0x80000, false,
     true, 0, 0, 1, false, kBaseFloorHalftoneAsGray},
    {"CTarro21", &CTarro21::Create, kTarro22List, 0x200000, false, true, 0, 0, 1, false, kBaseFloor},
    {"Fenna15", &Fenna15::Create, {8, 9, 10, 11, 13, 14, 16, 17, 18, 39, 36}, 0x200000, false, true, 0, 0, 1, false,
     kBaseFloorHalftoneAsGray},
    {"CHask03", &CHask03::Create, {10, 11, 13, 17}, 0x1000000, false, true, 0, 0, 1, false, kBaseFloor},
    {"CGorl01", &CGorl01::Create, {8, 10, 13, 42, 43, 40, 44, 45, 46, 54}, 0x10000, true, true, 0, 0, 1, false,
     kGorl01Snap},
    {"CMirr01", &CMirr01::Create, {8, 9, 10, 13, 42, 43, 40, 44, 45, 46, 54, 59, 60}, 0x10000, true, true, 0, 0, 1,
     false, kMirr01Snap},
    {"CMirr02", &CMirr02::Create, {8, 10, 13, 42, 43, 40, 44, 45, 46, 54, 59, 60}, 0x200000, true, true, 0, 0, 1,
     false, kMirr02Snap},
    {"CNetworkMFP", &CNetworkMFP::Create, {8, 10, 13, 42, 43, 40, 44, 45, 46, 54, 55}, 0x10000, true, true, 0, 0, 1,
     false, kBaseFloorBilevelAsGray},

    // The CTarro19 lineage.
    {"CTarro07", &CTarro07::Create, {9, 10, 11, 13, 16, 17, 20, 37, 38, 50, 51, 53}, 0x40000, false, true, 3, 5, 1,
     true, kTarro07Rules},
    {"CTarro12", &CTarro12::Create, {9, 10, 11, 13, 16, 17, 20, 37, 38, 50}, 0x40000, false, true, 3, 5, 1, true,
     kLineageFloors},
    {"CTarro13", &CTarro13::Create, {9, 10, 11, 13, 16, 17, 20, 37, 38, 50, 47, 48}, 0x40000, false, true, 3, 5, 3,
     true, kLineageFloors},
    {"CTarro20", &CTarro20::Create, {9, 10, 11, 13, 16, 17, 20, 37, 38, 50, 47, 51, 53}, 0x40000, false, false, 3, 5,
     1, true, kEveryModeFloors},
    {"CNolt01", &CNolt01::Create, {9, 10, 11, 13, 16, 17, 20, 37, 38, 50, 51, 52}, 0x40000, false, false, 4, 5, 1,
     true, kEveryModeFloors},
    {"CFenna07", &CFenna07::Create, {9, 10, 11, 13, 16, 17, 20, 37, 38, 50, 51, 53, 36}, 0x40000, false, false, 3, 5,
     1, true, kEveryModeFloors},
    {"CTarro27", &CTarro27::Create, kTarro27List, 0x40000, false, true, 3, 5, 1, true, kCisSnap},
    {"CTarro28", &CTarro28::Create, kTarro27List, 0x40000, false, true, 3, 5, 1, true, kCisSnap},
    {"CFenna12", &CFenna12::Create, {9, 10, 11, 13, 16, 17, 30, 20, 37, 38, 49, 50, 61, 39}, 0x40000, false, true, 3,
     5, 1, true, kCisSnap},
    {"CHask02", &CHask02::Create, kHask02List, 0x40000, false, true, 3, 5, 1, true, kCisSnap},
    {"CFenna10", &CFenna10::Create, kHask02List, 0x40000, false, true, 3, 5, 1, true, kCisSnap},
    {"CFenna06", &CFenna06::Create, {9, 10, 11, 13, 16, 17, 20, 37, 38, 50, 36}, 0x40000, false, true, 3, 5, 1, true,
     kLineageFloors},
    {"CFenna09", &CFenna09::Create, {9, 10, 11, 13, 16, 17, 20, 37, 38, 36}, 0x40000, false, true, 3, 5, 1, true,
     kLineageFloors},
    {"CHask01", &CHask01::Create, {9, 10, 11, 13, 16, 17, 20, 37, 38, 49, 50}, 0x40000, false, true, 3, 5, 1, true,
     kLineageFloors},
    {"CHask04", &CHask04::Create, {9, 10, 11, 13, 16, 17, 20, 37, 38, 49, 50, 51, 53}, 0x40000, false, false, 3, 5,
     1, true, kLineageFloors},
    {"CFenna08", &CFenna08::Create, {9, 10, 11, 13, 16, 17, 20, 37, 38, 50, 51, 53, 39, 36, 61}, 0x40000, false, true,
     3, 5, 1, true, kInquiryCap},
    {"CFenna11", &CFenna11::Create, {9, 10, 11, 13, 16, 17, 31, 20, 37, 38, 50, 51, 53, 44, 61}, 0x40000, false, false,
     3, 5, 1, true, kInquiryCap},
    {"CFenna13", &CFenna13::Create, {9, 10, 11, 13, 16, 17, 20, 37, 38, 50, 51, 53, 40, 61, 39}, 0x40000, false, true,
     3, 5, 1, true, kLineageFloorsHalftoneAsGray},
};

std::string Outcome(const CScanner& profile, const tagScanParameter& device)
{
    char text[64];
    std::snprintf(text, sizeof text, "m%u/%u %ux%u rs%d", (unsigned)device.ScanMode, (unsigned)device.BitPerPixel,
                  (unsigned)device.XRes, (unsigned)device.YRes, (int)profile.blResample);
    return text;
}

class ProfileFamily : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.Ready());
        usbsim_default_inquiry(InquiryData.bData);
    }
    void TearDown() override
    {
        pScanner = nullptr;
        std::memset(&InquiryData, 0, sizeof InquiryData);
    }
    DrvLogFolder folder;
};

TEST_F(ProfileFamily, EveryMemberAnswersAsItsRowSays)
{
#define KELVADRV_PROFILE_ROW(name, index) #name,
    const char* const tableRows[] = {KELVADRV_TARRO19_FAMILY_ROWS};
#undef KELVADRV_PROFILE_ROW
    ASSERT_EQ(std::size(tableRows), std::size(kMembers));
    for (size_t i = 0; i < std::size(kMembers); ++i) {
        const Member& m = kMembers[i];
        SCOPED_TRACE(m.name);
        EXPECT_STREQ(tableRows[i], m.name);
        std::unique_ptr<CScanner> profile(m.create());
        pScanner = profile.get();

        EXPECT_EQ(m.features, FeatureSet(*profile));
        EXPECT_EQ(m.transferSize, profile->dwTransferSize);
        EXPECT_EQ(m.quality, profile->GetQualityMode());
        EXPECT_EQ(0, profile->bR2EOPStyle);
        EXPECT_FALSE(profile->IsR2EOPStyle());
        EXPECT_EQ(m.duplexMode, profile->dwDuplexMode);
        EXPECT_EQ(0u, profile->GetDuplexMultiFeedStyle());
        EXPECT_EQ(m.endorserLevel, profile->GetEndorserErrorCancelLevel());
        EXPECT_EQ(m.lineage ? 3u : 0u, profile->GetFlashRAMCCDType());

        RunProfile(*profile, CallerParam(2, 8, 300, 300));
        EXPECT_EQ(m.fixedTransfer ? m.transferSize : m.transferSize * 8 / 24, profile->GetTransferSize());
        EXPECT_EQ(m.lineage ? 4u : 1u, profile->GetLineBoundary());
        unsigned char unitIsLines = 9;
        unsigned count = 9;
        profile->GetDeMuxDuplexInformation(&unitIsLines, &count);
        EXPECT_EQ(m.lineage ? 1 : 0, unitIsLines);
        EXPECT_EQ(m.lineage ? 1u : 0u, count);
        tagScanParameter colour = CallerParam(4, 24, 300, 300, 4);
        tagScanParameter jpeg = CallerParam(9, 24, 300, 300, 4);
        EXPECT_EQ(m.duplexMode, profile->GetDuplexMode(&colour));
        EXPECT_EQ(m.jpegDuplexMode, profile->GetDuplexMode(&jpeg));

        for (const Probe& probe : m.rules) {
            const tagScanParameter device =
                RunProfile(*profile, CallerParam(probe.mode, probe.bits, probe.xres, probe.yres));
            EXPECT_EQ(probe.device, Outcome(*profile, device))
                << "mode " << (int)probe.mode << " at " << probe.xres << "x" << probe.yres;
        }
    }
}

// Two members take the second duplex multifeed style from feature 62, which neither of their
// own lists names.
TEST_F(ProfileFamily, FeatureSixtyTwoSetsTheSecondMultifeedStyle)
{
    const Device_Features withMultifeed[] = {DF(9), DF(10), DF(62), DeviceFeaturesEnd};
    EXPECT_EQ(2u, CTarro12(withMultifeed).GetDuplexMultiFeedStyle());
    EXPECT_EQ(2u, CFenna13(withMultifeed).GetDuplexMultiFeedStyle());
}

struct Row {
    const char* name;
    CScanner* (*create)();
    unsigned index;
};

#define KELVADRV_PROFILE_ROW(name, index) {#name, &name::Create, index},
const Row kRows[] = {KELVADRV_TARRO19_FAMILY_ROWS};
#undef KELVADRV_PROFILE_ROW

std::string UsbName(unsigned product)
{
    char name[32];
    snprintf(name, sizeof name, "usb:0x%04X:0x%04X", KELVADRV_USB_VENDOR_ID, product);
    return name;
}

using ProfileTableTest = SimTest;

TEST_F(ProfileTableTest, ModeOneListsEveryProfileRow)
{
    DeviceInformation* list = nullptr;
    unsigned int count = 0;
    ASSERT_EQ(1, GetDeviceList(&list, &count, 1));
    ASSERT_NE(nullptr, list);
    std::vector<std::string> names;
    for (unsigned i = 0; i < count; ++i)
        names.push_back(list[i].szDeviceName);
    DestroyDeviceList(list);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(UsbName(KELVADRV_USB_PRODUCT_ID), names[0]);
    for (const Row& row : kRows)
        EXPECT_NE(names.end(), std::find(names.begin(), names.end(), UsbName(0x7B00 + row.index))) << row.name;
}

TEST_F(ProfileTableTest, EachRowServesItsScannerWithItsProfile)
{
    for (const Row& row : kRows) {
        WatchdogStep(std::string(row.name) + " row");
        usbsim_reset();
        usbsim_device_config config;
        usbsim_device_config_init(&config);
        config.product_id = (unsigned short)(0x7B00 + row.index);
        ASSERT_GT(usbsim_add_device(&config), 0);
        ASSERT_EQ(1, InitializeDriver()) << row.name;
        ASSERT_EQ(1, SelectDevice(UsbName(config.product_id).c_str())) << row.name;
        ASSERT_EQ(1, InitializeScanner()) << row.name;
        ASSERT_NE(nullptr, pScanner) << row.name;
        std::unique_ptr<CScanner> expected(row.create());
        EXPECT_EQ(typeid(*expected), typeid(*pScanner)) << row.name;
        tagScannerAbility ability;
        EXPECT_EQ(1, GetScannerAbility(&ability)) << row.name;
        TerminateDriver();
        szTargetDeviceName[0] = '\0';
    }
}

} // namespace
