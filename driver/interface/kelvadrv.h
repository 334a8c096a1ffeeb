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
#include <cstddef>
#include <cstdint>
#else
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#endif

#define KELVADRV_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)

/* Status pairs: a failure (and a device message) is reported as a short code
 * (GetScannerStatus) and a long code (GetScannerStatusEx); each long code below comes
 * with the short code of the same name. Long codes 3301-3399 are paper jams, short 103. */
#define KELVADRV_SHORT_OK 0
#define KELVADRV_LONG_OK 0
#define KELVADRV_SHORT_DRIVER_BUSY 150
#define KELVADRV_LONG_DRIVER_BUSY 2000
#define KELVADRV_SHORT_SCANNER_BUSY 162
#define KELVADRV_LONG_SCANNER_BUSY 2001
#define KELVADRV_SHORT_IO_PORT_BUSY 162
#define KELVADRV_LONG_IO_PORT_BUSY 2002
#define KELVADRV_SHORT_HANDSHAKE_TIME_OUT 131
#define KELVADRV_LONG_HANDSHAKE_TIME_OUT 2003
#define KELVADRV_SHORT_SCANNER_CONNECT_FAILED 155
#define KELVADRV_LONG_SCANNER_CONNECT_FAILED 2004
#define KELVADRV_SHORT_PARAMETER_CHECK_ERROR 151
#define KELVADRV_LONG_PARAMETER_CHECK_ERROR 2005
#define KELVADRV_SHORT_ALLOCATE_MEMORY_FAILED 127
#define KELVADRV_LONG_ALLOCATE_MEMORY_FAILED 2006
#define KELVADRV_SHORT_LAMP_ERROR 178
#define KELVADRV_LONG_LAMP_ERROR 2007
#define KELVADRV_SHORT_SCANNER_LOCKED 179
#define KELVADRV_LONG_SCANNER_LOCKED 2008
#define KELVADRV_SHORT_SCANNER_WARM_UP 164
#define KELVADRV_LONG_SCANNER_WARM_UP 2009
#define KELVADRV_SHORT_READ_ABORT 159
#define KELVADRV_LONG_READ_ABORT 2010
#define KELVADRV_SHORT_REGISTER_RW_VERIFY_FAILED 2
#define KELVADRV_LONG_REGISTER_RW_VERIFY_FAILED 2011
#define KELVADRV_SHORT_MEMORY_RW_VERIFY_FAILED 2
#define KELVADRV_LONG_MEMORY_RW_VERIFY_FAILED 2012
#define KELVADRV_SHORT_PAPER_JAM 103
#define KELVADRV_LONG_PAPER_JAM 2013
#define KELVADRV_SHORT_ADF_COVER_OPEN 104
#define KELVADRV_LONG_ADF_COVER_OPEN 2014
#define KELVADRV_SHORT_NO_PAPER_IN_ADF 105
#define KELVADRV_LONG_NO_PAPER_IN_ADF 2015
#define KELVADRV_SHORT_NO_TRANSPARENCY_KIT 107
#define KELVADRV_LONG_NO_TRANSPARENCY_KIT 2016
#define KELVADRV_SHORT_TRANSPARENCY_KIT_POWER_OFF 108
#define KELVADRV_LONG_TRANSPARENCY_KIT_POWER_OFF 2017
#define KELVADRV_SHORT_NO_WINASPI 125
#define KELVADRV_LONG_NO_WINASPI 2018
#define KELVADRV_SHORT_NO_SCANNER 129
#define KELVADRV_LONG_NO_SCANNER 2019
#define KELVADRV_SHORT_CALIBRATION_FAIL 7
#define KELVADRV_LONG_CALIBRATION_FAIL 2020
#define KELVADRV_SHORT_BACK_TO_HOME_POSITION_FAILED 176
#define KELVADRV_LONG_BACK_TO_HOME_POSITION_FAILED 2021
#define KELVADRV_SHORT_END_OF_PAGE 184
#define KELVADRV_LONG_END_OF_PAGE 2022
#define KELVADRV_SHORT_WRITE_NVRAM_ERROR 109
#define KELVADRV_LONG_WRITE_NVRAM_ERROR 2024
#define KELVADRV_SHORT_SYSTEM_ERROR 250
#define KELVADRV_LONG_SYSTEM_ERROR 2023
#define KELVADRV_SHORT_UNKNOWN_ERROR 123
#define KELVADRV_LONG_UNKNOWN_ERROR 2999
#define KELVADRV_SHORT_RAM_ERROR 5
#define KELVADRV_LONG_RAM_ERROR 3004
#define KELVADRV_SHORT_END_OF_PAGE_MULTIFEED 189
#define KELVADRV_LONG_END_OF_PAGE_MULTIFEED 2027
#define KELVADRV_SHORT_READ_DATA_TIME_OUT 173
#define KELVADRV_LONG_READ_DATA_TIME_OUT 173
#define KELVADRV_SHORT_SEND_DATA_TIME_OUT 172
#define KELVADRV_LONG_SEND_DATA_TIME_OUT 172
#define KELVADRV_SHORT_ENDORSER_ADF_COVER_OPEN 104
#define KELVADRV_LONG_ENDORSER_ADF_COVER_OPEN 2028
#define KELVADRV_SHORT_ENDORSER_PAPER_JAM 103
#define KELVADRV_LONG_ENDORSER_PAPER_JAM 2029
#define KELVADRV_SHORT_OCCUR_SKEW 253
#define KELVADRV_LONG_OCCUR_SKEW 2033
#define KELVADRV_SHORT_ULTRASONIC_ERROR 154
#define KELVADRV_LONG_ULTRASONIC_ERROR 2036
#define KELVADRV_SHORT_AFE_RW_TEST_ERROR 154
#define KELVADRV_LONG_AFE_RW_TEST_ERROR 2037
#define KELVADRV_SHORT_FLATBED_HOME_SENSOR_ERROR 190
#define KELVADRV_LONG_FLATBED_HOME_SENSOR_ERROR 3001
#define KELVADRV_SHORT_ADF_HOME_SENSOR_ERROR 191
#define KELVADRV_LONG_ADF_HOME_SENSOR_ERROR 3002
#define KELVADRV_SHORT_FLATBED_DRAM_ERROR 192
#define KELVADRV_LONG_FLATBED_DRAM_ERROR 3003
#define KELVADRV_SHORT_FLATBED_LAMP_ERROR 194
#define KELVADRV_LONG_FLATBED_LAMP_ERROR 3005
#define KELVADRV_SHORT_ADF_LAMP_ERROR 195
#define KELVADRV_LONG_ADF_LAMP_ERROR 3006
#define KELVADRV_SHORT_ADF_REAR_LAMP_ERROR 195
#define KELVADRV_LONG_ADF_REAR_LAMP_ERROR 3010
#define KELVADRV_SHORT_FLATBED_COVER_OPEN 196
#define KELVADRV_LONG_FLATBED_COVER_OPEN 196
#define KELVADRV_SHORT_MULTIPLE_FEED 187
#define KELVADRV_LONG_MULTIPLE_FEED 3101
#define KELVADRV_SHORT_MANUAL_CALIBRATION_FAIL 7
#define KELVADRV_LONG_MANUAL_CALIBRATION_FAIL 3201
#define KELVADRV_SHORT_MANUAL_CALIBRATION_FAIL_LEAD_EDGE 7
#define KELVADRV_LONG_MANUAL_CALIBRATION_FAIL_LEAD_EDGE 3202
#define KELVADRV_SHORT_MANUAL_CALIBRATION_FAIL_SIDE_EDGE 7
#define KELVADRV_LONG_MANUAL_CALIBRATION_FAIL_SIDE_EDGE 3203
#define KELVADRV_SHORT_MANUAL_CALIBRATION_FAIL_SHADING 7
#define KELVADRV_LONG_MANUAL_CALIBRATION_FAIL_SHADING 3204
#define KELVADRV_SHORT_PAPER_JAM_2 103
#define KELVADRV_LONG_PAPER_JAM_2 3205
#define KELVADRV_SHORT_PAPER_JAM_3 103
#define KELVADRV_LONG_PAPER_JAM_3 3206
#define KELVADRV_SHORT_PAPER_JAM_4 103
#define KELVADRV_LONG_PAPER_JAM_4 3207
#define KELVADRV_SHORT_PICK_UP_ROLLER 8
#define KELVADRV_LONG_PICK_UP_ROLLER 3208
#define KELVADRV_SHORT_NEXT_PAGE_MISS_FEED 103
#define KELVADRV_LONG_NEXT_PAGE_MISS_FEED 3211
#define KELVADRV_SHORT_NEXT_PAGE_TOO_CLOSE 103
#define KELVADRV_LONG_NEXT_PAGE_TOO_CLOSE 3212
#define KELVADRV_SHORT_IP_FORMAT_INCORRECT 197
#define KELVADRV_LONG_IP_FORMAT_INCORRECT 3500
#define KELVADRV_SHORT_INVALID_IP_GATEWAY 198
#define KELVADRV_LONG_INVALID_IP_GATEWAY 3501
#define KELVADRV_SHORT_INVALID_IP_MASK 199
#define KELVADRV_LONG_INVALID_IP_MASK 3502
#define KELVADRV_SHORT_INVALID_IP 200
#define KELVADRV_LONG_INVALID_IP 3503
#define KELVADRV_SHORT_DISCONTINUOUS_MASK 201
#define KELVADRV_LONG_DISCONTINUOUS_MASK 3504
#define KELVADRV_SHORT_START_OF_PAGE 153
#define KELVADRV_LONG_START_OF_PAGE 64001
#define KELVADRV_SHORT_MULTIPLE_SOP_AND_EOP 153
#define KELVADRV_LONG_MULTIPLE_SOP_AND_EOP 64002
#define KELVADRV_SHORT_MULTIPLE_EOP 153
#define KELVADRV_LONG_MULTIPLE_EOP 64003
#define KELVADRV_SHORT_CALIBRATION_PENDING 254
#define KELVADRV_LONG_CALIBRATION_PENDING 3011 /* DoCalibrationData before calibration ran */
#define KELVADRV_LONG_PAPER_JAM_FIRST 3301
#define KELVADRV_LONG_PAPER_JAM_LAST 3399

