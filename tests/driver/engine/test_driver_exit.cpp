// A process that uses the driver ends when it calls exit, whatever its other threads wait for
// inside the driver: here a reader whose progress callback never returns holds the job's calls,
// and another thread's EndScanJob waits for it. The driver's locks and conditions are never
// destroyed, so exit does not wait for the threads blocked on them. The process is a child of
// the test; a child still alive after 3 s has hung and is killed.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "test_scanjob_support.h"
#include "vlapi_guard.h"

// The child leaves its held threads unjoined by design; ThreadSanitizer would count them as
// leaks at its exit and change its exit code.
extern "C" const char* __tsan_default_options() { return "report_thread_leaks=0"; }

namespace {

std::atomic<bool> gReaderHeld{false};

void HoldForEver(uint32_t)
{
    gReaderHeld = true;
    for (;;)
        pause();
}

// The child: a job whose reader is held in its progress callback, an EndScanJob waiting for it,
// then exit; it tells the parent on `told` when it calls exit. Any other way out is a failure
// of its own (exit code 2).
[[noreturn]] void RunChild(int told)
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

class ProcessExit : public SimTest {};

TEST_F(ProcessExit, EndsWhileAnEndingCallWaitsBehindAJobCallThatNeverReturns)
{
    int told[2];
    ASSERT_EQ(0, pipe(told));
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        close(told[0]);
        RunChild(told[1]);
    }
    close(told[1]);
    // The child's set-up ends with its exit or with its failure, both under the watchdog.
    char byte = 0;
    const bool exiting = read(told[0], &byte, 1) == 1;
    close(told[0]);
    int status = 0;
    pid_t ended = 0;
    const auto start = std::chrono::steady_clock::now();
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(3))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the child still ran 3 s after its exit";
    }
    ASSERT_EQ(child, ended);
    ASSERT_TRUE(exiting) << "the child's set-up failed";
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(0, WEXITSTATUS(status));
}

} // namespace
