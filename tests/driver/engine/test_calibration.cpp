// Gamma tables, colour matrix, calibration and lamp check against the simulated scanner:
// what the caller's tables become in the driver's slots, and what reaches the device.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "IoObject.h"
#include "ScanInitial.h"
#include "dbg.h"
#include "drv_test_support.h"
#include "usbsim_calibration.h"
#include "vlapi_scan.h"

namespace {

using Bytes = std::vector<unsigned char>;

class PreparationTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        // The scanner is added to the simulator before the driver and scanner are initialised;
        // device is the handle that every usbsim call below takes.
        device = usbsim_add_scanner(nullptr);
        ASSERT_EQ(1, InitializeDriver());
        ASSERT_EQ(1, InitializeScanner());
        ASSERT_TRUE(pIo->IoLockStart());
        // Saved before UseFeatures replaces pScanner, so TearDown can put back the object the
        // driver set up.
        original = pScanner;
        UseFeatures({});
        // Zeroed so that every test starts from ScanMode 0, ColorFilter 0 and ExtScanParam 0
        // unless it sets them itself.
        std::memset(&gNewScanParameter, 0, sizeof gNewScanParameter);
        std::memset(&gSaveScanParameter, 0, sizeof gSaveScanParameter);
    }
    void TearDown() override
    {
        pIo->IoLockEnd();
        // pScanner is pointed back at the driver's object before the fixture's profile member is
        // destroyed, so the global never points at a freed profile.
        pScanner = original;
        // Cleared here as well, so a test that sets it cannot carry it into the next test.
        blAPJobWorking = false;
        SimTest::TearDown();
    }
    // Builds a CScanner from the given feature numbers and makes it the current scanner; SetUp
    // passes an empty list.
    void UseFeatures(std::initializer_list<unsigned> features)
    {
        const std::vector<Device_Features> list = FeatureList(features);
        // reset frees the previous profile, so pScanner has to be reassigned on the next line
        // before anything reads it.
        profile.reset(new CScanner(list.data()));
        pScanner = profile.get();
    }
    // Returns the table the simulator recorded for this type and qualifier, up to 1024 bytes; a
    // negative count gives an empty vector, which matches no expected table.
    Bytes Sent(unsigned char type, unsigned short qualifier)
    {
        Bytes out(1024);
        long n = usbsim_get_sent_table(device, type, qualifier, out.data(), out.size());
        out.resize(n < 0 ? 0 : (size_t)n);
        return out;
    }
    // This is a running count, so the tests compare it before and after a call instead of against
    // zero.
    long Sends(unsigned char type) { return usbsim_count_sent_table(device, type); }

    int device = 0;
    CScanner* original = nullptr;
    std::unique_ptr<CScanner> profile;
};

// Entry i is i XOR salt, so salt 0 is the identity and each salt gives a different permutation;
// with salt 0x55, entry 0 is 0x55 and entry 0x55 is 0.
Bytes Table(unsigned char salt)
{
    Bytes t(256);
    for (int i = 0; i < 256; ++i)
        t[i] = (unsigned char)(i ^ salt);
    return t;
}

// Compares all 256 bytes of driver slot slot with t.
bool SlotIs(int slot, const Bytes& t) { return std::memcmp(bGammaTable[slot], t.data(), 256) == 0; }