/* Values of GetLastStatusCode while it polls. */
#define KELVADRV_POLL_LAMP_WARMING_UP (-2000)
#define KELVADRV_POLL_CALIBRATING (-2002)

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

/* Bits of the capability words of SCANNERABILITYEX. The scanner states its abilities as
 * bits of its inquiry record; each name says what a bit means where the driver knows it,
 * else which inquiry byte and bit sets it (INQb_BITn; _CLEAR: set when that bit is clear).
 * A name may cover several bits. The FIXED masks are set on every scanner. */
#define KELVADRV_CAP1_FIXED 0x03218000u
#define KELVADRV_CAP1_INQ51_BIT7 0x00000002u
#define KELVADRV_CAP1_INQ39_BIT7_CLEAR 0x00000005u
#define KELVADRV_CAP1_INQ51_BIT3 0x00000009u
#define KELVADRV_CAP1_INQ52_BIT7 0x00000010u /* also inquiry 93 bit 5 */
#define KELVADRV_CAP1_INQ52_BIT6 0x00000080u
#define KELVADRV_CAP1_INQ51_BIT5 0x00000100u
#define KELVADRV_CAP1_INQ51_BIT6 0x00000200u
#define KELVADRV_CAP1_UNLIMITED_LENGTH 0x00000400u /* third source without a length limit */
#define KELVADRV_CAP1_INQ52_BIT4 0x00001000u
#define KELVADRV_CAP1_INQ52_BIT3 0x00002000u
#define KELVADRV_CAP1_INQ52_BIT1 0x00004000u
#define KELVADRV_CAP1_INQ39_BIT6_CLEAR 0x00100000u
#define KELVADRV_CAP1_INQ50_BIT3_CLEAR 0x004C0000u
#define KELVADRV_CAP1_INQ50_BIT6 0x00800000u
#define KELVADRV_CAP1_XY_RESOLUTIONS_DIFFER 0x04000000u
#define KELVADRV_CAP1_INQ50_BIT7 0x10000000u
#define KELVADRV_CAP1_INQ51_BIT4 0x20000000u
#define KELVADRV_CAP2_BASE 0x82418BF7u /* the word's starting value */
#define KELVADRV_CAP2_THIRD_SOURCE 0x00000008u
#define KELVADRV_CAP2_INQ50_BIT4 0x00002000u
#define KELVADRV_CAP2_INQ50_BIT7 0x00300000u
#define KELVADRV_CAP2_INQ39_BIT7_CLEAR 0x01000000u
#define KELVADRV_CAP2_INQ50_BIT6 0x78000000u
#define KELVADRV_CAP3_FIXED 0x00080000u
#define KELVADRV_CAP3_INQ39_BIT4 0x00000002u /* also inquiry 50 bit 4 */
#define KELVADRV_CAP3_INQ51_BIT0 0x00000008u
#define KELVADRV_CAP3_INQ94_BIT6 0x00000010u
#define KELVADRV_CAP3_INQ93_BIT3 0x00000020u /* also inquiry 93 bit 7 */
#define KELVADRV_CAP3_INQ52_BIT0 0x00000080u
#define KELVADRV_CAP3_INQ93_BIT2 0x00000100u
#define KELVADRV_CAP3_INQ39_BIT0_1 0x00000200u
#define KELVADRV_CAP3_INQ51_BIT1 0x00000800u
#define KELVADRV_CAP3_INQ93_BIT0 0x00001000u
#define KELVADRV_CAP3_INQ94_BIT5 0x00002000u
#define KELVADRV_CAP3_INQ94_BIT4 0x00004000u
#define KELVADRV_CAP3_INQ94_BIT3 0x00008000u
#define KELVADRV_CAP3_INQ95_BIT5 0x00020000u
#define KELVADRV_CAP3_BACKGROUND_LINES 0x00040000u
#define KELVADRV_CAP3_INQ149_BIT6 0x00100000u
#define KELVADRV_CAP3_INQ149_BIT5 0x00200000u
#define KELVADRV_CAP3_INQ128_BIT4 0x00400000u
#define KELVADRV_CAP3_YCC420 0x00800000u
#define KELVADRV_CAP3_INQ128_BIT7 0x01000000u
#define KELVADRV_CAP3_INQ128_BIT5 0x02000000u
#define KELVADRV_CAP3_ULTRASONIC_SENSORS 0x04000000u
#define KELVADRV_CAP3_INQ133_BIT7 0x08000000u
#define KELVADRV_CAP3_INQ133_BIT6 0x10000000u
#define KELVADRV_CAP3_INQ133_BIT5 0x20000000u
#define KELVADRV_CAP3_INQ156_BITS2_3 0x40000000u
#define KELVADRV_CAP3_INQ157_BIT0 0x80000000u
#define KELVADRV_CAP4_FIXED 0x00080800u
#define KELVADRV_CAP4_INQ52_BIT4 0x00000001u
#define KELVADRV_CAP4_INQ52_BIT0 0x00000004u
#define KELVADRV_CAP4_INQ93_BIT7 0x00000008u
#define KELVADRV_CAP4_INQ156_BITS2_3 0x00000030u
#define KELVADRV_CAP4_INQ94_BIT2 0x00000080u
#define KELVADRV_CAP4_INQ94_BIT1 0x00000100u
#define KELVADRV_CAP4_INQ51_BIT1 0x00001000u
#define KELVADRV_CAP4_INQ95_BIT6 0x00004000u
#define KELVADRV_CAP4_INQ157_BIT3 0x00010000u
#define KELVADRV_CAP4_INQ52_BIT1 0x80000000u
#define KELVADRV_CAP5_ULTRASONIC_AREAS 0x00000001u
#define KELVADRV_CAP5_INTELLIGENT_MULTIFEED 0x00000002u
#define KELVADRV_CAP5_INQ148_BIT7 0x00000004u
#define KELVADRV_CAP5_INQ133_BIT0 0x00000008u
#define KELVADRV_CAP5_INQ149_BIT7 0x00000010u
#define KELVADRV_CAP5_INQ164_BIT6 0x00000020u
#define KELVADRV_CAP5_INQ149_BIT4 0x00000040u
#define KELVADRV_CAP5_INQ149_BIT3 0x00000080u
#define KELVADRV_CAP5_INQ149_BIT2 0x00000200u /* also an endorser that reports it */
#define KELVADRV_CAP5_INQ149_BIT1 0x00000400u
#define KELVADRV_CAP5_INQ149_BIT0 0x00000800u /* also an endorser that reports it */
#define KELVADRV_CAP5_INQ159_BIT7 0x00020000u
#define KELVADRV_CAP5_INQ159_BIT6_CLEAR 0x00040000u
#define KELVADRV_CAP5_INQ159_BIT4 0x00100000u
#define KELVADRV_CAP5_INQ159_BIT2 0x00200000u
#define KELVADRV_CAP5_INQ159_BIT1 0x00400000u
#define KELVADRV_CAP5_INQ159_BIT0 0x00800000u
#define KELVADRV_CAP5_INQ160_BIT4_CLEAR 0x08000000u

/* Scan parameter record (69 bytes), handed to SetScanParameter before a job. Positions and
 * sizes in 1/300 inch, resolutions in dots per inch. Fields marked "logged" are written to
 * the debug log and otherwise not used (the scanner's own settings apply).
 *
 * The caller's page: PixelNum pixels a line of BitPerPixel bits (BitPerPixel / 8 x PixelNum
 * bytes, see KELVADRV_PAGE_BYTES_PER_LINE) and the 32-bit line count HiWordLineNum x 65536
 * + LineNum; a page of a model that scans in groups of lines is rounded up to its line
 * multiple, and those padding lines are part of the page. No record or function gives that
 * multiple before the scan (it depends on the model, the method and the mode): a caller
 * that needs the page's line count reads to the page's end (KELVADRV_PAGE_END) and counts
 * the page's bytes it got (dwEffectiveSize of ReadScanEx2) in lines. PixelNum is normally
 * Width x XRes / 300 and must be a multiple of the scanner's pixel multiple for the mode
 * (SCANNERABILITYEX bPixelMultiple*); LineNum normally Length x YRes / 300. LineNum,
 * HiWordLineNum, Length and HiWordLength all 0xFFFF: no length limit (the page ends where
 * the paper does). A record the scanner cannot do is refused with 151/2005. */
