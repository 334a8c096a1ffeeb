// Whole scan jobs through the exported functions against the simulated scanner: every page's
// bytes against the scanner's pattern, the command transcript per sheet, the worker threads
// gone after each job, cancels placed exactly with parked commands, and a loop of random jobs.
#include <algorithm>
#include <atomic>
#include <functional>
#include <random>
#include <thread>

#include "CExtPipe.h"
#include "test_scanjob_support.h"
#include "vlapi_scan.h"

namespace {

// Sheet (from 1) and side (0 front, 1 rear) of a job's page, counted from 0.
unsigned SheetOf(unsigned method, unsigned page) { return method == 4 ? page / 2 + 1 : page + 1; }
unsigned SideOf(unsigned method, unsigned page) { return method == 4 ? page % 2 : method == 5 ? 1 : 0; }

struct JobCase {
    const char* name;
    unsigned feature;  // added to the registered profile, 0 for none
    unsigned method;
    unsigned sheets;
    unsigned pixels;
    unsigned lines;
    unsigned chunk;
    unsigned mode = 4;
    unsigned bits = 24;
    // Below 75 dpi the device scans at 75 and the driver scales back; the rows ask for the
    // nearest scaler, so every byte still comes from the device.
    unsigned dpi = 300;
};

tagScanParameter CaseParameter(const JobCase& c)
{
    tagScanParameter p = PageParameter(c.pixels, c.lines, c.method, c.mode);
    p.BitPerPixel = (uint8_t)c.bits;
    p.XRes = p.YRes = (uint16_t)c.dpi;
    p.Width = (uint16_t)(c.pixels * 300 / c.dpi);
    p.Length = (uint16_t)(c.lines * 300 / c.dpi);
    if (c.dpi < 75)
        p.ExtScanParam |= 0x4000;
    return p;
}

// First offset where a scaled page holds anything but whole device pixels: pixel i of each
// line is the device pixel the nearest scaler picks, all of one device line, and the device
// lines only go down the page.
long ScaledMismatch(const std::vector<unsigned char>& bytes, unsigned sheet, unsigned side, unsigned pixels,
                    unsigned pixelBytes, const tagScanParameter& dev)
{
    const unsigned long bpl = (unsigned long)pixels * pixelBytes;
    const unsigned long devBpl = (unsigned long)dev.PixelNum * pixelBytes;
    const unsigned long devLines = ((unsigned long)dev.HiWordLineNum << 16) | dev.LineNum;
    const float r = (float)((double)dev.PixelNum / pixels);
    std::vector<unsigned long> column(pixels);
    for (unsigned i = 0; i < pixels; ++i)
        column[i] = std::min<unsigned long>((unsigned long)((double)((float)i * r) + 0.5), dev.PixelNum - 1u);
    unsigned long devLine = 0;
    for (size_t start = 0; start < bytes.size(); start += bpl) {
        auto holds = [&](unsigned long line) {
            for (unsigned i = 0; i < pixels; ++i)
                for (unsigned b = 0; b < pixelBytes; ++b)
                    if (bytes[start + i * pixelBytes + b] !=
                        usbsim_scan_pattern_byte(sheet, side, devBpl, line * devBpl + column[i] * pixelBytes + b))
                        return false;
            return true;
        };
        while (devLine < devLines && !holds(devLine))
            ++devLine;
        if (devLine == devLines)
            return (long)start;
    }
    return -1;
}

class ScanJobPages : public ScanJobTest, public ::testing::WithParamInterface<JobCase> {};

// Each page arrives whole and in order; one RESERVE, SCAN and RELEASE UNIT per sheet, each
// released with mode 0; the feeder's last sheet ends the job.
TEST_P(ScanJobPages, EveryPageMatchesTheScannersPattern)
{
    const JobCase& c = GetParam();
    Open(c.sheets, c.bits == 16 || c.bits == 48);
    if (c.feature)
        AddProfileFeature(c.feature);
    Start(CaseParameter(c));
    const unsigned pixelBytes = c.bits / 8;
    const unsigned long bpl = c.pixels * pixelBytes;
    const unsigned pages = c.method == 4 ? 2 * c.sheets : c.sheets;
    for (unsigned page = 0; page < pages; ++page) {
        WatchdogStep("page " + std::to_string(page));
        ASSERT_EQ(1, StartScan()) << "page " << page << " status " << LongStatus();
        Page got = ReadPage(c.chunk);
        ASSERT_EQ(1, got.result) << "page " << page << " status " << got.status;
        EXPECT_EQ((size_t)bpl * c.lines, got.bytes.size()) << "page " << page;
        const unsigned sheet = SheetOf(c.method, page);
        const unsigned side = SideOf(c.method, page);
        if (c.dpi < 75)
            EXPECT_EQ(-1, ScaledMismatch(got.bytes, sheet, side, c.pixels, pixelBytes, gNewScanParameter))
                << "page " << page;
        else
            EXPECT_EQ(-1, Mismatch(got.bytes, sheet, side, bpl)) << "page " << page;
        EXPECT_EQ(1, StopScan()) << "page " << page << " status " << LongStatus();
    }
    EXPECT_EQ(1, EndScanJob());
    EXPECT_EQ(c.sheets, CountOpcode(0x1B));
    EXPECT_EQ(c.sheets, CountOpcode(0x16));
    // The speed bit that picks the nearest scaler also asks the device to release with mode 1.
    EXPECT_EQ(std::vector<int>(c.sheets, c.dpi < 75 ? 1 : 0), ReleaseModes());
    EXPECT_TRUE(ThreadsBackTo(threadsBefore));
    EXPECT_EQ(0, StartScan()) << "no paper left";
    EXPECT_EQ(105u, ShortStatus());
    EXPECT_EQ(2015u, LongStatus());
}

INSTANTIATE_TEST_SUITE_P(Jobs, ScanJobPages,
                         ::testing::Values(JobCase{"Simplex", 0, 1, 3, 200, 120, 4096},
                                           JobCase{"SimplexOddReads", 0, 1, 2, 160, 92, 1000},
                                           JobCase{"Duplex", 0, 4, 2, 200, 120, 4096},
                                           JobCase{"DuplexSmallReads", 0, 4, 3, 120, 52, 333},
                                           // A profile that scans the rear side alone as a duplex scan.
                                           JobCase{"RearOnlyThroughADuplexScan", 15, 5, 2, 200, 120, 4096},
                                           JobCase{"Colour48At50Dpi", 0, 1, 2, 40, 32, 4096, 4, 48, 50},
                                           JobCase{"Gray16At50Dpi", 0, 1, 2, 40, 32, 1000, 2, 16, 50},
                                           JobCase{"DuplexColour48At60Dpi", 0, 4, 2, 50, 32, 777, 4, 48, 60},
                                           JobCase{"DuplexGray16At60Dpi", 0, 4, 2, 50, 32, 4096, 2, 16, 60}),
                         [](const ::testing::TestParamInfo<JobCase>& info) { return info.param.name; });

// Settings handed over before a job are kept as the driver's copies and sent by the job.
TEST_F(ScanJobTest, SettingsHandedOverBeforeAJob)
{
    Open(1);
    signed char first[24] = {-3, 5, -9};
    signed char second[24] = {0, 0, 0, 1};
    EXPECT_EQ(1, Send2DConvolutionFilter(1, first));
    EXPECT_EQ(1, Send2DConvolutionFilter(1, second));
    const unsigned char packed[13] = {1, 0xB5, 0x91};
    EXPECT_EQ(0, std::memcmp(packed, bD2ASICSend2DConvolutionData, sizeof packed));

    tagBatchScanParameter batch;
    std::memset(&batch, 0, sizeof batch);
    batch.dwReferencePageCount = 40;
    batch.dwMaximumCacheSize = 0x7FFFFFFF;
    batch.dwMaximumCacheSizeHighDWORD = 5;
    EXPECT_EQ(1, SetBatchScanParameter(&batch));
    EXPECT_EQ(32u, gBatchScanParameter.dwReferencePageCount);
    EXPECT_EQ(0x20000000u, gBatchScanParameter.dwMaximumCacheSize);
    EXPECT_EQ(0u, gBatchScanParameter.dwMaximumCacheSizeHighDWORD);
    EXPECT_EQ(1, SetBatchScanParameter(nullptr));
    EXPECT_EQ(0u, gBatchScanParameter.dwReferencePageCount);

    EXPECT_EQ(1, TuneScanLength(1, 77, 4));
    EXPECT_EQ(1, TuneScanLength(1, 77, 3));
    EXPECT_EQ(77, wTuneScanLength[3]);

    Start(PageParameter(100, 40, 1));
    ASSERT_EQ(1, StartScan());
    // A change during the job stays out of it.
    EXPECT_EQ(1, Send2DConvolutionFilter(0, nullptr));
    EXPECT_EQ(1, ReadPage().result);
    EXPECT_EQ(1, StopScan());
    unsigned char sent[12] = {};
    ASSERT_EQ(12, usbsim_get_sent_data(device, 0xC3, sent, sizeof sent));
    EXPECT_EQ(0, std::memcmp(packed + 1, sent, sizeof sent));
}

TEST_F(ScanJobTest, ReadsOutsideAJobAreRefusedWithoutBlocking)
{
    Open(1);
    unsigned char buffer[16];
    EXPECT_EQ(0, ReadScan(nullptr, buffer, sizeof buffer));
    EXPECT_EQ(151u, ShortStatus());
    EXPECT_EQ(2005u, LongStatus());
    EXPECT_EQ(1, StopScan());
    EXPECT_EQ(1, EndScanJob());
}

TEST_F(ScanJobTest, ShortPageEndsBySenseAndIsPaddedAfterItsEnd)
{
    Open(1);
    usbsim_scan_set_page_lines(device, 40);
    Start(PageParameter(100, 64, 1));
    ASSERT_EQ(1, StartScan());
    Page got = ReadPage(5000);
    ASSERT_EQ(1, got.result);
    EXPECT_EQ(300u * 40, got.bytes.size());
    EXPECT_EQ(-1, Mismatch(got.bytes, 1, 0, 300));
    EXPECT_EQ(1, GetEOPStatus());
    EXPECT_EQ(1, StopScan());
    EXPECT_TRUE(ThreadsBackTo(threadsBefore));
}

// A failed SET WINDOW withdraws the paper and reports its own status, never an empty page.
TEST_F(ScanJobTest, FailedDeviceStepReportsItsStatus)
{
    Open(2);
    Start(PageParameter(100, 40, 1));
    usbsim_fault_sense(device, 0x24, 0x05, 0x26, 0x00, 0, 0);
    ASSERT_EQ(1, StartScan());
    Page got = ReadPage();
    EXPECT_EQ(0, got.result);
    EXPECT_EQ(151u, got.shortStatus);
    EXPECT_EQ(2005u, got.status);
    EXPECT_EQ(0, StopScan());
    EXPECT_EQ(std::vector<int>{1}, ReleaseModes());
    EXPECT_EQ(0u, CountOpcode(0x1B));
    EXPECT_TRUE(ThreadsBackTo(threadsBefore));
}

// A transfer torn after a sheet's data, while the sheet is released and the feeder checked:
// the page's data is whole, its page end fails with the transport's pair and no further sheet
// is fed, where a job that went on or ended as if the feeder were empty would hide the fault.
struct TornCase {
    const char* name;
    int direction;  // of the torn transfer, counted from the parked RELEASE UNIT
    unsigned nth;
};

class ScanJobTornRelease : public ScanJobTest, public ::testing::WithParamInterface<TornCase> {};

TEST_P(ScanJobTornRelease, FailsThePageEndWithTheTransportsPair)
{
    const TornCase& c = GetParam();
    Open(3);
    Start(PageParameter(100, 40, 1));
    ASSERT_EQ(0, usbsim_scan_park(device, 0x17, -1, 1));
    ASSERT_EQ(1, StartScan());
    ASSERT_EQ(1, usbsim_scan_wait_parked(device, 5000));
    ASSERT_EQ(0, usbsim_fault_transfer(device, c.nth, c.direction, USBSIM_TRANSFER_SHORT, 0));
    usbsim_scan_release(device);
    Page got = ReadPage();
    EXPECT_EQ(1, got.result);
    EXPECT_EQ(300u * 40, got.bytes.size());
    EXPECT_EQ(-1, Mismatch(got.bytes, 1, 0, 300));
    EXPECT_EQ(0, StopScan());
    EXPECT_EQ(250u, ShortStatus());
    EXPECT_EQ(2023u, LongStatus());
    EXPECT_EQ(1, EndScanJob());
    EXPECT_EQ(1u, CountOpcode(0x1B));
    EXPECT_EQ(2, usbsim_scan_sheets_left(device));
    EXPECT_TRUE(ThreadsBackTo(threadsBefore));
}

INSTANTIATE_TEST_SUITE_P(Transfers, ScanJobTornRelease,
                         ::testing::Values(TornCase{"ReleaseUnitStatus", USBSIM_DIR_IN, 1},
                                           TornCase{"MediaCheckCommand", USBSIM_DIR_OUT, 1},
                                           TornCase{"MediaCheckData", USBSIM_DIR_IN, 2}),
                         [](const ::testing::TestParamInfo<TornCase>& info) { return info.param.name; });

TEST_F(ScanJobTest, JamOnTheSecondSheetFailsThatPageAndEndsTheJob)
{
    Open(3);
    usbsim_scan_set_event(device, USBSIM_SCAN_JAM, 2, 0);
    Start(PageParameter(100, 40, 1));
    ASSERT_EQ(1, StartScan());
    Page first = ReadPage();
    ASSERT_EQ(1, first.result);
    EXPECT_EQ(-1, Mismatch(first.bytes, 1, 0, 300));
    ASSERT_EQ(1, StopScan());
    ASSERT_EQ(1, StartScan());
    Page second = ReadPage();
    EXPECT_EQ(0, second.result);
    EXPECT_EQ(103u, second.shortStatus);
    EXPECT_EQ(2013u, second.status);
    EXPECT_EQ(0, StopScan());
    EXPECT_EQ(2u, CountOpcode(0x1B));
    EXPECT_EQ(1, usbsim_scan_sheets_left(device));
    EXPECT_TRUE(ThreadsBackTo(threadsBefore));
}

TEST_F(ScanJobTest, MultifeedWithContinueBecomesAMessageOfThePage)
{
    Open(2);
    usbsim_scan_set_event(device, USBSIM_SCAN_MULTIFEED, 1, 0);
    tagScanParameter p = PageParameter(100, 40, 1);
    p.ExtScanParam = 0x0400;
    Start(p);
    ASSERT_EQ(1, StartScan());
    Page first = ReadPage();
    EXPECT_EQ(1, first.result);
    EXPECT_EQ(1, first.messages);
    EXPECT_EQ(187u, dwMessageStatus);
    EXPECT_EQ(3101u, dwMessageStatusLong);
    EXPECT_EQ(300u * 40, first.bytes.size());
    EXPECT_EQ(-1, Mismatch(first.bytes, 1, 0, 300));
    StopScan();
    ASSERT_EQ(1, StartScan()) << LongStatus();
    Page second = ReadPage();
    EXPECT_EQ(1, second.result);
    EXPECT_EQ(0, second.messages);
    EXPECT_EQ(-1, Mismatch(second.bytes, 2, 0, 300));
    EXPECT_EQ(1, StopScan());
    EXPECT_TRUE(ThreadsBackTo(threadsBefore));
}

// A multifeed that stops the device on a duplex sheet's front, on a profile that forwards it
// to the rear: the rear page still follows from memory, without another SCAN, and fails with
// 187/3101. Style 1 lets the front page end well and the rear fails at once; style 2 fails
// the front page's StopScan, and with feature 62 the rear first delivers as many bytes as
// the front had when the multifeed came.
struct DuplexMultifeedCase {
    const char* name;
    uint32_t style;
    bool feature62;
    int frontStop;   // StopScan's result on the front page
    bool rearBytes;  // the rear delivers the front's bytes before it fails
};

class ScanJobDuplexMultifeed : public ScanJobTest, public ::testing::WithParamInterface<DuplexMultifeedCase> {};

TEST_P(ScanJobDuplexMultifeed, RearFollowsFromMemoryAndFails)
{
    const DuplexMultifeedCase& c = GetParam();
    Open(2);
    if (c.feature62)
        AddProfileFeature(62);
    pScanner->dwDuplexMultiFeedStyle = c.style;
    usbsim_scan_set_event(device, USBSIM_SCAN_MULTIFEED, 1, 6000);
    Start(PageParameter(100, 40, 4));
    ASSERT_EQ(1, StartScan()) << LongStatus();
    Page front = ReadPage();
    EXPECT_EQ(1, front.result) << front.status;
    EXPECT_EQ(-1, Mismatch(front.bytes, 1, 0, 300));
    EXPECT_EQ(c.frontStop, StopScan());
    if (c.frontStop == 0) {
        EXPECT_EQ(187u, ShortStatus());
        EXPECT_EQ(3101u, LongStatus());
    }
    ASSERT_EQ(1, StartScan()) << LongStatus();
    Page rear = ReadPage();
    EXPECT_EQ(0, rear.result);
    EXPECT_EQ(187u, rear.shortStatus);
    EXPECT_EQ(3101u, rear.status);
    if (c.rearBytes) {
        EXPECT_FALSE(front.bytes.empty());
        EXPECT_EQ(front.bytes.size(), rear.bytes.size());
        EXPECT_EQ(-1, Mismatch(rear.bytes, 1, 1, 300));
    } else {
        EXPECT_TRUE(rear.bytes.empty());
    }
    EXPECT_EQ(0, StopScan());
    EXPECT_EQ(1u, CountOpcode(0x1B)) << "the rear page came from memory";
    EXPECT_EQ(1, usbsim_scan_sheets_left(device));
    EXPECT_EQ(1, EndScanJob());
    EXPECT_TRUE(ThreadsBackTo(threadsBefore));
}

INSTANTIATE_TEST_SUITE_P(Styles, ScanJobDuplexMultifeed,
                         ::testing::Values(DuplexMultifeedCase{"StyleOneKeepsTheFrontPage", 1, false, 1, false},
                                           DuplexMultifeedCase{"StyleTwoWithoutFeature62", 2, false, 0, false},
                                           DuplexMultifeedCase{"StyleTwoFailsTheFrontPage", 2, true, 0, true}),
                         [](const ::testing::TestParamInfo<DuplexMultifeedCase>& info) { return info.param.name; });

// Cancels placed while the I/O thread is inside a given command: the page the caller reads
// after the cancel ends with 159/2010 (its read fails without handing out any of its bytes, also
// a rear page that lies whole in memory, and its page end fails), the sheet being read is
// released with mode 1, no further sheet is fed, every thread ends. A cancel while the next
// sheet's RESERVE UNIT is held may cut that command or come after its answer (the device answers
// as the test lets it go), so that sheet's SCAN may or may not follow, and a cut command's
// withdraw follows its answer: no sheet after that one, and the withdraw comes.
struct CancelCase {
    const char* name;
    unsigned method;
    int opcode;
    int dataType;
    unsigned nth;
    unsigned pagesBefore;  // pages read and ended before the cancel
    unsigned sheetsFed;  // at most, the SCANs before the cancel at least
    int readResult;  // of the cancelled page
};

class ScanJobCancel : public ScanJobTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(ScanJobCancel, NoFurtherSheetIsFed)
{
    const CancelCase& c = GetParam();
    // The parked command waits for the cancel as it would on a real bus, not for a short cap.
    UseRealTimeOuts();
    Open(4);
    Start(PageParameter(1000, 400, c.method));
    ASSERT_EQ(0, usbsim_scan_park(device, c.opcode, c.dataType, c.nth));
    ASSERT_EQ(1, StartScan());
    for (unsigned page = 0; page < c.pagesBefore; ++page) {
        WatchdogStep("page " + std::to_string(page));
        Page got = ReadPage(1 << 16);
        ASSERT_EQ(1, got.result);
        EXPECT_EQ(-1, Mismatch(got.bytes, SheetOf(c.method, page), SideOf(c.method, page), 3000));
        ASSERT_EQ(1, StopScan());
        ASSERT_EQ(1, StartScan());
    }
    ASSERT_EQ(1, usbsim_scan_wait_parked(device, 5000));
    const size_t fedBefore = CountOpcode(0x1B);
    DoCancel();
    usbsim_scan_release(device);
    Page got = ReadPage(1 << 16);
    EXPECT_EQ(c.readResult, got.result);
    if (got.result == 1) {
        EXPECT_EQ(3000u * 400, got.bytes.size());
        EXPECT_EQ(-1, Mismatch(got.bytes, SheetOf(c.method, c.pagesBefore), SideOf(c.method, c.pagesBefore), 3000));
    } else {
        EXPECT_EQ(159u, got.shortStatus);
        EXPECT_EQ(2010u, got.status);
    }
    ExpectCancelEndsPageAndJob();
    const size_t fed = CountOpcode(0x1B);
    EXPECT_LE(fedBefore, fed);
    EXPECT_LE(fed, c.sheetsFed) << "a sheet fed after the cancel";
    // A withdraw behind a cut command reaches the scanner once that command's answer is read.
    EXPECT_TRUE(PollFor([] {
        const std::vector<int> modes = ReleaseModes();
        return !modes.empty() && modes.back() == 1;
    })) << "no withdraw";
    EXPECT_EQ((int)(4 - fed), usbsim_scan_sheets_left(device));
    EXPECT_TRUE(ThreadsBackTo(threadsBefore));
}

INSTANTIATE_TEST_SUITE_P(Cancels, ScanJobCancel,
                         ::testing::Values(CancelCase{"AtJobStartScan", 1, 0x1B, -1, 1, 0, 1, 0},
                                           CancelCase{"AtRead", 1, 0x28, 0, 2, 0, 1, 0},
                                           CancelCase{"BetweenPages", 1, 0x16, -1, 2, 1, 2, 0},
                                           // The rear page waits in memory while the next sheet is prepared.
                                           CancelCase{"BetweenAFrontAndItsRearPage", 4, 0x16, -1, 2, 1, 2, 0}),
                         [](const ::testing::TestParamInfo<CancelCase>& info) { return info.param.name; });

// A read that waits for the device (a feeder waiting for paper) keeps waiting while the
// scanner stays attached; a cancel must end that wait instead of holding the job until paper
// comes.
TEST_F(ScanJobTest, CancelEndsAReadThatWaitsForTheDevice)
{
    Open(2);
    Start(PageParameter(1000, 400, 1));
    ASSERT_EQ(0, usbsim_scan_park(device, 0x28, 0, 1));
    ASSERT_EQ(1, StartScan());
    ASSERT_EQ(1, usbsim_scan_wait_parked(device, 5000));
    usbsim_set_silent(device, 1);
    usbsim_scan_release(device);
    DoCancel();
    Page got = ReadPage();
    EXPECT_EQ(0, got.result);
    EXPECT_EQ(159u, got.shortStatus);
    EXPECT_EQ(2010u, got.status);
    usbsim_set_silent(device, 0);
    StopScan();
    EndScanJob();
    EXPECT_TRUE(ThreadsBackTo(threadsBefore));
}

// A cancel while a read waits for the device's READ: once the READ has ended, the read returns
// 0 with 159/2010 and hands out none of the cancelled page's bytes, also none that the READ
// brought; the page end fails with the same pair and the job ends.
TEST_F(ScanJobTest, CancelledReadHandsOutNoBytesOfThePage)
{
    Open(2);
    Start(PageParameter(1000, 400, 1));
    ExpectACancelAtAHeldReadHandsOutNoBytes(device);
    EXPECT_EQ(1, usbsim_scan_sheets_left(device));
    EXPECT_TRUE(ThreadsBackTo(threadsBefore));
}

// A cancel after the caller announced its job (StartScanJob) and before the job started: the
// job starts cancelled and feeds no sheet. The cancel is spent with it, and neither a cancel
// while no job is announced nor one of a job given up with EndScanJob reaches a later job.
TEST_F(ScanJobTest, CancelBeforeTheJobStartsCancelsThatJobAlone)
{
    Open(3);
    tagScanParameter p = PageParameter(1000, 400, 1);
    p.EnableBatchScan = 0;
    Start(p);
    DoCancel();
    EXPECT_EQ(0, StartScan());
    EXPECT_EQ(159u, ShortStatus());
    EXPECT_EQ(2010u, LongStatus());
    EXPECT_EQ(0u, CountOpcode(0x1B));
    EXPECT_TRUE(ThreadsBackTo(threadsBefore));

    const std::function<void()> before[] = {
        [] {},
        [] { DoCancel(); },
        [] {
            StartScanJob();
            DoCancel();
            EXPECT_EQ(1, EndScanJob());
        },
    };
    unsigned sheet = 1;
    for (const auto& step : before) {
        SCOPED_TRACE(sheet);
        WatchdogStep("sheet " + std::to_string(sheet));
        step();
        ASSERT_EQ(1, StartScan()) << LongStatus();
        Page got = ReadPage(1 << 16);
        EXPECT_EQ(1, got.result) << got.status;
        EXPECT_EQ(3000u * 400, got.bytes.size());
        EXPECT_EQ(-1, Mismatch(got.bytes, sheet, 0, 3000));
        EXPECT_EQ(1, StopScan());
        ++sheet;
    }
}

// A job announced (and cancelled, or not) is given up with the driver: after TerminateDriver
// (with or without a new InitializeDriver) or a second InitializeDriver the next job starts
// clean, also after a DoCancel that then finds no job running or announced.
TEST_F(ScanJobTest, AnnouncedJobAndItsCancelEndWithTheDriver)
{
    struct Row {
        const char* name;
        bool cancel;     // DoCancel after StartScanJob
        bool terminate;  // TerminateDriver first
        bool initialize; // InitializeDriver then
        bool cancelAfter;
    };
    const Row rows[] = {
        {"cancelled, driver ended", true, true, true, false},
        {"cancelled, driver ended, cancel without a job", true, true, true, true},
        {"announced, driver ended, cancel without a job", false, true, true, true},
        {"cancelled, driver initialised again", true, false, true, false},
        {"cancelled, driver ended, scanner opened without InitializeDriver", true, true, false, false},
    };
    Open(5);
    tagScanParameter p = PageParameter(1000, 400, 1);
    p.EnableBatchScan = 0;
    unsigned sheet = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WatchdogStep(row.name);
        ASSERT_EQ(1, SetScanParameter(&p)) << LongStatus();
        ASSERT_EQ(1, StartScanJob());
        if (row.cancel)
            DoCancel();
        if (row.terminate) {
            ASSERT_EQ(1, TerminateDriver());
        }
        if (row.initialize) {
            ASSERT_EQ(1, InitializeDriver());
        }
        if (row.terminate) {
            ASSERT_EQ(1, InitializeScanner());
        }
        ASSERT_EQ(1, SetScanParameter(&p)) << LongStatus();
        if (row.cancelAfter)
            DoCancel();
        ASSERT_EQ(1, StartScan()) << LongStatus();
        Page got = ReadPage(1 << 16);
        EXPECT_EQ(1, got.result) << got.status;
        EXPECT_EQ(-1, Mismatch(got.bytes, sheet, 0, 3000));
        EXPECT_EQ(1, StopScan());
        EXPECT_FALSE(IsScanJobAlive());
        ++sheet;
    }
}

