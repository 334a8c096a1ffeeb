// NVRAM records through the exported functions: byte order on the wire, the write class
// each write carries by model, writes the device refuses, the bounds of tagged NVRAM
// values, edge adjustment, the write-and-restore test, serial checks, factory
// initialisation with its partner record, and the endorser record on USB.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>

#include "DriverState.h"
#include "IoObject.h"
#include "NvmWriteClass.h"
#include "maint_test_support.h"

namespace {

// Checks the scanner's NVRAM record and its neighbours through the driver's exported calls against
// the simulated USB device. Each test opens the device, drives one or more exported calls, and
// inspects what the simulator kept. It looks at the command transcript filtered by opcode and code
// byte, the command block, the qualifier, the data sent, and the device's stored 128-byte record
// in device byte order. Some tests switch model features with UseFeatures, or swap the driver's
// global I/O object and endorser flags. Those tests restore the globals before any assertion can
// return from the test.
constexpr int kRead = 0x28;
// kRead and kSend are the first byte of the command blocks; Commands pairs them with the block's
// code byte, such as 0x85 for record writes and 0x69 for record reads.
constexpr int kSend = 0x2A;

// Passes a record field by value, so the expectation compares a copy instead of binding a
// reference to the field inside the record.
template <typename T> T Val(T value) { return value; }

// Reads the record through the driver, which hands it back in host order; a failed read is
// reported but the test still gets the uninitialised record.
NVMDATA ReadBack()
{
    NVMDATA r;
    EXPECT_EQ(1, ReadNVMData(&r));
    return r;
}

class NvramTest : public MaintTest {};

TEST_F(NvramTest, WriteAndReadKeepHostOrderWhileTheWireIsBigEndian)
{
    Open();
    NVMDATA rec;
    // Zeroing first makes the memcmp checks below independent of padding and unused bytes.
    std::memset(&rec, 0, sizeof rec);
    rec.PadScanCount = 1;
    rec.RollerCount = 0x01020304;
    rec.LeadingEdgeFletbed = -3;
    rec.BornYear = 2015;
    rec.PowerOffTime = 240;
    std::strcpy(rec.SN, "SN-1");
    std::strcpy(rec.FormalName, "NAME");
    // Snapshot taken so the test can prove the write converts a copy to big-endian and leaves the
    // caller's host-order record alone.
    const NVMDATA before = rec;
    ASSERT_EQ(1, WriteNVMDataWithQualifier(&rec, KELVADRV_NVM_CLASS_FACTORY));
    EXPECT_EQ(0, std::memcmp(&before, &rec, sizeof rec)) << "the caller's record was converted in place";

    auto sends = Commands(kSend, 0x85);
    ASSERT_EQ(1u, sends.size());
    // The block carries the class in bytes 4-5 and the length 0x80 (the 128-byte record) in bytes
    // 6-8.
    EXPECT_EQ(Bytes({0x2A, 0, 0x85, 0, 0, KELVADRV_NVM_CLASS_FACTORY, 0, 0, 0x80, 0}), Block(sends[0]));
    const Bytes wire = DeviceNvram();
    // Each field appears big-endian on the wire: PadScanCount 1 at offset 0 is 00 00 00 01, and -3
    // at offset 16 is FF FD. BornYear 2015 at 32 is 07 DF, RollerCount at 73 is 01 02 03 04, and
    // PowerOffTime 240 at 122 is 00 F0.
    EXPECT_EQ(Bytes({0, 0, 0, 1}), Bytes(wire.begin(), wire.begin() + 4));
    EXPECT_EQ(Bytes({0xFF, 0xFD}), Bytes(wire.begin() + 16, wire.begin() + 18));
    EXPECT_EQ(Bytes({0x07, 0xDF}), Bytes(wire.begin() + 32, wire.begin() + 34));
    EXPECT_EQ(Bytes({1, 2, 3, 4}), Bytes(wire.begin() + 73, wire.begin() + 77));
    EXPECT_EQ(Bytes({0x00, 0xF0}), Bytes(wire.begin() + 122, wire.begin() + 124));
    EXPECT_EQ('S', wire[46]);

    // Reading back must undo the byte swap exactly, so the whole record compares equal to what was
    // written.
    NVMDATA back = ReadBack();
    EXPECT_EQ(0, std::memcmp(&rec, &back, sizeof rec));
    EXPECT_EQ(-3, Val(back.LeadingEdgeFletbed));
    auto reads = Commands(kRead, 0x69);
    ASSERT_EQ(1u, reads.size());
    // A read of the record uses its own code byte and qualifier but the same 128-byte length.
    EXPECT_EQ(Bytes({0x28, 0, 0x69, 0, 0x0A, 0x0D, 0, 0, 0x80, 0}), Block(reads[0]));
}

// Which qualifier each write carries: feature-8 models one class for all, feature-19
// models the plain qualifier, the others the class of what is written.
TEST_F(NvramTest, WriteClassFollowsModelAndWhatIsWritten)
{
    Open();
    // Starts from the device's current record so WriteNVMData has a complete, consistent record to
    // send.
    NVMDATA rec = ReadBack();
    EdgeData edges = {1, 2, 3, 4, 5, 6};
    char name[4] = "ABC";
    uint32_t counts[4] = {9, 8, 7, 6};
    // Each row pairs a write with the class expected on models without feature 8 or 19 and the
    // class expected on feature-19 models.
    struct Write {
        const char* name;
        std::function<int()> run;
        unsigned otherModels;
        unsigned feature19;
    } writes[] = {
        {"WriteNVMData", [&] { return WriteNVMData(&rec); }, KELVADRV_NVM_CLASS_PLAIN, KELVADRV_NVM_CLASS_PLAIN},
        {"SendEdgeData", [&] { return SendEdgeData(&edges, 1); }, KELVADRV_NVM_CLASS_FACTORY,
         KELVADRV_NVM_CLASS_PLAIN},
        {"tag 0", [&] { return SetNVRAMValue(nullptr, 0, 0); }, KELVADRV_NVM_CLASS_FACTORY, KELVADRV_NVM_CLASS_PLAIN},
        {"tag 1", [&] { return SetNVRAMValue(name, sizeof name, 1); }, KELVADRV_NVM_CLASS_IDENTITY,
         KELVADRV_NVM_CLASS_PLAIN},
        {"tag 3", [&] { return SetNVRAMValue(&rec, sizeof rec, 3); }, KELVADRV_NVM_CLASS_WHOLE_RECORD,
         KELVADRV_NVM_CLASS_PLAIN},
        {"tag 8", [&] { return SetNVRAMValue(counts, sizeof counts, 8); }, KELVADRV_NVM_CLASS_COUNTERS,
         KELVADRV_NVM_CLASS_PLAIN},
        {"InitializeNVM", [&] {
             NVMINITDATA init = {};
             init.dwSize = sizeof init;
             return InitializeNVM(&init);
         }, KELVADRV_NVM_CLASS_FACTORY, KELVADRV_NVM_CLASS_PLAIN},
    };
    // Feature-8 models are listed with feature 19 as well, so the table shows that feature 8 takes
    // precedence over 19.
    struct Model {
        const char* name;
        std::initializer_list<unsigned> features;
    } models[] = {{"other", {9}}, {"feature 8", {8, 19}}, {"feature 19", {19}}};
    for (const Model& model : models) {
        UseFeatures(model.features);
        for (const Write& w : writes) {
            usbsim_transcript_clear();
            EXPECT_EQ(1, w.run()) << model.name << " " << w.name << " " << LongStatus();
            auto sends = Commands(kSend, 0x85);
            ASSERT_EQ(1u, sends.size()) << model.name << " " << w.name;
            // The expected class is chosen by model name: every write on the feature-8 model must
            // carry the single feature-8 class, whatever it writes.
            unsigned expected = std::string(model.name) == "feature 8"    ? KELVADRV_NVM_CLASS_FEATURE8
                                : std::string(model.name) == "feature 19" ? w.feature19
                                                                           : w.otherModels;
            EXPECT_EQ(expected, Qualifier(sends[0])) << model.name << " " << w.name;
        }
    }
}

TEST_F(NvramTest, RefusedWritesReportTheWriteError)
{
    Open();
    const Bytes original = DeviceNvram();
    NVMDATA rec = ReadBack();
    // An unknown qualifier is refused by the device, and the driver reports short status 109 and
    // long status 2024.
    EXPECT_EQ(0, WriteNVMDataWithQualifier(&rec, 0x77));
    EXPECT_EQ(109u, ShortStatus());
    EXPECT_EQ(2024u, LongStatus());

    // The counters class may not change the serial number.
    std::strcpy(rec.SN, "OTHER");
    // Tag 4 sends the whole record in the counters class; the device refuses it because the serial
    // differs, and the stored record must stay unchanged.
    EXPECT_EQ(0, SetNVRAMValue(&rec, sizeof rec, 4));
    EXPECT_EQ(2024u, LongStatus());
    EXPECT_EQ(original, DeviceNvram());
}

TEST_F(NvramTest, TaggedValuesStayInsideTheRecord)
{
    Open();
    // One 200-byte buffer serves every case, because only the size and tag decide whether the
    // driver refuses. Refusals are checked against the 128-byte record: model name at 102 fits 26
    // bytes, and power-off time at 122 fits 6. A whole record must be exactly 128 bytes.
    unsigned char buffer[200] = {};
    struct Case {
        const char* name;
        void* buffer;
        unsigned size;
        unsigned short tag;
        int result;
        bool refused;
    } cases[] = {
        {"model name past the record", buffer, 27, 1, 0, true},
        {"power-off time up to the record's end", buffer, 6, 16, 1, false},
        {"power-off time past the record", buffer, 7, 16, 0, true},
        {"scan counts past the record", buffer, 129, 8, 0, true},
        {"whole record too short", buffer, 127, 3, 0, true},
        {"whole record too long", buffer, 129, 6, 0, true},
        {"no buffer", nullptr, 4, 2, 0, true},
        {"endorser values too short", buffer, 5, 13, 0, true},
        {"tag beyond the table", buffer, 4, 18, 1, false},
        {"endorser roller count of another size", buffer, 3, 11, 1, false},
    };
    for (const Case& c : cases) {
        // Clearing status and transcript per case lets a refusal be told apart by long status 2005
        // and by an empty transcript.
        SetDriverStatus(0, 0);
        usbsim_transcript_clear();
        EXPECT_EQ(c.result, SetNVRAMValue(c.buffer, c.size, c.tag)) << c.name;
        // Accepted cases, such as a tag past the table, are only checked for their return value.
        if (c.refused) {
            EXPECT_EQ(2005u, LongStatus()) << c.name;
            EXPECT_EQ(0u, usbsim_transcript_count()) << c.name;
        }
    }
}

TEST_F(NvramTest, TaggedValuesPatchOnlyTheirField)
{
    Open();
    const Bytes original = DeviceNvram();
    const char name[] = "FORMAL";
    // sizeof name counts the terminating NUL, so seven bytes land at offset 102.
    ASSERT_EQ(1, SetNVRAMValue(const_cast<char*>(name), sizeof name, 1));
    uint16_t saving = 30;
    ASSERT_EQ(1, SetNVRAMValue(&saving, sizeof saving, 10));
    Bytes expected = original;
    std::memcpy(expected.data() + 102, name, sizeof name);
    // The power-saving time 30 is stored big-endian at offsets 70-71, as 00 1E.
    expected[70] = 0;
    expected[71] = 30;
    EXPECT_EQ(expected, DeviceNvram());
}

// An endorser channel that keeps each command block and its data: USB has no endorser, so the
// endorser's writes are seen here in place of the device.
class EndorserRecorder : public IoObject {
public:
    // Scanner I/O fails while this object is installed, so only endorser traffic can succeed
    // through it.
    bool DoIo(unsigned char*, unsigned char*, unsigned int, unsigned int) override { return false; }
    bool GetButtonStatus(unsigned char*) override { return false; }
    // Keeps the first 10 bytes of the command block and outLength bytes of the data sent.
    bool EndoserDoIo(unsigned char* command, unsigned char* data, unsigned int, unsigned int outLength) override
    {
        blocks.emplace_back(command, command + 10);
        payloads.emplace_back(data, data + outLength);
        return true;
    }
    std::vector<Bytes> blocks;
    std::vector<Bytes> payloads;
};

// Every tag of SetNVRAMValue on a model of neither feature 8 nor 19: the caller's host-order
// bytes land at the tag's offset in the device's big-endian record, nothing else of the record
// changes, and the write carries the tag's class. A whole record (tags 3 to 6) travels as a
// whole. The endorser's tags write their field of the endorser record, in device order, with
// a partial write of their class, and never touch the scanner's record.
TEST_F(NvramTest, EveryTagLandsAtItsOffsetInItsWriteClass)
{
    Open();
    UseFeatures({9});
    // Gives the raw host-order bytes of a value, as the caller of SetNVRAMValue would hand them
    // in.
    auto bytesOf = [](const auto& value) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(&value);
        return Bytes(p, p + sizeof value);
    };
    // Builds a whole host-order record from the device's current one with one field changed, for
    // the tags that send a whole record.
    auto record = [&](auto change) {
        NVMDATA r = ReadBack();
        change(r);
        return bytesOf(r);
    };
    const uint16_t date[3] = {12, 31, 2026};
    const uint32_t counts[4] = {0x01020304, 5, 6, 0x0A0B0C0D};
    const uint32_t roller = 0x11223344;
    const uint16_t saving = 0x0123;
    const uint16_t powerOff = 0x0456;
    const uint32_t endorserRoller = 77;
    const uint16_t endorserWords[3] = {1, 2, 3};
    const uint16_t endorserPowerOff = 90;
    struct Case {
        const char* name;
        unsigned short tag;
        std::function<Bytes()> caller;  // the buffer handed in
        size_t offset;                  // where the wire changes
        // An empty wire stands for tag 0, where the whole device record must become zeros.
        Bytes wire;                     // the wire bytes from there on; empty for the whole zero record
        unsigned writeClass;
        bool reads;                     // a read-modify-write of the scanner record
        bool endorser = false;          // offset and wire are the endorser record's
    } cases[] = {
        {"all-zero record", 0, [] { return Bytes(); }, 0, Bytes(), KELVADRV_NVM_CLASS_FACTORY, false},
        {"model name", 1, [] { return Bytes({'F', 'O', 'R', 'M', 'A', 'L', 0}); }, 102,
         Bytes({'F', 'O', 'R', 'M', 'A', 'L', 0}), KELVADRV_NVM_CLASS_IDENTITY, true},
        {"identification", 2, [] { return Bytes({'I', 'D', '2', 0}); }, 86, Bytes({'I', 'D', '2', 0}),
         KELVADRV_NVM_CLASS_IDENTITY, true},
        {"whole record, class 1", 3, [&] { return record([](NVMDATA& r) { r.LeadingEdgeFletbed = -3; }); }, 16,
         Bytes({0xFF, 0xFD}), KELVADRV_NVM_CLASS_WHOLE_RECORD, false},
        {"whole record, counters class", 4, [&] { return record([](NVMDATA& r) { r.PadScanCount = 0x01020304; }); },
         0, Bytes({1, 2, 3, 4}), KELVADRV_NVM_CLASS_COUNTERS, false},
        {"whole record, identity class", 5,
         [&] { return record([](NVMDATA& r) { std::memcpy(r.IdentifyInfo, "ID5", 4); }); }, 86,
         Bytes({'I', 'D', '5', 0}), KELVADRV_NVM_CLASS_IDENTITY, false},
        {"whole record, factory class", 6, [&] { return record([](NVMDATA& r) { r.PowerOffTime = 0x0789; }); }, 122,
         Bytes({0x07, 0x89}), KELVADRV_NVM_CLASS_FACTORY, false},
        {"first-scan date", 7, [&] { return bytesOf(date); }, 34, Bytes({0, 12, 0, 31, 0x07, 0xEA}),
         KELVADRV_NVM_CLASS_COUNTERS, true},
        {"scan counts", 8, [&] { return bytesOf(counts); }, 0,
         Bytes({1, 2, 3, 4, 0, 0, 0, 5, 0, 0, 0, 6, 0x0A, 0x0B, 0x0C, 0x0D}), KELVADRV_NVM_CLASS_COUNTERS, true},
        {"roller count", 9, [&] { return bytesOf(roller); }, 73, Bytes({0x11, 0x22, 0x33, 0x44}),
         KELVADRV_NVM_CLASS_COUNTERS, true},
        {"power-saving time", 10, [&] { return bytesOf(saving); }, 70, Bytes({0x01, 0x23}),
         KELVADRV_NVM_CLASS_COUNTERS, true},
        {"endorser roller count", 11, [&] { return bytesOf(endorserRoller); }, 10, Bytes({0, 0, 0, 77}),
         KELVADRV_NVM_CLASS_COUNTERS, false, true},
        {"endorser serial", 12, [] { return Bytes(24, 'E'); }, 80, Bytes(24, 'E'), KELVADRV_NVM_CLASS_FACTORY, false,
         true},
        {"endorser words", 13, [&] { return bytesOf(endorserWords); }, 48, Bytes({0, 1, 0, 2, 0, 3}),
         KELVADRV_NVM_CLASS_FACTORY, false, true},
        {"pre-feed", 14, [] { return Bytes({3}); }, 119, Bytes({3}), KELVADRV_NVM_CLASS_IDENTITY, true},
        {"pre-feed time", 15, [] { return Bytes({9}); }, 120, Bytes({9}), KELVADRV_NVM_CLASS_IDENTITY, true},
        {"power-off time", 16, [&] { return bytesOf(powerOff); }, 122, Bytes({0x04, 0x56}),
         KELVADRV_NVM_CLASS_COUNTERS, true},
        {"endorser power-off time", 17, [&] { return bytesOf(endorserPowerOff); }, 22, Bytes({0, 90}),
         KELVADRV_NVM_CLASS_COUNTERS, false, true},
        {"power-off time kept by the endorser", 16, [&] { return bytesOf(powerOff); }, 22, Bytes({0x04, 0x56}),
         KELVADRV_NVM_CLASS_COUNTERS, false, true},
    };
    for (const Case& c : cases) {
        Bytes buffer = c.caller();
        const Bytes before = DeviceNvram();
        usbsim_transcript_clear();
        EndorserRecorder recorder;
        // The driver's I/O object is saved here and put back right after the call. Restoring
        // before any ASSERT means a failing check never leaves pIo pointing at the destroyed local
        // recorder.
        IoObject* const device = pIo;
        // Endorser cases install the recorder, mark an endorser present and set the inquiry bit
        // these cases need. The scanner's record must then stay untouched.
        if (c.endorser) {
            pIo = &recorder;
            bEndorserStatus = 1;
            EndorserInquiryData[42] |= 0x20;
        }
        const int result = SetNVRAMValue(buffer.empty() ? nullptr : buffer.data(), (unsigned)buffer.size(), c.tag);
        pIo = device;
        bEndorserStatus = 0;
        EndorserInquiryData[42] = 0;
        EXPECT_EQ(1, result) << c.name << " " << LongStatus();
        if (c.endorser) {
            EXPECT_EQ(before, DeviceNvram()) << c.name;
            ASSERT_EQ(1u, recorder.blocks.size()) << c.name;
            // The block's length byte is the field width plus the 8-byte header. For example, the
            // endorser roller count has width 4 and gives 12.
            const unsigned width = (unsigned)c.wire.size();
            EXPECT_EQ(Bytes({0x2A, 0, 0xD1, 0, (unsigned char)(c.writeClass >> 8), (unsigned char)c.writeClass, 0, 0,
                             (unsigned char)(width + 8), 0}),
                      recorder.blocks[0])
                << c.name;
            // The header holds the endorser offset and the width as 4-byte big-endian numbers,
            // followed by the field in device order. Tag 11 gives 00 00 00 0A 00 00 00 04 00 00 00
            // 4D.
            Bytes payload = {0, 0, 0, (unsigned char)c.offset, 0, 0, 0, (unsigned char)width};
            payload.insert(payload.end(), c.wire.begin(), c.wire.end());
            EXPECT_EQ(payload, recorder.payloads[0]) << c.name;
            continue;
        }
        // For the scanner record, the expected device bytes are the previous record with the
        // field's wire bytes copied in at its offset. Tag 0 expects a record of zeros instead.
        Bytes expected = c.wire.empty() ? Bytes(before.size(), 0) : before;
        std::copy(c.wire.begin(), c.wire.end(), expected.begin() + (std::ptrdiff_t)c.offset);
        EXPECT_EQ(expected, DeviceNvram()) << c.name;
        // Single-field tags read the record first and send it back patched. Whole-record tags and
        // tag 0 send without reading.
        EXPECT_EQ(c.reads ? 1u : 0u, Commands(kRead, 0x69).size()) << c.name;
        auto sends = Commands(kSend, 0x85);
        ASSERT_EQ(1u, sends.size()) << c.name;
        EXPECT_EQ(c.writeClass, Qualifier(sends[0])) << c.name;
        EXPECT_EQ(expected, Data(sends[0])) << c.name;
    }
}