typedef struct tagScanParameter {
    uint16_t Left;              /* left edge of the scan area */
    uint16_t Top;               /* top edge */
    uint16_t Width;             /* width */
    uint16_t Length;            /* length, low 16 bits */
    uint16_t PixelNum;          /* pixels per line */
    uint16_t LineNum;           /* line count, low 16 bits */
    uint8_t ScanMode;           /* KELVADRV_SCAN_MODE_* */
    uint8_t ScanMethod;         /* KELVADRV_SCAN_METHOD_* */
    uint8_t BitPerPixel;        /* all channels together: 1 bilevel, 8 or 16 gray, 24 or 48 colour */
    uint8_t ScanSpeed;          /* logged */
    int8_t Contrast;            /* logged */
    int8_t Brightness;          /* logged */
    uint8_t HTPatternNo;        /* halftone pattern of KELVADRV_SCAN_MODE_HALFTONE, from 1 */
    uint8_t Highlight;          /* logged */
    uint8_t Shadow;             /* logged */
    uint8_t ColorFilter;        /* channel of gray and bilevel modes: KELVADRV_COLOR_FILTER_* */
    uint8_t Invert;             /* 1: inverted image */
    uint8_t IntelligentMultiFeedStyle; /* bits 0-1, for scanners with KELVADRV_CAP5_INTELLIGENT_MULTIFEED */
    uint16_t ExtScanParam;      /* KELVADRV_EXT_* option bits */
    uint16_t RExposure;         /* logged */
    uint16_t GExposure;         /* logged */
    uint16_t BExposure;         /* logged */
    uint16_t XRes;              /* horizontal resolution, at most the scanner's */
    uint16_t YRes;              /* vertical resolution; equal to XRes unless the scanner allows otherwise */
    uint16_t RGain;             /* logged */
    uint16_t GGain;             /* logged */
    uint16_t BGain;             /* logged */
    int16_t lensPosition;       /* logged */
    uint8_t byBackgroundLines;  /* lines of the backing plate read before a feeder job
                                 * (GetBackgroundRaster); 0: none, or the model's default */
    uint8_t byPagesThisJob;     /* pages (sides) after which the job ends; 0: no limit */
    uint8_t CompressionArgument; /* JPEG quality of modes 7-10: 0-100 or 0x80-0x83; 0 in mode 6 */
    uint16_t HiWordLength;      /* length, high 16 bits */
    uint16_t HiWordLineNum;     /* line count, high 16 bits */
    uint8_t UltraSonicIntension; /* strength of the ultrasonic multifeed sensor, passed to the scanner */
    uint32_t ExtScanParam2;     /* KELVADRV_EXT2_* option bits */
    uint8_t Reserved[6];        /* copied, not read */
    uint8_t EnableBatchScan;    /* non-zero: a feeder job goes on from sheet to sheet; 0: it ends
                                 * after one sheet (one page, two in a duplex job) */
    uint16_t wPaperLength;      /* paper length passed to the scanner as it is */
    uint16_t ExtIndex;          /* logged */
    uint16_t ExtSize;           /* logged */
} tagScanParameter;

/* Bytes of one line of the caller's image, and the lines asked for. */
#define KELVADRV_PAGE_BYTES_PER_LINE(p) ((uint32_t)(p)->BitPerPixel * (p)->PixelNum / 8u)
#define KELVADRV_PAGE_LINES(p) ((uint32_t)(p)->HiWordLineNum * 65536u + (p)->LineNum)

/* ScanMode codes. */
#define KELVADRV_SCAN_MODE_LINEART 0      /* 1 bit, 8 pixels a byte, most significant first, 1 = black */
#define KELVADRV_SCAN_MODE_HALFTONE 1     /* 1 bit as lineart, pattern HTPatternNo */
#define KELVADRV_SCAN_MODE_GRAY 2         /* 8 or 16 bits */
#define KELVADRV_SCAN_MODE_COLOR_DEPTH 3  /* colour of any depth: BitPerPixel = 3 x bits per channel */
#define KELVADRV_SCAN_MODE_COLOR 4        /* RGB, 24 or 48 bits, R G B interleaved */
#define KELVADRV_SCAN_MODE_YCC420 6       /* YCC 4:2:0, 12 bits a pixel; even pixel and line counts */
#define KELVADRV_SCAN_MODE_JPEG_COLOR_1 7 /* 7-10: device JPEG colour, 24 bits, quality */
#define KELVADRV_SCAN_MODE_JPEG_COLOR_4 10 /*        CompressionArgument; the page is JPEG data */
#define KELVADRV_SCAN_MODE_JPEG_GRAY 11   /* device JPEG gray, 8 bits */
/* Mode 5 and modes above 11 are refused. */

/* ScanMethod codes; each needs a bit of its source in the scanner's sources
 * (DeviceInformation bScanMethods: 0xA0 flatbed, 0x70 feeder front, 0x04 duplex and rear,
 * 0x08 methods 2 and 3). Methods 1, 4 and 5 are the feeder methods. */
#define KELVADRV_SCAN_METHOD_FLATBED 0
#define KELVADRV_SCAN_METHOD_ADF_FRONT 1
#define KELVADRV_SCAN_METHOD_SOURCE_2 2
#define KELVADRV_SCAN_METHOD_SOURCE_3 3
#define KELVADRV_SCAN_METHOD_ADF_DUPLEX 4 /* both sides: the front page, then the rear page */
#define KELVADRV_SCAN_METHOD_ADF_REAR 5   /* the rear side only */

/* ColorFilter codes: the channel a gray or bilevel image is made of. */
#define KELVADRV_COLOR_FILTER_NONE 0 /* all channels (4 means the same) */
#define KELVADRV_COLOR_FILTER_RED 1
#define KELVADRV_COLOR_FILTER_GREEN 2
#define KELVADRV_COLOR_FILTER_BLUE 3

/* ExtScanParam bits. The WINDOW bits only go to the scanner (bytes 63 and 57 of its
 * window); the others change what the driver does too. */
#define KELVADRV_EXT_JPEG_TYPE3 0x0001       /* device JPEG modes: compression type 3 instead of 2 */
#define KELVADRV_EXT_WINDOW63_BIT1 0x0002
#define KELVADRV_EXT_WINDOW63_BIT2 0x0004
#define KELVADRV_EXT_STOP_ON_MULTIFEED 0x0008 /* the scanner stops feeding at a multifeed */
#define KELVADRV_EXT_ULTRASONIC_AREAS 0x0010 /* feeder jobs send SendUltraSonicConcernArea's areas */
#define KELVADRV_EXT_WINDOW63_BIT5 0x0020    /* unless the model ignores it */
#define KELVADRV_EXT_HALF_POSITIONS 0x0040   /* positions and sizes go to the scanner halved
                                              * instead of multiplied by 4 */
#define KELVADRV_EXT_WINDOW57_BIT1 0x0080
#define KELVADRV_EXT_WINDOW57_BIT0 0x0100
#define KELVADRV_EXT_CONTINUE_ON_MULTIFEED 0x0400 /* a multifeed is a message, the job goes on;
                                                   * refused together with STOP_ON_MULTIFEED */
#define KELVADRV_EXT_BOTH_SIDES_TOGETHER 0x0800 /* duplex: both sides in one read, front into
                                                 * IOStatus2.pBuffer, rear into pBufferRear */
#define KELVADRV_EXT_CONTINUOUS 0x2000       /* continuous scan: the feeder keeps taking paper
                                              * and the pages come as one stream (IOStatus2) */
#define KELVADRV_EXT_NEAREST_SCALING 0x4000  /* nearest-neighbour instead of bilinear scaling;
                                              * also changes calibration and scan flags */
/* ExtScanParam2 bits (bits 18, 19, 22, 23, 26, 28 and 29 are passed to the scanner). */
#define KELVADRV_EXT2_CONTINUE_ON_SKEW 0x08000000u /* a skew is a message, the job goes on */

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

