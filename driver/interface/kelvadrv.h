/*
 * Public interface of the kelvadrv scanner driver: the records that cross the
 * library boundary and the flat functions the library exports.
 * Every exported function returns 1 for success and 0 for failure; the reason
 * of a failure is read back with GetScannerStatus / GetScannerStatusEx.
 * Records are packed and use host (little-endian) integers.
 */
#ifndef KELVADRV_H
#define KELVADRV_H

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdbool.h>
#include <stdint.h>
#endif

#define KELVADRV_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)

/* Device kinds of DeviceInformation.dwKind. */
#define KELVADRV_KIND_USB 0x001
#define KELVADRV_KIND_SCSI 0x002
#define KELVADRV_KIND_FIREWIRE 0x003
#define KELVADRV_KIND_DUALUSB 0x101
#define KELVADRV_KIND_TCPIP 0x201
#define KELVADRV_KIND_VIRTUAL 0xF01

/* Port data of a device record; which view applies depends on the kind. */
typedef union tagDevicePortData {
    uint8_t bRaw[128];
    struct {
        uint16_t wVendorId;
        uint16_t wProductId;
    } Usb;
    struct {
        uint16_t wId[4];
    } DualUsb;
    struct {
        char szFirst[8];
        char szSecond[120];
    } Text;
    struct {
        uint32_t dwAddress; /* most significant byte = first number */
        uint16_t wPort;
    } TcpIp;
} DevicePortData;

/* One device as GetDeviceList reports it (1024 bytes). */
typedef struct tagDeviceInformation {
    char szDeviceName[256];
    char szVendorName[64];
    char szProductName[64];
    char szSerialNumber[128];
    DevicePortData PortData;
    uint32_t dwKind;
    uint8_t bScanMethods; /* inquiry byte 62 of the device */
    uint8_t bReserved[379];
} DeviceInformation;

/* Short capability record (44 bytes). */
typedef struct tagScannerAbility {
    char szModel[8];
    char szRevision[4];
    uint16_t wInquiry89;
    uint16_t wXResolution;
    uint16_t wYResolution;
    uint8_t bResolutionKind;    /* 0x89 or 0x88 */
    uint8_t bOne;               /* always 1 */
    uint8_t bFlags;
    uint8_t bSources;
    uint16_t wFeederWidth;
    uint16_t wFeederLength;
    uint16_t wThirdWidth;
    uint16_t wThirdLength;
    uint8_t bReserved30;
    uint8_t bHalftonePatterns;
    uint8_t bSameResolution1;
    uint8_t bSameResolution2;
    uint16_t wFlatbedWidth;
    uint16_t wFlatbedLength;
    uint8_t bReserved38[6];
} tagScannerAbility;

/* Extended capability record (142 bytes). */
typedef struct tagSCANNERABILITYEX {
    char szVendor[8];
    uint8_t bReserved8[4];
    char szProduct[20];
    char szRevision[4];
    uint8_t bReserved36[4];
    char szPort[8];
    uint8_t bReserved48[4];
    char szPortType[8];
    uint8_t bHalftonePatternList[8];
    uint32_t dwCapability1;
    uint32_t dwCapability2;
    uint8_t bReserved76[4];
    uint16_t wFeederWidth;
    uint16_t wFeederLength;
    uint16_t wThirdWidth;
    uint16_t wThirdLength;
    uint16_t wInquiry89;
    uint16_t wResolution[4];
    uint16_t wFlags;
    uint16_t wSources;
    uint8_t bReserved102[2];
    uint8_t bInquiry60;
    uint8_t bBitsPerSample;
    uint8_t bHalftonePatterns;
    uint8_t bSpecialHalftonePattern;
    uint8_t bPixelMultipleLineart;
    uint8_t bPixelMultipleGray8;
    uint8_t bPixelMultipleColor;
    uint8_t bPixelMultipleHalftone;
    uint8_t bPixelMultipleSpecialHalftone;
    uint8_t bPixelMultipleGray4;
    uint32_t dwCapability3;
    uint32_t dwCapability4;
    uint16_t wFlatbedWidth;
    uint16_t wFlatbedLength;
    uint16_t wInquiry75;
    uint8_t bInquiry92;
    uint8_t bReserved129[2];
    uint8_t bInquiry129;
    uint8_t bUltraSonicSensorCount;
    uint32_t dwCapability5; /* not aligned */
    uint8_t bInquiry153;
    uint8_t bInquiry154;
    uint8_t bReserved139[3];
} SCANNERABILITYEX;