TEST_F(NvramTest, EdgeDataGoesToTheFieldsOfItsScanMethod)
{
    Open();
    EdgeData edges = {-1, -2, -3, -4, -5, -6};
    // Method 0 fills the flatbed edges from the first two values. Methods 1 and 5 fill the ADF
    // front and rear edges: front leading -3 and side -5, rear leading -4 and side -6.
    ASSERT_EQ(1, SendEdgeData(&edges, 0));
    ASSERT_EQ(1, SendEdgeData(&edges, 1));
    ASSERT_EQ(1, SendEdgeData(&edges, 5));
    NVMDATA r = ReadBack();
    EXPECT_EQ(-1, Val(r.LeadingEdgeFletbed));
    EXPECT_EQ(-2, Val(r.SideEdgeFletbed));
    EXPECT_EQ(-3, Val(r.LeadingEgdeADFFrontPage));
    EXPECT_EQ(-5, Val(r.SideEdgeADFFrontPage));
    EXPECT_EQ(-4, Val(r.LeadingEdgeADFRearPage));
    EXPECT_EQ(-6, Val(r.SideEdgeADFRearPage));

    // Status is preset so the test can show that a refused method 4 sends nothing and leaves the
    // earlier status in place.
    SetDriverStatus(7, 7007);
    usbsim_transcript_clear();
    EXPECT_EQ(0, SendEdgeData(&edges, 4));
    EXPECT_EQ(0u, usbsim_transcript_count());
    EXPECT_EQ(7007u, LongStatus());

    // Feature 18 models settle the new edges with TEST UNIT READY 1.
    UseFeatures({18});
    usbsim_transcript_clear();
    ASSERT_EQ(1, SendEdgeData(&edges, 0));
    auto all = Transcript();
    ASSERT_FALSE(all.empty());
    // After the edge write, the last command block is all zeros except byte 5, which is 1.
    EXPECT_EQ(Bytes({0, 0, 0, 0, 0, 1, 0, 0, 0, 0}), Block(all.back()));
}

