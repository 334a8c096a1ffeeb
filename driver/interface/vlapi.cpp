// Exported lifecycle, status, scanner initialisation, polled-status and capability
// functions of kelvadrv, and the process-wide driver state they own.
#include "vlapi.h"

#include <cstring>
#include <ctime>
#include <strings.h>

#include "CScannerManager.h"
#include "IoObject.h"
#include "VlDrvByteOrder.h"
#include "dbg.h"
#include "vlapi_background.h"
#include "vlapi_readscan.h"

// InitializeScanner creates this on first use and refreshes it on later calls. TerminateDriver
// deletes it. FindScanner looks up pIo and pScanner through it, and while it is null the lookup
// fails.
CScannerManager* pManager = nullptr;
// An empty name makes FindScanner ask the manager for its default scanner instead of a named one.
char szTargetDeviceName[256] = "";
// InternalInitializeScanner fills this only when the endorser status is 1. Bytes 32..35 give the
// imprinter version, and InquiryToScannerAbilityEx reads byte 42 under the same status test.
uint8_t EndorserInquiryData[96];
// Receives the reply to the read command that InternalInitializeScanner sends through the endorser
// channel when an endorser is present.
uint8_t NvmEndorser[128];
// Copied from pIo during scanner initialisation. A nonzero value makes initialisation parse the
// imprinter version and send the local clock.
uint8_t bImprinterStatus = 0;
// Built from a "d.dd" text as three decimal digits: "1.23" gives 1*100 + 2*10 + 3 = 123. It keeps
// its previous value when the text does not match that shape.
uint16_t wImprinterVersion = 0;
// Set after the first successful calibration poll, so that later polls from GetLastStatusCode only
// read progress and do not send the start command again. InitializeDriver clears it.
bool gblCalibration_AlreadySendCmdToFW = false;
// Set only when a calibration poll reports progress 0. InitializeDriver clears it.
bool gblCalibration_Success = false;

