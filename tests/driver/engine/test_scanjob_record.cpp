// The caller's scan parameter record and the page it gets, through the exported functions
// against the simulated scanner: what SetScanParameter keeps while the lamp warms up, the
// line count of a page of a model that scans in groups of lines, the record a job starts
// with while another thread sets records, a record given during a job, and the records the
// check refuses.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "test_scanjob_support.h"

namespace {

// A job of one page.
tagScanParameter Simplex(unsigned pixels, unsigned lines)
{
    tagScanParameter p = PageParameter(pixels, lines);
    p.byPagesThisJob = 1;
    return p;
}

class CallerRecordTest : public ScanJobTest {
protected:
    // One job of one page: the page as read to its end.
    Page ScanOnePage()
    {
        Page page;
        if (StartScanJob() != 1 || StartScan() != 1) {
            page.result = 0;
            page.shortStatus = ShortStatus();
            page.status = LongStatus();
            EndScanJob();
            return page;
        }
        page = ReadPage();
        StopScan();
        EndScanJob();
        return page;
    }
};

const unsigned kPixels = 160;
const unsigned long kLineBytes = kPixels * 3;

// SetScanParameter while the lamp warms up returns 0 with 164/2009 and keeps nothing: once
// GetLastStatusCode reports the lamp ready, a job scans the record kept before (none after
// InitializeDriver, which the job refuses with 151/2005), until the caller sets the record
// again.
TEST_F(CallerRecordTest, AWarmUpRefusalKeepsNothingAndTheCallerSetsTheRecordAgain)
{
    struct Case {
        const char* name;
        unsigned earlierLines;  // a record set before the refused one, 0 for none
    } cases[] = {
        {"no record before", 0},
        {"a record before", 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WatchdogStep(c.name);
        ASSERT_NO_FATAL_FAILURE(Open(3));
        if (c.earlierLines) {
            tagScanParameter earlier = Simplex(kPixels, c.earlierLines);
            ASSERT_EQ(1, SetScanParameter(&earlier)) << LongStatus();
        }
        usbsim_set_lamp_warmup(device, 1);
        tagScanParameter wanted = Simplex(kPixels, 60);
        EXPECT_EQ(0, SetScanParameter(&wanted));
        EXPECT_EQ(164u, ShortStatus());
        EXPECT_EQ(2009u, LongStatus());
        long long lamp = -2000;
        for (int poll = 0; poll < 10 && lamp != 0; ++poll)
            ASSERT_EQ(1, GetLastStatusCode(0, &lamp));
        ASSERT_EQ(0, lamp);

        Page page = ScanOnePage();
        if (c.earlierLines) {
            EXPECT_EQ(1, page.result) << page.status;
            EXPECT_EQ(kLineBytes * c.earlierLines, page.bytes.size());
        } else {
            EXPECT_EQ(0, page.result);
            EXPECT_EQ(151u, page.shortStatus);
            EXPECT_EQ(2005u, page.status);
        }
        ASSERT_EQ(1, SetScanParameter(&wanted)) << LongStatus();
        page = ScanOnePage();
        EXPECT_EQ(1, page.result) << page.status;
        EXPECT_EQ(kLineBytes * 60, page.bytes.size());
        TerminateDriver();
        usbsim_reset();
    }
}

// The supported model scans in groups of four lines. No record gives that multiple before the
// scan; a caller that reads to the page's end gets the page rounded up to it, the padding lines
// scanned like the others, and counts its lines from the bytes it got.
TEST_F(CallerRecordTest, APageComesRoundedUpToTheLineMultipleAndTheCallerReadsToItsEnd)
{
    const struct {
        unsigned asked, got;
    } cases[] = {{2338, 2340}, {2340, 2340}, {2341, 2344}, {37, 40}};
    ASSERT_NO_FATAL_FAILURE(Open(4));
    for (unsigned sheet = 0; sheet < 4; ++sheet) {
        SCOPED_TRACE(cases[sheet].asked);
        WatchdogStep("page of " + std::to_string(cases[sheet].asked) + " lines");
        tagScanParameter p = Simplex(kPixels, cases[sheet].asked);
        ASSERT_EQ(1, SetScanParameter(&p)) << LongStatus();
        Page page = ScanOnePage();
        ASSERT_EQ(1, page.result) << page.status;
        EXPECT_EQ(KELVADRV_PAGE_END, page.events & KELVADRV_PAGE_END);
        EXPECT_EQ(kLineBytes * cases[sheet].got, page.bytes.size());
        EXPECT_EQ(-1, Mismatch(page.bytes, sheet + 1, 0, kLineBytes));
    }
}


// The window a job of the record sends, as the device got it.
std::vector<unsigned char> Window(int device)
{
    std::vector<unsigned char> window(128);
    const long length = usbsim_get_window(device, window.data(), window.size());
    window.resize(length > 0 ? (size_t)length : 0);
    return window;
}

// Another thread keeps setting records of two shapes while jobs run one after the other: each
// job starts with one whole record, the one kept before its start or one kept after, so the
// window it sends is one of the two records' windows and its page that record's page. Meant for
// ThreadSanitizer as much as for the windows.
TEST_F(CallerRecordTest, AJobStartsWithOneWholeRecordWhileAnotherThreadSetsRecords)
{
    ASSERT_NO_FATAL_FAILURE(Open(100));
    tagScanParameter shapes[2] = {Simplex(kPixels, 40), Simplex(2 * kPixels, 24)};
    shapes[1].XRes = shapes[1].YRes = 200;
    std::vector<unsigned char> windows[2];
    size_t pageBytes[2];
    for (int i = 0; i < 2; ++i) {
        WatchdogStep("record " + std::to_string(i));
        ASSERT_EQ(1, SetScanParameter(&shapes[i])) << LongStatus();
        const Page page = ScanOnePage();
        ASSERT_EQ(1, page.result) << page.status;
        windows[i] = Window(device);
        pageBytes[i] = page.bytes.size();
    }
    ASSERT_FALSE(windows[0].empty());
    ASSERT_NE(windows[0], windows[1]);

    std::atomic<bool> stop{false};
    std::thread setter([&] {
        for (unsigned i = 0; !stop; ++i)
            SetScanParameter(&shapes[i % 2]);
    });
    unsigned jobs = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end && !HasFailure()) {
        WatchdogStep("job " + std::to_string(jobs));
        if (usbsim_scan_sheets_left(device) < 2)
            usbsim_scan_load(device, 100);
        const Page page = ScanOnePage();
        ++jobs;
        const std::vector<unsigned char> window = Window(device);
        const int shape = window == windows[0] ? 0 : window == windows[1] ? 1 : -1;
        if (shape == -1) {
            ADD_FAILURE() << "job " << jobs << " sent a window of neither record";
            break;
        }
        EXPECT_EQ(1, page.result) << "job " << jobs << ": " << page.status;
        EXPECT_EQ(pageBytes[shape], page.bytes.size()) << "job " << jobs;
        usbsim_transcript_clear();
    }
    stop = true;
    setter.join();
    EXPECT_GT(jobs, 0u);
}

// A record given while a job is alive, by the job's thread or another, changes nothing of that
// job: its pages keep the record it started with, in bytes and in the lines a read counts, and
// the record is not kept for the next job either.
TEST_F(CallerRecordTest, ARecordGivenDuringAJobChangesNothingOfIt)
{
    const unsigned lines = 60;
    ASSERT_NO_FATAL_FAILURE(Open(3));
    tagScanParameter started = PageParameter(kPixels, lines);
    started.byPagesThisJob = 2;
    tagScanParameter other = PageParameter(kPixels, 2 * lines, 1, 2);
    tagScanParameter kept = started;
    ASSERT_EQ(1, SetScanParameter(&kept)) << LongStatus();
    ASSERT_EQ(1, StartScanJob());
    ASSERT_EQ(1, StartScan()) << LongStatus();

    int elsewhere = -1;
    std::thread([&] { elsewhere = SetScanParameter(&other); }).join();
    EXPECT_EQ(1, elsewhere);
    std::vector<unsigned char> first(6 * kLineBytes);
    ReadScanExRecord record{first.data(), (uint32_t)first.size(), 0, 0};
    ASSERT_EQ(1, ReadScanEx(&record)) << LongStatus();
    EXPECT_EQ(6u, record.dwReturnLines);
    EXPECT_EQ(first.size(), record.dwReturnBytes);
    EXPECT_EQ(1, SetScanParameter(&other));

    Page page = ReadPage();
    ASSERT_EQ(1, page.result) << page.status;
    page.bytes.insert(page.bytes.begin(), first.begin(), first.end());
    EXPECT_EQ(kLineBytes * lines, page.bytes.size());
    EXPECT_EQ(-1, Mismatch(page.bytes, 1, 0, kLineBytes));
    ASSERT_EQ(1, StopScan()) << LongStatus();
    ASSERT_EQ(1, StartScan()) << LongStatus();
    page = ReadPage();
    ASSERT_EQ(1, page.result) << page.status;
    EXPECT_EQ(kLineBytes * lines, page.bytes.size());
    EXPECT_EQ(-1, Mismatch(page.bytes, 2, 0, kLineBytes));
    EXPECT_EQ(1, StopScan()) << LongStatus();
    EXPECT_FALSE(IsScanJobAlive());
    EXPECT_EQ(1, EndScanJob());

    page = ScanOnePage();
    ASSERT_EQ(1, page.result) << page.status;
    EXPECT_EQ(kLineBytes * lines, page.bytes.size()) << "the next job scans the record kept before";
    EXPECT_EQ(-1, Mismatch(page.bytes, 3, 0, kLineBytes));
}

// A record the check refuses: SetScanParameter returns 0 with 151/2005, outside a job.
TEST_F(CallerRecordTest, SetScanParameterRefusesARecordThatFailsTheCheck)
{
    struct Case {
        const char* name;
        void (*change)(tagScanParameter&);
    } cases[] = {
        {"mode 5", [](tagScanParameter& p) { p.ScanMode = 5; }},
        {"resolution 0", [](tagScanParameter& p) { p.XRes = p.YRes = 0; }},
        {"no pixels", [](tagScanParameter& p) { p.PixelNum = 0; }},
    };
    ASSERT_NO_FATAL_FAILURE(Open(1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tagScanParameter p = Simplex(kPixels, 40);
        c.change(p);
        EXPECT_EQ(0, SetScanParameter(&p));
        EXPECT_EQ(151u, ShortStatus());
        EXPECT_EQ(2005u, LongStatus());
    }
}

}
