// The scanner's NVRAM record, the partner and endorser records, and the exported functions
// that read, write, edge-adjust, test, check, patch and factory-initialise them. Records
// travel big-endian; callers always see host order, and a caller's record is converted
// in a copy, never in place.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "CScannerManager.h"
#include "NvmRecord.h"
#include "NvmWriteClass.h"
#include "VlDrvByteOrder.h"
#include "vlapi_export.h"

namespace {

// Data-type code of every record write here; reads use kTypeNvmRead, so the scanner and partner
// records share both codes and are told apart only by the qualifier sent with them.
constexpr uint8_t kTypeNvmWrite = 0x85;
constexpr uint16_t kPartnerQualifier = 0xF0;
constexpr uint8_t kTypeEndorserPartialWrite = 0xD1;
// Largest data part of one partial endorser write: WriteEndorserPart's payload holds an 8-byte
// header plus this many bytes, and WriteEndorserNVRAMInternal refuses anything longer.
constexpr uint32_t kEndorserWriteMax = 56;
constexpr unsigned kEndorserRecordSize = 128;
const char kPartnerCompany[] = "Tolkwerk-Barrow";

// The class of a scanner-record write: feature-8 models have one class for everything,
// feature-19 models take the plain qualifier, the others the class of what is written.
uint16_t ScannerWriteClass(uint16_t otherModels)
{
    // Feature 8 is tested first, so a model with both features 8 and 19 gets the feature-8 class.
    if (ProfileFeature(8))
        return KELVADRV_NVM_CLASS_FEATURE8;
    if (ProfileFeature(19))
        return KELVADRV_NVM_CLASS_PLAIN;
    return otherModels;
}

bool WriteScannerRecord(IoObject& io, const NVMDATA* record, uint16_t qualifier)
{
    // The write works on a copy, so the caller's host-order record is left untouched by the
    // in-place swap.
    NVMDATA wire;
    std::memcpy(&wire, record, sizeof wire);
    SwapNvm(reinterpret_cast<uint8_t*>(&wire));
    return SendCommand(io, &wire, sizeof wire, kTypeNvmWrite, qualifier);
}

// True only with an endorser whose status is 1 and whose inquiry byte 42 has the given bit; 0x10
// gates the power-off time and 0x20 gates tag 16 of SetNVRAMValue.
bool EndorserHas(uint8_t bit) { return bEndorserStatus == 1 && (EndorserInquiryData[42] & bit); }

bool ReadEndorserRecord(IoObject& io, uint8_t* record)
{
    // Byte 8 of the block is the transfer length, as in WriteEndorserPart, and 0x80 matches the
    // 128-byte record.
    unsigned char block[IoObject::BlockSize] = {IoObject::OpRead10, 0, kTypeNvmRead, 0, 0, 0, 0, 0, 0x80, 0};
    // The record is cleared first, so any bytes the transfer does not fill read as zero.
    std::memset(record, 0, kEndorserRecordSize);
    return io.EndoserDoIo(block, record, kEndorserRecordSize, 0);
}

// The endorser's partial write: offset and length (big-endian) ahead of the bytes.
bool WriteEndorserPart(IoObject& io, uint32_t offset, uint32_t length, const void* data, uint16_t writeClass)
{
    // Header of two big-endian dwords (offset, then length) followed by the data; a length above
    // kEndorserWriteMax would not fit.
    uint8_t payload[8 + kEndorserWriteMax];
    PutDeviceDWord(payload, offset);
    PutDeviceDWord(payload + 4, length);
    if (length)
        std::memcpy(payload + 8, data, length);
    // Bytes 4 and 5 carry the write class high byte first; byte 8 counts the header too, e.g. a
    // 2-byte word gives 10.
    unsigned char block[IoObject::BlockSize] = {
        IoObject::OpSend10, 0, kTypeEndorserPartialWrite, 0, (uint8_t)(writeClass >> 8), (uint8_t)writeClass, 0, 0,
        (uint8_t)(length + 8), 0};
    // The third argument is the read length and the fourth the write length; a read passes
    // (record, 128, 0) instead.
    return io.EndoserDoIo(block, payload, 0, length + 8);
}

bool WriteEndorserWord(IoObject& io, uint32_t offset, uint16_t value, uint16_t writeClass)
{
    uint8_t bytes[2];
    PutDeviceWord(bytes, value);
    return WriteEndorserPart(io, offset, 2, bytes, writeClass);
}

bool WriteEndorserDWord(IoObject& io, uint32_t offset, uint32_t value, uint16_t writeClass)
{
    uint8_t bytes[4];
    PutDeviceDWord(bytes, value);
    return WriteEndorserPart(io, offset, 4, bytes, writeClass);
}

// Reads the scanner record for ReadNVMData: with an endorser that keeps the power-off
// time, the caller sees the endorser's time.
bool ReadScannerRecordForCaller(IoObject& io, NVMDATA* record)
{
    if (!ReadNVMDataInTransaction(record))
        return false;
    if (EndorserHas(0x10)) {
        uint8_t endorser[kEndorserRecordSize];
        if (!ReadEndorserRecord(io, endorser))
            return false;
        // The endorser keeps this word big-endian at offset 22, the same word InitializeNVM and
        // tags 16 and 17 write.
        record->PowerOffTime = DeviceWordAt(endorser + 22);
    }
    return true;
}

// Sizes and conversion of the partner record: 176 bytes with feature 65, 160 with 64.
unsigned PartnerRecordSize()
{
    // Without feature 56 there is no partner record at all, whatever features 64 and 65 say.
    if (!ProfileFeature(56))
        return 0;
    // Feature 65 is checked before 64, so a model with both uses the 176-byte layout.
    if (ProfileFeature(65))
        return 176;
    if (ProfileFeature(64))
        return 160;
    return 0;
}

void SwapPartner(uint8_t* raw, unsigned size)
{
    // Byte offsets of the 4-byte and 2-byte fields of each layout; swapping is its own inverse, so
    // one routine serves both reads and writes.
    static const unsigned long176[] = {0, 4, 8, 40, 44, 48, 60, 64, 68, 72, 168};
    static const unsigned short176[] = {52, 54, 56, 58, 80, 82, 84, 96, 98, 100, 102, 128, 160, 162, 164, 166};
    static const unsigned long160[] = {0, 4, 8, 40, 44, 48, 64, 68, 72};
    static const unsigned short160[] = {52, 54, 56, 80, 82, 84};
    // Any size other than 176 takes the 160-byte layout; PartnerRecordSize only ever yields those
    // two.
    if (size == 176) {
        for (unsigned o : long176)
            SwapDWordAt(raw + o);
        for (unsigned o : short176)
            SwapWordAt(raw + o);
    } else {
        for (unsigned o : long160)
            SwapDWordAt(raw + o);
        for (unsigned o : short160)
            SwapWordAt(raw + o);
    }
}

bool WritePartnerRecord(IoObject& io, const uint8_t* record, unsigned size)
{
    // Sized for the larger layout; size must not exceed sizeof(TolkNVMDATA), and the caller's
    // record is swapped only in this copy.
    uint8_t wire[sizeof(TolkNVMDATA)];
    std::memcpy(wire, record, size);
    SwapPartner(wire, size);
    return SendCommand(io, wire, size, kTypeNvmWrite, kPartnerQualifier);
}

// A device without the partner record answers its transfers with success and no bytes moved.
template <class Transfer>
int PartnerRecordTransaction(const void* rec, Transfer transfer)
{
    // A null record is refused before the device is checked; a missing device gives 0.
    if (!rec)
        return RefuseParameter();
    if (!RequireDevice())
        return 0;
    const unsigned size = PartnerRecordSize();
    // Size 0 means the model has no partner record, so the call succeeds and the caller's record
    // is left as it was.
    if (!size)
        return 1;
    return DeviceTransaction([&](IoObject& io) { return transfer(io, size); });
}

// The USB ids of the open device, read back from its device name; false for other kinds.
bool OpenDeviceUsbIds(uint16_t* vendor, uint16_t* product)
{
    if (!pManager)
        return false;
    char name[256] = "";
    // The device name is filled into a zeroed buffer, so an empty or non-USB name fails the parse
    // below.
    pManager->FillDeviceName(pIo, pScanner, name);
    unsigned v = 0, p = 0;
    // Both hex fields must parse, e.g. "usb:0x1A2B:0x0C3D" gives vendor 0x1A2B and product 0x0C3D;
    // anything else leaves the id bytes of the record zero.
    if (std::sscanf(name, "usb:0x%4X:0x%4X", &v, &p) != 2)
        return false;
    *vendor = (uint16_t)v;
    *product = (uint16_t)p;
    return true;
}

void BuildPartnerRecord(uint8_t* r, unsigned size, const NVMDATA& scanner)
{
    // Every byte not set below stays zero, including the id fields when the ids can't be read.
    std::memset(r, 0, size);
    r[12] = (uint8_t)scanner.BornMonth;
    r[13] = (uint8_t)scanner.BornDay;
    // Only two year digits are kept, e.g. a BornYear ending in 07 stores 7.
    r[14] = (uint8_t)(scanner.BornYear % 100);
    // Up to 14 serial characters go to bytes 25 to 38, stopping early at the first NUL.
    for (unsigned i = 0; i < 14 && scanner.SN[i] != '\0'; ++i)
        r[25 + i] = (uint8_t)scanner.SN[i];
    uint16_t vendor = 0, product = 0;
    if (OpenDeviceUsbIds(&vendor, &product)) {
        // Written in host order like the rest of the caller-side record; WritePartnerRecord
        // converts whichever fields its layout lists.
        std::memcpy(r + 96, &vendor, 2);
        std::memcpy(r + 98, &product, 2);
        // The sum wraps at 16 bits, e.g. 0x1A2B + 0x0C3D stores 0x2668.
        uint16_t sum = (uint16_t)(vendor + product);
        std::memcpy(r + 100, &sum, 2);
    }
    // The length excludes the terminating NUL, and no NUL is copied after the name.
    uint16_t companyLength = sizeof kPartnerCompany - 1;
    std::memcpy(r + 102, &companyLength, 2);
    std::memcpy(r + 104, kPartnerCompany, companyLength);
    const uint8_t* product16 = InquiryData.bData + 16;
    uint16_t productLength = 16;
    // Trailing spaces and NULs of inquiry bytes 16 to 31 are dropped, e.g. a product field of ten
    // letters and six spaces gives length 10.
    while (productLength > 0 && (product16[productLength - 1] == ' ' || product16[productLength - 1] == '\0'))
        --productLength;
    std::memcpy(r + 128, &productLength, 2);
    std::memcpy(r + 130, product16, productLength);
    // The last byte is the 8-bit sum of all bytes before it; swapping bytes within fields later
    // doesn't change a byte sum, so it still holds on the wire.
    uint8_t sum = 0;
    for (unsigned i = 0; i + 1 < size; ++i)
        sum = (uint8_t)(sum + r[i]);
    r[size - 1] = sum;
}

// The tags of SetNVRAMValue that copy the caller's bytes into the scanner record.
struct CopyTag {
    uint16_t wTag;
    unsigned offset;
    uint16_t writeClass;
};
// Each entry maps a tag to a byte offset inside NVMDATA and the class used when writing the
// patched record.
const CopyTag kCopyTags[] = {
    {1, 102, KELVADRV_NVM_CLASS_IDENTITY},  {2, 86, KELVADRV_NVM_CLASS_IDENTITY},
    {7, 34, KELVADRV_NVM_CLASS_COUNTERS},   {8, 0, KELVADRV_NVM_CLASS_COUNTERS},
    {9, 73, KELVADRV_NVM_CLASS_COUNTERS},   {10, 70, KELVADRV_NVM_CLASS_COUNTERS},
    {14, 119, KELVADRV_NVM_CLASS_IDENTITY}, {15, 120, KELVADRV_NVM_CLASS_IDENTITY},
    {16, 122, KELVADRV_NVM_CLASS_COUNTERS},
};

// Indexed by wTag - 3: tag 3 writes the whole-record class, 4 counters, 5 identity, 6 factory.
const uint16_t kWholeRecordClass[] = {KELVADRV_NVM_CLASS_WHOLE_RECORD, KELVADRV_NVM_CLASS_COUNTERS,
                                      KELVADRV_NVM_CLASS_IDENTITY, KELVADRV_NVM_CLASS_FACTORY};

// Read-modify-write of the scanner record: the record goes back exactly as the device
// holds it, apart from the caller's bytes.
int PatchScannerRecord(const CopyTag& tag, const void* buffer, uint32_t size)
{
    // The caller's bytes must fit between the tag's offset and the end of the record, and a null
    // buffer is allowed only with size 0.
    if (size > sizeof(NVMDATA) - tag.offset || (size > 0 && !buffer))
        return RefuseParameter();
    return DeviceTransaction([&](IoObject& io) {
        NVMDATA record;
        if (!ReadNVMDataInTransaction(&record))
            return false;
        // With size 0 the record goes back unchanged.
        if (size)
            std::memcpy(reinterpret_cast<uint8_t*>(&record) + tag.offset, buffer, size);
        return WriteScannerRecord(io, &record, ScannerWriteClass(tag.writeClass));
    });
}

int EndorserWordTag(const void* buffer, uint32_t size, uint32_t offset)
{
    // Only the first two bytes of a longer buffer are used.
    if (size < 2 || !buffer)
        return RefuseParameter();
    uint16_t value;
    std::memcpy(&value, buffer, 2);
    return DeviceTransaction(
        [&](IoObject& io) { return WriteEndorserWord(io, offset, value, KELVADRV_NVM_CLASS_COUNTERS); });
}

int SetNVRAMValueBody(void* pBuffer, uint32_t BufferSize, uint16_t wTag)
{
    // Tags above 17 report success without touching the device.
    if (wTag > 17)
        return 1;
    if (wTag == 0) {
        DbgPrintf(1, "SetNVRAMValue: writing an all-zero NVRAM record");
        // Tag 0 ignores the buffer entirely and writes zeros with the factory class.
        return DeviceTransaction([](IoObject& io) {
            NVMDATA zero;
            std::memset(&zero, 0, sizeof zero);
            return WriteScannerRecord(io, &zero, ScannerWriteClass(KELVADRV_NVM_CLASS_FACTORY));
        });
    }
    if (wTag >= 3 && wTag <= 6) {
        // Tags 3 to 6 need exactly one whole record, copied before the transaction starts.
        if (BufferSize != sizeof(NVMDATA) || !pBuffer)
            return RefuseParameter();
        NVMDATA record;
        std::memcpy(&record, pBuffer, sizeof record);
        return DeviceTransaction([&](IoObject& io) {
            return WriteScannerRecord(io, &record, ScannerWriteClass(kWholeRecordClass[wTag - 3]));
        });
    }
    switch (wTag) {
    case 11: {
        // A wrong size returns 1 with nothing written, while a null buffer of the right size is
        // refused.
        if (BufferSize != 4)
            return 1;
        if (!pBuffer)
            return RefuseParameter();
        uint32_t value;
        std::memcpy(&value, pBuffer, 4);
        // The dword goes to endorser offset 10, converted to big-endian by WriteEndorserDWord.
        return DeviceTransaction(
            [&](IoObject& io) { return WriteEndorserDWord(io, 10, value, KELVADRV_NVM_CLASS_COUNTERS); });
    }
    case 12:
        if (BufferSize != 24)
            return 1;
        if (!pBuffer)
            return RefuseParameter();
        return DeviceTransaction(
            [&](IoObject& io) { return WriteEndorserPart(io, 80, 24, pBuffer, KELVADRV_NVM_CLASS_FACTORY); });
    case 13: {
        if (BufferSize < 6 || !pBuffer)
            return RefuseParameter();
        uint16_t values[3];
        // Three host-order words become six big-endian bytes at endorser offset 48.
        std::memcpy(values, pBuffer, sizeof values);
        uint8_t wire[6];
        for (unsigned i = 0; i < 3; ++i)
            PutDeviceWord(wire + 2 * i, values[i]);
        return DeviceTransaction(
            [&](IoObject& io) { return WriteEndorserPart(io, 48, 6, wire, KELVADRV_NVM_CLASS_FACTORY); });
    }
    case 16:
        // Without endorser bit 0x20, tag 16 falls through to kCopyTags and patches scanner offset
        // 122 instead.
        if (EndorserHas(0x20))
            return EndorserWordTag(pBuffer, BufferSize, 22);
        break;
    case 17:
        // Unlike tag 16, tag 17 always writes the endorser word and needs exactly two bytes.
        if (BufferSize != 2)
            return 1;
        return EndorserWordTag(pBuffer, BufferSize, 22);
    default:
        break;
    }
    // Reached by tags 1, 2, 7 to 10, 14, 15 and tag 16 without endorser bit 0x20.
    for (const CopyTag& tag : kCopyTags)
        if (tag.wTag == wTag)
            return PatchScannerRecord(tag, pBuffer, BufferSize);
    return 1;
}

// The write class of the edge, test and factory writes.
uint16_t FactoryWriteClass() { return ScannerWriteClass(KELVADRV_NVM_CLASS_FACTORY); }

int InitializeNVMBody(const NVMINITDATA* caller)
{
    const uint16_t writeClass = FactoryWriteClass();
    NVMINITDATA init;
    std::memset(&init, 0, sizeof init);
    uint32_t declared;
    // The first four bytes of the caller's struct give its declared size; only that many bytes are
    // copied (at most sizeof init), so a smaller struct leaves later fields zero, e.g. declared 8
    // copies only the first 8 bytes.
    std::memcpy(&declared, caller, sizeof declared);
    std::memcpy(&init, caller, declared < sizeof init ? declared : sizeof init);
    char serial[sizeof init.SN];
    // The serial is taken from the caller's struct directly, whatever size it declares.
    std::memcpy(serial, caller->SN, sizeof serial);

    time_t now = time(nullptr);
    struct tm local;
    // tm_mon counts from 0 and tm_year from 1900, hence the +1 and +1900 below.
    localtime_r(&now, &local);

    DbgPrintf(1, "InitializeNVM: writing a fresh NVRAM record");
    return DeviceTransaction([&](IoObject& io) {
        NVMDATA old;
        if (!ReadNVMDataInTransaction(&old))
            return false;
        NVMDATA fresh;
        std::memset(&fresh, 0, sizeof fresh);
        // The six edge values are kept from the device's record; everything else starts from zero.
        fresh.LeadingEdgeFletbed = old.LeadingEdgeFletbed;
        fresh.SideEdgeFletbed = old.SideEdgeFletbed;
        fresh.LeadingEgdeADFFrontPage = old.LeadingEgdeADFFrontPage;
        fresh.SideEdgeADFFrontPage = old.SideEdgeADFFrontPage;
        fresh.LeadingEdgeADFRearPage = old.LeadingEdgeADFRearPage;
        fresh.SideEdgeADFRearPage = old.SideEdgeADFRearPage;
        fresh.BornMonth = (uint16_t)(local.tm_mon + 1);
        fresh.BornDay = (uint16_t)local.tm_mday;
        fresh.BornYear = (uint16_t)(local.tm_year + 1900);
        std::memcpy(fresh.SN, serial, sizeof fresh.SN);
        fresh.CCDType = init.CCDType;
        fresh.FunctionCode = init.FunctionCode;
        // Feature 63 wins over inquiry byte 149 bit 0x04; with neither, both times stay zero.
        if (ProfileFeature(63)) {
            fresh.PowerSavingTime = 14;
            fresh.PowerOffTime = 120;
        } else if (InquiryData.bData[149] & 0x04) {
            fresh.PowerSavingTime = 15;
            fresh.PowerOffTime = 240;
        }
        LogNvm("NewNVMData", &fresh, false);
        if (!WriteScannerRecord(io, &fresh, writeClass))
            return false;

        if (bEndorserStatus == 1) {
            const uint16_t counters = KELVADRV_NVM_CLASS_COUNTERS;
            const uint16_t factory = KELVADRV_NVM_CLASS_FACTORY;
            // The && chain stops at the first failed write, leaving later endorser fields as they
            // were while the scanner record is already new.
            bool ok = WriteEndorserDWord(io, 10, 0, counters) && WriteEndorserDWord(io, 14, 0, counters) &&
                      WriteEndorserDWord(io, 18, 72000000u, counters) && WriteEndorserWord(io, 42, 0, factory) &&
                      WriteEndorserWord(io, 44, 0, factory) && WriteEndorserWord(io, 46, 0, factory) &&
                      WriteEndorserPart(io, 80, sizeof serial, serial, factory) &&
                      WriteEndorserWord(io, 104, fresh.BornMonth, factory) &&
                      WriteEndorserWord(io, 106, fresh.BornDay, factory) &&
                      WriteEndorserWord(io, 108, fresh.BornYear, factory) &&
                      WriteEndorserWord(io, 22, (EndorserInquiryData[42] & 0x10) ? 240 : 0, counters);
            if (!ok)
                return false;
        }

        // Built from the fresh record after it was written, so the partner record carries the same
        // birth date and serial.
        const unsigned partnerSize = PartnerRecordSize();
        if (partnerSize) {
            uint8_t partner[sizeof(TolkNVMDATA)];
            BuildPartnerRecord(partner, partnerSize, fresh);
            if (!WritePartnerRecord(io, partner, partnerSize))
                return false;
        }
        return true;
    });
}

int TestNVMBody()
{
    const uint16_t writeClass = FactoryWriteClass();
    return DeviceTransaction([&](IoObject& io) {
        NVMDATA saved;
        if (!ReadNVMDataInTransaction(&saved))
            return false;
        // The test keeps every field of the saved record except the six date fields, which get the
        // pattern 1 to 6.
        NVMDATA test = saved;
        test.BornMonth = 1;
        test.BornDay = 2;
        test.BornYear = 3;
        test.FirstScanMonth = 4;
        test.FirstScanDay = 5;
        test.FirstScanYear = 6;
        bool ok = WriteScannerRecord(io, &test, writeClass);
        uint32_t failShort = 0, failLong = 0;
        if (ok) {
            NVMDATA back;
            ok = ReadNVMDataInTransaction(&back);
            // A readback mismatch sets the pair 123/2999, the same pair CheckNVMData uses for a
            // serial mismatch.
            if (ok && (back.BornMonth != 1 || back.BornDay != 2 || back.BornYear != 3 || back.FirstScanMonth != 4 ||
                       back.FirstScanDay != 5 || back.FirstScanYear != 6)) {
                ok = false;
                failShort = 123;
                failLong = 2999;
            }
        }
        // failLong is still 0 only for an I/O failure, which then reports the device's own status.
        if (!ok && failLong == 0) {
            failShort = io.GetStatus();
            failLong = io.GetLongStatus();
        }
        // The saved record goes back whatever the test found; a failed restore leaves the
        // device with test dates, which the caller must learn.
        if (!WriteScannerRecord(io, &saved, writeClass))
            return false;
        // The status is set after the restore, so the restore's I/O cannot replace the test's
        // status; if the restore itself fails, the result is false with the restore's status
        // instead.
        if (!ok) {
            SetDriverStatus(failShort, failLong);
            io.SetLongStatus(0);
        }
        return ok;
    });
}

int WriteNVMDataWithQualifierBody(const NVMDATA* rec, uint16_t qualifier)
{
    DbgPrintf(1, "=> WriteNVMDataWithQualifier");
    int result = 0;
    if (!rec) {
        result = RefuseParameter();
    } else {
        LogNvm("NewNVMData", rec, false);
        // The caller's qualifier is sent as given, not passed through ScannerWriteClass.
        result = DeviceTransaction([&](IoObject& io) { return WriteScannerRecord(io, rec, qualifier); });
    }
    DbgPrintf(1, "<= WriteNVMDataInternal ret=%d", result);
    return result;
}

}

