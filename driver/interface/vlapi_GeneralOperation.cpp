// Tagged values: the caller reads or writes a value named by a 16-bit tag, typed by a
// DDS_DATA_TYPE code and sized by an element count. The driver answers many tags itself
// (inquiry record, JPEG tables, endorser and MICR state, skew angles, dedicated device
// commands); every other tag goes to the device as data type 0xD2 with the tag as
// qualifier. Values the driver converts are converted in copies of the caller's bytes.
#include <cstring>
#include <vector>

#include "VLJFIFWriter.h"
#include "vlapi_button.h"
#include "vlapi_export.h"
#include "vlapi_scan.h"

namespace {

// The status pair of a failed command goes to the caller's outputs, not to the globals.
template <class Transfer>
int RunIOCommand(IoObject* io, uint32_t* status, uint32_t* statusLong, Transfer transfer)
{
    *status = 0;
    *statusLong = 0;
    // The transfer runs only while the IO lock is held, and the lock is released before the status
    // is fetched.
    bool ok = io->IoLockStart();
    if (ok) {
        ok = transfer(*io);
        io->IoLockEnd();
    }
    // A failure to take the lock also reports the IO object's status pair.
    if (!ok) {
        *status = io->GetStatus();
        *statusLong = io->GetLongStatus();
    }
    return ok ? 1 : 0;
}

}

// Reports failure status only through the out-parameters and never through the driver status.
int SendIOCommand(IoObject* io, uint8_t* data, uint32_t size, uint8_t dataType, uint16_t qualifier,
                  uint32_t* status, uint32_t* statusLong)
{
    return RunIOCommand(io, status, statusLong,
                        [&](IoObject& device) { return SendCommand(device, data, size, dataType, qualifier); });
}

int ReadIOCommand(IoObject* io, uint8_t* data, uint32_t size, uint8_t dataType, uint16_t qualifier,
                  uint32_t* status, uint32_t* statusLong)
{
    return RunIOCommand(io, status, statusLong,
                        [&](IoObject& device) { return ReadCommand(device, data, size, dataType, qualifier); });
}

