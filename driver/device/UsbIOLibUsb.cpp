// USB transport of kelvadrv over libusb 0.1: bus scans, descriptor checks, opening and
// claiming the command interface, and the bulk-pipe wire protocol of one command.
#include "UsbIOLibUsb.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <usb.h>

#include "dbg.h"

const IoObjectTransport IoObjects[2] = {
    {&CUsbIO::GetDeviceList, &CUsbIO::Create},
    {nullptr, nullptr},
};

namespace {
const unsigned int kPacketSize = 512;

// libusb 0.1 keeps one bus list for the process and rebuilds it at each scan: a scan and the
// walk of its result are one step, one thread at a time.
std::mutex& BusScanLock()
{
    static std::mutex lock;
    return lock;
}

void CopyTrimmed(char* field, size_t size, const unsigned char* text, size_t length)
{
    size_t n = length < size - 1 ? length : size - 1;
    std::memset(field, 0, size);
    std::memcpy(field, text, n);
    field[n] = '\0';
    size_t end = std::strlen(field);
    while (end > 0 && field[end - 1] == ' ')
        field[--end] = '\0';
}

// The serial number sits in the NVRAM record; a field without a terminator is no serial.
void SerialFromNvram(unsigned char* nvram, char* out, size_t size)
{
    IoObject::CheckAndFixString(reinterpret_cast<char*>(nvram + 46), 24);
    CopyTextField(out, size, reinterpret_cast<const char*>(nvram + 46));
}
}

CUsbIO::CUsbIO()
{
    DbgPrintf(1, "=>CUsbIO::CUsbIO");
    CopyTextField(szPort, sizeof szPort, "USB Unlink");
    CopyTextField(szPortType, sizeof szPortType, "USB");
    DbgPrintf(1, "<=CUsbIO::CUsbIO");
}

CUsbIO::~CUsbIO()
{
    DbgPrintf(1, "=>CUsbIO::~CUsbIO");
    CUsbIO::TerminateDevice();
    DbgPrintf(1, "<=CUsbIO::~CUsbIO");
}

void CUsbIO::InitializeLibUsb()
{
    static std::once_flag once;
    std::call_once(once, [] { usb_init(); });
}

LibUsbDeviceList* CUsbIO::LibUsbCreateListDeviceHandle(uint16_t, uint16_t, uint32_t* count)
{
    DbgPrintf(1, "=>CUsbIO::LibUsbCreateListDeviceHandle");
    *count = 0;
    LibUsbDeviceList* list = new (std::nothrow) LibUsbDeviceList{0, 0, nullptr, nullptr};
    if (!list)
        return nullptr;
    InitializeLibUsb();
    std::lock_guard<std::mutex> scan(BusScanLock());
    // Every listing rescans the bus, so a scanner plugged in after the first listing is found.
    usb_find_busses();
    usb_find_devices();
    list->pBusses = usb_get_busses();
    bool full = false;
    for (struct usb_bus* bus = list->pBusses; bus && !full; bus = bus->next) {
        DbgPrintf(1, " LibUsbCreateListDeviceHandle find bus %lx next %lx ", (unsigned long)bus,
                  (unsigned long)bus->next);
        for (struct usb_device* dev = bus->devices; dev; dev = dev->next) {
            DbgPrintf(1, " LibUsbCreateListDeviceHandle find %d USB ID %04X:%04X device %lx next %lx ",
                      list->dwCount, dev->descriptor.idVendor, dev->descriptor.idProduct, (unsigned long)dev,
                      (unsigned long)dev->next);
            if (list->dwCount == list->dwCapacity) {
                uint32_t capacity = list->dwCapacity + 32;
                struct usb_device** grown = new (std::nothrow) struct usb_device*[capacity];
                if (!grown) {
                    full = true;
                    break;
                }
                if (list->ppDevices)
                    std::memcpy(grown, list->ppDevices, list->dwCount * sizeof *grown);
                delete[] list->ppDevices;
                list->ppDevices = grown;
                list->dwCapacity = capacity;
            }
            list->ppDevices[list->dwCount++] = dev;
        }
    }
    *count = list->dwCount;
    DbgPrintf(1, "<=CUsbIO::LibUsbCreateListDeviceHandle");
    return list;
}

