// CDeviceDescription: one supported device or one parsed device name. Builds device names
// from device records, parses names given by the caller and matches both against records;
// also declares the internal 2048-byte device record and the supported-device table.
#ifndef CDEVICEDESCRIPTION_H
#define CDEVICEDESCRIPTION_H

#include <cstddef>
#include <cstdint>

#include "kelvadrv.h"

class CScanner;
typedef CScanner* (*ScannerCreateFunction)();
// Deletes a profile that a table row's factory made. The device list owns its profiles
// without knowing their class, so the profiles define it.
void DeleteScannerProfile(CScanner* profile);

#pragma pack(push, 1)
// The device record a transport produces and the device list keeps; the name field of the
// leading DeviceInformation stays empty, names are built on demand. The second half is
// private to the driver.
struct VlDrvDeviceInformation {
    DeviceInformation Info;
    // Set by the transport when the device's command interface could be prepared; a device
    // without it (missing endpoints or descriptors) cannot be served and is not listed.
    uint8_t bInterfaceReady;
    uint8_t bReserved[1023];
};
#pragma pack(pop)
static_assert(sizeof(VlDrvDeviceInformation) == 2048, "VlDrvDeviceInformation is 2048 bytes");

class CDeviceDescription {
public:
    enum { NameSize = 64, SerialSize = 128, MaxWords = 16 };

    CDeviceDescription();
    explicit CDeviceDescription(const char* deviceName);
    CDeviceDescription(uint32_t kind, const char* name, ScannerCreateFunction factory, uint16_t vendorId,
                       uint16_t productId);
    CDeviceDescription(uint32_t kind, const char* name, ScannerCreateFunction factory, const uint16_t ids[4]);
    CDeviceDescription(uint32_t kind, const char* name, ScannerCreateFunction factory, const char* first,
                       const char* second);

    bool CheckMatch(const VlDrvDeviceInformation* record) const;
    // Writes the name of a device record (kind, port data, serial) into its name field.
    static void FillDeviceName(DeviceInformation* record);

    char szName[NameSize];
    DevicePortData PortData;
    char szSerialFilter[SerialSize];
    uint32_t dwKind;
    ScannerCreateFunction pCreate;

private:
    CDeviceDescription(uint32_t kind, const char* name, ScannerCreateFunction factory);
    void SetName(const char* name);
    void SetPortText(const char* first, const char* second);
};

// Supported-device table: one row per supported model, ended by a row of kind 0.
extern const CDeviceDescription DeviceConfigurationArray[];
bool MatchDefaultDeviceArray(const VlDrvDeviceInformation* record);

// Copies text into a fixed field, always terminated, never past the field.
void CopyTextField(char* field, size_t size, const char* text);

#endif
