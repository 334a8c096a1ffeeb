// The command object and its USB transport against the simulated scanner: command blocks
// on the wire, the two-step inquiry, sense mapping, image-read outcomes and every kind of
// transfer failure.
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>

#include "UsbIOLibUsb.h"
#include "drv_test_support.h"

namespace {

// Each test gets one simulated scanner and a transport that CUsbIO::Create builds from UsbRecord.
// The transcript is cleared after creation, so tests see only their own commands.
class CommandTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        device = usbsim_add_scanner(nullptr);
        // ASSERT in SetUp stops the test when no device could be added.
        ASSERT_GT(device, 0);
        VlDrvDeviceInformation record = UsbRecord();
        io.reset(CUsbIO::Create(&record));
        ASSERT_TRUE(io);
        usbsim_transcript_clear();
    }
    void TearDown() override
    {
        // The transport is destroyed before the base TearDown terminates the driver and resets the
        // bus.
        io.reset();
        SimTest::TearDown();
    }

    // The last transcript entry, or a zeroed entry together with a recorded failure when nothing
    // was sent.
    usbsim_transcript_entry Last()
    {
        auto all = Transcript();
        EXPECT_FALSE(all.empty());
        return all.empty() ? usbsim_transcript_entry{} : all.back();
    }

    // Makes the next REQUEST SENSE answer 32 bytes: a window asking for compressed data
    // and a SCAN that succeeded.
    void EnableLongSense()
    {
        // Bytes 6 and 7 hold the window length less the 8 header bytes: 79 - 8 = 71.
        unsigned char window[79] = {};
        window[7] = 71;
        window[40] = 2;
        ASSERT_TRUE(io->SetWindow(window, sizeof window));
        ASSERT_TRUE(io->StartScan(true, false));
    }

    int device = 0;
    std::unique_ptr<IoObject> io;
};

using Bytes = std::vector<unsigned char>;

TEST_F(CommandTest, EachCommandWritesItsBlock)
{
    unsigned char buffer[128] = {};
    unsigned char window[79] = {};
    window[7] = 71;
    unsigned char calibrate[4] = {};
    // Eight bytes for the unmodelled type, so that the READ case with that type has data to
    // return.
    usbsim_set_read_data(device, kUnmodelledDataType, (const unsigned char*)"\x01\x00\x00\x00\x00\x00\x00\x00", 8);
    struct Case {
        const char* name;
        std::function<bool()> run;
        Bytes block;
        int direction;
        size_t length;
    } cases[] = {
        {"TEST UNIT READY", [&] { return io->TestUnit(1); }, {0x00, 0, 0, 0, 0, 1, 0, 0, 0, 0}, USBSIM_DIR_NONE, 0},
        {"MEDIA CHECK", [&] { return io->MediaCheck(5, 4, buffer); }, {0x08, 0, 0, 5, 4, 0, 0, 0, 0, 0},
         USBSIM_DIR_IN, 4},
        {"RESERVE UNIT", [&] { return io->ReserveUnit(); }, {0x16, 0, 0, 0, 0, 0, 0, 0, 0, 0}, USBSIM_DIR_NONE, 0},
        {"RELEASE UNIT", [&] { return io->ReleaseUnit(3); }, {0x17, 0, 0, 0, 0, 3, 0, 0, 0, 0}, USBSIM_DIR_NONE, 0},
        {"SCAN front", [&] { return io->StartScan(true, false); }, {0x1B, 0, 0, 0, 0, 0x80, 0, 0, 0, 0},
         USBSIM_DIR_NONE, 0},
        {"SCAN rear", [&] { return io->StartScan(false, true); }, {0x1B, 0, 0, 0, 0, 0x40, 0, 0, 0, 0},
         USBSIM_DIR_NONE, 0},
        {"SCAN both", [&] { return io->StartScan(true, true); }, {0x1B, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0},
         USBSIM_DIR_NONE, 0},
        {"SET WINDOW", [&] { return io->SetWindow(window, sizeof window); }, {0x24, 0, 0, 0, 0, 0, 0, 0, 79, 0},
         USBSIM_DIR_OUT, 79},
        {"READ NVRAM", [&] { return io->Read(buffer, 128, 0x69, 0); }, {0x28, 0, 0x69, 0, 0x0A, 0x0D, 0, 0, 0x80, 0},
         USBSIM_DIR_IN, 128},
        {"READ with qualifier and read type", [&] { return io->Read(buffer, 8, kUnmodelledDataType, 0x1234, 3); },
         {0x28, 0, kUnmodelledDataType, 3, 0x12, 0x34, 0, 0, 8, 0}, USBSIM_DIR_IN, 8},
        {"SEND calibration", [&] { return io->Send(calibrate, 4, 0x60, 0); }, {0x2A, 0, 0x60, 0, 0, 0, 0, 0, 4, 0},
         USBSIM_DIR_OUT, 4},
        {"OBJECT POSITION", [&] { return io->ObjectPosition(0x0F); }, {0x31, 7, 0, 0, 0, 0, 0, 0, 0, 0},
         USBSIM_DIR_NONE, 0},
    };
    // The transcript is cleared for each case so that exactly one entry, this case's command, is
    // there to check against the expected block, direction, length and status.
    for (const Case& c : cases) {
        usbsim_transcript_clear();
        EXPECT_TRUE(c.run()) << c.name;
        EXPECT_EQ(0u, io->GetLongStatus()) << c.name;
        ASSERT_EQ(1u, usbsim_transcript_count()) << c.name;
        usbsim_transcript_entry e = Last();
        EXPECT_EQ(c.block, Block(e)) << c.name;
        EXPECT_EQ(c.direction, e.direction) << c.name;
        EXPECT_EQ(c.length, e.data_length) << c.name;
        EXPECT_EQ(0, e.status) << c.name;
    }
    // The count of bytes the device took as SEND data of type 0x60: the 4 calibration bytes of the
    // SEND case.
    long sent = usbsim_get_sent_data(device, 0x60, nullptr, 0);
    EXPECT_EQ(4, sent);
}

