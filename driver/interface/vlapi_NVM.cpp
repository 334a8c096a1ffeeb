// Reading the scanner's NVRAM record for scanner initialisation: the record comes in
// device byte order and is converted to host order in place.
#include <cstring>

#include "IoObject.h"
#include "VlDrvByteOrder.h"
#include "dbg.h"
#include "vlapi.h"

namespace {
void ConvertNvmToHost(NVMDATA* r)
{
    uint8_t* raw = reinterpret_cast<uint8_t*>(r);
    for (unsigned offset : {0u, 4u, 8u, 12u, 73u, 77u, 81u}) {
        uint32_t v = DeviceDWordAt(raw + offset);
        std::memcpy(raw + offset, &v, 4);
    }
    for (unsigned offset = 16; offset <= 42; offset += 2) {
        uint16_t v = DeviceWordAt(raw + offset);
        std::memcpy(raw + offset, &v, 2);
    }
    for (unsigned offset : {70u, 122u}) {
        uint16_t v = DeviceWordAt(raw + offset);
        std::memcpy(raw + offset, &v, 2);
    }
}

void LogNvm(const NVMDATA* r)
{
    char sn[sizeof r->SN + 1];
    char identify[sizeof r->IdentifyInfo + 1];
    char formal[sizeof r->FormalName + 1];
    CopyTextField(sn, sizeof sn, r->SN);
    CopyTextField(identify, sizeof identify, r->IdentifyInfo);
    CopyTextField(formal, sizeof formal, r->FormalName);
    DbgPrintf(1, "NVMData.PadScanCount = %i", (int)r->PadScanCount);
    DbgPrintf(1, "NVMData.ADFSingleModeScanCount = %i", (int)r->ADFSingleModeScanCount);
    DbgPrintf(1, "NVMData.ADFDuplexModeScanCount = %i", (int)r->ADFDuplexModeScanCount);
    DbgPrintf(1, "NVMData.FlatbedScanCount = %i", (int)r->FlatbedScanCount);
    DbgPrintf(1, "NVMData.LeadingEdgeFletbed = %i", r->LeadingEdgeFletbed);
    DbgPrintf(1, "NVMData.SideEdgeFletbed = %i", r->SideEdgeFletbed);
    DbgPrintf(1, "NVMData.LeadingEgdeADFFrontPage = %i", r->LeadingEgdeADFFrontPage);
    DbgPrintf(1, "NVMData.SideEdgeADFFrontPage = %i", r->SideEdgeADFFrontPage);
    DbgPrintf(1, "NVMData.LeadingEdgeADFRearPage = %i", r->LeadingEdgeADFRearPage);
    DbgPrintf(1, "NVMData.SideEdgeADFRearPage = %i", r->SideEdgeADFRearPage);
    DbgPrintf(1, "NVMData.BornMonth = %i", r->BornMonth);
    DbgPrintf(1, "NVMData.BornDay = %i", r->BornDay);
    DbgPrintf(1, "NVMData.BornYear = %i", r->BornYear);
    DbgPrintf(1, "NVMData.FirstScanMonth = %i", r->FirstScanMonth);
    DbgPrintf(1, "NVMData.FirstScanDay = %i", r->FirstScanDay);
    DbgPrintf(1, "NVMData.FirstScanYear = %i", r->FirstScanYear);
    DbgPrintf(1, "NVMData.VerticalMagnification = %i", r->VerticalMagnification);
    DbgPrintf(1, "NVMData.HorizontalMagnification = %i", r->HorizontalMagnification);
    DbgPrintf(1, "NVMData.PowerSavingTime = %i", r->PowerSavingTime);
    DbgPrintf(1, "NVMData.SN = %s", sn);
    DbgPrintf(1, "NVMData.AutoFeed = %i", r->AutoFeed);
    DbgPrintf(1, "NVMData.CCDType = %i", r->CCDType);
    DbgPrintf(1, "NVMData.ScanSpeed = %i", r->ScanSpeed);
    DbgPrintf(1, "NVMData.RollerCount = %i", (int)r->RollerCount);
    DbgPrintf(1, "NVMData.MultifeedCount = %i", (int)r->MultifeedCount);
    DbgPrintf(1, "NVMData.JamCount = %i", (int)r->JamCount);
    DbgPrintf(1, "NVMData.IdentifyInfo = %s", identify);
    DbgPrintf(1, "NVMData.FormalName = %s", formal);
    DbgPrintf(1, "NVMData.ReservedB = %i", r->ReservedB);
    DbgPrintf(1, "NVMData.FunctionCode = %i", r->FunctionCode);
    DbgPrintf(1, "NVMData.PreFeed = %i", r->PreFeed);
    DbgPrintf(1, "NVMData.PreFeedTime = %i", r->PreFeedTime);
    DbgPrintf(1, "NVMData.ButtonNumber = %i", r->ButtonNumber);
    DbgPrintf(1, "NVMData.PowerOffTime = %i", r->PowerOffTime);
}
}

int ReadNVMDataInternal(NVMDATA* record)
{
    DbgPrintf(1, "=> ReadNVMDataInternal");
    std::memset(record, 0, sizeof *record);
    if (!pIo || !pIo->Read(reinterpret_cast<unsigned char*>(record), sizeof *record, 0x69, 0)) {
        std::memset(record, 0, sizeof *record);
        if (pIo)
            SetDriverStatusFromIo();
        else
            SetDriverStatus(129, 2019);
        DbgPrintf(1, "<= ReadNVMDataInternal ret=%d", 0);
        return 0;
    }
    ConvertNvmToHost(record);
    LogNvm(record);
    return 1;
}
