// Device list of kelvadrv: listing through the transport table, matching against the
// supported-device table, and ownership of each device's command object and profile.
#include "CScannerManager.h"

#include <cstring>
#include <new>

#include "IoObject.h"
#include "UsbIOLibUsb.h"

// The list is filled at construction, so a new manager already holds the devices present at that
// moment.
CScannerManager::CScannerManager() { RefreshData(); }

CScannerManager::~CScannerManager() { DeleteAllItem(); }

// Each node's command object and profile are freed with it; the profile goes through
// DeleteScannerProfile because its class is not known here.
void CScannerManager::DeleteAllItem()
{
    Node* node = pFirst;
    while (node) {
        Node* next = node->pNext;
        delete node->pIo;
        DeleteScannerProfile(node->pScanner);
        delete node;
        node = next;
    }
    pFirst = pLast = nullptr;
    dwCount = 0;
}

// Rebuilds the list from scratch. Each transport in IoObjects, up to the entry without pEnumerate,
// lists its records, and each ready record is checked against the supported-device table.
void CScannerManager::RefreshData()
{
    DeleteAllItem();
    for (const IoObjectTransport* transport = IoObjects; transport->pEnumerate; ++transport) {
        VlDrvDeviceInformation* records = nullptr;
        unsigned int count = 0;
        // A failed listing or a null array skips the transport. The array is freed with delete[]
        // below, so the transport must allocate it with new[].
        if (!transport->pEnumerate(&records, &count) || !records)
            continue;
        for (unsigned int i = 0; i < count; ++i) {
            // Records whose interface is not ready are never listed.
            if (!records[i].bInterfaceReady)
                continue;
            for (const CDeviceDescription* row = DeviceConfigurationArray; row->dwKind != 0; ++row) {
                if (!row->CheckMatch(&records[i]))
                    continue;
                IoObject* io = transport->pCreate(&records[i]);
                CScanner* profile = nullptr;
                if (row->pCreate) {
                    // A factory that runs out of memory leaves the device out instead of throwing
                    // out of the refresh.
                    try {
                        profile = row->pCreate();
                    } catch (const std::bad_alloc&) {
                        profile = nullptr;
                    }
                }
                // A device is kept only when the command object, the profile and its node all
                // exist; on any failure both objects are freed here.
                if (!io || !profile || !AddItem(io, profile, &records[i])) {
                    delete io;
                    DeleteScannerProfile(profile);
                }
                // Only the first matching row is used for a record, even when later rows would
                // also match.
                break;
            }
        }
        delete[] records;
    }
}

bool CScannerManager::AddItem(IoObject* io, CScanner* profile, const VlDrvDeviceInformation* record)
{
    // Nodes are appended at the tail, so the list keeps the transports' listing order and the
    // first node is the default device.
    Node* node = new (std::nothrow) Node;
    if (!node)
        return false;
    node->pIo = io;
    node->pScanner = profile;
    node->pNext = nullptr;
    // The node keeps its own copy of the record, because the transport's array is freed once the
    // listing ends.
    std::memcpy(&node->Record, record, sizeof node->Record);
    if (pLast)
        pLast->pNext = node;
    else
        pFirst = node;
    pLast = node;
    ++dwCount;
    return true;
}

// An empty or null name picks the first device. Any other name is parsed, and the first node it
// matches is returned. Both outputs stay null when nothing matches, and the manager keeps
// ownership of the pointers.
void CScannerManager::GetScannerData(IoObject** io, CScanner** profile, const char* name)
{
    *io = nullptr;
    *profile = nullptr;
    if (!pFirst)
        return;
    if (!name || name[0] == '\0') {
        *io = pFirst->pIo;
        *profile = pFirst->pScanner;
        return;
    }
    CDeviceDescription wanted(name);
    for (Node* node = pFirst; node; node = node->pNext)
        if (wanted.CheckMatch(&node->Record)) {
            *io = node->pIo;
            *profile = node->pScanner;
            return;
        }
}

void CScannerManager::GetDefaultScannerData(IoObject** io, CScanner** profile) { GetScannerData(io, profile, nullptr); }

void CScannerManager::GetDeviceInformationArray(DeviceInformation** list, unsigned int* count)
{
    *list = nullptr;
    *count = 0;
    if (dwCount == 0)
        return;
    // The caller owns the array and frees it with delete[]. Names are built into the copies, and
    // the stored records keep empty name fields.
    DeviceInformation* array = new (std::nothrow) DeviceInformation[dwCount];
    if (!array)
        return;
    unsigned int i = 0;
    for (Node* node = pFirst; node; node = node->pNext, ++i) {
        std::memcpy(&array[i], &node->Record.Info, sizeof array[i]);
        CDeviceDescription::FillDeviceName(&array[i]);
    }
    *list = array;
    *count = dwCount;
}

// The node must hold both pointers; a matching command object alone is not enough.
void CScannerManager::FillDeviceName(IoObject* io, CScanner* profile, char* out)
{
    out[0] = '\0';
    for (Node* node = pFirst; node; node = node->pNext)
        if (node->pIo == io && node->pScanner == profile) {
            DeviceInformation info;
            std::memcpy(&info, &node->Record.Info, sizeof info);
            CDeviceDescription::FillDeviceName(&info);
            std::memcpy(out, info.szDeviceName, sizeof info.szDeviceName);
            // Terminates out at the size of the name field, which out must be able to hold.
            out[sizeof info.szDeviceName - 1] = '\0';
            return;
        }
}
