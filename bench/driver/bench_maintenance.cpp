// Maintenance exports against the simulated scanner: an NVRAM read-modify-write through
// SetNVRAMValue and a generic tagged read through GeneralOperation, each next to the same
// commands sent with raw libusb_bulk_transfer calls (the reference: what a tool
// talking to the device directly would run).
#include <benchmark/benchmark.h>
#include <libusb.h>

#include <cstring>

#include "NvmWriteClass.h"
#include "kelvadrv.h"
#include "RawUsbDevice.h"
#include "usbsim.h"
#include "usbsim_maintenance.h"

namespace {

// Used both where the simulated device stores its value and in bytes 4 and 5 of the raw read
// block, high byte first, so both sides read the same entry.
const unsigned short kTag = 0x300;

// A scanner that answers the generic tagged path, with a value stored under kTag.
void AddScanner()
{
    usbsim_reset();
    usbsim_device_config config;
    usbsim_device_config_init(&config);
    config.sense[2] = 1;
    // ORed in, so the other bits of the default inquiry byte stay as they were.
    config.inquiry[0][128] |= 0x08;
    int device = usbsim_add_device(&config);
    // 16 bytes: the length the raw read asks for in byte 8 of its block, and what fills the
    // driver's eight unsigned shorts.
    const unsigned char value[16] = {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8};
    usbsim_set_tagged(device, 0xD2, kTag, value, sizeof value);
}

// InitializeScanner runs only when InitializeDriver returned 1; TerminateDriver runs on
// destruction whether or not opening succeeded.
struct OpenDriver {
    bool ok;
    OpenDriver()
    {
        AddScanner();
        ok = InitializeDriver() == 1 && InitializeScanner() == 1;
    }
    ~OpenDriver() { TerminateDriver(); }
};

struct RawDevice : RawUsbDevice {
    RawDevice() : RawUsbDevice(AddScanner) {}
    // Read and Send also need the device's status byte to be 0, besides full-length transfers.
    bool Read(const unsigned char* block, unsigned char* data, int length)
    {
        char status = 0;
        return Exchange(block, data, length, nullptr, 0, &status) && status == 0;
    }
    bool Send(const unsigned char* block, const unsigned char* data, int length)
    {
        char status = 0;
        return Exchange(block, nullptr, 0, data, length, &status) && status == 0;
    }
};

void BM_Driver_NvramReadModifyWrite(benchmark::State& state)
{
    OpenDriver driver;
    if (!driver.ok)
        state.SkipWithError("scanner did not open");
    unsigned short minutes = 0;
    for (auto _ : state) {
        // A new value each pass, so every write changes the stored counter; it wraps from 65535 to
        // 0.
        ++minutes;
        bool ok = SetNVRAMValue(&minutes, sizeof minutes, 10) == 1;
        benchmark::DoNotOptimize(ok);
        if (!ok)
            state.SkipWithError("driver round trip failed");
    }
}

void BM_Raw_NvramReadModifyWrite(benchmark::State& state)
{
    RawDevice raw;
    // The read and send blocks both give 0x80, that is 128, in byte 8: the size of the record,
    // which is read and sent back whole.
    const unsigned char read[10] = {0x28, 0, 0x69, 0, 0x0A, 0x0D, 0, 0, 0x80, 0};
    const unsigned char send[10] = {0x2A, 0, 0x85, 0, 0, KELVADRV_NVM_CLASS_COUNTERS, 0, 0, 0x80, 0};
    unsigned char record[128];
    unsigned short minutes = 0;
    for (auto _ : state) {
        ++minutes;
        bool ok = raw.Read(read, record, sizeof record);
        // Only bytes 70 and 71 change, high byte first: minutes 300 gives 1 and 44; the rest of
        // the record goes back as it was read.
        record[70] = (unsigned char)(minutes >> 8);
        record[71] = (unsigned char)minutes;
        // Send runs only after a successful read, so a failed read never writes the record back.
        ok = ok && raw.Send(send, record, sizeof record);
        benchmark::DoNotOptimize(ok);
        if (!ok)
            state.SkipWithError("raw round trip failed");
    }
}

void BM_Driver_GeneralOperationRead(benchmark::State& state)
{
    OpenDriver driver;
    if (!driver.ok)
        state.SkipWithError("scanner did not open");
    unsigned short words[8];
    for (auto _ : state) {
        // The 8 asks for as many words as the array holds; DoNotOptimize on the array keeps the
        // reads from being dropped.
        bool ok = GeneralOperation(1, kTag, 3, 8, words) == 1;
        benchmark::DoNotOptimize(words);
        if (!ok)
            state.SkipWithError("driver round trip failed");
    }
}

void BM_Raw_GeneralRead(benchmark::State& state)
{
    RawDevice raw;
    const unsigned char read[10] = {0x28, 0, 0xD2, 0, (unsigned char)(kTag >> 8), (unsigned char)kTag, 0, 0, 16, 0};
    unsigned char value[16];
    for (auto _ : state) {
        bool ok = raw.Read(read, value, sizeof value);
        benchmark::DoNotOptimize(value);
        if (!ok)
            state.SkipWithError("raw round trip failed");
    }
}

}

BENCHMARK(BM_Driver_NvramReadModifyWrite);
BENCHMARK(BM_Raw_NvramReadModifyWrite);
BENCHMARK(BM_Driver_GeneralOperationRead);
BENCHMARK(BM_Raw_GeneralRead);

BENCHMARK_MAIN();