// A read that ends exactly at the page's last byte has not seen the page's end: after a cancel
// the next read returns 0 with 159/2010 and places nothing, and the page end fails with the
// cancel. A read past the page's end flagged it: after a cancel the next read still gets its
// padding, and the page end fails with the cancel all the same.
TEST_F(ScanJobTest, CancelAfterThePagesLastByte)
{
    const bool pastTheEnd[] = {false, true};
    Open(0);
    for (const bool past : pastTheEnd) {
        SCOPED_TRACE(past ? "read past the end" : "read to the last byte");
        WatchdogStep(past ? "read past the end" : "read to the last byte");
        usbsim_scan_load(device, 2);
        Start(PageParameter(1000, 400, 1));
        ASSERT_EQ(1, StartScan()) << LongStatus();
        const uint32_t pageBytes = 3000 * 400;
        std::vector<unsigned char> buffer(pageBytes + (past ? 1 : 0));
        IOStatus2 s;
        std::memset(&s, 0, sizeof s);
        s.dwFlags = 1u << 28;
        s.pBuffer = buffer.data();
        s.dwBufferSize = (uint32_t)buffer.size();
        ASSERT_EQ(1, ReadScanEx2(&s));
        EXPECT_EQ(pageBytes, s.dwEffectiveSize);
        EXPECT_EQ(past, (s.bStatus[0] & 0x82) == 0x82);
        EXPECT_EQ(past ? 1 : 0, GetEOPStatus());
        DoCancel();
        std::memset(&s, 0, sizeof s);
        s.dwFlags = 1u << 28;
        s.pBuffer = buffer.data();
        s.dwBufferSize = 100;
        buffer.assign(buffer.size(), 0x01);
        if (past) {
            EXPECT_EQ(1, ReadScanEx2(&s));
            EXPECT_EQ(100u, s.dwReturnsize);
            EXPECT_EQ(0u, s.dwEffectiveSize);
            EXPECT_NE(0x01, buffer[0]) << "no padding";
        } else {
            EXPECT_EQ(0, ReadScanEx2(&s));
            EXPECT_EQ(159u, ShortStatus());
            EXPECT_EQ(2010u, LongStatus());
            EXPECT_EQ(0u, s.dwEffectiveSize);
            EXPECT_NE(0x82, s.bStatus[0] & 0x82);
            EXPECT_EQ(0, GetEOPStatus());
        }
        ExpectCancelEndsPageAndJob();
        EXPECT_FALSE(IsScanJobAlive());
    }
}

