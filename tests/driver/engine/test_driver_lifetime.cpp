// Exported calls from any thread at any moment of the driver's life, before InitializeDriver
// and after TerminateDriver too: device listings that open and close the debug log and set up
// the USB library on many threads at once, and scan jobs and cancels after a TerminateDriver
// of the caller or of another thread. Every test runs under a watchdog; the threaded ones are
// meant for ThreadSanitizer as much as for the pages they check.
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "drv_log_support.h"
#include "test_scanjob_support.h"

namespace {

const unsigned kPixels = 160;
const unsigned kLines = 40;

// Lists the devices in a mode and frees the list: the count, or -1 when the call failed.
int ListedCount(int mode)
{
    DeviceInformation* list = nullptr;
    unsigned int count = 0;
    if (GetDeviceList(&list, &count, mode) != 1)
        return -1;
    DestroyDeviceList(list);
    return (int)count;
}

// Rounds of another process logging into the same log, on a thread of their own, for as long
// as the object lives and at least the given number.
class NeighbourRounds {
public:
    explicit NeighbourRounds(int least)
        : thread([this, least] {
              for (int i = 0; !stop || i < least; ++i)
                  failed += neighbour.Round() ? 0 : 1;
          })
    {
    }
    // Ends the rounds: true when every round's lines reached the log.
    bool Stop()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
        return failed == 0;
    }
    ~NeighbourRounds() { Stop(); }

private:
    LogNeighbour neighbour;
    std::atomic<bool> stop{false};
    std::atomic<int> failed{0};
    std::thread thread;
};

// Runs body(thread, round) for the given rounds on each of the given threads at once.
void OnThreads(int threads, int rounds, const std::function<void(int, int)>& body)
{
    std::atomic<int> ready{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            ++ready;
            while (ready < threads)
                std::this_thread::yield();
            for (int i = 0; i < rounds; ++i)
                body(t, i);
        });
    for (auto& w : workers)
        w.join();
}

// This process's log lines with the message.
size_t LogLinesReading(const std::string& message)
{
    size_t n = 0;
    for (const auto& line : DrvLogFolder::OwnLines())
        n += Message(line) == message;
    return n;
}

// A driver with its debug log at level 1 (buffered, with its writer thread) and one scanner.
class DriverLifetimeTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        ArmWatchdog(240);
        ASSERT_TRUE(folder.Ready()) << folder.Problem();
        DrvLogFolder::WriteConfig("DebugLevel 1\n");
        device = usbsim_add_scanner(nullptr);
    }
    // Every listing names the scanner, and the supported-device table has its rows.
    void ListOnThreads(int threads, int rounds, std::atomic<int>& wrong)
    {
        OnThreads(threads, rounds, [&](int t, int i) {
            const int mode = (t + i) % 2;
            if (ListedCount(mode) != (mode == 0 ? 1 : tableRows))
                ++wrong;
        });
    }
    DrvLogFolder folder;
    int device = 0;
    int tableRows = 0;
};

// Two or more threads list the devices while the debug log is closed: each call opens the log
// for itself if it must, and the log is closed once no call and no InitializeDriver holds it.
TEST_F(DriverLifetimeTest, ListingOnManyThreadsFromAFreshStateAndAfterTerminateDriver)
{
    tableRows = ListedCount(1);
    ASSERT_GT(tableRows, 0);
    ASSERT_EQ(1, ListedCount(0));
    const int threads = 4, rounds = 500;
    std::atomic<int> wrong{0};
    NeighbourRounds neighbour(3);
    ListOnThreads(threads, rounds, wrong);
    ASSERT_EQ(1, InitializeDriver());
    ASSERT_EQ(1, InitializeScanner());
    ASSERT_EQ(1, TerminateDriver());
    ListOnThreads(threads, rounds, wrong);
    ASSERT_TRUE(neighbour.Stop());
    EXPECT_EQ(0, wrong.load());
    // Every call's lines reached the log whole, however the calls met at the log's opening
    // and closing.
    const size_t calls = 2 + 2 * threads * rounds;
    EXPECT_EQ(calls, LogLinesReading("=> GetDeviceList "));
    EXPECT_EQ(calls, LogLinesReading("<= GetDeviceList ret=1"));
}

// The same listings while another thread initialises, opens the scanner and terminates.
TEST_F(DriverLifetimeTest, ListingWhileAnotherThreadInitialisesAndTerminates)
{
    tableRows = ListedCount(1);
    ASSERT_GT(tableRows, 0);
    std::atomic<bool> stop{false};
    std::atomic<int> cycles{0}, failedCycles{0};
    std::thread lifecycle([&] {
        while (!stop) {
            const bool ok = InitializeDriver() == 1 && (cycles % 2 == 0 || InitializeScanner() == 1) &&
                            TerminateDriver() == 1;
            failedCycles += ok ? 0 : 1;
            ++cycles;
        }
    });
    const int threads = 3, rounds = 400;
    std::atomic<int> wrong{0};
    NeighbourRounds neighbour(3);
    ListOnThreads(threads, rounds, wrong);
    // Listings and life cycles must have overlapped for the test to say anything.
    while (cycles < 20)
        std::this_thread::yield();
    stop = true;
    lifecycle.join();
    ASSERT_TRUE(neighbour.Stop());
    EXPECT_EQ(0, wrong.load());
    EXPECT_EQ(0, failedCycles.load());
    // The log keeps every listing's lines, whole and with this process's prefix, however the
    // listings and the life cycles opened and closed it.
    const size_t calls = 1 + threads * rounds;
    EXPECT_EQ(calls, LogLinesReading("=> GetDeviceList "));
    EXPECT_EQ(calls, LogLinesReading("<= GetDeviceList ret=1"));
    EXPECT_EQ((size_t)cycles, LogLinesReading("<= TerminateDriver ret=1"));
}