// The first block always asks for 5 bytes. The second asks for min(requested, byte 4 + 5): 91 + 5
// = 96 caps a request of 165, while a request of 3 stays 3.
TEST_F(CommandTest, InquiryAsksLengthFirstThenReadsNoMoreThanAsked)
{
    struct Case {
        unsigned char additional;
        unsigned requested;
        unsigned expectSecond;
    } cases[] = {{160, 165, 165}, {91, 165, 96}, {160, 96, 96}, {250, 255, 255}, {160, 3, 3}, {160, 1, 1}};
    for (const Case& c : cases) {
        unsigned char record[USBSIM_INQUIRY_SIZE];
        usbsim_default_inquiry(record);
        record[4] = c.additional;
        usbsim_set_inquiry(device, 0, record, sizeof record);
        usbsim_transcript_clear();
        unsigned char out[260];
        // The 0xEE fill exposes any write past the requested length: out[requested] must still
        // hold it.
        std::memset(out, 0xEE, sizeof out);
        EXPECT_TRUE(io->Inquiry(out, c.requested)) << c.requested;
        auto entries = Transcript();
        ASSERT_EQ(2u, entries.size());
        EXPECT_EQ((Bytes{0x12, 0, 0, 0, 5, 0, 0, 0, 0, 0}), Block(entries[0]));
        EXPECT_EQ(c.expectSecond, entries[1].command[4]);
        EXPECT_EQ(c.expectSecond, entries[1].data_length);
        // Not one byte beyond what the caller asked for.
        EXPECT_EQ(0xEE, out[c.requested]) << c.requested;
        // The vendor at offset 8 is checked only when the caller asked for more than 16 bytes.
        if (c.requested > 16) {
            EXPECT_EQ(0, std::memcmp(out + 8, "KELVA", 5));
        }
    }
}

// The unit number goes into bits 5 to 7 of byte 1 of both inquiry blocks: 3 << 5 = 0x60.
TEST_F(CommandTest, InquiryOfAnotherUnitPutsItInByteOne)
{
    unsigned char record[USBSIM_INQUIRY_SIZE];
    usbsim_default_inquiry(record);
    record[16] = 'L';
    usbsim_set_inquiry(device, 3, record, sizeof record);
    unsigned char out[165];
    EXPECT_TRUE(io->Inquiry(out, sizeof out, 3));
    auto entries = Transcript();
    ASSERT_EQ(2u, entries.size());
    EXPECT_EQ(3 << 5, entries[0].command[1]);
    EXPECT_EQ(3 << 5, entries[1].command[1]);
    EXPECT_EQ('L', out[16]);
}

// Unit 8 does not fit in three bits, and lengths 0 and 256 fall outside a one-byte count from 1 to
// 255. Each is refused with 151/2005 and nothing reaches the bus.
TEST_F(CommandTest, InquiryArgumentsOutOfRangeSendNothing)
{
    unsigned char out[300];
    struct Case {
        unsigned length;
        unsigned char lun;
    } cases[] = {{165, 8}, {0, 0}, {256, 0}};
    for (const Case& c : cases) {
        EXPECT_FALSE(io->Inquiry(out, c.length, c.lun));
        EXPECT_EQ(2005u, io->GetLongStatus());
        EXPECT_EQ(151u, io->GetStatus());
    }
    EXPECT_EQ(0u, usbsim_transcript_count());
}

TEST_F(CommandTest, FailedInquiryLeavesNoStaleBytes)
{
    unsigned char out[165];
    // The 0x5A fill shows that a failed inquiry leaves no byte as it was. The ASSERT stops at the
    // first stale byte.
    std::memset(out, 0x5A, sizeof out);
    usbsim_fault_transfer(device, 3, USBSIM_DIR_IN, USBSIM_TRANSFER_FAIL, 0);
    EXPECT_FALSE(io->Inquiry(out, sizeof out));
    EXPECT_EQ(2023u, io->GetLongStatus());
    for (unsigned char b : out)
        ASSERT_NE(0x5A, b);
}