/* ---- Threads ----
 * Any function may be called from any thread. Calls that use the open scanner run side by
 * side (the driver takes turns command by command); InitializeDriver, InitializeScanner,
 * ResetScanner, TerminateDriver and a SelectDevice that switches devices rebuild the device
 * list and wait until the other threads' calls have returned. Calls and rebuilds take turns in
 * the order they came: calls that come while a rebuild waits wait behind it, so a rebuild
 * gets in once the calls already in progress when it came have returned, however many calls
 * other threads go on making, and waiting rebuilds get in one after the other. A call made
 * inside another call of its thread (from a read's progress function) never waits behind a
 * rebuild.
 * While a scan job runs (StartScan until its job ends) these rebuilds are refused with
 * 150/2000, also one that waits when the job starts; TerminateDriver on the thread that runs
 * the job (the thread whose StartScan or GetBackgroundRaster started it, whichever thread
 * reads its pages) ends the job first, and on any other thread it is refused so, between the
 * job's pages too. A job only announced (StartScanJob) does not run: TerminateDriver gives it
 * up, whichever thread announced it.
 * The job's calls (StartScan, ReadScan, ReadScanEx, ReadScanEx2, StopScan, EndScanJob,
 * GetBackgroundRaster, and TerminateDriver when it ends the job) run one thread at a time;
 * they may come from different threads one after the other. While one thread is inside
 * them, another thread's StopScan, EndScanJob or TerminateDriver (on the thread that runs
 * the job) cancels the job, waits until that thread's call has returned (a read then
 * returns 0 with 159/2010, or its data whole) and then does its own work; another thread's
 * StartScan, read or GetBackgroundRaster is refused at once with 150/2000, also while such
 * an ending call waits. So a frontend may end the job from its interface thread while its
 * reader thread is inside a read. Such a StopScan or EndScanJob reports its cancel whenever
 * the cancel reached a job: a job was running or announced when the call came, and the call
 * it waited for was another of the job's calls (a read, StartScan, GetBackgroundRaster), not
 * one that ends the job itself (StopScan, EndScanJob, TerminateDriver's job end: that call
 * reports how the job ended, and the later call returns 1 when it finds the job over). Every
 * such call reports it, however many came at once: the first of them to get in ends a job
 * that still runs, as a cancel ends it (see Scan jobs: 0 with 159/2010, or the job's pair
 * when it failed before), and every other returns 0 with 159/2010, whichever call ended
 * the job (the call it waited for, such as a job start that failed on the cancel, or an
 * ending call that came before it); one that finds the job still only announced returns 0
 * with 159/2010 too (StopScan leaves the cancel with that job, EndScanJob gives the job
 * up). So three threads' StopScan during another thread's read all return 0 with
 * 159/2010. The cancel reaches that job alone, never one the caller announces or starts
 * after it. The ending calls run in the order they came, so the job's own EndScanJob after
 * its read finds the job over and returns 1.
 * A StopScan between two reads, on the reader's thread or another, ends the page there: no
 * read after it hands out a byte of the next sheet as that page's. Until the next StartScan a
 * read gets padding when the reader had met the page's end (KELVADRV_PAGE_END), and otherwise
 * returns 0 with 159/2010 and zeros (dwReturnsize 0), as after a cancel: a page stopped before
 * its last byte never ends as if it were whole. When that StopScan ended the job, a read
 * finds no job (0 with 151/2005). A continuous job's pages come as one stream, so its StopScan
 * reads on to the page's end and drops the page's rest: the page after the next StartScan
 * starts at its own first line. Its page there is the one the reader is in (a read that met a
 * page end and went on into the next page has begun that one), or the next page when the
 * reader took nothing since the StartScan.
 * DoCancel may be called from any thread at any time. Each thread has its own status pair:
 * GetScannerStatus, GetScannerStatusEx and GetLastStatusCode report the calls of the thread
 * that asks, and a call that fails on one thread never fails another thread's scan job. They
 * read only that pair, so they never wait for another thread's call or for a rebuild, neither
 * one that runs nor one that waits (GetLastStatusCode waits as any call does only while it
 * polls the lamp or the calibration).
 * "Any time" includes before InitializeDriver and after TerminateDriver: the driver's locks
 * (the scan job's and the background's) are made when the library is loaded and are never
 * destroyed, so a process may exit while its other threads still wait inside the driver,
 * and at any moment of the driver's own work apart from the caller (a cut command's clean-up,
 * a re-open): the exit waits for none of the driver's threads and leaves none unjoined;
 * InitializeDriver and TerminateDriver neither make nor destroy them. So a call after
 * TerminateDriver (or before any InitializeDriver) works as it would between
 * them: it fails only for what is missing, for instance with 129/2019 while no scanner is
 * open, and a scanner opened with InitializeScanner runs its jobs, and DoCancel reaches
 * them, as after InitializeDriver (after TerminateDriver with the job settings the caller
 * last gave, which only InitializeDriver clears). The debug log is opened and closed under
 * its own lock: InitializeDriver opens it, TerminateDriver closes it unless a GetDeviceList
 * on another thread still uses it, and a GetDeviceList before InitializeDriver or after
 * TerminateDriver keeps it open for its own call; the USB library is set up once for the
 * process.
 *
 * ---- Blocking ----
 * A device command waits at most KELVADRV_ANSWER_TIMEOUT_MS for each transfer and then fails
 * with 250/2023. Commands that wait for the scanner by design (image reads while the feeder
 * waits for paper, the scan start, paper moves, calibration) wait for as long as the
 * scanner stays connected; they end when it is unplugged or the job is cancelled. Once the
 * scanner's answer has begun, the rest of it must come within KELVADRV_ANSWER_TIMEOUT_MS
 * (250/2023). A cancel of the job (DoCancel, or another thread's StopScan or EndScanJob)
 * ends any wait of the job's commands for the scanner within a tenth of a second, also a
 * pause inside an answer that has begun; every call that a cancel ended so returns 0 with
 * 159/2010, whichever of its commands the cancel met. No time-out or cancel loses or repeats
 * a byte: what the scanner took or sent before it is counted, also the bytes that arrive as
 * the cancel meets them, and no command is sent twice. A command whose answer did not come in
 * time leaves the scanner out of step: nothing more is sent to it before it is reset (the next
 * call opens it again), so a late answer is never read as another command's. A cancel ends a
 * job start's wait for that opening (the reset, the read of the serial number) as any other
 * (0 with 159/2010), and the opening goes on apart from the caller; the next call takes it.
 * What a cancel leaves at the scanner: a command the cancel cut (a sheet's scan start while
 * the feeder takes a sheet or waits for paper, an image read waiting or paused inside its
 * answer) is brought to its end apart from the caller, on a thread of the driver's own: the
 * rest of its answer (data and status byte) is read and dropped for as long as the scanner
 * gives it, until it is silent for KELVADRV_ANSWER_TIMEOUT_MS, but never longer than the
 * command would have read it uncut: the answer's data, once begun, must all come within
 * KELVADRV_ANSWER_TIMEOUT_MS of its start, as for a command no cancel cut; then the job's
 * withdraw of the sheet reaches the scanner and its status is read, waited for as the cut
 * command is. A scanner that answers within that time is never reset: every packet it sends or
 * takes counts as work, however slowly it streams. A silent one, or one still sending when its
 * answer's time is up, is reset once, its sheet's withdraw sent after the reset and given the
 * same patience; a scanner silent also then is left out of step (the next call opens it
 * again). StopScan and EndScanJob never wait for this. The next call that sends the scanner a
 * command (the next job's StartScan among them), and TerminateDriver, wait for it while the
 * scanner works (a page streamed line by line as the sheet moves is waited for to its end
 * within its answer time-out, a sheet fed or withdrawn in the scanner's own time too); once
 * the scanner has moved nothing for KELVADRV_SILENCE_MS, counted from the last packet or from
 * the call's arrival, whichever is later, it is taken as stuck and reset at once, and the call
 * waits for the withdraw after the reset for at most KELVADRV_SILENCE_MS as well. So a call
 * waits at most twice the silence and a reset for a silent scanner before its own command
 * (for one still sending: until the cut answer's time-out runs out, then a reset and the
 * silence), and TerminateDriver no longer. When the scanner is silent also after that reset,
 * a call that sends a command opens the scanner again itself, as any call does after a torn
 * transfer: a second reset and the read of its serial number, whose transfers wait at most
 * KELVADRV_PROBE_TIMEOUT_MS each; a scanner silent for good so holds the call for at most twice
 * the silence, two resets and KELVADRV_PROBE_TIMEOUT_MS, and the call then returns 0 with
 * 129/2019 (the scanner is not found), while a scanner that answers after the second reset
 * gets the call's own command. So every job starts on a scanner in step. A cancel of that job
 * ends its StartScan's wait as any wait for the scanner (0 with 159/2010), also while the
 * scanner resets, and the scanner is still brought back in step apart from it. The cancel
 * stays with its job: another thread's call before the job's end does not wait behind the
 * clean-up but returns 0 with 159/2010. */
#define KELVADRV_ANSWER_TIMEOUT_MS 30000
/* How long the scanner may move nothing while a call waits behind the clean-up of a cut
 * command before it counts as stuck and is reset. A feeder scanner pauses for a second or two
 * in its ordinary work (it picks a sheet before it answers a scan start, stops between lines
 * while its buffer drains, ejects a sheet before it answers a withdraw, comes back slowly after
 * a reset), and a reset in such a pause may cost the sheet; so the silence is longer than any
 * such pause, and never longer than one answer time-out. */
#define KELVADRV_SILENCE_MS 5000
/* How long the opening of a scanner (and the listing of the scanners) waits for each transfer
 * of the read of its names and serial number. */
#define KELVADRV_PROBE_TIMEOUT_MS 5000

/* Starts the driver: clears the calling thread's status pairs and the settings kept for scan
 * jobs and opens the debug log ("/tmp/DrvLog/Debug.conf"). A second call keeps what the first
 * made. Not needed for the driver's locks (see Threads). 1; 0 with 150/2000 while a scan job
 * runs. */
KELVADRV_API int InitializeDriver(void);
/* Ends a scan job that runs on the calling thread (the thread that started it, see Threads)
 * as EndScanJob does, gives up a job only announced (whichever thread announced it), closes
 * the scanner, frees the device list and everything the driver keeps, and closes the debug log
 * (once no GetDeviceList on another thread still uses it). A command a cancel cut is brought
 * to its end first, as before the next call (see Blocking): it waits while the scanner moves
 * bytes (a cut answer no longer than its own answer time-out) and for the sheet's withdraw to
 * its status, and has a scanner silent for KELVADRV_SILENCE_MS, or still sending past that
 * time-out, reset; so it waits at most as long as Blocking says, and DoCancel does not end
 * this wait. It returns only once the driver's thread that did this has ended, so the library
 * may be unloaded right after it. The driver's locks stay (see Threads). Safe to call twice.
 * 1, also after ending a job (the pair of that end stays: 159/2010 for a running job it
 * cancelled); 0 with 150/2000, and nothing ended, while a scan job runs on another thread,
 * from its start to its end (between its pages too). */
KELVADRV_API int TerminateDriver(void);
/* The short status code of the calling thread's last failure, or of its last device message
 * when no failure is pending, into *out (a, b, c are not read). Never blocks: it waits neither
 * for another thread's device command nor for a rebuild (see Threads). 1. */
KELVADRV_API int GetScannerStatus(unsigned int a, unsigned int b, unsigned int c, unsigned char* out);
/* As GetScannerStatus with the long status code (KELVADRV_LONG_*); never blocks either. 1. */
KELVADRV_API int GetScannerStatusEx(unsigned int a, unsigned int b, unsigned int c, unsigned long long* out);

