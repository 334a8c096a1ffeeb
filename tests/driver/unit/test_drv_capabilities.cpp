// Capability records: the short and extended records as the caller reads them, built from
// the inquiry record of the open scanner (or of another logical unit) and the profile.
#include <functional>
#include <string>

#include "CTarro06.h"
#include "drv_test_support.h"

namespace {

// Packed record fields are compared by value: a reference to one may be misaligned.
template <typename T> T Val(T value) { return value; }

// Writes v into two bytes, most significant first, so 0xFFFF gives FF FF at p[0] and p[1]; bits
// above the low 16 are dropped.
void Put16(unsigned char* p, unsigned v)
{
    p[0] = (unsigned char)(v >> 8);
    p[1] = (unsigned char)v;
}

// Gives each test the default simulated device configuration, which the test may edit before it
// calls Open; the device is added with whatever the configuration holds at that moment.
class CapabilityTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        // Reset in SetUp so that edits one test makes to the inquiry records never carry over to
        // the next test.
        usbsim_device_config_init(&config);
    }
    // Adds the device and brings up the driver and the scanner. The ASSERTs here only return from
    // Open, not from the test, so a failed open still lets the caller's checks run and fail.
    void Open()
    {
        device = usbsim_add_device(&config);
        ASSERT_EQ(1, InitializeDriver());
        ASSERT_EQ(1, InitializeScanner());
    }
    usbsim_device_config config;
    int device = 0;
};

TEST_F(CapabilityTest, RecordsOfTheSupportedScanner)
{
    Open();
    // The bus traffic so far, kept to show at the end that reading logical unit 0's records adds
    // no commands.
    const size_t traffic = usbsim_transcript_count();
    tagScannerAbility a;
    ASSERT_EQ(1, GetScannerAbility(&a));
    // The short record's model is the inquiry product cut to seven characters: "TARRO06 SIM"
    // becomes "TARRO06".
    EXPECT_STREQ("TARRO06", a.szModel);
    EXPECT_STREQ("1.0", a.szRevision);
    EXPECT_EQ(600, Val(a.wXResolution));
    EXPECT_EQ(600, Val(a.wYResolution));
    EXPECT_EQ(0x89, a.bResolutionKind);
    EXPECT_EQ(1, a.bOne);
    EXPECT_EQ(0x80 | 0x40, a.bFlags);
    EXPECT_EQ(0x44, a.bSources);
    EXPECT_EQ(2550, Val(a.wFeederWidth));
    EXPECT_EQ(4200, Val(a.wFeederLength));
    EXPECT_EQ(2550, Val(a.wThirdWidth));
    EXPECT_EQ(15000, Val(a.wThirdLength));
    EXPECT_EQ(1, a.bSameResolution1);
    EXPECT_EQ(1, a.bSameResolution2);
    EXPECT_EQ(0, a.bReserved30);

    SCANNERABILITYEX x;
    ASSERT_EQ(1, GetScannerAbilityEx(&x));
    EXPECT_STREQ("KELVA", x.szVendor);
    EXPECT_STREQ("TARRO06 SIM", x.szProduct);
    // Compares four bytes only, so the check does not depend on how the field is terminated.
    EXPECT_EQ(0, std::memcmp(x.szRevision, "1.00", 4));
    EXPECT_STREQ("USB", x.szPort);
    EXPECT_STREQ("USB", x.szPortType);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(600, Val(x.wResolution[i]));
    EXPECT_EQ(0xC0, Val(x.wFlags));
    EXPECT_EQ(0x44, Val(x.wSources));
    EXPECT_EQ(0x40, x.bInquiry60);
    EXPECT_EQ(0x90, x.bBitsPerSample);
    EXPECT_EQ(8, x.bPixelMultipleLineart);
    EXPECT_EQ(1, x.bPixelMultipleGray8);
    EXPECT_EQ(2, x.bPixelMultipleGray4);
    // Inquiry byte 39 bit 7 clear, bit 6 clear, byte 50 bit 0, byte 62 has 0x04, the fixed bits.
    EXPECT_EQ(0x5u | 0x00100000u | 0x004C0000u | 0x03000000u | 0x04000000u | 0x8000u | 0x00210000u,
              Val(x.dwCapability1));
    EXPECT_EQ(0x82418BF7u | 0x01000000u | 0x8u, Val(x.dwCapability2));
    EXPECT_EQ(0x00080000u, Val(x.dwCapability3));
    EXPECT_EQ(0x00080000u | 0x800u, Val(x.dwCapability4));
    EXPECT_EQ(0x00040000u | 0x08000000u, Val(x.dwCapability5));
    // Logical unit 0 is answered from the record read at initialisation.
    EXPECT_EQ(traffic, usbsim_transcript_count());
}

