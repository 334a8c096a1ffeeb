// A scanner at work pauses: it feeds a sheet before it answers a scan start, stops inside an
// image answer while the sheet moves, withdraws a sheet in its own time and streams a page line
// by line. After a cancel cut such a command, no pause shorter than the silence has it reset,
// whatever call comes behind the clean-up; its withdraw is read to its status; the silence of a
// call that comes late counts from that call; a command whose block never reached the scanner
// is not carried on; InitializeScanner right after a cut resets the scanner no more often than
// an idle one; TerminateDriver returns only once the clean-up's thread has ended; and a cut
// answer that trickles on is read no longer than its own answer time-out, counted from its first
// bytes.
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

// ---- A cut answer that trickles on past its time-out ----

// The command's own answer time-out in these cases, the bus's and the driver's alike: far shorter
// than the page's trickle.
constexpr unsigned kTrickleAnswerTimeoutMs = 3000;
constexpr unsigned kTrickleResetMs = 500;
constexpr unsigned kTrickleCutAfterMs = 300;
// A cut late in a longer answer time-out: little of it is left at the cut, much of it counted
// from the cut.
constexpr unsigned kLateCutAnswerTimeoutMs = 10000;
constexpr unsigned kLateCutAfterMs = 9000;
// The driver's own steps around the reset and the withdraw the scanner answers at once, and the
// next job's start, on a loaded machine (up to 2 s seen under ThreadSanitizer on 2 busy cores).
constexpr long long kTrickleOwnStepsMs = 4500;

struct TrickleCase {
    const char* name;
    unsigned long bytesPerSecond;
    bool nextJob;  // else TerminateDriver
    unsigned answerTimeoutMs = kTrickleAnswerTimeoutMs;
    unsigned cutAfterMs = kTrickleCutAfterMs;  // the cut, after the answer's first bytes
};

void PrintTo(const TrickleCase& c, std::ostream* out) { *out << c.name; }

class TrickleBehindACut : public ScanJobTest, public ::testing::WithParamInterface<TrickleCase> {};

