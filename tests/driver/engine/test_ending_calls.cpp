// Ending calls (StopScan, EndScanJob) of other threads and the cancels they raise: which call
// reports a cancel when several end one job at once, one that meets a job only announced, a
// cancel of an announced job that the caller announces again, and the order in which ending
// calls get in. The threads meet where the test makes them meet: a reader held in its progress
// callback holds the job's calls, and the test polls the number of waiting ending calls before
// it lets the reader go.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "test_scanjob_support.h"
#include "vlapi_guard.h"

namespace {

// One page at a time: batch scanning off.
tagScanParameter Simplex(unsigned pixels, unsigned lines)
{
    tagScanParameter p = PageParameter(pixels, lines);
    p.EnableBatchScan = 0;
    return p;
}

const unsigned kPixels = 1000;
const unsigned kLines = 400;

class EndingCallsTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        device = usbsim_add_scanner(nullptr);
        ASSERT_EQ(1, InitializeDriver());
        ASSERT_EQ(1, InitializeScanner());
    }
    void TearDown() override
    {
        EndScanJob();
        SimTest::TearDown();
    }
    void Announce()
    {
        tagScanParameter p = Simplex(kPixels, kLines);
        ASSERT_EQ(1, SetScanParameter(&p)) << LongStatus();
        ASSERT_EQ(1, StartScanJob());
    }
    // A job announced and started afresh runs whole: no earlier cancel reaches it.
    void ExpectAWholeJob()
    {
        ASSERT_NO_FATAL_FAILURE(Announce());
        ASSERT_EQ(1, StartScan()) << LongStatus();
        const Page got = ReadPage(1 << 16);
        EXPECT_EQ(1, got.result) << got.status;
        EXPECT_EQ((size_t)3 * kPixels * kLines, got.bytes.size());
        EXPECT_EQ(1, StopScan()) << LongStatus();
        EXPECT_EQ(1, EndScanJob());
    }
    int device = 0;
};

std::atomic<bool> gReaderHeld{false};
std::atomic<bool> gLetReaderGo{false};
std::mutex gHoldMutex;
std::condition_variable gHoldChanged;

// The reader sleeps in its progress function until the test lets it go; it takes no turn on a
// loaded machine's cores from the threads the test waits for.
void HoldUntilLetGo(uint32_t)
{
    gReaderHeld = true;
    std::unique_lock<std::mutex> lock(gHoldMutex);
    gHoldChanged.wait(lock, [] { return gLetReaderGo.load(); });
}

void LetReaderGo()
{
    std::lock_guard<std::mutex> lock(gHoldMutex);
    gLetReaderGo = true;
    gHoldChanged.notify_all();
}

// Three threads call StopScan at once while the job's reader is inside a read: each cancel
// reaches the running job, so each call reports it, 0 with 159/2010, whichever of them ended
// the job. The reader's own EndScanJob, made after its read, finds the job over (1), and the
// next job is not cancelled.
// Two of the three find the job ended by another in every round where all three waited, so a
// call that reports nothing for a cancel that reached the job fails each round; a few rounds
// vary which call gets in first. A round takes up to 3 s under ThreadSanitizer on 2 busy
// cores; the watchdog allows each round many times that.
constexpr unsigned kStopScanRounds = 5;
constexpr unsigned kStopScanRoundBoundSeconds = 90;

TEST_F(EndingCallsTest, EveryStopScanWhoseCancelReachedTheJobReportsIt)
{
    ArmWatchdog(kStopScanRoundBoundSeconds);
    for (unsigned round = 0; round < kStopScanRounds; ++round) {
        SCOPED_TRACE(round);
        WatchdogStep("round " + std::to_string(round));
        usbsim_scan_load(device, 2);
        ASSERT_NO_FATAL_FAILURE(Announce());
        ASSERT_EQ(1, StartScan()) << LongStatus();
        gReaderHeld = false;
        gLetReaderGo = false;
        int readerEnd = -1;
        std::thread reader([&] {
            ReadPage(1 << 16, HoldUntilLetGo);
            readerEnd = EndScanJob();
        });
        const bool held = PollFor([] { return gReaderHeld.load(); });
        const unsigned enders = 3;
        int results[enders];
        unsigned shorts[enders];
        unsigned long long longs[enders];
        std::vector<std::thread> threads;
        for (unsigned i = 0; held && i < enders; ++i)
            threads.emplace_back([&, i] {
                results[i] = StopScan();
                shorts[i] = ShortStatus();
                longs[i] = LongStatus();
            });
        const bool allWait = held && PollFor([] { return JobCalls::EndingWaits() == enders; });
        LetReaderGo();
        reader.join();
        for (auto& t : threads)
            t.join();
        ASSERT_TRUE(held);
        ASSERT_TRUE(allWait);
        for (unsigned i = 0; i < enders; ++i) {
            EXPECT_EQ(0, results[i]) << "StopScan " << i;
            EXPECT_EQ(159u, shorts[i]) << "StopScan " << i;
            EXPECT_EQ(2010u, longs[i]) << "StopScan " << i;
        }
        EXPECT_EQ(1, readerEnd);
        EXPECT_FALSE(IsScanJobAlive());
        ASSERT_NO_FATAL_FAILURE(ExpectAWholeJob());
    }
}