/* Lists devices into a new array: mode 0 the supported scanners with names and serial
 * numbers (after InitializeScanner the list it made; before it a fresh bus scan that opens
 * each supported device briefly and may block for KELVADRV_PROBE_TIMEOUT_MS per silent one),
 * mode 1 the rows of the supported-device table, other modes none. *list receives the
 * array, owned by the caller and freed with DestroyDeviceList, or NULL when *count is 0.
 * Bus scans of calls on several threads take turns, so each finds every scanner. A scanner
 * whose interface another program (or another libusb handle) holds is left alone: it is
 * not reset, sent no command and not listed. 1. */
KELVADRV_API int GetDeviceList(DeviceInformation** list, unsigned int* count, int mode);
/* Frees an array from GetDeviceList (NULL is fine). 1. */
KELVADRV_API int DestroyDeviceList(void* list);
/* Chooses the scanner by the device name GetDeviceList reports ("usb:0x%04X:0x%04X" with an
 * optional ":serial"). Before InitializeScanner only the name is kept; afterwards the named
 * scanner becomes the open one and is initialised (blocks on its commands). 0 with
 * 129/2019 for an unknown name, 150/2000 during a scan job when it names another scanner. */
KELVADRV_API int SelectDevice(const char* name);
/* Writes the open scanner's device name (empty when none) into out, at most size bytes
 * including the terminating NUL. 1. */
KELVADRV_API int GetOperatingDeviceName(char* out, unsigned int size);

/* Lists the devices again, opens the chosen (else the first supported) scanner and reads
 * its inquiry record, accessory state and NVRAM record. Blocks on those commands. A scanner
 * whose interface another program holds is left alone as in GetDeviceList: it is neither
 * opened nor reset, and is not chosen. 0 with 129/2019 when no supported scanner is found
 * (also when the chosen one, or every one, is held by another program), the command's pair
 * when one fails, 150/2000 during a scan job. */
KELVADRV_API int InitializeScanner(void);
/* TerminateDriver, InitializeDriver and InitializeScanner in one call; the status of the
 * first that fails. */
KELVADRV_API int ResetScanner(void);
/* The pending long status into *out (a is not read). While it is 2009 (lamp warming up) the
 * call polls the lamp: 0 once it is ready, -2000 while it warms up (KELVADRV_POLL_*); while
 * it is 3011 (calibration) the first call starts the calibration, later calls poll it: 0
 * when done, -2002 while it runs. A failed poll gives its long code and status pair. Any other
 * code it reports as GetScannerStatusEx does, without blocking; a poll is a device command and
 * waits as one (see Threads). 1. */
KELVADRV_API int GetLastStatusCode(unsigned int a, long long* out);
/* Reads the lamp state byte (1 ready, 2 warming up) into *state. On failure *shortStatus and
 * *longStatus (each optional) receive the status pair, 0. Blocks on one command. */
KELVADRV_API int Internal_GetLightStatus(unsigned char* state, unsigned int* shortStatus,
                                         unsigned int* longStatus);
/* Calibration: with first true starts it, then reads its progress byte (0 done, else busy)
 * into *state. On failure the status pair goes to the optional outputs, 0. Blocks while
 * the scanner calibrates. */
KELVADRV_API int Internal_DoCalibrationData(unsigned char* state, bool first, unsigned int* shortStatus,
                                            unsigned int* longStatus);

/* Capability records of the open scanner: logical unit 0 from the inquiry record read at
 * InitializeScanner (no command), other units (1-7) asked from the scanner. The record is
 * cleared first. 0 with 129/2019 without an open scanner, 151/2005 for a null record, the
 * command's pair when the inquiry fails. */
KELVADRV_API int GetScannerAbility(tagScannerAbility* ability);
KELVADRV_API int GetLogicalScannerAbility(tagScannerAbility* ability, unsigned char lun);
KELVADRV_API int GetScannerAbilityEx(SCANNERABILITYEX* ability);
KELVADRV_API int GetLogicalScannerAbilityEx(SCANNERABILITYEX* ability, unsigned char lun);

/* ---- Maintenance functions ----
 * Every function below returns 1 for success and 0 for failure with the reason in
 * GetScannerStatus / GetScannerStatusEx, unless its comment says otherwise. Those that talk
 * to the scanner need InitializeScanner first (else 129/2019), send their commands in one
 * device transaction, block for as long as the device takes to answer them, and are meant
 * for use outside a scan job. A null pointer the function needs, or a length that does
 * not fit its record or a command's 24-bit length field (above 0xFFFFFF), is refused
 * with 151/2005 before anything is sent. A device that refuses an NVRAM write reports
 * 109/2024. Records are host order; the driver converts copies, never the caller's data. */

#pragma pack(push, 1)

/* The scanner's NVRAM record (128 bytes). */
typedef struct NVMDATA {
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
} NVMDATA;

/* Edge adjustments for SendEdgeData (12 bytes). */
typedef struct tagEdgeData {
    int16_t ADFFlatbedLeading;
    int16_t ADFFlatbedSide;
    int16_t ADFLeading;
    int16_t ADFReverseLeading;
    int16_t ADFSide;
    int16_t ADFReverseSide;
} EdgeData;

/* Factory data for InitializeNVM and CheckNVMData (55 bytes); dwSize says how many of
 * them the caller filled (the serial number is always read). */
typedef struct tagNVMINITDATA {
    uint32_t dwSize;
    char SN[24]; /* NUL-terminated when shorter */
    uint8_t bReserved28[19];
    uint8_t CCDType;
    uint8_t bReserved48[6];
    uint8_t FunctionCode;
} NVMINITDATA;

/* The partner record: 176 bytes, or the first 160 on models with the short form. */
typedef struct tagTolkNVMDATA {
    uint8_t bData[176];
} TolkNVMDATA;

/* The endorser's NVRAM record (128 bytes). */
typedef struct tagEndorserNVMDATA {
    uint8_t bReserved0[10];
    uint32_t RollerCount;
    uint32_t InkjetCount;
    uint32_t InkCartridgeCapacity;
    uint16_t PowerOffTime; /* minutes */
    uint8_t bReserved24[18];
    uint16_t FirstMonth;
    uint16_t FirstDay;
    uint16_t FirstYear;
    uint16_t wValues[3];
    uint8_t bReserved54[26];
    char SN[24];
    uint16_t BornMonth;
    uint16_t BornDay;
    uint16_t BornYear;
    uint8_t bReserved110[18];
} EndorserNVMDATA;

/* Raw data control record for SendRawDataControl (32 bytes). */
typedef struct tagRawDataControl {
    uint16_t wControl;
    uint8_t bSettings[6];
    int32_t lShadingOffset;
    uint8_t bReserved12[4];
    uint8_t bDataMode; /* 4: line-sequential colour */
    uint8_t bOption;
    uint8_t bReserved18[14];
} RawDataControl;

/* Raw data format the device reports (32 bytes). */
typedef struct tagRawDataFormat {
    uint16_t wPixelsPerLine;
    uint16_t wValues[4];
    uint8_t bReserved10[22];
} RawDataFormat;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(NVMDATA) == 128, "NVMDATA is 128 bytes");
static_assert(sizeof(EdgeData) == 12, "EdgeData is 12 bytes");
static_assert(sizeof(NVMINITDATA) == 55, "NVMINITDATA is 55 bytes");
static_assert(sizeof(TolkNVMDATA) == 176, "TolkNVMDATA is 176 bytes");
static_assert(sizeof(EndorserNVMDATA) == 128, "EndorserNVMDATA is 128 bytes");
static_assert(sizeof(RawDataControl) == 32, "RawDataControl is 32 bytes");
static_assert(sizeof(RawDataFormat) == 32, "RawDataFormat is 32 bytes");
#else
_Static_assert(sizeof(NVMDATA) == 128, "NVMDATA is 128 bytes");
_Static_assert(sizeof(EdgeData) == 12, "EdgeData is 12 bytes");
_Static_assert(sizeof(NVMINITDATA) == 55, "NVMINITDATA is 55 bytes");
_Static_assert(sizeof(TolkNVMDATA) == 176, "TolkNVMDATA is 176 bytes");
_Static_assert(sizeof(EndorserNVMDATA) == 128, "EndorserNVMDATA is 128 bytes");
_Static_assert(sizeof(RawDataControl) == 32, "RawDataControl is 32 bytes");
_Static_assert(sizeof(RawDataFormat) == 32, "RawDataFormat is 32 bytes");
#endif

/* Element type of a tagged value: 2, 6, 9, 10 bytes; 3, 7, 11 16-bit; 4, 8, 12, 14 32-bit;
 * 5, 13 pairs of 32-bit; 15 64-bit. Any other code makes the value empty. */
typedef unsigned int DDS_DATA_TYPE;

/* Scanner NVRAM record. ReadNVMData fills rec (host order; with an endorser that keeps the
 * power-off time, that time). WriteNVMDataWithQualifier writes rec under the given write
 * class; WriteNVMData picks the model's class. rec stays the caller's and is not changed. */
KELVADRV_API int ReadNVMData(NVMDATA* rec);
/* The scanner record alone as the device holds it (host order), without the endorser's
 * power-off time; the driver reads it this way at InitializeScanner. */
