// The driver's shared state below the exported functions: the current command object and
// profile, the records read from the open scanner that the scan job and the profiles
// consult, the calling thread's status pairs and their setters. The job-alive flag and the
// device lock that guards it are in vlapi_guard.h.
#ifndef DRIVERSTATE_H
#define DRIVERSTATE_H

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "kelvadrv.h"

class CScanner;
class IoObject;

#pragma pack(push, 1)
// The scanner's inquiry record as the device sends it (big-endian values).
struct VL_InquiryData {
    uint8_t bData[165];
};
#pragma pack(pop)
static_assert(sizeof(VL_InquiryData) == 165, "VL_InquiryData is 165 bytes");
static_assert(sizeof(NVMDATA) == 128, "NVMDATA is 128 bytes");
static_assert(offsetof(NVMDATA, SN) == 46, "serial number at 46");
static_assert(offsetof(NVMDATA, FormalName) == 102, "model name at 102");
static_assert(offsetof(NVMDATA, PowerOffTime) == 122, "power-off time at 122");

extern IoObject* pIo;
extern CScanner* pScanner;
extern VL_InquiryData InquiryData;
// A job's start re-reads the record while another thread's ability call reads its formal
// name: both hold NvmScannerLock (ReadNVMDataInTransaction stores under it).
extern NVMDATA NvmScanner;
std::mutex& NvmScannerLock();
extern uint8_t bAccessoriyState[8];
extern uint8_t bEndorserStatus;
extern void** ppUltraSonicConcernAreaParameterArray;
extern uint8_t bUltraSonicSensorCount;
// Settings a caller hands over before a job that the profiles read as well as the I/O
// thread, which sends them at job start: the scan length tuning per portion and eight
// 256-byte gamma tables.
extern uint16_t wTuneScanLength[4];
extern uint16_t wTuneScanDirection[4];
extern uint8_t bGammaTable[8][256];
// The status pairs belong to the calling thread: the pair a caller reads after a call is
// that call's, whatever other threads do meanwhile. A scan job's own decisions never read
// them (the job keeps its failure in its job state).
extern thread_local uint32_t dwStatus;
extern thread_local uint32_t dwStatusLong;
extern thread_local uint32_t dwMessageStatus;
extern thread_local uint32_t dwMessageStatusLong;

// Sets the failure pair for the caller.
void SetDriverStatus(uint32_t shortStatus, uint32_t longStatus);
// Copies the command object's status of the calling thread into the failure pair.
void SetDriverStatusFromIo();
// True when a scanner is open; otherwise sets 129/2019.
bool RequireDevice();

#endif