TEST_F(CapabilityTest, ResolutionFromHundredsAndTrimmedProduct)
{
    // With byte 39 cleared, the resolution comes from byte 38 counted in hundreds: 6 here gives
    // the 600 checked below.
    config.inquiry[0][39] = 0x00;
    config.inquiry[0][38] = 6;
    // Product (16 bytes at offset 16) and vendor (8 bytes at offset 8) are space-padded; the
    // extended record trims them to "AB" and "KV". The 7-character model keeps its padding: "AB"
    // plus five spaces.
    std::memcpy(config.inquiry[0] + 16, "AB              ", 16);
    std::memcpy(config.inquiry[0] + 8, "KV      ", 8);
    Open();
    tagScannerAbility a;
    SCANNERABILITYEX x;
    ASSERT_EQ(1, GetScannerAbility(&a));
    ASSERT_EQ(1, GetScannerAbilityEx(&x));
    EXPECT_EQ(600, Val(a.wXResolution));
    EXPECT_EQ(600, Val(a.wYResolution));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(600, Val(x.wResolution[i]));
    EXPECT_STREQ("AB", x.szProduct);
    EXPECT_STREQ("KV", x.szVendor);
    EXPECT_EQ(0, std::memcmp(a.szModel, "AB     ", 8));
}

TEST_F(CapabilityTest, OtherLogicalUnitReportsItsOwnRecord)
{
    // Unit 1's record starts from the default one with a different product. Its length is set as
    // well, since the configuration carries a length for each unit.
    unsigned char unit1[USBSIM_INQUIRY_SIZE];
    usbsim_default_inquiry(unit1);
    std::memcpy(unit1 + 16, "SECOND UNIT     ", 16);
    std::memcpy(config.inquiry[1], unit1, sizeof unit1);
    config.inquiry_length[1] = sizeof unit1;
    Open();
    SCANNERABILITYEX x;
    ASSERT_EQ(1, GetLogicalScannerAbilityEx(&x, 1));
    EXPECT_STREQ("SECOND UNIT", x.szProduct);
    tagScannerAbility a;
    ASSERT_EQ(1, GetLogicalScannerAbility(&a, 1));
    // The short model of unit 1 is again cut to seven characters: "SECOND UNIT" becomes "SECOND ".
    EXPECT_STREQ("SECOND ", a.szModel);
    ASSERT_EQ(1, GetScannerAbilityEx(&x));
    EXPECT_STREQ("TARRO06 SIM", x.szProduct);

    // The 0x55 fill shows that the refused call for unit 4 clears the record rather than leaving
    // it as it was: wFlags reads 0 afterwards.
    std::memset(&x, 0x55, sizeof x);
    EXPECT_EQ(0, GetLogicalScannerAbilityEx(&x, 4));
    EXPECT_NE(0u, LongStatus());
    EXPECT_EQ(0, Val(x.wFlags));
}

TEST_F(CapabilityTest, MissingRecordIsRefused)
{
    Open();
    const size_t traffic = usbsim_transcript_count();
    // One null-record call for each of the four getters, for the short and extended records of the
    // open unit and of unit 1.
    const std::function<int()> calls[] = {
        [] { return GetScannerAbility(nullptr); },
        [] { return GetScannerAbilityEx(nullptr); },
        [] { return GetLogicalScannerAbility(nullptr, 1); },
        [] { return GetLogicalScannerAbilityEx(nullptr, 1); },
    };
    for (size_t i = 0; i < sizeof calls / sizeof calls[0]; ++i) {
        // Clears the status before each call, so the 151 and 2005 that are checked come from that
        // call alone.
        SetDriverStatus(0, 0);
        EXPECT_EQ(0, calls[i]()) << i;
        EXPECT_EQ(151u, ShortStatus()) << i;
        EXPECT_EQ(2005u, LongStatus()) << i;
    }
    // A null record is refused before any command is sent.
    EXPECT_EQ(traffic, usbsim_transcript_count());
}

