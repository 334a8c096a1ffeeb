// Small maintenance exports of kelvadrv: the calibration-data handshake flags, whether the
// device holds calibration data, the lamp, the power-off and power-saving times and the
// device clock. Each sends at most one command in its own device transaction.
#include <cstring>
#include <ctime>

#include "vlapi_export.h"

namespace {

// Data-type bytes of the commands below. kCalibrationFileAnswer is the length of the
// calibration-file answer.
constexpr uint8_t kTypeCalibrationFile = 0xAD;
constexpr uint32_t kCalibrationFileAnswer = 64;
constexpr uint8_t kTypeLamp = 0xA0;
constexpr uint8_t kTypePowerOffTime = 0xA9;
constexpr uint8_t kTypePowerSaveTime = 0xA2;
constexpr uint8_t kTypeDateTime = 0xA8;

// Sends the control byte as a one-byte SEND with qualifier 0: 1 for on, 5 for dim, 0 for off.
int LampControl(const char* name, uint8_t control)
{
    return MaintenanceExport(name, [&]() {
        return DeviceTransaction([&](IoObject& io) { return SendCommand(io, &control, 1, kTypeLamp, 0); });
    });
}

// Sends minutes as two bytes in device order. Both power-save exports route here with the same
// type, so they behave identically.
int SendMinutes(const char* name, uint8_t dataType, uint16_t minutes)
{
    return MaintenanceExport(name, [&]() {
        uint8_t wire[2];
        PutDeviceWord(wire, minutes);
        return DeviceTransaction([&](IoObject& io) { return SendCommand(io, wire, sizeof wire, dataType, 0); });
    });
}

}

extern "C" {

// Needs no device: it sets *out to 1 and clears both handshake flags.
KELVADRV_API int ResetCalibrationData(unsigned short* out)
{
    return ExportGuard([&]() {
        if (!out)
            return RefuseParameter();
        *out = 1;
        gblCalibration_AlreadySendCmdToFW = false;
        gblCalibration_Success = false;
        return 1;
    });
}

KELVADRV_API int DoCalibrationData(void)
{
    return MaintenanceExport("DoCalibrationData", []() {
        // Fails with 254/3011 unless gblCalibration_Success is set. This export only reads that
        // flag.
        if (!gblCalibration_Success) {
            SetDriverStatus(254, 3011);
            return 0;
        }
        return 1;
    });
}

// Returns 1 without any device command.
KELVADRV_API int FlatbedTransLightSwitch(void)
{
    return MaintenanceExport("FlatbedTransLightSwitch", []() { return 1; });
}

KELVADRV_API int IsCalibrationDataFileExist(unsigned char* exists)
{
    return MaintenanceExport("IsCalibrationDataFileExist", [&]() {
        if (!exists)
            return RefuseParameter();
        uint8_t answer[kCalibrationFileAnswer] = {};
        int result = DeviceTransaction([&](IoObject& io) {
            return ReadCommand(io, answer, sizeof answer, kTypeCalibrationFile, IoObject::DefaultQualifier);
        });
        // The flag is byte 25 of the 64-byte answer, and *exists is written only on success.
        if (result)
            *exists = answer[25];
        return result;
    });
}

// A lamp command that the device refuses is a failure like any other.
KELVADRV_API int LampOn(void) { return LampControl("LampOn", 1); }
KELVADRV_API int LampDim(void) { return LampControl("LampDim", 5); }
KELVADRV_API int LampOff(void) { return LampControl("LampOff", 0); }

KELVADRV_API int GetLightStatus(unsigned char* state)
{
    return MaintenanceExport("GetLightStatus", [&]() {
        if (!state)
            return RefuseParameter();
        // The lamp state is a single byte, copied out only when the read succeeds.
        uint8_t lamp = 0;
        int result = DeviceTransaction(
            [&](IoObject& io) { return ReadCommand(io, &lamp, 1, kTypeLamp, IoObject::DefaultQualifier); });
        if (result)
            *state = lamp;
        return result;
    });
}

KELVADRV_API int SendPowerOffTime(unsigned short minutes)
{
    return MaintenanceExport("SendPowerOffTime", [&]() {
        uint8_t wire[2];
        PutDeviceWord(wire, minutes);
        return DeviceTransaction([&](IoObject& io) {
            // When the endorser status is 1 and bit 0x20 of its inquiry byte 42 is set, the
            // command goes through EndoserDoIo. Its hand-built block carries the data type at byte
            // 2 and the length 2, matching the two-byte value, at byte 8.
            if (bEndorserStatus == 1 && (EndorserInquiryData[42] & 0x20)) {
                unsigned char block[IoObject::BlockSize] = {IoObject::OpSend10, 0, kTypePowerOffTime, 0, 0, 0, 0, 0,
                                                            2, 0};
                return io.EndoserDoIo(block, wire, 0, sizeof wire);
            }
            return SendCommand(io, wire, sizeof wire, kTypePowerOffTime, 0);
        });
    });
}

KELVADRV_API int SetPowerSaveTime(unsigned short minutes)
{
    return SendMinutes("SetPowerSaveTime", kTypePowerSaveTime, minutes);
}

KELVADRV_API int SetPowerSavingTime(unsigned short minutes)
{
    return SendMinutes("SetPowerSavingTime", kTypePowerSaveTime, minutes);
}

KELVADRV_API int SendDateTime(void)
{
    // The local time is taken before the guard, at the moment of the call.
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    return MaintenanceExport("SendDateTime", [&]() {
        // The device check comes before the feature check, so a missing device is a failure rather
        // than a skipped command.
        if (!RequireDevice())
            return 0;
        // A profile without feature 59 returns 1 without sending anything.
        if (!ProfileFeature(59)) {
            DbgPrintf(1, "Current scanner can not receieve SendDateTime. Skip this command.");
            return 1;
        }
        uint8_t record[9];
        // The record holds the year as four bytes in device order, then month, day, hour, minute
        // and second one byte each. tm_mon 0 is sent as month 1.
        PutDeviceDWord(record, (uint32_t)(local.tm_year + 1900));
        record[4] = (uint8_t)(local.tm_mon + 1);
        record[5] = (uint8_t)local.tm_mday;
        record[6] = (uint8_t)local.tm_hour;
        record[7] = (uint8_t)local.tm_min;
        record[8] = (uint8_t)local.tm_sec;
        return DeviceTransaction(
            [&](IoObject& io) { return SendCommand(io, record, sizeof record, kTypeDateTime, 0); });
    });
}

}
