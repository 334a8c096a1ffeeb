// The maintenance commands through the exported functions: the command block and payload
// of every single-command function per family, the answers they hand back, the failures
// they report, the calibration handshake, the fixed answers, the 24-bit length limit, flash
// RAM chunking, shading and raw data, and network values converted within their length.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>

#include "maint_test_support.h"

namespace {

// Opcodes of READ(10) and SEND(10); Commands matches them against byte 0 of each recorded block,
// with the data type in byte 2.
constexpr int kRead = 0x28;
constexpr int kSend = 0x2A;

class CommandsTest : public MaintTest {};

// One exported call and the exact command it must put on the wire, checked by ExpectSingleCommand.
struct CommandCase {
    const char* name;
    // Returns the exported function's own result, which must be 1.
    std::function<int()> run;
    // All ten bytes of the expected command block; byte 2 is the data type, bytes 4 and 5 the
    // qualifier and bytes 6 to 8 the 24-bit transfer length, as MaintTest::Qualifier and Length
    // read them.
    Bytes block;
    // Compared only when the block's opcode is kSend.
    Bytes payload; // the data sent; empty for reads
};

// Checks that one call sends exactly one command with the expected block, payload and a zero
// device status.
void ExpectSingleCommand(const CommandCase& c)
{
    // Clearing first leaves only this call's commands in the transcript, so the count of one is
    // exact.
    usbsim_transcript_clear();
    EXPECT_EQ(1, c.run()) << c.name << " status " << LongStatus();
    auto all = Transcript();
    // A fatal failure here returns only from this helper, so a caller looping over cases still
    // checks the remaining ones.
    ASSERT_EQ(1u, all.size()) << c.name;
    EXPECT_EQ(c.block, Block(all[0])) << c.name;
    if (c.block[0] == kSend) {
        EXPECT_EQ(c.payload, Bytes(all[0].data, all[0].data + all[0].data_length)) << c.name;
    }
    EXPECT_EQ(0, all[0].status) << c.name;
}

TEST_F(CommandsTest, LampPowerTimeAndCalibrationFileCommands)
{
    Open();
    // 0xEE marks bytes the calls have not written yet, so the values checked at the end show the
    // answers were stored.
    unsigned char lamp = 0xEE, exists = 0xEE;
    // Two-byte values go most significant byte first: 240 becomes 0x00 0xF0 and 0x0102 becomes
    // 0x01 0x02. The lamp commands share data type 0xA0 and differ only in their one payload byte.
    const CommandCase cases[] = {
        {"LampOn", [] { return LampOn(); }, {0x2A, 0, 0xA0, 0, 0, 0, 0, 0, 1, 0}, {1}},
        {"LampDim", [] { return LampDim(); }, {0x2A, 0, 0xA0, 0, 0, 0, 0, 0, 1, 0}, {5}},
        {"LampOff", [] { return LampOff(); }, {0x2A, 0, 0xA0, 0, 0, 0, 0, 0, 1, 0}, {0}},
        {"GetLightStatus", [&] { return GetLightStatus(&lamp); }, {0x28, 0, 0xA0, 0, 0x0A, 0x0D, 0, 0, 1, 0}, {}},
        {"SendPowerOffTime", [] { return SendPowerOffTime(240); }, {0x2A, 0, 0xA9, 0, 0, 0, 0, 0, 2, 0},
         {0x00, 0xF0}},
        {"SetPowerSaveTime", [] { return SetPowerSaveTime(0x0102); }, {0x2A, 0, 0xA2, 0, 0, 0, 0, 0, 2, 0},
         {0x01, 0x02}},
        {"SetPowerSavingTime", [] { return SetPowerSavingTime(15); }, {0x2A, 0, 0xA2, 0, 0, 0, 0, 0, 2, 0},
         {0x00, 0x0F}},
        {"IsCalibrationDataFileExist", [&] { return IsCalibrationDataFileExist(&exists); },
         {0x28, 0, 0xAD, 0, 0x0A, 0x0D, 0, 0, 64, 0}, {}},
    };
    // Only byte 25 of the 64-byte answer is nonzero, so exists coming back as 1 ties the result to
    // this tagged answer.
    unsigned char answer[64] = {};
    answer[25] = 1;
    usbsim_set_tagged(device, 0xAD, 0x0A0D, answer, sizeof answer);
    for (const CommandCase& c : cases)
        ExpectSingleCommand(c);
    EXPECT_EQ(1, lamp);
    EXPECT_EQ(1, exists);
}

TEST_F(CommandsTest, TestServiceNetworkAndDisplayCommands)
{
    Open();
    // Feature 60 is what lets ScanToTestCommand and ReadScanToTestData reach the device; without
    // it they send nothing, as the next test shows.
    UseFeatures({60});
    const unsigned char learning[3] = {1, 2, 3};
    unsigned char buffer[16] = {};
    unsigned int scanToTest[9] = {};
    const unsigned char profiles[5] = {9, 8, 7, 6, 5};
    // Each read's length byte is the caller's count. ScanToTestCommand asks for 36 bytes, nine
    // 4-byte values. SetLEDNumber(260) sends only 4, the low byte of 0x104. The profile-list
    // commands differ by qualifier: 1 to read or write, 2 to initialize.
    const CommandCase cases[] = {
        {"SendLearningStatus", [&] { return SendLearningStatus(3, learning); }, {0x2A, 0, 0xAA, 0, 0, 0, 0, 0, 3, 0},
         {1, 2, 3}},
        {"ReadLearningStatus", [&] { return ReadLearningStatus(5, buffer); }, {0x28, 0, 0xAA, 0, 0, 0, 0, 0, 5, 0},
         {}},
        {"ReadScanToTestData", [&] { return ReadScanToTestData(7, buffer); }, {0x28, 0, 0xA9, 0, 0, 0, 0, 0, 7, 0},
         {}},
        {"ScanToTestCommand", [&] { return ScanToTestCommand(scanToTest); }, {0x28, 0, 0xA8, 0, 0, 0, 0, 0, 36, 0},
         {}},
        {"ReadUltraSonicRawData", [&] { return ReadUltraSonicRawData(buffer, 6); },
         {0x28, 0, 0x9C, 0, 0x0A, 0x0D, 0, 0, 6, 0}, {}},
        {"EraseIRBaseValue", [] { return EraseIRBaseValue(); }, {0x2A, 0, 0xA3, 0, 0, 0, 0, 0, 8, 0}, Bytes(8, 0)},
        {"ReadScanProfileList", [&] { return ReadScanProfileList(buffer, 4); },
         {0x28, 0, 0xA6, 0, 0, 1, 0, 0, 4, 0}, {}},
        {"WriteScanProfileList", [&] { return WriteScanProfileList(profiles, 5); },
         {0x2A, 0, 0xA6, 0, 0, 1, 0, 0, 5, 0}, {9, 8, 7, 6, 5}},
        {"InitializeScanProfileList", [] { return InitializeScanProfileList(); },
         {0x2A, 0, 0xA6, 0, 0, 2, 0, 0, 8, 0}, Bytes(8, 0)},
        {"SetLEDNumber", [] { return SetLEDNumber(260); }, {0x2A, 0, 0xA4, 0, 0, 0, 0, 0, 8, 0},
         {4, 0, 0, 0, 0, 0, 0, 0}},
        {"ReadLEDNumber", [&] { return ReadLEDNumber(buffer); }, {0x28, 0, 0xA1, 0, 0x0A, 0x0D, 0, 0, 16, 0}, {}},
    };
    for (const CommandCase& c : cases)
        ExpectSingleCommand(c);
}

TEST_F(CommandsTest, AnswersComeBackInHostOrder)
{
    Open();
    UseFeatures({60});
    // Bytes 1 to 36 make any misplaced or reordered byte show up in the comparisons below.
    unsigned char scanToTest[36];
    for (unsigned i = 0; i < sizeof scanToTest; ++i)
        scanToTest[i] = (unsigned char)(i + 1);
    usbsim_set_tagged(device, 0xA8, 0, scanToTest, sizeof scanToTest);
    unsigned int out[9] = {};
    ASSERT_EQ(1, ScanToTestCommand(out));
    EXPECT_EQ(0x01020304u, out[0]);
    // Only out[0] is turned from the device's big-endian order into a host value; the other 32
    // bytes are copied unchanged.
    EXPECT_EQ(0, std::memcmp(scanToTest + 4, reinterpret_cast<unsigned char*>(out) + 4, 32))
        << "only the first value is converted";

    // Three big-endian 4-byte counts: 00 00 00 01 is 1, 00 00 01 00 is 256 and AA BB CC DD keeps
    // its value.
    const unsigned char info[12] = {0, 0, 0, 1, 0, 0, 1, 0, 0xAA, 0xBB, 0xCC, 0xDD};
    usbsim_set_tagged(device, 0xA6, 0, info, sizeof info);
    unsigned int counts[3] = {};
    ASSERT_EQ(1, ReadScanProfileListInfo(counts));
    EXPECT_EQ(1u, counts[0]);
    EXPECT_EQ(256u, counts[1]);
    EXPECT_EQ(0xAABBCCDDu, counts[2]);

    // Only byte 6 of the 16-byte answer is set, so number reading 42 shows the LED count comes
    // from that byte.
    unsigned char led[16] = {};
    led[6] = 42;
    usbsim_set_tagged(device, 0xA1, 0x0A0D, led, sizeof led);
    unsigned char number = 0;
    ASSERT_EQ(1, ReadLEDNumber(&number));
    EXPECT_EQ(42, number);

    // Without feature 60 the scan-to-test functions are no failure and send nothing.
    UseFeatures({});
    // Cleared so the zero count below covers only the two scan-to-test calls made without feature
    // 60.
    usbsim_transcript_clear();
    EXPECT_EQ(1, ScanToTestCommand(out));
    EXPECT_EQ(1, ReadScanToTestData(4, out));
    EXPECT_EQ(0u, usbsim_transcript_count());
}

TEST_F(CommandsTest, DateAndTimeOfTheHost)
{
    Open();
    // The first SendDateTime runs before UseFeatures({59}) and must succeed without sending
    // anything.
    usbsim_transcript_clear();
    EXPECT_EQ(1, SendDateTime());
    EXPECT_EQ(0u, usbsim_transcript_count()) << "a model without a clock is sent nothing";

    UseFeatures({59});
    const time_t before = time(nullptr);
    ASSERT_EQ(1, SendDateTime());
    const time_t after = time(nullptr);
    auto sends = Commands(kSend, 0xA8);
    ASSERT_EQ(1u, sends.size());
    EXPECT_EQ(Bytes({0x2A, 0, 0xA8, 0, 0, 0, 0, 0, 9, 0}), Block(sends[0]));
    const Bytes date = Data(sends[0]);
    ASSERT_EQ(9u, date.size());
    // The clock may tick during the call, so every second from before to after is tried until one
    // matches.
    bool matches = false;
    for (time_t t = before; t <= after && !matches; ++t) {
        struct tm local;
        localtime_r(&t, &local);
        // tm_year counts from 1900 and tm_mon from 0. The payload is two zero bytes, the year as
        // two big-endian bytes, then month, day, hour, minute and second in local time.
        const unsigned year = (unsigned)local.tm_year + 1900;
        matches = date == Bytes({0, 0, (unsigned char)(year >> 8), (unsigned char)year,
                                 (unsigned char)(local.tm_mon + 1), (unsigned char)local.tm_mday,
                                 (unsigned char)local.tm_hour, (unsigned char)local.tm_min,
                                 (unsigned char)local.tm_sec});
    }
    EXPECT_TRUE(matches);
}

// Lamp commands the device refuses are failures like any other.
TEST_F(CommandsTest, RefusedCommandsFailWithTheDeviceStatus)
{
    Open();
    unsigned char lamp = 0xEE;
    const std::function<int()> calls[] = {
        [] { return LampOn(); }, [] { return LampDim(); }, [] { return LampOff(); },
        [&] { return GetLightStatus(&lamp); }, [] { return SetLEDNumber(1); },
    };
    // The status is reset and a sense fault is armed before each call, so each LongStatus of 2009
    // belongs to that call alone.
    for (const auto& call : calls) {
        SetDriverStatus(0, 0);
        ASSERT_EQ(0, usbsim_fault_sense(device, USBSIM_ANY_OPCODE, 0x02, 0, 0, 0, 0));
        EXPECT_EQ(0, call());
        EXPECT_EQ(2009u, LongStatus());
    }
    EXPECT_EQ(0xEE, lamp) << "the caller's byte is written only on success";
}

TEST_F(CommandsTest, CalibrationHandshakeAndFixedAnswers)
{
    Open();
    unsigned short out = 0;
    // The handshake goes reset, a first DoCalibrationData that fails with 254/3011, a poll that
    // answers 0, then a second DoCalibrationData that succeeds.
    ASSERT_EQ(1, ResetCalibrationData(&out));
    EXPECT_EQ(1, out);
    EXPECT_EQ(0, DoCalibrationData());
    EXPECT_EQ(254u, ShortStatus());
    EXPECT_EQ(3011u, LongStatus());
    long long polled = -1;
    ASSERT_EQ(1, GetLastStatusCode(0, &polled));
    EXPECT_EQ(0, polled);
    EXPECT_EQ(1, DoCalibrationData());

    // A recognisable status set beforehand shows at the end that none of the fixed-answer
    // functions touched it or sent a command.
    SetDriverStatus(7, 7007);
    usbsim_transcript_clear();
    // Functions that return a constant without contacting the device; result is the constant each
    // one gives.
    struct Fixed {
        const char* name;
        std::function<int()> run;
        int result;
    } fixed[] = {
        {"SendOpticalUnitControl", SendOpticalUnitControl, 0}, {"SaveFirmDebug", SaveFirmDebug, 0},
        {"SetLCD_String", SetLCD_String, 0},                   {"SetConvolution", SetConvolution, 0},
        {"LeadingSideEdge", LeadingSideEdge, 0},               {"DoPaperFeed", DoPaperFeed, 0},
        {"WriteAsicRegister", WriteAsicRegister, 0},           {"SendAsicRegister", SendAsicRegister, 1},
        {"ReadAsicRegister", ReadAsicRegister, 0},             {"DownLoadFirmware", DownLoadFirmware, 0},
        {"DetectFirmwareStatus", DetectFirmwareStatus, 0},     {"ReadPRNURaw", ReadPRNURaw, 0},
        {"ReadCaliFormat", ReadCaliFormat, 0},                 {"GetRawDataInfo", GetRawDataInfo, 0},
        {"FlatbedTransLightSwitch", FlatbedTransLightSwitch, 1}, {"ResetPushButton", ResetPushButton, 1},
        {"CheckPushButton", CheckPushButton, 1},
    };
    for (const Fixed& f : fixed)
        EXPECT_EQ(f.result, f.run()) << f.name;
    // GetLCD_String answers 1 and empties both strings it is given.
    char first[4] = "abc", second[4] = "def";
    EXPECT_EQ(1, GetLCD_String(first, second));
    EXPECT_EQ('\0', first[0]);
    EXPECT_EQ('\0', second[0]);
    // The buffer is padded past the length passed in. Only the first five bytes are zeroed, and
    // byte 5 keeps its 0xEE.
    std::vector<unsigned char> accessories(65541 + 8, 0xEE);
    EXPECT_EQ(1, DetectOtherAccessories(accessories.data(), 65541));
    EXPECT_EQ(Bytes(5, 0), Bytes(accessories.begin(), accessories.begin() + 5));
    EXPECT_EQ(0xEE, accessories[5]);
    EXPECT_EQ(0u, usbsim_transcript_count());
    EXPECT_EQ(7007u, LongStatus());
}

TEST_F(CommandsTest, CallerLengthsMustFitTheCommandBlock)
{
    Open();
    unsigned char buffer[8] = {};
    // 0x1000000 is 2^24, one more than the 24-bit length field in bytes 6 to 8 can carry. Each
    // call must fail with 151/2005 before sending; ReadLearningStatus with a null buffer fails the
    // same way.
    const unsigned int tooLong = 0x1000000;
    const std::function<int()> calls[] = {
        [&] { return SendLearningStatus(tooLong, buffer); },
        [&] { return ReadLearningStatus(tooLong, buffer); },
        [&] { return ReadUltraSonicRawData(buffer, tooLong); },
        [&] { return ReadNetworkValue(3, tooLong, buffer); },
        [&] { return WriteNetworkValue(3, tooLong, buffer); },
        [&] { return ReadScanProfileList(buffer, tooLong); },
        [&] { return WriteScanProfileList(buffer, tooLong); },
        [&] { return ReadLearningStatus(4, nullptr); },
        [&] { return ReadRawData(buffer, tooLong); },
    };
    for (const auto& call : calls) {
        SetDriverStatus(0, 0);
        EXPECT_EQ(0, call());
        EXPECT_EQ(151u, ShortStatus());
        EXPECT_EQ(2005u, LongStatus());
    }
    EXPECT_EQ(0u, usbsim_transcript_count());
}

TEST_F(CommandsTest, EveryDeviceFunctionNeedsAnOpenScanner)
{
    // The driver is initialised but InitializeScanner is never called, so each device function
    // must fail with 129/2019.
    ASSERT_EQ(1, InitializeDriver());
    unsigned char buffer[256] = {};
    NVMDATA rec = {};
    EdgeData edges = {};
    NVMINITDATA init = {};
    TolkNVMDATA partner = {};
    EndorserNVMDATA endorser = {};
    RawDataControl control = {};
    RawDataFormat format = {};
    const std::function<int()> calls[] = {
        [&] { return ReadNVMData(&rec); }, [&] { return WriteNVMData(&rec); },
        [&] { return SendEdgeData(&edges, 0); }, [] { return TestNVM(); }, [&] { return CheckNVMData(&init); },
        [&] { return SetNVRAMValue(buffer, 4, 8); }, [&] { return ReadTolkNVMData(&partner); },
        [&] { return ReadEndorserNVMData(&endorser); }, [&] { return InitializeNVM(&init); },
        [&] { return GeneralOperation(1, 13, 3, 1, buffer); }, [&] { return GeneralOperation(2, 0x300, 2, 1, buffer); },
        [&] { return IsCalibrationDataFileExist(buffer); }, [] { return LampOn(); },
        [&] { return GetLightStatus(buffer); }, [] { return SendPowerOffTime(1); }, [] { return SendDateTime(); },
        [&] { return ReadLearningStatus(1, buffer); }, [&] { return InitialButton(buffer); },
        [&] { return ReadPushButton(buffer); }, [&] { return SendRawDataControl(&control); },
        [&] { return SendControlRawData(buffer, &format); }, [] { return ShadingCalibration(1); },
        [&] { return ReadRawData(buffer, 4); }, [&] { return ReadFlashRAMData(buffer, 4); },
        [&] { return ReadFlashRAMInfo(buffer); }, [&] { return WriteFlashRAMData(buffer, 4, 0); },
        [&] { return ReadUltraSonicRawData(buffer, 4); }, [] { return EraseIRBaseValue(); },
        [&] { return ReadNetworkValue(3, 4, buffer); }, [&] { return ReadScanProfileListInfo(buffer); },
        [] { return InitializeScanProfileList(); }, [&] { return ReadLEDNumber(buffer); },
        [] { return SetLEDNumber(1); },
    };
    // The index names the failing call in the array, since the lambdas have no names.
    for (size_t i = 0; i < sizeof calls / sizeof calls[0]; ++i) {
        SetDriverStatus(0, 0);
        EXPECT_EQ(0, calls[i]()) << i;
        EXPECT_EQ(129u, ShortStatus()) << i;
        EXPECT_EQ(2019u, LongStatus()) << i;
    }
}

TEST_F(CommandsTest, FlashRamTravelsInChunks)
{
    Open();
    UseFeatures({});
    // 70000 bytes are read as 32768 + 32768 + 4464, each READ at most 32768 bytes; only the first
    // read's qualifier is checked, 0x0A0D.
    std::vector<unsigned char> flash(70000, 0xEE);
    ASSERT_EQ(1, ReadFlashRAMData(flash.data(), (unsigned)flash.size()));
    auto reads = Commands(kRead, 0x6B);
    ASSERT_EQ(3u, reads.size());
    EXPECT_EQ(32768u, Length(reads[0]));
    EXPECT_EQ(32768u, Length(reads[1]));
    EXPECT_EQ(4464u, Length(reads[2]));
    EXPECT_EQ(0x0A0Du, Qualifier(reads[0]));
    // Byte i of the simulated flash equals i modulo 256, so the first wrong byte shows where a
    // chunk was misplaced.
    for (size_t i = 0; i < flash.size(); ++i)
        if (flash[i] != (unsigned char)i) {
            ADD_FAILURE() << "flash byte " << i;
            break;
        }

    // 0x10001 bytes are sent as 0x8000 + 0x8000 + 1, each send carrying the caller's qualifier 3.
    std::vector<unsigned char> image(0x10001, 0x5A);
    usbsim_transcript_clear();
    ASSERT_EQ(1, WriteFlashRAMData(image.data(), (unsigned)image.size(), 3));
    auto sends = Commands(kSend, 0x86);
    ASSERT_EQ(3u, sends.size());
    EXPECT_EQ(0x8000u, Length(sends[0]));
    EXPECT_EQ(0x8000u, Length(sends[1]));
    EXPECT_EQ(1u, Length(sends[2]));
    for (const auto& s : sends)
        EXPECT_EQ(3u, Qualifier(s));
    usbsim_transcript_clear();
    // A zero length succeeds and sends nothing.
    EXPECT_EQ(1, WriteFlashRAMData(image.data(), 0, 3));
    EXPECT_EQ(0u, usbsim_transcript_count());
}

TEST_F(CommandsTest, ShadingOffsetTravelsAsSignAndMagnitude)
{
    Open();
    UseFeatures({});
    RawDataControl control = {};
    control.wControl = 0x0102;
    // The offset is stored by SendRawDataControl and sent by ShadingCalibration. -70000 is sent as
    // sign and magnitude: 70000 is 0x011170, and the sign bit turns the top byte into 0x81.
    control.lShadingOffset = -70000;
    control.bDataMode = 4;
    control.bOption = 7;
    ASSERT_EQ(1, SendRawDataControl(&control));
    // Cleared after SendRawDataControl, so the sends counted below are ShadingCalibration's own.
    usbsim_transcript_clear();
    ASSERT_EQ(1, ShadingCalibration(9));
    auto blocks = Commands(kSend, 0x93);
    auto offsets = Commands(kSend, 0x88);
    ASSERT_EQ(1u, blocks.size());
    ASSERT_EQ(1u, offsets.size());
    // wControl goes big-endian into bytes 0 and 1, bDataMode into byte 8 and ShadingCalibration's
    // argument into byte 9.
    EXPECT_EQ(Bytes({0x01, 0x02, 0, 0, 0, 0, 0, 0, 4, 9, 1, 1, 0, 0, 0, 0}), Data(blocks[0]));
    EXPECT_EQ(Bytes({0, 0, 0x81, 0x11, 0x70, 0, 0, 0}), Data(offsets[0]));
}

TEST_F(CommandsTest, FlashInformationOfBothRawDataPaths)
{
    Open();
    UseFeatures({});
    unsigned char info[40] = {};
    // Bytes 6 to 9 hold 00 01 00 00, the flash size 0x10000 in big-endian order, which
    // ReadFlashRAMInfo hands back in host order at out + 6.
    info[6] = 0x00, info[7] = 0x01, info[8] = 0x00, info[9] = 0x00;
    usbsim_set_tagged(device, 0x6A, 0x0A0D, info, sizeof info);
    // The first two bytes, 0x0300, are 768 pixels per line; the third, 2, is the value expected in
    // out[0].
    const unsigned char format[32] = {0x03, 0x00, 2};
    usbsim_set_tagged(device, 0x70, 0x0A0D, format, sizeof format);
    RawDataControl control = {};
    control.bDataMode = 4;
    ASSERT_EQ(1, SendRawDataControl(&control));
    unsigned char out[40] = {};
    ASSERT_EQ(1, ReadFlashRAMInfo(out));
    uint32_t flashSize, lineBytes;
    std::memcpy(&flashSize, out + 6, 4);
    std::memcpy(&lineBytes, out + 10, 4);
    EXPECT_EQ(2, out[0]);
    EXPECT_EQ(0x04, out[1] & 0x04);
    EXPECT_EQ(0x10000u, flashSize);
    // Worked: 2 × 3 × 768 = 4608 bytes per line.
    EXPECT_EQ(2u * 3u * 768u, lineBytes);

    // The newer path answers from the format of the last shading exchange, with no command.
    UseFeatures({37});
    ASSERT_EQ(1, SendRawDataControl(&control));
    // 0x0100 is 256 pixels. With out[0] at 1, the line size expected is 1 × 3 × 256 = 768, and
    // ReadFlashRAMInfo must send no command to get it.
    const unsigned char rawFormat[32] = {0x01, 0x00};
    usbsim_set_tagged(device, 0x99, 0, rawFormat, sizeof rawFormat);
    ASSERT_EQ(1, ShadingCalibration(1));
    usbsim_transcript_clear();
    ASSERT_EQ(1, ReadFlashRAMInfo(out));
    EXPECT_EQ(0u, usbsim_transcript_count());
    std::memcpy(&lineBytes, out + 10, 4);
    EXPECT_EQ(3u * 256u, lineBytes);
    EXPECT_EQ(1, out[0]);
}

TEST_F(CommandsTest, RawDataWithoutPackingComesAsTheDeviceSentIt)
{
    Open();
    const unsigned char raw[6] = {1, 2, 3, 4, 5, 6};
    usbsim_set_tagged(device, 0x9A, 0x0A0D, raw, sizeof raw);
    unsigned char out[6] = {};
    ASSERT_EQ(1, ReadRawData(out, sizeof out));
    EXPECT_EQ(Bytes(raw, raw + 6), Bytes(out, out + 6));
    auto reads = Commands(kRead, 0x9A);
    ASSERT_EQ(1u, reads.size());
    EXPECT_EQ(Bytes({0x28, 0, 0x9A, 0, 0x0A, 0x0D, 0, 0, 6, 0}), Block(reads[0]));
}

TEST_F(CommandsTest, LineSequentialRawDataIsPackedWithinTheCallersLength)
{
    Open();
    // Sets the inquiry bit under which ReadRawData repacks line-sequential data into pixel order.
    InquiryData.bData[94] |= 0x40;
    const unsigned char format[32] = {0x00, 0x02};
    usbsim_set_tagged(device, 0x99, 0, format, sizeof format);
    unsigned char block[16] = {};
    block[8] = 4;
    block[10] = 1;
    RawDataFormat got;
    ASSERT_EQ(1, SendControlRawData(block, &got));
    EXPECT_EQ(2u, (unsigned)got.wPixelsPerLine);
    // The device sends each colour's two pixels together (r R, g G, b B); ReadRawData hands them
    // back pixel by pixel (r g b, R G B). Bytes past the 6-byte line, here 7 and 8, come back
    // unchanged.
    const unsigned char raw[8] = {'r', 'R', 'g', 'G', 'b', 'B', 7, 8};
    usbsim_set_tagged(device, 0x9A, 0x0A0D, raw, sizeof raw);
    unsigned char out[8] = {};
    ASSERT_EQ(1, ReadRawData(out, sizeof out));
    EXPECT_EQ(Bytes({'r', 'g', 'b', 'R', 'G', 'B', 7, 8}), Bytes(out, out + 8));

    usbsim_transcript_clear();
    // Five bytes is less than one 2-pixel, 3-colour line of 6 bytes, so the call fails with 2005
    // before sending anything.
    EXPECT_EQ(0, ReadRawData(out, 5));
    EXPECT_EQ(2005u, LongStatus());
    EXPECT_EQ(0u, usbsim_transcript_count());
}

// Network values swap the byte order of only the 4-byte fields their type defines, and only within
// the length the caller gives.
TEST_F(CommandsTest, NetworkValuesConvertInsideTheirLengthAndNeverInPlace)
{
    Open();
    unsigned char records[102];
    for (unsigned i = 0; i < sizeof records; ++i)
        records[i] = (unsigned char)i;
    const Bytes original(records, records + sizeof records);
    ASSERT_EQ(1, WriteNetworkValue(14, sizeof records, records));
    // The payload is converted in a separate copy; the caller's buffer must come back unchanged.
    EXPECT_EQ(original, Bytes(records, records + sizeof records)) << "the caller's buffer was converted";
    auto sends = Commands(kSend, 0xA7);
    ASSERT_EQ(1u, sends.size());
    EXPECT_EQ(14u, Qualifier(sends[0]));
    Bytes expected = original;
    // Type 14 is two 51-byte records, and each record has its 4-byte fields at offsets 39, 43 and
    // 47 reversed.
    for (unsigned record : {0u, 51u})
        for (unsigned field : {39u, 43u, 47u})
            std::reverse(expected.begin() + record + field, expected.begin() + record + field + 4);
    EXPECT_EQ(expected, Data(sends[0]));

    // Type 15 holds four values, but a 10-byte value only has room for two of them.
    const unsigned char device15[12] = {0, 0, 0, 1, 0, 0, 0, 2, 0xAA, 0xBB, 0, 0};
    // The device's 12 bytes are four big-endian values. The tests below check that only the values
    // inside the caller's length are converted.
    usbsim_set_tagged(device, 0xA7, 15, device15, sizeof device15);
    unsigned char out[12];
    std::memset(out, 0xEE, sizeof out);
    // The first two values are reversed into host order, the next two bytes, 0xAA 0xBB, are copied
    // as they came, and bytes 10 and 11 keep their 0xEE.
    ASSERT_EQ(1, ReadNetworkValue(15, 10, out));
    EXPECT_EQ(Bytes({1, 0, 0, 0, 2, 0, 0, 0, 0xAA, 0xBB, 0xEE, 0xEE}), Bytes(out, out + 12));

    // Type 3 has no fields to convert, so the same bytes come back exactly as the device sent
    // them.
    usbsim_set_tagged(device, 0xA7, 3, device15, sizeof device15);
    ASSERT_EQ(1, ReadNetworkValue(3, 8, out));
    EXPECT_EQ(Bytes(device15, device15 + 8), Bytes(out, out + 8));
}

}