TEST_F(PreparationTest, GammaTablesLandInTheirSlots)
{
    const Bytes identity = Table(0), t = Table(0x55), u = Table(0x0F), v = Table(0xF0);
    blGammaTableChanged = false;
    // Channel 0 fills slots 1–3 and 5–7 with t and sets blGammaTableChanged; slots 0 and 4 stay at
    // the identity.
    EXPECT_EQ(1, SetGammaTable(const_cast<unsigned char*>(t.data()), 0, 256));
    for (int slot : {1, 2, 3, 5, 6, 7})
        EXPECT_TRUE(SlotIs(slot, t)) << slot;
    EXPECT_TRUE(SlotIs(0, identity) && SlotIs(4, identity));
    EXPECT_TRUE(blGammaTableChanged);

    blGammaTableChanged = false;
    EXPECT_EQ(1, SetGammaTable(const_cast<unsigned char*>(t.data()), 0, 256));
    EXPECT_FALSE(blGammaTableChanged) << "an equal table changes nothing";

    // A front call compares with its front slot only, so the rear slot keeps its own table.
    EXPECT_EQ(1, SetGammaTable(const_cast<unsigned char*>(u.data()), 0x11, 256));
    EXPECT_TRUE(SlotIs(5, u) && SlotIs(1, t));
    EXPECT_EQ(1, SetGammaTable(const_cast<unsigned char*>(t.data()), 1, 256));
    EXPECT_TRUE(SlotIs(5, u));

    // Channel 0x10 writes all three of slots 5–7, while slot 1 keeps t.
    EXPECT_EQ(1, SetGammaTable(const_cast<unsigned char*>(v.data()), 0x10, 256));
    EXPECT_TRUE(SlotIs(5, v) && SlotIs(6, v) && SlotIs(7, v) && SlotIs(1, t));
    // Channel 4 leaves slots 0, 1 and 4 as they were.
    EXPECT_EQ(1, SetGammaTable(const_cast<unsigned char*>(u.data()), 4, 256));
    EXPECT_TRUE(SlotIs(1, t) && SlotIs(0, identity) && SlotIs(4, identity));

    // Each 16-bit entry carries u[i] in its high byte and 0x12 in its low byte. The slots are
    // expected to hold u, so only the high byte is kept: for i = 0, 0x0F12 becomes 0x0F. Channel 2
    // lands in slots 2 and 6.
    unsigned short wide[256];
    for (int i = 0; i < 256; ++i)
        wide[i] = (unsigned short)(u[i] << 8 | 0x12);
    EXPECT_EQ(1, SetGamma16BitTable(wide, 2));
    EXPECT_TRUE(SlotIs(2, u) && SlotIs(6, u));

    // While blAPJobWorking is set, the call still returns 1, but slot 3 keeps t.
    blAPJobWorking = true;
    EXPECT_EQ(1, SetGammaTable(const_cast<unsigned char*>(v.data()), 3, 256));
    EXPECT_TRUE(SlotIs(3, t)) << "a job's tables do not change under it";
    blAPJobWorking = false;

    // A null table is refused with a return of 0 and long status 2005.
    EXPECT_EQ(0, SetGammaTable(nullptr, 1, 256));
    EXPECT_EQ(2005u, LongStatus());
}

// One row of the table-driven test holds ScanMode, ColorFilter, the width byte written to
// InquiryData.bData[91], and the feature numbers for the profile.
struct GammaCase {
    const char* name;
    uint8_t mode, filter, width;
    std::vector<unsigned> features;
    // Expected sends: qualifier, slot (4: identity), inverted.
    std::vector<std::array<int, 3>> sends;
};

TEST_F(PreparationTest, GammaSendsFollowModeFilterAndFeatures)
{
    const Bytes slots[4] = {Table(0), Table(0x11), Table(0x22), Table(0x33)};
    const GammaCase cases[] = {
        {"colour", 4, 0, 0x80, {}, {{0, 1, 0}, {1, 2, 0}, {2, 3, 0}}},
        {"line art inverted", 0, 0, 0x80, {}, {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}}},
        {"line art with feature 34", 1, 0, 0x80, {34}, {{0, 1, 0}, {1, 2, 0}, {2, 3, 0}}},
        {"gray drop-out green", 2, 2, 0x80, {}, {{1, 2, 0}}},
        {"gray drop-out blue, feature 28", 2, 3, 0x80, {28}, {{0, 3, 0}, {1, 3, 0}, {2, 3, 0}}},
        {"driver gamma, gray drop-out red", 2, 1, 0x80, {44}, {{0, 4, 0}}},
        {"driver gamma, colour", 4, 0, 0x80, {44}, {{0, 4, 0}, {1, 4, 0}, {2, 4, 0}}},
        {"R2 YCC with feature 6", 6, 0, 0x80, {6}, {{0, 4, 0}, {1, 4, 0}, {2, 4, 0}}},
    };
    // Driver slots 1–3 get the tables salted 0x11, 0x22 and 0x33, so each sent table shows which
    // slot it came from; slot 4 in a case stands for the identity table.
    for (int s = 1; s <= 3; ++s)
        std::memcpy(bGammaTable[s], slots[s].data(), 256);
    for (const GammaCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The old profile is freed first, and pScanner is reassigned before DoSendGammaTable reads
        // it.
        profile.reset(nullptr);
        const std::vector<Device_Features> list = FeatureList(c.features);
        profile.reset(new CScanner(list.data()));
        pScanner = profile.get();
        gNewScanParameter.ScanMode = c.mode;
        gNewScanParameter.ColorFilter = c.filter;
        InquiryData.bData[91] = c.width;
        // Only the 0x81 tables sent by this call are counted, by taking the difference of the
        // counts.
        long before = Sends(0x81);
        ASSERT_TRUE(DoSendGammaTable());
        EXPECT_EQ(Sends(0x81) - before, (long)c.sends.size());
        for (const auto& e : c.sends) {
            Bytes expected = e[1] == 4 ? Table(0) : slots[e[1]];
            // Inverted cases expect every byte complemented: entry 0 of slot 1 (0x11) is expected
            // as 0xEE.
            if (e[2])
                for (auto& b : expected)
                    b = (unsigned char)~b;
            EXPECT_EQ(Sent(0x81, (unsigned short)e[0]), expected) << "qualifier " << e[0];
        }
    }
}