namespace {

// The inquiry offsets used by the conversions below index straight into this raw byte array.
const uint8_t* Inq(const VL_InquiryData* inquiry) { return inquiry->bData; }

// Returns false while no scanner is selected, so profile rules have no effect before FindScanner
// succeeds.
bool ProfileHas(unsigned n) { return pScanner && pScanner->GetFeature(DF(n)); }

// The polling exports hand the failing status pair to the caller's optional outputs.
void HandBackStatus(unsigned int* shortStatus, unsigned int* longStatus, uint32_t shortCode, uint32_t longCode)
{
    if (shortStatus)
        *shortStatus = shortCode;
    if (longStatus)
        *longStatus = longCode;
}

// Each per-sensor area buffer is freed, then the pointer array. This relies on
// bUltraSonicSensorCount still matching the array that was allocated, so callers must change the
// count only after this runs.
void FreeUltraSonicAreas()
{
    if (ppUltraSonicConcernAreaParameterArray) {
        for (unsigned i = 0; i < bUltraSonicSensorCount; ++i)
            delete[] static_cast<uint8_t*>(ppUltraSonicConcernAreaParameterArray[i]);
        delete[] ppUltraSonicConcernAreaParameterArray;
    }
    // The pointer is nulled even when nothing was freed, so a second call finds no array and does
    // nothing.
    ppUltraSonicConcernAreaParameterArray = nullptr;
}

// Releases the four imprinter buffers and zeroes their sizes and the enable table together, so no
// size outlives its buffer.
void FreeImprinterBuffers()
{
    delete[] pDriverParameterImprinter_SendDigitFont;
    delete[] pDriverParameterImprinter_SendDateTimeSymbolData;
    delete[] pImprinterPrintOutDataBuffer;
    delete[] pDriverParameterImprinter_PageSettingParameter;
    pDriverParameterImprinter_SendDigitFont = nullptr;
    pDriverParameterImprinter_SendDateTimeSymbolData = nullptr;
    pImprinterPrintOutDataBuffer = nullptr;
    pDriverParameterImprinter_PageSettingParameter = nullptr;
    dwImprinterSendDigitFontSize = 0;
    dwImprinterSendDateTimeSymbolSize = 0;
    dwImprinterPrintOutDataSize = 0;
    wDriverParameterImprinter_PageSettingparameter_Num = 0;
    std::memset(DriverParameterImprinter_Enable, 0, sizeof DriverParameterImprinter_Enable);
}

// Copies at most 63 bytes into a local buffer, cuts the text at the first NUL, then strips
// trailing spaces before CopyTextField. For example, "ABC    " with length 7 becomes "ABC".
void CopyTrimmedText(char* field, size_t fieldSize, const uint8_t* text, size_t length)
{
    char buffer[64];
    size_t n = length < sizeof buffer - 1 ? length : sizeof buffer - 1;
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    size_t end = std::strlen(buffer);
    while (end > 0 && buffer[end - 1] == ' ')
        buffer[--end] = '\0';
    CopyTextField(field, fieldSize, buffer);
}

// Bit 0x80 is always set. Device class 0x10 adds 0x40, and class 0x20 or 0x50 adds 0x20. Profile
// features 7, 1, 2, 3 or 4, or bit 6 of byte 128, add 0x10. For example, byte 36 = 0x25 masks to
// class 0x20 and gives 0xA0 when nothing else holds.
uint8_t AbilityFlags(const uint8_t* inq)
{
    uint8_t flags = 0x80;
    uint8_t deviceClass = inq[36] & 0x70;
    if (deviceClass == 0x10)
        flags |= 0x40;
    if (deviceClass == 0x20 || deviceClass == 0x50)
        flags |= 0x20;
    if (ProfileHas(7) || ProfileHas(1) || ProfileHas(2) || ProfileHas(3) || ProfileHas(4) || (inq[128] & 0x40))
        flags |= 0x10;
    return flags;
}

// When bit 0x20 of byte 39 is set, the device word at the offset is used. Otherwise byte 38 counts
// hundreds and the offset is ignored: 3 gives 300.
uint16_t Resolution(const uint8_t* inq, unsigned offset)
{
    if (inq[39] & 0x20)
        return DeviceWordAt(inq + offset);
    return (uint16_t)(inq[38] * 100);
}

// This test decides the accessory source rewrite in both ability conversions.
// InternalInitializeScanner uses the same test to decide whether accessory state is read.
bool AccessoryRuleApplies(const uint8_t* inq) { return ProfileHas(46) && (inq[93] & 0x80); }

// Whichever records were passed are zeroed before anything can fail, so a failed call still leaves
// them cleared. LUN 0 copies the inquiry cached at initialisation while the lock is held. Any
// other LUN is inquired live. In both cases the lock is released before the conversion runs.
int AbilityBody(tagScannerAbility* shortRecord, SCANNERABILITYEX* extended, unsigned char lun)
{
    if (shortRecord)
        std::memset(shortRecord, 0, sizeof *shortRecord);
    if (extended)
        std::memset(extended, 0, sizeof *extended);
    if (!RequireDevice())
        return 0;
    VL_InquiryData buffer;
    std::memset(&buffer, 0, sizeof buffer);
    if (!pIo->IoLockStart()) {
        SetDriverStatusFromIo();
        return 0;
    }
    if (lun == 0) {
        buffer = InquiryData;
        pIo->IoLockEnd();
    } else {
        bool ok = pIo->Inquiry(buffer.bData, sizeof buffer.bData, lun);
        pIo->IoLockEnd();
        if (!ok) {
            SetDriverStatusFromIo();
            return 0;
        }
    }
    // The formal name is copied out under its own mutex, so the conversions below run without
    // holding that mutex.
    char formalName[sizeof NvmScanner.FormalName + 1];
    {
        std::lock_guard<std::mutex> lock(NvmScannerLock());
        CopyTextField(formalName, sizeof formalName, NvmScanner.FormalName);
    }
    // Under feature 40, initialisation zeroes the NVM record, so that profile never gets the
    // formal name. An empty name also keeps the model text from the inquiry.
    const bool useFormalName = !ProfileHas(40) && formalName[0] != '\0';
    if (shortRecord) {
        InquiryToScannerAbility(&buffer, shortRecord);
        if (useFormalName)
            CopyTextField(shortRecord->szModel, sizeof shortRecord->szModel, formalName);
    }
    if (extended) {
        InquiryToScannerAbilityEx(&buffer, extended);
        if (useFormalName)
            CopyTextField(extended->szProduct, sizeof extended->szProduct, formalName);
        const char* port = pIo->GetPortText();
        // A port text starting with "usb" in any case, together with feature 36, makes both port
        // fields read "USB" instead of the I/O object's texts.
        if (strncasecmp(port, "usb", 3) == 0 && ProfileHas(36)) {
            CopyTextField(extended->szPort, sizeof extended->szPort, "USB");
            CopyTextField(extended->szPortType, sizeof extended->szPortType, "USB");
        } else {
            CopyTextField(extended->szPort, sizeof extended->szPort, port);
            CopyTextField(extended->szPortType, sizeof extended->szPortType, pIo->GetPortTypeText());
        }
    }
    return 1;
}

// The short and the extended ability exports: one of the two records is asked for.
int AbilityExport(const char* exportName, tagScannerAbility* shortRecord, SCANNERABILITYEX* extended,
                  unsigned char lun)
{
    // If both records are null, the status pair 151/2005 is set and 0 is returned without touching
    // the device.
    return ExportGuard([&]() {
        DbgPrintf(1, "=> %s", exportName);
        int result =
            (shortRecord || extended) ? AbilityBody(shortRecord, extended, lun) : (SetDriverStatus(151, 2005), 0);
        DbgPrintf(1, "<= %s ret=%d", exportName, result);
        return result;
    });
}

}