// A cancel of an announced job stays with that job when the caller announces it again: the
// job's start fails with 159/2010 without sending the scanner anything. Only EndScanJob gives
// the job up with its cancel, and the job after the cancelled one runs whole.
TEST_F(EndingCallsTest, AnnouncingAgainKeepsTheCancelOfTheAnnouncedJob)
{
    usbsim_scan_load(device, 2);
    ASSERT_NO_FATAL_FAILURE(Announce());
    DoCancel();
    ASSERT_EQ(1, StartScanJob());
    usbsim_transcript_clear();
    EXPECT_EQ(0, StartScan());
    EXPECT_EQ(159u, ShortStatus());
    EXPECT_EQ(2010u, LongStatus());
    EXPECT_EQ(0u, usbsim_transcript_count()) << "a command after the cancel";
    EXPECT_FALSE(IsScanJobAlive());
    EXPECT_EQ(1, EndScanJob());
    ExpectAWholeJob();

    ASSERT_NO_FATAL_FAILURE(Announce());
    DoCancel();
    EXPECT_EQ(1, EndScanJob());
    ExpectAWholeJob();
}

// An ending call of another thread while the reader's thread is inside a job call and the job
// is only announced: the reader's progress function ends its job at the page's end, announces
// the next job and holds the read there. The ending call cancels the announced job and returns
// 0 with 159/2010. StopScan leaves its cancel with that job, whose start then fails with
// 159/2010 until EndScanJob gives it up; EndScanJob gives it up itself, so the caller's next
// job starts. A job after it runs whole either way.
struct AnnouncedCase {
    const char* name;
    int (*call)();
    bool givesUp;  // the ending call gives the announced job up
};

class EndingAnAnnouncedJob : public EndingCallsTest, public ::testing::WithParamInterface<AnnouncedCase> {};

std::atomic<int> gEndedInside{-1};

void EndAnnounceAndHold(uint32_t placed)
{
    // The page fits the buffer: its padding fills the rest, the read's last piece.
    if (placed != 1u << 16)
        return;
    gEndedInside = StopScan();
    StartScanJob();
    HoldUntilLetGo(placed);
}

TEST_P(EndingAnAnnouncedJob, ReportsTheCancelAndTheNextJobStarts)
{
    const AnnouncedCase& c = GetParam();
    const unsigned pixels = 200, lines = 40;
    usbsim_scan_load(device, 3);
    tagScanParameter p = Simplex(pixels, lines);
    ASSERT_EQ(1, SetScanParameter(&p)) << LongStatus();
    ASSERT_EQ(1, StartScanJob());
    ASSERT_EQ(1, StartScan()) << LongStatus();
    gReaderHeld = false;
    gLetReaderGo = false;
    gEndedInside = -1;
    Page first;
    std::thread reader([&] { first = ReadPage(1 << 16, EndAnnounceAndHold); });
    const bool held = PollFor([] { return gReaderHeld.load(); });
    int result = -1;
    unsigned shortSeen = 0;
    unsigned long long longSeen = 0;
    std::thread ender([&] {
        result = c.call();
        shortSeen = ShortStatus();
        longSeen = LongStatus();
    });
    const bool waits = held && PollFor([] { return JobCalls::EndingWaits() == 1u; });
    LetReaderGo();
    reader.join();
    ender.join();
    ASSERT_TRUE(held);
    ASSERT_TRUE(waits);
    EXPECT_EQ(1, first.result) << first.status;
    EXPECT_EQ((size_t)3 * pixels * lines, first.bytes.size());
    EXPECT_EQ(1, gEndedInside.load()) << "the page's own StopScan";
    EXPECT_EQ(0, result);
    EXPECT_EQ(159u, shortSeen);
    EXPECT_EQ(2010u, longSeen);

    // The caller's next StartScan.
    if (c.givesUp) {
        ASSERT_EQ(1, StartScan()) << "the given-up job's cancel stayed: " << LongStatus();
        const Page next = ReadPage(1 << 16);
        EXPECT_EQ(1, next.result) << next.status;
        EXPECT_EQ((size_t)3 * pixels * lines, next.bytes.size());
        EXPECT_EQ(-1, Mismatch(next.bytes, 2, 0, 3 * pixels));
        EXPECT_EQ(1, StopScan()) << LongStatus();
    } else {
        EXPECT_EQ(0, StartScan());
        EXPECT_EQ(159u, ShortStatus());
        EXPECT_EQ(2010u, LongStatus());
        EXPECT_EQ(1, EndScanJob());
    }
    EXPECT_FALSE(IsScanJobAlive());
    ExpectAWholeJob();
}

