// CUsbIO: the USB transport of kelvadrv over libusb 0.1. Lists the USB devices for the
// device list, opens and claims one device, and moves command blocks, data and the status
// byte over its bulk pipes under the command object's time-out policy.
#ifndef USBIOLIBUSB_H
#define USBIOLIBUSB_H

#include <atomic>
#include <cstdint>

#include "IoObject.h"

struct usb_bus;
struct usb_device;
struct usb_dev_handle;

// One opened (or about to be opened) device and the endpoints of its command interface.
struct LibUsbHandle {
    struct usb_device* pDevice;
    struct usb_dev_handle* pHandle;
    bool blClaimed;
    int iInterface;
    int iBulkIn;
    int iBulkOut;
    int iInterruptIn;
    // wMaxPacketSize of the bulk endpoints: a packet arrives whole or not at all.
    unsigned int dwBulkInPacket;
    unsigned int dwBulkOutPacket;
};

// The devices of one bus scan.
struct LibUsbDeviceList {
    uint32_t dwCount;
    uint32_t dwCapacity;
    struct usb_bus* pBusses;
    struct usb_device** ppDevices;
};

class CUsbIO : public IoObject {
public:
    // Listing asks every supported device for its names; a device that does not answer
    // these two short reads within this time is listed without them.
    static const unsigned int ProbeTimeoutMs = 5000;

    CUsbIO();
    ~CUsbIO() override;

    static bool GetDeviceList(VlDrvDeviceInformation** records, unsigned int* count);
    static IoObject* Create(VlDrvDeviceInformation* record);

    bool InitializeDevice(VlDrvDeviceInformation* record) override;
    bool TerminateDevice() override;
    bool CheckDevice() override;
    bool DoIo(unsigned char* command, unsigned char* data, unsigned int inLength, unsigned int outLength) override;
    bool GetButtonStatus(unsigned char* out) override;

    // Sets the USB library up once for the process, whichever thread comes first.
    static void InitializeLibUsb();
    static LibUsbDeviceList* LibUsbCreateListDeviceHandle(uint16_t vendor, uint16_t product, uint32_t* count);
    static void LibUsbCloseListUsbDeviceHandle(LibUsbDeviceList* list);
    static LibUsbHandle* LibUsbCreateHandleFromListDeviceHandle(LibUsbDeviceList* list, uint32_t index);
    static void LibUsbCloseHandle(LibUsbHandle* handle);
    static bool LibUsbInitializeVlSCSIInterface(LibUsbHandle* handle);
    // A transfer whose wait is patient (waitsForDevice) waits for the device's first packet
    // in slices of at most WaitSliceMs, for as long as the device stays attached, until it
    // answers or *abort turns true; the rest of the transfer has the time-out timeoutMs.
    static const unsigned int WaitSliceMs = 100;
    static bool LibUsbReadFile(LibUsbHandle* handle, unsigned char* data, unsigned int length, unsigned int timeoutMs,
                               bool waitsForDevice = false, const std::atomic<bool>* abort = nullptr);
    static bool LibUsbWriteFile(LibUsbHandle* handle, const unsigned char* data, unsigned int length,
                                unsigned int timeoutMs, bool waitsForDevice = false,
                                const std::atomic<bool>* abort = nullptr);
    static bool LibUsbGetUSBID(LibUsbHandle* handle, uint16_t* vendor, uint16_t* product);
    static const char* LibUsbGetUSBSpeed(LibUsbHandle* handle);
    static bool LibUsbCheckDevice(LibUsbHandle* handle);
    // One command on a handle without an object; statusByte (optional) receives the byte.
    static bool DoSimpleIo(LibUsbHandle* handle, const unsigned char* command, unsigned char* data,
                           unsigned int inLength, unsigned int outLength, int* statusByte = nullptr);

private:
    LibUsbHandle* pHandle = nullptr;
};

// Transport table: enumerate and create functions per transport, ended by a null row.
struct IoObjectTransport {
    bool (*pEnumerate)(VlDrvDeviceInformation** records, unsigned int* count);
    IoObject* (*pCreate)(VlDrvDeviceInformation* record);
};
extern const IoObjectTransport IoObjects[2];

#endif