// The job ends on the caller's side while the I/O thread goes on to the next sheet: a failure
// of the job that does not stop the device (as the image stages meet one; raised here as
// they raise it). The device holds that sheet's SCAN as if it waited for paper: the job end
// stops that wait instead of waiting for paper, and the page fails with the job's failure.
TEST_F(ScanJobTest, JobEndDoesNotWaitForTheNextSheetsPaper)
{
    Open(3);
    Start(PageParameter(1000, 400, 1));
    HoldCommand(device, 0x1B, 2);
    ASSERT_EQ(1, StartScan());
    Page got = ReadPage(1 << 16);
    ASSERT_EQ(1, got.result);
    ASSERT_TRUE(CommandHeld(device));
    const size_t readsOfTheFirstSheet = ImageReads();
    RaiseJobFailure(127, 2006);
    PaperLater paper(device);
    EXPECT_EQ(0, StopScan());
    EXPECT_EQ(127u, ShortStatus());
    EXPECT_EQ(2006u, LongStatus());
    EXPECT_FALSE(paper.Came()) << "the job end waited for paper";
    PaperComes(device);
    EXPECT_EQ(2u, CountOpcode(0x1B));
    EXPECT_EQ(readsOfTheFirstSheet, ImageReads()) << "no page of the next sheet";
    EXPECT_EQ(1, EndScanJob());
    EXPECT_TRUE(ThreadsBackTo(threadsBefore));
}

