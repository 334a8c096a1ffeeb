// Round trips of single scanner commands (INQUIRY in its two steps plus REQUEST SENSE, and
// TEST UNIT READY) through the driver's command object, against the same exchanges made
// with raw libusb_bulk_transfer calls on the simulated scanner as the reference.
#include <benchmark/benchmark.h>
#include <libusb.h>

#include <cstring>
#include <memory>

#include "UsbIOLibUsb.h"
#include "RawUsbDevice.h"
#include "usbsim.h"

namespace {


// A simulated scanner whose sense reports nothing wrong, so REQUEST SENSE succeeds.
void AddQuietScanner()
{
    // Called by both the driver side and the raw side, so each side sees a device built from the
    // same config.
    usbsim_reset();
    usbsim_device_config config;
    usbsim_device_config_init(&config);
    config.sense[2] = 1;
    usbsim_add_device(&config);
}

// Opens the driver's command object on the simulated scanner; the unique_ptr owns what
// CUsbIO::Create returned.
std::unique_ptr<IoObject> OpenDriverObject()
{
    AddQuietScanner();
    VlDrvDeviceInformation record;
    // Zero-filled first, so every field the three lines below leave alone is zero when Create
    // reads the record.
    std::memset(&record, 0, sizeof record);
    record.Info.dwKind = KELVADRV_KIND_USB;
    record.Info.PortData.Usb.wVendorId = KELVADRV_USB_VENDOR_ID;
    record.Info.PortData.Usb.wProductId = KELVADRV_USB_PRODUCT_ID;
    return std::unique_ptr<IoObject>(CUsbIO::Create(&record));
}

// Each RawDevice puts its own quiet scanner on the bus through the base constructor before opening
// it.
struct RawDevice : RawUsbDevice {
    RawDevice() : RawUsbDevice(AddQuietScanner) {}
    bool Command(const unsigned char* block, unsigned char* data, int length)
    {
        // Command counts a round trip as good when every transfer has its full length; the status
        // byte is read but not judged, unlike Read and Send in the maintenance benchmark.
        char status = 0;
        return Exchange(block, data, length, nullptr, 0, &status);
    }
};

void BM_Driver_InquiryAndSense(benchmark::State& state)
{
    auto io = OpenDriverObject();
    unsigned char record[165];
    for (auto _ : state) {
        bool ok = io->Inquiry(record, sizeof record) && io->RequestSense();
        benchmark::DoNotOptimize(ok);
        if (!ok)
            state.SkipWithError("driver round trip failed");
    }
    // Three commands per iteration, the same count the raw side sets for its probe, full INQUIRY
    // and REQUEST SENSE, so the items/s of the two rows compare directly.
    state.SetItemsProcessed(state.iterations() * 3);
}

void BM_Raw_InquiryAndSense(benchmark::State& state)
{
    RawDevice raw;
    // Byte 4 of each block is the length its Command reads: INQUIRY first for 5 bytes, then for
    // the full 165, then 22 for REQUEST SENSE.
    const unsigned char probe[10] = {0x12, 0, 0, 0, 5, 0, 0, 0, 0, 0};
    const unsigned char inquiry[10] = {0x12, 0, 0, 0, 165, 0, 0, 0, 0, 0};
    const unsigned char sense[10] = {0x03, 0, 0, 0, 22, 0, 0, 0, 0, 0};
    unsigned char data[165];
    for (auto _ : state) {
        bool ok = raw.Command(probe, data, 5) && raw.Command(inquiry, data, 165) && raw.Command(sense, data, 22);
        benchmark::DoNotOptimize(ok);
        if (!ok)
            state.SkipWithError("raw round trip failed");
    }
    state.SetItemsProcessed(state.iterations() * 3);
}

void BM_Driver_TestUnitReady(benchmark::State& state)
{
    auto io = OpenDriverObject();
    for (auto _ : state) {
        bool ok = io->TestUnit();
        benchmark::DoNotOptimize(ok);
        if (!ok)
            state.SkipWithError("driver round trip failed");
    }
}

void BM_Raw_TestUnitReady(benchmark::State& state)
{
    RawDevice raw;
    // An all-zero block is TEST UNIT READY, which has no data phase, so Command gets a null buffer
    // and zero length.
    const unsigned char block[10] = {};
    for (auto _ : state) {
        bool ok = raw.Command(block, nullptr, 0);
        benchmark::DoNotOptimize(ok);
        if (!ok)
            state.SkipWithError("raw round trip failed");
    }
}

}

// Each driver benchmark is registered just before its raw reference, so the two rows print one
// after the other.
BENCHMARK(BM_Driver_InquiryAndSense);
BENCHMARK(BM_Raw_InquiryAndSense);
BENCHMARK(BM_Driver_TestUnitReady);
BENCHMARK(BM_Raw_TestUnitReady);

BENCHMARK_MAIN();
