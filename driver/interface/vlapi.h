// Process-wide state of kelvadrv and the records read from the open scanner: the device
// list, the current command object and profile, the inquiry and NVRAM records, the status
// pairs, and the job state that the lifecycle functions reset.
#ifndef VLAPI_H
#define VLAPI_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include "CScanner.h"
#include "VlDrvThreadType.h"
#include "kelvadrv.h"
#include "vlapi_scan.h"

class CScannerManager;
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

extern CScannerManager* pManager;
extern IoObject* pIo;
extern CScanner* pScanner;
extern char szTargetDeviceName[256];
extern VL_InquiryData InquiryData;
// A job's start re-reads the record while another thread's ability call reads its formal
// name: both hold NvmScannerLock (ReadNVMDataInTransaction stores under it).
extern NVMDATA NvmScanner;
std::mutex& NvmScannerLock();
extern uint8_t bAccessoriyState[8];
extern uint8_t EndorserInquiryData[96];
extern uint8_t NvmEndorser[128];
extern uint8_t bImprinterStatus;
extern uint8_t bEndorserStatus;
extern uint16_t wImprinterVersion;
extern void** ppUltraSonicConcernAreaParameterArray;
extern uint8_t bUltraSonicSensorCount;
// The status pairs belong to the calling thread: the pair a caller reads after a call is
// that call's, whatever other threads do meanwhile. A scan job's own decisions never read
// them (the job keeps its failure in its job state).
extern thread_local uint32_t dwStatus;
extern thread_local uint32_t dwStatusLong;
extern thread_local uint32_t dwMessageStatus;
extern thread_local uint32_t dwMessageStatusLong;
extern bool gblCalibration_AlreadySendCmdToFW;
extern bool gblCalibration_Success;

// The scan job state (scan parameter copies, handed-over settings, gamma tables, the
// scanning and background locks) is owned by the scan engine.
// True between InitializeDriver and TerminateDriver.
extern std::atomic<bool> gblDriverInitialized;
// Held while the driver's locks are created or destroyed, and by DoCancel while it uses
// one: DoCancel may come from any thread at any time.
std::mutex& DriverLocksLifetime();

// True from a scan job's start until its end, whatever its page counter says (0 before
// the first page and during a background scan): the scan job functions set it, and while
// it holds, InitializeScanner, ResetScanner, TerminateDriver and a switching SelectDevice
// are refused with 150/2000 instead of freeing the device under the job's threads.
// The thread that makes a job alive runs it: only that thread may end it.
void SetScanJobAlive(bool alive);
bool IsScanJobAlive();
bool ScanJobRunsOnThisThread();
// Runs body unless a scan job is alive, and keeps a job from becoming alive meanwhile (the
// body must not wait for the device); false when a job is alive.
bool RunUnlessScanJobAlive(const std::function<void()>& body);

// Sets the failure pair for the caller.
void SetDriverStatus(uint32_t shortStatus, uint32_t longStatus);
// Copies the command object's status of the calling thread into the failure pair.
void SetDriverStatusFromIo();
// True when a scanner is open; otherwise sets 129/2019.
bool RequireDevice();

bool FindScanner();
bool InternalInitializeScanner();
// The NVRAM record read inside a device transaction the caller already holds.
int ReadNVMDataInTransaction(NVMDATA* record);
void InquiryToScannerAbility(const VL_InquiryData* inquiry, tagScannerAbility* ability);
void InquiryToScannerAbilityEx(const VL_InquiryData* inquiry, SCANNERABILITYEX* ability);

// Run the body of an exported function as a device call or as a rebuild of the device
// list (vlapi_guard.h) and turn any exception into a 0 result with the matching status
// pair: nothing escapes the library boundary.
template <typename Body> int ExportGuard(Body body);
template <typename Body> int RebuildGuard(Body body);

#include "vlapi_guard.h"

#endif