namespace {

// Data type of tags the driver does not answer itself; the tag travels as the qualifier.
constexpr uint8_t kTypeGeneric = 0xD2;
constexpr uint8_t kTypeCalibrationFile = 0xAD;
constexpr uint8_t kTypeOneByteSetting = 0xAC;
constexpr uint8_t kTypeCounters = 0x6E;
constexpr uint8_t kTypeEndorserByte = 0x50;
constexpr uint8_t kTypeEndorserWord = 0xA9;
constexpr uint8_t kTypeSensorTable = 0x51;
// Size of one counter unit for qualifiers 1 and 2 of data type 0x6E.
constexpr uint32_t kCounterUnit = 260;
// Number of two-byte slots in the skew angle queue.
constexpr unsigned kSkewSlots = 100;
// Capacity of each Huffman value array.
constexpr uint32_t kHuffmanValueArea = 256;

// Bytes per element of a type code; an unknown code gives 0, which makes the value size zero so
// that no bytes are copied.
uint32_t ElementSize(uint32_t type)
{
    switch (type) {
    case 2: case 6: case 9: case 10: return 1;
    case 3: case 7: case 11: return 2;
    case 4: case 8: case 12: case 14: return 4;
    case 5: case 13: case 15: return 8;
    default: return 0;
    }
}

// Host and device order of a value by its type code.
void ConvertByType(uint32_t type, uint8_t* value, uint32_t size)
{
    switch (type) {
    case 3: case 7: case 11:
        // Only whole elements are swapped; a trailing partial element is left as it is.
        for (uint32_t o = 0; o + 2 <= size; o += 2)
            SwapWordAt(value + o);
        break;
    // Codes 5 and 13 are swapped in 4-byte steps, unlike code 15, which reverses each 8-byte
    // element.
    case 4: case 8: case 12: case 14: case 5: case 13:
        for (uint32_t o = 0; o + 4 <= size; o += 4)
            SwapDWordAt(value + o);
        break;
    case 15:
        for (uint32_t o = 0; o + 8 <= size; o += 8)
            for (unsigned i = 0; i < 4; ++i) {
                uint8_t t = value[o + i];
                value[o + i] = value[o + 7 - i];
                value[o + 7 - i] = t;
            }
        break;
    default:
        break;
    }
}

// The Huffman tables of the JFIF writer by tag: counts and value area of one table.
struct HuffmanTable {
    uint16_t countsTag;
    uint8_t* counts;
    uint8_t* values;
};
// Each counts tag is followed by its values tag at countsTag+1; for example 0x4003 is counts and
// 0x4004 is values.
const HuffmanTable kHuffman[] = {
    {0x4003, bDHT_Y_AC_L, bDHT_Y_AC_V},
    {0x4005, bDHT_Y_DC_L, bDHT_Y_DC_V},
    {0x4007, bDHT_C_AC_L, bDHT_C_AC_V},
    {0x4009, bDHT_C_DC_L, bDHT_C_DC_V},
};

// A value area holds as many values as its 16 counts add up to, and never more than its array.
uint32_t ValueAreaSize(const uint8_t* counts)
{
    uint32_t sum = 0;
    // For example, counts that add up to 162 give 162; any total above 256 is clamped to 256.
    for (unsigned i = 0; i < 16; ++i)
        sum += counts[i];
    return sum < kHuffmanValueArea ? sum : kHuffmanValueArea;
}

// Points *area at the JPEG table of a tag and *capacity at its size; false for other tags.
bool JpegTable(uint16_t tag, uint8_t** area, uint32_t* capacity)
{
    // 0x4001 and 0x4002 are the two 64-byte quantisation tables.
    if (tag == 0x4001 || tag == 0x4002) {
        *area = tag == 0x4001 ? bDQT_Y : bDQT_C;
        *capacity = 64;
        return true;
    }
    for (const HuffmanTable& t : kHuffman) {
        if (tag == t.countsTag) {
            *area = t.counts;
            *capacity = 16;
            return true;
        }
        // The capacity of a values tag follows the current counts, so a counts write changes how
        // many values later reads and writes move.
        if (tag == t.countsTag + 1) {
            *area = t.values;
            *capacity = ValueAreaSize(t.counts);
            return true;
        }
    }
    return false;
}

// The answer area of a read: every put copies at most the value size.
class Answer {
public:
    Answer(uint8_t* data, uint32_t size) : data(data), size(size) {}
    void Bytes(const void* bytes, uint32_t length)
    {
        // Copies are cut to the value size, so a short caller value gets a prefix and a zero size
        // gets nothing.
        const uint32_t n = length < size ? length : size;
        if (n)
            std::memcpy(data, bytes, n);
    }
    // The word goes out in host byte order.
    void Word(uint16_t value) { Bytes(&value, 2); }
    void Byte(uint8_t value)
    {
        if (size)
            data[0] = value;
    }
    uint8_t* data;
    uint32_t size;
};

uint16_t InquiryWord(unsigned offset) { return DeviceWordAt(InquiryData.bData + offset); }
uint8_t InquiryByte(unsigned offset) { return InquiryData.bData[offset]; }

// Gives 120 when the bit is set in the inquiry byte, otherwise 0.
uint16_t PowerTimeDefault(unsigned byte, uint8_t bit) { return (InquiryByte(byte) & bit) ? 120 : 0; }
// A zero inquiry word falls back to the default.
uint16_t WordOr(unsigned offset, uint16_t fallback)
{
    uint16_t w = InquiryWord(offset);
    return w ? w : fallback;
}

// Text of a fixed field: the answer is the text up to its last non-blank character and a
// NUL; a text of blanks only answers nothing.
void TextAnswer(Answer& answer, const uint8_t* field, uint32_t length, bool stopAtNul, uint32_t limit)
{
    // end tracks one past the last non-blank byte; for example "ABC  " gives 3, and the answer is
    // "ABC" plus a NUL, 4 bytes.
    uint32_t end = 0;
    for (uint32_t i = 0; i < length; ++i) {
        // With stopAtNul, the scan stops at the first NUL and ignores any characters after it.
        if (stopAtNul && field[i] == '\0')
            break;
        if (field[i] != ' ')
            end = i + 1;
    }
    // The limit keeps end inside the 17-byte text buffer, with room left for the NUL.
    if (end > limit)
        end = limit;
    if (end == 0)
        return;
    uint8_t text[17] = {};
    std::memcpy(text, field, end);
    // The NUL is copied only if the value size reaches end+1.
    answer.Bytes(text, end + 1);
}

// One read of a dedicated data type inside its own transaction; a failed read leaves
// zeros for these tags.
bool QuietRead(void* data, uint32_t length, uint8_t type, uint16_t qualifier)
{
    uint32_t status, statusLong;
    // The status pair is discarded, and the driver status is left untouched.
    return ReadIOCommand(pIo, static_cast<uint8_t*>(data), length, type, qualifier, &status, &statusLong) == 1;
}

// An explicit command of a tagged value: its failure is the caller's failure.
int RunTagged(decltype(&ReadIOCommand) command, uint8_t* data, uint32_t size, uint8_t type, uint16_t qualifier)
{
    uint32_t status, statusLong;
    // Unlike QuietRead, a failure's status pair goes into the driver status.
    if (command(pIo, data, size, type, qualifier, &status, &statusLong))
        return 1;
    SetDriverStatus(status, statusLong);
    return 0;
}

int ReadTagged(uint8_t* data, uint32_t size, uint8_t type, uint16_t qualifier)
{
    return RunTagged(ReadIOCommand, data, size, type, qualifier);
}

int SendTagged(uint8_t* data, uint32_t size, uint8_t type, uint16_t qualifier)
{
    return RunTagged(SendIOCommand, data, size, type, qualifier);
}

void ConvertCounterUnit(uint8_t* unit)
{
    // The first word is swapped, then unit[3]/2 words from offset 6; for example unit[3]=10 swaps
    // 5 words at offsets 6 to 15.
    SwapWordAt(unit);
    for (unsigned i = 0; i < (unsigned)(unit[3] / 2); ++i)
        SwapWordAt(unit + 6 + 2 * i);
}

uint16_t PopSkewAngle()
{
    uint8_t oldest[2];
    // The queue is copied and shifted inside csScanningStatus, so other holders of that section
    // never see it half-shifted.
    EnterVlCriticalSection(&csScanningStatus);
    std::memcpy(oldest, bSkewAngle, 2);
    // Returns the front slot and moves the rest forward one slot; the freed last slot is filled
    // with 0xFF bytes.
    std::memmove(bSkewAngle, bSkewAngle + 2, 2 * (kSkewSlots - 1));
    bSkewAngle[2 * kSkewSlots - 2] = 0xFF;
    bSkewAngle[2 * kSkewSlots - 1] = 0xFF;
    LeaveVlCriticalSection(&csScanningStatus);
    uint16_t value;
    std::memcpy(&value, oldest, 2);
    return value;
}

// True only when the endorser status is 1 and the bit is set in endorser inquiry byte 42.
bool EndorserHas(uint8_t bit) { return bEndorserStatus == 1 && (EndorserInquiryData[42] & bit); }

int GenericRead(uint16_t tag, uint32_t type, uint8_t* data, uint32_t size)
{
    // Without bit 0x08 of inquiry byte 128, the generic read succeeds and answers the zeroed
    // value.
    if (!(InquiryByte(128) & 0x08))
        return 1;
    int result = ReadTagged(data, size, kTypeGeneric, tag);
    // Conversion runs only after a successful read.
    if (result)
        ConvertByType(type, data, size);
    return result;
}

int GenericSend(uint16_t tag, uint32_t type, const uint8_t* data, uint32_t size)
{
    // Conversion works on a copy, so the caller's bytes stay in their own order.
    std::vector<uint8_t> copy(data, data + size);
    ConvertByType(type, copy.data(), size);
    return SendTagged(copy.data(), size, kTypeGeneric, tag);
}

// Tags the driver answers from its own tables and settings, with no scanner open.
bool DriverStateTag(uint16_t tag) { return tag >= 0x4001 && tag <= 0x400C; }

int GeneralReadBody(uint16_t tag, uint32_t type, uint16_t count, uint8_t* data)
{
    DbgPrintf(1, "GeneralRead:Tag %d,DataType %d, Count%d", tag, type, count);
    // For example, a count of 3 of type 3 gives 6 bytes; an unknown type gives 0.
    const uint32_t size = count * ElementSize(type);
    if (size && !data)
        return RefuseParameter();
    // The value is zeroed before any answer, so tags that answer nothing, or fewer bytes, leave
    // zeros.
    if (size)
        std::memset(data, 0, size);
    // Tags 0x4001 to 0x400C skip the device check.
    if (!DriverStateTag(tag) && !RequireDevice())
        return 0;
    Answer answer(data, size);
    const uint8_t* endorser = EndorserInquiryData;
    uint8_t* table = nullptr;
    uint32_t capacity = 0;
    // JPEG tables are checked before the switch; the answer is the table capacity cut to the value
    // size.
    if (JpegTable(tag, &table, &capacity)) {
        answer.Bytes(table, capacity);
        return 1;
    }
    switch (tag) {
    case 1: answer.Word(WordOr(138, PowerTimeDefault(94, 0x04))); break;
    case 2: case 4: answer.Word(PowerTimeDefault(94, 0x04)); break;
    case 3: answer.Word(WordOr(134, PowerTimeDefault(94, 0x04))); break;
    case 5: answer.Word(WordOr(140, PowerTimeDefault(128, 0x10))); break;
    case 6: case 8: answer.Word(PowerTimeDefault(128, 0x10)); break;
    case 7: answer.Word(WordOr(136, PowerTimeDefault(128, 0x10))); break;
    case 10: TextAnswer(answer, InquiryData.bData + 16, 16, true, 15); break;
    case 11: {
        // The limit is 24 bits, with byte 130 high and word 131 low; for example byte 0x01 and
        // word 0x0000 give 0x10000.
        const uint32_t limit = ((uint32_t)InquiryByte(130) << 16) | InquiryWord(131);
        const uint16_t w87 = InquiryWord(87);
        // The inquiry limit is answered only when it is above word 87 and word 87 is not 0xFFFF;
        // otherwise the device is asked with a generic read.
        if (limit > w87 && w87 != 0xFFFF) {
            answer.Bytes(&limit, 4);
            break;
        }
        return GenericRead(tag, type, data, size);
    }
    // Answers 0 when MICR is not OK, 2 when it is OK and its status is non-zero, and 1 otherwise.
    case 12: answer.Byte(!pIo->IsMicrOK() ? 0 : pIo->GetMicrStatus() ? 2 : 1); break;
    case 13: answer.Word(InquiryWord(144)); break;
    case 14: answer.Byte(InquiryByte(146)); break;
    case 15: answer.Byte(bEndorserStatus); break;
    // Endorser text fields are not cut at a NUL, and the NUL is added only if the value has room
    // for it.
    case 16: TextAnswer(answer, endorser + 16, 16, false, 16); break;
    case 17: TextAnswer(answer, endorser + 32, 4, false, 4); break;
    case 18: answer.Byte(bImprinterStatus); break;
    case 19: answer.Word(InquiryWord(151)); break;
    case 21: answer.Byte((InquiryByte(156) >> 5) & 0x03); break;
    case 22: answer.Byte(endorser[42] & 0x01); break;
    case 23: answer.Word(DeviceWordAt(endorser + 50)); break;
    case 24: answer.Byte((InquiryByte(155) >> 2) & 0x0F); break;
    case 25: {
        uint8_t value = 0;
        if (!QuietRead(&value, 1, kTypeOneByteSetting, IoObject::DefaultQualifier))
            value = 0;
        answer.Byte(value);
        break;
    }
    case 26: answer.Byte((InquiryByte(155) >> 7) & 0x01); break;
    case 27: {
        uint8_t block[64] = {};
        if (!QuietRead(block, sizeof block, kTypeCalibrationFile, IoObject::DefaultQualifier))
            std::memset(block, 0, sizeof block);
        // Answers 8 bytes from offset 17 of the 64-byte block, which are zeros if the read failed.
        answer.Bytes(block + 17, 8);
        break;
    }
    case 30: answer.Byte((InquiryByte(157) >> 5) & 0x01); break;
    case 37: answer.Byte((InquiryByte(157) >> 3) & 0x01); break;
    case 38: answer.Byte((InquiryByte(157) >> 1) & 0x01); break;
    case 39: return ReadButtonDefinitions(data, size);
    case 40: answer.Byte((InquiryByte(158) >> 7) & 0x01); break;
    // Each read of tag 50 uses up one queued angle.
    case 50: answer.Word(PopSkewAngle()); break;
    case 51:
        // Counter tags need bit 0x10 of inquiry byte 159; without it they answer zeros.
        if (InquiryByte(159) & 0x10) {
            uint8_t block[16] = {};
            if (QuietRead(block, sizeof block, kTypeCounters, 0)) {
                // In the 16-byte block only the dword at 0 and the word at 4 are swapped; the rest
                // passes as it is.
                SwapDWordAt(block);
                SwapWordAt(block + 4);
                answer.Bytes(block, sizeof block);
            }
        }
        break;
    case 52:
        if (InquiryByte(159) & 0x10) {
            uint8_t block[kCounterUnit] = {};
            if (QuietRead(block, sizeof block, kTypeCounters, 1)) {
                ConvertCounterUnit(block);
                answer.Bytes(block, sizeof block);
            }
        }
        break;
    case 53:
        // Tag 53 needs a whole number of units: a size of 520 is two units, a size of 300 is
        // refused, and a size of 0 passes without a read.
        if (!(InquiryByte(159) & 0x10) || size % kCounterUnit != 0)
            return RefuseParameter();
        if (size && QuietRead(data, size, kTypeCounters, 2))
            for (uint32_t o = 0; o < size; o += kCounterUnit)
                ConvertCounterUnit(data + o);
        break;
    case 54: case 56: {
        const uint8_t type2 = tag == 54 ? kTypeSensorTable : kTypeEndorserByte;
        uint8_t wire[2] = {};
        if ((InquiryByte(159) & 0x02) && QuietRead(wire, sizeof wire, type2, 0))
            answer.Word(wire[1]);
        break;
    }
    case 55: case 57: {
        const uint8_t type2 = tag == 55 ? kTypeSensorTable : kTypeEndorserByte;
        if (!(InquiryByte(159) & 0x02))
            break;
        // Reads count bytes, not the value size, into its own block; the answer is then cut to the
        // value size.
        std::vector<uint8_t> block(count, 0);
        if (!QuietRead(block.data(), count, type2, 1))
            break;
        // Each full 16-byte record has its words at offsets 0 to 10 and 14 swapped; bytes 12 and
        // 13 and any trailing partial record are left as they are.
        for (uint32_t o = 0; o + 16 <= count; o += 16)
            for (unsigned field : {0u, 2u, 4u, 6u, 8u, 10u, 14u})
                SwapWordAt(block.data() + o + field);
        answer.Bytes(block.data(), count);
        break;
    }
    case 66: answer.Word(DeviceWordAt(endorser + 36)); break;
    case 86: answer.Byte((InquiryByte(164) & 0x20) ? 1 : 0); break;
    case 87: {
        uint8_t wire[2] = {};
        // Answers zero when the bit is missing or the read fails.
        if ((InquiryByte(164) & 0x20) && QuietRead(wire, sizeof wire, kTypeCalibrationFile, 5))
            answer.Word(DeviceWordAt(wire));
        else
            answer.Word(0);
        break;
    }
    case 88: {
        uint8_t value = 0;
        if (EndorserHas(0x40)) {
            // A ten-byte command block for a one-byte read of data type 0x50 through the endorser
            // path.
            unsigned char block[IoObject::BlockSize] = {IoObject::OpRead10, 0, kTypeEndorserByte, 0, 0, 0, 0, 0, 1, 0};
            // A failure answers zero instead of failing the call.
            if (!QuietTransaction([&](IoObject& io) { return io.EndoserDoIo(block, &value, 1, 0); }))
                value = 0;
        }
        answer.Byte(value);
        break;
    }
    case 89: answer.Byte(bEndorserStatus == 1 ? (endorser[42] >> 6) & 0x01 : 0); break;
    case 94: answer.Byte((InquiryByte(164) >> 3) & 0x01); break;
    case 0x400B: answer.Byte(bEnableMicr); break;
    // Unknown tags go to the device as a generic read.
    default: return GenericRead(tag, type, data, size);
    }
    return 1;
}

// The 0x6E writes send value-size bytes of a copy of fixed size: a larger value would
// reach past the copy, so it is refused.
int SendCounterCopy(const uint8_t* data, uint32_t size, uint32_t copySize, uint16_t qualifier)
{
    // Without counter support, the send succeeds and nothing is sent.
    if (!(InquiryByte(159) & 0x10))
        return 1;
    if (size > copySize)
        return RefuseParameter();
    // The zero-filled copy is kCounterUnit bytes long, but only size bytes of it are sent.
    uint8_t copy[kCounterUnit] = {};
    if (size)
        std::memcpy(copy, data, size);
    if (qualifier == 0) {
        SwapDWordAt(copy);
    } else if (qualifier == 1) {
        SwapWordAt(copy);
    } else {
        SwapWordAt(copy);
        // For qualifier 2, the word list is swapped only when byte 2 is 1.
        if (copy[2] == 1)
            for (unsigned i = 0; i < (unsigned)(copy[3] / 2); ++i)
                SwapWordAt(copy + 6 + 2 * i);
    }
    return SendTagged(copy, size, kTypeCounters, qualifier);
}

int GeneralSendBody(uint16_t tag, uint32_t type, uint16_t count, const uint8_t* data)
{
    DbgPrintf(1, "GeneralSend:Tag %d,DataType %d, Count%d", tag, type, count);
    const uint32_t size = count * ElementSize(type);
    if (size && !data)
        return RefuseParameter();
    uint8_t* table = nullptr;
    uint32_t capacity = 0;
    if (JpegTable(tag, &table, &capacity)) {
        // Table writes take at most the capacity; for example a 100-byte value sent to 0x4001
        // fills its 64 bytes.
        const uint32_t n = size < capacity ? size : capacity;
        if (n)
            std::memcpy(table, data, n);
        return 1;
    }
    // Stores the first byte in bEnableMicr, which GeneralRead answers back for the same tag.
    if (tag == 0x400B) {
        if (!size)
            return RefuseParameter();
        DbgPrintf(1, "Send Enable Micr data=%d", data[0]);
        bEnableMicr = data[0];
        return 1;
    }
    if (tag == 0x400C) {
        // The size must fit the 16-bit count kept beside the buffer.
        if (size > 0xFFFF)
            return RefuseParameter();
        // The new buffer is built before the old one is freed, so the pointer and count are always
        // set together; a zero size stores null and a count of 0.
        uint8_t* settings = size ? new uint8_t[size] : nullptr;
        if (size)
            std::memcpy(settings, data, size);
        delete[] pDriverParameterImprinter_PageSettingParameter;
        pDriverParameterImprinter_PageSettingParameter = settings;
        wDriverParameterImprinter_PageSettingparameter_Num = (uint16_t)size;
        DbgPrintf(1, "Send Endorser Page Setting Parameters Num=%d", (int)size);
        return 1;
    }
    // All remaining tags need an open device.
    if (!RequireDevice())
        return 0;
    switch (tag) {
    case 0x400D: {
        if (!size)
            return RefuseParameter();
        uint8_t value = data[0];
        return SendTagged(&value, 1, kTypeOneByteSetting, 0);
    }
    case 0x4012: return WriteButtonDefinitions(data, size);
    case 0x4017: return SendCounterCopy(data, size, 16, 0);
    case 0x4018: return SendCounterCopy(data, size, 2, 1);
    case 0x4019: return SendCounterCopy(data, size, kCounterUnit, 2);
    case 0x401B: {
        if (!(InquiryByte(159) & 0x02))
            return RefuseParameter();
        // count bytes go out; they must lie inside the value.
        if (count > size || count < 2)
            return RefuseParameter();
        std::vector<uint8_t> copy(data, data + count);
        // The leading word is swapped, then each full 14-byte record from offset 2 has its words
        // at offsets 0 to 8 and 12 swapped.
        SwapWordAt(copy.data());
        for (uint32_t o = 2; o + 14 <= count; o += 14)
            for (unsigned field : {0u, 2u, 4u, 6u, 8u, 12u})
                SwapWordAt(copy.data() + o + field);
        return SendTagged(copy.data(), count, kTypeEndorserByte, 0);
    }
    case 0x4028:
        // Without the endorser bit, the send succeeds and nothing is sent.
        if (!EndorserHas(0x40))
            return 1;
        if (!size)
            return RefuseParameter();
        return DeviceTransaction([&](IoObject& io) {
            unsigned char block[IoObject::BlockSize] = {IoObject::OpSend10, 0, kTypeEndorserByte, 0, 0, 0, 0, 0, 1, 0};
            uint8_t value = data[0];
            return io.EndoserDoIo(block, &value, 0, 1);
        });
    case 0x4029:
        if (!EndorserHas(0x10))
            return 1;
        if (size < 2)
            return RefuseParameter();
        return DeviceTransaction([&](IoObject& io) {
            unsigned char block[IoObject::BlockSize] = {IoObject::OpSend10, 0, kTypeEndorserWord, 0, 0, 0, 0, 0, 2, 0};
            uint16_t value;
            std::memcpy(&value, data, 2);
            uint8_t wire[2];
            // The word is taken from the caller in host order and put into device order.
            PutDeviceWord(wire, value);
            return io.EndoserDoIo(block, wire, 0, 2);
        });
    default:
        return GenericSend(tag, type, data, size);
    }
}

}