class JobLifetimeTest : public DriverLifetimeTest {
protected:
    void TearDown() override
    {
        EndScanJob();
        DriverLifetimeTest::TearDown();
    }
    // One simplex job of two sheets on this thread; every page whole and the scanner's own.
    // During its pages a second thread's TerminateDriver is refused with the busy pair.
    void RunJob(const char* name, bool terminateDuringPages)
    {
        SCOPED_TRACE(name);
        usbsim_scan_load(device, 2);
        tagScanParameter p = PageParameter(kPixels, kLines);
        ASSERT_EQ(1, SetScanParameter(&p)) << LongStatus();
        ASSERT_EQ(1, StartScanJob());
        for (unsigned page = 0; page < 2; ++page) {
            ASSERT_EQ(1, StartScan()) << "page " << page << " status " << LongStatus();
            std::atomic<bool> stop{false};
            std::atomic<int> refusedWrongly{0}, terminations{0};
            std::thread terminator;
            if (terminateDuringPages)
                terminator = std::thread([&] {
                    while (!stop || terminations == 0) {
                        if (TerminateDriver() != 0 || ShortStatus() != 150 || LongStatus() != 2000)
                            ++refusedWrongly;
                        ++terminations;
                    }
                });
            Page got = ReadPage(1000);
            stop = true;
            if (terminator.joinable())
                terminator.join();
            EXPECT_EQ(0, refusedWrongly.load()) << "page " << page;
            ASSERT_EQ(1, got.result) << "page " << page << " status " << got.status;
            EXPECT_EQ((size_t)kPixels * 3 * kLines, got.bytes.size()) << "page " << page;
            EXPECT_EQ(-1, Mismatch(got.bytes, page + 1, 0, kPixels * 3)) << "page " << page;
            EXPECT_EQ(1, StopScan()) << "page " << page << " status " << LongStatus();
        }
        EXPECT_EQ(1, EndScanJob());
    }
};

// The driver's locks live as long as the library: a scanner opened again after TerminateDriver
// without a new InitializeDriver runs its jobs on live locks, and a cancel still reaches them.
TEST_F(JobLifetimeTest, JobsAfterTerminateDriverWithoutANewInitializeDriver)
{
    ASSERT_EQ(1, InitializeDriver());
    ASSERT_EQ(1, InitializeScanner());
    ASSERT_EQ(1, TerminateDriver());
    ASSERT_EQ(1, InitializeScanner());
    RunJob("after TerminateDriver", false);
    usbsim_scan_load(device, 2);
    tagScanParameter p = PageParameter(kPixels, kLines);
    ASSERT_EQ(1, SetScanParameter(&p));
    ASSERT_EQ(1, StartScanJob());
    ExpectACancelAtAHeldReadHandsOutNoBytes(device);
    RunJob("after the cancelled job", false);
}

// The gamma tables a job sent (SEND of data type 0x81), in order.
std::vector<std::vector<unsigned char>> GammaTablesSent()
{
    std::vector<std::vector<unsigned char>> tables;
    for (const auto& e : Transcript())
        if (e.command[0] == 0x2A && e.command[2] == 0x81)
            tables.emplace_back(e.data, e.data + e.data_length);
    return tables;
}

// A scanner opened without any InitializeDriver in the process runs its jobs the same way,
// with the gamma tables a job after InitializeDriver sends.
TEST_F(JobLifetimeTest, JobsWithoutAnyInitializeDriver)
{
    ASSERT_EQ(1, InitializeScanner());
    usbsim_transcript_clear();
    RunJob("never initialised", false);
    const auto uninitialised = GammaTablesSent();
    usbsim_scan_load(device, 2);
    tagScanParameter p = PageParameter(kPixels, kLines);
    ASSERT_EQ(1, SetScanParameter(&p));
    ASSERT_EQ(1, StartScanJob());
    ExpectACancelAtAHeldReadHandsOutNoBytes(device);
    ASSERT_EQ(1, InitializeDriver());
    ASSERT_EQ(1, InitializeScanner());
    usbsim_transcript_clear();
    RunJob("initialised", false);
    ASSERT_FALSE(uninitialised.empty());
    EXPECT_EQ(GammaTablesSent(), uninitialised);
}

// Another thread's TerminateDriver between jobs is accepted: the caller's next job call fails
// with the no-scanner pair until it opens the scanner again, and the job after that runs on
// live locks. During a job another thread's TerminateDriver is refused with the busy pair.
TEST_F(JobLifetimeTest, TerminateDriverOnAnotherThreadBetweenAndDuringJobs)
{
    ASSERT_EQ(1, InitializeDriver());
    ASSERT_EQ(1, InitializeScanner());
    for (int job = 0; job < 6; ++job) {
        RunJob(("job " + std::to_string(job)).c_str(), true);
        std::thread([] { EXPECT_EQ(1, TerminateDriver()); }).join();
        usbsim_scan_load(device, 1);
        EXPECT_EQ(1, StartScanJob());
        EXPECT_EQ(0, StartScan());
        EXPECT_EQ(129u, ShortStatus());
        EXPECT_EQ(2019u, LongStatus());
        EXPECT_EQ(1, EndScanJob());
        ASSERT_EQ(1, InitializeScanner()) << LongStatus();
        // Cancels from another thread between jobs reach no job and leave the next one alone.
        std::thread([] { DoCancel(); }).join();
    }
    RunJob("last", false);
}

}
