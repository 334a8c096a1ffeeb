// Test and service exports of kelvadrv for factory and repair tools: learning-status and
// scan-to-test data, the ultrasonic sensor's raw data, erasing the infrared base value,
// and the service functions that answer at once with a fixed result and send nothing.
#include <cstring>

#include "vlapi_export.h"

namespace {

// Each type code goes to the send or read helpers as the command's type byte; learning status uses
// the same code for sending and reading.
constexpr uint8_t kTypeLearningStatus = 0xAA;
constexpr uint8_t kTypeScanToTestData = 0xA9;
constexpr uint8_t kTypeScanToTestCommand = 0xA8;
// Byte length of the ScanToTestCommand answer, which is copied whole into the caller's array, so
// that array must hold 36 bytes.
constexpr uint32_t kScanToTestCommandSize = 36;
constexpr uint8_t kTypeUltraSonicRaw = 0x9C;
constexpr uint8_t kTypeEraseIRBase = 0xA3;

bool ScanToTestSupported()
{
    // Decided by profile feature 60 alone; without it the caller's request is logged at level 1
    // and skipped.
    if (ProfileFeature(60))
        return true;
    DbgPrintf(1, "Current scanner can not receieve ScanToTest. Skip this command.");
    return false;
}

// Wraps a constant in MaintenanceExport, so a stub passes through the same call as the real
// exports while touching no device.
int FixedAnswer(const char* name, int result)
{
    return MaintenanceExport(name, [&]() { return result; });
}

}

extern "C" {

KELVADRV_API int SendLearningStatus(unsigned int length, const void* data)
{
    // The caller's length goes through unchecked here; any buffer checks are left to
    // SendBufferExport.
    return SendBufferExport("SendLearningStatus", data, length, kTypeLearningStatus, 0);
}

KELVADRV_API int ReadLearningStatus(unsigned int length, void* data)
{
    return ReadBufferExport("ReadLearningStatus", data, length, kTypeLearningStatus, 0);
}

KELVADRV_API int ReadScanToTestData(unsigned int length, void* data)
{
    return MaintenanceExport("ReadScanToTestData", [&]() {
        // Checks run in a fixed order: a bad buffer is refused first, then a missing device gives
        // 0, and only then does an unsupported scanner give 1 without sending anything.
        if (!UsableBuffer(data, length))
            return RefuseParameter();
        if (!RequireDevice())
            return 0;
        if (!ScanToTestSupported())
            return 1;
        return DeviceTransaction(
            [&](IoObject& io) { return ReadCommand(io, data, length, kTypeScanToTestData, 0); });
    });
}

KELVADRV_API int ScanToTestCommand(unsigned int* data)
{
    return MaintenanceExport("ScanToTestCommand", [&]() {
        if (!data)
            return RefuseParameter();
        if (!RequireDevice())
            return 0;
        if (!ScanToTestSupported())
            return 1;
        // The answer is read into a local block so the caller's array is written only after a
        // non-zero result; on 0 it is left untouched.
        uint8_t answer[kScanToTestCommandSize];
        int result = DeviceTransaction(
            [&](IoObject& io) { return ReadCommand(io, answer, sizeof answer, kTypeScanToTestCommand, 0); });
        if (result) {
            // The start of the answer is handed to SwapDWordAt before the whole 36 bytes are
            // copied out.
            SwapDWordAt(answer);
            std::memcpy(data, answer, sizeof answer);
        }
        return result;
    });
}

// Unlike the other buffer exports, the buffer comes first and the length second, and no
// RequireDevice or feature check is made.
KELVADRV_API int ReadUltraSonicRawData(void* buffer, unsigned int length)
{
    return MaintenanceExport("ReadUltraSonicRawData", [&]() {
        if (!UsableBuffer(buffer, length))
            return RefuseParameter();
        // Zeroing first means any part of the buffer the read does not write holds zeros rather
        // than earlier contents.
        if (length)
            std::memset(buffer, 0, length);
        return DeviceTransaction([&](IoObject& io) {
            return ReadCommand(io, buffer, length, kTypeUltraSonicRaw, IoObject::DefaultQualifier);
        });
    });
}

KELVADRV_API int EraseIRBaseValue(void)
{
    return MaintenanceExport("EraseIRBaseValue", []() {
        // The erase command carries eight zero bytes as payload; the array outlives the
        // transaction because the inner lambda runs inside this scope.
        const uint8_t zeros[8] = {};
        return DeviceTransaction(
            [&](IoObject& io) { return SendCommand(io, zeros, sizeof zeros, kTypeEraseIRBase, 0); });
    });
}

// Service functions the driver keeps for the interface's sake: they touch neither the
// device nor the status globals.
KELVADRV_API int SendOpticalUnitControl(void) { return FixedAnswer("SendOpticalUnitControl", 0); }
KELVADRV_API int SaveFirmDebug(void) { return FixedAnswer("SaveFirmDebug", 0); }
KELVADRV_API int SetLCD_String(void) { return FixedAnswer("SetLCD_String", 0); }
KELVADRV_API int SetConvolution(void) { return FixedAnswer("SetConvolution", 0); }
KELVADRV_API int LeadingSideEdge(void) { return FixedAnswer("LeadingSideEdge", 0); }
KELVADRV_API int DoPaperFeed(void) { return FixedAnswer("DoPaperFeed", 0); }
KELVADRV_API int WriteAsicRegister(void) { return FixedAnswer("WriteAsicRegister", 0); }
// SendAsicRegister is the only stub here answering 1; every other stub answers 0.
KELVADRV_API int SendAsicRegister(void) { return FixedAnswer("SendAsicRegister", 1); }
KELVADRV_API int ReadAsicRegister(void) { return FixedAnswer("ReadAsicRegister", 0); }
KELVADRV_API int DownLoadFirmware(void) { return FixedAnswer("DownLoadFirmware", 0); }
KELVADRV_API int DetectFirmwareStatus(void) { return FixedAnswer("DetectFirmwareStatus", 0); }
KELVADRV_API int ReadPRNURaw(void) { return FixedAnswer("ReadPRNURaw", 0); }
KELVADRV_API int ReadCaliFormat(void) { return FixedAnswer("ReadCaliFormat", 0); }
KELVADRV_API int GetRawDataInfo(void) { return FixedAnswer("GetRawDataInfo", 0); }

KELVADRV_API int GetLCD_String(char* first, char* second)
{
    return MaintenanceExport("GetLCD_String", [&]() {
        // Only the first byte of each non-null buffer is written, giving an empty string; null
        // pointers are skipped rather than refused.
        if (first)
            first[0] = '\0';
        if (second)
            second[0] = '\0';
        return 1;
    });
}

KELVADRV_API int DetectOtherAccessories(void* buffer, unsigned int length)
{
    return MaintenanceExport("DetectOtherAccessories", [&]() {
        // Only the low 16 bits of length count: 70000 zeroes 4464 bytes, while 65536 zeroes
        // nothing and accepts even a null buffer.
        const unsigned int zeroed = length % 65536;
        if (zeroed && !buffer)
            return RefuseParameter();
        if (zeroed)
            std::memset(buffer, 0, zeroed);
        return 1;
    });
}

}
