// The reference side of the driver benchmarks: the first simulated scanner opened and claimed
// with plain libusb-1.0 calls, and one command exchanged the way a tool talking to the device
// directly would.
#ifndef RAWUSBDEVICE_H
#define RAWUSBDEVICE_H

#include <libusb.h>

#include "usbsim.h"

struct RawUsbDevice {
    static const int kTimeoutMs = 1000;
    libusb_context* context = nullptr;
    libusb_device_handle* handle = nullptr;

    // addScanner puts the scanner on the simulated bus before the bus is read.
    explicit RawUsbDevice(void (*addScanner)())
    {
        addScanner();
        if (libusb_init(&context) != 0)
            return;
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(context, &list);
        for (ssize_t i = 0; i < count && !handle; ++i) {
            libusb_device_descriptor descriptor;
            if (libusb_get_device_descriptor(list[i], &descriptor) == 0 &&
                descriptor.idVendor == KELVADRV_USB_VENDOR_ID && libusb_open(list[i], &handle) != 0)
                handle = nullptr;
        }
        if (list)
            libusb_free_device_list(list, 1);
        if (handle) {
            libusb_set_configuration(handle, 1);
            libusb_claim_interface(handle, 0);
        }
    }
    ~RawUsbDevice()
    {
        if (handle) {
            libusb_release_interface(handle, 0);
            libusb_close(handle);
        }
        libusb_exit(context);
    }
    RawUsbDevice(const RawUsbDevice&) = delete;
    RawUsbDevice& operator=(const RawUsbDevice&) = delete;

    // One whole bulk transfer.
    bool Transfer(unsigned char endpoint, const unsigned char* bytes, int length)
    {
        int moved = 0;
        return libusb_bulk_transfer(handle, endpoint, const_cast<unsigned char*>(bytes), length, &moved, kTimeoutMs) ==
                   0 &&
               moved == length;
    }

    // A 10-byte command block, its data phase (in, out or none) and the status byte; true when
    // every transfer had its full length.
    bool Exchange(const unsigned char* block, unsigned char* in, int inLength, const unsigned char* out,
                  int outLength, char* status)
    {
        if (!Transfer(USBSIM_ADDR_BULK_OUT, block, 10))
            return false;
        if (inLength > 0 && !Transfer(USBSIM_ADDR_BULK_IN, in, inLength))
            return false;
        if (outLength > 0 && !Transfer(USBSIM_ADDR_BULK_OUT, out, outLength))
            return false;
        return Transfer(USBSIM_ADDR_BULK_IN, reinterpret_cast<unsigned char*>(status), 1);
    }
};

#endif
