// A scanner at work pauses: it feeds a sheet before it answers a scan start, stops inside an
// image answer while the sheet moves, withdraws a sheet in its own time and streams a page line
// by line. After a cancel cut such a command, no pause shorter than the silence has it reset,
// whatever call comes behind the clean-up; its withdraw is read to its status; the silence of a
// call that comes late counts from that call; a command whose block never reached the scanner
// is not carried on; InitializeScanner right after a cut resets the scanner no more often than
// an idle one; and TerminateDriver returns only once the clean-up's thread has ended.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "cleanup_test_support.h"

namespace {

// The answer time-out of these tests: every pause below is an answer the scanner gives in time.
constexpr unsigned kAnswerTimeoutMs = 5000;
constexpr size_t kPausedAfter = 4096;

tagScanParameter OneSheet(unsigned pixels = 1000, unsigned lines = 400)
{
    tagScanParameter p = PageParameter(pixels, lines, 1);
    p.EnableBatchScan = 0;
    return p;
}

// ---- A pause of a scanner at work, and a call behind its clean-up ----

enum class Pause { ScanLate, ReadPaused, WithdrawSlow };
enum class Call { None, LampAtOnce, LampAt300Ms, NextJob, TerminateDriver };

struct PauseCase {
    Pause pause;
    unsigned ms;
    Call call;
};

std::string Name(const PauseCase& c)
{
    static const char* const pauses[] = {"ScanLate", "ReadPaused", "WithdrawSlow"};
    static const char* const calls[] = {"NoCall", "LampAtOnce", "LampAt300Ms", "NextJob", "TerminateDriver"};
    return std::string(pauses[(int)c.pause]) + std::to_string(c.ms) + "Ms" + calls[(int)c.call];
}

void PrintTo(const PauseCase& c, std::ostream* out) { *out << Name(c); }

class PauseBehindACut : public ScanJobTest, public ::testing::WithParamInterface<PauseCase> {};

// The call comes at its moment after the cancel; the scanner ends its pause in time. Nothing is
// reset, the withdraw is answered, and a call is back only once the scanner answered it all.
TEST_P(PauseBehindACut, IsWaitedForAndNothingIsReset)
{
    const PauseCase& c = GetParam();
    Open(3);
    const int resetsAtOpen = Resets(device);
    usbsim_set_timeout_cap(kAnswerTimeoutMs);
    Start(OneSheet());
    if (c.pause == Pause::ReadPaused) {
        ASSERT_EQ(0, usbsim_scan_hold_part(device, 0x28, 0, 1, kPausedAfter));
    } else {
        HoldCommand(device, 0x1B, 1);
    }
    if (c.pause == Pause::WithdrawSlow) {
        ASSERT_EQ(0, usbsim_set_answer_delay(device, 0x17, c.ms, 0));
    }
    ASSERT_EQ(1, StartScan());
    if (c.pause != Pause::ReadPaused) {
        ASSERT_TRUE(CommandHeld(device));
    }
    const auto cancel = CancelTheWaitingRead(c.pause == Pause::ReadPaused ? kPausedAfter : 0);
    const unsigned answerAfter = c.pause == Pause::WithdrawSlow ? 0 : c.ms;
    std::thread scanner([&] {
        std::this_thread::sleep_until(cancel + std::chrono::milliseconds(answerAfter));
        PaperComes(device);
    });
    int result = 1;
    bool withdrawnFirst = true;
    Page next;
    switch (c.call) {
    case Call::None:
        break;
    case Call::LampAtOnce:
    case Call::LampAt300Ms: {
        std::this_thread::sleep_until(cancel + std::chrono::milliseconds(c.call == Call::LampAt300Ms ? 300 : 0));
        unsigned char state = 0;
        result = GetLightStatus(&state);
        withdrawnFirst = WithdrawAnswered() >= 0;
        break;
    }
    case Call::NextJob: {
        tagScanParameter p = OneSheet();
        ASSERT_EQ(1, SetScanParameter(&p)) << LongStatus();
        ASSERT_EQ(1, StartScanJob());
        result = StartScan();
        withdrawnFirst = WithdrawAnswered() >= 0;
        if (result == 1)
            next = ReadPage(1 << 16);
        StopScan();
        EndScanJob();
        break;
    }
    case Call::TerminateDriver:
        result = TerminateDriver();
        withdrawnFirst = WithdrawAnswered() >= 0;
        break;
    }
    scanner.join();
    EXPECT_EQ(1, result) << LongStatus();
    EXPECT_TRUE(withdrawnFirst) << "the call came back before the withdraw was answered";
    EXPECT_TRUE(Within(std::chrono::milliseconds(c.ms + kAnswerTimeoutMs), [] { return WithdrawAnswered() >= 0; }))
        << "the withdraw was never answered";
    EXPECT_EQ(0, Resets(device) - resetsAtOpen) << "a scanner that answered in time was reset";
    if (c.call == Call::NextJob) {
        EXPECT_EQ(1, next.result) << next.status;
        EXPECT_EQ(1000u * 400u * 3u, next.bytes.size());
    }
}

std::vector<PauseCase> PauseCases()
{
    std::vector<PauseCase> cases;
    for (Pause pause : {Pause::ScanLate, Pause::ReadPaused, Pause::WithdrawSlow})
        for (unsigned ms : {600u, 1000u, 2000u})
            for (Call call : {Call::None, Call::LampAtOnce, Call::LampAt300Ms, Call::NextJob, Call::TerminateDriver})
                cases.push_back({pause, ms, call});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Pauses, PauseBehindACut, ::testing::ValuesIn(PauseCases()),
                         [](const ::testing::TestParamInfo<PauseCase>& info) { return Name(info.param); });

// ---- A page streamed slowly as the sheet moves ----

struct StreamCase {
    const char* name;
    unsigned long bytesPerSecond;
    unsigned pixels;
    unsigned lines;
    unsigned answerTimeoutMs;
};

void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }

