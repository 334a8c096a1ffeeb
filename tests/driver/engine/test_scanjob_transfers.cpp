// Scan jobs whose transfers meet their time-outs, through the exported functions against the
// simulated scanner: a transfer that completes in the instant its time-out runs out, at the
// moments where a lost or repeated byte would show (a status byte, a first data packet, a
// command block), and pauses inside an answer at the bus's real time-out.
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "test_scanjob_support.h"

namespace {

constexpr unsigned kPixels = 1000;
constexpr unsigned kLines = 100;
constexpr unsigned long kLineBytes = kPixels * 3;
constexpr size_t kPageBytes = kLineBytes * kLines;

class TransferTimeOutTest : public ScanJobTest {
protected:
    void Start(unsigned lines = kLines) { ScanJobTest::Start(PageParameter(kPixels, lines)); }
};

// Starts the page and reads it while another thread stands ready to cancel: a call that still
// waits after `seconds` waits for an answer nobody will give, and the cancel ends it
// (cancelled tells).
struct GuardedRead {
    Page page;
    bool cancelled = false;
};

GuardedRead ScanPageOrCancelAfter(unsigned seconds)
{
    GuardedRead result;
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::thread canceller([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(seconds), [&] { return done; })) {
            result.cancelled = true;
            DoCancel();
        }
    });
    if (StartScan() == 1) {
        result.page = ReadPage(1 << 16);
    } else {
        result.page.result = 0;
        result.page.shortStatus = ShortStatus();
        result.page.status = LongStatus();
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    changed.notify_all();
    canceller.join();
    return result;
}

struct TakesCase {
    const char* name;
    int parkOpcode;  // the command parked before the fault is placed
    int parkDataType;
    unsigned parkNth;
    int direction;  // of the transfer that completes as its time-out runs out, the first after the park
};

void PrintTo(const TakesCase& c, std::ostream* out) { *out << c.name; }

class TransferTakesAtItsTimeOut : public TransferTimeOutTest, public ::testing::WithParamInterface<TakesCase> {};

// The transfer completes in the very instant its time-out runs out (a library that then drops
// what moved loses a status byte or a packet, or sends a block again): the page comes whole and right, no read waits for an answer already given, and the
// device sees each command block once, as in the same job without the fault.
TEST_P(TransferTakesAtItsTimeOut, PageWholeAndEachBlockOnce)
{
    const TakesCase& c = GetParam();
    Open(0);
    // The first job reads what the driver keeps for later jobs: the second is the reference.
    std::vector<std::string> referenceBlocks;
    for (int job = 0; job < 2; ++job) {
        WatchdogStep("job " + std::to_string(job));
        usbsim_scan_load(device, 1);
        Start();
        ASSERT_EQ(1, StartScan());
        const Page reference = ReadPage(1 << 16);
        ASSERT_EQ(1, reference.result) << reference.status;
        ASSERT_EQ(1, StopScan()) << LongStatus();
        referenceBlocks = Blocks();
        ASSERT_EQ(1, EndScanJob()) << ShortStatus() << "/" << LongStatus();
    }

    usbsim_scan_load(device, 1);
    Start();
    ASSERT_EQ(0, usbsim_scan_park(device, c.parkOpcode, c.parkDataType, c.parkNth));
    std::thread placer([&] {
        if (usbsim_scan_wait_parked(device, 5000) == 1)
            usbsim_fault_transfer(device, 1, c.direction, USBSIM_TRANSFER_TIMEOUT_TAKES, 0);
        usbsim_scan_release(device);
    });
    const GuardedRead got = ScanPageOrCancelAfter(5);
    placer.join();
    EXPECT_FALSE(got.cancelled) << "the read waited for an answer already given";
    EXPECT_EQ(1, got.page.result) << got.page.shortStatus << "/" << got.page.status;
    EXPECT_EQ(kPageBytes, got.page.bytes.size());
    EXPECT_EQ(-1, Mismatch(got.page.bytes, 1, 0, kLineBytes));
    EXPECT_EQ(1, StopScan()) << ShortStatus() << "/" << LongStatus();
    EXPECT_EQ(referenceBlocks, Blocks()) << "each command block once";
    if (::testing::Test::HasFailure())
        usbsim_transcript_dump(stderr);
    EXPECT_EQ(1, EndScanJob());
    EXPECT_TRUE(ThreadsBackTo(threadsBefore));
}