// Fills the short record from fixed inquiry offsets. The record is zeroed first, then model and
// revision bytes are copied raw and untrimmed.
void InquiryToScannerAbility(const VL_InquiryData* inquiry, tagScannerAbility* a)
{
    const uint8_t* inq = Inq(inquiry);
    std::memset(a, 0, sizeof *a);
    std::memcpy(a->szModel, inq + 16, 7);
    std::memcpy(a->szRevision, inq + 32, 3);
    a->wInquiry89 = DeviceWordAt(inq + 89);
    a->wXResolution = Resolution(inq, 44);
    a->wYResolution = Resolution(inq, 46);
    // The value is 0x89 when bit 0x40 of byte 60 is set, otherwise 0x88.
    a->bResolutionKind = (inq[60] & 0x40) ? 0x89 : 0x88;
    a->bOne = 1;
    a->bFlags = AbilityFlags(inq);
    a->bSources = inq[62];
    a->wFeederWidth = DeviceWordAt(inq + 81);
    a->wFeederLength = DeviceWordAt(inq + 83);
    a->wThirdWidth = DeviceWordAt(inq + 85);
    a->wThirdLength = DeviceWordAt(inq + 87);
    a->bHalftonePatterns = inq[63];
    // Both same-resolution bytes are 1 unless bit 0x08 of byte 50 is set.
    a->bSameResolution1 = a->bSameResolution2 = (inq[50] & 0x08) ? 0 : 1;
    a->wFlatbedWidth = DeviceWordAt(inq + 77);
    a->wFlatbedLength = DeviceWordAt(inq + 79);
    // When accessory state bit 0 is clear, the sources shrink to 0x80 (if any of 0xA0 is set) plus
    // 0x08, and the third-source size is zeroed. For example, byte 62 = 0x48 gives 0x08.
    if (AccessoryRuleApplies(inq)) {
        if (!(bAccessoriyState[0] & 0x01)) {
            a->bSources = (uint8_t)(((inq[62] & 0xA0) ? 0x80 : 0) | ((inq[62] & 0x08) ? 0x08 : 0));
            a->wThirdWidth = a->wThirdLength = 0;
        }
        // If the cut left no source and bit 0x40 of byte 62 is set, the raw sources and third size
        // come back: 0x40 is cut to 0 and then restored. The extended conversion tests 0x60 here
        // instead.
        if (a->bSources == 0 && (inq[62] & 0x40)) {
            a->bSources = inq[62];
            a->wThirdWidth = DeviceWordAt(inq + 85);
            a->wThirdLength = DeviceWordAt(inq + 87);
        }
    }
}