KELVADRV_API int ReadNVMDataInternal(NVMDATA* rec);
KELVADRV_API int WriteNVMDataWithQualifier(const NVMDATA* rec, unsigned short qualifier);
KELVADRV_API int WriteNVMData(const NVMDATA* rec);
/* Stores the two edge values of one scan method (0 flatbed, 1 feeder front, 5 feeder rear);
 * another method returns 0 with the status left as it was, and sends nothing. */
KELVADRV_API int SendEdgeData(const EdgeData* edges, unsigned char scanMethod);
/* Writes test dates, reads them back and restores the record: 123/2999 when the device did
 * not keep them; a failed restore fails with that command's status. */
KELVADRV_API int TestNVM(void);
/* Compares the serial number of rec with the device's: 123/2999 when they differ. */
KELVADRV_API int CheckNVMData(const NVMINITDATA* rec);
/* Writes one tagged value of BufferSize bytes at pBuffer into the scanner or endorser
 * record. Tag 0 clears the whole record (a factory function); tags 3 to 6 take a whole
 * 128-byte record; tags above 17 do nothing and return 1. A size past the record or too
 * short for the tag is refused with 151/2005. */
KELVADRV_API int SetNVRAMValue(void* pBuffer, unsigned int BufferSize, unsigned short wTag);
/* Partner record of models that keep one; other models return 1 and leave rec untouched. */
KELVADRV_API int ReadTolkNVMData(TolkNVMDATA* rec);
KELVADRV_API int WriteTolkNVMData(const TolkNVMDATA* rec);
/* Endorser record; without an endorser the record reads as zeros and writes go nowhere.
 * WriteEndorserNVRAMInternal writes at most 56 bytes at offset under a write class. */
KELVADRV_API int ReadEndorserNVMData(EndorserNVMDATA* rec);
KELVADRV_API int WriteEndorserNVRAMInternal(unsigned int offset, unsigned int length, const void* data,
                                            unsigned short writeClass);
/* Factory initialisation: a fresh scanner record (serial number, sensor type and function
 * code from rec, today's date, default power times, the device's edge values kept),
 * fresh endorser counters and the partner record. Writes made before a failure stay. */
KELVADRV_API int InitializeNVM(const NVMINITDATA* rec);

/* Tagged values: operation 1 reads, 2 writes the value of tag, count elements of type at
 * data (count times the element size bytes; a read zeroes them first). Tags the driver
 * does not answer itself go to the device when it offers them (else they read as
 * zeros), and a failure there fails the call; a failed device read behind one of the
 * driver's own answers leaves zeros. Tags 0x4001 to 0x400C (JPEG
 * tables, MICR and endorser page settings) need no open scanner. Another operation
 * returns 0. GeneralRead and GeneralSend are operations 1 and 2. */
KELVADRV_API int GeneralOperation(unsigned char operation, unsigned short tag, DDS_DATA_TYPE type,
                                  unsigned short count, void* data);
KELVADRV_API int GeneralRead(unsigned short tag, DDS_DATA_TYPE type, unsigned short count, void* data);
KELVADRV_API int GeneralSend(unsigned short tag, DDS_DATA_TYPE type, unsigned short count, const void* data);

/* Calibration data handshake: ResetCalibrationData stores 1 in *out and clears the
 * handshake; DoCalibrationData fails with 254/3011 until GetLastStatusCode, polled while
 * the long status is 3011, has seen the device finish. Neither sends a command. */
KELVADRV_API int ResetCalibrationData(unsigned short* out);
KELVADRV_API int DoCalibrationData(void);
/* Writes 1 to *exists when the device holds calibration data, else 0. */
KELVADRV_API int IsCalibrationDataFileExist(unsigned char* exists);
KELVADRV_API int FlatbedTransLightSwitch(void); /* no command; 1 */

/* Lamp on, dimmed, off and its state byte (written only on success). */
KELVADRV_API int LampOn(void);
KELVADRV_API int LampDim(void);
KELVADRV_API int LampOff(void);
KELVADRV_API int GetLightStatus(unsigned char* state);
/* Power times in minutes; SetPowerSavingTime is SetPowerSaveTime under a second name. */
KELVADRV_API int SendPowerOffTime(unsigned short minutes);
KELVADRV_API int SetPowerSaveTime(unsigned short minutes);
KELVADRV_API int SetPowerSavingTime(unsigned short minutes);
/* Sets the device clock to the host's local time (models with a clock; others: 1). */
KELVADRV_API int SendDateTime(void);
/* Learning-status and scan-to-test data of length bytes at data; the scan-to-test
 * functions return 1 without a command on models without them. ScanToTestCommand fills
 * 36 bytes, the first 32-bit value in host order. */
KELVADRV_API int SendLearningStatus(unsigned int length, const void* data);
KELVADRV_API int ReadLearningStatus(unsigned int length, void* data);
KELVADRV_API int ReadScanToTestData(unsigned int length, void* data);
KELVADRV_API int ScanToTestCommand(unsigned int* data);

/* Push buttons. InitialButton fills 24 bytes: u32 kind (3 with buttons, else 0) and u16
 * count. ReadPushButton fills 16 bytes of button state (all zero during a scan job, with
 * no command). Definitions go through GeneralOperation tags 39 and 0x4012. */
KELVADRV_API int ResetPushButton(void); /* no command; 1 */
KELVADRV_API int CheckPushButton(void); /* no command; 1 */
KELVADRV_API int InitialButton(void* description);
KELVADRV_API int ReadPushButton(void* state);

/* Raw sensor data and flash RAM. SendRawDataControl keeps control for the functions
 * below (no command). SendControlRawData sends a 16-byte control block and fills format.
 * ShadingCalibration sends the shading settings of the kept control record. ReadRawData
 * and ReadFlashRAMData read length bytes into buffer; ReadFlashRAMInfo fills 40 bytes;
 * WriteFlashRAMData writes length bytes in chunks of 32 KiB (earlier chunks stay written
 * when one fails). */
KELVADRV_API int SendRawDataControl(const RawDataControl* control);
KELVADRV_API int SendControlRawData(const void* block, RawDataFormat* format);
KELVADRV_API int ShadingCalibration(unsigned char value);
KELVADRV_API int ReadRawData(unsigned char* buffer, unsigned int length);
KELVADRV_API int ReadFlashRAMData(unsigned char* buffer, unsigned int length);
KELVADRV_API int ReadFlashRAMInfo(void* info);
KELVADRV_API int WriteFlashRAMData(const unsigned char* data, unsigned int length, unsigned char qualifier);

/* Service commands: raw ultrasonic sensor data (length bytes) and erasing the infrared
 * base value. */
KELVADRV_API int ReadUltraSonicRawData(void* buffer, unsigned int length);
KELVADRV_API int EraseIRBaseValue(void);
/* Service functions with a fixed answer: no command, the status left as it was.
 * GetLCD_String empties both strings; DetectOtherAccessories zeroes (length % 65536)
 * bytes of buffer. */
KELVADRV_API int SendOpticalUnitControl(void); /* 0 */
KELVADRV_API int SaveFirmDebug(void);          /* 0 */
KELVADRV_API int GetLCD_String(char* first, char* second); /* 1 */
KELVADRV_API int SetLCD_String(void);          /* 0 */
KELVADRV_API int SetConvolution(void);         /* 0 */
KELVADRV_API int LeadingSideEdge(void);        /* 0 */
KELVADRV_API int DoPaperFeed(void);            /* 0 */
KELVADRV_API int WriteAsicRegister(void);      /* 0 */
KELVADRV_API int SendAsicRegister(void);       /* 1 */
KELVADRV_API int ReadAsicRegister(void);       /* 0 */
KELVADRV_API int DownLoadFirmware(void);       /* 0 */
KELVADRV_API int DetectFirmwareStatus(void);   /* 0 */
KELVADRV_API int ReadPRNURaw(void);            /* 0 */
KELVADRV_API int ReadCaliFormat(void);         /* 0 */
KELVADRV_API int GetRawDataInfo(void);         /* 0 */
KELVADRV_API int DetectOtherAccessories(void* buffer, unsigned int length); /* 1 */

/* Network models: network values of a type (length bytes, host order for the caller),
 * the device's scan profile list (ReadScanProfileListInfo fills three u32), and the
 * number on the LED display (the low byte of number is sent). */
KELVADRV_API int ReadNetworkValue(unsigned short type, unsigned int length, void* buffer);
KELVADRV_API int WriteNetworkValue(unsigned short type, unsigned int length, const void* buffer);
KELVADRV_API int ReadScanProfileListInfo(void* info);
KELVADRV_API int ReadScanProfileList(void* buffer, unsigned int length);
KELVADRV_API int WriteScanProfileList(const void* buffer, unsigned int length);
KELVADRV_API int InitializeScanProfileList(void);
KELVADRV_API int ReadLEDNumber(unsigned char* number);
KELVADRV_API int SetLEDNumber(int number);