// A page of 60,000 bytes that the scanner trickles for a minute or more, cut 300 ms into its
// answer (or late in it): the clean-up reads on no longer than the READ itself would have waited
// uncut, its answer time-out from the answer's first bytes, not from the cut; the scanner, still
// sending, is then reset once and the sheet withdrawn after the reset. The call behind the
// clean-up is back within the header's bound from the cancel (the answer time-out, the reset and
// the silence the withdraw may take), and, as this scanner answers the withdraw at once, within
// what was left of the answer time-out at the cut, the reset and the driver's own steps.
TEST_P(TrickleBehindACut, EndsWithinTheAnswerTimeOutAndOneReset)
{
    const TrickleCase& c = GetParam();
    ArmWatchdog(150);
    Open(3);
    const int resetsAtOpen = Resets(device);
    usbsim_set_timeout_cap(c.answerTimeoutMs);
    pIo->SetTimeout(c.answerTimeoutMs, c.answerTimeoutMs);
    ASSERT_EQ(0, usbsim_set_reset_time(device, kTrickleResetMs));
    ASSERT_EQ(0, usbsim_set_stream_rate(device, c.bytesPerSecond));
    Start(OneSheet(100, 200));
    ASSERT_EQ(1, StartScan());
    const auto cancel = CancelTheWaitingRead(1, std::chrono::milliseconds(c.cutAfterMs));
    int result = 0;
    Page next;
    if (c.nextJob) {
        tagScanParameter p = OneSheet();
        ASSERT_EQ(1, SetScanParameter(&p)) << LongStatus();
        ASSERT_EQ(1, StartScanJob());
        result = StartScan();
    } else {
        result = TerminateDriver();
    }
    const long long backAfterMs = MillisecondsSince(cancel);
    const bool withdrawnFirst = WithdrawAnswered() >= 0;
    usbsim_set_stream_rate(device, 0);
    if (c.nextJob && result == 1) {
        next = ReadPage(1 << 16);
        StopScan();
        EndScanJob();
    }
    EXPECT_EQ(1, result) << LongStatus();
    EXPECT_LT(backAfterMs, (long long)(c.answerTimeoutMs + kTrickleResetMs + KELVADRV_SILENCE_MS))
        << "the cut answer was read on past its answer time-out";
    EXPECT_LT(backAfterMs, (long long)(c.answerTimeoutMs - c.cutAfterMs + kTrickleResetMs) + kTrickleOwnStepsMs)
        << "the cut answer's time-out was counted from the cut, not from its first bytes";
    EXPECT_TRUE(withdrawnFirst) << "the call came back before the withdraw was answered";
    EXPECT_EQ(1, Resets(device) - resetsAtOpen) << "a scanner still sending past the time-out is reset once";
    if (c.nextJob) {
        EXPECT_EQ(1, next.result) << next.status;
        EXPECT_EQ(1000u * 400u * 3u, next.bytes.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Trickles, TrickleBehindACut,
                         ::testing::Values(TrickleCase{"At600BpsTerminateDriver", 600, false},
                                           TrickleCase{"At1000BpsTerminateDriver", 1000, false},
                                           TrickleCase{"At600BpsNextJob", 600, true},
                                           TrickleCase{"At1000BpsNextJob", 1000, true},
                                           TrickleCase{"CutLateAt1000BpsTerminateDriver", 1000, false,
                                                       kLateCutAnswerTimeoutMs, kLateCutAfterMs},
                                           TrickleCase{"CutLateAt1000BpsNextJob", 1000, true,
                                                       kLateCutAnswerTimeoutMs, kLateCutAfterMs}),
                         [](const ::testing::TestParamInfo<TrickleCase>& info) { return info.param.name; });

// ---- A cut answer that began after a long wait for paper ----

// The image READ waits for paper longer than its answer time-out (a patient wait, in slices), then
// the scanner streams the page and the cancel cuts the answer just begun. The answer's time-out
// counts from its first byte, not from the READ's start: the clean-up reads the rest, which comes
// well within it, the withdraw is answered, nothing is reset and the next job's page comes whole.
TEST_F(ScanJobTest, ACutAnswerThatCameAfterALongWaitForPaperIsReadWithoutAReset)
{
    constexpr unsigned kReadAnswerTimeoutMs = 4000;
    // Paper comes this long after the READ went out: past its answer time-out by far.
    constexpr auto kPaperLate = std::chrono::milliseconds(kReadAnswerTimeoutMs * 3 / 2);
    // The page (48,000 bytes) streams in 2 s, half the answer time-out.
    constexpr unsigned long kBytesPerSecond = 24 * 1024;
    constexpr unsigned kPixels = 400;
    constexpr unsigned kLines = 40;
    ArmWatchdog(120);
    Open(3);
    const int resetsAtOpen = Resets(device);
    usbsim_set_timeout_cap(kReadAnswerTimeoutMs);
    pIo->SetTimeout(kReadAnswerTimeoutMs, kReadAnswerTimeoutMs);
    ASSERT_EQ(0, usbsim_set_stream_rate(device, kBytesPerSecond));
    Start(OneSheet(kPixels, kLines));
    // Parked before it runs, the READ streams its answer only once paper comes.
    ASSERT_EQ(0, usbsim_scan_park(device, 0x28, 0, 1));
    ASSERT_EQ(1, StartScan());
    ASSERT_TRUE(CommandHeld(device));
    const auto held = std::chrono::steady_clock::now();
    std::thread paper([&] {
        std::this_thread::sleep_until(held + kPaperLate);
        PaperComes(device);
    });
    CancelTheWaitingRead(1);
    paper.join();
    tagScanParameter p = OneSheet(kPixels, kLines);
    ASSERT_EQ(1, SetScanParameter(&p)) << LongStatus();
    ASSERT_EQ(1, StartScanJob());
    const int started = StartScan();
    const bool withdrawnFirst = WithdrawAnswered() >= 0;
    Page next;
    if (started == 1)
        next = ReadPage(1 << 16);
    StopScan();
    EndScanJob();
    EXPECT_EQ(1, started) << LongStatus();
    EXPECT_TRUE(withdrawnFirst) << "the next job started before the withdraw was answered";
    EXPECT_EQ(0, Resets(device) - resetsAtOpen)
        << "the answer's time-out was counted from the READ's start, not from its first byte";
    const long withdraw = WithdrawAnswered();
    ASSERT_GE(withdraw, 0);
    usbsim_transcript_entry cut;
    ASSERT_EQ(0, usbsim_transcript_get((size_t)HeldCommand(0x28, withdraw), &cut));
    EXPECT_GE(cut.status, 0) << "the cut READ's answer was not read to its end";
    EXPECT_EQ(1, next.result) << next.status;
    EXPECT_EQ(kPixels * kLines * 3u, next.bytes.size());
}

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

// ---- A call behind a scanner stuck for good ----

constexpr unsigned kStuckResetMs = 500;
// A withdraw's answer that comes after the test has ended.
constexpr unsigned kNeverAnsweredMs = 1000 * 1000;
// The driver's own steps between those waits (its looks at the scanner, the threads it ends),
// on a loaded machine with the sanitizers: 500 ms was seen passed by 414 ms with more tests at
// once than cores. A fault this bound is for costs a whole silence or time-out (5 s or more).
constexpr long long kOwnStepsMs = 2000;

enum class Stuck { Silent, WithdrawsUnanswered };
enum class Behind { LampQuery, StartScan, TerminateDriver };

struct StuckCase {
    const char* name;
    Stuck stuck;
    Behind call;
    int result;           // what the call returns
    unsigned shortStatus; // and its pair on failure
    uint32_t longStatus;
    bool reopens;         // the call opens the scanner again itself
};

void PrintTo(const StuckCase& c, std::ostream* out) { *out << c.name; }

class StuckBehindACut : public ScanJobTest, public ::testing::WithParamInterface<StuckCase> {};

// A cut SCAN that the scanner never answers, and a scanner that stays silent after the
// clean-up's reset (or answers everything but a withdraw): the call behind the clean-up waits
// the silence, the reset and the silence of the withdraw after it; a call that sends a command
// then opens the scanner again itself, a second reset and the read of its serial number. The
// call is back within the bound the header gives, with the pair it gives.
TEST_P(StuckBehindACut, IsBackWithinTheHeadersBoundWithItsPair)
{
    const StuckCase& c = GetParam();
    ArmWatchdog(120);
    Open(3);
    const int resetsAtOpen = Resets(device);
    // Every wait here ends by the silence or the reading of the serial number, never by the
    // bus's time-out.
    usbsim_set_timeout_cap(3 * KELVADRV_SILENCE_MS);
    ASSERT_EQ(0, usbsim_set_reset_time(device, kStuckResetMs));
    Start(OneSheet());
    HoldCommand(device, 0x1B, 1);
    ASSERT_EQ(1, StartScan());
    ASSERT_TRUE(CommandHeld(device));
    CancelTheWaitingRead();
    if (c.stuck == Stuck::Silent) {
        ASSERT_EQ(0, usbsim_set_silent(device, 1));
    } else {
        ASSERT_EQ(0, usbsim_set_answer_delay(device, 0x17, kNeverAnsweredMs, 1));
    }
    const auto calling = std::chrono::steady_clock::now();
    int result = -1;
    switch (c.call) {
    case Behind::LampQuery: {
        unsigned char state = 0;
        result = GetLightStatus(&state);
        break;
    }
    case Behind::StartScan:
        // The next job keeps the cut job's record: its StartScan is the first call behind.
        ASSERT_EQ(1, StartScanJob());
        result = StartScan();
        break;
    case Behind::TerminateDriver:
        result = TerminateDriver();
        break;
    }
    const long long backAfterMs = MillisecondsSince(calling);
    const uint32_t status = (uint32_t)LongStatus();
    const unsigned shortStatus = ShortStatus();
    if (c.call == Behind::StartScan)
        EndScanJob();
    const long long boundMs = 2 * (long long)KELVADRV_SILENCE_MS + kStuckResetMs +
                              (c.reopens ? kStuckResetMs + (long long)KELVADRV_PROBE_TIMEOUT_MS : 0) + kOwnStepsMs;
    EXPECT_EQ(c.result, result) << status;
    if (c.result == 0) {
        EXPECT_EQ(c.shortStatus, shortStatus);
        EXPECT_EQ(c.longStatus, status);
    }
    EXPECT_LT(backAfterMs, boundMs) << "the call waited past the header's bound";
    EXPECT_EQ(c.reopens ? 2 : 1, Resets(device) - resetsAtOpen);
}

INSTANTIATE_TEST_SUITE_P(
    Stuck, StuckBehindACut,
    ::testing::Values(StuckCase{"SilentLampQuery", Stuck::Silent, Behind::LampQuery, 0, 129, 2019, true},
                      StuckCase{"SilentStartScan", Stuck::Silent, Behind::StartScan, 0, 129, 2019, true},
                      StuckCase{"SilentTerminateDriver", Stuck::Silent, Behind::TerminateDriver, 1, 0, 0, false},
                      StuckCase{"WithdrawsUnansweredLampQuery", Stuck::WithdrawsUnanswered, Behind::LampQuery, 1, 0,
                                0, true}),
    [](const ::testing::TestParamInfo<StuckCase>& info) { return info.param.name; });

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
        WatchdogStep("round " + std::to_string(round));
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