// Builds the extended record. Texts are trimmed, the four resolutions come from offsets 40, 42, 44
// and 46, and five capability words are assembled from single inquiry bits, profile features and
// endorser data.
void InquiryToScannerAbilityEx(const VL_InquiryData* inquiry, SCANNERABILITYEX* a)
{
    const uint8_t* inq = Inq(inquiry);
    std::memset(a, 0, sizeof *a);
    CopyTrimmedText(a->szVendor, sizeof a->szVendor, inq + 8, 7);
    CopyTrimmedText(a->szProduct, 16, inq + 16, 15);
    std::memcpy(a->szRevision, inq + 32, 4);
    std::memcpy(a->bHalftonePatternList, inq + 65, 8);
    a->wFeederWidth = DeviceWordAt(inq + 81);
    a->wFeederLength = DeviceWordAt(inq + 83);
    a->wThirdWidth = DeviceWordAt(inq + 85);
    a->wThirdLength = DeviceWordAt(inq + 87);
    a->wInquiry89 = DeviceWordAt(inq + 89);
    for (unsigned i = 0; i < 4; ++i)
        a->wResolution[i] = Resolution(inq, 40 + 2 * i);
    a->wFlags = AbilityFlags(inq);
    // The low byte is byte 62. Bit 1 of byte 155 adds 0x100 and bit 0 adds 0x200. The accessory
    // rule below replaces only the low byte.
    a->wSources = (uint16_t)(inq[62] | ((inq[155] & 0x02) ? 0x100 : 0) | ((inq[155] & 0x01) ? 0x200 : 0));
    a->bInquiry60 = inq[60];
    a->bBitsPerSample = inq[61];
    a->bHalftonePatterns = inq[63];
    a->bSpecialHalftonePattern = inq[64];
    const bool f29 = ProfileHas(29);
    const bool f31 = ProfileHas(31);
    // Feature 29 replaces every pixel multiple with a fixed value. Feature 31 forces 8 only for
    // the two halftone kinds, and feature 39 does so only for the special halftone.
    a->bPixelMultipleLineart = f29 ? 8 : inq[57];
    a->bPixelMultipleGray8 = f29 ? 1 : inq[55];
    a->bPixelMultipleColor = f29 ? 1 : inq[54];
    a->bPixelMultipleHalftone = (f29 || f31) ? 8 : inq[58];
    a->bPixelMultipleSpecialHalftone = (f29 || f31 || ProfileHas(39)) ? 8 : inq[59];
    a->bPixelMultipleGray4 = f29 ? 2 : inq[56];
    a->wFlatbedWidth = DeviceWordAt(inq + 77);
    a->wFlatbedLength = DeviceWordAt(inq + 79);
    a->wInquiry75 = DeviceWordAt(inq + 75);
    a->bInquiry92 = inq[92];
    // Feature 66 keeps only the high nibble of byte 129. Bit 0x80 may be set again later by the
    // feature and byte-128 test.
    a->bInquiry129 = ProfileHas(66) ? (uint8_t)(inq[129] & 0xF0) : inq[129];
    a->bUltraSonicSensorCount = bUltraSonicSensorCount;
    // Bits 6..4 of byte 153 become v*8+8 and bits 2..0 become v+1, each only when its enable bit
    // is set. For example, 0xA9 gives 2*8+8 = 24 plus 1+1 = 2, so 26.
    if (inq[153] & 0x80)
        a->bInquiry153 |= (uint8_t)(((inq[153] >> 4) & 0x07) * 8 + 8);
    if (inq[153] & 0x08)
        a->bInquiry153 |= (uint8_t)((inq[153] & 0x07) + 1);
    // For byte 154, a field value of 0 or 1 maps to 0x10 or 0x20 in the high part and to 0x01 or
    // 0x02 in the low part. Other values add nothing.
    if (inq[154] & 0x80) {
        unsigned v = (inq[154] >> 4) & 0x07;
        a->bInquiry154 |= v == 0 ? 0x10 : v == 1 ? 0x20 : 0;
    }
    if (inq[154] & 0x08) {
        unsigned v = inq[154] & 0x07;
        a->bInquiry154 |= v == 0 ? 0x01 : v == 1 ? 0x02 : 0;
    }

    // w2 starts from a fixed base. Each test below ORs bits into one of the five words, and some
    // bits are set without any condition.
    uint32_t w1 = 0, w2 = 0x82418BF7u, w3 = 0, w4 = 0, w5 = 0;
    // Returns bit b of the given inquiry byte as 0 or 1.
    auto bit = [&](unsigned byte, unsigned b) { return (inq[byte] >> b) & 1; };
    // Some tests are inverted: a cleared inquiry bit is what sets the capability bits.
    if (!bit(39, 7)) { w1 |= 0x5; w2 |= 0x01000000; }
    if (!bit(39, 6)) w1 |= 0x00100000;
    if (bit(39, 4)) w3 |= 0x2;
    if (inq[39] & 0x03) w3 |= 0x200;
    if (bit(50, 7)) { w1 |= 0x10000000; w2 |= 0x00300000; }
    if (bit(50, 6)) { w1 |= 0x00800000; w2 |= 0x78000000; }
    if (bit(50, 4)) { w3 |= 0x2; w2 |= 0x2000; }
    if (!bit(50, 3)) w1 |= 0x004C0000;
    w1 |= 0x03000000;
    if (bit(50, 0)) w1 |= 0x04000000;
    if (bit(51, 7)) w1 |= 0x2;
    if (bit(51, 6)) w1 |= 0x200;
    if (bit(51, 5)) w1 |= 0x100;
    if (bit(51, 4)) w1 |= 0x20000000;
    if (bit(51, 3)) w1 |= 0x9;
    if (bit(51, 1)) { w3 |= 0x800; w4 |= 0x1000; }
    if (bit(51, 0)) w3 |= 0x8;
    if (bit(52, 7)) w1 |= 0x10;
    if (bit(52, 6)) w1 |= 0x80;
    if (bit(52, 4)) { w1 |= 0x1000; w4 |= 0x1; }
    if (bit(52, 3)) w1 |= 0x2000;
    if (bit(93, 3)) w3 |= 0x20;
    if (bit(52, 1)) { w1 |= 0x4000; w4 |= 0x80000000u; }
    if (bit(52, 0)) { w4 |= 0x4; w3 |= 0x80; }
    // Bit 0x20 of w3 can come from bit 3 or from bit 7 of byte 93.
    if (bit(93, 7)) { w3 |= 0x20; w4 |= 0x8; }
    if (bit(93, 5)) w1 |= 0x10;
    if (bit(156, 2) && bit(156, 3)) { w3 |= 0x40000000; w4 |= 0x30; }
    if (bit(93, 2)) w3 |= 0x100;
    if (bit(93, 0)) w3 |= 0x1000;
    if (bit(94, 6)) w3 |= 0x10;
    if (bit(94, 5)) w3 |= 0x2000;
    if (bit(94, 4)) w3 |= 0x4000;
    if (bit(94, 3)) w3 |= 0x8000;
    if (bit(94, 2)) w4 |= 0x80;
    w4 |= 0x00080000;
    if (bit(157, 3)) w4 |= 0x00010000;
    if (bit(94, 1)) w4 |= 0x100;
    w1 |= 0x8000;
    w4 |= 0x800;
    if (bit(95, 6)) w4 |= 0x4000;
    if (bit(95, 5)) w3 |= 0x00020000;
    if (ProfileHas(14) || bit(95, 2)) w3 |= 0x00040000;
    w3 |= 0x00080000;
    if (ProfileHas(12) || bit(128, 7)) w3 |= 0x01000000;
    if (ProfileHas(7) || ProfileHas(1) || ProfileHas(2) || ProfileHas(3) || ProfileHas(4) || bit(128, 6)) {
        w3 |= 0x00800000;
        a->bInquiry129 |= 0x80;
    }
    if (bit(128, 5)) w3 |= 0x02000000;
    if (bit(128, 4)) w3 |= 0x00400000;
    if (bit(128, 0)) w3 |= 0x04000000;
    if (bit(133, 7)) w3 |= 0x08000000;
    if (bit(133, 6)) w3 |= 0x10000000;
    if (bit(133, 5)) w3 |= 0x20000000;
    if (bit(133, 2)) w5 |= 0x1;
    if (bit(133, 1)) w5 |= 0x2;
    if (bit(133, 0)) w5 |= 0x8;
    if (bit(149, 7)) w5 |= 0x10;
    // These two w3 bits can also be set later under feature 49 from byte 96.
    if (bit(149, 6)) w3 |= 0x00100000;
    if (bit(149, 5)) w3 |= 0x00200000;
    if (bit(149, 4)) w5 |= 0x40;
    if (bit(149, 3)) w5 |= 0x80;
    if (bit(149, 2)) w5 |= 0x200;
    if (bit(149, 1)) w5 |= 0x400;
    if (bit(149, 0)) w5 |= 0x800;
    // With an endorser present, its inquiry can add w5 bits 0x200 and 0x800 even when byte 149
    // lacks them.
    if (bEndorserStatus == 1) {
        if (EndorserInquiryData[42] & 0x10) w5 |= 0x200;
        if (EndorserInquiryData[42] & 0x20) w5 |= 0x800;
    }
    if (bit(148, 7)) w5 |= 0x4;
    if (bit(157, 0)) w3 |= 0x80000000u;
    if (bit(159, 7)) w5 |= 0x00020000;
    if (!bit(159, 6)) w5 |= 0x00040000;
    if (bit(159, 4)) w5 |= 0x00100000;
    if (bit(159, 2)) w5 |= 0x00200000;
    if (bit(159, 1)) w5 |= 0x00400000;
    if (bit(159, 0)) w5 |= 0x00800000;
    if (!bit(160, 4)) w5 |= 0x08000000;
    if (bit(164, 6)) w5 |= 0x20;
    // Bit 0x8 of w2 follows byte 62 masked with 0x64, and bit 0x400 of w1 follows a third length
    // of 0xFFFF. The accessory rule below may clear and set both again.
    if (inq[62] & 0x64) w2 |= 0x8;
    if (DeviceWordAt(inq + 87) == 0xFFFF) w1 |= 0x400;
    w1 |= 0x00210000;

    // Halftone overrides are checked in the order feature 31, 57, 58, 39, then byte 91 equal to 7
    // or 8. Only the first match applies.
    if (f31) {
        a->bHalftonePatterns = 5;
        a->bSpecialHalftonePattern = 1;
        const uint8_t list[8] = {1, 2, 3, 4, 5, 0, 0, 0};
        std::memcpy(a->bHalftonePatternList, list, 8);
    } else if (ProfileHas(57)) {
        a->bHalftonePatterns = 0;
        a->bSpecialHalftonePattern = 1;
        std::memset(a->bHalftonePatternList, 0, 8);
    } else if (ProfileHas(58)) {
        a->bHalftonePatterns = 5;
        a->bSpecialHalftonePattern = 0;
        const uint8_t list[8] = {1, 2, 3, 4, 5, 0, 0, 0};
        std::memcpy(a->bHalftonePatternList, list, 8);
    } else if (ProfileHas(39)) {
        a->bSpecialHalftonePattern = 1;
    } else if (inq[91] == 7 || inq[91] == 8) {
        a->bSpecialHalftonePattern = 0;
    }

    // Performs the same rewrite as the short record, but on the low byte of wSources, keeping the
    // 0x100 and 0x200 bits. The cut also drops the matching w2 and w1 bits. The restore tests 0x60
    // and sets those bits again.
    if (AccessoryRuleApplies(inq)) {
        uint8_t sources = (uint8_t)a->wSources;
        if (!(bAccessoriyState[0] & 0x01)) {
            sources = (uint8_t)(((inq[62] & 0xA0) ? 0x80 : 0) | ((inq[62] & 0x08) ? 0x08 : 0));
            a->wThirdWidth = a->wThirdLength = 0;
            w2 &= ~0x8u;
            w1 &= ~0x400u;
        }
        if (sources == 0 && (inq[62] & 0x60)) {
            sources = inq[62];
            a->wThirdWidth = DeviceWordAt(inq + 85);
            a->wThirdLength = DeviceWordAt(inq + 87);
            w2 |= 0x8;
            if (DeviceWordAt(inq + 87) == 0xFFFF)
                w1 |= 0x400;
        }
        a->wSources = (uint16_t)((a->wSources & 0xFF00) | sources);
    }
    if (ProfileHas(49)) {
        if (bit(96, 0)) w3 |= 0x00100000;
        if (bit(96, 1)) w3 |= 0x00200000;
    }
    a->dwCapability1 = w1;
    a->dwCapability2 = w2;
    a->dwCapability3 = w3;
    a->dwCapability4 = w4;
    a->dwCapability5 = w5;
}

