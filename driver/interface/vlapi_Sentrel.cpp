// Exports for the partner brand's network models: network settings of the device, its
// list of scan profiles and the number on its LED display. Network values carry device
// order on the wire; the conversion walks only the bytes the caller handed over.
#include <cstring>
#include <vector>

#include "vlapi_export.h"

namespace {

// Data-type byte of each command family. The export's own type or subcommand travels in the 16-bit
// qualifier, for example 0, 1 and 2 for the scan-profile info, list and initialize.
constexpr uint8_t kTypeNetwork = 0xA7;
constexpr uint8_t kTypeScanProfiles = 0xA6;
constexpr uint8_t kTypeLedRead = 0xA1;
constexpr uint8_t kTypeLedSet = 0xA4;
// Size of one record in a type 14 value. Only whole records are converted: a length of 110 gives 2
// records and leaves the trailing 8 bytes as they are.
constexpr uint32_t kNetworkRecordSize = 51;

// Swaps the 32-bit value at offset only when all four of its bytes lie inside length. For example,
// offset 12 with length 14 needs 16 bytes, so the swap is skipped.
void SwapDWordWithin(uint8_t* buffer, uint32_t length, uint32_t offset)
{
    if (offset + 4 <= length)
        SwapDWordAt(buffer + offset);
}

// The same walk turns device order into host order and back.
void ConvertNetworkValue(uint16_t type, uint8_t* buffer, uint32_t length)
{
    switch (type) {
    // These types carry one 32-bit value at the start. A buffer shorter than 4 bytes is left
    // untouched.
    case 6: case 7: case 8: case 10: case 11: case 12: case 13:
        SwapDWordWithin(buffer, length, 0);
        break;
    // Type 15 carries four consecutive 32-bit values, each swapped only if it fits. A length of 10
    // swaps the first two.
    case 15:
        for (uint32_t offset : {0u, 4u, 8u, 12u})
            SwapDWordWithin(buffer, length, offset);
        break;
    case 14:
        // No bounds check is needed per field: the last field starts at 47 and ends at 51, the
        // record's own end, and only complete records are counted.
        for (uint32_t record = 0; record < length / kNetworkRecordSize; ++record)
            for (uint32_t field : {39u, 43u, 47u})
                SwapDWordAt(buffer + record * kNetworkRecordSize + field);
        break;
    // Every other type passes through as raw bytes.
    default:
        break;
    }
}

}

extern "C" {

// Reads straight into the caller's buffer and converts it in place only when the transaction
// succeeds. A zero length with a null buffer passes the check.
KELVADRV_API int ReadNetworkValue(unsigned short type, unsigned int length, void* buffer)
{
    return MaintenanceExport("ReadNetworkValue", [&]() {
        DbgPrintf(1, "  Type %x, Legnth %d", type, length);
        if (!UsableBuffer(buffer, length))
            return RefuseParameter();
        int result = DeviceTransaction(
            [&](IoObject& io) { return ReadCommand(io, buffer, length, kTypeNetwork, type); });
        if (result)
            ConvertNetworkValue(type, static_cast<uint8_t*>(buffer), length);
        return result;
    });
}

// The caller's buffer keeps its host-order values: the device gets a converted copy.
KELVADRV_API int WriteNetworkValue(unsigned short type, unsigned int length, const void* buffer)
{
    return MaintenanceExport("WriteNetworkValue", [&]() {
        DbgPrintf(1, "  Type %x, Legnth %d", type, length);
        if (!UsableBuffer(buffer, length))
            return RefuseParameter();
        // The conversion happens in this copy, so the caller's const buffer keeps its host-order
        // values.
        std::vector<uint8_t> wire(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + length);
        ConvertNetworkValue(type, wire.data(), length);
        return DeviceTransaction(
            [&](IoObject& io) { return SendCommand(io, wire.data(), length, kTypeNetwork, type); });
    });
}

// info receives 12 bytes, three 32-bit values in host order. The caller must supply room for all
// 12.
KELVADRV_API int ReadScanProfileListInfo(void* info)
{
    return MaintenanceExport("ReadScanProfileListInfo", [&]() {
        if (!info)
            return RefuseParameter();
        // The answer is read into a local array, so info stays untouched when the read fails.
        uint8_t answer[12];
        int result = DeviceTransaction(
            [&](IoObject& io) { return ReadCommand(io, answer, sizeof answer, kTypeScanProfiles, 0); });
        if (result) {
            for (uint32_t offset : {0u, 4u, 8u})
                SwapDWordAt(answer + offset);
            std::memcpy(info, answer, sizeof answer);
        }
        return result;
    });
}

// Qualifier 1 selects the list itself. The bytes travel unconverted in both directions.
KELVADRV_API int ReadScanProfileList(void* buffer, unsigned int length)
{
    return ReadBufferExport("ReadScanProfileList", buffer, length, kTypeScanProfiles, 1);
}

KELVADRV_API int WriteScanProfileList(const void* buffer, unsigned int length)
{
    return SendBufferExport("WriteScanProfileList", buffer, length, kTypeScanProfiles, 1);
}

KELVADRV_API int InitializeScanProfileList(void)
{
    // Sends 8 zero bytes with qualifier 2.
    return MaintenanceExport("InitializeScanProfileList", []() {
        const uint8_t zeros[8] = {};
        return DeviceTransaction(
            [&](IoObject& io) { return SendCommand(io, zeros, sizeof zeros, kTypeScanProfiles, 2); });
    });
}

KELVADRV_API int ReadLEDNumber(unsigned char* number)
{
    return MaintenanceExport("ReadLEDNumber", [&]() {
        if (!number)
            return RefuseParameter();
        // The number is byte 6 of the 16-byte answer. *number is written only on success.
        uint8_t answer[16] = {};
        int result = DeviceTransaction([&](IoObject& io) {
            return ReadCommand(io, answer, sizeof answer, kTypeLedRead, IoObject::DefaultQualifier);
        });
        if (result)
            *number = answer[6];
        return result;
    });
}

KELVADRV_API int SetLEDNumber(int number)
{
    return MaintenanceExport("SetLEDNumber", [&]() {
        // Only the low byte of number is sent, as the first byte of an 8-byte block, so 300 goes
        // out as 44.
        uint8_t block[8] = {(uint8_t)number};
        return DeviceTransaction([&](IoObject& io) { return SendCommand(io, block, sizeof block, kTypeLedSet, 0); });
    });
}

}