void CUsbIO::LibUsbCloseListUsbDeviceHandle(LibUsbDeviceList* list)
{
    if (!list)
        return;
    delete[] list->ppDevices;
    delete list;
}

LibUsbHandle* CUsbIO::LibUsbCreateHandleFromListDeviceHandle(LibUsbDeviceList* list, uint32_t index)
{
    if (!list || index >= list->dwCount)
        return nullptr;
    return new (std::nothrow) LibUsbHandle{list->ppDevices[index], nullptr, false, 0, 0, 0, 0, 0, 0};
}

void CUsbIO::LibUsbCloseHandle(LibUsbHandle* handle)
{
    if (!handle)
        return;
    if (handle->pHandle) {
        if (handle->blClaimed)
            usb_release_interface(handle->pHandle, handle->iInterface);
        usb_close(handle->pHandle);
    }
    delete handle;
}

bool CUsbIO::LibUsbInitializeVlSCSIInterface(LibUsbHandle* handle)
{
    struct usb_device* dev = handle->pDevice;
    // Descriptors come from the device: every level is checked before it is used.
    const struct usb_interface_descriptor* setting = nullptr;
    int configurationValue = 0;
    if (dev && dev->descriptor.bNumConfigurations >= 1 && dev->config && dev->config[0].bNumInterfaces >= 1 &&
        dev->config[0].interface && dev->config[0].interface[0].num_altsetting >= 1 &&
        dev->config[0].interface[0].altsetting) {
        setting = &dev->config[0].interface[0].altsetting[0];
        configurationValue = dev->config[0].bConfigurationValue;
    }
    handle->iBulkIn = handle->iBulkOut = handle->iInterruptIn = 0;
    handle->dwBulkInPacket = handle->dwBulkOutPacket = 0;
    if (setting) {
        handle->iInterface = setting->bInterfaceNumber;
        for (int i = 0; setting->endpoint && i < setting->bNumEndpoints; ++i) {
            const struct usb_endpoint_descriptor& ep = setting->endpoint[i];
            int type = ep.bmAttributes & USB_ENDPOINT_TYPE_MASK;
            bool in = (ep.bEndpointAddress & USB_ENDPOINT_DIR_MASK) != 0;
            if (type == USB_ENDPOINT_TYPE_BULK) {
                const unsigned int packet = ep.wMaxPacketSize & 0x7FF;
                if (in) {
                    handle->iBulkIn = ep.bEndpointAddress;
                    handle->dwBulkInPacket = packet;
                } else {
                    handle->iBulkOut = ep.bEndpointAddress;
                    handle->dwBulkOutPacket = packet;
                }
            } else if (type == USB_ENDPOINT_TYPE_INTERRUPT && in) {
                handle->iInterruptIn = ep.bEndpointAddress;
            }
            DbgPrintf(1, "LibUsbInitializeVlSCSIInterface - End point %d Direction: %s Type: %s ", i,
                      in ? "In" : "Out",
                      type == USB_ENDPOINT_TYPE_BULK ? "Bulk" : type == USB_ENDPOINT_TYPE_INTERRUPT ? "Interrupt" : "X");
        }
    }
    DbgPrintf(1, "LibUsbInitializeVlSCSIInterface - Configuration Value = %d", configurationValue);
    DbgPrintf(1, "LibUsbInitializeVlSCSIInterface - Interface value  = %d", handle->iInterface);
    DbgPrintf(1, "LibUsbInitializeVlSCSIInterface - Bulk In Pipe Index = %02X", handle->iBulkIn);
    DbgPrintf(1, "LibUsbInitializeVlSCSIInterface - Bulk Out Pipe Index = %02X", handle->iBulkOut);
    DbgPrintf(1, "LibUsbInitializeVlSCSIInterface - Interrupt in pipe index=%02X", handle->iInterruptIn);
    if (!handle->iBulkIn || !handle->iBulkOut) {
        DbgPrintf(1, "Not all pipe found");
        return false;
    }
    if (!handle->iInterruptIn)
        DbgPrintf(1, "Warning: Interrupt End Point is missing...");
    handle->pHandle = usb_open(dev);
    if (!handle->pHandle) {
        DbgPrintf(1, "CUsbIO::LibUsbInitializeVlSCSIInterface: Can not open usb device %04X:%04X",
                  dev->descriptor.idVendor, dev->descriptor.idProduct);
        return false;
    }
    usb_reset(handle->pHandle);
    if (usb_set_configuration(handle->pHandle, configurationValue) != 0) {
        DbgPrintf(1, "CUsbIO::LibUsbInitializeVlSCSIInterface: usb_set_configuration failure for configuration value %d",
                  configurationValue);
        return false;
    }
    if (usb_claim_interface(handle->pHandle, handle->iInterface) != 0) {
        DbgPrintf(1, "CUsbIO::LibUsbInitializeVlSCSIInterface: usb_claim_interface failure for interface %d",
                  handle->iInterface);
        return false;
    }
    handle->blClaimed = true;
    return true;
}

