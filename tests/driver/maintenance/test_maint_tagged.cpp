// Tagged values and push buttons through the exported functions: value sizes by type,
// answers from the inquiry record, the generic device path with its byte order and its
// failures, the JPEG tables within their arrays, the skew-angle queue, the fixed-size
// copies of the counter writes, and the button definitions: any whole number of records
// within the value.
#include <cstring>
#include <string>

#include "VLJFIFWriter.h"
#include "maint_test_support.h"
#include "vlapi_scan.h"

namespace {

// Checks GeneralOperation's tagged reads and writes, the JPEG table globals and the button calls
// against the simulated device. Operation 1 reads a tag and 2 writes one; type 2, 3 or 4 gives the
// element size of bytes, words or dwords; count is the number of elements. Many tags answer from
// the inquiry record or driver globals without any transfer. Others go to the device in big-endian
// form, and the caller's buffer keeps its host order. The fixture saves the luminance JPEG tables
// before each test and puts them back afterwards, because some tests overwrite them.
constexpr int kRead = 0x28;
constexpr int kSend = 0x2A;
// Type codes for GeneralOperation: 2 is bytes, 3 is 16-bit words, 4 is 32-bit dwords.
constexpr unsigned char kBytes = 2, kWords = 3, kDWords = 4;

class TaggedTest : public MaintTest {
protected:
    // The luminance tables are saved after the base setup, because tags 0x4001, 0x4003 and 0x4004
    // write these globals.
    void SetUp() override
    {
        MaintTest::SetUp();
        std::memcpy(savedQuant, bDQT_Y, sizeof savedQuant);
        std::memcpy(savedCounts, bDHT_Y_AC_L, sizeof savedCounts);
        std::memcpy(savedValues, bDHT_Y_AC_V, sizeof savedValues);
    }
    // Restores the tables before the base teardown so later tests start from the same JPEG tables.
    void TearDown() override
    {
        std::memcpy(bDQT_Y, savedQuant, sizeof savedQuant);
        std::memcpy(bDHT_Y_AC_L, savedCounts, sizeof savedCounts);
        std::memcpy(bDHT_Y_AC_V, savedValues, sizeof savedValues);
        MaintTest::TearDown();
    }
    // Thin wrappers for operation 1 (read) and 2 (write). The cast only satisfies
    // GeneralOperation's non-const parameter.
    static int Read(unsigned short tag, unsigned type, unsigned short count, void* data)
    {
        return GeneralOperation(1, tag, type, count, data);
    }
    static int Write(unsigned short tag, unsigned type, unsigned short count, const void* data)
    {
        return GeneralOperation(2, tag, type, count, const_cast<void*>(data));
    }
    unsigned char savedQuant[64];
    unsigned char savedCounts[16];
    unsigned char savedValues[256];
};

TEST_F(TaggedTest, AnswersFromTheInquiryRecord)
{
    Open();
    unsigned char* inq = InquiryData.bData;
    // Inquiry bytes are set after Open, directly in the driver's copy, and each tag below answers
    // from them.
    inq[94] |= 0x04;
    inq[134] = 0x01, inq[135] = 0x02;
    inq[128] |= 0x10;
    inq[130] = 0x01, inq[131] = 0x00, inq[132] = 0x00;
    inq[144] = 0x12, inq[145] = 0x34;
    inq[156] = 0x60;
    inq[155] = 0x3C | 0x80;
    inq[164] = 0x20 | 0x08;
    struct Case {
        unsigned short tag;
        unsigned type;
        unsigned short count;
        Bytes expected;
    } cases[] = {
        {1, kWords, 1, {120, 0}},       // word 138 unset: the default power-off time
        {3, kWords, 1, {0x02, 0x01}},   // word 134 as a host-order value
        {6, kWords, 1, {120, 0}},
        {7, kBytes, 1, {120}},          // a one-byte value takes one byte of the word
        {10, kBytes, 16, {'T', 'A', 'R', 'R', 'O', '0', '6', ' ', 'S', 'I', 'M', 0, 0, 0, 0, 0}},
        {10, kBytes, 4, {'T', 'A', 'R', 'R'}},
        {11, kDWords, 1, {0x00, 0x00, 0x01, 0x00}},  // 0x010000 beats the long-paper length
        {13, kWords, 1, {0x34, 0x12}},
        {21, kBytes, 1, {3}},
        {24, kBytes, 1, {15}},
        {26, kBytes, 1, {1}},
        {86, kBytes, 1, {1}},
        {94, kBytes, 1, {1}},
        {15, kBytes, 1, {0}},           // no endorser on USB
        {13, 1, 4, {0xEE, 0xEE}},       // no such type: nothing copied
        {13, 16, 4, {0xEE, 0xEE}},
    };
    // The buffer is filled with 0xEE so the expected bytes show exactly how far each answer was
    // copied.
    for (const Case& c : cases) {
        unsigned char out[16];
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(1, Read(c.tag, c.type, c.count, out)) << c.tag;
        EXPECT_EQ(c.expected, Bytes(out, out + c.expected.size())) << "tag " << c.tag << " count " << c.count;
    }
    EXPECT_EQ(0u, usbsim_transcript_count());
    // Operation 3 is not a read or a write, and it fails.
    EXPECT_EQ(0, GeneralOperation(3, 13, kWords, 1, nullptr));
}

TEST_F(TaggedTest, GenericValuesTravelInDeviceOrderAndReportFailures)
{
    Open();
    unsigned short words[3] = {0xEEEE, 0xEEEE, 0xEEEE};
    // Without the generic-path bit in inquiry byte 128, a read sends nothing; it zeroes the first
    // word and still returns 1.
    EXPECT_EQ(1, Read(0x300, kWords, 3, words));
    EXPECT_EQ(0u, usbsim_transcript_count()) << "a device without the generic path is not asked";
    EXPECT_EQ(0, words[0]);

    InquiryData.bData[128] |= 0x08;
    const unsigned char wire[6] = {0, 1, 0, 2, 0, 3};
    // The device holds the words 1, 2, 3 big-endian, and the driver returns them as host-order 1,
    // 2, 3.
    usbsim_set_tagged(device, 0xD2, 0x300, wire, sizeof wire);
    ASSERT_EQ(1, Read(0x300, kWords, 3, words));
    EXPECT_EQ(1, words[0]);
    EXPECT_EQ(2, words[1]);
    EXPECT_EQ(3, words[2]);
    auto reads = Commands(kRead, 0xD2);
    ASSERT_EQ(1u, reads.size());
    // The tag 0x300 goes in bytes 4-5 of the read block, and the length 6 (three words) goes in
    // byte 8.
    EXPECT_EQ(Bytes({0x28, 0, 0xD2, 0, 0x03, 0x00, 0, 0, 6, 0}), Block(reads[0]));

    const unsigned int values[2] = {1, 0x01020304};
    ASSERT_EQ(1, Write(0x301, kDWords, 2, values));
    // The dwords are sent as 00 00 00 01 01 02 03 04, while the caller's array keeps its host
    // order.
    EXPECT_EQ(1u, values[0]) << "the caller's value was converted in place";
    auto sends = Commands(kSend, 0xD2);
    ASSERT_EQ(1u, sends.size());
    EXPECT_EQ(0x301u, Qualifier(sends[0]));
    EXPECT_EQ(Bytes({0, 0, 0, 1, 1, 2, 3, 4}), Data(sends[0]));
    unsigned int back = 0;
    usbsim_set_tagged(device, 0xD2, 0x302, Data(sends[0]).data(), 4);
    ASSERT_EQ(1, Read(0x302, kDWords, 1, &back));
    EXPECT_EQ(1u, back);

    // Device failures of the generic path are failures.
    ASSERT_EQ(0, usbsim_fault_sense(device, kRead, 0x05, 0x26, 0x00, 0, 0));
    EXPECT_EQ(0, Read(0x300, kWords, 3, words));
    EXPECT_EQ(2005u, LongStatus());
    ASSERT_EQ(0, usbsim_fault_sense(device, kSend, 0x02, 0, 0, 0, 0));
    EXPECT_EQ(0, Write(0x301, kDWords, 2, values));
    EXPECT_EQ(2009u, LongStatus());
}

TEST_F(TaggedTest, JpegTablesStayInsideTheirArrays)
{
    Open();
    unsigned char out[400];
    std::memset(out, 0xEE, sizeof out);
    // Reading 300 bytes of the 162-byte chrominance value table gives the table, then zeros up to
    // 300.
    ASSERT_EQ(1, Read(0x4008, kBytes, 300, out));
    unsigned sum = 0;
    for (unsigned i = 0; i < 16; ++i)
        sum += bDHT_C_AC_L[i];
    EXPECT_EQ(162u, sum);
    EXPECT_EQ(0, std::memcmp(out, bDHT_C_AC_V, 162));
    EXPECT_EQ(Bytes(138, 0), Bytes(out + 162, out + 300));

    unsigned char quant[100];
    std::memset(quant, 7, sizeof quant);
    const Bytes chroma(bDQT_C, bDQT_C + 64);
    // A 100-byte quantisation write fills only the 64 bytes of the luminance table and does not
    // spill into the chrominance one.
    ASSERT_EQ(1, Write(0x4001, kBytes, 100, quant));
    EXPECT_EQ(Bytes(64, 7), Bytes(bDQT_Y, bDQT_Y + 64));
    EXPECT_EQ(chroma, Bytes(bDQT_C, bDQT_C + 64));

    // Counts that add up past the 256-byte value area never reach beyond it.
    unsigned char counts[16];
    // Sixteen counts of 255 add up to 4080, far more than the 256-byte value area.
    std::memset(counts, 255, sizeof counts);
    ASSERT_EQ(1, Write(0x4003, kBytes, 16, counts));
    std::vector<unsigned char> big(4080, 0x11);
    ASSERT_EQ(1, Write(0x4004, kBytes, 4080, big.data()));
    std::vector<unsigned char> area(4080, 0xEE);
    ASSERT_EQ(1, Read(0x4004, kBytes, 4080, area.data()));
    // The 4080-byte write stores only 256 bytes, and the read returns those 256 bytes followed by
    // zeros.
    EXPECT_EQ(Bytes(256, 0x11), Bytes(area.begin(), area.begin() + 256));
    EXPECT_EQ(Bytes(4080 - 256, 0), Bytes(area.begin() + 256, area.end()));
    EXPECT_EQ(0u, usbsim_transcript_count());
}

TEST_F(TaggedTest, SkewAnglesComeOutOldestFirst)
{
    Open();
    // An all-0xFF queue is empty, and a read then answers FF FF.
    std::memset(bSkewAngle, 0xFF, sizeof bSkewAngle);
    unsigned char angle[2] = {};
    ASSERT_EQ(1, Read(50, kWords, 1, angle));
    EXPECT_EQ(Bytes({0xFF, 0xFF}), Bytes(angle, angle + 2));
    bSkewAngle[0] = 0x01, bSkewAngle[1] = 0x02;
    bSkewAngle[2] = 0x03, bSkewAngle[3] = 0x04;
    bSkewAngle[198] = 0x05, bSkewAngle[199] = 0x06;
    // A read takes the first word of the 200-byte queue. It shifts the rest forward by two bytes
    // and fills the last word with FF FF.
    ASSERT_EQ(1, Read(50, kWords, 1, angle));
    EXPECT_EQ(Bytes({0x01, 0x02}), Bytes(angle, angle + 2));
    EXPECT_EQ(Bytes({0x03, 0x04}), Bytes(bSkewAngle, bSkewAngle + 2));
    EXPECT_EQ(Bytes({0x05, 0x06, 0xFF, 0xFF}), Bytes(bSkewAngle + 196, bSkewAngle + 200));
}

TEST_F(TaggedTest, CounterValuesGoOutAsFixedSizeCopies)
{
    Open();
    // These inquiry bits turn on the counter read and write paths used below.
    InquiryData.bData[159] |= 0x10 | 0x02;
    unsigned char value[300] = {};
    value[0] = 1;
    // A read of 261 bytes is refused, while 260 is accepted and makes one read with code 0x6E.
    EXPECT_EQ(0, Read(53, kBytes, 261, value));
    EXPECT_EQ(1, Read(53, kBytes, 260, value));
    EXPECT_EQ(1u, Commands(kRead, 0x6E).size());

    usbsim_transcript_clear();
    unsigned char counter[17] = {1, 2, 3, 4, 5, 6};
    // The counter write takes exactly 16 bytes: 17 is refused with long status 2005 and sends
    // nothing.
    EXPECT_EQ(0, Write(0x4017, kBytes, 17, counter));
    EXPECT_EQ(2005u, LongStatus());
    EXPECT_EQ(0u, usbsim_transcript_count());
    ASSERT_EQ(1, Write(0x4017, kBytes, 16, counter));
    auto sends = Commands(kSend, 0x6E);
    ASSERT_EQ(1u, sends.size());
    EXPECT_EQ(0u, Qualifier(sends[0]));
    const Bytes sent = Data(sends[0]);
    ASSERT_EQ(16u, sent.size());
    // The first dword goes out byte-swapped (01 02 03 04 becomes 04 03 02 01), and the following
    // bytes go out as given. The caller's buffer is unchanged.
    EXPECT_EQ(Bytes({4, 3, 2, 1, 5, 6}), Bytes(sent.begin(), sent.begin() + 6));
    EXPECT_EQ(1, counter[0]);

    unsigned char table[16];
    for (unsigned i = 0; i < sizeof table; ++i)
        table[i] = (unsigned char)i;
    const Bytes original(table, table + 16);
    usbsim_transcript_clear();
    // Tag 0x401B sends the table with code 0x50.
    ASSERT_EQ(1, Write(0x401B, kBytes, 16, table));
    EXPECT_EQ(original, Bytes(table, table + 16)) << "the caller's table was converted in place";
    sends = Commands(kSend, 0x50);
    ASSERT_EQ(1u, sends.size());
    // Each byte pair is swapped except the pair at offsets 12-13, which goes out as given.
    EXPECT_EQ(Bytes({1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 12, 13, 15, 14}), Data(sends[0]));
}

TEST_F(TaggedTest, EndorserPageSettingsAreKeptByTheDriver)
{
    Open();
    const unsigned char settings[5] = {1, 2, 3, 4, 5};
    // The page settings are copied into driver globals with their count, and nothing is sent.
    ASSERT_EQ(1, Write(0x400C, kBytes, 5, settings));
    ASSERT_NE(nullptr, pDriverParameterImprinter_PageSettingParameter);
    EXPECT_EQ(5, wDriverParameterImprinter_PageSettingparameter_Num);
    EXPECT_EQ(0, std::memcmp(settings, pDriverParameterImprinter_PageSettingParameter, 5));
    const unsigned char micr = 1;
    ASSERT_EQ(1, Write(0x400B, kBytes, 1, &micr));
    unsigned char back = 0;
    ASSERT_EQ(1, Read(0x400B, kBytes, 1, &back));
    EXPECT_EQ(1, back);
    EXPECT_EQ(0u, usbsim_transcript_count());
}

class ButtonTest : public MaintTest {};

TEST_F(ButtonTest, DescriptionAndStateOfTheButtons)
{
    // The inquiry is configured before Open: a button bit in byte 50 and, in byte 92, a button
    // count of 2.
    config.inquiry[0][50] |= 0x40;
    config.inquiry[0][92] = 2;
    Open();
    unsigned char description[24];
    std::memset(description, 0xEE, sizeof description);
    ASSERT_EQ(1, InitialButton(description));
    uint32_t kind;
    uint16_t count;
    std::memcpy(&kind, description, 4);
    std::memcpy(&count, description + 4, 2);
    // The description starts with the dword 3 and the word 2, the button count, and the rest of
    // its 24 bytes are zeros.
    EXPECT_EQ(3u, kind);
    EXPECT_EQ(2, count);
    EXPECT_EQ(Bytes(18, 0), Bytes(description + 6, description + 24));

    unsigned char state[16];
    std::memset(state, 0xEE, sizeof state);
    ASSERT_EQ(1, ReadPushButton(state));
    EXPECT_EQ(Bytes(16, 0), Bytes(state, state + 16));

    // While a scan job is running, the button state reads as zeros without asking the device.
    SetScanJobAlive(true);
    usbsim_transcript_clear();
    std::memset(state, 0xEE, sizeof state);
    EXPECT_EQ(1, ReadPushButton(state));
    SetScanJobAlive(false);
    EXPECT_EQ(Bytes(16, 0), Bytes(state, state + 16));
    EXPECT_EQ(0u, usbsim_transcript_count());
}

TEST_F(ButtonTest, NoButtonBitMeansNoButtons)
{
    Open();
    unsigned char description[24];
    std::memset(description, 0xEE, sizeof description);
    ASSERT_EQ(1, InitialButton(description));
    EXPECT_EQ(Bytes(24, 0), Bytes(description, description + 24));
    unsigned char definitions[8];
    std::memset(definitions, 0xEE, sizeof definitions);
    // With no button bit, reading the definitions (tag 39) gives zeros.
    ASSERT_EQ(1, GeneralOperation(1, 39, kBytes, 8, definitions));
    EXPECT_EQ(Bytes({0, 0, 0, 0, 0, 0, 0, 0}), Bytes(definitions, definitions + 8));
}

TEST_F(ButtonTest, DefinitionsRoundTripWithinTheValue)
{
    config.inquiry[0][50] |= 0x40;
    config.inquiry[0][92] = 2;
    Open();
    // The value is a 4-byte size followed by one 33-byte record per button.
    unsigned char value[4 + 66] = {};
    const uint32_t size = 66;
    std::memcpy(value, &size, 4);
    for (unsigned i = 0; i < 2; ++i) {
        // Each record holds a number, a host-order word and three bytes.
        unsigned char* record = value + 4 + 33 * i;
        record[0] = (unsigned char)(i + 1);
        const uint16_t word = (uint16_t)(0x0102 + i);
        std::memcpy(record + 1, &word, 2);
        record[3] = 7, record[4] = 8, record[5] = (unsigned char)(9 + i);
    }
    ASSERT_EQ(1, GeneralOperation(2, 0x4012, kBytes, sizeof value, value));
    auto sends = Commands(kSend, 0xB3);
    ASSERT_EQ(2u, sends.size());
    EXPECT_EQ(0u, Qualifier(sends[0]));
    EXPECT_EQ(1u, Qualifier(sends[1]));
    Bytes block(32, 0);
    // The second button's 32-byte block omits the record number and holds the word big-endian:
    // 0x0103 becomes 01 03, followed by 7, 8 and 10.
    block[0] = 0x01, block[1] = 0x03, block[2] = 7, block[3] = 8, block[4] = 10;
    EXPECT_EQ(block, Data(sends[1]));

    // The device keeps each button's block: reading gives the records back.
    usbsim_set_tagged(device, 0xB3, 0, Data(sends[0]).data(), 32);
    usbsim_set_tagged(device, 0xB3, 1, Data(sends[1]).data(), 32);
    unsigned char back[4 + 66];
    std::memset(back, 0xEE, sizeof back);
    ASSERT_EQ(1, GeneralOperation(1, 39, kBytes, sizeof back, back));
    EXPECT_EQ(Bytes(value, value + sizeof value), Bytes(back, back + sizeof back));

    // Any whole number of records goes out, also more than the device has buttons; a
    // size that is not one stands only for the device's buttons.
    struct Write {
        const char* name;
        uint32_t size;
        unsigned short valueSize;
        unsigned char secondNumber;
        int result;
        size_t sent;
    } writes[] = {
        {"more records than buttons", 99, 103, 2, 1, 3},
        {"the buttons and a part record", 70, 74, 2, 1, 2},
        {"records past the value", 66, 40, 2, 0, 0},
        {"a part record beside one button", 40, 44, 2, 0, 0},
        {"second record misnumbered", 66, 70, 3, 0, 1},
    };
    for (const Write& w : writes) {
        unsigned char bad[103] = {};
        std::memcpy(bad, value, sizeof value);
        // Each case overwrites the size, the second record's number and a third record numbered 3
        // at offset 70.
        std::memcpy(bad, &w.size, 4);
        bad[4 + 33] = w.secondNumber;
        bad[4 + 66] = 3;
        usbsim_transcript_clear();
        SetDriverStatus(0, 0);
        EXPECT_EQ(w.result, GeneralOperation(2, 0x4012, kBytes, w.valueSize, bad)) << w.name;
        // A refusal reports short status 151 and long status 2005; a success leaves both at zero.
        EXPECT_EQ(w.result ? 0u : 151u, ShortStatus()) << w.name;
        EXPECT_EQ(w.result ? 0u : 2005u, LongStatus()) << w.name;
        auto sends = Commands(kSend, 0xB3);
        ASSERT_EQ(w.sent, sends.size()) << w.name;
        for (size_t i = 0; i < sends.size(); ++i)
            EXPECT_EQ(i, Qualifier(sends[i])) << w.name;
    }
}

}