class SlowStreamBehindACut : public ScanJobTest, public ::testing::WithParamInterface<StreamCase> {};

// Every packet that comes is the scanner at work: a lamp query behind the clean-up waits for the
// whole stream, however the clean-up cuts its reads, and nothing is reset.
TEST_P(SlowStreamBehindACut, IsReadToItsEndWithoutAReset)
{
    const StreamCase& c = GetParam();
    Open(3);
    const int resetsAtOpen = Resets(device);
    usbsim_set_timeout_cap(c.answerTimeoutMs);
    ASSERT_EQ(0, usbsim_set_stream_rate(device, c.bytesPerSecond));
    Start(OneSheet(c.pixels, c.lines));
    HoldCommand(device, 0x28, 1);
    ASSERT_EQ(1, StartScan());
    ASSERT_TRUE(CommandHeld(device));
    CancelTheWaitingRead();
    PaperComes(device);
    unsigned char state = 0;
    EXPECT_EQ(1, GetLightStatus(&state)) << LongStatus();
    EXPECT_EQ(0, Resets(device) - resetsAtOpen) << "a scanner that streamed its answer was reset";
    const long withdraw = WithdrawAnswered();
    ASSERT_GE(withdraw, 0);
    usbsim_transcript_entry cut;
    ASSERT_EQ(0, usbsim_transcript_get((size_t)HeldCommand(0x28, withdraw), &cut));
    EXPECT_GE(cut.status, 0) << "the cut READ's answer was not read to its end";
}