// With width byte 8, each entry is sent as a zero byte followed by the value; with 0x10, the value
// is sent twice. For i = 0 the table holds 0x5A, so the sends are 00 5A and 5A 5A, and both are
// 512 bytes.
TEST_F(PreparationTest, SixteenBitGammaEntriesByInquiryWidth)
{
    std::memcpy(bGammaTable[1], Table(0x5A).data(), 256);
    gNewScanParameter.ScanMode = 4;
    InquiryData.bData[91] = 8;
    ASSERT_TRUE(DoSendGammaTable());
    Bytes low = Sent(0x81, 0);
    ASSERT_EQ(low.size(), 512u);
    InquiryData.bData[91] = 0x10;
    ASSERT_TRUE(DoSendGammaTable());
    Bytes both = Sent(0x81, 0);
    ASSERT_EQ(both.size(), 512u);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(low[2 * i], 0);
        EXPECT_EQ(low[2 * i + 1], i ^ 0x5A);
        EXPECT_EQ(both[2 * i], i ^ 0x5A);
        EXPECT_EQ(both[2 * i + 1], i ^ 0x5A);
    }
}

// Reads word i of b, high byte first.
unsigned Word(const Bytes& b, size_t i) { return (unsigned)(b[2 * i] << 8 | b[2 * i + 1]); }

TEST_F(PreparationTest, ColourMatrixWordsAndRows)
{
    // The expected words all fit one layout: the sign in 0x1000, the integer part shifted left by
    // 10, and the thousandths in the low bits. For example, 2.75 gives 0x0800 + 750 (0x02EE) =
    // 0x0AEE, and -0.5 gives 0x1000 + 500 = 0x11F4.
    struct {
        double value;
        unsigned word;
    } words[] = {{1.0, 0x0400}, {0.299, 0x012B}, {-0.5, 0x11F4}, {0.0, 0}, {2.75, 0x0AEE}};
    for (const auto& w : words) {
        uint16_t v = ConvertDoubleToColorMatrixWord(w.value);
        // The bytes are read in memory order, so the word must be stored high byte first whatever
        // the host's byte order.
        const unsigned char* b = reinterpret_cast<const unsigned char*>(&v);
        EXPECT_EQ((unsigned)(b[0] << 8 | b[1]), w.word) << w.value;
    }
    gNewScanParameter.ScanMode = 6;
    ASSERT_TRUE(DoSendYCCMatrix());
    Bytes r2 = Sent(0x83, 0);
    ASSERT_EQ(r2.size(), 18u);
    // Read in that layout, the three rows are 0.299, 0.587, 0.114; then 0.5, -0.418, -0.081; then
    // -0.168, -0.331, 0.5.
    const unsigned expectedR2[9] = {0x012B, 0x024B, 0x0072, 0x01F4, 0x11A2, 0x1051, 0x10A8, 0x114B, 0x01F4};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(Word(r2, i), expectedR2[i]) << i;

    // In mode 2 with filter 0, all three rows repeat the first row.
    gNewScanParameter.ScanMode = 2;
    ASSERT_TRUE(DoSendYCCMatrix());
    Bytes gray = Sent(0x83, 0);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(Word(gray, i), expectedR2[i % 3]);

    // With filter 1 and the mode still 2, the matrix becomes the identity: 1.0 at words 0, 4 and
    // 8, and zero elsewhere.
    gNewScanParameter.ColorFilter = 1;
    ASSERT_TRUE(DoSendYCCMatrix());
    Bytes identity = Sent(0x83, 0);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(Word(identity, i), i % 4 == 0 ? 0x0400u : 0u);
}