INSTANTIATE_TEST_SUITE_P(Calls, EndingAnAnnouncedJob,
                         ::testing::Values(AnnouncedCase{"StopScan", [] { return StopScan(); }, false},
                                           AnnouncedCase{"EndScanJob", [] { return EndScanJob(); }, true}),
                         [](const ::testing::TestParamInfo<AnnouncedCase>& info) { return info.param.name; });

void NothingToEnd(bool) {}

// Ending calls get in in the order they came. A thread inside the job's calls leaves and at once
// makes an ending call of its own, while an ending call of another thread, which came first,
// still waits: the later call must wait for the earlier one, however soon after leaving it came.
TEST(EndingTurns, AnEndingCallMadeRightAfterLeavingWaitsForTheOneThatCameFirst)
{
    ArmWatchdog(60);
    for (unsigned round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        WatchdogStep("round " + std::to_string(round));
        std::atomic<int> next{0};
        std::atomic<bool> inside{false};
        int firstTurn = -1, laterTurn = -1;
        bool firstWaits = false;
        std::thread leaver([&] {
            ASSERT_TRUE(JobCalls::EnterCall());
            inside = true;
            firstWaits = PollFor([] { return JobCalls::EndingWaits() == 1u; });
            JobCalls::Leave();
            JobCalls::EnterEnding(NothingToEnd);
            laterTurn = next++;
            JobCalls::Leave();
        });
        ASSERT_TRUE(PollFor([&] { return inside.load(); }));
        std::thread first([&] {
            JobCalls::EnterEnding(NothingToEnd);
            firstTurn = next++;
            JobCalls::Leave();
        });
        first.join();
        leaver.join();
        ASSERT_TRUE(firstWaits);
        EXPECT_EQ(0, firstTurn);
        EXPECT_EQ(1, laterTurn);
    }
    DisarmWatchdog();
}

} // namespace

namespace {

// TerminateDriver of another thread than the job's reader at three moments of the job: while it
// is only announced the call gives it up (1, its pairs untouched) and the caller's StartScan then
// finds no scanner; while it runs, between two reads or between a page's StopScan and the job's
// end, the call is refused with 150/2000 and the job goes on whole, unless the calling thread
// runs the job (its StartScan started it): there the call ends the job as EndScanJob does, with
// its cancel's pair, and returns 1.
enum class TerminateMoment { Announced, BetweenReads, AfterAPagesStopScan };

struct TerminateCase {
    const char* name;
    TerminateMoment moment;
    bool startedByTheTerminator;  // that thread's StartScan started the job, this one reads it
};

class TerminateDuringAJob : public EndingCallsTest, public ::testing::WithParamInterface<TerminateCase> {};

// A thread of its own that runs the calls given to it one after the other, each to its end.
class CallerThread {
public:
    CallerThread() : thread([this] { Loop(); }) {}
    ~CallerThread()
    {
        Run(nullptr);
        thread.join();
    }
    void Run(std::function<void()> call)
    {
        std::unique_lock<std::mutex> lock(mutex);
        next = std::move(call);
        given = true;
        changed.notify_all();
        changed.wait(lock, [this] { return !given; });
    }

private:
    void Loop()
    {
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [this] { return given; });
            std::function<void()> call = std::move(next);
            if (call)
                call();
            given = false;
            changed.notify_all();
            if (!call)
                return;
        }
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> next;
    bool given = false;
    std::thread thread;
};