/* Scan parameter record (69 bytes); lengths in 1/300 inch, resolutions in dpi. */
typedef struct tagScanParameter {
    uint16_t Left;
    uint16_t Top;
    uint16_t Width;
    uint16_t Length;
    uint16_t PixelNum;
    uint16_t LineNum;
    uint8_t ScanMode;
    uint8_t ScanMethod;
    uint8_t BitPerPixel;
    uint8_t ScanSpeed;
    int8_t Contrast;
    int8_t Brightness;
    uint8_t HTPatternNo;
    uint8_t Highlight;
    uint8_t Shadow;
    uint8_t ColorFilter;
    uint8_t Invert;
    uint8_t IntelligentMultiFeedStyle;
    uint16_t ExtScanParam;
    uint16_t RExposure;
    uint16_t GExposure;
    uint16_t BExposure;
    uint16_t XRes;
    uint16_t YRes;
    uint16_t RGain;
    uint16_t GGain;
    uint16_t BGain;
    int16_t lensPosition;
    uint8_t byBackgroundLines;
    uint8_t byPagesThisJob;
    uint8_t CompressionArgument;
    uint16_t HiWordLength;
    uint16_t HiWordLineNum;
    uint8_t UltraSonicIntension;
    uint32_t ExtScanParam2;
    uint8_t Reserved[6];
    uint8_t EnableBatchScan;
    uint16_t wPaperLength;
    uint16_t ExtIndex;
    uint16_t ExtSize;
} tagScanParameter;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(DeviceInformation) == 1024, "DeviceInformation is 1024 bytes");
static_assert(sizeof(tagScannerAbility) == 44, "tagScannerAbility is 44 bytes");
static_assert(sizeof(SCANNERABILITYEX) == 142, "SCANNERABILITYEX is 142 bytes");
static_assert(sizeof(tagScanParameter) == 69, "tagScanParameter is 69 bytes");
#else
_Static_assert(sizeof(DeviceInformation) == 1024, "DeviceInformation is 1024 bytes");
_Static_assert(sizeof(tagScannerAbility) == 44, "tagScannerAbility is 44 bytes");
_Static_assert(sizeof(SCANNERABILITYEX) == 142, "SCANNERABILITYEX is 142 bytes");
_Static_assert(sizeof(tagScanParameter) == 69, "tagScanParameter is 69 bytes");
#endif

/* Lifecycle and status. The three leading arguments of the status functions are not read. */
KELVADRV_API int InitializeDriver(void);
KELVADRV_API int TerminateDriver(void);
KELVADRV_API int GetScannerStatus(unsigned int a, unsigned int b, unsigned int c, unsigned char* out);
KELVADRV_API int GetScannerStatusEx(unsigned int a, unsigned int b, unsigned int c, unsigned long long* out);

/* Device list and selection. */
KELVADRV_API int GetDeviceList(DeviceInformation** list, unsigned int* count, int mode);
KELVADRV_API int DestroyDeviceList(void* list);
KELVADRV_API int SelectDevice(const char* name);
KELVADRV_API int GetOperatingDeviceName(char* out, unsigned int size);

/* Opening the scanner and polled device states. */
KELVADRV_API int InitializeScanner(void);
KELVADRV_API int ResetScanner(void);
KELVADRV_API int GetLastStatusCode(unsigned int a, long long* out);
KELVADRV_API int Internal_GetLightStatus(unsigned char* state, unsigned int* shortStatus,
                                         unsigned int* longStatus);
KELVADRV_API int Internal_DoCalibrationData(unsigned char* state, bool first, unsigned int* shortStatus,
                                            unsigned int* longStatus);

/* Capability records. */
KELVADRV_API int GetScannerAbility(tagScannerAbility* ability);
KELVADRV_API int GetLogicalScannerAbility(tagScannerAbility* ability, unsigned char lun);
KELVADRV_API int GetScannerAbilityEx(SCANNERABILITYEX* ability);
KELVADRV_API int GetLogicalScannerAbilityEx(SCANNERABILITYEX* ability, unsigned char lun);

#ifdef __cplusplus
}
#endif

#endif
