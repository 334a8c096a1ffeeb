// The one shape of kelvadrv's maintenance exports: entry and exit log lines around the
// export guard (a device call under the process-wide device lock), the checks every device
// call makes first (a scanner is open, the caller's pointers and lengths are usable), one
// device transaction per call, and the command object's status pair in the driver's
// status globals when a command fails. Each export then only says which commands it sends.
#ifndef VLAPI_EXPORT_H
#define VLAPI_EXPORT_H

#include <cstdint>

#include "IoObject.h"
#include "VlDrvByteOrder.h"
#include "dbg.h"
#include "vlapi.h"

// Entry line "=> name", the body under the export guard, exit line "<= name ret=%d".
template <typename Body> int MaintenanceExport(const char* name, Body body)
{
    return ExportGuard([&]() {
        DbgPrintf(1, "=> %s", name);
        int result = body();
        DbgPrintf(1, "<= %s ret=%d", name, result);
        return result;
    });
}

// The parameter-check pair for arguments the driver cannot use; result 0.
inline int RefuseParameter()
{
    SetDriverStatus(151, 2005);
    return 0;
}

inline bool ProfileFeature(unsigned n) { return pScanner && pScanner->GetFeature(DF(n)); }

// Ends the device transaction on every way out of it, exceptions included.
class MaintenanceTransaction {
public:
    explicit MaintenanceTransaction(IoObject& io) : io(io) {}
    ~MaintenanceTransaction() { io.IoLockEnd(); }
    MaintenanceTransaction(const MaintenanceTransaction&) = delete;
    MaintenanceTransaction& operator=(const MaintenanceTransaction&) = delete;

private:
    IoObject& io;
};

// Runs steps(io) inside one device transaction; 1 when steps returns true. On false the
// status globals take the command object's pair when its last command failed, and keep
// the pair the steps set themselves when the failure was not the device's (a compare).
// Checks of the caller's arguments come before this call.
template <typename Steps> int DeviceTransaction(Steps steps)
{
    if (!RequireDevice())
        return 0;
    if (!pIo->IoLockStart()) {
        SetDriverStatusFromIo();
        return 0;
    }
    MaintenanceTransaction scope(*pIo);
    if (steps(*pIo))
        return 1;
    if (pIo->GetLongStatus() != 0)
        SetDriverStatusFromIo();
    return 0;
}

// Runs steps(io) inside one device transaction for an answer whose device failures leave
// zeros and no failure behind: the status globals stay as they are.
template <typename Steps> bool QuietTransaction(Steps steps)
{
    if (!pIo || !pIo->IoLockStart())
        return false;
    MaintenanceTransaction scope(*pIo);
    return steps(*pIo);
}

// Single commands of the maintenance families: READ(10) with read type 0 and SEND(10).
inline bool ReadCommand(IoObject& io, void* data, uint32_t length, uint8_t dataType, uint16_t qualifier)
{
    return io.Read(static_cast<unsigned char*>(data), length, dataType, qualifier, 0);
}

// The command object never writes into the data of a SEND.
inline bool SendCommand(IoObject& io, const void* data, uint32_t length, uint8_t dataType, uint16_t qualifier)
{
    return io.Send(const_cast<unsigned char*>(static_cast<const unsigned char*>(data)), length, dataType,
                   qualifier);
}

// Caller-sized transfers: a buffer must exist for a non-empty length, and the length
// must fit the command block.
inline bool UsableBuffer(const void* data, uint32_t length) { return length <= kMaxCommandLength && (data || !length); }

// The whole of an export that moves the caller's buffer as it is in one READ or one SEND.
inline int ReadBufferExport(const char* name, void* data, uint32_t length, uint8_t dataType, uint16_t qualifier)
{
    return MaintenanceExport(name, [&]() {
        if (!UsableBuffer(data, length))
            return RefuseParameter();
        return DeviceTransaction([&](IoObject& io) { return ReadCommand(io, data, length, dataType, qualifier); });
    });
}

inline int SendBufferExport(const char* name, const void* data, uint32_t length, uint8_t dataType,
                            uint16_t qualifier)
{
    return MaintenanceExport(name, [&]() {
        if (!UsableBuffer(data, length))
            return RefuseParameter();
        return DeviceTransaction([&](IoObject& io) { return SendCommand(io, data, length, dataType, qualifier); });
    });
}

// One READ or SEND in a transaction of its own with the status pair handed back to the
// caller's outputs (both cleared first): the tagged values' building blocks.
int SendIOCommand(IoObject* io, uint8_t* data, uint32_t size, uint8_t dataType, uint16_t qualifier,
                  uint32_t* status, uint32_t* statusLong);
int ReadIOCommand(IoObject* io, uint8_t* data, uint32_t size, uint8_t dataType, uint16_t qualifier,
                  uint32_t* status, uint32_t* statusLong);

#endif
