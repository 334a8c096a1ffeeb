// Exported device functions of kelvadrv (device list, selection, operating device name)
// and the supported-device table that decides which devices the driver serves.
#include <cstring>
#include <mutex>
#include <new>

#include "CDeviceDescription.h"
#include "CScannerManager.h"
#include "CTarro06.h"
#include "IoObject.h"
#include "dbg.h"
#include "vlapi.h"

#ifndef KELVADRV_USB_VENDOR_ID
#error "KELVADRV_USB_VENDOR_ID must be defined by the build"
#endif
#ifndef KELVADRV_USB_PRODUCT_ID
#error "KELVADRV_USB_PRODUCT_ID must be defined by the build"
#endif

#ifdef KELVADRV_ALL_PROFILES
#include "AllProfiles.h"
#else
#define KELVADRV_ALL_PROFILE_ROWS
#endif

// The walks below stop at the first row whose dwKind is 0, so the trailing default row ends the
// table. When KELVADRV_ALL_PROFILES is defined, the extra profile rows come before that row.
const CDeviceDescription DeviceConfigurationArray[] = {
    CDeviceDescription(KELVADRV_KIND_USB, "CTarro06", &CTarro06::Create, KELVADRV_USB_VENDOR_ID,
                       KELVADRV_USB_PRODUCT_ID),
    KELVADRV_ALL_PROFILE_ROWS CDeviceDescription(),
};

// True as soon as any row's CheckMatch accepts the record.
bool MatchDefaultDeviceArray(const VlDrvDeviceInformation* record)
{
    for (const CDeviceDescription* row = DeviceConfigurationArray; row->dwKind != 0; ++row)
        if (row->CheckMatch(record))
            return true;
    return false;
}

namespace {
// A function-local static, so it is built on first use and its initialization is thread-safe.
std::mutex& TemporaryListingLock()
{
    static std::mutex lock;
    return lock;
}

// The mode 1 listing copies the kind and port data of each table row without opening any device.
// If the allocation fails, list and count are left as they were.
void ListTableRows(DeviceInformation** list, unsigned int* count)
{
    unsigned int rows = 0;
    while (DeviceConfigurationArray[rows].dwKind != 0)
        ++rows;
    DeviceInformation* array = new (std::nothrow) DeviceInformation[rows];
    if (!array)
        return;
    // Zeroes every field that the copies and FillDeviceName do not set.
    std::memset(array, 0, rows * sizeof *array);
    for (unsigned int i = 0; i < rows; ++i) {
        array[i].dwKind = DeviceConfigurationArray[i].dwKind;
        std::memcpy(&array[i].PortData, &DeviceConfigurationArray[i].PortData, sizeof array[i].PortData);
        CDeviceDescription::FillDeviceName(&array[i]);
    }
    *list = array;
    *count = rows;
}

// Before the first InitializeScanner only the name is kept for it.
int SwitchDevice(const char* wanted)
{
    // With no manager yet, only the name is stored and 1 is returned without checking that such a
    // device exists.
    if (!pManager) {
        CopyTextField(szTargetDeviceName, sizeof szTargetDeviceName, wanted);
        return 1;
    }
    IoObject* io = nullptr;
    CScanner* profile = nullptr;
    pManager->GetScannerData(&io, &profile, wanted);
    // An unknown name sets 129/2019 and keeps the current device.
    if (!io || !profile) {
        SetDriverStatus(129, 2019);
        return 0;
    }
    // Naming the pair already in use returns 1 without reinitializing.
    if (io == pIo && profile == pScanner)
        return 1;
    // The globals switch before the reinitialization, whose result alone decides 1 or 0.
    pIo = io;
    pScanner = profile;
    CopyTextField(szTargetDeviceName, sizeof szTargetDeviceName, wanted);
    return InternalInitializeScanner() ? 1 : 0;
}
}

extern "C" {

// Mode 0 lists connected scanners and mode 1 lists the table rows. Any other mode yields a null
// list, a count of 0 and result 1.
KELVADRV_API int GetDeviceList(DeviceInformation** list, unsigned int* count, int mode)
{
    return ExportGuard([&]() {
        DbgCallScope log;
        DbgPrintf(1, "=> GetDeviceList ");
        DeviceInformation* result = nullptr;
        unsigned int found = 0;
        if (mode == 0) {
            if (pManager) {
                pManager->GetDeviceInformationArray(&result, &found);
            } else {
                // A listing of its own opens and claims every scanner it finds, so a second at
                // the same moment would find them taken: one at a time.
                std::lock_guard<std::mutex> listing(TemporaryListingLock());
                // If the temporary manager cannot be allocated, the result stays null with a count
                // of 0.
                CScannerManager* temporary = new (std::nothrow) CScannerManager();
                if (temporary) {
                    temporary->GetDeviceInformationArray(&result, &found);
                    delete temporary;
                }
            }
        } else if (mode == 1) {
            ListTableRows(&result, &found);
        }
        // Without a list pointer the array is freed and the count reported is 0, so
        // GetDeviceList(nullptr, &n, 0) gives n = 0.
        if (list)
            *list = result;
        else
            delete[] result;
        if (count)
            *count = list ? found : 0;
        DbgPrintf(1, "<= GetDeviceList ret=%d", 1);
        return 1;
    });
}

// Expects an array from GetDeviceList. A null pointer is allowed, since delete[] on null does
// nothing.
KELVADRV_API int DestroyDeviceList(void* list)
{
    delete[] static_cast<DeviceInformation*>(list);
    return 1;
}

KELVADRV_API int SelectDevice(const char* name)
{
    return ExceptionGuard([&]() {
        // A null name is looked up as the empty string.
        const char* wanted = name ? name : "";
        DbgPrintf(1, "=> SelectDevice  Name=%s", wanted);
        // Naming the current device again changes nothing, so it needs no rebuild and
        // passes during a scan job too.
        bool current = false;
        // This pass only looks the name up under the plain export guard. The rebuild guard is
        // entered only when the device must change.
        int result = ExportGuard([&]() {
            IoObject* io = nullptr;
            CScanner* profile = nullptr;
            if (pManager)
                pManager->GetScannerData(&io, &profile, wanted);
            current = pManager && io && profile && io == pIo && profile == pScanner;
            return 1;
        });
        // If the lookup threw, result is 0 and no switch is attempted.
        if (result == 1 && !current)
            result = RebuildGuard([&]() { return SwitchDevice(wanted); });
        DbgPrintf(1, "<= SelectDevice ret=%d", result);
        return result;
    });
}

KELVADRV_API int GetOperatingDeviceName(char* out, unsigned int size)
{
    return ExportGuard([&]() {
        DbgPrintf(1, "=> GetOperatingDeviceName");
        // Stays empty when no manager exists.
        char name[256] = "";
        if (pManager)
            pManager->FillDeviceName(pIo, pScanner, name);
        if (out && size > 0) {
            std::memset(out, 0, size);
            // At most 256 bytes are copied, and the last byte of out is always a terminator, so a
            // size of 8 yields at most 7 characters.
            unsigned int room = size < sizeof name ? size : (unsigned int)sizeof name;
            std::strncpy(out, name, room);
            out[size - 1] = '\0';
        }
        DbgPrintf(1, "OperatingDeviceName ret=%s", name);
        DbgPrintf(1, "<= GetOperatingDeviceName ret=%d", 1);
        return 1;
    });
}

}