// Each sense record is padded to 32 bytes and returned after a CHECK CONDITION on TEST UNIT READY.
// Exactly one REQUEST SENSE (0x03) follows it. Key 1 succeeds, key 6 alone gives 2004, and key 6
// with ASC 0x29 gives 2999.
TEST_F(CommandTest, SenseDataMapsToLongStatus)
{
    struct Case {
        Bytes sense;
        bool ok;
        uint32_t longStatus;
        uint32_t information;
    } cases[] = {
        {{0x70, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x29, 0x00}, false, 2999, 0},
        {{0x70, 0, 6}, false, 2004, 0},
        {{0x70, 0, 1}, true, 0, 0},
        {{0x70, 0, 0}, false, 2999, 0},
        {{0x70, 0, 2}, false, 2009, 0},
        {{0x70, 0, 5}, false, 2005, 0},
        {{0x70, 0, 11}, false, 2010, 0},
        {{0x70, 0, 7}, true, 0, 0},
        {{0xF0, 0, 3}, false, 2004, 0},
        {{0x7F, 0, 9}, false, 2004, 0},
        {{0x71, 0, 2}, false, 113, 0},
        {{0x00, 0, 2}, true, 0, 0},
        {{0x70, 0, 3, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x01}, false, 3305, 0x05000000},
        {{0x70, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x01}, false, 2013, 0},
        {{0x70, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0x80, 0x04}, false, 2022, 4096},
        {{0x70, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x05}, false, 3101, 0},
        {{0x70, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x15}, false, 2027, 0},
        {{0x70, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x15, 0x02}, false, 3001, 0},
        {{0x70, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x2C, 0x02}, false, 2005, 0},
        {{0x70, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x44, 0x03}, false, 2024, 0},
        {{0x70, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x60, 0x03}, false, 3010, 0},
        {{0x70, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x07}, false, 196, 0},
        {{0x70, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x0A}, false, 64001, 0},
        {{0x70, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x1F}, false, 3212, 0},
        {{0x70, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xA0, 0x01}, false, 2001, 0},
        {{0x70, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x90, 0x01}, false, 3012, 0},
        {{0x70, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x1B}, false, 2999, 0},
    };
    // Information is read from bytes 3 to 6, most significant first: 05 00 00 00 gives 0x05000000,
    // and 0x10 in byte 5 gives 0x1000 = 4096.
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        Bytes sense = c.sense;
        sense.resize(32, 0);
        usbsim_fault_status(device, 0x00, 2, sense.data(), sense.size(), 0);
        usbsim_transcript_clear();
        EXPECT_EQ(c.ok, io->TestUnit()) << "case " << i;
        EXPECT_EQ(c.longStatus, io->GetLongStatus()) << "case " << i;
        EXPECT_EQ(c.information, io->GetSenseInformation()) << "case " << i;
        auto codes = TranscriptOpcodes();
        EXPECT_EQ((std::vector<int>{0x00, 0x03}), codes) << "case " << i;
    }
}

// REQUEST SENSE asks for 22 bytes by default, 32 once long sense is on, and 22 again after
// ReleaseUnit(0).
TEST_F(CommandTest, SenseLengthFollowsWindowAndScanState)
{
    usbsim_fault_sense(device, 0x00, 1, 0, 0, 0, 0);
    EXPECT_TRUE(io->TestUnit());
    EXPECT_EQ(22, Last().command[4]);

    EnableLongSense();
    usbsim_fault_sense(device, 0x00, 1, 0, 0, 0, 0);
    EXPECT_TRUE(io->TestUnit());
    EXPECT_EQ(32, Last().command[4]);

    ASSERT_TRUE(io->ReleaseUnit(0));
    usbsim_fault_sense(device, 0x00, 1, 0, 0, 0, 0);
    EXPECT_TRUE(io->TestUnit());
    EXPECT_EQ(22, Last().command[4]);
}

// Bytes 22–24, 25–27 and 28–31 are read as big-endian numbers: 01 02 03 gives 0x010203. The
// information 0x40 comes from byte 6.
TEST_F(CommandTest, VendorValuesOfLongSenseAndNoStaleOnesAfterShortSense)
{
    EnableLongSense();
    Bytes sense(32, 0);
    sense[0] = 0x70;
    sense[12] = 0x80;
    sense[13] = 0x04;
    sense[6] = 0x40;
    sense[22] = 1, sense[23] = 2, sense[24] = 3;
    sense[25] = 4, sense[26] = 5, sense[27] = 6;
    sense[28] = 7, sense[29] = 8, sense[30] = 9, sense[31] = 10;
    usbsim_fault_status(device, 0x00, 2, sense.data(), sense.size(), 0);
    EXPECT_FALSE(io->TestUnit());
    uint32_t ext[3];
    io->GetSenseExtension(ext);
    EXPECT_EQ(0x010203u, ext[0]);
    EXPECT_EQ(0x040506u, ext[1]);
    EXPECT_EQ(0x0708090Au, ext[2]);
    EXPECT_EQ(0x40u, io->GetSenseInformation());

    // After ReleaseUnit(0) sense is short again, so the vendor values read back as zero rather
    // than as the ones from the earlier long sense.
    ASSERT_TRUE(io->ReleaseUnit(0));
    usbsim_fault_status(device, 0x00, 2, sense.data(), sense.size(), 0);
    EXPECT_FALSE(io->TestUnit());
    io->GetSenseExtension(ext);
    EXPECT_EQ(0u, ext[0]);
    EXPECT_EQ(0u, ext[2]);
}

