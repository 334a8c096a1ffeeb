// A cancel that cuts the job's wait for a scanner that answers late: the caller's calls come
// back at once, and the scanner is left in step whenever it answers: the cut command's answer
// is read, the sheet withdrawn (RELEASE UNIT mode 1, its status read) and no reset made; only
// a scanner that never answers is reset, once, and its sheet withdrawn after the reset. The
// next job's pages come whole and right.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "cleanup_test_support.h"

namespace {

struct LateCase {
    const char* name;
    int heldOpcode;
    unsigned heldNth;
    size_t heldPart;     // a READ sends this much of its answer before it pauses; 0 holds it all
    bool endAfterPage1;  // StopScan and EndScanJob after page 1; otherwise DoCancel of a waiting read
    int answerAfterMs;   // the held answer comes this long after the cancel; -1 never
    bool nextJobAtOnce;  // the next job starts without waiting for the withdraw
};

void PrintTo(const LateCase& c, std::ostream* out) { *out << c.name; }

class CancelLeavesTheScannerInStep : public ScanJobTest, public ::testing::WithParamInterface<LateCase> {};

constexpr unsigned kSheets = 3;
constexpr unsigned kPixels = 1000;
constexpr unsigned kLines = 400;
constexpr unsigned kBytesPerLine = kPixels * 3;

// The started job's one page: whole, and of the sheet the feeder gives next.
void ExpectSheetScannedWhole(unsigned sheet)
{
    ASSERT_EQ(1, StartScan()) << LongStatus();
    const Page page = ReadPage(1 << 16);
    ASSERT_EQ(1, page.result) << page.status;
    EXPECT_EQ(kBytesPerLine * kLines, page.bytes.size());
    EXPECT_EQ(-1, Mismatch(page.bytes, sheet, 0, kBytesPerLine));
    EXPECT_EQ(1, StopScan()) << LongStatus();
    EXPECT_EQ(1, EndScanJob());
}

// After the withdraw: no reset for a scanner that answered (one for a silent one), every command
// block answered but the one a reset cut, and the cut command's answer read.
void ExpectInStep(const LateCase& c, bool answers, int resets)
{
    const long withdraw = WithdrawAnswered();
    EXPECT_EQ(answers ? 0 : 1, resets);
    EXPECT_EQ(answers ? 0u : 1u, Unanswered()) << "command blocks left without their status";
    if (answers) {
        const long held = HeldCommand(c.heldOpcode, withdraw);
        ASSERT_GE(held, 0);
        usbsim_transcript_entry e;
        ASSERT_EQ(0, usbsim_transcript_get((size_t)held, &e));
        EXPECT_GE(e.status, 0) << "the cut command's answer was never read";
    }
}

TEST_P(CancelLeavesTheScannerInStep, AndTheNextJobsPagesAreWhole)
{
    const LateCase& c = GetParam();
    const bool answers = c.answerAfterMs >= 0;
    // The driver's answer time-out, shortened: far longer than the late answers, short enough
    // for a test to wait out once; for a next job that must not wait it out, far longer than
    // what that job may wait.
    const unsigned answerTimeoutMs = c.nextJobAtOnce ? 20000 : answers ? 3000 : 300;
    Open(kSheets);
    // Opening the scanner resets it; only the resets after the cancel count.
    const int resetsAtOpen = Resets(device);
    usbsim_set_timeout_cap(answerTimeoutMs);
    Start(PageParameter(kPixels, kLines, 1));
    if (c.heldPart)
        ASSERT_EQ(0, usbsim_scan_hold_part(device, c.heldOpcode, 0, c.heldNth, c.heldPart));
    else
        HoldCommand(device, c.heldOpcode, c.heldNth);
    ASSERT_EQ(1, StartScan());
    if (c.endAfterPage1) {
        const Page first = ReadPage(1 << 16);
        ASSERT_EQ(1, first.result) << first.status;
        ASSERT_EQ(1, StopScan()) << LongStatus();
    }
    ASSERT_TRUE(CommandHeld(device));

    std::chrono::steady_clock::time_point cancel;
    if (c.endAfterPage1) {
        cancel = std::chrono::steady_clock::now();
        EXPECT_EQ(0, EndScanJob());
        EXPECT_EQ(2010u, LongStatus());
        EXPECT_LT(MillisecondsSince(cancel), kBackAtOnceMs) << "EndScanJob waited for the scanner";
    } else {
        Page got;
        std::atomic<bool> reading{false};
        std::chrono::steady_clock::time_point readEnd;
        std::thread reader([&] {
            reading = true;
            got = ReadPage(1 << 16);
            readEnd = std::chrono::steady_clock::now();
        });
        ASSERT_TRUE(PollFor([&] { return reading.load(); }));
        if (c.heldPart) {
            ASSERT_TRUE(PollFor([&] {
                for (const auto& e : Transcript())
                    if (e.command[0] == 0x28 && e.command[2] == 0 && e.data_length >= c.heldPart)
                        return true;
                return false;
            }));
        }
        cancel = std::chrono::steady_clock::now();
        DoCancel();
        reader.join();
        EXPECT_LT(MillisecondsBetween(cancel, readEnd), kBackAtOnceMs) << "the waiting read";
        EXPECT_EQ(0, got.result);
        EXPECT_EQ(2010u, got.status);
        const auto ending = std::chrono::steady_clock::now();
        EXPECT_EQ(0, StopScan());
        EXPECT_EQ(2010u, LongStatus());
        EXPECT_EQ(1, EndScanJob());
        EXPECT_LT(MillisecondsSince(ending), kBackAtOnceMs) << "the job's end waited for the scanner";
    }
    if (answers) {
        std::this_thread::sleep_until(cancel + std::chrono::milliseconds(c.answerAfterMs));
        PaperComes(device);
    }

    // The next job scans one sheet.
    const unsigned next = kSheets - (unsigned)usbsim_scan_sheets_left(device) + 1;
    tagScanParameter oneSheet = PageParameter(kPixels, kLines, 1);
    oneSheet.EnableBatchScan = 0;
    if (c.nextJobAtOnce) {
        // Its first transaction finds the scanner still silent: it resets it once the silence is
        // over and has the sheet withdrawn, rather than wait out the answer time-out.
        const auto starting = std::chrono::steady_clock::now();
        Start(oneSheet);
        EXPECT_LT(MillisecondsSince(starting), (long long)(KELVADRV_SILENCE_MS + answerTimeoutMs) / 2)
            << "the job start waited out the time-out";
        usbsim_device_state state;
        ASSERT_EQ(0, usbsim_get_state(device, &state));
        EXPECT_EQ(1, state.resets - resetsAtOpen);
        EXPECT_EQ(1, state.last_release_mode) << "the sheet was not withdrawn after the reset";
    } else {
        ASSERT_TRUE(Within(std::chrono::milliseconds(answerTimeoutMs * 3), [] { return WithdrawAnswered() >= 0; }))
            << "no withdraw reached the scanner";
        ExpectInStep(c, answers, Resets(device) - resetsAtOpen);
        Start(oneSheet);
    }
    ExpectSheetScannedWhole(next);
    EXPECT_EQ(answers ? 0 : 1, Resets(device) - resetsAtOpen) << "the next job reset the scanner";
    EXPECT_EQ(0u, Unanswered());
}

INSTANTIATE_TEST_SUITE_P(
    LateScanner, CancelLeavesTheScannerInStep,
    ::testing::Values(LateCase{"PaperComesAfterTheCancel", 0x1B, 1, 0, false, 200, false},
                      LateCase{"ReadPausedInsideItsAnswer", 0x28, 1, 8 * USBSIM_PACKET_SIZE, false, 0, false},
                      LateCase{"EndScanJobWhileTheNextSheetFeedsLate", 0x1B, 2, 0, true, 300, false},
                      LateCase{"ReadResumesLateAfterTheCancel", 0x28, 1, 8 * USBSIM_PACKET_SIZE, false, 300, false},
                      LateCase{"PaperNeverComes", 0x1B, 1, 0, false, -1, false},
                      LateCase{"NextJobResetsAStillSilentScanner", 0x1B, 1, 0, false, -1, true}),
    [](const ::testing::TestParamInfo<LateCase>& info) { return info.param.name; });


// The next job's start waits while a scanner that answers brings a cut command to its end; a
// cancel of that job ends the wait as it ends any wait for the device, and the clean-up goes on
// apart from it: once the answer comes, the sheet is withdrawn and a later job runs whole.
TEST_F(ScanJobTest, ACancelEndsTheNextJobsWaitForTheScannerToComeBackInStep)
{
    Open(kSheets);
    const int resetsAtOpen = Resets(device);
    usbsim_set_timeout_cap(3000);
    Start(PageParameter(kPixels, kLines, 1));
    ASSERT_EQ(0, usbsim_scan_hold_part(device, 0x28, 0, 1, 8 * USBSIM_PACKET_SIZE));
    ASSERT_EQ(1, StartScan());
    ASSERT_TRUE(CommandHeld(device));
    Page cut;
    std::thread reader([&] { cut = ReadPage(1 << 16); });
    ASSERT_TRUE(PollFor([] {
        for (const auto& e : Transcript())
            if (e.command[0] == 0x28 && e.command[2] == 0 && e.data_length >= 8 * USBSIM_PACKET_SIZE)
                return true;
        return false;
    }));
    DoCancel();
    reader.join();
    ASSERT_EQ(2010u, cut.status);
    EndScanJob();

    // The kept record serves the next job; its start finds the cut READ's answer still paused.
    ASSERT_EQ(1, StartScanJob());
    std::atomic<bool> starting{false};
    int started = -1;
    unsigned startStatus = 0;
    std::chrono::steady_clock::time_point startEnd;
    std::thread starter([&] {
        starting = true;
        started = StartScan();
        startStatus = LongStatus();
        startEnd = std::chrono::steady_clock::now();
    });
    ASSERT_TRUE(PollFor([&] { return starting.load(); }));
    // Only where the cancel lands depends on this pause; what the start must return does not.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto cancel = std::chrono::steady_clock::now();
    DoCancel();
    starter.join();
    EXPECT_LT(MillisecondsBetween(cancel, startEnd), kBackAtOnceMs) << "the job start waited for the scanner";
    EXPECT_EQ(0, started);
    EXPECT_EQ(2010u, startStatus);
    EndScanJob();
    EXPECT_LT(WithdrawAnswered(), 0) << "the withdraw went out before the cut command's answer";

    PaperComes(device);
    ASSERT_TRUE(Within(std::chrono::milliseconds(9000), [] { return WithdrawAnswered() >= 0; }))
        << "no withdraw reached the scanner";
    const unsigned next = kSheets - (unsigned)usbsim_scan_sheets_left(device) + 1;
    tagScanParameter oneSheet = PageParameter(kPixels, kLines, 1);
    oneSheet.EnableBatchScan = 0;
    Start(oneSheet);
    ExpectSheetScannedWhole(next);
    EXPECT_EQ(0, Resets(device) - resetsAtOpen) << "a scanner that answered was reset";
    EXPECT_EQ(0u, Unanswered());
}

// ---- A status byte that overflows in the clean-up ----

struct OverflowCase {
    const char* name;
    int opcode;          // the command whose status byte comes with babble behind it
    size_t withdraws;    // RELEASE UNIT mode 1 blocks sent in all
};

void PrintTo(const OverflowCase& c, std::ostream* out) { *out << c.name; }

class OverflowInTheCleanUp : public ScanJobTest, public ::testing::WithParamInterface<OverflowCase> {};

// The clean-up judges a transfer as every command does: a status byte that came in a transfer the
// bus ended as an overflow is no answer, whatever it counted. The scanner is reset once, as for a
// stall, its sheet withdrawn after the reset, and the next job's page comes whole.
TEST_P(OverflowInTheCleanUp, FailsTheExchangeAndHasTheScannerResetOnce)
{
    const OverflowCase& c = GetParam();
    constexpr unsigned answerTimeoutMs = 3000;
    Open(kSheets);
    const int resetsAtOpen = Resets(device);
    usbsim_set_timeout_cap(answerTimeoutMs);
    Start(PageParameter(kPixels, kLines, 1));
    HoldCommand(device, 0x1B, 1);
    ASSERT_EQ(0, usbsim_fault_status_overflow(device, c.opcode));
    ASSERT_EQ(1, StartScan());
    ASSERT_TRUE(CommandHeld(device));
    CancelTheWaitingRead();
    PaperComes(device);
    auto withdrawsAnswered = [] {
        size_t n = 0;
        for (const auto& e : Transcript())
            n += e.command[0] == 0x17 && e.command[5] == 1 && e.status >= 0;
        return n;
    };
    EXPECT_TRUE(Within(std::chrono::milliseconds(3 * answerTimeoutMs), [&] {
        return Resets(device) - resetsAtOpen == 1 && withdrawsAnswered() == c.withdraws;
    })) << Resets(device) - resetsAtOpen << " resets, " << withdrawsAnswered() << " withdraws answered";
    const std::vector<int> modes = ReleaseModes();
    EXPECT_EQ(c.withdraws, (size_t)std::count(modes.begin(), modes.end(), 1)) << "withdraws sent";
    const unsigned next = kSheets - (unsigned)usbsim_scan_sheets_left(device) + 1;
    tagScanParameter oneSheet = PageParameter(kPixels, kLines, 1);
    oneSheet.EnableBatchScan = 0;
    Start(oneSheet);
    ExpectSheetScannedWhole(next);
    EXPECT_EQ(1, Resets(device) - resetsAtOpen) << "the next job reset the scanner";
}

INSTANTIATE_TEST_SUITE_P(Overflow, OverflowInTheCleanUp,
                         ::testing::Values(OverflowCase{"OnTheCutScansStatus", 0x1B, 1},
                                           OverflowCase{"OnTheWithdrawsStatus", 0x17, 2}),
                         [](const ::testing::TestParamInfo<OverflowCase>& info) { return info.param.name; });

}