namespace {
unsigned int PacketSize(unsigned int fromDescriptor) { return fromDescriptor ? fromDescriptor : kPacketSize; }

// libusb 0.1 gives a whole call one time-out and, when it runs out, fails the call with
// -ETIMEDOUT and drops the count of whatever arrived before: a read cut by its time-out loses
// bytes. So a patient transfer asks for one packet at a time while it waits, with a short
// time-out between which it looks at the cancel; a packet comes whole or not at all, so no
// slice loses a byte. Once the device answers, the rest is one transfer under the command's
// own time-out, as the device now sends without waiting.
struct Slice {
    unsigned int dwLength;
    unsigned int dwTimeoutMs;
};

Slice NextSlice(bool waiting, unsigned int left, unsigned int packet, unsigned int timeoutMs)
{
    if (!waiting)
        return {left, timeoutMs};
    // A time-out of 0 is no limit to libusb.
    const bool shortWait = timeoutMs != 0 && timeoutMs < CUsbIO::WaitSliceMs;
    return {left < packet ? left : packet, shortWait ? timeoutMs : CUsbIO::WaitSliceMs};
}

// True when a patient transfer's slice ran out with nothing moved and the wait goes on.
bool KeepsWaiting(int result, bool waiting, const std::atomic<bool>* abort, bool* logged)
{
    if (result != -ETIMEDOUT || !waiting || (abort && *abort))
        return false;
    if (!*logged)
        DbgPrintf(1, "  waiting for the device");
    *logged = true;
    return true;
}
}

bool CUsbIO::LibUsbReadFile(LibUsbHandle* handle, unsigned char* data, unsigned int length, unsigned int timeoutMs,
                            bool waitsForDevice, const std::atomic<bool>* abort)
{
    const unsigned int packet = PacketSize(handle->dwBulkInPacket);
    bool waiting = waitsForDevice;
    bool logged = false;
    unsigned int got = 0;
    while (got < length) {
        const Slice slice = NextSlice(waiting, length - got, packet, timeoutMs);
        int n = usb_bulk_read(handle->pHandle, handle->iBulkIn, reinterpret_cast<char*>(data + got),
                              (int)slice.dwLength, (int)slice.dwTimeoutMs);
        if (KeepsWaiting(n, waiting, abort, &logged))
            continue;
        DbgPrintf(1, "LibUsbReadFile : Read data return = %d", n);
        if (n < 0) {
            DbgPrintf(1, "LibUsbReadFile : Read data from pipe error. error = %d", n);
            return false;
        }
        // A read that brings nothing would repeat for ever; a short packet ends the
        // device's transfer before all bytes came.
        if (n == 0 || ((unsigned int)n < length - got && (unsigned int)n % packet != 0)) {
            DbgPrintf(1, "LibUsbReadFile : Read data from pipe error. error = %d", n);
            return false;
        }
        got += (unsigned int)n;
        waiting = false;
    }
    return true;
}