// With an endorser that keeps the power-off time the caller reads the endorser's time, but a
// read-modify-write puts back the scanner's own.
TEST_F(NvramTest, WritesGoBackAsTheDeviceHoldsThem)
{
    Open();
    // The bit set here makes the power-off time come from the endorser's record, which reads as
    // zeros on USB.
    bEndorserStatus = 1;
    EndorserInquiryData[42] |= 0x10;
    NVMDATA seen = ReadBack();
    EXPECT_EQ(0, Val(seen.PowerOffTime)) << "the endorser's record answers zeros on USB";
    EdgeData edges = {1, 2, 3, 4, 5, 6};
    const int edgeResult = SendEdgeData(&edges, 0);
    const int testResult = TestNVM();
    // Endorser globals are cleared before the asserts so a failure cannot leak them into later
    // tests.
    bEndorserStatus = 0;
    EndorserInquiryData[42] = 0;
    ASSERT_EQ(1, edgeResult);
    ASSERT_EQ(1, testResult);
    const Bytes wire = DeviceNvram();
    // Both read-modify-writes must put back the scanner's own 240 (00 F0), not the zero the caller
    // saw.
    EXPECT_EQ(Bytes({0x00, 0xF0}), Bytes(wire.begin() + 122, wire.begin() + 124));
}