// 4 pixels per line, 6 calibration lines, one byte per sample; every sample of pixel p
// (all channels) is values[p].
void LoadCalibration(int device, uint8_t state, uint8_t flags, unsigned red, unsigned green, unsigned blue,
    bool colour)
{
    // Info bytes 1 and 3 hold the 4 pixels and 6 lines, byte 4 the state and byte 5 the flags;
    // bytes 9–14 hold the red, green and blue targets, high byte first.
    unsigned char info[32] = {0, 4, 1, 6, state, flags};
    info[9] = (unsigned char)(red >> 8);
    info[10] = (unsigned char)red;
    info[11] = (unsigned char)(green >> 8);
    info[12] = (unsigned char)green;
    info[13] = (unsigned char)(blue >> 8);
    info[14] = (unsigned char)blue;
    const unsigned char values[4] = {0x80, 0xFF, 0x00, 0x40};
    // In colour, three consecutive bytes share one pixel's value and the pattern repeats every 12
    // bytes; in gray it repeats every 4. For j = 4 in colour, (4 % 12) / 3 = 1 picks 0xFF.
    unsigned columns = colour ? 12 : 4;
    std::vector<unsigned char> data(4 * 6);
    for (size_t j = 0; j < data.size(); ++j)
        data[j] = values[(j % columns) / (colour ? 3 : 1)];
    usbsim_set_calibration(device, info, data.data(), data.size());
}

// Splits a plane into little-endian 16-bit gains; a trailing odd byte is dropped.
std::vector<unsigned> Gains(const Bytes& plane)
{
    std::vector<unsigned> g;
    for (size_t i = 0; i + 1 < plane.size(); i += 2)
        g.push_back((unsigned)(plane[i] | plane[i + 1] << 8));
    return g;
}

TEST_F(PreparationTest, ColourCalibrationGainsAreClampedSixtyFourBitQuotients)
{
    // Green's target times 2^22 does not fit 32 bits: the gain must still come out high.
    LoadCalibration(device, 0, 0x01, 0x0100, 0x0400, 0, true);
    tagScanParameter p{};
    p.ScanMode = 4;
    p.ScanMethod = 1;
    ASSERT_TRUE(DoCalibration(&p));
    // The expected red gains equal target × 0x4000 / sample, clamped at 0xFFFF. Over 0x80 the
    // target 0x100 gives 0x8000, and over 0xFF it gives 16448 (0x4040); samples 0x00 and 0x40
    // clamp. Green's 0x400 makes every quotient exceed 0xFFFF, and blue's target 0 is expected as
    // 0x4000 throughout.
    EXPECT_EQ(Gains(Sent(0x82, 0)), (std::vector<unsigned>{0x8000, 0x4040, 0xFFFF, 0xFFFF}));
    EXPECT_EQ(Gains(Sent(0x82, 1)), (std::vector<unsigned>{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}));
    EXPECT_EQ(Gains(Sent(0x82, 2)), (std::vector<unsigned>{0x4000, 0x4000, 0x4000, 0x4000}));
}

TEST_F(PreparationTest, GrayCalibrationSendsOnePlaneForTheDropOutColour)
{
    LoadCalibration(device, 0, 0x00, 0x0100, 0x0200, 0x0300, false);
    // The drop-out filter is set in both the saved and the passed parameters. The gains match the
    // red target 0x100 over the samples, yet they arrive under qualifier 2 as the only 0x82 send.
    gSaveScanParameter.ColorFilter = 1;
    tagScanParameter p{};
    p.ScanMode = 2;
    p.ColorFilter = 1;
    ASSERT_TRUE(DoCalibration(&p));
    EXPECT_EQ(Sends(0x82), 1);
    EXPECT_EQ(Gains(Sent(0x82, 2)), (std::vector<unsigned>{0x8000, 0x4040, 0xFFFF, 0xFFFF}));
}