bool CUsbIO::LibUsbWriteFile(LibUsbHandle* handle, const unsigned char* data, unsigned int length,
                             unsigned int timeoutMs, bool waitsForDevice, const std::atomic<bool>* abort)
{
    const unsigned int packet = PacketSize(handle->dwBulkOutPacket);
    bool waiting = waitsForDevice;
    bool logged = false;
    unsigned int sent = 0;
    for (;;) {
        const Slice slice = NextSlice(waiting, length - sent, packet, timeoutMs);
        int n = usb_bulk_write(handle->pHandle, handle->iBulkOut, reinterpret_cast<const char*>(data + sent),
                               (int)slice.dwLength, (int)slice.dwTimeoutMs);
        if (KeepsWaiting(n, waiting, abort, &logged))
            continue;
        if (n < 0 || (unsigned int)n != slice.dwLength) {
            DbgPrintf(1, "LibUsbWriteFile: Write command to pipe error error=%d", n);
            return false;
        }
        sent += (unsigned int)n;
        waiting = false;
        if (sent >= length)
            break;
    }
    DbgPrintf(1, "LibUsbReadFile : Write data return = %d", (int)sent);
    return true;
}

bool CUsbIO::LibUsbGetUSBID(LibUsbHandle* handle, uint16_t* vendor, uint16_t* product)
{
    *vendor = 0;
    *product = 0;
    if (handle && handle->pDevice) {
        *vendor = handle->pDevice->descriptor.idVendor;
        *product = handle->pDevice->descriptor.idProduct;
    }
    return true;
}

const char* CUsbIO::LibUsbGetUSBSpeed(LibUsbHandle*) { return "USB"; }

bool CUsbIO::LibUsbCheckDevice(LibUsbHandle*) { return true; }

bool CUsbIO::DoSimpleIo(LibUsbHandle* handle, const unsigned char* command, unsigned char* data,
                        unsigned int inLength, unsigned int outLength, int* statusByte)
{
    DbgPrintf(1, "=>CUsbIO::DoSimpleIo code=0x%02X", command[0]);
    if (statusByte)
        *statusByte = -1;
    bool ok = LibUsbWriteFile(handle, command, BlockSize, ProbeTimeoutMs);
    if (!ok)
        DbgPrintf(1, "DoIo: Write command error");
    if (ok && inLength) {
        ok = LibUsbReadFile(handle, data, inLength, ProbeTimeoutMs);
        if (!ok)
            DbgPrintf(1, "DoIo : Read data error");
    } else if (ok && outLength) {
        ok = LibUsbWriteFile(handle, data, outLength, ProbeTimeoutMs);
        if (!ok)
            DbgPrintf(1, " DoIO: Write data error");
    }
    unsigned char status = 0xFF;
    if (ok) {
        ok = LibUsbReadFile(handle, &status, 1, ProbeTimeoutMs);
        if (!ok)
            DbgPrintf(1, "DoIO: Read status from error");
    }
    if (ok) {
        if (statusByte)
            *statusByte = status;
        if (status != 0 && status != 2) {
            DbgPrintf(1, "Status return %d, undefined value", status);
            ok = false;
        }
    }
    DbgPrintf(1, "<=CUsbIO::DoSimpleIo ret=%d", ok);
    return ok;
}