TEST_F(NvramTest, TestNvmRestoresTheRecordAndReportsWhatWentWrong)
{
    Open();
    const Bytes original = DeviceNvram();
    EXPECT_EQ(1, TestNVM());
    EXPECT_EQ(original, DeviceNvram());
    // A passing test makes two record writes: the test pattern and the restore of the saved
    // record.
    EXPECT_EQ(2u, Commands(kSend, 0x85).size());

    // In ignore mode the device drops writes, so the read-back differs from the pattern. The test
    // fails with short status 123 and long status 2999, yet the restore is still sent.
    usbsim_set_nvram_write_mode(device, USBSIM_NVRAM_WRITE_IGNORE);
    usbsim_transcript_clear();
    EXPECT_EQ(0, TestNVM());
    EXPECT_EQ(123u, ShortStatus());
    EXPECT_EQ(2999u, LongStatus());
    EXPECT_EQ(2u, Commands(kSend, 0x85).size()) << "the saved record goes back";

    // The restore's data is the sixth transfer out (read, write and its data, read back,
    // write and its data): when it fails the device keeps the test dates, and the caller
    // must hear of it.
    usbsim_set_nvram_write_mode(device, USBSIM_NVRAM_WRITE_STORE);
    SetDriverStatus(0, 0);
    // Transfers out are counted from the start of TestNVM. The sixth one is the restore's data,
    // and it is made to fail.
    ASSERT_EQ(0, usbsim_fault_transfer(device, 6, USBSIM_DIR_OUT, USBSIM_TRANSFER_FAIL, 0));
    EXPECT_EQ(0, TestNVM());
    EXPECT_NE(0u, LongStatus());
    Bytes kept = DeviceNvram();
    // The test pattern's words 1, 2 and 3 stay at offsets 28-33 because the restore never arrived.
    EXPECT_EQ(Bytes({0, 1, 0, 2, 0, 3}), Bytes(kept.begin() + 28, kept.begin() + 34));
}