struct RealTimeOutCase {
    const char* name;
    int heldOpcode;
    unsigned heldNth;
    bool readFirstPage;  // the caller reads the first page whole before the device holds
    bool cancel;         // DoCancel while the caller's read waits; otherwise EndScanJob
};

void PrintTo(const RealTimeOutCase& c, std::ostream* out) { *out << c.name; }

class WaitAtTheRealTimeOut : public ScanJobTest, public ::testing::WithParamInterface<RealTimeOutCase> {};

// With the bus's real 30 s time-out, the device holds a command as a feeder that waits for
// paper: DoCancel of the caller's waiting read, or EndScanJob while the next sheet's SCAN is
// held, comes back at once with the job's pair; the waiting read returns as soon.
TEST_P(WaitAtTheRealTimeOut, EndsAtOnce)
{
    const RealTimeOutCase& c = GetParam();
    UseRealTimeOuts();
    Open(3);
    Start(PageParameter(1000, 400, 1));
    HoldCommand(device, c.heldOpcode, c.heldNth);
    ASSERT_EQ(1, StartScan());
    if (c.readFirstPage) {
        Page first = ReadPage(1 << 16);
        ASSERT_EQ(1, first.result) << first.status;
    }
    ASSERT_TRUE(CommandHeld(device));
    Page got;
    std::chrono::steady_clock::time_point readEnd;
    std::atomic<bool> reading{false};
    std::thread reader;
    if (c.cancel) {
        reader = std::thread([&] {
            reading = true;
            got = ReadPage(1 << 16);
            readEnd = std::chrono::steady_clock::now();
        });
        ASSERT_TRUE(PollFor([&] { return reading.load(); }));
    }
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    int ended = 1;
    if (c.cancel)
        DoCancel();
    else
        ended = EndScanJob();
    const long long callBack = MillisecondsSince(start);
    const unsigned endShort = ShortStatus();
    const unsigned long long endLong = LongStatus();
    if (reader.joinable())
        reader.join();
    PaperComes(device);
    EXPECT_LT(callBack, kBackAtOnceMs) << (c.cancel ? "DoCancel" : "EndScanJob");
    if (c.cancel) {
        EXPECT_LT(MillisecondsBetween(start, readEnd), kBackAtOnceMs) << "the waiting read";
        EXPECT_EQ(0, got.result);
        EXPECT_EQ(159u, got.shortStatus);
        EXPECT_EQ(2010u, got.status);
    } else {
        EXPECT_EQ(0, ended);
        EXPECT_EQ(159u, endShort);
        EXPECT_EQ(2010u, endLong);
    }
    EndScanJob();
    EXPECT_TRUE(ThreadsBackTo(threadsBefore));
}

INSTANTIATE_TEST_SUITE_P(Waits, WaitAtTheRealTimeOut,
                         ::testing::Values(RealTimeOutCase{"DoCancelOfAHeldRead", 0x28, 1, false, true},
                                           RealTimeOutCase{"EndScanJobAtAHeldScan", 0x1B, 2, true, false}),
                         [](const ::testing::TestParamInfo<RealTimeOutCase>& info) { return info.param.name; });

// The device sends the first part of an image READ's answer and pauses far longer than the
// driver looks at a cancel between, as a device whose feeder waits inside a transfer: with
// the bus's real time-out the read waits for the rest and loses none of the part that came,
// and the page is whole.
TEST_F(ScanJobTest, PauseInsideAnAnswerLosesNoByte)
{
    UseRealTimeOuts();
    Open(1);
    Start(PageParameter(1000, 400, 1));
    const size_t part = 8 * USBSIM_PACKET_SIZE;
    ASSERT_EQ(0, usbsim_scan_hold_part(device, 0x28, 0, 1, part));
    ASSERT_EQ(1, StartScan());
    Page got;
    std::thread reader([&] { got = ReadPage(1 << 16); });
    const bool partTaken = PollFor([&] {
        usbsim_transcript_entry e;
        for (size_t i = usbsim_transcript_count(); i > 0; --i)
            if (usbsim_transcript_get(i - 1, &e) == 0 && e.command[0] == 0x28)
                return e.data_length >= part;
        return false;
    });
    // The device's pause: many times as long as the driver waits between looks at a cancel.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    PaperComes(device);
    reader.join();
    ASSERT_TRUE(partTaken);
    ASSERT_EQ(1, got.result) << got.status;
    EXPECT_EQ(3000u * 400, got.bytes.size());
    EXPECT_EQ(-1, Mismatch(got.bytes, 1, 0, 3000));
    EXPECT_EQ(1, StopScan()) << LongStatus();
    EXPECT_EQ(1, EndScanJob());
}