// pIo and pScanner are cleared first, so a failed lookup never leaves a stale pair. With no
// manager, or when either pointer comes back null, the status pair 129/2019 is set.
bool FindScanner()
{
    DbgPrintf(1, "=>FindScanner");
    pIo = nullptr;
    pScanner = nullptr;
    if (pManager) {
        if (szTargetDeviceName[0] != '\0')
            pManager->GetScannerData(&pIo, &pScanner, szTargetDeviceName);
        else
            pManager->GetDefaultScannerData(&pIo, &pScanner);
    }
    bool ok = pIo && pScanner;
    if (!ok) {
        pIo = nullptr;
        pScanner = nullptr;
        SetDriverStatus(129, 2019);
    }
    DbgPrintf(1, "<=FindScanner ret=%d", ok);
    return ok;
}

// Requires a selected device and runs all steps inside one device lock. Every failure goes through
// fail, which ends the lock. Only I/O failures copy the I/O status; a failed NVM read does not.
bool InternalInitializeScanner()
{
    if (!RequireDevice())
        return false;
    if (!pIo->IoLockStart()) {
        SetDriverStatusFromIo();
        return false;
    }
    auto fail = [](bool statusFromIo) {
        if (statusFromIo)
            SetDriverStatusFromIo();
        pIo->IoLockEnd();
        return false;
    };
    bool ok = pIo->Inquiry(InquiryData.bData, sizeof InquiryData.bData, 0);
    // Under feature 42 the inquiry is retried once.
    if (!ok && pScanner->GetFeature(DF(42)))
        ok = pIo->Inquiry(InquiryData.bData, sizeof InquiryData.bData, 0);
    if (!ok)
        return fail(true);
    const uint8_t* inq = InquiryData.bData;
    if (pScanner->GetFeature(DF(46)) && (inq[93] & 0x80)) {
        std::memset(bAccessoriyState, 0, sizeof bAccessoriyState);
        if (!pIo->Read(bAccessoriyState, sizeof bAccessoriyState, 0x64, 0))
            return fail(true);
        // If accessory bit 0 is clear but byte 62 has none of 0xA8, the bit is forced on. The
        // conversions then skip the source cut.
        if (!(bAccessoriyState[0] & 0x01) && !(inq[62] & 0xA8))
            bAccessoriyState[0] |= 0x01;
    }
    // Feature 40 skips the NVM read and zeroes the record, which also leaves the formal name
    // empty.
    if (pScanner->GetFeature(DF(40))) {
        std::memset(&NvmScanner, 0, sizeof NvmScanner);
    } else if (!ReadNVMDataInTransaction(&NvmScanner)) {
        return fail(false);
    }
    bImprinterStatus = pIo->GetImprinterStatus();
    bEndorserStatus = pIo->GetEndorserStatus();
    if (bEndorserStatus == 1) {
        if (!pIo->EndorserInquiry(EndorserInquiryData, sizeof EndorserInquiryData))
            return fail(true);
        // Reads sizeof NvmEndorser bytes through the endorser channel. The third EndoserDoIo
        // argument is the read length and the fourth the write length.
        unsigned char readNvm[IoObject::BlockSize] = {IoObject::OpRead10, 0, 0x69, 0, 0x0A, 0x0D, 0, 0, 0x80, 0};
        if (!pIo->EndoserDoIo(readNvm, NvmEndorser, sizeof NvmEndorser, 0))
            return fail(true);
        if (bImprinterStatus != 0) {
            const uint8_t* v = EndorserInquiryData + 32;
            auto digit = [](uint8_t c) { return c >= '0' && c <= '9'; };
            if (digit(v[0]) && v[1] == '.' && digit(v[2]) && digit(v[3]))
                wImprinterVersion = (uint16_t)((v[0] - '0') * 100 + (v[2] - '0') * 10 + (v[3] - '0'));
            // Local time is packed into seven bytes: year high byte first, then low byte, month
            // 1..12, day, hour, minute and second. They are sent with a read length of 0.
            time_t now = time(nullptr);
            struct tm local;
            localtime_r(&now, &local);
            unsigned year = (unsigned)local.tm_year + 1900;
            unsigned char stamp[7] = {(unsigned char)(year >> 8), (unsigned char)year, (unsigned char)(local.tm_mon + 1),
                                      (unsigned char)local.tm_mday, (unsigned char)local.tm_hour,
                                      (unsigned char)local.tm_min, (unsigned char)local.tm_sec};
            unsigned char send[IoObject::BlockSize] = {IoObject::OpSend10, 0, 0x48, 0, 0, 0, 0, 0, 7, 0};
            if (!pIo->EndoserDoIo(send, stamp, 0, sizeof stamp))
                return fail(true);
        }
    }
    // The old area arrays must be freed while the old count still matches them, before the count
    // changes below.
    FreeUltraSonicAreas();
    if (inq[128] & 0x01) {
        // A count byte of 0 is treated as one sensor. The pointer array exists only when bit 0x04
        // of byte 133 is set, and its entries start null.
        bUltraSonicSensorCount = inq[147] ? inq[147] : 1;
        if (inq[133] & 0x04)
            ppUltraSonicConcernAreaParameterArray = new void*[bUltraSonicSensorCount]();
    } else {
        bUltraSonicSensorCount = 0;
    }
    // Cleared so the next scan does not count parameters or gamma tables as already sent for this
    // scanner.
    blHadSendScanParameter = false;
    blHadSendGammaTable = false;
    std::memset(&gFirmwareScanParameter, 0, sizeof gFirmwareScanParameter);
    pIo->IoLockEnd();
    return true;
}

