// What the exported functions of the driver base and maintenance share: the device list,
// the target device name, the endorser and imprinter records, the calibration flags and the
// initialisation steps; with the driver's shared state (DriverState.h), the device lock
// (vlapi_guard.h) and the scan job state (vlapi_scan.h) that the lifecycle functions reset.
#ifndef VLAPI_H
#define VLAPI_H

#include <cstdint>

#include "CScanner.h"
#include "DriverState.h"
#include "VlDrvThreadType.h"
#include "NvmRecord.h"
#include "kelvadrv.h"
#include "vlapi_guard.h"
#include "vlapi_scan.h"

class CScannerManager;

extern CScannerManager* pManager;
extern char szTargetDeviceName[256];
extern uint8_t EndorserInquiryData[96];
extern uint8_t NvmEndorser[128];
extern uint8_t bImprinterStatus;
extern uint16_t wImprinterVersion;
extern bool gblCalibration_AlreadySendCmdToFW;
extern bool gblCalibration_Success;

bool FindScanner();
bool InternalInitializeScanner();
void InquiryToScannerAbility(const VL_InquiryData* inquiry, tagScannerAbility* ability);
void InquiryToScannerAbilityEx(const VL_InquiryData* inquiry, SCANNERABILITYEX* ability);

#endif
