// A job start that finds the scanner out of step opens it again (a reset, then the NVRAM read
// that checks its serial number): a cancel ends that start at once, as it ends any wait for the
// scanner, while the scanner is brought back in step apart from the caller; the next job's page
// comes whole, and the re-open's reset is the only one. TerminateDriver then cuts the serial
// number's read short; another thread's call that waited for the command lock meanwhile keeps
// nothing of the cancel; a job cancelled before its start opens nothing again; and a job ends
// without waiting for another thread's call that opens the scanner again.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "UsbIOLibUsb.h"
#include "cleanup_test_support.h"

namespace {

constexpr unsigned kSheets = 3;
constexpr unsigned kPixels = 1000;
constexpr unsigned kLines = 400;
constexpr unsigned kBytesPerLine = kPixels * 3;
// A step of the re-open that takes the scanner this long: far beyond what a cancel may wait.
constexpr unsigned kSlowStepMs = 2000;

tagScanParameter OneSheet()
{
    tagScanParameter p = PageParameter(kPixels, kLines, 1);
    p.EnableBatchScan = 0;
    return p;
}

// The NVRAM record's READ block has gone out; with its status byte read when answered.
bool NvramReadSent(bool answered)
{
    for (const auto& e : Transcript())
        if (e.command[0] == 0x28 && e.command[2] == 0x69 && (!answered || e.status >= 0))
            return true;
    return false;
}

// Leaves the scanner out of step: a lamp query whose command block fails. The next transaction
// opens it again, and each step of that takes the scanner kSlowStepMs.
void TearATransfer(int device)
{
    unsigned char state = 0;
    ASSERT_EQ(0, usbsim_fault_transfer(device, 1, USBSIM_DIR_OUT, USBSIM_TRANSFER_FAIL, 0));
    ASSERT_EQ(0, GetLightStatus(&state));
}

// True while the thread sleeps in a futex wait (a lock or a condition), as the kernel shows it.
bool WaitsInAFutex(pid_t thread)
{
    std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long call = -1;
    return (file >> call) && call == SYS_futex;
}

struct ReopenCase {
    const char* name;
    bool slowReset;  // else the NVRAM read is answered late
    bool terminateNext = false;  // TerminateDriver right after the cancelled start
};

void PrintTo(const ReopenCase& c, std::ostream* out) { *out << c.name; }

class CancelDuringTheReopen : public ScanJobTest, public ::testing::WithParamInterface<ReopenCase> {};

TEST_P(CancelDuringTheReopen, EndsTheJobStartAtOnceAndTheScannerComesBackInStep)
{
    const ReopenCase& c = GetParam();
    Open(kSheets);
    // The serial number check waits for its answer as long as a listing's probe does.
    usbsim_set_timeout_cap(CUsbIO::ProbeTimeoutMs);
    Start(OneSheet());
    // A transfer that fails leaves the scanner out of step: the job start opens it again. The
    // command block fails, so the scanner has no command of its own to work on meanwhile.
    TearATransfer(device);
    usbsim_transcript_clear();
    const int resetsBefore = Resets(device);
    if (c.slowReset)
        ASSERT_EQ(0, usbsim_set_reset_time(device, kSlowStepMs));
    else
        ASSERT_EQ(0, usbsim_set_answer_delay(device, 0x28, kSlowStepMs, 0));

    std::atomic<bool> starting{false};
    int started = -1;
    unsigned shortStatus = 0;
    unsigned long long longStatus = 0;
    std::chrono::steady_clock::time_point end;
    std::thread starter([&] {
        starting = true;
        started = StartScan();
        shortStatus = ShortStatus();
        longStatus = LongStatus();
        end = std::chrono::steady_clock::now();
    });
    ASSERT_TRUE(PollFor([&] { return starting.load(); }));
    if (c.slowReset)
        ASSERT_TRUE(PollFor([&] { return Resets(device) > resetsBefore; }));
    else
        ASSERT_TRUE(PollFor([] { return NvramReadSent(false); }));
    const auto cancel = std::chrono::steady_clock::now();
    DoCancel();
    starter.join();
    EXPECT_LT(MillisecondsBetween(cancel, end), kBackAtOnceMs) << "the cancel waited for the re-open";
    EXPECT_EQ(0, started);
    EXPECT_EQ(159u, shortStatus);
    EXPECT_EQ(2010u, longStatus);
    EXPECT_EQ(1, EndScanJob());
    if (c.terminateNext) {
        // The driver's end ends the opening under way and closes what it opened: it cuts the
        // serial number's read short, and waits only for a reset under way, which nothing cuts.
        const long long boundMs = c.slowReset ? kSlowStepMs + kBackAtOnceMs : kBackAtOnceMs;
        const auto terminating = std::chrono::steady_clock::now();
        EXPECT_EQ(1, TerminateDriver());
        EXPECT_LT(MillisecondsSince(terminating), boundMs) << "TerminateDriver waited for the re-open";
        usbsim_device_state state;
        ASSERT_EQ(0, usbsim_get_state(device, &state));
        EXPECT_EQ(0, state.open_handles);
        EXPECT_EQ(0, state.claimed);
        return;
    }

    // Apart from the caller the re-open reads the NVRAM record to its end.
    EXPECT_TRUE(Within(std::chrono::milliseconds(3 * kSlowStepMs), [] { return NvramReadSent(true); }));
    usbsim_set_reset_time(device, 0);
    Start(OneSheet());
    ASSERT_EQ(1, StartScan()) << LongStatus();
    const Page page = ReadPage(1 << 16);
    ASSERT_EQ(1, page.result) << page.status;
    EXPECT_EQ(kBytesPerLine * kLines, page.bytes.size());
    EXPECT_EQ(-1, Mismatch(page.bytes, 1, 0, kBytesPerLine));
    EXPECT_EQ(1, StopScan()) << LongStatus();
    EXPECT_EQ(1, EndScanJob());
    EXPECT_EQ(1, Resets(device) - resetsBefore) << "the re-open's own reset alone";
    EXPECT_EQ(0u, Unanswered());
}

INSTANTIATE_TEST_SUITE_P(Reopen, CancelDuringTheReopen,
                         ::testing::Values(ReopenCase{"WhileTheScannerResets", true},
                                           ReopenCase{"WhileTheSerialNumberIsRead", false},
                                           ReopenCase{"TerminateDriverWhileTheScannerResets", true, true},
                                           ReopenCase{"TerminateDriverWhileTheSerialNumberIsRead", false, true}),
                         [](const ::testing::TestParamInfo<ReopenCase>& info) { return info.param.name; });

// A lamp query on another thread comes while the job start holds the command lock for its
// re-open, and waits for the lock; the job's cancel comes meanwhile. The cancel ends that job
// alone: the lamp query, no job's start, waits for the scanner the re-open brings back and is
// answered, and the next job's page comes whole.
TEST_F(ScanJobTest, ACallWaitingThroughACancelledJobStartKeepsNoneOfItsCancel)
{
    Open(kSheets);
    usbsim_set_timeout_cap(CUsbIO::ProbeTimeoutMs);
    Start(OneSheet());
    TearATransfer(device);
    const int resetsBefore = Resets(device);
    ASSERT_EQ(0, usbsim_set_reset_time(device, kSlowStepMs));

    std::atomic<bool> startDone{false};
    int started = -1;
    unsigned startShort = 0;
    unsigned long long startLong = 0;
    std::chrono::steady_clock::time_point startEnd;
    std::thread starter([&] {
        started = StartScan();
        startShort = ShortStatus();
        startLong = LongStatus();
        startEnd = std::chrono::steady_clock::now();
        startDone = true;
    });
    ASSERT_TRUE(PollFor([&] { return Resets(device) > resetsBefore; })) << "the job start opened nothing again";

    std::atomic<pid_t> asker{0};
    std::atomic<bool> answered{false};
    int asked = -1;
    unsigned askShort = 0;
    unsigned long long askLong = 0;
    std::thread lamp([&] {
        asker = (pid_t)syscall(SYS_gettid);
        unsigned char state = 0;
        asked = GetLightStatus(&state);
        askShort = ShortStatus();
        askLong = LongStatus();
        answered = true;
    });
    // Seen waiting twice in a row: not a passing lock on its way, the command lock itself.
    ASSERT_TRUE(PollFor([&] {
        const pid_t id = asker;
        if (id == 0 || !WaitsInAFutex(id))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return WaitsInAFutex(id);
    })) << "the lamp query never waited for the command lock";
    ASSERT_FALSE(startDone.load());

    const auto cancel = std::chrono::steady_clock::now();
    DoCancel();
    starter.join();
    EXPECT_LT(MillisecondsBetween(cancel, startEnd), kBackAtOnceMs) << "the cancelled start waited";
    EXPECT_EQ(0, started);
    EXPECT_EQ(159u, startShort);
    EXPECT_EQ(2010u, startLong);
    EXPECT_EQ(1, EndScanJob());

    EXPECT_TRUE(Within(std::chrono::milliseconds(3 * kSlowStepMs), [&] { return answered.load(); }))
        << "the lamp query never came back";
    lamp.join();
    EXPECT_EQ(1, asked) << askShort << "/" << askLong << ": the lamp query took the job's cancel";

    usbsim_set_reset_time(device, 0);
    Start(OneSheet());
    ASSERT_EQ(1, StartScan()) << LongStatus();
    const Page page = ReadPage(1 << 16);
    ASSERT_EQ(1, page.result) << page.shortStatus << "/" << page.status;
    EXPECT_EQ(kBytesPerLine * kLines, page.bytes.size());
    EXPECT_EQ(-1, Mismatch(page.bytes, 1, 0, kBytesPerLine));
    EXPECT_EQ(1, StopScan()) << LongStatus();
    EXPECT_EQ(1, EndScanJob());
    EXPECT_EQ(1, Resets(device) - resetsBefore) << "the re-open's own reset alone";
}

// Another thread's lamp query opens the scanner again (its reset, then the read of its serial
// number, which the scanner answers late) and keeps the command lock all the while. The
// caller's job, cancelled before its start, ends meanwhile: neither the job's hold nor its end
// takes the command lock, so its StartScan and EndScanJob come back while the re-open still
// waits for the serial number. The lamp query then gets the scanner the re-open brought back.
TEST_F(ScanJobTest, AJobsEndWaitsForNoReopenOfAnotherThread)
{
    // The serial number's answer comes this late, within its read's time-out; the job's end is
    // looked for well before it.
    constexpr unsigned kSerialLateMs = CUsbIO::ProbeTimeoutMs * 4 / 5;
    constexpr auto kJobEndsWithin = std::chrono::milliseconds(kSerialLateMs / 2);
    ArmWatchdog(60);
    Open(kSheets);
    usbsim_set_timeout_cap(CUsbIO::ProbeTimeoutMs);
    Start(OneSheet());
    TearATransfer(device);
    const int resetsBefore = Resets(device);
    ASSERT_EQ(0, usbsim_set_answer_delay(device, 0x28, kSerialLateMs, 0));

    std::atomic<bool> answered{false};
    int asked = -1;
    std::thread lamp([&] {
        unsigned char state = 0;
        asked = GetLightStatus(&state);
        answered = true;
    });
    const bool reopening = PollFor([] { return NvramReadSent(false); });
    bool endedFirst = false;
    bool reopenStillWaited = false;
    std::atomic<bool> ended{false};
    int started = -1;
    unsigned startShort = 0;
    unsigned long long startLong = 0;
    int endedJob = -1;
    if (reopening) {
        DoCancel();
        std::thread job([&] {
            started = StartScan();
            startShort = ShortStatus();
            startLong = LongStatus();
            endedJob = EndScanJob();
            ended = true;
        });
        endedFirst = Within(kJobEndsWithin, [&] { return ended.load(); });
        reopenStillWaited = !answered && !NvramReadSent(true);
        job.join();
    }
    lamp.join();
    ASSERT_TRUE(reopening) << "the lamp query's re-open never read the serial number";
    EXPECT_TRUE(endedFirst) << "the job's StartScan or EndScanJob waited for the other thread's re-open";
    EXPECT_TRUE(reopenStillWaited) << "the re-open was not under way while the job ended";
    EXPECT_EQ(0, started);
    EXPECT_EQ(159u, startShort);
    EXPECT_EQ(2010u, startLong);
    EXPECT_EQ(1, endedJob);
    EXPECT_EQ(1, asked) << "the lamp query after its re-open";
    EXPECT_EQ(1, Resets(device) - resetsBefore) << "the re-open's own reset alone";
}

// A job cancelled after the caller announced it and before its StartScan ends so at once: on a
// scanner left out of step it opens nothing again, so no reset and no wait for one.
TEST_F(ScanJobTest, AJobCancelledBeforeItsStartOpensNothingAgain)
{
    Open(kSheets);
    Start(OneSheet());
    TearATransfer(device);
    const int resetsBefore = Resets(device);
    ASSERT_EQ(0, usbsim_set_reset_time(device, kSlowStepMs));
    DoCancel();
    const auto starting = std::chrono::steady_clock::now();
    EXPECT_EQ(0, StartScan());
    EXPECT_LT(MillisecondsSince(starting), kBackAtOnceMs) << "the cancelled start waited for the scanner";
    EXPECT_EQ(159u, ShortStatus());
    EXPECT_EQ(2010u, LongStatus());
    EXPECT_EQ(1, EndScanJob());
    EXPECT_EQ(0, Resets(device) - resetsBefore) << "the cancelled start opened the scanner again";
}

}