extern "C" {

// Resets driver-side defaults without touching the device or the manager. Each of the 8 gamma
// tables becomes the identity (entry i = i), status pairs are zeroed and the calibration flags are
// cleared.
KELVADRV_API int InitializeDriver(void)
{
    // A rebuild: it resets the scan parameter and gamma tables a running job's threads read.
    return RebuildGuard([]() {
        InitializeDbg();
        DbgPrintf(1, "=> InitializeDriver ");
        GiveUpAnnouncedJob();
        std::memset(&gSaveScanParameter, 0, sizeof gSaveScanParameter);
        for (unsigned t = 0; t < 8; ++t)
            for (unsigned i = 0; i < 256; ++i)
                bGammaTable[t][i] = (uint8_t)i;
        dwStatus = dwStatusLong = dwMessageStatus = dwMessageStatusLong = 0;
        std::memset(bMicrDataBuffer, 0, sizeof bMicrDataBuffer);
        std::memset(&gBatchScanParameter, 0, sizeof gBatchScanParameter);
        std::memset(bD2ASICSend2DConvolutionData, 0, sizeof bD2ASICSend2DConvolutionData);
        std::memset(DriverParameterImprinter_Enable, 0, sizeof DriverParameterImprinter_Enable);
        gblCalibration_AlreadySendCmdToFW = false;
        gblCalibration_Success = false;
        DbgPrintf(1, "<= InitializeDriver ret=%d", 1);
        return 1;
    });
}

KELVADRV_API int TerminateDriver(void)
{
    // Only the thread that runs a job ends it here (two threads would read its pipes); a job
    // of another thread makes the rebuild refuse with the busy pair.
    if (ScanJobRunsOnThisThread())
        EndScanJob();
    return RebuildGuard([]() {
        DbgPrintf(1, "=> TerminateDriver");
        GiveUpAnnouncedJob();
        DoClearBackground();
        FreeUltraSonicAreas();
        bUltraSonicSensorCount = 0;
        // pIo and pScanner come from the manager's data, so they are cleared together with it.
        delete pManager;
        pManager = nullptr;
        pIo = nullptr;
        pScanner = nullptr;
        FreeImprinterBuffers();
        DbgPrintf(1, "<= TerminateDriver ret=%d", 1);
        // Debug output is shut down last, after the final log line.
        TerminateDbg();
        return 1;
    });
}

// The status calls read the calling thread's own pairs and touch nothing a rebuild frees, so
// they take no turn on the device lock: another thread's command or a rebuild waiting behind it
// must not hold up a caller that only asks how its last call went.
KELVADRV_API int GetScannerStatus(unsigned int, unsigned int, unsigned int, unsigned char* out)
{
    return ExceptionGuard([&]() {
        DbgPrintf(1, "=> GetScannerStatus");
        // The driver code wins when nonzero, otherwise the message code is used. Only the low byte
        // reaches the caller.
        uint32_t code = dwStatus != 0 ? dwStatus : dwMessageStatus;
        if (out)
            *out = (unsigned char)code;
        DbgPrintf(1, "ErrorCode=%d", (int)(code & 0xFF));
        DbgPrintf(1, "<= GetScannerStatus ");
        return 1;
    });
}

KELVADRV_API int GetScannerStatusEx(unsigned int, unsigned int, unsigned int, unsigned long long* out)
{
    return ExceptionGuard([&]() {
        DbgPrintf(1, "=> GetScannerStatusEx");
        // Same precedence as the short call, applied to the long pair, and the full 32-bit code is
        // returned.
        uint32_t code = dwStatusLong != 0 ? dwStatusLong : dwMessageStatusLong;
        if (out)
            *out = code;
        DbgPrintf(1, "ErrorCode=%d", (int)code);
        DbgPrintf(1, "<= GetScannerStatusEx ");
        return 1;
    });
}

KELVADRV_API int InitializeScanner(void)
{
    return RebuildGuard([]() {
        DbgPrintf(1, "=> InitializeScanner");
        // The selection is cleared before the manager refreshes, so nothing keeps objects the
        // refresh may replace. InternalInitializeScanner runs only if FindScanner succeeds.
        pIo = nullptr;
        pScanner = nullptr;
        if (pManager)
            pManager->RefreshData();
        else
            pManager = new CScannerManager();
        int result = FindScanner() && InternalInitializeScanner() ? 1 : 0;
        DbgPrintf(1, "<= InitializeScanner ret=%d", result);
        return result;
    });
}

KELVADRV_API int ResetScanner(void)
{
    // Terminate, driver init and scanner init run in that order and stop at the first result other
    // than 1. Each nested export also takes its own RebuildGuard.
    return RebuildGuard([]() {
        DbgPrintf(1, "=> ResetScanner");
        int result = TerminateDriver();
        if (result == 1)
            result = InitializeDriver();
        if (result == 1)
            result = InitializeScanner();
        DbgPrintf(1, "<= ResetScanner ret=%d", result);
        return result;
    });
}

// Reads one lamp byte from 0xA0 under the device lock. On failure the I/O pair goes only to the
// caller's outputs, and the driver status is left unchanged.
KELVADRV_API int Internal_GetLightStatus(unsigned char* state, unsigned int* shortStatus, unsigned int* longStatus)
{
    return ExportGuard([&]() {
        DbgPrintf(1, "=> Internal_GetLightStatus");
        int result = 0;
        if (!RequireDevice()) {
            HandBackStatus(shortStatus, longStatus, dwStatus, dwStatusLong);
        } else {
            unsigned char lamp = 0;
            bool ok = pIo->IoLockStart() && pIo->Read(&lamp, 1, 0xA0, 0);
            if (ok) {
                if (state)
                    *state = lamp;
                result = 1;
            } else {
                HandBackStatus(shortStatus, longStatus, pIo->GetStatus(), pIo->GetLongStatus());
            }
            pIo->IoLockEnd();
        }
        DbgPrintf(1, "<= Internal_GetLightStatus ret=%d", result);
        return result;
    });
}

// On the first call, the lock is taken and four zero bytes are sent to 0x60. Every call then reads
// four bytes from 0x6D, and the first byte is the progress value. A later call therefore expects
// the lock still held from the earlier one.
KELVADRV_API int Internal_DoCalibrationData(unsigned char* state, bool first, unsigned int* shortStatus,
                                            unsigned int* longStatus)
{
    return ExportGuard([&]() {
        if (!RequireDevice()) {
            HandBackStatus(shortStatus, longStatus, dwStatus, dwStatusLong);
            return 0;
        }
        auto failed = [&]() {
            HandBackStatus(shortStatus, longStatus, pIo->GetStatus(), pIo->GetLongStatus());
            pIo->IoLockEnd();
            return 0;
        };
        if (first) {
            unsigned char start[4] = {0, 0, 0, 0};
            if (!pIo->IoLockStart() || !pIo->Send(start, sizeof start, 0x60, 0))
                return failed();
        }
        unsigned char progress[4] = {0, 0, 0, 0};
        if (!pIo->Read(progress, sizeof progress, 0x6D, 0))
            return failed();
        if (state)
            *state = progress[0];
        // The transaction stays open between polls while the device is still busy.
        if (progress[0] == 0)
            pIo->IoLockEnd();
        return 1;
    });
}

KELVADRV_API int GetLastStatusCode(unsigned int, long long* out)
{
    // The pending code is read before any guard is chosen, so the same value picks both the guard
    // and the branch below.
    const uint32_t pending = dwStatusLong != 0 ? dwStatusLong : dwMessageStatusLong;
    auto body = [&]() {
        DbgPrintf(1, "=> GetLastStatusCode");
        long long value = pending;
        unsigned int shortStatus = 0;
        unsigned int longStatus = 0;
        auto pollFailed = [&]() {
            value = longStatus;
            SetDriverStatus(shortStatus, longStatus);
        };
        // Lamp 1 clears the status and reports 0, and lamp 2 reports -2000. On failure the poll's
        // long code becomes the value and the poll's pair becomes the driver status.
        if (value == 2009) {
            unsigned char lamp = 0;
            if (!Internal_GetLightStatus(&lamp, &shortStatus, &longStatus)) {
                pollFailed();
            } else if (lamp == 1) {
                value = 0;
                SetDriverStatus(0, 0);
            } else if (lamp == 2) {
                value = -2000;
            }
        } else if (value == 3011) {
            unsigned char progress = 0;
            // The start command is sent only until one poll has succeeded. A nonzero progress then
            // reports -2002, and 0 clears the status and records success.
            if (!Internal_DoCalibrationData(&progress, !gblCalibration_AlreadySendCmdToFW, &shortStatus,
                                            &longStatus)) {
                pollFailed();
            } else {
                gblCalibration_AlreadySendCmdToFW = true;
                if (progress != 0) {
                    value = -2002;
                } else {
                    value = 0;
                    SetDriverStatus(0, 0);
                    gblCalibration_Success = true;
                }
            }
        }
        // Every path writes the output, an unknown lamp state included (it keeps the code).
        if (out)
            *out = value;
        DbgPrintf(1, "Status=%d", (int)value);
        DbgPrintf(1, "<= GetLastStatusCode ");
        return 1;
    };
    // Only a poll of the lamp or of the calibration talks to the scanner; any other pending
    // code is the thread's own pair, read as the other status calls read it.
    return pending == 2009 || pending == 3011 ? ExportGuard(body) : ExceptionGuard(body);
}

// The LUN-less exports forward LUN 0, which uses the inquiry cached at initialisation instead of a
// live one.
KELVADRV_API int GetLogicalScannerAbility(tagScannerAbility* ability, unsigned char lun)
{
    return AbilityExport("GetLogicalScannerAbility", ability, nullptr, lun);
}

KELVADRV_API int GetScannerAbility(tagScannerAbility* ability) { return GetLogicalScannerAbility(ability, 0); }

KELVADRV_API int GetLogicalScannerAbilityEx(SCANNERABILITYEX* ability, unsigned char lun)
{
    return AbilityExport("GetLogicalScannerAbilityEx", nullptr, ability, lun);
}

KELVADRV_API int GetScannerAbilityEx(SCANNERABILITYEX* ability) { return GetLogicalScannerAbilityEx(ability, 0); }

}