INSTANTIATE_TEST_SUITE_P(
    Moments, TransferTakesAtItsTimeOut,
    ::testing::Values(TakesCase{"ScanStatusByte", 0x1B, -1, 1, USBSIM_DIR_IN},
                      TakesCase{"ImageReadFirstDataPacket", 0x28, 0, 1, USBSIM_DIR_IN},
                      TakesCase{"SecondImageReadBlock", 0x28, 0, 1, USBSIM_DIR_OUT},
                      TakesCase{"ScanBlock", 0x16, -1, 1, USBSIM_DIR_OUT}),
    [](const ::testing::TestParamInfo<TakesCase>& info) { return info.param.name; });

// Whether the device's answer has begun: the command in flight (the last READ) delivered at
// least `bytes` of its data.
bool ReadDelivered(size_t bytes)
{
    usbsim_transcript_entry e;
    for (size_t i = usbsim_transcript_count(); i > 0; --i)
        if (usbsim_transcript_get(i - 1, &e) == 0 && e.command[0] == 0x28)
            return e.data_length >= bytes;
    return false;
}

// The device's pause inside its answer ends `after` from now, or when the test is done first.
class PauseEnds {
public:
    PauseEnds(int device, std::chrono::milliseconds after) : thread([this, device, after] {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, after, [this] { return stopped; });
        PaperComes(device);
    }) {}
    ~PauseEnds() { Now(); }
    void Now()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopped = true;
        }
        changed.notify_all();
        if (thread.joinable())
            thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false;
    std::thread thread;
};

// The device's answer stops after it has begun and never goes on: the read fails with the
// transport's pair once the answer time-out has run out (the simulated bus caps it), instead
// of waiting for the rest as for an answer that has not begun.
TEST_F(TransferTimeOutTest, AnswerThatStopsAfterItBeganFailsAtTheAnswerTimeOut)
{
    Open(1);
    Start();
    ASSERT_EQ(0, usbsim_scan_hold_part(device, 0x28, 0, 1, 4096));
    const GuardedRead got = ScanPageOrCancelAfter(10);
    EXPECT_FALSE(got.cancelled) << "the read waited past the answer time-out";
    EXPECT_EQ(0, got.page.result);
    EXPECT_EQ(250u, got.page.shortStatus);
    EXPECT_EQ(2023u, got.page.status);
    PaperComes(device);
    EndScanJob();
    EXPECT_TRUE(ThreadsBackTo(threadsBefore));
}

enum class PauseCall { None, DoCancel, StopScan, EndScanJob };

struct PauseCase {
    const char* name;
    PauseCall call;  // made by another thread than the reader's while the device pauses
};

void PrintTo(const PauseCase& c, std::ostream* out) { *out << c.name; }

class PauseInsideAnAnswer : public TransferTimeOutTest, public ::testing::WithParamInterface<PauseCase> {};