// Another thread's maintenance call opens a device transaction just as a cancel ends a read
// that waits for paper: the call waits for the read's command and then must not take the
// cancel back before the job has seen it, or the page would fail as if the device were gone.
TEST_F(ScanJobTest, CancelOfAWaitingReadSurvivesAnotherThreadsTransaction)
{
    Open(0);
    for (int round = 0; round < 5; ++round) {
        WatchdogStep("round " + std::to_string(round));
        usbsim_scan_load(device, 2);
        Start(PageParameter(1000, 400, 1));
        ASSERT_EQ(0, usbsim_scan_park(device, 0x28, 0, 1));
        ASSERT_EQ(1, StartScan()) << "round " << round;
        ASSERT_EQ(1, usbsim_scan_wait_parked(device, 5000)) << "round " << round;
        usbsim_set_silent(device, 1);
        usbsim_scan_release(device);
        DoCancel();
        std::thread other([] {
            unsigned char lamp = 0;
            GetLightStatus(&lamp);
        });
        Page got = ReadPage();
        other.join();
        EXPECT_EQ(0, got.result) << "round " << round;
        EXPECT_EQ(159u, got.shortStatus) << "round " << round;
        EXPECT_EQ(2010u, got.status) << "round " << round;
        usbsim_set_silent(device, 0);
        StopScan();
        EndScanJob();
    }
    EXPECT_TRUE(ThreadsBackTo(threadsBefore));
}

