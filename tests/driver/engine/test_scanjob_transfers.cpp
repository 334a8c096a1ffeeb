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

tagScanParameter Parameter(unsigned pixels, unsigned lines)
{
    tagScanParameter p;
    std::memset(&p, 0, sizeof p);
    p.XRes = p.YRes = 300;
    p.Width = p.PixelNum = (uint16_t)pixels;
    p.Length = p.LineNum = (uint16_t)lines;
    p.ScanMode = 4;
    p.BitPerPixel = 24;
    p.ScanMethod = 1;
    p.EnableBatchScan = 1;
    return p;
}

constexpr unsigned kPixels = 1000;
constexpr unsigned kLines = 100;
constexpr unsigned long kLineBytes = kPixels * 3;
constexpr size_t kPageBytes = kLineBytes * kLines;

class TransferTimeOutTest : public SimTest {
protected:
    void Open(unsigned sheets)
    {
        device = usbsim_add_scanner(nullptr);
        usbsim_scan_load(device, sheets);
        ASSERT_EQ(1, InitializeDriver());
        ASSERT_EQ(1, InitializeScanner());
        std::thread([] {}).join();
        threadsBefore = ThreadCount();
    }
    void Start(unsigned lines = kLines)
    {
        tagScanParameter p = Parameter(kPixels, lines);
        ASSERT_EQ(1, SetScanParameter(&p)) << LongStatus();
        ASSERT_EQ(1, StartScanJob());
        usbsim_transcript_clear();
    }
    void TearDown() override
    {
        EndScanJob();
        SimTest::TearDown();
    }
    int device = 0;
    size_t threadsBefore = 0;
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

// Each command block of the transcript as the device received it, in order.
std::vector<std::string> Blocks()
{
    std::vector<std::string> blocks;
    for (const auto& e : Transcript())
        blocks.emplace_back(reinterpret_cast<const char*>(e.command), sizeof e.command);
    return blocks;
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

// The transfer completes in the very instant its time-out runs out (libusb 0.1 then drops what
// moved): the page comes whole and right, no read waits for an answer already given, and the
// device sees each command block once, as in the same job without the fault.
TEST_P(TransferTakesAtItsTimeOut, PageWholeAndEachBlockOnce)
{
    const TakesCase& c = GetParam();
    Open(0);
    // The first job reads what the driver keeps for later jobs: the second is the reference.
    std::vector<std::string> referenceBlocks;
    for (int job = 0; job < 2; ++job) {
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

}  // namespace
