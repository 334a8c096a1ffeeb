// The scanner's NVRAM record: its byte order, its log lines and its read into the driver's
// state.
#include "NvmRecord.h"

#include <cstring>

#include "CDeviceDescription.h"
#include "DriverState.h"
#include "IoObject.h"
#include "VlDrvByteOrder.h"
#include "dbg.h"

// Reverses the byte order of the 32-bit fields at the listed offsets and of the 16-bit fields in
// place, so running it twice restores the record; raw must span the whole 128-byte record.
void SwapNvm(uint8_t* raw)
{
    for (unsigned offset : {0u, 4u, 8u, 12u, 73u, 77u, 81u})
        SwapDWordAt(raw + offset);
    // Offsets 16 through 42 in steps of 2 cover fourteen consecutive 16-bit fields.
    for (unsigned offset = 16; offset <= 42; offset += 2)
        SwapWordAt(raw + offset);
    for (unsigned offset : {70u, 122u})
        SwapWordAt(raw + offset);
}

void LogNvm(const char* prefix, const NVMDATA* r, bool withScanSpeed)
{
    // Each buffer is one byte longer than its field, so a field that fills its whole width still
    // has room for a terminator before it is printed with %s.
    char sn[sizeof r->SN + 1];
    char identify[sizeof r->IdentifyInfo + 1];
    char formal[sizeof r->FormalName + 1];
    CopyTextField(sn, sizeof sn, r->SN);
    CopyTextField(identify, sizeof identify, r->IdentifyInfo);
    CopyTextField(formal, sizeof formal, r->FormalName);
    // Each helper prints one field as prefix.field = value; with prefix "NVMData", a JamCount of 3
    // logs "NVMData.JamCount = 3".
    auto number = [prefix](const char* field, int value) { DbgPrintf(1, "%s.%s = %i", prefix, field, value); };
    auto text = [prefix](const char* field, const char* value) { DbgPrintf(1, "%s.%s = %s", prefix, field, value); };
    number("PadScanCount", (int)r->PadScanCount);
    number("ADFSingleModeScanCount", (int)r->ADFSingleModeScanCount);
    number("ADFDuplexModeScanCount", (int)r->ADFDuplexModeScanCount);
    number("FlatbedScanCount", (int)r->FlatbedScanCount);
    number("LeadingEdgeFletbed", r->LeadingEdgeFletbed);
    number("SideEdgeFletbed", r->SideEdgeFletbed);
    number("LeadingEgdeADFFrontPage", r->LeadingEgdeADFFrontPage);
    number("SideEdgeADFFrontPage", r->SideEdgeADFFrontPage);
    number("LeadingEdgeADFRearPage", r->LeadingEdgeADFRearPage);
    number("SideEdgeADFRearPage", r->SideEdgeADFRearPage);
    number("BornMonth", r->BornMonth);
    number("BornDay", r->BornDay);
    number("BornYear", r->BornYear);
    number("FirstScanMonth", r->FirstScanMonth);
    number("FirstScanDay", r->FirstScanDay);
    number("FirstScanYear", r->FirstScanYear);
    number("VerticalMagnification", r->VerticalMagnification);
    number("HorizontalMagnification", r->HorizontalMagnification);
    number("PowerSavingTime", r->PowerSavingTime);
    text("SN", sn);
    number("AutoFeed", r->AutoFeed);
    number("CCDType", r->CCDType);
    // Only ReadNVMDataInTransaction is shown passing true; callers that pass false get no
    // ScanSpeed line.
    if (withScanSpeed)
        number("ScanSpeed", r->ScanSpeed);
    number("RollerCount", (int)r->RollerCount);
    number("MultifeedCount", (int)r->MultifeedCount);
    number("JamCount", (int)r->JamCount);
    text("IdentifyInfo", identify);
    text("FormalName", formal);
    number("ReservedB", r->ReservedB);
    number("FunctionCode", r->FunctionCode);
    number("PreFeed", r->PreFeed);
    number("PreFeedTime", r->PreFeedTime);
    number("ButtonNumber", r->ButtonNumber);
    number("PowerOffTime", r->PowerOffTime);
}

// Returns 1 or 0; record is overwritten either way, and on failure it becomes all zeros while the
// caller's status pair is set, to 129/2019 when no command object exists.
int ReadNVMDataInTransaction(NVMDATA* record)
{
    DbgPrintf(1, "=> ReadNVMDataInternal");
    // Read into a copy: the record may be the driver's own, read by other threads meanwhile.
    NVMDATA fresh;
    std::memset(&fresh, 0, sizeof fresh);
    const bool ok = pIo && pIo->Read(reinterpret_cast<unsigned char*>(&fresh), sizeof fresh, kTypeNvmRead,
                                     IoObject::DefaultQualifier, 0);
    if (ok) {
        SwapNvm(reinterpret_cast<uint8_t*>(&fresh));
        LogNvm("NVMData", &fresh, true);
    } else {
        // Zeroed again so that bytes from a failed or partial read never reach the record.
        std::memset(&fresh, 0, sizeof fresh);
        if (pIo)
            SetDriverStatusFromIo();
        else
            SetDriverStatus(129, 2019);
    }
    {
        // The lock covers only the copy, not the device read, so readers of the record wait only
        // for the copy and never for the device.
        std::lock_guard<std::mutex> lock(NvmScannerLock());
        *record = fresh;
    }
    DbgPrintf(1, "<= ReadNVMDataInternal ret=%d", ok ? 1 : 0);
    return ok ? 1 : 0;
}
