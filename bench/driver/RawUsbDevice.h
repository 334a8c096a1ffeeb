// The reference side of the driver benchmarks: the first simulated scanner opened and claimed
// with plain libusb 0.1 calls, and one command exchanged the way a tool talking to the device
// directly would.
#ifndef RAWUSBDEVICE_H
#define RAWUSBDEVICE_H

#include <usb.h>

#include "usbsim.h"

struct RawUsbDevice {
    static const int kTimeoutMs = 1000;
    usb_dev_handle* handle = nullptr;

    // addScanner puts the scanner on the simulated bus before the bus is read.
    explicit RawUsbDevice(void (*addScanner)())
    {
        addScanner();
        usb_init();
        usb_find_busses();
        usb_find_devices();
        for (usb_bus* bus = usb_get_busses(); bus && !handle; bus = bus->next)
            for (struct usb_device* dev = bus->devices; dev && !handle; dev = dev->next)
                if (dev->descriptor.idVendor == KELVADRV_USB_VENDOR_ID)
                    handle = usb_open(dev);
        if (handle) {
            usb_set_configuration(handle, 1);
            usb_claim_interface(handle, 0);
        }
    }
    ~RawUsbDevice()
    {
        if (handle) {
            usb_release_interface(handle, 0);
            usb_close(handle);
        }
    }
    RawUsbDevice(const RawUsbDevice&) = delete;
    RawUsbDevice& operator=(const RawUsbDevice&) = delete;

    // A 10-byte command block, its data phase (in, out or none) and the status byte; true when
    // every transfer had its full length.
    bool Exchange(const unsigned char* block, unsigned char* in, int inLength, const unsigned char* out,
                  int outLength, char* status)
    {
        if (usb_bulk_write(handle, USBSIM_ADDR_BULK_OUT, (const char*)block, 10, kTimeoutMs) != 10)
            return false;
        if (inLength > 0 && usb_bulk_read(handle, USBSIM_ADDR_BULK_IN, (char*)in, inLength, kTimeoutMs) != inLength)
            return false;
        if (outLength > 0 &&
            usb_bulk_write(handle, USBSIM_ADDR_BULK_OUT, (const char*)out, outLength, kTimeoutMs) != outLength)
            return false;
        return usb_bulk_read(handle, USBSIM_ADDR_BULK_IN, status, 1, kTimeoutMs) == 1;
    }
};

#endif