/* ---- Scan jobs ----
 * The protocol:
 *   InitializeScanner; the settings functions below; SetScanParameter (outside a job);
 *   StartScanJob; for each page: StartScan, reads until the page ends, StopScan;
 *   EndScanJob at the end or to abort (1 and nothing to do once the job is over).
 * StartScan starts the job on its first call (worker threads; a feeder job first checks for
 * paper) and then each page. A job ends by itself at a page end: a feeder job when the
 * feeder is empty after a sheet, after byPagesThisJob pages, after one sheet without
 * EnableBatchScan, and any job at a failure or a cancel; the StopScan of that page closes
 * it. A StartScan after the end starts the next job, so with the feeder empty it returns 0
 * with 105/2015 (no paper): that is how a caller scanning a stack learns that the stack is
 * done. A caller that wants a number of pages counts them itself.
 *
 * Reading a page: ReadScanEx2 with KELVADRV_IOSTATUS2_EFFECTIVE_SIZE tells where the page
 * ends. Zero dwEffectiveSize before each call: the driver writes it (and dwEffectiveOffset)
 * only when the call took image bytes. The call's bytes of the page are dwEffectiveSize
 * bytes at dwEffectiveOffset; the call that met the page's end has KELVADRV_PAGE_END in
 * bStatus[0]. Every call fills the whole buffer: after the page's last byte with padding
 * (the backing plate's values), which dwReturnsize counts, so at the page end
 * dwEffectiveSize, not dwReturnsize, is the page's count. ReadScanEx reports the same
 * count as dwReturnBytes. Plain ReadScan returns only 1 or 0 and cannot tell where in the
 * buffer a page ended; GetEOPStatus is 1 only after a read went past the page's last byte
 * (a read that returned padding), so a ReadScan caller must know the page's size.
 * In a duplex job (KELVADRV_SCAN_METHOD_ADF_DUPLEX) the front and the rear side are pages
 * of their own, one after the other: the front page's end reports
 * KELVADRV_PAGE_END_REAR_FOLLOWS, and the rear page already lies in memory. With
 * KELVADRV_EXT_BOTH_SIDES_TOGETHER each page holds both sides, read together into pBuffer
 * and pBufferRear. Models whose scanner takes the two sides as two simplex passes refuse
 * that bit and KELVADRV_EXT_CONTINUOUS in duplex jobs (151/2005).
 * In a continuous job (KELVADRV_EXT_CONTINUOUS) the pages come as one stream. To read it
 * page by page, set KELVADRV_IOSTATUS2_STOP_AT_PAGE_END in every read: the call that meets
 * a page's end then ends there (zeros after it, which dwReturnsize does not count), and the
 * next page's bytes wait for the reads after its StartScan. Without that flag a call goes on past a page end while paper
 * follows: the call that crosses it holds the old page's last bytes from the start of the
 * buffer, then the new page's first bytes; bStatus[0] has KELVADRV_PAGE_END and
 * KELVADRV_NEW_PAGE (KELVADRV_NEW_PAGE_PAPER with paper behind), and dwEffectiveOffset and
 * dwEffectiveSize name the new page's part only, so the old page's last bytes are the
 * dwEffectiveOffset bytes before it. Such a call has begun the new page: a StopScan after it
 * stops that page (see Scan jobs) and drops its rest, and the page after the next StartScan is
 * the sheet behind it. A caller that reads without the flag and calls StopScan at each page
 * end therefore gets every other sheet; it reads on without StopScan, or sets the flag.
 *
 * Every function runs on the caller's thread (DoCancel may come from any thread) and
 * returns 1 for success and 0 for failure with the reason in GetScannerStatus /
 * GetScannerStatusEx. A device message leaves the failure pair 0 and sets the message pair,
 * which the status functions then report: the read or StopScan that brings it returns 0,
 * its data is valid and the job goes on. A call that returns 1 does not clear the pairs:
 * after a successful InitializeScanner (or any other 1) they may still hold an older
 * failure; the start of a job clears them. The pairs a job's events leave (the
 * KELVADRV_SHORT_ and KELVADRV_LONG_ names):
 * - cancel (DoCancel, or the scanner's cancel button): READ_ABORT 159/2010 from the page's
 *   read and from its StopScan, and the job ends (a continuous job too, unless its reads had
 *   already passed the page end of its last sheet); a cancel while a rear page is read from
 *   memory gives 159/2010 from that page's StopScan as well and clears the message pair.
 *   Every later call that fails because of the job's failure (a read, StopScan, EndScanJob)
 *   reports the job's pair, on whichever thread it runs.
 * - unplugged scanner: the call that meets it fails with SYSTEM_ERROR 250/2023, the same
 *   pair as a transfer time-out (KELVADRV_ANSWER_TIMEOUT_MS); later calls answer
 *   NO_SCANNER 129/2019 until the scanner is back, and the next call then opens it again.
 * - multifeed: MULTIPLE_FEED 187/3101 either way. With KELVADRV_EXT_CONTINUE_ON_MULTIFEED a
 *   message: the page comes whole and the job goes on. Otherwise a failure (with
 *   KELVADRV_EXT_STOP_ON_MULTIFEED the scanner also stops at once): the data of the
 *   transfer that met it is dropped, the read answers zeros, and the job ends. In a duplex
 *   job a model may report a front page's multifeed with its rear page.
 * - skew: OCCUR_SKEW 253/2033, a message with KELVADRV_EXT2_CONTINUE_ON_SKEW, else a failure.
 * - paper jam: short PAPER_JAM 103 with long 2013, 3205-3207, 3211, 3212 or
 *   KELVADRV_LONG_PAPER_JAM_FIRST to _LAST; the job ends. Cover open: ADF_COVER_OPEN 104/2014.
 * - no paper: NO_PAPER_IN_ADF 105/2015 from StartScan when a feeder job starts with an empty
 *   feeder.
 * - busy: DRIVER_BUSY 150/2000 for a call the driver refuses while a job runs (see
 *   Threads); SCANNER_BUSY 162/2001 when the scanner itself is busy.
 * Records are host order; the driver keeps copies, never the caller's pointers. */

/* IOStatus2.dwFlags bits. */
#define KELVADRV_IOSTATUS2_CALLBACK 0x80000000u       /* call status_func after each piece */
#define KELVADRV_IOSTATUS2_STOP_AT_PAGE_END 0x40000000u /* continuous: end the call at a page end */
#define KELVADRV_IOSTATUS2_STOP_AT_NEW_PAGE 0x20000000u /* continuous: end it where a new page begins */
#define KELVADRV_IOSTATUS2_EFFECTIVE_SIZE 0x10000000u /* report dwEffectiveSize, dwEffectiveOffset */
/* IOStatus2.bStatus[0] events. */
#define KELVADRV_PAGE_END 0x82               /* the page ended in this call */
#define KELVADRV_PAGE_END_REAR_FOLLOWS 0x83  /* ... and its rear page follows (continuous: more paper) */
#define KELVADRV_NEW_PAGE 0x84               /* a page began in this call */
#define KELVADRV_NEW_PAGE_PAPER 0x85         /* ... with paper in the feeder */

#pragma pack(push, 1)

/* Batch-scan record (32 bytes). */
typedef struct tagBatchScanParameter {
    uint32_t dwReferencePageCount; /* pages from which the cache page range is taken; kept at most 32 */
    uint32_t dwMaximumCachePage;   /* non-zero: page limit of the job's first pipe */
    uint32_t dwMaximumCacheSize;   /* cache size in bytes; kept at most 0x20000000 */
    uint32_t dwMaximumCacheSizeHighDWORD; /* ignored (the driver's copy is 0) */
    uint8_t bReserved[16];
} tagBatchScanParameter;

/* Imprinter record: only the first 64 bytes are read, fewer when dwSize says so. */
typedef struct ImprinterParameter {
    uint32_t dwSize;
    uint8_t bCounterEnable;
    uint8_t bPrintOutEnable;
    uint8_t bCounterLength;
    uint8_t bDigitFontCode;
    uint8_t bDigitWidth[10];
    uint8_t bDigitHeight[10];
    uint32_t dwCounterInitialValue;
    uint32_t dwCounterYPosition;
    uint32_t dwPrintOutYPosition;
    uint32_t dwPrintOutDataSize;
    uint8_t bDateTimeFormat; /* 0 none, 1..6 */
    uint8_t bSymbolFontCode;
    uint8_t bSymbolWidth[6];
    uint8_t bSymbolHeight[6];
    uint32_t dwDateTimeYPosition;
    uint8_t bPageSettingsEnable;
    uint8_t bReserved;
} ImprinterParameter;

#pragma pack(pop)

/* Progress callback of ReadScanEx2: bytes placed so far in this call. */
typedef void (*IOStatus2Callback)(uint32_t placed);

/* Request and result record of ReadScanEx2 (natural 64-bit layout). */
typedef struct IOStatus2 {
    uint32_t dwSize;        /* 87; not checked */
    uint32_t dwFlags;       /* KELVADRV_IOSTATUS2_* */
    unsigned char* pBuffer; /* front buffer (rear data in a rear-only transfer) */
    unsigned char* pBufferRear; /* rear buffer of a two-sided transfer; null: pBuffer */
    uint32_t dwBufferSize;  /* bytes asked for (each buffer) */
    uint32_t dwReturnsize;  /* out: bytes placed, zero filler not counted, page-end padding counted */
    uint32_t dwEffectiveSize;   /* out (EFFECTIVE_SIZE): the page's bytes in this call; not written when 0 */
    uint32_t dwEffectiveOffset; /* out (EFFECTIVE_SIZE): where in the buffer they begin */
    IOStatus2Callback status_func;
    uint8_t bStatus[4];     /* out: [0] KELVADRV_PAGE_END, _NEW_PAGE and kin; [1]-[3] 0 */
    uint32_t dwJPEGResultLength; /* out: device-JPEG page height at a page end */
} IOStatus2;

/* ReadScanEx record (natural layout). */
typedef struct ReadScanExRecord {
    unsigned char* pBuffer;
    uint32_t dwBufferSize;
    uint32_t dwReturnLines; /* out: whole lines of the page's bytes */
    uint32_t dwReturnBytes; /* out: the page's bytes of the call (the buffer size in a continuous job) */
} ReadScanExRecord;