// A test record torn half-way (the third transfer out: the read's block, the write's block,
// its data) fails the test with the transfer's status; nothing more goes out in that
// transaction, so the restore's block never reaches the device as the rest of the record.
TEST_F(NvramTest, TestNvmEndsAtATornTransfer)
{
    Open();
    const Bytes original = DeviceNvram();
    usbsim_transcript_clear();
    // The third transfer out is cut short, so only half of the test record's 128 bytes is sent.
    ASSERT_EQ(0, usbsim_fault_transfer(device, 3, USBSIM_DIR_OUT, USBSIM_TRANSFER_SHORT, 0));
    EXPECT_EQ(0, TestNVM());
    EXPECT_EQ(250u, ShortStatus());
    EXPECT_EQ(2023u, LongStatus());
    auto sends = Commands(kSend, 0x85);
    ASSERT_EQ(1u, sends.size());
    // The single write counted has 64 bytes of data, and the device keeps its original record
    // because the torn write is not stored.
    EXPECT_EQ(64u, sends[0].data_length) << "only the torn half of the record reached the device";
    EXPECT_EQ(original, DeviceNvram());
    // A second run passing shows that the fault left no lasting state in the driver.
    EXPECT_EQ(1, TestNVM()) << "the next transaction starts on a re-opened device";
    EXPECT_EQ(original, DeviceNvram());
}