TEST_F(CapabilityTest, NvramModelNameOnlyWithoutFeature40)
{
    Open();
    // Sets the NVRAM formal name after Open. The registered profile still reports the inquiry
    // product, as the check after the next call shows.
    std::memcpy(NvmScanner.FormalName, "FORMALNAME123456", 16);
    tagScannerAbility a;
    SCANNERABILITYEX x;
    ASSERT_EQ(1, GetScannerAbilityEx(&x));
    EXPECT_STREQ("TARRO06 SIM", x.szProduct);

    // The same device under a profile without feature 40 shows the NVRAM name, cut to fit.
    CScanner* registered = pScanner;
    // A default-constructed profile takes the place of the registered one for two calls; pScanner
    // is set back before the checks.
    CScanner plain;
    pScanner = &plain;
    ASSERT_EQ(1, GetScannerAbility(&a));
    ASSERT_EQ(1, GetScannerAbilityEx(&x));
    pScanner = registered;
    // The NVRAM name is cut to the same seven characters as the model, while the extended product
    // keeps all 16.
    EXPECT_STREQ("FORMALN", a.szModel);
    EXPECT_STREQ("FORMALNAME123456", x.szProduct);
}

// Runs without a fixture or a simulated device. It calls the two conversions on a record built in
// place, under a profile holding only feature 46, and resets pScanner at the end because that
// profile is a local.
TEST(CapabilityConversion, AccessoryRule)
{
    const Device_Features features[] = {DF(46), DeviceFeaturesEnd};
    CScanner profile(features);
    pScanner = &profile;
    VL_InquiryData inquiry;
    usbsim_default_inquiry(inquiry.bData);
    // Byte 62 offers both 0x80 and 0x40 as sources. With no accessory attached, only 0x80 is left,
    // the third size reads 0 and capability-2 bit 0x8 is clear.
    inquiry.bData[93] = 0x80;
    inquiry.bData[62] = 0xC0;
    // Accessory state is global; it is zeroed here and again at the end so other tests do not see
    // it.
    std::memset(bAccessoriyState, 0, sizeof bAccessoriyState);
    tagScannerAbility a;
    SCANNERABILITYEX x;
    InquiryToScannerAbility(&inquiry, &a);
    InquiryToScannerAbilityEx(&inquiry, &x);
    EXPECT_EQ(0x80, a.bSources);
    EXPECT_EQ(0, Val(a.wThirdWidth));
    EXPECT_EQ(0, Val(a.wThirdLength));
    EXPECT_EQ(0x80, Val(x.wSources) & 0xFF);
    EXPECT_EQ(0, Val(x.wThirdLength));
    EXPECT_EQ(0u, Val(x.dwCapability2) & 0x8u);

    // Only the long-paper source: it is put back with its size.
    inquiry.bData[62] = 0x40;
    InquiryToScannerAbility(&inquiry, &a);
    InquiryToScannerAbilityEx(&inquiry, &x);
    EXPECT_EQ(0x40, a.bSources);
    EXPECT_EQ(15000, Val(a.wThirdLength));
    EXPECT_EQ(0x40, Val(x.wSources) & 0xFF);
    EXPECT_EQ(0x8u, Val(x.dwCapability2) & 0x8u);

    // With the accessory attached nothing changes.
    bAccessoriyState[0] = 1;
    inquiry.bData[62] = 0xC0;
    InquiryToScannerAbility(&inquiry, &a);
    EXPECT_EQ(0xC0, a.bSources);
    EXPECT_EQ(15000, Val(a.wThirdLength));
    std::memset(bAccessoriyState, 0, sizeof bAccessoriyState);
    pScanner = nullptr;
}