#ifdef __cplusplus
static_assert(sizeof(tagBatchScanParameter) == 32, "tagBatchScanParameter is 32 bytes");
static_assert(sizeof(ImprinterParameter) == 64, "ImprinterParameter is 64 bytes");
static_assert(sizeof(IOStatus2) == 56 && offsetof(IOStatus2, status_func) == 40, "IOStatus2 layout");
static_assert(offsetof(IOStatus2, bStatus) == 48 && offsetof(IOStatus2, dwJPEGResultLength) == 52, "IOStatus2");
static_assert(offsetof(ReadScanExRecord, dwReturnBytes) == 16, "ReadScanExRecord layout");
#endif

struct T_MICR_DATA;

/* Checks and keeps the caller's scan parameter outside a job. The lamp is checked first:
 * while it warms up the call returns 0 with 164/2009 and keeps nothing (the record set
 * before it stays; with none set since InitializeDriver a job start gives 151/2005), so the
 * caller sets the record again once GetLastStatusCode reports the lamp ready. A record the check refuses (151/2005) is
 * kept all the same. During a job, from its start (StartScan, GetBackgroundRaster) to its end,
 * the record is compared and not taken (result 1): a job scans one whole record, the one kept
 * before it started, whatever other threads set meanwhile. Blocks on device commands. */
KELVADRV_API int SetScanParameter(tagScanParameter* parameter);
/* Forgets what the device holds (window, gamma tables) and empties the skew-angle queue;
 * during a job it changes nothing (the job keeps them until it ends). Outside a job it
 * announces the next one: a DoCancel from then until that job starts cancels it, and its
 * start (StartScan, GetBackgroundRaster) returns 0 with 159/2010 without sending the scanner
 * anything, also with an empty feeder; EndScanJob before that start gives the job up, cancel
 * and all, and so do TerminateDriver and InitializeDriver. A StartScanJob before that start
 * announces the same job again and keeps its cancel. 1. */
KELVADRV_API int StartScanJob(void);
/* Starts the job on its first call (worker threads, device transaction; 105/2015 no paper,
 * 127/2006 out of memory, 250/2023 a thread could not start, 159/2010 a cancel came first,
 * 151/2005 a record that passed SetScanParameter but that the model cannot scan, such as a
 * duplex job whose pair of interleave blocks exceeds one READ's 24-bit length) and then the
 * next page; after a job's end the next job. */
KELVADRV_API int StartScan(void);
/* Ends the page (reads on to the device's page end) and, when it decides the job is over,
 * the job. Blocks until the scanner has finished the page. 1 outside a job. */
KELVADRV_API int StopScan(void);
/* Ends a running job: raises the cancel unless a failure is pending, then StopScan; it never
 * waits for the scanner to feed paper. 0 with the job's failure pair when the job failed (a
 * cancel: 159/2010, also for a job ended before its first page, after GetBackgroundRaster).
 * With no job running (also one that another thread's StopScan or EndScanJob ended and
 * reported, see Threads) it gives up a job announced with StartScanJob and returns 1. */
KELVADRV_API int EndScanJob(void);
/* Requests a cancel of the scan job, from StartScanJob (see there: announcing the job again
 * keeps the cancel; EndScanJob gives it up with the job) and the job's start
 * (before its first page too: the background, the first sheet's scan start) to its end; with
 * no job running or announced it does nothing. Any thread, never blocks.
 * Every wait of the job then ends, whatever it waits for (the job's own threads, a read, a
 * StopScan or EndScanJob on any thread): a waiting call returns 0 with 159/2010 once the
 * device command in flight has ended (at once where it waits for paper: a read, a scan start).
 * From then on a read that would hand out page bytes, even of a page the driver holds whole,
 * returns 0 with 159/2010 instead. A read after the one that flagged the page's end
 * (KELVADRV_PAGE_END) still gets its padding; a read that ended exactly at the page's last
 * byte has not flagged it, and the read after it returns 0 with 159/2010. */
KELVADRV_API void DoCancel(void);
/* Fills the caller's buffer with page bytes and padding (first argument unused); it cannot
 * tell where the page ended (see Reading a page above). */
KELVADRV_API int ReadScan(void* handle, unsigned char* buffer, unsigned int count);
/* Reads page bytes (and padding after the page's end) into the record's buffer: dwReturnBytes
 * the page's bytes of the call (the buffer size in a continuous job), dwReturnLines whole
 * lines of them. */
KELVADRV_API int ReadScanEx(ReadScanExRecord* record);
/* Fills the caller's buffer(s) with page bytes; blocks until data comes. After a page end the
 * rest is padding; outside a job 0 with 151/2005; 0 with the status after a failure; after a
 * StopScan of a page whose end it had not met, 0 with 159/2010 (see Threads). A page the
 * scanner ends before its first byte (a sheet with nothing in the scan area) is a whole page of
 * no bytes, in every mode and method: the read that meets its end returns 1 with
 * KELVADRV_PAGE_END, no page bytes (dwEffectiveSize not written) and padding, its StopScan
 * returns 1, and the job goes on with the next sheet; the caller may drop such a page. */
KELVADRV_API int ReadScanEx2(IOStatus2* status);
/* 1 once a read has gone past the current page's last byte (that read returned padding),
 * else 0; a read that ends exactly at the last byte leaves it 0. */
KELVADRV_API unsigned char GetEOPStatus(void);
/* The feeder status byte (bit 0: paper); during a job the last one seen, else MEDIA CHECK. */
KELVADRV_API int GetADFStatus(unsigned char* out);
/* MICR record of the last page (record's data pointer receives 80 bytes); always 1. */
KELVADRV_API int GetMicrData(struct T_MICR_DATA* record);
/* Scan-length tuning of page portion 0..3, sent at the next job start. Always 1. */
KELVADRV_API int TuneScanLength(unsigned short direction, unsigned short line, unsigned char portion);
/* Quality (non-zero) or speed mode of the profile. Always 1. */
KELVADRV_API int SetSpeedMode(unsigned char mode);
/* Lamp strip colour, sent at the next job start. Always 1. */
KELVADRV_API int SwitchStrip(unsigned short colour);
/* Paper handling after the scan (bits 0-3 and 4 of a); device command. */
KELVADRV_API int DoEjectPaperAfterScan(unsigned int a);
/* Intelligent-multifeed commands; always 1 (a device failure leaves its status). */
KELVADRV_API int SaveIntelligentMultiFeedState(void);
KELVADRV_API int ResetIntelligentMultiFeedData(void);
/* Mode 0 reads size bytes of multifeed data into buffer, mode 1 sends them (first word host order). */
KELVADRV_API int ManageIntelligentMultiFeedData(unsigned char mode, unsigned int size, unsigned char* buffer);
/* Imprinter status bit (0 when no endorser is attached, always so on USB). */
KELVADRV_API int GetImprinterStatus(unsigned char* status);
/* Mode 0 clears, mode 1 adds 24 signed coefficients to the convolution filter sent at job start. */
KELVADRV_API int Send2DConvolutionFilter(unsigned char mode, const signed char* coefficients);
/* Keeps a capped copy of the batch-scan record (null clears it). Always 1. */
KELVADRV_API int SetBatchScanParameter(const tagBatchScanParameter* record);
/* Keeps one sensor's ultrasonic areas: u16 index, u16 count n, 2n u32 positions (151/2005 when
 * the scanner has no such sensor, 152/2006 out of memory). */
KELVADRV_API int SendUltraSonicConcernArea(const unsigned char* record);
/* Keeps the imprinter settings and copies of the font, print-out and symbol data. */
KELVADRV_API int SetImprinterParameter(const ImprinterParameter* record, const void* digitFont,
                                       const void* printOutData, const void* symbolData);
/* Keeps a 256-byte gamma table outside a job: colour 1-3 one channel (and its rear copy),
 * 0x11-0x13 a rear channel only, 0 and 0x10 all three; another colour changes nothing.
 * During a job a different table is not taken. 1; a null table 0 with 151/2005. */
KELVADRV_API int SetGammaTable(unsigned char* table, unsigned char colour, unsigned short count);
/* As SetGammaTable with 256 16-bit entries, of which the high bytes are taken. */
KELVADRV_API int SetGamma16BitTable(unsigned short* table, unsigned char colour);
/* Copies up to length bytes of the background raster of a feeder job (front side, then the
 * rear side of a duplex job; the rear side alone while a rear page waits) into destination.
 * Outside a job it starts the job (the caller then goes on with StartScan) and waits until
 * the scanner delivered the background; 0 with the job start's status when that fails.
 * A job that makes no background (not a feeder job, no background lines, a bilevel mode)
 * copies nothing and returns 1. When the background could not be had: 0 with the pair of
 * what failed, and nothing copied (the status of the scanner's command that failed, the
 * background's own or one of the job's before it; 127/2006 when memory ran out, 250/2023
 * when the job ended without it; 159/2010 when DoCancel or another thread's call ends the
 * job meanwhile, which also ends the wait). The raster an earlier job made with the same
 * settings (resolution, mode, method, background lines and pixels) and gamma tables is the
 * background of these settings: the job takes it again without asking the scanner. A
 * failure of one of the job's commands after its background (its SET WINDOW, RESERVE UNIT
 * or SCAN, which some models send after it) leaves the background had: it is copied with 1,
 * and StartScan or the page's first read reports the failure. */
KELVADRV_API int GetBackgroundRaster(unsigned char* destination, unsigned int length);

#ifdef __cplusplus
}
#endif

#endif
