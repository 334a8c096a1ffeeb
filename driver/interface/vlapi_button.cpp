// Push buttons on the scanner's housing: whether they exist and how many, their state,
// and their definitions (read and written through the tagged values).
#include "vlapi_button.h"

#include <cstring>
#include <vector>

#include "vlapi_export.h"

namespace {

constexpr uint8_t kTypeButtonDefinition = 0xB3;
constexpr uint32_t kDeviceBlockSize = 32;
constexpr uint32_t kRecordSize = 33;
constexpr uint32_t kDescriptionSize = 24;
constexpr uint32_t kStateSize = 16;

unsigned ButtonCount() { return InquiryData.bData[92]; }

}

int ReadButtonDefinitions(uint8_t* value, uint32_t valueSize)
{
    const unsigned count = ButtonCount();
    std::vector<uint8_t> host(4 + kRecordSize * count, 0);
    const uint32_t size = kRecordSize * count;
    std::memcpy(host.data(), &size, 4);
    if (count) {
        if (!RequireDevice())
            return 0;
        // A button whose block cannot be read keeps an all-zero record; the others still count.
        QuietTransaction([&](IoObject& io) {
            for (unsigned i = 0; i < count; ++i) {
                uint8_t block[kDeviceBlockSize] = {};
                if (!ReadCommand(io, block, sizeof block, kTypeButtonDefinition, (uint16_t)i))
                    continue;
                uint8_t* record = host.data() + 4 + kRecordSize * i;
                record[0] = (uint8_t)(i + 1);
                uint16_t word = DeviceWordAt(block);
                std::memcpy(record + 1, &word, 2);
                record[3] = block[2];
                record[4] = block[3];
                record[5] = block[4];
            }
            return true;
        });
    }
    const size_t n = valueSize < host.size() ? valueSize : host.size();
    if (n)
        std::memcpy(value, host.data(), n);
    return 1;
}

int WriteButtonDefinitions(const uint8_t* value, uint32_t valueSize)
{
    if (valueSize < 4)
        return RefuseParameter();
    uint32_t size;
    std::memcpy(&size, value, 4);
    const uint32_t records = size / kRecordSize;
    // The records must lie inside the value; a size that is no whole number of records
    // stands only for the device's own buttons. A tagged value (at most 0xFFFF elements of
    // at most 8 bytes) holds fewer records than a command's 16-bit qualifier can number.
    if (size > valueSize - 4 || (size % kRecordSize != 0 && records != ButtonCount()))
        return RefuseParameter();
    if (records == 0)
        return 1;
    // Records are checked as they go out: a wrong number stops the write after the
    // buttons before it were written.
    bool misnumbered = false;
    int result = DeviceTransaction([&](IoObject& io) {
        for (uint32_t i = 0; i < records; ++i) {
            const uint8_t* record = value + 4 + kRecordSize * i;
            if (record[0] != i + 1) {
                misnumbered = true;
                return false;
            }
            uint8_t block[kDeviceBlockSize] = {};
            uint16_t word;
            std::memcpy(&word, record + 1, 2);
            PutDeviceWord(block, word);
            block[2] = record[3];
            block[3] = record[4];
            block[4] = record[5];
            if (!SendCommand(io, block, sizeof block, kTypeButtonDefinition, (uint16_t)i))
                return false;
        }
        return true;
    });
    return misnumbered ? RefuseParameter() : result;
}

extern "C" {

KELVADRV_API int ResetPushButton(void)
{
    return MaintenanceExport("ResetPushButton", []() { return 1; });
}

KELVADRV_API int CheckPushButton(void)
{
    return MaintenanceExport("CheckPushButton", []() { return 1; });
}

KELVADRV_API int InitialButton(void* description)
{
    return MaintenanceExport("InitialButton", [&]() {
        if (!description)
            return RefuseParameter();
        uint8_t out[kDescriptionSize] = {};
        std::memcpy(description, out, sizeof out);
        VL_InquiryData inquiry;
        int result = DeviceTransaction(
            [&](IoObject& io) { return io.Inquiry(inquiry.bData, sizeof inquiry.bData, 0); });
        if (result && (inquiry.bData[50] & 0x40)) {
            const uint32_t kind = 3;
            const uint16_t count = inquiry.bData[92];
            std::memcpy(out, &kind, 4);
            std::memcpy(out + 4, &count, 2);
            std::memcpy(description, out, sizeof out);
        }
        return result;
    });
}

KELVADRV_API int ReadPushButton(void* state)
{
    return MaintenanceExport("ReadPushButton", [&]() {
        if (!state)
            return RefuseParameter();
        uint8_t out[kStateSize] = {};
        // During a job the device belongs to the job's I/O thread.
        if (IsScanJobAlive()) {
            std::memcpy(state, out, sizeof out);
            return 1;
        }
        int result = DeviceTransaction([&](IoObject& io) { return io.GetButtonStatus(out); });
        if (result)
            std::memcpy(state, out, sizeof out);
        return result;
    });
}

}
