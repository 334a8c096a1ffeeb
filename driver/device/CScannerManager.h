// CScannerManager: the device list. Asks every transport for its devices, keeps those the
// supported-device table names, and owns one command object and one profile per device.
#ifndef CSCANNERMANAGER_H
#define CSCANNERMANAGER_H

#include <cstdint>

#include "CDeviceDescription.h"

class IoObject;
class CScanner;

class CScannerManager {
public:
    struct Node {
        IoObject* pIo;
        CScanner* pScanner;
        Node* pNext;
        VlDrvDeviceInformation Record;
    };

    CScannerManager();
    ~CScannerManager();
    CScannerManager(const CScannerManager&) = delete;
    CScannerManager& operator=(const CScannerManager&) = delete;

    void RefreshData();
    bool AddItem(IoObject* io, CScanner* profile, const VlDrvDeviceInformation* record);
    void DeleteAllItem();
    void GetScannerData(IoObject** io, CScanner** profile, const char* name);
    void GetDefaultScannerData(IoObject** io, CScanner** profile);
    void GetDeviceInformationArray(DeviceInformation** list, unsigned int* count);
    // Writes the name of the device owning this pair (empty when none does) into out[256].
    void FillDeviceName(IoObject* io, CScanner* profile, char* out);

private:
    uint32_t dwCount = 0;
    Node* pFirst = nullptr;
    Node* pLast = nullptr;
};

#endif
