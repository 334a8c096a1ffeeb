// A page the caller ends with StopScan before its reader has met the page's end, by the
// reader's own thread or by another thread between two of its reads: no later read hands out
// a byte of the next sheet as that page's, the reader learns that its page was stopped, and
// the job's next pages come whole and right, in a continuous job too, where the pages come as
// one stream. The calls follow one another as the test makes them, so the order is the same
// every run.
#include <thread>

#include "test_scanjob_support.h"

namespace {

const unsigned kPixels = 200;
const unsigned kLines = 120;
const unsigned long kBytesPerLine = 3 * kPixels;

struct StoppedPageCase {
    const char* name;
    unsigned method;  // 1 simplex; 4 duplex, the rear page after the front one
    unsigned sheets;
    bool stopElsewhere;  // another thread's StopScan between two reads, else the reader's own
    bool readToItsEnd;  // the reader met the page's end before the stop
    bool bothSides = false;  // duplex with both sides in each page, read together
    unsigned stopped = 0;  // the page stopped, counted from 0; the pages before it are read whole
    bool continuous = false;  // KELVADRV_EXT_CONTINUOUS: the feeder takes every sheet in one scan
};

// A continuous job's reader stops each call at the page end, as a page-by-page caller does.
uint32_t ReadFlags(const StoppedPageCase& c) { return c.continuous ? KELVADRV_IOSTATUS2_STOP_AT_PAGE_END : 0; }

// Sheet (from 1) and side (0 front, 1 rear) of a page counted from 0.
unsigned SheetOf(const StoppedPageCase& c, unsigned page)
{
    return c.method == 4 && !c.bothSides ? page / 2 + 1 : page + 1;
}
unsigned SideOf(const StoppedPageCase& c, unsigned page) { return c.method == 4 && !c.bothSides ? page % 2 : 0; }

IOStatus2 Request(std::vector<unsigned char>& buffer)
{
    IOStatus2 s;
    std::memset(&s, 0, sizeof s);
    s.dwSize = 87;
    s.dwFlags = KELVADRV_IOSTATUS2_EFFECTIVE_SIZE;
    s.pBuffer = buffer.data();
    s.dwBufferSize = (uint32_t)buffer.size();
    return s;
}

class StoppedPage : public ScanJobTest, public ::testing::WithParamInterface<StoppedPageCase> {};

// The page's own sheet and side, whole and right.
void ExpectWhole(const StoppedPageCase& c, unsigned page)
{
    SCOPED_TRACE(page);
    ASSERT_EQ(1, StartScan()) << LongStatus();
    const Page got = ReadPage(4096, nullptr, ReadFlags(c));
    ASSERT_EQ(1, got.result) << got.status;
    EXPECT_EQ((size_t)kBytesPerLine * kLines, got.bytes.size());
    EXPECT_EQ(-1, Mismatch(got.bytes, SheetOf(c, page), SideOf(c, page), kBytesPerLine));
    EXPECT_EQ(1, StopScan()) << LongStatus();
}

TEST_P(StoppedPage, NoLaterReadHandsOutAnotherSheet)
{
    const StoppedPageCase& c = GetParam();
    Open(c.sheets);
    tagScanParameter p = PageParameter(kPixels, kLines, c.method);
    if (c.bothSides)
        p.ExtScanParam |= KELVADRV_EXT_BOTH_SIDES_TOGETHER;
    if (c.continuous)
        p.ExtScanParam |= KELVADRV_EXT_CONTINUOUS;
    Start(p);
    for (unsigned page = 0; page < c.stopped; ++page)
        ASSERT_NO_FATAL_FAILURE(ExpectWhole(c, page));
    ASSERT_EQ(1, StartScan()) << LongStatus();
    // What the stopped page handed out: every byte of it must be its own sheet's side.
    std::vector<unsigned char> handed;
    if (c.readToItsEnd) {
        const Page got = ReadPage(4096, nullptr, ReadFlags(c));
        ASSERT_EQ(1, got.result) << got.status;
        handed = got.bytes;
    } else {
        handed.resize(1000);
        ASSERT_EQ(1, ReadScan(nullptr, handed.data(), (unsigned)handed.size())) << LongStatus();
    }
    int stopped = -1;
    if (c.stopElsewhere)
        std::thread([&] { stopped = StopScan(); }).join();
    else
        stopped = StopScan();
    EXPECT_EQ(1, stopped) << LongStatus();

    // The reader reads on without a new StartScan, twice.
    std::vector<unsigned char> buffer(1 << 16);
    unsigned long long afterTheStop = 0;
    for (int read = 0; read < 2; ++read) {
        SCOPED_TRACE(read);
        IOStatus2 s = Request(buffer);
        s.dwFlags |= ReadFlags(c);
        const int result = ReadScanEx2(&s);
        EXPECT_EQ(0, s.bStatus[0] & KELVADRV_PAGE_END);
        handed.insert(handed.end(), buffer.begin() + s.dwEffectiveOffset,
                      buffer.begin() + s.dwEffectiveOffset + s.dwEffectiveSize);
        afterTheStop += s.dwEffectiveSize;
        if (c.readToItsEnd) {
            // Past its end a page answers with padding.
            EXPECT_EQ(1, result) << LongStatus();
            EXPECT_EQ(s.dwBufferSize, s.dwReturnsize);
        } else {
            EXPECT_EQ(0, result);
            EXPECT_EQ(159u, ShortStatus());
            EXPECT_EQ(2010u, LongStatus());
            EXPECT_EQ(0u, s.dwReturnsize);
        }
    }
    EXPECT_EQ(0u, afterTheStop) << "bytes handed out after the stop";
    EXPECT_EQ(-1, Mismatch(handed, SheetOf(c, c.stopped), SideOf(c, c.stopped), kBytesPerLine))
        << handed.size() << " bytes handed out as page " << c.stopped;
    ASSERT_FALSE(HasFailure());

    const unsigned pages = c.method == 4 && !c.bothSides ? 2 * c.sheets : c.sheets;
    for (unsigned page = c.stopped + 1; page < pages; ++page)
        ASSERT_NO_FATAL_FAILURE(ExpectWhole(c, page));
    EXPECT_FALSE(IsScanJobAlive()) << "the last sheet ends the job";
    EXPECT_EQ(1, EndScanJob());
    EXPECT_TRUE(ThreadsBackTo(threadsBefore));
}

INSTANTIATE_TEST_SUITE_P(
    Stops, StoppedPage,
    ::testing::Values(StoppedPageCase{"SimplexTwoSheetsOwnStop", 1, 2, false, false},
                      StoppedPageCase{"SimplexTwoSheetsStopElsewhere", 1, 2, true, false},
                      StoppedPageCase{"SimplexThreeSheetsOwnStop", 1, 3, false, false},
                      StoppedPageCase{"SimplexThreeSheetsStopElsewhere", 1, 3, true, false},
                      StoppedPageCase{"DuplexTwoSheetsOwnStop", 4, 2, false, false},
                      StoppedPageCase{"DuplexTwoSheetsStopElsewhere", 4, 2, true, false},
                      StoppedPageCase{"DuplexThreeSheetsOwnStop", 4, 3, false, false},
                      StoppedPageCase{"DuplexThreeSheetsStopElsewhere", 4, 3, true, false},
                      StoppedPageCase{"SimplexReadToItsEnd", 1, 2, true, true},
                      StoppedPageCase{"DuplexReadToItsEnd", 4, 2, false, true},
                      StoppedPageCase{"BothSidesTogetherStopElsewhere", 4, 3, true, false, true},
                      StoppedPageCase{"RearPageFromMemory", 4, 2, false, false, false, 1},
                      StoppedPageCase{"SecondSheetStopElsewhere", 1, 3, true, false, false, 1},
                      StoppedPageCase{"ContinuousOwnStop", 1, 3, false, false, false, 0, true},
                      StoppedPageCase{"ContinuousStopElsewhere", 1, 3, true, false, false, 0, true},
                      StoppedPageCase{"ContinuousReadToItsEnd", 1, 3, false, true, false, 0, true},
                      StoppedPageCase{"ContinuousSecondSheetStopElsewhere", 1, 3, true, false, false, 1, true}),
    [](const ::testing::TestParamInfo<StoppedPageCase>& info) { return info.param.name; });

// A continuous job's StopScan stops the page the reader is in: the one a read that crossed a
// page end has begun, or, when nothing was read since the StartScan, the whole next page. The
// page after it is the sheet behind the stopped one, whole.
struct ContinuousStopCase {
    const char* name;
    bool readIntoTheNextPage;  // the first page read without stopping at its end, into the next
};

class ContinuousStop : public ScanJobTest, public ::testing::WithParamInterface<ContinuousStopCase> {};

TEST_P(ContinuousStop, StopsThePageTheReaderIsIn)
{
    const ContinuousStopCase& c = GetParam();
    const unsigned long pageBytes = kBytesPerLine * kLines;
    Open(3);
    tagScanParameter p = PageParameter(kPixels, kLines);
    p.ExtScanParam |= KELVADRV_EXT_CONTINUOUS;
    Start(p);
    ASSERT_EQ(1, StartScan()) << LongStatus();
    if (c.readIntoTheNextPage) {
        // Without KELVADRV_IOSTATUS2_STOP_AT_PAGE_END the call that meets the first page's end
        // goes on into the second: its buffer holds the first page's last bytes, then the
        // second page's first bytes, which dwEffectiveOffset and dwEffectiveSize name.
        std::vector<unsigned char> buffer(4096);
        std::vector<unsigned char> first;
        bool crossed = false;
        for (int call = 0; call < 100 && !crossed; ++call) {
            SCOPED_TRACE(call);
            IOStatus2 s = Request(buffer);
            ASSERT_EQ(1, ReadScanEx2(&s)) << LongStatus();
            crossed = (s.bStatus[0] & KELVADRV_PAGE_END) == KELVADRV_PAGE_END;
            if (!crossed) {
                first.insert(first.end(), buffer.begin() + s.dwEffectiveOffset,
                             buffer.begin() + s.dwEffectiveOffset + s.dwEffectiveSize);
                continue;
            }
            EXPECT_EQ(KELVADRV_NEW_PAGE_PAPER, s.bStatus[0] & KELVADRV_NEW_PAGE_PAPER);
            first.insert(first.end(), buffer.begin(), buffer.begin() + s.dwEffectiveOffset);
            EXPECT_EQ(pageBytes, first.size());
            EXPECT_EQ(-1, Mismatch(first, 1, 0, kBytesPerLine));
            ASSERT_GT(s.dwEffectiveSize, 0u);
            EXPECT_EQ(buffer.size(), (size_t)s.dwEffectiveOffset + s.dwEffectiveSize);
            const std::vector<unsigned char> second(buffer.begin() + s.dwEffectiveOffset, buffer.end());
            EXPECT_EQ(-1, Mismatch(second, 2, 0, kBytesPerLine));
        }
        ASSERT_TRUE(crossed);
        EXPECT_EQ(1, StopScan()) << LongStatus();
    } else {
        const Page got = ReadPage(4096, nullptr, KELVADRV_IOSTATUS2_STOP_AT_PAGE_END);
        ASSERT_EQ(1, got.result) << got.status;
        EXPECT_EQ(-1, Mismatch(got.bytes, 1, 0, kBytesPerLine));
        EXPECT_EQ(1, StopScan()) << LongStatus();
        ASSERT_EQ(1, StartScan()) << LongStatus();
        EXPECT_EQ(1, StopScan()) << LongStatus();
    }
    ASSERT_FALSE(HasFailure());

    ASSERT_EQ(1, StartScan()) << LongStatus();
    const Page third = ReadPage(4096, nullptr, KELVADRV_IOSTATUS2_STOP_AT_PAGE_END);
    ASSERT_EQ(1, third.result) << third.status;
    EXPECT_EQ(pageBytes, third.bytes.size());
    EXPECT_EQ(-1, Mismatch(third.bytes, 3, 0, kBytesPerLine)) << "the page after the stopped one";
    EXPECT_EQ(1, StopScan()) << LongStatus();
    EXPECT_FALSE(IsScanJobAlive()) << "the last sheet ends the job";
    EXPECT_EQ(1, EndScanJob());
    EXPECT_TRUE(ThreadsBackTo(threadsBefore));
}

INSTANTIATE_TEST_SUITE_P(Stops, ContinuousStop,
                         ::testing::Values(ContinuousStopCase{"AfterAReadIntoTheNextPage", true},
                                           ContinuousStopCase{"StraightAfterStartScan", false}),
                         [](const ::testing::TestParamInfo<ContinuousStopCase>& info) { return info.param.name; });

} // namespace