bool CUsbIO::DoIo(unsigned char* command, unsigned char* data, unsigned int inLength, unsigned int outLength)
{
    DbgPrintf(1, "=>CUsbIO::DoIo code=0x%02X", command[0]);
    if (blOutOfStep) {
        DbgPrintf(1, "DoIo: refused, an earlier transfer tore");
        SetLongStatus(2023);
        DbgPrintf(1, "<=CUsbIO::DoIo ret=%d", 0);
        return false;
    }
    const CommandTimeout timeout = TimeoutPolicy(command);
    const bool waits = timeout.blWaitsForDevice;
    bool ok = pHandle != nullptr && pHandle->pHandle != nullptr;
    if (ok) {
        ok = LibUsbWriteFile(pHandle, command, BlockSize, timeout.dwOutMs, waits, &blAbortWait);
        if (!ok)
            DbgPrintf(1, "DoIo: Write command error");
    }
    if (ok && inLength) {
        ok = LibUsbReadFile(pHandle, data, inLength, timeout.dwInMs, waits, &blAbortWait);
        if (!ok)
            DbgPrintf(1, "DoIo : Read data error");
    } else if (ok && outLength) {
        ok = LibUsbWriteFile(pHandle, data, outLength, timeout.dwOutMs, waits, &blAbortWait);
        if (!ok)
            DbgPrintf(1, " DoIO: Write data error");
    }
    unsigned char status = 0xFF;
    if (ok) {
        ok = LibUsbReadFile(pHandle, &status, 1, timeout.dwInMs, waits, &blAbortWait);
        if (!ok)
            DbgPrintf(1, "DoIO: Read status from error");
    }
    if (!ok)
        blOutOfStep = true;
    if (ok) {
        if (status == 0 || (status == 2 && command[0] == OpRequestSense)) {
            SetLongStatus(0);
        } else if (status == 2) {
            // The sense exchange belongs to this command and runs under the lock it holds.
            bool sensed = RequestSenseLocked();
            DbgPrintf(1, "<=CUsbIO::DoIo ret=%d", sensed);
            return sensed;
        } else {
            DbgPrintf(1, "Status return %d, undefined value", status);
            ok = false;
        }
    }
    if (!ok)
        SetLongStatus(2023);
    DbgPrintf(1, "<=CUsbIO::DoIo ret=%d", ok);
    return ok;
}

bool CUsbIO::GetDeviceList(VlDrvDeviceInformation** records, unsigned int* count)
{
    DbgPrintf(1, "=>CUsbIO::GetDeviceList");
    *records = nullptr;
    *count = 0;
    uint32_t found = 0;
    LibUsbDeviceList* list = LibUsbCreateListDeviceHandle(0, 0, &found);
    DbgPrintf(1, " list device handle %lx, count=%d", (unsigned long)list, found);
    if (!list || found == 0) {
        LibUsbCloseListUsbDeviceHandle(list);
        DbgPrintf(1, "<=CUsbIO::GetDeviceList");
        return true;
    }
    VlDrvDeviceInformation* array = new (std::nothrow) VlDrvDeviceInformation[found];
    if (!array) {
        LibUsbCloseListUsbDeviceHandle(list);
        DbgPrintf(1, "<=CUsbIO::GetDeviceList");
        return true;
    }
    std::memset(array, 0, found * sizeof *array);
    for (uint32_t i = 0; i < found; ++i) {
        VlDrvDeviceInformation& record = array[i];
        LibUsbHandle* handle = LibUsbCreateHandleFromListDeviceHandle(list, i);
        uint16_t vendor = 0;
        uint16_t product = 0;
        LibUsbGetUSBID(handle, &vendor, &product);
        DbgPrintf(1, " device %d USB ID=%04X:%04X", i, vendor, product);
        record.Info.dwKind = KELVADRV_KIND_USB;
        record.Info.PortData.Usb.wVendorId = vendor;
        record.Info.PortData.Usb.wProductId = product;
        if (handle && MatchDefaultDeviceArray(&record) && LibUsbInitializeVlSCSIInterface(handle)) {
            record.bInterfaceReady = 1;
            unsigned char inquiry[96] = {};
            unsigned char nvram[128] = {};
            int status = -1;
            // Names and serial come only from reads that succeeded with good status.
            if (DoSimpleIo(handle, bInquiryCommand, inquiry, sizeof inquiry, 0, &status) && status == 0) {
                CopyTrimmed(record.Info.szVendorName, sizeof record.Info.szVendorName, inquiry + 8, 8);
                CopyTrimmed(record.Info.szProductName, sizeof record.Info.szProductName, inquiry + 16, 16);
                record.Info.bScanMethods = inquiry[62];
            }
            if (DoSimpleIo(handle, bReadNVMCommand, nvram, sizeof nvram, 0, &status) && status == 0)
                SerialFromNvram(nvram, record.Info.szSerialNumber, sizeof record.Info.szSerialNumber);
        }
        LibUsbCloseHandle(handle);
    }
    LibUsbCloseListUsbDeviceHandle(list);
    *records = array;
    *count = found;
    DbgPrintf(1, "<=CUsbIO::GetDeviceList");
    return true;
}