TEST(CapabilityConversion, InquiryBitsToCapabilityWords)
{
    // Each case sets one inquiry byte to one value in a zeroed record and checks that those bits
    // are set in capability word `word`, numbered 1 to 5. It does not check that other bits stay
    // clear.
    struct Case {
        unsigned byte, value;
        unsigned word;
        uint32_t bits;
    } cases[] = {
        {39, 0x10, 3, 0x2},        {39, 0x01, 3, 0x200},      {50, 0x80, 1, 0x10000000},
        {50, 0x40, 2, 0x78000000}, {51, 0x08, 1, 0x9},        {51, 0x02, 4, 0x1000},
        {52, 0x02, 4, 0x80000000}, {93, 0x80, 4, 0x8},        {94, 0x40, 3, 0x10},
        {95, 0x04, 3, 0x00040000}, {128, 0x40, 3, 0x00800000}, {128, 0x01, 3, 0x04000000},
        {133, 0x04, 5, 0x1},       {149, 0x01, 5, 0x800},     {157, 0x01, 3, 0x80000000},
        {159, 0x80, 5, 0x00020000}, {164, 0x40, 5, 0x20},
    };
    for (const Case& c : cases) {
        VL_InquiryData inquiry;
        std::memset(&inquiry, 0, sizeof inquiry);
        inquiry.bData[c.byte] = (uint8_t)c.value;
        SCANNERABILITYEX x;
        InquiryToScannerAbilityEx(&inquiry, &x);
        // words[0] is a placeholder, so that a case's word number indexes the array directly.
        uint32_t words[6] = {0, x.dwCapability1, x.dwCapability2, x.dwCapability3, x.dwCapability4,
                             x.dwCapability5};
        EXPECT_EQ(c.bits, words[c.word] & c.bits) << "byte " << c.byte << " value " << c.value;
    }
    VL_InquiryData inquiry;
    std::memset(&inquiry, 0, sizeof inquiry);
    // Combined bits of bytes 153 and 154 map to single packed values: 153 = 0xAB is expected to
    // yield (2*8+8)|(3+1) = 24|4 = 0x1C, and 154 = 0x98 is expected to yield 0x21.
    inquiry.bData[153] = 0x80 | 0x20 | 0x08 | 0x03;
    inquiry.bData[154] = 0x80 | 0x10 | 0x08;
    inquiry.bData[128] = 0x40;
    inquiry.bData[129] = 0x0F;
    // Bytes 87 and 88 both set to 0xFF. The test expects capability-1 bit 0x400 and wFlags bit
    // 0x10 from them.
    Put16(inquiry.bData + 87, 0xFFFF);
    SCANNERABILITYEX x;
    InquiryToScannerAbilityEx(&inquiry, &x);
    EXPECT_EQ((2 * 8 + 8) | (3 + 1), x.bInquiry153);
    EXPECT_EQ(0x20 | 0x01, x.bInquiry154);
    // The expected value is 0x80 above the 0x0F written into byte 129.
    EXPECT_EQ(0x8F, x.bInquiry129);
    EXPECT_EQ(0x400u, Val(x.dwCapability1) & 0x400u);
    EXPECT_EQ(0x10, Val(x.wFlags) & 0x10);
}

// The caller's header names the bits; the names must say what the driver sets.
TEST(CapabilityConversion, NamedBitsOfTheCapabilityWords)
{
    // An all-zero inquiry already shows every fixed or base bit under its header name, and leaves
    // the two named capability-3 bits clear.
    VL_InquiryData inquiry;
    std::memset(&inquiry, 0, sizeof inquiry);
    SCANNERABILITYEX x;
    InquiryToScannerAbilityEx(&inquiry, &x);
    EXPECT_EQ(KELVADRV_CAP1_FIXED, Val(x.dwCapability1) & KELVADRV_CAP1_FIXED);
    EXPECT_EQ(KELVADRV_CAP2_BASE, Val(x.dwCapability2) & KELVADRV_CAP2_BASE);
    EXPECT_EQ(KELVADRV_CAP3_FIXED, Val(x.dwCapability3) & KELVADRV_CAP3_FIXED);
    EXPECT_EQ(KELVADRV_CAP4_FIXED, Val(x.dwCapability4) & KELVADRV_CAP4_FIXED);
    EXPECT_EQ(0u, Val(x.dwCapability3) & (KELVADRV_CAP3_YCC420 | KELVADRV_CAP3_ULTRASONIC_SENSORS));

    // Setting these bytes turns on each named bit checked below. Bytes 87 and 88 again hold
    // 0xFFFF.
    inquiry.bData[50] = 0x01;
    inquiry.bData[62] = 0x04;
    inquiry.bData[128] = 0x41;
    inquiry.bData[133] = 0x06;
    Put16(inquiry.bData + 87, 0xFFFF);
    InquiryToScannerAbilityEx(&inquiry, &x);
    EXPECT_EQ(KELVADRV_CAP1_XY_RESOLUTIONS_DIFFER | KELVADRV_CAP1_UNLIMITED_LENGTH,
              Val(x.dwCapability1) & (KELVADRV_CAP1_XY_RESOLUTIONS_DIFFER | KELVADRV_CAP1_UNLIMITED_LENGTH));
    EXPECT_EQ(KELVADRV_CAP2_THIRD_SOURCE, Val(x.dwCapability2) & KELVADRV_CAP2_THIRD_SOURCE);
    EXPECT_EQ(KELVADRV_CAP3_YCC420 | KELVADRV_CAP3_ULTRASONIC_SENSORS,
              Val(x.dwCapability3) & (KELVADRV_CAP3_YCC420 | KELVADRV_CAP3_ULTRASONIC_SENSORS));
    EXPECT_EQ(KELVADRV_CAP5_ULTRASONIC_AREAS | KELVADRV_CAP5_INTELLIGENT_MULTIFEED,
              Val(x.dwCapability5) & (KELVADRV_CAP5_ULTRASONIC_AREAS | KELVADRV_CAP5_INTELLIGENT_MULTIFEED));
}

}