// A CHECK CONDITION on REQUEST SENSE itself does not lead to another REQUEST SENSE, and it is not
// reported as a transfer failure.
TEST_F(CommandTest, CheckConditionOnRequestSenseItselfIsNotAskedAgain)
{
    Bytes sense(32, 0);
    sense[0] = 0x70;
    sense[2] = 1;
    usbsim_fault_status(device, 0x03, 2, sense.data(), sense.size(), 0);
    io->RequestSense();
    EXPECT_NE(2023u, io->GetLongStatus());
    EXPECT_EQ((std::vector<int>{0x03}), TranscriptOpcodes());
}

// Each case tears one 1000-byte READ in a different way. Each must fail within 5 s with 2023/250,
// and after IoLockStart the next READ must succeed.
TEST_F(CommandTest, TransferFailuresGiveSystemErrorAndTheNextCommandWorks)
{
    struct Case {
        const char* name;
        std::function<void()> inject;
    } cases[] = {
        {"status byte 1", [&] { usbsim_fault_status(device, 0x28, 1, nullptr, 0, 0); }},
        {"status byte 4", [&] { usbsim_fault_status(device, 0x28, 4, nullptr, 0, 0); }},
        {"command write fails", [&] { usbsim_fault_transfer(device, 1, USBSIM_DIR_OUT, USBSIM_TRANSFER_FAIL, 0); }},
        {"command write short", [&] { usbsim_fault_transfer(device, 1, USBSIM_DIR_OUT, USBSIM_TRANSFER_SHORT, 0); }},
        {"command write zero", [&] { usbsim_fault_transfer(device, 1, USBSIM_DIR_OUT, USBSIM_TRANSFER_ZERO, 0); }},
        {"data read fails", [&] { usbsim_fault_transfer(device, 1, USBSIM_DIR_IN, USBSIM_TRANSFER_FAIL, 0); }},
        {"data read stalls", [&] { usbsim_fault_transfer(device, 1, USBSIM_DIR_IN, USBSIM_TRANSFER_STALL, 0); }},
        // The device sent more than was asked: a full count is no success.
        {"data read overflows",
         [&] { usbsim_fault_transfer(device, 1, USBSIM_DIR_IN, USBSIM_TRANSFER_OVERFLOW, 0); }},
        {"data read zero bytes", [&] { usbsim_fault_transfer(device, 1, USBSIM_DIR_IN, USBSIM_TRANSFER_ZERO, 0); }},
        {"data read short", [&] { usbsim_fault_transfer(device, 1, USBSIM_DIR_IN, USBSIM_TRANSFER_SHORT, 0); }},
        {"data read times out", [&] { usbsim_fault_transfer(device, 1, USBSIM_DIR_IN, USBSIM_TRANSFER_TIMEOUT, 0); }},
        {"short data phase", [&] { usbsim_fault_short_data(device, 0x28, 100, 0); }},
        {"short data phase of whole packets", [&] { usbsim_fault_short_data(device, 0x28, 512, 0); }},
        {"status read fails", [&] { usbsim_fault_transfer(device, 2, USBSIM_DIR_IN, USBSIM_TRANSFER_FAIL, 0); }},
        {"status read overflows",
         [&] { usbsim_fault_transfer(device, 2, USBSIM_DIR_IN, USBSIM_TRANSFER_OVERFLOW, 0); }},
        {"status read times out",
         [&] { usbsim_fault_transfer(device, 2, USBSIM_DIR_IN, USBSIM_TRANSFER_TIMEOUT, 0); }},
    };
    // Not a whole number of packets, so half a transfer always ends inside a packet.
    unsigned char data[1000];
    for (const Case& c : cases) {
        usbsim_clear_faults(device);
        // The read data is given again for each case, and the faults are cleared before it.
        usbsim_set_read_data(device, kUnmodelledDataType, data, sizeof data);
        c.inject();
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(io->Read(data, sizeof data, kUnmodelledDataType, 0)) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.name;
        // Every transfer-level failure maps to the one long status 2023, whatever the kind.
        EXPECT_EQ(2023u, io->GetLongStatus()) << c.name;
        EXPECT_EQ(250u, io->GetStatus()) << c.name;
        usbsim_clear_faults(device);
        // A torn transfer ends its transaction: the next one starts on a re-opened device.
        EXPECT_TRUE(io->IoLockStart()) << c.name;
        EXPECT_TRUE(io->Read(data, sizeof data, kUnmodelledDataType, 0)) << c.name << " (next command)";
    }
}

TEST_F(CommandTest, DataWriteFailuresGiveSystemError)
{
    unsigned char window[200] = {};
    // Faults on the outgoing data phase of a 200-byte window give 2023 for each kind of failure.
    for (int kind : {USBSIM_TRANSFER_FAIL, USBSIM_TRANSFER_SHORT, USBSIM_TRANSFER_ZERO, USBSIM_TRANSFER_TIMEOUT}) {
        usbsim_clear_faults(device);
        usbsim_fault_transfer(device, 2, USBSIM_DIR_OUT, kind, 0);
        EXPECT_FALSE(io->SetWindow(window, sizeof window)) << kind;
        EXPECT_EQ(2023u, io->GetLongStatus()) << kind;
    }
}

