// Raw data control and shading calibration: the caller hands in a control record, the
// driver turns it into the device's control block and reads back the raw data format.
// Profiles of feature 37 take the newer path, on which shading calibration is a control
// exchange and the flash RAM reads become raw image reads.
#include "vlapi_newPRNU.h"

#include <cstdlib>
#include <cstring>

#include "vlapi_export.h"

bool blUsePRNU = false;
RawDataControl SavedRawDataControl;
uint8_t struControlRawData[16];
RawDataFormat struRawDataFormat;
RawDataFormat PrnuRawDataFormat;

namespace {

constexpr uint8_t kTypeControlRawData = 0x93;
constexpr uint8_t kTypeRawDataFormat = 0x99;
constexpr uint8_t kTypeShadingOffset = 0x88;

void FormatToHost(RawDataFormat* format)
{
    uint8_t* raw = reinterpret_cast<uint8_t*>(format);
    for (unsigned offset = 0; offset <= 8; offset += 2)
        SwapWordAt(raw + offset);
}

// Sends a control block (first word in host order) and reads the format it gives.
int ExchangeControl(const uint8_t* block, RawDataFormat* format)
{
    std::memcpy(struControlRawData, block, sizeof struControlRawData);
    SwapWordAt(struControlRawData);
    RawDataFormat answer;
    std::memset(&answer, 0, sizeof answer);
    int result = DeviceTransaction([&](IoObject& io) {
        return SendCommand(io, struControlRawData, sizeof struControlRawData, kTypeControlRawData, 0) &&
               ReadCommand(io, &answer, sizeof answer, kTypeRawDataFormat, 0);
    });
    if (!result)
        return 0;
    FormatToHost(&answer);
    struRawDataFormat = answer;
    *format = answer;
    return 1;
}

// Sign and 23-bit magnitude in bytes 2 to 4.
void BuildShadingOffset(int32_t offset, uint8_t* block)
{
    std::memset(block, 0, 8);
    const uint32_t magnitude = (uint32_t)std::llabs((long long)offset);
    block[2] = (uint8_t)((offset < 0 ? 0x80 : 0) | ((magnitude >> 16) & 0x7F));
    block[3] = (uint8_t)(magnitude >> 8);
    block[4] = (uint8_t)magnitude;
}

}

extern "C" {

KELVADRV_API int SendRawDataControl(const RawDataControl* control)
{
    return ExportGuard([&]() {
        DbgPrintf(1, "=> SendRawDataControl");
        int result = 0;
        if (!control) {
            result = RefuseParameter();
        } else if (RequireDevice()) {
            blUsePRNU = ProfileFeature(37);
            SavedRawDataControl = *control;
            result = 1;
        }
        DbgPrintf(1, "<= SendRawDataControl");
        return result;
    });
}

KELVADRV_API int SendControlRawData(const void* block, RawDataFormat* format)
{
    return MaintenanceExport("SendControlRawData", [&]() {
        if (!block || !format)
            return RefuseParameter();
        uint8_t copy[16];
        std::memcpy(copy, block, sizeof copy);
        return ExchangeControl(copy, format);
    });
}

KELVADRV_API int ShadingCalibration(unsigned char value)
{
    return MaintenanceExport("ShadingCalibration", [&]() {
        const uint8_t* saved = reinterpret_cast<const uint8_t*>(&SavedRawDataControl);
        uint8_t block[16] = {};
        std::memcpy(block, saved, 8);
        block[8] = saved[16];
        block[9] = value;
        block[10] = 1;
        block[11] = (saved[17] == 5 || saved[17] <= 1) ? saved[17] : 1;
        if (blUsePRNU)
            return ExchangeControl(block, &PrnuRawDataFormat);
        SwapWordAt(block);
        uint8_t offset[8];
        BuildShadingOffset(SavedRawDataControl.lShadingOffset, offset);
        return DeviceTransaction([&](IoObject& io) {
            return SendCommand(io, block, sizeof block, kTypeControlRawData, 0) &&
                   SendCommand(io, offset, sizeof offset, kTypeShadingOffset, 0);
        });
    });
}

}