// With the bus's real transfer time-out, the device sends 4 KB of an image READ's answer and
// pauses for 3 s. A cancel there (DoCancel, or another thread's StopScan or EndScanJob) comes
// back within half a second with the job's pair, and so does the waiting read; with no cancel
// the pause ends by itself and the page comes whole and right. Either way the next job's page
// is whole and right.
TEST_P(PauseInsideAnAnswer, CancelEndsTheWaitAndAPauseThatEndsLosesNothing)
{
    const PauseCase& c = GetParam();
    UseRealTimeOuts();
    Open(1);
    Start();
    ASSERT_EQ(0, usbsim_scan_hold_part(device, 0x28, 0, 1, 4096));
    ASSERT_EQ(1, StartScan());
    Page got;
    std::chrono::steady_clock::time_point readEnd;
    std::thread reader([&] {
        got = ReadPage(1 << 16);
        readEnd = std::chrono::steady_clock::now();
    });
    const bool begun = PollFor([] { return ReadDelivered(4096); });
    PauseEnds pause(device, std::chrono::seconds(3));
    // The call comes a second into the pause, long after the driver saw the answer begin.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    int ended = 1;
    switch (c.call) {
    case PauseCall::None:
        break;
    case PauseCall::DoCancel:
        DoCancel();
        break;
    case PauseCall::StopScan:
        ended = StopScan();
        break;
    case PauseCall::EndScanJob:
        ended = EndScanJob();
        break;
    }
    const long long callBack = MillisecondsSince(start);
    const unsigned endShort = ShortStatus();
    const unsigned long long endLong = LongStatus();
    reader.join();
    // The job's end waits for its I/O thread, which waits for the device unless the cancel
    // ended its transfer too.
    const std::chrono::steady_clock::time_point endStart = std::chrono::steady_clock::now();
    const int jobEnded = c.call == PauseCall::None ? 1 : EndScanJob();
    const long long jobEndBack = MillisecondsSince(endStart);
    pause.Now();
    ASSERT_TRUE(begun);
    if (c.call == PauseCall::None) {
        ASSERT_EQ(1, got.result) << got.shortStatus << "/" << got.status;
        EXPECT_EQ(kPageBytes, got.bytes.size());
        EXPECT_EQ(-1, Mismatch(got.bytes, 1, 0, kLineBytes));
        EXPECT_EQ(1, StopScan()) << LongStatus();
    } else {
        EXPECT_LT(callBack, kBackAtOnceMs) << c.name;
        EXPECT_LT(MillisecondsBetween(start, readEnd), kBackAtOnceMs) << "the waiting read";
        EXPECT_LT(jobEndBack, kBackAtOnceMs) << "the job's EndScanJob";
        EXPECT_EQ(c.call == PauseCall::DoCancel ? 0 : 1, jobEnded) << "the job's EndScanJob reports the cancel once";
        EXPECT_EQ(0, got.result);
        EXPECT_EQ(159u, got.shortStatus);
        EXPECT_EQ(2010u, got.status);
        if (c.call != PauseCall::DoCancel) {
            EXPECT_EQ(0, ended);
            EXPECT_EQ(159u, endShort);
            EXPECT_EQ(2010u, endLong);
        }
    }
    EndScanJob();
    EXPECT_TRUE(ThreadsBackTo(threadsBefore));
    // The next job starts at a command boundary: nothing of the cut answer reaches its page.
    usbsim_scan_load(device, 1);
    Start();
    const GuardedRead next = ScanPageOrCancelAfter(10);
    EXPECT_FALSE(next.cancelled) << "the next job waited for an answer nobody gives";
    ASSERT_EQ(1, next.page.result) << next.page.shortStatus << "/" << next.page.status;
    EXPECT_EQ(kPageBytes, next.page.bytes.size());
    EXPECT_EQ(-1, Mismatch(next.page.bytes, 1, 0, kLineBytes));
}

INSTANTIATE_TEST_SUITE_P(Calls, PauseInsideAnAnswer,
                         ::testing::Values(PauseCase{"NoneThePauseEnds", PauseCall::None},
                                           PauseCase{"DoCancel", PauseCall::DoCancel},
                                           PauseCase{"StopScanOfAnotherThread", PauseCall::StopScan},
                                           PauseCase{"EndScanJobOfAnotherThread", PauseCall::EndScanJob}),
                         [](const ::testing::TestParamInfo<PauseCase>& info) { return info.param.name; });

}  // namespace