TEST_P(TerminateDuringAJob, OnlyTheJobsOwnThreadEndsIt)
{
    const TerminateCase& c = GetParam();
    const unsigned pixels = 200, lines = 40;
    const size_t pageBytes = (size_t)3 * pixels * lines;
    usbsim_scan_load(device, 3);
    tagScanParameter p = PageParameter(pixels, lines);
    ASSERT_EQ(1, SetScanParameter(&p)) << LongStatus();
    ASSERT_EQ(1, StartScanJob());
    int terminated = -1;
    unsigned shortSeen = 0;
    unsigned long long longSeen = 0;
    auto terminate = [&] {
        terminated = TerminateDriver();
        shortSeen = ShortStatus();
        longSeen = LongStatus();
    };
    std::vector<unsigned char> first;
    CallerThread terminator;
    if (c.moment == TerminateMoment::Announced) {
        terminator.Run(terminate);
        EXPECT_EQ(1, terminated);
        EXPECT_EQ(0u, shortSeen);
        EXPECT_EQ(0u, longSeen);
        EXPECT_EQ(0, StartScan());
        EXPECT_EQ(129u, ShortStatus());
        EXPECT_EQ(2019u, LongStatus());
        EXPECT_EQ(1, EndScanJob());
        return;
    }
    // The job's calls on this thread, the terminator's on another; the terminator may have
    // started the job.
    if (c.startedByTheTerminator) {
        terminator.Run([] { EXPECT_EQ(1, StartScan()) << LongStatus(); });
    } else {
        ASSERT_EQ(1, StartScan()) << LongStatus();
    }
    if (c.moment == TerminateMoment::BetweenReads) {
        first.resize(1000);
        ASSERT_EQ(1, ReadScan(nullptr, first.data(), (unsigned)first.size())) << LongStatus();
    } else {
        const Page page = ReadPage(1 << 16);
        ASSERT_EQ(1, page.result) << page.status;
        ASSERT_EQ(1, StopScan()) << LongStatus();
        ASSERT_TRUE(IsScanJobAlive());
    }
    terminator.Run(terminate);
    if (c.startedByTheTerminator) {
        EXPECT_EQ(1, terminated);
        EXPECT_EQ(159u, shortSeen);
        EXPECT_EQ(2010u, longSeen);
        EXPECT_FALSE(IsScanJobAlive());
        unsigned char buffer[64];
        EXPECT_EQ(0, ReadScan(nullptr, buffer, sizeof buffer)) << "a read after the job's end";
        EXPECT_EQ(151u, ShortStatus());
        EXPECT_EQ(2005u, LongStatus());
        EXPECT_EQ(1, EndScanJob());
        return;
    }
    EXPECT_EQ(0, terminated);
    EXPECT_EQ(150u, shortSeen);
    EXPECT_EQ(2000u, longSeen);
    ASSERT_TRUE(IsScanJobAlive()) << "the call ended the job";

    const unsigned sheet = c.moment == TerminateMoment::BetweenReads ? 1 : 2;
    if (c.moment == TerminateMoment::AfterAPagesStopScan) {
        ASSERT_EQ(1, StartScan()) << LongStatus();
    }
    Page page = ReadPage(1 << 16);
    ASSERT_EQ(1, page.result) << page.status;
    page.bytes.insert(page.bytes.begin(), first.begin(), first.end());
    EXPECT_EQ(pageBytes, page.bytes.size());
    EXPECT_EQ(-1, Mismatch(page.bytes, sheet, 0, 3 * pixels));
    EXPECT_EQ(1, StopScan()) << LongStatus();
    EXPECT_EQ(0, EndScanJob()) << "a running job's end reports its cancel";
    EXPECT_EQ(2010u, LongStatus());
    terminator.Run(terminate);
    EXPECT_EQ(1, terminated);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, TerminateDuringAJob,
    ::testing::Values(TerminateCase{"Announced", TerminateMoment::Announced, false},
                      TerminateCase{"BetweenReads", TerminateMoment::BetweenReads, false},
                      TerminateCase{"AfterAPagesStopScan", TerminateMoment::AfterAPagesStopScan, false},
                      TerminateCase{"BetweenReadsOfAJobItStarted", TerminateMoment::BetweenReads, true},
                      TerminateCase{"AfterAPagesStopScanOfAJobItStarted", TerminateMoment::AfterAPagesStopScan,
                                    true}),
    [](const ::testing::TestParamInfo<TerminateCase>& info) { return info.param.name; });

} // namespace