IoObject* CUsbIO::Create(VlDrvDeviceInformation* record)
{
    CUsbIO* io = new (std::nothrow) CUsbIO();
    if (!io)
        return nullptr;
    if (!io->InitializeDevice(record)) {
        delete io;
        return nullptr;
    }
    return io;
}

bool CUsbIO::InitializeDevice(VlDrvDeviceInformation* record)
{
    DbgPrintf(1, "=>CUsbIO::InitializeDevice");
    CopyTextField(szPort, sizeof szPort, "USB");
    VlDrvDeviceInformation wanted = *record;
    char serial[sizeof wanted.Info.szSerialNumber + 1];
    CopyTextField(serial, sizeof serial, wanted.Info.szSerialNumber);
    uint16_t wantVendor = wanted.Info.PortData.Usb.wVendorId;
    uint16_t wantProduct = wanted.Info.PortData.Usb.wProductId;
    DbgPrintf(1, "CUsbIO::InitializeDevice: find USB device %04X:%04X serial number %s", wantVendor, wantProduct,
              serial);
    if (pHandle) {
        LibUsbCloseHandle(pHandle);
        pHandle = nullptr;
    }
    uint32_t found = 0;
    LibUsbDeviceList* list = LibUsbCreateListDeviceHandle(0, 0, &found);
    for (uint32_t i = 0; list && i < found && !pHandle; ++i) {
        LibUsbHandle* handle = LibUsbCreateHandleFromListDeviceHandle(list, i);
        uint16_t vendor = 0;
        uint16_t product = 0;
        LibUsbGetUSBID(handle, &vendor, &product);
        DbgPrintf(1, "CUsbIO::InitializeDevice  check device %d USB ID %04X:%04X", i, vendor, product);
        bool take = false;
        if (handle && vendor == wantVendor && product == wantProduct && LibUsbInitializeVlSCSIInterface(handle)) {
            if (serial[0] == '\0') {
                take = true;
            } else {
                unsigned char nvram[128] = {};
                char deviceSerial[sizeof serial];
                int status = -1;
                if (DoSimpleIo(handle, bReadNVMCommand, nvram, sizeof nvram, 0, &status) && status == 0) {
                    SerialFromNvram(nvram, deviceSerial, sizeof deviceSerial);
                    take = std::strcmp(deviceSerial, serial) == 0;
                }
            }
        }
        if (take)
            pHandle = handle;
        else
            LibUsbCloseHandle(handle);
    }
    LibUsbCloseListUsbDeviceHandle(list);
    bool ok = pHandle != nullptr;
    if (ok) {
        DbgPrintf(1, "  Initialize device use handle %lx", (unsigned long)pHandle);
        blOutOfStep = false;
        CopyTextField(szPort, sizeof szPort, LibUsbGetUSBSpeed(pHandle));
        IoObject::InitializeDevice(&wanted);
    } else {
        SetLongStatus(2019);
        TerminateDevice();
    }
    DbgPrintf(1, "<=CUsbIO::InitializeDevice ret=%d", ok);
    return ok;
}

bool CUsbIO::TerminateDevice()
{
    DbgPrintf(1, "=>CUsbIO::TerminateDevice");
    if (pHandle) {
        LibUsbCloseHandle(pHandle);
        pHandle = nullptr;
    }
    IoObject::TerminateDevice();
    DbgPrintf(1, "<=CUsbIO::TerminateDevice");
    return true;
}

bool CUsbIO::CheckDevice()
{
    DbgPrintf(1, "=>CUsbIO::CheckDevice");
    DbgPrintf(1, "  CheckDevice for handle %lx", (unsigned long)pHandle);
    // A torn transfer leaves the device mid-command; only a fresh open (which resets it)
    // brings both sides back to a command boundary.
    bool ok = pHandle && pHandle->pHandle && !blOutOfStep;
    DbgPrintf(1, "<=CUsbIO::CheckDevice ret=%d", ok);
    return ok;
}

bool CUsbIO::GetButtonStatus(unsigned char* out)
{
    DbgPrintf(1, "=>CUsbIO::GetButtonStatus");
    if (out)
        std::memset(out, 0, 8);
    DbgPrintf(1, "<=CUsbIO::GetButtonStatus");
    return true;
}