TEST_F(NvramTest, CheckNvmDataComparesTheWholeSerial)
{
    // The device's serial is configured before Open, so the driver sees all 24 characters.
    std::strcpy(config.serial, "ABCDEFGHIJKLMNOPQRSTUVWX");
    Open();
    NVMINITDATA init = {};
    std::memcpy(init.SN, "ABCDEFGHIJKLMNOPQRSTUVWX", 24);
    EXPECT_EQ(1, CheckNVMData(&init));
    init.SN[23] = 'Y';
    EXPECT_EQ(0, CheckNVMData(&init));
    EXPECT_EQ(123u, ShortStatus());
    EXPECT_EQ(2999u, LongStatus());
}

TEST_F(NvramTest, InitializeNvmWritesAFreshRecordAndKeepsTheEdges)
{
    Open();
    UseFeatures({19});
    EdgeData edges = {11, 12, 13, 14, 15, 16};
    ASSERT_EQ(1, SendEdgeData(&edges, 0));
    ASSERT_EQ(1, SendEdgeData(&edges, 1));
    uint32_t counts[4] = {5, 6, 7, 8};
    ASSERT_EQ(1, SetNVRAMValue(counts, sizeof counts, 8));
    usbsim_transcript_clear();

    NVMINITDATA init = {};
    init.dwSize = sizeof init;
    std::memcpy(init.SN, "AB12", 4);
    init.CCDType = 3;
    init.FunctionCode = 9;
    const time_t now = time(nullptr);
    struct tm local;
    // Local time is taken just before the call, because the birth year and month are compared with
    // it.
    localtime_r(&now, &local);
    ASSERT_EQ(1, InitializeNVM(&init));
    auto sends = Commands(kSend, 0x85);
    ASSERT_EQ(1u, sends.size());
    // On a feature-19 model the initialisation write carries the plain qualifier 0.
    EXPECT_EQ(0u, Qualifier(sends[0]));

    NVMDATA r = ReadBack();
    EXPECT_EQ(11, Val(r.LeadingEdgeFletbed));
    EXPECT_EQ(13, Val(r.LeadingEgdeADFFrontPage));
    EXPECT_EQ(0u, Val(r.PadScanCount));
    EXPECT_EQ(0u, Val(r.FlatbedScanCount));
    // The 4-byte serial is padded with NULs to the 24-byte field.
    EXPECT_EQ(0, std::memcmp(r.SN, "AB12\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 24));
    EXPECT_EQ(3, r.CCDType);
    EXPECT_EQ(9, r.FunctionCode);
    EXPECT_EQ(local.tm_year + 1900, Val(r.BornYear));
    EXPECT_EQ(local.tm_mon + 1, Val(r.BornMonth));

    // A size field that stops before the sensor type leaves it and the function code 0.
    init.dwSize = 40;
    ASSERT_EQ(1, InitializeNVM(&init));
    r = ReadBack();
    EXPECT_EQ(0, r.CCDType);
    EXPECT_EQ(0, r.FunctionCode);
    EXPECT_EQ('A', r.SN[0]);
}

TEST_F(NvramTest, PartnerRecordOfTheFactoryInitialisation)
{
    Open();
    struct Form {
        std::initializer_list<unsigned> features;
        unsigned size;
    } forms[] = {{{56, 65}, 176}, {{56, 64}, 160}};
    for (const Form& form : forms) {
        UseFeatures(form.features);
        usbsim_transcript_clear();
        NVMINITDATA init = {};
        init.dwSize = sizeof init;
        std::memcpy(init.SN, "ABCDEFGHIJKLMNOPQRSTUVWX", 24);
        ASSERT_EQ(1, InitializeNVM(&init));
        auto sends = Commands(kSend, 0x85);
        ASSERT_EQ(2u, sends.size());
        // The partner record is the second write of the initialisation and uses qualifier 0xF0.
        EXPECT_EQ(0xF0u, Qualifier(sends[1]));
        const Bytes wire = Data(sends[1]);
        ASSERT_EQ(form.size, wire.size());
        // The last byte is the 8-bit sum of all bytes before it, taken modulo 256.
        uint8_t sum = 0;
        for (unsigned i = 0; i + 1 < wire.size(); ++i)
            sum = (uint8_t)(sum + wire[i]);
        EXPECT_EQ(sum, wire.back()) << form.size;
        // Only the first 14 characters of the 24-character serial fit at offsets 25-38.
        EXPECT_EQ("ABCDEFGHIJKLMN", std::string(wire.begin() + 25, wire.begin() + 39));
        EXPECT_EQ("Tolkwerk-Barrow", std::string(wire.begin() + 104, wire.begin() + 119));
        EXPECT_EQ(0, wire[119]);
        // The short form carries these words in host order.
        auto word = [&](unsigned value) {
            // The 176-byte form stores words big-endian. The 160-byte form stores them low byte
            // first, so 0xF055 is F0 55 in one and 55 F0 in the other.
            return form.size == 176 ? Bytes({(unsigned char)(value >> 8), (unsigned char)value})
                                    : Bytes({(unsigned char)value, (unsigned char)(value >> 8)});
        };
        EXPECT_EQ(word(15), Bytes(wire.begin() + 102, wire.begin() + 104));
        EXPECT_EQ(word(0xF055), Bytes(wire.begin() + 96, wire.begin() + 98));
        EXPECT_EQ(word(0x7A06), Bytes(wire.begin() + 98, wire.begin() + 100));
        EXPECT_EQ(word(0x6A5B), Bytes(wire.begin() + 100, wire.begin() + 102));
        EXPECT_EQ(word(11), Bytes(wire.begin() + 128, wire.begin() + 130));
        // "TARRO06 SIM" and five blanks: the blanks become NULs and do not count.
        EXPECT_EQ("TARRO06 SIM", std::string(wire.begin() + 130, wire.begin() + 141));
        // The text's trailing blanks are sent as NULs, and the length word 11 at offset 128 does
        // not count them.
        EXPECT_EQ(Bytes(5, 0), Bytes(wire.begin() + 141, wire.begin() + 146));

        TolkNVMDATA partner;
        // The 0xEE fill shows which bytes of the partner buffer the read leaves alone.
        std::memset(&partner, 0xEE, sizeof partner);
        ASSERT_EQ(1, ReadTolkNVMData(&partner));
        uint16_t vendor, productLength;
        // Read back, the words are in host order whichever form the device holds.
        std::memcpy(&vendor, partner.bData + 96, 2);
        std::memcpy(&productLength, partner.bData + 128, 2);
        EXPECT_EQ(0xF055, vendor);
        EXPECT_EQ(11, productLength);
        if (form.size == 160) {
            // For the 160-byte form the read fills only 160 bytes, so byte 160 keeps the fill.
            EXPECT_EQ(0xEE, partner.bData[160]);
        }
    }

    // Models without a partner record neither read nor write one.
    UseFeatures({65});
    usbsim_transcript_clear();
    TolkNVMDATA untouched;
    std::memset(&untouched, 0xEE, sizeof untouched);
    EXPECT_EQ(1, ReadTolkNVMData(&untouched));
    EXPECT_EQ(1, WriteTolkNVMData(&untouched));
    EXPECT_EQ(0u, usbsim_transcript_count());
    EXPECT_EQ(0xEE, untouched.bData[0]);
}

TEST_F(NvramTest, EndorserRecordOnUsbIsEmptyAndWritesAreBounded)
{
    Open();
    EndorserNVMDATA e;
    std::memset(&e, 0xEE, sizeof e);
    EXPECT_EQ(1, ReadEndorserNVMData(&e));
    EXPECT_EQ(0u, Val(e.RollerCount));
    EXPECT_EQ(0, e.SN[0]);
    // At offset 10 a 56-byte write is accepted and a 57-byte one is refused with long status 2005.
    // On USB neither call puts anything on the transcript.
    unsigned char bytes[57] = {};
    EXPECT_EQ(1, WriteEndorserNVRAMInternal(10, 56, bytes, KELVADRV_NVM_CLASS_COUNTERS));
    EXPECT_EQ(0, WriteEndorserNVRAMInternal(10, 57, bytes, KELVADRV_NVM_CLASS_COUNTERS));
    EXPECT_EQ(2005u, LongStatus());
    EXPECT_EQ(0u, usbsim_transcript_count());
}

}