// A device that never answers makes both commands fail within 5 s in all.
TEST_F(CommandTest, SilentDeviceFailsWithinTheTimeOut)
{
    usbsim_set_silent(device, 1);
    auto start = std::chrono::steady_clock::now();
    unsigned char out[165];
    EXPECT_FALSE(io->Inquiry(out, sizeof out));
    EXPECT_FALSE(io->TestUnit());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(2023u, io->GetLongStatus());
}

// After unplugging, a command fails with 2023. After replugging it still fails, because the
// transport has not re-opened the device.
TEST_F(CommandTest, UnpluggedDeviceFailsCommands)
{
    usbsim_unplug(device);
    EXPECT_FALSE(io->TestUnit());
    EXPECT_EQ(2023u, io->GetLongStatus());
    usbsim_replug(device);
    // The handle belongs to the old connection; only re-opening reaches the device again.
    EXPECT_FALSE(io->TestUnit());
}

// Read through the const base interface, the status is the same as on the transport: sense key 2
// gives 2009, 164 and "Scanner Warm up".
TEST_F(CommandTest, StatusReadThroughTheBaseInterfaceIsTheCommandsStatus)
{
    usbsim_fault_sense(device, 0x00, 2, 0, 0, 0, 0);
    EXPECT_FALSE(io->TestUnit());
    const VLObj* holder = io.get();
    EXPECT_EQ(2009u, holder->GetLongStatus());
    EXPECT_EQ(164u, holder->GetStatus());
    EXPECT_STREQ("Scanner Warm up", holder->GetDescription());
}