// 16 and 24 KB a second: a page at a high resolution. The trickle sends a whole small page
// slower than the silence, each packet well within it.
INSTANTIATE_TEST_SUITE_P(Rates, SlowStreamBehindACut,
                         ::testing::Values(StreamCase{"At16KBps", 16 * 1024, 400, 40, kAnswerTimeoutMs},
                                           StreamCase{"At24KBps", 24 * 1024, 400, 60, kAnswerTimeoutMs},
                                           StreamCase{"Trickle", 2048, 100, 40, KELVADRV_SILENCE_MS + 3000}),
                         [](const ::testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

// ---- A scanner stuck in the withdraw ----

// The withdraw after a cut command's answer never comes: the scanner is reset once, the withdraw
// sent again after the reset and answered, and the call goes on; no second reset.
TEST_F(ScanJobTest, AWithdrawThatNeverComesIsSentAgainAfterOneReset)
{
    ArmWatchdog(120);
    Open(3);
    const int resetsAtOpen = Resets(device);
    usbsim_set_timeout_cap(3 * KELVADRV_SILENCE_MS);
    Start(OneSheet());
    HoldCommand(device, 0x1B, 1);
    ASSERT_EQ(1, StartScan());
    ASSERT_TRUE(CommandHeld(device));
    CancelTheWaitingRead();
    // The first withdraw is held for good; the reset drops it.
    ASSERT_EQ(0, usbsim_scan_release_and_park(device, 0x17, -1, 1));
    ASSERT_TRUE(CommandHeld(device));
    const auto calling = std::chrono::steady_clock::now();
    unsigned char state = 0;
    EXPECT_EQ(1, GetLightStatus(&state)) << LongStatus();
    EXPECT_LT(MillisecondsSince(calling), 2 * (long long)KELVADRV_SILENCE_MS);
    EXPECT_EQ(1, Resets(device) - resetsAtOpen);
    const std::vector<int> modes = ReleaseModes();
    EXPECT_EQ(2, std::count(modes.begin(), modes.end(), 1)) << "the withdraw was not sent again after the reset";
    EXPECT_GE(WithdrawAnswered(), 0) << "the withdraw after the reset was not answered";
}

// ---- A withdraw queued as the clean-up ends ----

// The scanner answers the cut SCAN at moments across the first 30 ms after the cancel, so that
// the clean-up ends as the cancelled job's failure path queues its withdraw: in every round the
// withdraw reaches the scanner and is answered, and nothing is reset.
TEST_F(ScanJobTest, AWithdrawQueuedAsTheCleanUpEndsIsSent)
{
    ArmWatchdog(120);
    const unsigned rounds = 30;
    Open(rounds + 2);
    const int resetsAtOpen = Resets(device);
    usbsim_set_timeout_cap(3000);
    for (unsigned round = 0; round < rounds && !HasFailure(); ++round) {
        Start(OneSheet());
        HoldCommand(device, 0x1B, 1);
        ASSERT_EQ(1, StartScan());
        ASSERT_TRUE(CommandHeld(device));
        std::atomic<bool> reading{false};
        Page got;
        std::thread reader([&] {
            reading = true;
            got = ReadPage(1 << 16);
        });
        ASSERT_TRUE(PollFor([&] { return reading.load(); }));
        const auto cancel = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
        std::thread scanner([&] {
            std::this_thread::sleep_until(cancel + std::chrono::milliseconds(round));
            PaperComes(device);
        });
        std::this_thread::sleep_until(cancel);
        DoCancel();
        reader.join();
        scanner.join();
        EXPECT_EQ(2010u, got.status) << "round " << round;
        StopScan();
        EndScanJob();
        EXPECT_TRUE(Within(std::chrono::milliseconds(3000), [] { return WithdrawAnswered() >= 0; }))
            << "round " << round << ": the withdraw was left in the queue";
    }
    EXPECT_EQ(0, Resets(device) - resetsAtOpen);
}

// ---- A call long after the cut ----

// The scanner waits for paper longer than the silence before the call comes: the call still
// gives it the whole silence from its own arrival, and paper that comes within it is no reset.
TEST_F(ScanJobTest, ACallLongAfterTheCutGivesTheScannerTheWholeSilence)
{
    ArmWatchdog(120);
    Open(3);
    const int resetsAtOpen = Resets(device);
    usbsim_set_timeout_cap(4 * KELVADRV_SILENCE_MS);
    Start(OneSheet());
    HoldCommand(device, 0x1B, 1);
    ASSERT_EQ(1, StartScan());
    ASSERT_TRUE(CommandHeld(device));
    const auto cancel = CancelTheWaitingRead();
    const auto calling = cancel + std::chrono::milliseconds(KELVADRV_SILENCE_MS + 500);
    std::thread scanner([&] {
        std::this_thread::sleep_until(calling + std::chrono::milliseconds(KELVADRV_SILENCE_MS / 2));
        PaperComes(device);
    });
    std::this_thread::sleep_until(calling);
    unsigned char state = 0;
    EXPECT_EQ(1, GetLightStatus(&state)) << LongStatus();
    scanner.join();
    EXPECT_EQ(0, Resets(device) - resetsAtOpen) << "the silence was counted from before the call";
    EXPECT_GE(WithdrawAnswered(), 0);
}

// ---- A cut command whose block never reached the scanner ----

// The scanner takes no byte of the SCAN's block until the cancel: nothing of it is carried on,
// so no SCAN reaches the scanner after the cancel, no sheet is fed for the cancelled job and
// nothing is reset.
TEST_F(ScanJobTest, ACutCommandWhoseBlockNeverWentOutIsNotCarriedOn)
{
    Open(3);
    const int resetsAtOpen = Resets(device);
    usbsim_set_timeout_cap(1000);
    Start(OneSheet());
    // The job's RESERVE UNIT, the command before its SCAN, is parked; from its status on the
    // bus takes no byte the driver writes.
    ASSERT_EQ(0, usbsim_scan_park(device, 0x16, -1, 1));
    ASSERT_EQ(1, StartScan());
    ASSERT_TRUE(CommandHeld(device));
    ASSERT_EQ(0, usbsim_fault_transfer(device, 1, USBSIM_DIR_OUT, USBSIM_TRANSFER_TIMEOUT, 1));
    usbsim_device_state parked;
    ASSERT_EQ(0, usbsim_get_state(device, &parked));
    const int sheets = usbsim_scan_sheets_left(device);
    usbsim_scan_release(device);
    // The status read, then the SCAN block's first tries.
    ASSERT_TRUE(PollFor([&] {
        usbsim_device_state state;
        return usbsim_get_state(device, &state) == 0 && state.transfers >= parked.transfers + 3;
    }));
    CancelTheWaitingRead();
    usbsim_clear_faults(device);
    unsigned char state = 0;
    EXPECT_EQ(1, GetLightStatus(&state)) << LongStatus();
    EXPECT_EQ(0u, CountOpcode(0x1B)) << "the cut SCAN went out after the cancel";
    EXPECT_EQ(sheets, usbsim_scan_sheets_left(device)) << "a sheet was fed for the cancelled job";
    EXPECT_EQ(0, Resets(device) - resetsAtOpen);
}


// ---- Opening the scanner again right after a cut ----

// A reset costs a real scanner its lamp and its sheet's position: InitializeScanner right after
// a cancel cut a command that the scanner answers in time resets it no more often than it does an
// idle open scanner, and the cut command's sheet is withdrawn first.
TEST_F(ScanJobTest, InitializeScannerRightAfterACutResetsNoMoreThanOnAnIdleScanner)
{
    constexpr unsigned kResetMs = 500;
    constexpr unsigned kScanLateMs = 1000;
    Open(3);
    ASSERT_EQ(0, usbsim_set_reset_time(device, kResetMs));
    const int idleBefore = Resets(device);
    ASSERT_EQ(1, InitializeScanner()) << LongStatus();
    const int idleResets = Resets(device) - idleBefore;

    usbsim_set_timeout_cap(kAnswerTimeoutMs);
    Start(OneSheet());
    HoldCommand(device, 0x1B, 1);
    ASSERT_EQ(1, StartScan());
    ASSERT_TRUE(CommandHeld(device));
    const auto cancel = CancelTheWaitingRead();
    std::thread scanner([&] {
        std::this_thread::sleep_until(cancel + std::chrono::milliseconds(kScanLateMs));
        PaperComes(device);
    });
    const int cutBefore = Resets(device);
    const int opened = InitializeScanner();
    const bool withdrawnFirst = WithdrawAnswered() >= 0;
    scanner.join();
    EXPECT_EQ(1, opened) << LongStatus();
    EXPECT_TRUE(withdrawnFirst) << "the scanner was opened again before the withdraw was answered";
    EXPECT_EQ(idleResets, Resets(device) - cutBefore) << "a scanner that answered in time was reset";
}

}
