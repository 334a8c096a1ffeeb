// The caller's scan parameter record and the page it gets, through the exported functions
// against the simulated scanner: what SetScanParameter keeps while the lamp warms up, and the
// line count of a page of a model that scans in groups of lines.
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
        tagScanParameter p = Simplex(kPixels, cases[sheet].asked);
        ASSERT_EQ(1, SetScanParameter(&p)) << LongStatus();
        Page page = ScanOnePage();
        ASSERT_EQ(1, page.result) << page.status;
        EXPECT_EQ(KELVADRV_PAGE_END, page.events & KELVADRV_PAGE_END);
        EXPECT_EQ(kLineBytes * cases[sheet].got, page.bytes.size());
        EXPECT_EQ(-1, Mismatch(page.bytes, sheet + 1, 0, kLineBytes));
    }
}

}