// The table's blocks show which commands wait for the device. Every command keeps the default in
// and out times until SetTimeout(70, 80) replaces them.
TEST_F(CommandTest, OnlyCommandsThatWaitForTheDeviceWaitPastATimeOut)
{
    struct Case {
        const char* name;
        Bytes block;
        bool waits;
    } cases[] = {
        {"image data", {0x28, 0, 0x00, 0, 0x0A, 0x0D, 0, 0x10, 0, 0}, true},
        {"calibration information", {0x28, 0, 0x60, 0, 0x0A, 0x0D, 0, 0, 32, 0}, true},
        {"calibration start", {0x2A, 0, 0x60, 0, 0, 0, 0, 0, 4, 0}, true},
        {"scan", {0x1B, 0, 0, 0, 0, 0x80, 0, 0, 0, 0}, true},
        {"object position", {0x31, 1, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {"lamp state", {0x28, 0, 0xA0, 0, 0x0A, 0x0D, 0, 0, 1, 0}, false},
        {"NVRAM write", {0x2A, 0, 0x85, 0, 0, 1, 0, 0, 128, 0}, false},
        {"test unit ready", {0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {"inquiry", {0x12, 0, 0, 0, 96, 0, 0, 0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        IoObject::CommandTimeout t = io->TimeoutPolicy(c.block.data());
        EXPECT_EQ(c.waits, t.blWaitsForDevice) << c.name;
        EXPECT_EQ(IoObject::DefaultTransferTimeoutMs, t.dwInMs) << c.name;
        EXPECT_EQ(IoObject::DefaultTransferTimeoutMs, t.dwOutMs) << c.name;
    }
    io->SetTimeout(70, 80);
    IoObject::CommandTimeout set = io->TimeoutPolicy(cases[0].block.data());
    EXPECT_EQ(70u, set.dwInMs);
    EXPECT_EQ(80u, set.dwOutMs);

    // Two silent slices before the status byte: a waiting command outlasts them, an
    // answer-bound one fails at the first.
    unsigned char start[4] = {};
    struct Run {
        const char* name;
        std::function<bool()> run;
        bool waits;
    } runs[] = {
        {"scan", [&] { return io->StartScan(true, false); }, true},
        {"calibration start", [&] { return io->Send(start, sizeof start, 0x60, 0); }, true},
        {"object position", [&] { return io->ObjectPosition(1); }, true},
        {"test unit ready", [&] { return io->TestUnit(); }, false},
    };
    // Two timed-out status reads are injected for each run. Waiting commands get past them and end
    // with status 0; TEST UNIT READY fails at the first with 2023.
    for (const Run& r : runs) {
        usbsim_clear_faults(device);
        // A new transaction for each run, since the previous run's failure ended its own.
        ASSERT_TRUE(io->IoLockStart());
        usbsim_fault_transfer(device, 1, USBSIM_DIR_IN, USBSIM_TRANSFER_TIMEOUT, 0);
        usbsim_fault_transfer(device, 1, USBSIM_DIR_IN, USBSIM_TRANSFER_TIMEOUT, 0);
        EXPECT_EQ(r.waits, r.run()) << r.name;
        EXPECT_EQ(r.waits ? 0u : 2023u, io->GetLongStatus()) << r.name;
    }
}

// After AbortDeviceWait, a waiting command that meets a timeout fails with 2010. IoLockStart takes
// the cancel back, so the same timeout is then outlasted.
TEST_F(CommandTest, AbortedWaitFailsWaitingCommandsUntilTheNextTransaction)
{
    io->AbortDeviceWait();
    usbsim_fault_transfer(device, 1, USBSIM_DIR_IN, USBSIM_TRANSFER_TIMEOUT, 0);
    EXPECT_FALSE(io->StartScan(true, false));
    EXPECT_EQ(2010u, io->GetLongStatus()) << "a command the cancel ended reports the cancel";
    EXPECT_TRUE(io->IoLockStart());
    usbsim_fault_transfer(device, 1, USBSIM_DIR_IN, USBSIM_TRANSFER_TIMEOUT, 0);
    EXPECT_TRUE(io->StartScan(true, false));
}

// A job start looks at its cancel and then starts its transaction: a cancel that lands between
// the two is kept by the start, which takes back only the cancels counted before the look.
TEST_F(CommandTest, ACancelAfterTheCallersLookIsKeptByTheTransactionsStart)
{
    // The count of cancels seen before this cancel. IoLockStart(seen) takes back only cancels up
    // to that count, so the cancel made after the look still fails the scan.
    const uint64_t seen = io->AbortCount();
    io->AbortDeviceWait();
    ASSERT_TRUE(io->IoLockStart(seen));
    usbsim_fault_transfer(device, 1, USBSIM_DIR_IN, USBSIM_TRANSFER_TIMEOUT, 0);
    EXPECT_FALSE(io->StartScan(true, false)) << "the start took back a cancel made after the look";
    EXPECT_EQ(2010u, io->GetLongStatus());
    EXPECT_TRUE(io->IoLockStart());
    usbsim_fault_transfer(device, 1, USBSIM_DIR_IN, USBSIM_TRANSFER_TIMEOUT, 0);
    EXPECT_TRUE(io->StartScan(true, false));
}

// A data phase torn half-way leaves the device waiting for the rest; the next transaction
// re-opens it so the commands after it are whole again.
TEST_F(CommandTest, TornTransferIsMendedByTheNextTransaction)
{
    // Each case tears a transfer and expects 2023. IoLockStart then re-opens the device, and
    // twelve TEST UNIT READYs and a window must all succeed before IoLockEnd.
    unsigned char window[79] = {};
    window[7] = 71;
    struct Case {
        const char* name;
        std::function<void()> inject;
        std::function<bool()> run;
    } cases[] = {
        {"short window write", [&] { usbsim_fault_transfer(device, 2, USBSIM_DIR_OUT, USBSIM_TRANSFER_SHORT, 0); },
         [&] { return io->SetWindow(window, sizeof window); }},
        {"window write times out",
         [&] { usbsim_fault_transfer(device, 2, USBSIM_DIR_OUT, USBSIM_TRANSFER_TIMEOUT, 0); },
         [&] { return io->SetWindow(window, sizeof window); }},
        {"short command block", [&] { usbsim_fault_transfer(device, 1, USBSIM_DIR_OUT, USBSIM_TRANSFER_SHORT, 0); },
         [&] { return io->TestUnit(); }},
    };
    for (const Case& c : cases) {
        usbsim_clear_faults(device);
        ASSERT_TRUE(io->IoLockStart()) << c.name;
        c.inject();
        EXPECT_FALSE(c.run()) << c.name;
        EXPECT_EQ(2023u, io->GetLongStatus()) << c.name;
        EXPECT_TRUE(io->IoLockStart()) << c.name;
        int failed = 0;
        for (int i = 0; i < 12; ++i)
            failed += io->TestUnit() ? 0 : 1;
        EXPECT_EQ(0, failed) << c.name;
        EXPECT_TRUE(io->SetWindow(window, sizeof window)) << c.name;
        EXPECT_TRUE(io->IoLockEnd());
    }
}

// Once a transfer tore, the transaction sends nothing more: the device would take the next
// block as the rest of the torn data phase.
TEST_F(CommandTest, TornTransferRefusesTheRestOfItsTransaction)
{
    unsigned char window[79] = {};
    window[7] = 71;
    ASSERT_TRUE(io->IoLockStart());
    usbsim_fault_transfer(device, 2, USBSIM_DIR_OUT, USBSIM_TRANSFER_SHORT, 0);
    EXPECT_FALSE(io->SetWindow(window, sizeof window));
    // The device's transfer count, taken before and after: the two refused commands must not add
    // any transfer.
    usbsim_device_state before;
    ASSERT_EQ(0, usbsim_get_state(device, &before));
    EXPECT_FALSE(io->TestUnit());
    EXPECT_FALSE(io->SetWindow(window, sizeof window));
    EXPECT_EQ(2023u, io->GetLongStatus());
    usbsim_device_state after;
    ASSERT_EQ(0, usbsim_get_state(device, &after));
    EXPECT_EQ(before.transfers, after.transfers);
    EXPECT_TRUE(io->IoLockStart());
    EXPECT_TRUE(io->TestUnit());
}

// While the device is unplugged, IoLockStart fails with 2019. After replugging, it re-opens the
// device from the kept record and commands work again.
TEST_F(CommandTest, LostDeviceIsReopenedByItsKeptRecord)
{
    usbsim_unplug(device);
    EXPECT_FALSE(io->TestUnit());
    EXPECT_FALSE(io->IoLockStart());
    EXPECT_EQ(2019u, io->GetLongStatus());
    usbsim_replug(device);
    EXPECT_TRUE(io->IoLockStart());
    EXPECT_TRUE(io->TestUnit());
}

// A failed command's status is cleared both by IoLockStart and by the next successful command.
TEST_F(CommandTest, StatusOfTheLastCommandIsClearedBySuccessAndByLockStart)
{
    usbsim_fault_sense(device, 0x00, 2, 0, 0, 0, 0);
    EXPECT_FALSE(io->TestUnit());
    EXPECT_EQ(2009u, io->GetLongStatus());
    EXPECT_TRUE(io->IoLockStart());
    EXPECT_EQ(0u, io->GetLongStatus());
    usbsim_fault_sense(device, 0x00, 2, 0, 0, 0, 0);
    EXPECT_FALSE(io->TestUnit());
    EXPECT_TRUE(io->TestUnit());
    EXPECT_EQ(0u, io->GetLongStatus());
    EXPECT_TRUE(io->IoLockEnd());
}

// Gives READ of type 0 a 4096-byte page of 0x11 for both sides. out starts at 12345 so that checks
// see it was written.
class ReadImageTest : public CommandTest {
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        std::vector<unsigned char> page(4096, 0x11);
        usbsim_set_read_data(device, 0x00, page.data(), page.size());
    }
    // Front and rear both come from READ data type 0; the nth such read carries the fault.
    void FailImageRead(unsigned char ascq, unsigned information, unsigned char key = 0)
    {
        // Sense for the nth READ (0x28): the given key, ASC 0x80, the given ASCQ and the given
        // information.
        usbsim_fault_sense(device, 0x28, key, 0x80, ascq, information, 0);
    }
    // Window byte 65 set to 0x40, within the 79-byte window, turns on the early multifeed rule.
    void EarlyMultifeedWindow()
    {
        unsigned char window[79] = {};
        window[7] = 71;
        window[65] = 0x40;
        ASSERT_TRUE(io->SetWindow(window, sizeof window));
    }
    unsigned char front[4096];
    unsigned char rear[4096];
    unsigned int out = 12345;
};

TEST_F(ReadImageTest, BothSidesReadCleanly)
{
    EXPECT_TRUE(io->ReadImage(front, rear, 4096, 0, &out));
    EXPECT_EQ(4096u, out);
    EXPECT_EQ(0x11, front[4095]);
    EXPECT_EQ(0x11, rear[0]);
    auto entries = Transcript();
    ASSERT_EQ(2u, entries.size());
    // Bytes 6 to 8 carry the transfer length 0x001000 = 4096.
    EXPECT_EQ((Bytes{0x28, 0, 0, 0, 0x0A, 0x0D, 0, 0x10, 0x00, 0}), Block(entries[0]));
}

// An end of page on one side: the residual the sense data names, cut to the transfer size.
struct EndOfPageCase {
    const char* name;
    unsigned char ascq;
    unsigned information;
    bool frontSide, rearSide;
    // The size expected in out, and the long status, which defaults to 2022.
    unsigned int residual;
    unsigned status = 2022;
};

// Names the case in test lists and failure messages.
void PrintTo(const EndOfPageCase& c, std::ostream* os) { *os << c.name; }

class ReadImageEndOfPageTest : public ReadImageTest, public ::testing::WithParamInterface<EndOfPageCase> {};

TEST_P(ReadImageEndOfPageTest, ReportsTheResidualSize)
{
    const EndOfPageCase& c = GetParam();
    FailImageRead(c.ascq, c.information);
    EXPECT_FALSE(io->ReadImage(c.frontSide ? front : nullptr, c.rearSide ? rear : nullptr, 4096, 0, &out));
    EXPECT_EQ(c.status, io->GetLongStatus());
    EXPECT_EQ(c.residual, out);
    // The number of READs equals the number of sides asked for, so an end of page on the front
    // does not stop the rear read.
    EXPECT_EQ((size_t)c.frontSide + c.rearSide, usbsim_transcript_count_opcode(device, 0x28))
        << "an end of page on the front still reads the rear";
}

// Information 100 is reported as 100. 9000 exceeds the 4096-byte transfer and is cut to 4096. ASCQ
// 0x0C with both sides gives 64003 and still reads the rear.
const EndOfPageCase kEndOfPageCases[] = {
    {"FrontEndOfPageReportsResidualSize", 0x04, 100, true, false, 100},
    {"ResidualLargerThanTransferIsCut", 0x0A, 9000, true, false, 4096},
    {"RearOnlyReportsRearSize", 0x04, 300, false, true, 300},
    {"FrontMultipleEndOfPageStillReadsTheRear", 0x0C, 0, true, true, 4096, 64003},
};

INSTANTIATE_TEST_SUITE_P(ReadImage, ReadImageEndOfPageTest, ::testing::ValuesIn(kEndOfPageCases));

// Without the early rule, a multifeed fails at the front with 3101, out = 0 and a single READ.
// With the rule, out is 4096 and both sides are read, though the status stays 3101.
TEST_F(ReadImageTest, MultifeedFailsUnlessEarlyRuleIsOn)
{
    FailImageRead(0x05, 0);
    EXPECT_FALSE(io->ReadImage(front, rear, 4096, 0, &out));
    EXPECT_EQ(3101u, io->GetLongStatus());
    EXPECT_EQ(0u, out);
    EXPECT_EQ(1u, usbsim_transcript_count_opcode(device, 0x28));

    EarlyMultifeedWindow();
    usbsim_transcript_clear();
    FailImageRead(0x05, 0);
    EXPECT_FALSE(io->ReadImage(front, rear, 4096, 0, &out));
    EXPECT_EQ(3101u, io->GetLongStatus());
    EXPECT_EQ(4096u, out);
    EXPECT_EQ(2u, usbsim_transcript_count_opcode(device, 0x28));
}

// ASCQ 0x15 on a rear-only read gives 2027 and keeps the residual 64 from the information field.
TEST_F(ReadImageTest, RearEndOfPageWithMultifeedKeepsTheMultifeed)
{
    EarlyMultifeedWindow();
    FailImageRead(0x15, 64);
    EXPECT_FALSE(io->ReadImage(nullptr, rear, 4096, 0, &out));
    EXPECT_EQ(2027u, io->GetLongStatus());
    EXPECT_EQ(64u, out);
}

TEST_F(ReadImageTest, RearOnlyMultipleEndOfPageReportsTheRearCode)
{
    // ASCQ 0x0B on a rear-only read gives 64002, and 0x0C on a front-only read gives 64003.
    FailImageRead(0x0B, 0);
    EXPECT_FALSE(io->ReadImage(nullptr, rear, 4096, 0, &out));
    EXPECT_EQ(64002u, io->GetLongStatus());
    FailImageRead(0x0C, 0);
    EXPECT_FALSE(io->ReadImage(front, nullptr, 4096, 0, &out));
    EXPECT_EQ(64003u, io->GetLongStatus());
}

// Sense key 3 with ASCQ 1 is no end of page: it fails with 2013, out = 0, and the rear is not
// read.
TEST_F(ReadImageTest, OtherErrorsFailWithoutReadingTheRear)
{
    usbsim_fault_sense(device, 0x28, 3, 0x80, 0x01, 0, 0);
    EXPECT_FALSE(io->ReadImage(front, rear, 4096, 0, &out));
    EXPECT_EQ(2013u, io->GetLongStatus());
    EXPECT_EQ(0u, out);
    EXPECT_EQ(1u, usbsim_transcript_count_opcode(device, 0x28));
}

TEST_F(ReadImageTest, ShortWindowNeverTurnsOnTheEarlyMultifeedRule)
{
    // Exactly 65 bytes: the byte that would carry the rule lies just past the data. The
    // device refuses so short a window; the rule is settled before it is sent.
    std::vector<unsigned char> window(65, 0xFF);
    window[6] = 0;
    // As with 79 - 8 = 71, the length bytes hold 65 - 8 = 57.
    window[7] = 57;
    EXPECT_FALSE(io->SetWindow(window.data(), (unsigned int)window.size()));
    // The multifeed fails exactly as it does with the rule off, with out = 0.
    FailImageRead(0x05, 0);
    EXPECT_FALSE(io->ReadImage(front, rear, 4096, 0, &out));
    EXPECT_EQ(3101u, io->GetLongStatus());
    EXPECT_EQ(0u, out);
}

TEST_F(ReadImageTest, StoredMultifeedFailsTheFirstImageRead)
{
    EarlyMultifeedWindow();
    bool done = false;
    // A multifeed reported on TEST UNIT READY with key 1. FilterAfterIo holds it, marks it done
    // and clears the status; the first image READ then fails with 3101 and the next one succeeds.
    usbsim_fault_sense(device, 0x00, 1, 0x80, 0x05, 0, 0);
    EXPECT_FALSE(io->TestUnit());
    EXPECT_TRUE(io->FilterAfterIo(nullptr, nullptr, 0, 0, &done));
    EXPECT_TRUE(done);
    EXPECT_EQ(0u, io->GetLongStatus());
    EXPECT_FALSE(io->Read(front, 4096, 0, 0));
    EXPECT_EQ(3101u, io->GetLongStatus());
    EXPECT_TRUE(io->Read(front, 4096, 0, 0));
}

TEST(CheckAndFixString, ClearsUnterminatedFields)
{
    // No terminator within 4 bytes, so the field is cleared, as a[0] and a[3] show.
    char a[4] = {'a', 'b', 'c', 'd'};
    IoObject::CheckAndFixString(a, 4);
    EXPECT_EQ(0, a[0]);
    EXPECT_EQ(0, a[3]);
    // A terminator inside the field leaves every byte as it was.
    char b[4] = {'a', 0, 'c', 'd'};
    IoObject::CheckAndFixString(b, 4);
    EXPECT_EQ('a', b[0]);
    EXPECT_EQ('d', b[3]);
    // A length of 0 leaves the buffer untouched.
    char c[2] = {'x', 'y'};
    IoObject::CheckAndFixString(c, 0);
    EXPECT_EQ('x', c[0]);
}

}