TEST_F(PreparationTest, CalibrationNeedAndRefusals)
{
    tagScanParameter p{};
    p.ScanMode = 4;
    struct {
        uint8_t state;
        uint16_t ext;
        bool runs;
    } needs[] = {{3, 0, false}, {0, 0, true}, {1, 0x4000, true}, {0, 0x4000, false}};
    for (const auto& n : needs) {
        LoadCalibration(device, n.state, 0x01, 0x0100, 0x0100, 0x0100, true);
        gNewScanParameter.ExtScanParam = n.ext;
        long before = Sends(0x82);
        EXPECT_TRUE(DoCalibration(&p));
        EXPECT_EQ(Sends(0x82) - before, n.runs ? 3 : 0) << (int)n.state << " " << n.ext;
    }
    // Reset so that the red-target case below runs with ExtScanParam 0.
    gNewScanParameter.ExtScanParam = 0;
    // Without a red target no gain is computed, and none reaches the device.
    LoadCalibration(device, 0, 0x01, 0, 0x0100, 0x0100, true);
    long before = Sends(0x82);
    EXPECT_TRUE(DoCalibration(&p));
    EXPECT_EQ(Sends(0x82), before);

    // With a sense fault injected by the simulator, DoCalibration returns false.
    usbsim_fault_sense(device, 0x28, 0x05, 0x24, 0, 0, 0);
    EXPECT_FALSE(DoCalibration(&p));
}

TEST_F(PreparationTest, LampCheck)
{
    // Lamp state 1 passes the check.
    usbsim_set_lamp_state(device, 1);
    EXPECT_TRUE(DoLightCheck());
    size_t sendsBefore = usbsim_transcript_count_opcode(device, 0x2A);
    // Lamp state 2 fails with short status 164 and long status 2009, and it issues no further 0x2A
    // command.
    usbsim_set_lamp_state(device, 2);
    EXPECT_FALSE(DoLightCheck());
    EXPECT_EQ(ShortStatus(), 164u);
    EXPECT_EQ(LongStatus(), 2009u);
    EXPECT_EQ(usbsim_transcript_count_opcode(device, 0x2A), sendsBefore);
    // State 0 also fails with 2009; afterwards the single byte recorded for 0xA0 is 1.
    usbsim_set_lamp_state(device, 0);
    EXPECT_FALSE(DoLightCheck());
    EXPECT_EQ(LongStatus(), 2009u);
    unsigned char on = 0;
    EXPECT_EQ(usbsim_get_sent_data(device, 0xA0, &on, 1), 1);
    EXPECT_EQ(on, 1);
}

// Calibration dumps go into the dump folder and never through a link planted there.
TEST_F(PreparationTest, CalibrationDumpsDoNotFollowLinks)
{
    // mkdtemp gives a fresh folder, in which Cali.Raw is made a link to a file holding "keep".
    char folder[] = "/tmp/calidump-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = std::string(folder) + "/";
    const std::string victim = dir + "victim";
    FILE* f = fopen(victim.c_str(), "w");
    fputs("keep", f);
    fclose(f);
    ASSERT_EQ(0, symlink(victim.c_str(), (dir + "Cali.Raw").c_str()));
    char savedPath[sizeof szSavePath];
    std::memcpy(savedPath, szSavePath, sizeof savedPath);
    const uint32_t savedLevel = gdwDebugLevel;
    std::snprintf(szSavePath, sizeof szSavePath, "%s", dir.c_str());
    // With level 2 and szSavePath set to the folder, the dump files land there, as the stat checks
    // below show.
    gdwDebugLevel = 2;
    LoadCalibration(device, 0, 0x01, 0x0100, 0x0100, 0x0100, true);
    tagScanParameter p{};
    p.ScanMode = 4;
    bool ok = DoCalibration(&p);
    // Both globals are restored before any assertion can end the test early, so a failure cannot
    // leave them pointing at the temporary folder.
    gdwDebugLevel = savedLevel;
    std::memcpy(szSavePath, savedPath, sizeof savedPath);
    EXPECT_TRUE(ok);
    char text[8] = {};
    f = fopen(victim.c_str(), "r");
    ASSERT_NE(f, nullptr);
    // The linked file must still hold exactly the 4 bytes of "keep".
    EXPECT_EQ(fread(text, 1, sizeof text - 1, f), 4u);
    fclose(f);
    EXPECT_STREQ(text, "keep");
    struct stat st;
    EXPECT_EQ(0, stat((dir + "CaliRaw.txt").c_str(), &st));
    EXPECT_EQ(0, stat((dir + "CaliF.Raw").c_str(), &st));
    // Every name the test may have created is unlinked, and names that are absent simply fail, so
    // the folder can then be removed.
    for (const char* name : {"victim", "Cali.Raw", "CaliRaw.txt", "CaliH.Raw", "CaliR.Raw", "CaliG.Raw", "CaliB.Raw",
             "CaliF.Raw"})
        unlink((dir + name).c_str());
    rmdir(folder);
}

} // namespace