extern "C" {

KELVADRV_API int GeneralRead(unsigned short tag, DDS_DATA_TYPE type, unsigned short count, void* data)
{
    return ExportGuard([&]() { return GeneralReadBody(tag, type, count, static_cast<uint8_t*>(data)); });
}

KELVADRV_API int GeneralSend(unsigned short tag, DDS_DATA_TYPE type, unsigned short count, const void* data)
{
    return ExportGuard([&]() { return GeneralSendBody(tag, type, count, static_cast<const uint8_t*>(data)); });
}

KELVADRV_API int GeneralOperation(unsigned char operation, unsigned short tag, DDS_DATA_TYPE type,
                                  unsigned short count, void* data)
{
    return ExportGuard([&]() {
        DbgPrintf(1, "=>GeneralOprtaion");
        DbgPrintf(1, "  Operation=%d, Tag=%d, DataType=%x , Data Count=%d", operation, tag, type, count);
        int result = 0;
        // Operation 1 reads and operation 2 sends; any other operation code returns 0 and touches
        // no value.
        if (operation == 1)
            result = GeneralReadBody(tag, type, count, static_cast<uint8_t*>(data));
        else if (operation == 2)
            result = GeneralSendBody(tag, type, count, static_cast<const uint8_t*>(data));
        DbgPrintf(1, "<=GeneralOprtaion ret=%d", result);
        return result;
    });
}

}