// A cancel while the I/O thread waits for room in a pipe that holds more pages than its page
// limit allows: the next sheet is never fed, and the caller, who cancelled, gets no bytes of
// the first page that waits whole in the pipe: its read fails with 159/2010.
TEST_F(ScanJobTest, CancelAtPipeWaitFeedsNoFurtherSheet)
{
    Open(4);
    LimitCachedPages(1);
    Start(PageParameter(1000, 1000, 1));
    ASSERT_EQ(1, StartScan());
    for (int i = 0; i < 2000 && CountOpcode(0x17) < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(2u, CountOpcode(0x17));
    DoCancel();
    Page got = ReadPage(1 << 16);
    EXPECT_EQ(0, got.result);
    EXPECT_EQ(2010u, got.status);
    EXPECT_TRUE(got.bytes.empty()) << got.bytes.size() << " bytes";
    ExpectCancelEndsPageAndJob();
    EXPECT_EQ(2u, CountOpcode(0x1B));
    EXPECT_EQ(2, usbsim_scan_sheets_left(device));
    EXPECT_TRUE(ThreadsBackTo(threadsBefore));
}

// A batch job whose first pipe holds its page limit of pages, none of them read: the I/O thread
// holds back before the next sheet. A cancel ends that hold-back at once: every thread of the
// job ends before the caller calls again, no further sheet is fed, and the job ends cancelled.
TEST_F(ScanJobTest, CancelEndsTheHoldBackOnTheBatchPageLimit)
{
    Open(6);
    LimitCachedPages(2);
    // Pages large enough that two of them leave less free room than the pipe's low mark: the
    // page limit holds the device back only then.
    Start(PageParameter(1000, 1000, 1));
    ASSERT_EQ(1, StartScan());
    bool heldBack = false;
    for (int i = 0; i < 5000 && !heldBack; ++i) {
        heldBack = pIOPipe->GetPageCount() >= 2 && pIOPipe->GetWriteWaitSize() != 0;
        if (!heldBack)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(heldBack) << pIOPipe->GetPageCount() << " pages cached";
    const size_t fed = CountOpcode(0x1B);
    DoCancel();
    EXPECT_TRUE(ThreadsBackTo(threadsBefore)) << "the I/O thread stayed held back";
    EXPECT_EQ(fed, CountOpcode(0x1B));
    ExpectCancelEndsPageAndJob();
    EXPECT_EQ((int)(6 - fed), usbsim_scan_sheets_left(device));
}

// A cancel while the caller reads nothing and the job's threads wait for room in the pipes
// before it: their waits end at once, the sheet being read is released with mode 1 and every
// thread ends before the caller calls again; then the page the caller reads is whole or fails
// with 159/2010, and its page end fails with 159/2010.
TEST_F(ScanJobTest, CancelEndsTheWaitsOfThreadsWhoseReaderIsAway)
{
    Open(6);
    Start(PageParameter(1000, 1000, 4));
    ASSERT_EQ(1, StartScan());
    while (!pReadPipe || pReadPipe->GetWriteWaitSize() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    DoCancel();
    EXPECT_TRUE(ThreadsBackTo(threadsBefore));
    ASSERT_FALSE(ReleaseModes().empty());
    EXPECT_EQ(1, ReleaseModes().back());
    EXPECT_LT(CountOpcode(0x1B), 6u);
    const Page got = ReadPage(1 << 16);
    if (got.result == 1) {
        EXPECT_EQ(3000u * 1000, got.bytes.size());
        EXPECT_EQ(-1, Mismatch(got.bytes, 1, 0, 3000));
    } else {
        EXPECT_EQ(159u, got.shortStatus);
        EXPECT_EQ(2010u, got.status);
    }
    ExpectCancelEndsPageAndJob();
    EXPECT_EQ((int)(6 - CountOpcode(0x1B)), usbsim_scan_sheets_left(device));
}

// The I/O thread reads a sheet's skew angle after its release (page scanning) or at each page
// end (continuous scanning). A cancel while the device holds that READ returns at once: it
// never waits for a device command. The job then ends as cancelled.
class ScanJobSkewAngleRead : public ScanJobTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ScanJobSkewAngleRead, CancelDoesNotWaitForTheRead)
{
    const bool continuous = GetParam();
    Open(3, false, true);
    tagScanParameter p = PageParameter(200, 40, 1);
    if (continuous)
        p.ExtScanParam |= 0x2000;
    Start(p);
    ASSERT_EQ(0, usbsim_scan_park(device, 0x28, 0xAD, 1));
    ASSERT_EQ(1, StartScan());
    ASSERT_EQ(1, usbsim_scan_wait_parked(device, 5000));
    std::atomic<bool> returned{false};
    std::thread canceller([&] {
        DoCancel();
        returned = true;
    });
    for (int i = 0; i < 500 && !returned; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool atOnce = returned;
    usbsim_scan_release(device);
    canceller.join();
    EXPECT_TRUE(atOnce) << "DoCancel waited for the skew angle's READ";
    // The read meets the cancel, or the page end reports it.
    const Page got = ReadPage();
    const int stopped = StopScan();
    if (got.result != 0) {
        EXPECT_EQ(0, stopped);
        EXPECT_EQ(2010u, LongStatus());
    } else {
        EXPECT_EQ(2010u, got.status);
    }
    EXPECT_EQ(1, EndScanJob());
    EXPECT_EQ(1u, CountOpcode(0x1B));
    EXPECT_TRUE(ThreadsBackTo(threadsBefore));
}

INSTANTIATE_TEST_SUITE_P(Scans, ScanJobSkewAngleRead, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Continuous" : "PageByPage";
                         });

// A cancel on a rear page read from memory drains what the I/O thread still sends, whatever
// the feeder reported, ends the page with 159/2010 and ends the job. The I/O thread is held at
// the next sheet's SCAN, so the cancel lands on that sheet, never after a sheet it ran ahead to.
TEST_F(ScanJobTest, CancelOnARearPageFromMemory)
{
    Open(3);
    Start(PageParameter(200, 120, 4));
    ASSERT_EQ(0, usbsim_scan_park(device, 0x1B, -1, 2));
    ASSERT_EQ(1, StartScan());
    Page front = ReadPage();
    ASSERT_EQ(1, front.result);
    EXPECT_EQ(0x83, front.events & 0x83);
    EXPECT_EQ(-1, Mismatch(front.bytes, 1, 0, 600));
    ASSERT_EQ(1, StopScan());
    ASSERT_EQ(1, StartScan());
    unsigned char buffer[100];
    EXPECT_EQ(1, ReadScan(nullptr, buffer, sizeof buffer));
    EXPECT_EQ(usbsim_scan_pattern_byte(1, 1, 600, 99), buffer[99]);
    ASSERT_EQ(1, usbsim_scan_wait_parked(device, 5000));
    DoCancel();
    usbsim_scan_release(device);
    EXPECT_EQ(0, StopScan());
    EXPECT_EQ(159u, ShortStatus());
    EXPECT_EQ(2010u, LongStatus());
    EXPECT_EQ(0u, dwMessageStatusLong);
    EXPECT_EQ(1, EndScanJob());
    EXPECT_EQ(2u, CountOpcode(0x1B));
    EXPECT_EQ(1, usbsim_scan_sheets_left(device));
    EXPECT_TRUE(ThreadsBackTo(threadsBefore));
}

// A cancel after the device has sent the job's last page, before the caller ends the front
// page: the rear page is dropped with the job, so the front page's end must tell the caller.
TEST_F(ScanJobTest, CancelAfterTheDevicesLastSheetFailsThePageEnd)
{
    Open(1);
    Start(PageParameter(200, 120, 4));
    ASSERT_EQ(1, StartScan());
    Page front = ReadPage();
    ASSERT_EQ(1, front.result);
    EXPECT_EQ(-1, Mismatch(front.bytes, 1, 0, 600));
    // The I/O thread ends after its last packet.
    ASSERT_TRUE(ThreadsBackTo(threadsBefore));
    DoCancel();
    ExpectCancelEndsPageAndJob();
    EXPECT_EQ(std::vector<int>{0}, ReleaseModes());
}

// A continuous job whose sheets all lie in the pipes when the caller cancels: the pages not
// yet read are dropped with the job, so the page end tells the caller.
TEST_F(ScanJobTest, CancelAfterTheLastSheetOfAContinuousJobFailsThePageEnd)
{
    Open(2);
    tagScanParameter p = PageParameter(200, 40, 1);
    p.ExtScanParam |= 0x2000;
    Start(p);
    ASSERT_EQ(1, StartScan());
    // The I/O thread ends after its last packet.
    ASSERT_TRUE(ThreadsBackTo(threadsBefore));
    DoCancel();
    ExpectCancelEndsPageAndJob();
    EXPECT_EQ(0, usbsim_scan_sheets_left(device));
}

// Ending a job while the I/O thread still scans (the caller stops early) neither hangs nor
// leaves a thread behind; the driver is ready for the next job.
TEST_F(ScanJobTest, EndScanJobInTheMiddleOfAPageAndThenANewJob)
{
    Open(4);
    Start(PageParameter(200, 400, 4));
    ASSERT_EQ(1, StartScan());
    unsigned char buffer[1000];
    EXPECT_EQ(1, ReadScan(nullptr, buffer, sizeof buffer));
    // The job ends as cancelled.
    if (EndScanJob() != 1) {
        EXPECT_EQ(159u, ShortStatus());
        EXPECT_EQ(2010u, LongStatus());
    }
    EXPECT_TRUE(ThreadsBackTo(threadsBefore));
    usbsim_scan_load(device, 1);
    Start(PageParameter(100, 30, 1));
    ASSERT_EQ(1, StartScan()) << LongStatus();
    Page got = ReadPage();
    EXPECT_EQ(1, got.result);
    EXPECT_EQ(-1, Mismatch(got.bytes, 1, 0, 300));
    EXPECT_EQ(1, StopScan());
    EXPECT_EQ(1, TerminateDriver());
    EXPECT_TRUE(ThreadsBackTo(threadsBefore));
}

// Several hundred jobs with random sides, sizes, read sizes and cancel points: no hang (the
// watchdog), every page read whole matches the pattern, every job leaves no thread.
TEST_F(ScanJobTest, RandomJobsWithRandomCancels)
{
    Open(0);
    std::mt19937 random(20261214);
    const int jobs = 200;
    for (int job = 0; job < jobs; ++job) {
        WatchdogStep("job " + std::to_string(job));
        const unsigned sheets = 1 + random() % 3;
        const unsigned method = random() % 2 ? 4 : 1;
        const unsigned pixels = 8 * (4 + random() % 12);
        const unsigned lines = 4 * (2 + random() % 10);
        const int cancelAfterReads = random() % 3 == 0 ? (int)(random() % 6) : -1;
        usbsim_scan_load(device, sheets);
        tagScanParameter p = PageParameter(pixels, lines, method);
        ASSERT_EQ(1, SetScanParameter(&p)) << "job " << job;
        StartScanJob();
        const unsigned long bpl = pixels * 3;
        const unsigned pages = method == 4 ? 2 * sheets : sheets;
        std::vector<unsigned char> buffer(1 + random() % 3000);
        int reads = 0;
        bool cancelled = false;
        for (unsigned page = 0; page < pages && !cancelled; ++page) {
            if (StartScan() != 1)
                break;
            std::vector<unsigned char> bytes;
            bool failed = false;
            for (int guard = 0;; ++guard) {
                ASSERT_LT(guard, 100000) << "job " << job << " page " << page << " never ends";
                if (reads++ == cancelAfterReads) {
                    DoCancel();
                    cancelled = true;
                }
                IOStatus2 s;
                std::memset(&s, 0, sizeof s);
                s.dwFlags = 1u << 28;
                s.pBuffer = buffer.data();
                s.dwBufferSize = (uint32_t)buffer.size();
                if (ReadScanEx2(&s) == 0) {
                    failed = true;
                    break;
                }
                if (s.dwEffectiveSize)
                    bytes.insert(bytes.end(), buffer.begin() + s.dwEffectiveOffset,
                                 buffer.begin() + s.dwEffectiveOffset + s.dwEffectiveSize);
                if ((s.bStatus[0] & 0x82) == 0x82)
                    break;
            }
            if (!failed && !cancelled) {
                ASSERT_EQ((size_t)bpl * lines, bytes.size()) << "job " << job << " page " << page;
                ASSERT_EQ(-1, Mismatch(bytes, method == 4 ? page / 2 + 1 : page + 1, method == 4 ? page % 2 : 0, bpl))
                    << "job " << job << " page " << page;
            }
            StopScan();
            if (failed)
                break;
        }
        EndScanJob();
        ASSERT_TRUE(ThreadsBackTo(threadsBefore)) << "job " << job;
    }
}

// Calls a caller may make on a second thread while its scanning thread reads a page: each is
// refused or fails with its own pair, which that thread reads back, and the scanning thread's
// pages and status stay untouched.
struct SecondThreadCase {
    const char* name;
    int (*call)();
    unsigned shortStatus;
    unsigned long long longStatus;
};

class ScanJobSecondThread : public ScanJobTest, public ::testing::WithParamInterface<SecondThreadCase> {};

TEST_P(ScanJobSecondThread, FailingCallElsewhereLeavesTheJobWhole)
{
    const SecondThreadCase& c = GetParam();
    Open(2);
    Start(PageParameter(200, 120, 1));
    const unsigned long bpl = 600;
    for (unsigned page = 0; page < 2; ++page) {
        WatchdogStep("page " + std::to_string(page));
        ASSERT_EQ(1, StartScan()) << "page " << page << " status " << LongStatus();
        std::vector<unsigned char> bytes(1000);
        ASSERT_EQ(1, ReadScan(nullptr, bytes.data(), (unsigned)bytes.size()));
        int result = -1;
        unsigned shortSeen = 0;
        unsigned long long longSeen = 0;
        std::thread([&] {
            result = c.call();
            shortSeen = ShortStatus();
            longSeen = LongStatus();
        }).join();
        EXPECT_EQ(0, result) << "page " << page;
        EXPECT_EQ(c.shortStatus, shortSeen) << "page " << page;
        EXPECT_EQ(c.longStatus, longSeen) << "page " << page;
        Page rest = ReadPage();
        ASSERT_EQ(1, rest.result) << "page " << page << " status " << rest.status;
        bytes.insert(bytes.end(), rest.bytes.begin(), rest.bytes.end());
        EXPECT_EQ((size_t)bpl * 120, bytes.size()) << "page " << page;
        EXPECT_EQ(-1, Mismatch(bytes, page + 1, 0, bpl)) << "page " << page;
        EXPECT_EQ(1, StopScan()) << "page " << page << " status " << LongStatus();
        EXPECT_EQ(0u, LongStatus()) << "page " << page;
    }
    EXPECT_EQ(1, EndScanJob());
    EXPECT_TRUE(ThreadsBackTo(threadsBefore));
}

int LogicalUnitOneAbility()
{
    tagScannerAbility ability;
    return GetLogicalScannerAbility(&ability, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ScanJobSecondThread,
    ::testing::Values(SecondThreadCase{"InitializeScanner", [] { return InitializeScanner(); }, 150, 2000},
                      SecondThreadCase{"ResetScanner", [] { return ResetScanner(); }, 150, 2000},
                      SecondThreadCase{"TerminateDriver", [] { return TerminateDriver(); }, 150, 2000},
                      SecondThreadCase{"InitializeDriver", [] { return InitializeDriver(); }, 150, 2000},
                      SecondThreadCase{"LogicalUnitOne", LogicalUnitOneAbility, 123, 2999},
                      SecondThreadCase{"NullNvramValue", [] { return SetNVRAMValue(nullptr, 0, 3); }, 151, 2005}),
    [](const ::testing::TestParamInfo<SecondThreadCase>& info) { return info.param.name; });

// Bytes placed by the reads of a page reader that asks for its progress.
std::atomic<unsigned long> gPlaced{0};
void CountPlaced(uint32_t placed) { gPlaced = placed; }

bool CancelRaised()
{
    EnterVlCriticalSection(&csScanningStatus);
    const bool raised = blCancelFlag;
    LeaveVlCriticalSection(&csScanningStatus);
    return raised;
}

// The caller's reader thread waits inside ReadScanEx2 for the page's next transfer (the device
// holds its second READ) when the caller's job thread ends the page, the job or the driver:
// the ending call cancels the job, waits for the reader to leave and then does its own work.
// The reader returns 0 with 159/2010 (or its page whole), nobody takes another's bytes, and
// a second reader meanwhile is refused with the busy pair instead of reading beside it.
struct EndingCallCase {
    const char* name;
    unsigned pixels;
    unsigned lines;
    int (*call)();
    int result;
    unsigned shortStatus;  // after a 0 result
    unsigned long long longStatus;
};

class ScanJobEndingCall : public ScanJobTest, public ::testing::WithParamInterface<EndingCallCase> {};

TEST_P(ScanJobEndingCall, WaitsForTheReaderOfAnotherThread)
{
    const EndingCallCase& c = GetParam();
    Open(2);
    Start(PageParameter(c.pixels, c.lines, 1));
    ASSERT_EQ(0, usbsim_scan_park(device, 0x28, 0, 2));
    ASSERT_EQ(1, StartScan());
    gPlaced = 0;
    Page got;
    std::atomic<bool> readerOut{false};
    std::thread reader([&] {
        got = ReadPage(1u << 22, CountPlaced);
        readerOut = true;
    });
    ASSERT_EQ(1, usbsim_scan_wait_parked(device, 5000));
    const bool readerInside = PollFor([] { return gPlaced != 0; });
    unsigned char buffer[64];
    const int secondReader = readerInside ? ReadScan(nullptr, buffer, sizeof buffer) : -1;
    const unsigned long long secondReaderStatus = LongStatus();
    // The device finishes its READ once the ending call has raised the cancel. The cancel may
    // end the reader's wait for the READ itself, and then the job's end lowers it again at
    // once; the reader's return stays, and it comes only after the cancel.
    bool cancelSeen = false;
    std::thread releaser([&] {
        cancelSeen = PollFor([&] { return CancelRaised() || readerOut; });
        usbsim_scan_release(device);
    });
    const int result = c.call();
    const unsigned shortSeen = ShortStatus();
    const unsigned long long longSeen = LongStatus();
    reader.join();
    releaser.join();
    ASSERT_TRUE(readerInside);
    EXPECT_TRUE(cancelSeen) << "the ending call's cancel never came while the reader waited";
    EXPECT_EQ(0, secondReader);
    EXPECT_EQ(2000u, secondReaderStatus);
    EXPECT_EQ(c.result, result);
    if (c.result == 0) {
        EXPECT_EQ(c.shortStatus, shortSeen);
        EXPECT_EQ(c.longStatus, longSeen);
    }
    if (got.result == 1) {
        EXPECT_EQ((size_t)3 * c.pixels * c.lines, got.bytes.size());
        EXPECT_EQ(-1, Mismatch(got.bytes, 1, 0, 3 * c.pixels));
    } else {
        EXPECT_EQ(0, got.result);
        EXPECT_EQ(159u, got.shortStatus);
        EXPECT_EQ(2010u, got.status);
        EXPECT_EQ(-1, Mismatch(got.bytes, 1, 0, 3 * c.pixels));
    }
    EXPECT_EQ(1, EndScanJob());
    EXPECT_TRUE(ThreadsBackTo(threadsBefore));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ScanJobEndingCall,
    ::testing::Values(EndingCallCase{"EndScanJob", 1000, 400, [] { return EndScanJob(); }, 0, 159, 2010},
                      EndingCallCase{"StopScan", 1000, 400, [] { return StopScan(); }, 0, 159, 2010},
                      EndingCallCase{"TerminateDriver", 2000, 3000, [] { return TerminateDriver(); }, 1, 0, 0}),
    [](const ::testing::TestParamInfo<EndingCallCase>& info) { return info.param.name; });

// The caller's reader thread is inside StartScan, whose job start waits for the device's
// feeder check, when another thread ends the job: the job start fails on the cancel (0 with 159/2010)
// and ends the job, and the ending call reports the cancel all the same, 0 with 159/2010,
// every time. The reader's EndScanJob then finds no job (1), and the next job, announced and
// started at once, is not cancelled.
// The parked MEDIA CHECK waits for the ending call as it would on a real bus: under the short
// cap its answer would time out (250/2023) whenever the ending thread came later than the cap.
// The device answers once the ending call's cancel has reached its waits, told by the count of
// cancels, which stays moved where the job's cancel falls again as soon as the start has failed.
class ScanJobEndingAStart : public ScanJobTest, public ::testing::WithParamInterface<EndingCallCase> {};

// How long the reader's job start may take to reach the parked command on a loaded machine: as
// long as the driver would wait for the command's answer.
constexpr unsigned kStartReachesTheDeviceMs = IoObject::DefaultTransferTimeoutMs;

TEST_P(ScanJobEndingAStart, ReportsTheCancelThatFailedTheStart)
{
    const EndingCallCase& c = GetParam();
    UseRealTimeOuts();
    Open(0);
    tagScanParameter p = PageParameter(c.pixels, c.lines, 1);
    p.EnableBatchScan = 0;
    for (unsigned round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        WatchdogStep("round " + std::to_string(round));
        usbsim_scan_load(device, 2);
        Start(p);
        ASSERT_EQ(0, usbsim_scan_park(device, 0x08, -1, 1));
        int started = -1, endedThere = -1, next = -1;
        unsigned long long startStatus = 0;
        Page page;
        std::thread reader([&] {
            started = StartScan();
            startStatus = LongStatus();
            endedThere = EndScanJob();
            StartScanJob();
            next = StartScan();
            if (next == 1)
                page = ReadPage(1 << 16);
            StopScan();
            EndScanJob();
        });
        const bool parked = usbsim_scan_wait_parked(device, kStartReachesTheDeviceMs) == 1;
        const uint64_t cancelsBefore = pIo->AbortCount();
        bool cancelReached = false;
        std::thread releaser([&] {
            if (parked)
                cancelReached = PollFor([cancelsBefore] { return pIo->AbortCount() != cancelsBefore; });
            usbsim_scan_release(device);
        });
        const int result = c.call();
        const unsigned shortSeen = ShortStatus();
        const unsigned long long longSeen = LongStatus();
        releaser.join();
        reader.join();
        ASSERT_TRUE(parked);
        EXPECT_TRUE(cancelReached) << "the ending call's cancel never reached the device's waits";
        EXPECT_EQ(0, started);
        EXPECT_EQ(2010u, startStatus);
        EXPECT_EQ(c.result, result);
        EXPECT_EQ(c.shortStatus, shortSeen);
        EXPECT_EQ(c.longStatus, longSeen);
        EXPECT_EQ(1, endedThere);
        ASSERT_EQ(1, next) << "the next job started cancelled";
        EXPECT_EQ(1, page.result) << page.status;
        EXPECT_EQ((size_t)3 * c.pixels * c.lines, page.bytes.size());
        EXPECT_FALSE(IsScanJobAlive());
        EXPECT_TRUE(ThreadsBackTo(threadsBefore));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ScanJobEndingAStart,
    ::testing::Values(EndingCallCase{"EndScanJob", 200, 40, [] { return EndScanJob(); }, 0, 159, 2010},
                      EndingCallCase{"StopScan", 200, 40, [] { return StopScan(); }, 0, 159, 2010}),
    [](const ::testing::TestParamInfo<EndingCallCase>& info) { return info.param.name; });

// The failure of a cancelled page reaches every call that fails because of it with its whole
// pair: on the thread that read the page, on another thread of the caller, and after an
// unrelated refused call between (which leaves its own pair behind); in page-by-page and in
// continuous jobs, with the cancel raised before the first read, by the reading thread between
// two reads, or by another thread while the reader waits inside a read. A job the call did not
// end still ends with that pair at EndScanJob.
int ReadOnce()
{
    unsigned char buffer[64];
    return ReadScan(nullptr, buffer, sizeof buffer);
}

enum CancelMoment { kBeforeTheFirstRead, kBetweenReads, kDuringTheRead };

struct JobFailureCase {
    const char* name;
    bool readOnAnotherThread;
    bool refusedCallBetween;
    int (*call)();
    bool callEndsTheJob;
    bool continuous = false;
    CancelMoment cancel = kBeforeTheFirstRead;
};

class ScanJobFailurePair : public ScanJobTest, public ::testing::WithParamInterface<JobFailureCase> {};

TEST_P(ScanJobFailurePair, ReachesEveryCallThatFailsBecauseOfIt)
{
    const JobFailureCase& c = GetParam();
    Open(2);
    tagScanParameter p = PageParameter(1000, 400, 1);
    if (c.continuous)
        p.ExtScanParam |= 0x2000;
    Start(p);
    // The device holds the page's first READ, or its second once a read has bytes.
    ASSERT_EQ(0, usbsim_scan_park(device, 0x28, 0, c.cancel == kBeforeTheFirstRead ? 1 : 2));
    ASSERT_EQ(1, StartScan());
    gPlaced = 0;
    std::atomic<bool> cancelled{false};
    // During the read: once the reader has placed bytes it waits inside for the held READ.
    auto cancelWhileParked = [&] {
        if (usbsim_scan_wait_parked(device, 5000) &&
            (c.cancel != kDuringTheRead || PollFor([] { return gPlaced != 0; }))) {
            DoCancel();
            cancelled = true;
        }
        usbsim_scan_release(device);
    };
    Page got;
    int firstRead = 1;
    auto read = [&] {
        if (c.cancel == kDuringTheRead) {
            got = ReadPage(1u << 22, CountPlaced);
            return;
        }
        if (c.cancel == kBetweenReads)
            firstRead = ReadOnce();
        cancelWhileParked();
        got = ReadPage();
    };
    std::thread canceller;
    if (c.cancel == kDuringTheRead)
        canceller = std::thread(cancelWhileParked);
    if (c.readOnAnotherThread)
        std::thread(read).join();
    else
        read();
    if (canceller.joinable())
        canceller.join();
    ASSERT_TRUE(cancelled);
    ASSERT_EQ(1, firstRead);
    ASSERT_EQ(0, got.result);
    EXPECT_EQ(159u, got.shortStatus);
    EXPECT_EQ(2010u, got.status);
    if (c.refusedCallBetween) {
        EXPECT_EQ(0, ReadScanEx2(nullptr));
        EXPECT_EQ(2005u, LongStatus());
    }
    EXPECT_EQ(0, c.call());
    EXPECT_EQ(159u, ShortStatus());
    EXPECT_EQ(2010u, LongStatus());
    if (c.callEndsTheJob) {
        EXPECT_EQ(1, EndScanJob());
    } else {
        EXPECT_EQ(0, EndScanJob());
        EXPECT_EQ(159u, ShortStatus());
        EXPECT_EQ(2010u, LongStatus());
    }
    EXPECT_TRUE(ThreadsBackTo(threadsBefore));
}

int StopScanCall() { return StopScan(); }
int EndScanJobCall() { return EndScanJob(); }

INSTANTIATE_TEST_SUITE_P(
    Calls, ScanJobFailurePair,
    ::testing::Values(
        JobFailureCase{"StopScanAfterAnotherThreadsRead", true, false, StopScanCall, true},
        JobFailureCase{"EndScanJobAfterAnotherThreadsRead", true, false, EndScanJobCall, true},
        JobFailureCase{"ReadAfterAnotherThreadsRead", true, false, ReadOnce, false},
        JobFailureCase{"StopScanAfterARefusedCall", false, true, StopScanCall, true},
        JobFailureCase{"ReadAfterARefusedCall", false, true, ReadOnce, false},
        JobFailureCase{"StopScanAfterACancelDuringTheRead", false, false, StopScanCall, true, false, kDuringTheRead},
        JobFailureCase{"StopScanAfterACancelBetweenAnotherThreadsReads", true, false, StopScanCall, true, false,
                       kBetweenReads},
        JobFailureCase{"ContinuousStopScan", false, false, StopScanCall, true, true},
        JobFailureCase{"ContinuousStopScanAfterACancelBetweenReads", false, false, StopScanCall, true, true,
                       kBetweenReads},
        JobFailureCase{"ContinuousStopScanAfterACancelDuringTheRead", false, false, StopScanCall, true, true,
                       kDuringTheRead},
        JobFailureCase{"ContinuousStopScanAfterAnotherThreadsRead", true, false, StopScanCall, true, true,
                       kDuringTheRead},
        JobFailureCase{"ContinuousStopScanAfterACancelBetweenAnotherThreadsReads", true, false, StopScanCall, true,
                       true, kBetweenReads},
        JobFailureCase{"ContinuousEndScanJobAfterACancelBetweenReads", false, false, EndScanJobCall, true, true,
                       kBetweenReads},
        JobFailureCase{"ContinuousEndScanJobAfterAnotherThreadsRead", true, false, EndScanJobCall, true, true,
                       kDuringTheRead},
        JobFailureCase{"ContinuousReadAfterAnotherThreadsRead", true, false, ReadOnce, false, true, kDuringTheRead},
        JobFailureCase{"ContinuousStopScanAfterARefusedCall", false, true, StopScanCall, true, true, kBetweenReads},
        JobFailureCase{"ContinuousReadAfterARefusedCall", false, true, ReadOnce, false, true, kBetweenReads}),
    [](const ::testing::TestParamInfo<JobFailureCase>& info) { return info.param.name; });

// Repeats a body on its own thread until it goes out of scope, a failed assertion included.
class SecondThread {
public:
    template <typename Body> explicit SecondThread(Body body)
        : thread([this, body] {
              while (!stop)
                  body();
          })
    {
    }
    ~SecondThread()
    {
        stop = true;
        thread.join();
    }

private:
    std::atomic<bool> stop{false};
    std::thread thread;
};

// DoCancel may come from any thread at any time, also while another thread rebuilds the
// driver and with it the job lock DoCancel takes.
TEST_F(ScanJobTest, CancelWhileAnotherThreadRebuildsTheDriver)
{
    Open(0);
    std::atomic<unsigned> cancels{0};
    SecondThread canceller([&] {
        DoCancel();
        ++cancels;
    });
    for (int round = 0; round < 20; ++round) {
        const unsigned before = cancels;
        EXPECT_EQ(1, ResetScanner()) << "round " << round;
        while (cancels < before + 2)
            std::this_thread::yield();
    }
}

// Jobs of one and two sides start, run and end on this thread while the body repeats on a
// second: every page still arrives whole.
template <typename Body> void JobsWhileASecondThreadCalls(int device, Body body)
{
    std::atomic<unsigned> calls{0};
    SecondThread other([&] {
        body();
        ++calls;
    });
    for (int job = 0; job < 12; ++job) {
        WatchdogStep("job " + std::to_string(job));
        const unsigned before = calls;
        const unsigned method = job % 2 ? 4 : 1;
        usbsim_scan_load(device, 2);
        tagScanParameter p = PageParameter(160, 40, method);
        ASSERT_EQ(1, SetScanParameter(&p)) << "job " << job;
        ASSERT_EQ(1, StartScanJob());
        const unsigned pages = method == 4 ? 4 : 2;
        for (unsigned page = 0; page < pages; ++page) {
            ASSERT_EQ(1, StartScan()) << "job " << job << " page " << page << " status " << LongStatus();
            Page got = ReadPage(1000);
            ASSERT_EQ(1, got.result) << "job " << job << " page " << page << " status " << got.status;
            EXPECT_EQ(-1, Mismatch(got.bytes, method == 4 ? page / 2 + 1 : page + 1, method == 4 ? page % 2 : 0, 480))
                << "job " << job << " page " << page;
            EXPECT_EQ(1, StopScan()) << "job " << job << " page " << page;
        }
        EXPECT_EQ(1, EndScanJob());
        while (calls < before + 1)
            std::this_thread::yield();
    }
}

// Status, feeder and job-setting calls on a second thread during jobs.
TEST_F(ScanJobTest, StatusAndFeederCallsOnASecondThreadDuringJobs)
{
    Open(0);
    JobsWhileASecondThreadCalls(device, [] {
        unsigned char feeder = 0;
        unsigned char code = 0;
        unsigned long long longCode = 0;
        DeviceInformation* list = nullptr;
        unsigned int count = 0;
        GetADFStatus(&feeder);
        StartScanJob();
        GetScannerStatus(0, 0, 0, &code);
        GetScannerStatusEx(0, 0, 0, &longCode);
        GetDeviceList(&list, &count, 0);
        DestroyDeviceList(list);
    });
}

// Device list, ability and maintenance calls on a second thread during jobs whose start
// re-reads the NVRAM record: the ability keeps the record's formal name throughout.
TEST_F(ScanJobTest, AbilityAndMaintenanceCallsOnASecondThreadDuringJobs)
{
    unsigned char nvram[USBSIM_NVRAM_SIZE] = {};
    std::memcpy(nvram + 102, "FORMALNAME", 10);
    Open(0);
    usbsim_set_nvram(device, nvram);
    SetProfileFeature(30, true);
    SetProfileFeature(40, false);
    // The record as opening a profile that keeps it would have read it.
    std::memcpy(NvmScanner.FormalName, "FORMALNAME", 10);
    std::atomic<unsigned> wrongNames{0};
    JobsWhileASecondThreadCalls(device, [&] {
        SCANNERABILITYEX ability;
        if (DeviceListCalls(&ability) != 1 || std::strcmp(ability.szProduct, "FORMALNAME") != 0)
            ++wrongNames;
        MaintenanceCalls();
    });
    EXPECT_EQ(0u, wrongNames.load());
}

}

