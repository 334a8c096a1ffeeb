// A process that uses the driver ends when it calls exit, whatever its other threads do inside
// the driver: a reader whose progress callback never returns holds the job's calls while
// another thread's EndScanJob waits for it (the driver's locks and conditions are never
// destroyed, so exit does not wait for the threads blocked on them), or the job's I/O thread is
// sending the job's settings (nothing it reads is destroyed under it). The process is a child
// of the test; a child still alive after 3 s has hung and is killed.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "child_exit_support.h"
#include "test_scanjob_support.h"
#include "vlapi_guard.h"

// The child leaves its held threads unjoined by design; ThreadSanitizer would count them as
// leaks at its exit and change its exit code. Its pause at exit (the other threads run on after
// exit's destructors, for at-exit races to show) is cut from a second to a tenth, which still
// lets a thread meet what the destructors left, for the hundred children of a test.
extern "C" const char* __tsan_default_options() { return "report_thread_leaks=0:atexit_sleep_ms=100"; }

namespace {

std::atomic<bool> gReaderHeld{false};

void HoldForEver(uint32_t)
{
    gReaderHeld = true;
    for (;;)
        pause();
}

// The first child: a job whose reader is held in its progress callback, an EndScanJob waiting
// for it, then exit; it tells the parent on `told` when it calls exit. Any other way out is a
// failure of its own (exit code 2).
[[noreturn]] void HeldReaderChild(int told)
{
    int device = 0;
    const size_t threadsBefore = StartChildsJob(50, &device);
    if (StartScan() != 1)
        _exit(2);
    std::thread([] { ReadPage(1u << 20, HoldForEver); }).detach();
    if (!PollFor([] { return gReaderHeld.load(); }))
        _exit(2);
    std::thread([] { EndScanJob(); }).detach();
    if (!PollFor([] { return JobCalls::EndingWaits() > 0; }))
        _exit(2);
    // The job's own threads end on the cancel; the exit then meets only the two held threads,
    // not a thread still talking to the simulated scanner that exit tears down.
    if (!PollFor([&] { return ThreadCount() <= threadsBefore + 2; }))
        _exit(2);
    if (write(told, "x", 1) != 1)
        _exit(2);
    std::exit(0);
}

// The second child: a feeder job with ultrasonic areas kept for both sensors of the scanner; it
// exits as soon as the job's SET WINDOW reaches the scanner, the I/O thread then inside it.
[[noreturn]] void SettingsChild(int told)
{
    usbsim_reset();
    usbsim_set_timeout_cap(50);
    const int device = usbsim_add_scanner(nullptr);
    unsigned char inquiry[USBSIM_INQUIRY_SIZE];
    usbsim_default_inquiry(inquiry);
    inquiry[128] |= 0x01;  // ultrasonic multifeed sensors
    inquiry[133] |= 0x04;  // that take areas
    inquiry[147] = 2;      // two of them
    usbsim_set_inquiry(device, 0, inquiry, sizeof inquiry);
    usbsim_scan_load(device, 2);
    tagScanParameter p = PageParameter(400, 100);
    p.EnableBatchScan = 0;
    p.ExtScanParam |= KELVADRV_EXT_ULTRASONIC_AREAS;
    if (InitializeDriver() != 1 || InitializeScanner() != 1 || SetScanParameter(&p) != 1 || StartScanJob() != 1)
        _exit(2);
    for (uint16_t sensor = 0; sensor < 2; ++sensor) {
        uint16_t area[2 + 2 * 2 * 4] = {sensor, 4};
        for (unsigned i = 0; i < 2 * 4; ++i)
            area[2 + 2 * i] = (uint16_t)(100 * (i + 1));
        if (SendUltraSonicConcernArea(reinterpret_cast<const unsigned char*>(area)) != 1)
            _exit(2);
    }
    usbsim_transcript_clear();
    std::thread([] { StartScan(); }).detach();
    // No sleep between looks: the exit must come while the SET WINDOW is still in flight.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (usbsim_transcript_count_opcode(device, 0x24) == 0)
        if (std::chrono::steady_clock::now() > giveUp)
            _exit(2);
    if (write(told, "x", 1) != 1)
        _exit(2);
    std::exit(0);
}

class ProcessExit : public SimTest {};

TEST_F(ProcessExit, EndsWhileAnEndingCallWaitsBehindAJobCallThatNeverReturns)
{
    EXPECT_TRUE(EndedCleanly(RunChild(HeldReaderChild)));
}

// The exit comes while the job's I/O thread sends the window and is about to send the
// ultrasonic areas: the settings it reads must still be there. The window of the race is
// narrow, so many children try it; every one must end cleanly.
TEST_F(ProcessExit, EndsWhileTheIOThreadSendsTheJobsSettings)
{
    ArmWatchdog(300);
    const int children = 100;
    int unclean = 0;
    ::testing::AssertionResult first = ::testing::AssertionSuccess();
    for (int i = 0; i < children; ++i) {
        ::testing::AssertionResult ended = EndedCleanly(RunChild(SettingsChild));
        if (!ended && unclean++ == 0)
            first = ended;
    }
    EXPECT_EQ(0, unclean) << "of " << children << " children; the first: " << first.message();
}

} // namespace
