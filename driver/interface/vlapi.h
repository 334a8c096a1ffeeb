// Process-wide state of kelvadrv and the records read from the open scanner: the device
// list, the current command object and profile, the inquiry and NVRAM records, the status
// pairs, and the job state that the lifecycle functions reset.
#ifndef VLAPI_H
#define VLAPI_H

#include <cstddef>
#include <cstdint>

#include "CScanner.h"
#include "VlDrvThreadType.h"
#include "kelvadrv.h"

class CScannerManager;
class IoObject;

#pragma pack(push, 1)
// The scanner's inquiry record as the device sends it (big-endian values).
struct VL_InquiryData {
    uint8_t bData[165];
};

// The scanner's NVRAM record, converted to host order by the reader.
struct NVMDATA {
    uint32_t PadScanCount;
    uint32_t ADFSingleModeScanCount;
    uint32_t ADFDuplexModeScanCount;
    uint32_t FlatbedScanCount;
    int16_t LeadingEdgeFletbed;
    int16_t SideEdgeFletbed;
    int16_t LeadingEgdeADFFrontPage;
    int16_t SideEdgeADFFrontPage;
    int16_t LeadingEdgeADFRearPage;
    int16_t SideEdgeADFRearPage;
    uint16_t BornMonth;
    uint16_t BornDay;
    uint16_t BornYear;
    uint16_t FirstScanMonth;
    uint16_t FirstScanDay;
    uint16_t FirstScanYear;
    uint16_t VerticalMagnification;
    uint16_t HorizontalMagnification;
    uint8_t CCDType;
    uint8_t ScanSpeed;
    char SN[24];
    uint16_t PowerSavingTime;
    uint8_t AutoFeed;
    uint32_t RollerCount;
    uint32_t MultifeedCount;
    uint32_t JamCount;
    uint8_t ReservedB;
    char IdentifyInfo[16];
    char FormalName[16];
    uint8_t FunctionCode;
    uint8_t PreFeed;
    uint8_t PreFeedTime;
    uint8_t ButtonNumber;
    uint16_t PowerOffTime;
    uint8_t Reserved[4];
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
extern NVMDATA NvmScanner;
extern uint8_t bAccessoriyState[8];
extern uint8_t EndorserInquiryData[96];
extern uint8_t NvmEndorser[128];
extern uint8_t bImprinterStatus;
extern uint8_t bEndorserStatus;
extern uint16_t wImprinterVersion;
extern void** ppUltraSonicConcernAreaParameterArray;
extern uint8_t bUltraSonicSensorCount;
extern uint32_t dwStatus;
extern uint32_t dwStatusLong;
extern uint32_t dwMessageStatus;
extern uint32_t dwMessageStatusLong;
extern bool gblCalibration_AlreadySendCmdToFW;
extern bool gblCalibration_Success;

// Job state that the scan engine shares with the lifecycle functions.
extern tagScanParameter gSaveScanParameter;
extern tagScanParameter gFirmwareScanParameter;
extern uint8_t bGammaTable[8][256];
extern uint8_t bMicrDataBuffer[80];
extern uint8_t gBatchScanParameter[32];
extern uint8_t bD2ASICSend2DConvolutionData[13];
extern uint8_t DriverParameterImprinter_Enable[32];
extern uint8_t* pDriverParameterImprinter_SendDigitFont;
extern uint8_t* pDriverParameterImprinter_SendDateTimeSymbolData;
extern uint8_t* pImprinterPrintOutDataBuffer;
extern uint8_t* pDriverParameterImprinter_PageSettingParameter;
extern uint32_t dwImprinterSendDigitFontSize;
extern uint32_t dwImprinterSendDateTimeSymbolSize;
extern uint32_t dwImprinterPrintOutDataSize;
extern uint16_t wDriverParameterImprinter_PageSettingparameter_Num;
extern bool blHadSendScanParameter;
extern bool blHadSendGammaTable;
// Nonzero while a page of a scan job is being scanned.
extern uint32_t dwScanningPage;
extern VlCriticalSection csScanningStatus;
extern VlMutex mutexBackgroundVars;
extern VlCondition condBackgroundComplete;
// True between InitializeDriver and TerminateDriver.
extern bool gblDriverInitialized;

// Sets the failure pair for the caller.
void SetDriverStatus(uint32_t shortStatus, uint32_t longStatus);
// Copies the command object's status of the calling thread into the failure pair.
void SetDriverStatusFromIo();

bool FindScanner();
bool InternalInitializeScanner();
int ReadNVMDataInternal(NVMDATA* record);
void InquiryToScannerAbility(const VL_InquiryData* inquiry, tagScannerAbility* ability);
void InquiryToScannerAbilityEx(const VL_InquiryData* inquiry, SCANNERABILITYEX* ability);

// Runs the body of an exported function and turns any exception into a 0 result with the
// matching status pair: nothing escapes the library boundary.
template <typename Body> int ExportGuard(Body body);

#include "vlapi_guard.h"

#endif