extern "C" {

// The driver's own reader, offered to callers built against the maker's interface: from
// outside the driver it runs in a device transaction of its own.
KELVADRV_API int ReadNVMDataInternal(NVMDATA* rec)
{
    return ExportGuard([&]() {
        if (!rec)
            return RefuseParameter();
        std::memset(rec, 0, sizeof *rec);
        // Unlike ReadNVMData, the endorser's power-off time is not applied here.
        return DeviceTransaction([&](IoObject&) { return ReadNVMDataInTransaction(rec) == 1; });
    });
}

KELVADRV_API int ReadNVMData(NVMDATA* rec)
{
    return MaintenanceExport("ReadNVMData", [&]() {
        if (!rec)
            return RefuseParameter();
        std::memset(rec, 0, sizeof *rec);
        // The record is cleared first, so a failed read leaves zeros rather than stale data.
        return DeviceTransaction([&](IoObject& io) { return ReadScannerRecordForCaller(io, rec); });
    });
}

KELVADRV_API int WriteNVMDataWithQualifier(const NVMDATA* rec, unsigned short qualifier)
{
    return ExportGuard([&]() { return WriteNVMDataWithQualifierBody(rec, qualifier); });
}

// The profile decides the class, so it is read under the export guard like every device use.
KELVADRV_API int WriteNVMData(const NVMDATA* rec)
{
    return ExportGuard([&]() {
        // Models without feature 8 always get the plain class here, even those ScannerWriteClass
        // would give another class.
        return WriteNVMDataWithQualifierBody(
            rec, ProfileFeature(8) ? KELVADRV_NVM_CLASS_FEATURE8 : KELVADRV_NVM_CLASS_PLAIN);
    });
}

KELVADRV_API int SendEdgeData(const EdgeData* edges, unsigned char scanMethod)
{
    return MaintenanceExport("SendEdgeData", [&]() {
        if (!edges)
            return RefuseParameter();
        const uint16_t writeClass = FactoryWriteClass();
        const EdgeData e = *edges;
        DbgPrintf(1, "SendEdgeData : ScanMethod = %i", scanMethod);
        DbgPrintf(1, "SendEdgeData : EdgeData.ADFLeading = %i", e.ADFLeading);
        DbgPrintf(1, "SendEdgeData : EdgeData.ADFSide = %i", e.ADFSide);
        DbgPrintf(1, "SendEdgeData : EdgeData.ADFReverseLeading = %i", e.ADFReverseLeading);
        DbgPrintf(1, "SendEdgeData : EdgeData.ADFReverseSide = %i", e.ADFReverseSide);
        DbgPrintf(1, "SendEdgeData : EdgeData.ADFFlatbedLeading = %i", e.ADFFlatbedLeading);
        DbgPrintf(1, "SendEdgeData : EdgeData.ADFFlatbedSide = %i", e.ADFFlatbedSide);
        // Only methods 0 (flatbed), 1 (ADF front) and 5 (ADF rear) are handled; others return 0
        // before any device use.
        if (scanMethod != 0 && scanMethod != 1 && scanMethod != 5)
            return 0;
        return DeviceTransaction([&](IoObject& io) {
            NVMDATA record;
            if (!ReadNVMDataInTransaction(&record))
                return false;
            if (scanMethod == 0) {
                record.LeadingEdgeFletbed = e.ADFFlatbedLeading;
                record.SideEdgeFletbed = e.ADFFlatbedSide;
            } else if (scanMethod == 1) {
                record.LeadingEgdeADFFrontPage = e.ADFLeading;
                record.SideEdgeADFFrontPage = e.ADFSide;
            } else {
                record.LeadingEdgeADFRearPage = e.ADFReverseLeading;
                record.SideEdgeADFRearPage = e.ADFReverseSide;
            }
            if (!WriteScannerRecord(io, &record, writeClass))
                return false;
            // With feature 18 the write counts only if the unit test after it succeeds.
            return !ProfileFeature(18) || io.TestUnit(1);
        });
    });
}

KELVADRV_API int TestNVM(void) { return MaintenanceExport("TestNVM", []() { return TestNVMBody(); }); }

KELVADRV_API int CheckNVMData(const NVMINITDATA* rec)
{
    return MaintenanceExport("CheckNVMData", [&]() {
        if (!rec)
            return RefuseParameter();
        char wanted[sizeof rec->SN];
        // Copied before the transaction; strncmp below compares at most sizeof SN bytes and stops
        // at a NUL.
        std::memcpy(wanted, rec->SN, sizeof wanted);
        return DeviceTransaction([&](IoObject& io) {
            NVMDATA record;
            // This also reads the endorser when it keeps the power-off time, so an endorser read
            // failure fails the check.
            if (!ReadScannerRecordForCaller(io, &record))
                return false;
            if (std::strncmp(wanted, record.SN, sizeof wanted) != 0) {
                SetDriverStatus(123, 2999);
                return false;
            }
            return true;
        });
    });
}

KELVADRV_API int SetNVRAMValue(void* pBuffer, unsigned int BufferSize, unsigned short wTag)
{
    return ExportGuard([&]() {
        DbgPrintf(1, "=> SetNVRAMValue ");
        DbgPrintf(1, " pBuffer=0x%x BufferSize=%d wTag=%04X", (unsigned)(uintptr_t)pBuffer, BufferSize, wTag);
        int result = SetNVRAMValueBody(pBuffer, BufferSize, wTag);
        DbgPrintf(1, "<= SetNVRAMValue ret=%d", result);
        return result;
    });
}

KELVADRV_API int ReadTolkNVMData(TolkNVMDATA* rec)
{
    return MaintenanceExport("ReadTolkNVMData", [&]() {
        return PartnerRecordTransaction(rec, [&](IoObject& io, unsigned size) {
            // Reads exactly the layout size into bData, then swaps it into host order in place.
            if (!ReadCommand(io, rec->bData, size, kTypeNvmRead, kPartnerQualifier))
                return false;
            SwapPartner(rec->bData, size);
            return true;
        });
    });
}

KELVADRV_API int WriteTolkNVMData(const TolkNVMDATA* rec)
{
    return MaintenanceExport("WriteTolkNVMData", [&]() {
        return PartnerRecordTransaction(
            rec, [&](IoObject& io, unsigned size) { return WritePartnerRecord(io, rec->bData, size); });
    });
}

KELVADRV_API int ReadEndorserNVMData(EndorserNVMDATA* rec)
{
    return MaintenanceExport("ReadEndorserNVMData", [&]() {
        if (!rec)
            return RefuseParameter();
        std::memset(rec, 0, sizeof *rec);
        uint8_t raw[kEndorserRecordSize];
        // On failure the caller's record stays cleared and 0 is returned.
        int result = DeviceTransaction([&](IoObject& io) { return ReadEndorserRecord(io, raw); });
        if (!result)
            return 0;
        // Only these fields are converted to host order; all other bytes, such as the serial, stay
        // as the device sent them.
        for (unsigned o : {10u, 14u, 18u})
            SwapDWordAt(raw + o);
        for (unsigned o : {22u, 42u, 44u, 46u, 48u, 50u, 52u, 104u, 106u, 108u})
            SwapWordAt(raw + o);
        // Only the first sizeof(EndorserNVMDATA) bytes of the raw record reach the caller.
        std::memcpy(rec, raw, sizeof *rec);
        const EndorserNVMDATA r = *rec;
        // One byte longer than the field, leaving room for a terminator when it is logged.
        char sn[sizeof r.SN + 1];
        CopyTextField(sn, sizeof sn, r.SN);
        DbgPrintf(1, " Roller Count = %d", (int)r.RollerCount);
        DbgPrintf(1, " Inkjet Count = %d", (int)r.InkjetCount);
        DbgPrintf(1, " Ink Cartidge capacity = %d", (int)r.InkCartridgeCapacity);
        DbgPrintf(1, " Power Off Time (minute) = %d", r.PowerOffTime);
        DbgPrintf(1, " 1st month = %d", r.FirstMonth);
        DbgPrintf(1, " 1st day = %d", r.FirstDay);
        DbgPrintf(1, " 1st year = %d", r.FirstYear);
        DbgPrintf(1, " SN = %s", sn);
        DbgPrintf(1, " Born month = %d", r.BornMonth);
        DbgPrintf(1, " Born day = %d", r.BornDay);
        DbgPrintf(1, " Born year = %d", r.BornYear);
        return 1;
    });
}

KELVADRV_API int WriteEndorserNVRAMInternal(unsigned int offset, unsigned int length, const void* data,
                                            unsigned short writeClass)
{
    return MaintenanceExport("WriteEndorserNVRAMInternal", [&]() {
        // A zero length with null data is allowed and sends only the 8-byte header.
        if (length > kEndorserWriteMax || (length > 0 && !data))
            return RefuseParameter();
        return DeviceTransaction(
            [&](IoObject& io) { return WriteEndorserPart(io, offset, length, data, writeClass); });
    });
}

KELVADRV_API int InitializeNVM(const NVMINITDATA* rec)
{
    // A null record is refused before the export starts any device work.
    return MaintenanceExport("InitializeNVM", [&]() { return rec ? InitializeNVMBody(rec) : RefuseParameter(); });
}

}
