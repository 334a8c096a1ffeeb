// Shared helpers of the driver unit tests: a fixture that gives every test a fresh
// simulated bus and a clean driver, a hang watchdog, the supported scanner's device record
// and transcript accessors.
#ifndef DRV_TEST_SUPPORT_H
#define DRV_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "CDeviceDescription.h"
#include "kelvadrv.h"
#include "usbsim.h"
#include "vlapi.h"

// A READ data type no command family of the simulated scanner models: it answers what a
// test hands it with usbsim_set_read_data, whatever the block's other fields.
constexpr unsigned char kUnmodelledDataType = 0xEE;

// A hang is a failure: the alarm kills the test program with a message that names the step
// which did not end within its bound. A test that works through a loop (pages, jobs, profiles)
// moves the watchdog on at each step with WatchdogStep, so that a loaded machine, slow at every
// step, is never taken for a hang, while one step that never ends still is.
namespace drv_watchdog {
inline char message[512];
inline std::atomic<size_t> length{0};
inline unsigned stepSeconds = 60;

inline void OnAlarm(int)
{
    ssize_t ignored = write(2, message, length.load());
    (void)ignored;
    _exit(3);
}
} // namespace drv_watchdog

// Re-arms the watchdog for the step that begins now: `step` names it in the hang message,
// `seconds` bounds it (0: the bound the test armed).
inline void WatchdogStep(const std::string& step, unsigned seconds = 0)
{
    alarm(0);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = drv_watchdog::OnAlarm;
    sigaction(SIGALRM, &action, nullptr);
    if (seconds == 0)
        seconds = drv_watchdog::stepSeconds;
    const int n = snprintf(drv_watchdog::message, sizeof drv_watchdog::message,
                           "watchdog: test hung in step \"%s\" (not done within %u s)\n", step.c_str(), seconds);
    drv_watchdog::length.store(n < 0 ? 0 : std::min((size_t)n, sizeof drv_watchdog::message - 1));
    alarm(seconds);
}

// Arms the watchdog with the bound of each step of the test; its first step is named after the
// test until the test names its own.
inline void ArmWatchdog(unsigned seconds)
{
    drv_watchdog::stepSeconds = seconds;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    WatchdogStep(test ? std::string(test->test_suite_name()) + "." + test->name() : std::string("set-up"), seconds);
}

inline void DisarmWatchdog() { alarm(0); }

// The device record of the supported scanner as the device list hands it to the transport;
// without a serial the transport takes the first such device on the bus.
inline VlDrvDeviceInformation UsbRecord()
{
    VlDrvDeviceInformation record;
    std::memset(&record, 0, sizeof record);
    record.Info.dwKind = KELVADRV_KIND_USB;
    record.Info.PortData.Usb.wVendorId = KELVADRV_USB_VENDOR_ID;
    record.Info.PortData.Usb.wProductId = KELVADRV_USB_PRODUCT_ID;
    return record;
}

inline std::vector<usbsim_transcript_entry> Transcript()
{
    std::vector<usbsim_transcript_entry> entries;
    for (size_t i = 0; i < usbsim_transcript_count(); ++i) {
        usbsim_transcript_entry entry;
        if (usbsim_transcript_get(i, &entry) == 0)
            entries.push_back(entry);
    }
    return entries;
}

inline std::vector<int> TranscriptOpcodes()
{
    std::vector<int> codes;
    for (const auto& e : Transcript())
        codes.push_back(e.command[0]);
    return codes;
}

inline std::vector<unsigned char> Block(const usbsim_transcript_entry& e)
{
    return std::vector<unsigned char>(e.command, e.command + 10);
}

inline unsigned long long LongStatus()
{
    unsigned long long code = 0;
    GetScannerStatusEx(0, 0, 0, &code);
    return code;
}

inline unsigned ShortStatus()
{
    unsigned char code = 0;
    GetScannerStatus(0, 0, 0, &code);
    return code;
}

// Every driver test starts from an empty bus and a driver that was never initialised.
// A profile's feature list from feature numbers, end mark included.
template <class Numbers> std::vector<Device_Features> FeatureList(const Numbers& numbers)
{
    std::vector<Device_Features> list;
    for (unsigned n : numbers)
        list.push_back(DF(n));
    list.push_back(DeviceFeaturesEnd);
    return list;
}

inline std::vector<Device_Features> FeatureList(std::initializer_list<unsigned> numbers)
{
    return FeatureList<std::initializer_list<unsigned>>(numbers);
}

class SimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ArmWatchdog(60);
        usbsim_reset();
        usbsim_set_timeout_cap(50);
    }
    void TearDown() override
    {
        SetScanJobAlive(false);
        TerminateDriver();
        szTargetDeviceName[0] = '\0';
        usbsim_reset();
        DisarmWatchdog();
    }
};

#endif
