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
    usbsim_reset();
    usbsim_set_timeout_cap(50);
    const int device = usbsim_add_scanner(nullptr);
    usbsim_scan_load(device, 2);
    tagScanParameter p = PageParameter(400, 100);
    p.EnableBatchScan = 0;
    if (InitializeDriver() != 1 || InitializeScanner() != 1 || SetScanParameter(&p) != 1 || StartScanJob() != 1)
        _exit(2);
    // A sanitizer runtime starts a helper thread at the first thread it sees.
    std::thread([] {}).join();
    const size_t threadsBefore = ThreadCount();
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

// Runs the child in a forked process: it tells on `told` when it calls exit. How the child ended.
struct ChildEnd {
    bool exiting = false;  // the child reached its exit
    bool hung = false;     // still running 3 s after it ended its set-up, killed
    int status = 0;        // as waitpid gives it
    std::string errors;    // what the child wrote to its standard error
};

// The child's standard error goes to a file of its own: a sanitizer's report from a thread that
// meets the exit need not change the exit status, which the exiting thread sets.
ChildEnd RunChild(void (*child)(int told))
{
    ChildEnd end;
    int told[2];
    FILE* errors = tmpfile();
    if (!errors || pipe(told) != 0)
        return end;
    const pid_t pid = fork();
    if (pid == -1)
        return end;
    if (pid == 0) {
        close(told[0]);
        dup2(fileno(errors), 2);
        child(told[1]);
        _exit(2);
    }
    close(told[1]);
    // The child's set-up ends with its exit or with its failure, both under the watchdog.
    char byte = 0;
    end.exiting = read(told[0], &byte, 1) == 1;
    close(told[0]);
    pid_t ended = 0;
    const auto start = std::chrono::steady_clock::now();
    while ((ended = waitpid(pid, &end.status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(3))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (ended == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &end.status, 0);
        end.hung = true;
    }
    rewind(errors);
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, errors)) > 0)
        end.errors.append(buffer, n);
    fclose(errors);
    return end;
}

// A clean end: the child reached its exit, in time, exit ended it with 0, and no sanitizer
// reported anything.
::testing::AssertionResult EndedCleanly(const ChildEnd& end)
{
    if (end.errors.find("Sanitizer") != std::string::npos || end.errors.find("runtime error") != std::string::npos)
        return ::testing::AssertionFailure() << "a sanitizer's report:\n" << end.errors;
    if (end.hung)
        return ::testing::AssertionFailure() << "the child still ran 3 s after its exit";
    if (!end.exiting)
        return ::testing::AssertionFailure() << "the child's set-up failed";
    if (!WIFEXITED(end.status))
        return ::testing::AssertionFailure() << "signal " << (WIFSIGNALED(end.status) ? WTERMSIG(end.status) : 0);
    if (WEXITSTATUS(end.status) != 0)
        return ::testing::AssertionFailure() << "exit code " << WEXITSTATUS(end.status);
    return ::testing::AssertionSuccess();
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
