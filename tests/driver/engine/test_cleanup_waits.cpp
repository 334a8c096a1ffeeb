// How calls meet the clean-up of a command a cancel cut: what moved counts however a cancel
// meets it; a call behind the clean-up waits while the scanner moves bytes and has a silent
// scanner reset at once (the reset never keeps a cancel from the call); the driver's end waits
// as a call does; every call a cancel ended reports 159/2010; and the clean-up after a re-open,
// a cancel at any moment of the wait for paper and another thread's transaction during the
// cancelled job all leave a scanner that answers unreset, its sheet withdrawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "cleanup_test_support.h"

namespace {

constexpr unsigned kPixels = 1000;
constexpr unsigned kLines = 400;

tagScanParameter OneSheet()
{
    tagScanParameter p = PageParameter(kPixels, kLines, 1);
    p.EnableBatchScan = 0;
    return p;
}

// StartScan on a thread of its own: its result, pair and the moment it returned.
struct Starter {
    std::atomic<bool> started{false};
    int result = -1;
    unsigned shortStatus = 0;
    unsigned long long status = 0;
    std::chrono::steady_clock::time_point end;
    std::thread thread;
    void Run()
    {
        thread = std::thread([this] {
            started = true;
            result = StartScan();
            shortStatus = ShortStatus();
            status = LongStatus();
            end = std::chrono::steady_clock::now();
        });
        EXPECT_TRUE(PollFor([this] { return started.load(); }));
    }
};

// The command block with this operation code (and READ data type, -1 any) has gone out.
bool Sent(int opcode, int dataType)
{
    for (const auto& e : Transcript())
        if (e.command[0] == opcode && (dataType < 0 || e.command[2] == dataType))
            return true;
    return false;
}

// ---- A cancel that meets a transfer as its bytes arrive ----

struct RaceCase {
    const char* name;
    unsigned nthIn;  // the bulk-in transfer of the job start's MEDIA CHECK the cancel meets
};

void PrintTo(const RaceCase& c, std::ostream* out) { *out << c.name; }

class CancelMeetsArrivingBytes : public ScanJobTest, public ::testing::WithParamInterface<RaceCase> {};

TEST_P(CancelMeetsArrivingBytes, WhatMovedCounts)
{
    Open(3);
    const int resetsAtOpen = Resets(device);
    usbsim_set_timeout_cap(3000);
    Start(OneSheet());
    ASSERT_EQ(0, usbsim_fault_transfer(device, GetParam().nthIn, USBSIM_DIR_IN, USBSIM_TRANSFER_CANCEL_RACE, 0));
    Starter start;
    start.Run();
    ASSERT_TRUE(PollFor([] { return Sent(0x08, -1); }));
    DoCancel();
    start.thread.join();
    EXPECT_EQ(0, start.result);
    EXPECT_EQ(2010u, start.status);
    EndScanJob();
    // The next call finds the scanner in step: no wait for a byte that already came, no reset.
    const auto next = std::chrono::steady_clock::now();
    NVMDATA record;
    EXPECT_EQ(1, ReadNVMData(&record)) << LongStatus();
    EXPECT_LT(MillisecondsSince(next), 1500);
    EXPECT_EQ(0, Resets(device) - resetsAtOpen);
    EXPECT_EQ(0u, Unanswered());
}

INSTANTIATE_TEST_SUITE_P(Race, CancelMeetsArrivingBytes,
                         ::testing::Values(RaceCase{"DataByte", 1}, RaceCase{"StatusByte", 2}),
                         [](const ::testing::TestParamInfo<RaceCase>& info) { return info.param.name; });

// ---- Every call a cancel ended reports the cancel: the job start's commands ----

struct StartStepCase {
    const char* name;
    int opcode;
    int dataType;       // of a READ; -1 for another command
    bool readsNvram;    // the profile reads the NVRAM record at each job start
};

void PrintTo(const StartStepCase& c, std::ostream* out) { *out << c.name; }

class CancelInTheJobStart : public ScanJobTest, public ::testing::WithParamInterface<StartStepCase> {};

TEST_P(CancelInTheJobStart, EndsTheStartWith159_2010)
{
    const StartStepCase& c = GetParam();
    Open(3);
    const int resetsAtOpen = Resets(device);
    usbsim_set_timeout_cap(5000);
    if (c.readsNvram)
        AddProfileFeature(30);
    Start(OneSheet());
    // The step's answer comes late; the cancel meets the start waiting for it.
    ASSERT_EQ(0, usbsim_set_answer_delay(device, c.opcode, 1000, 0));
    Starter start;
    start.Run();
    ASSERT_TRUE(PollFor([&] { return Sent(c.opcode, c.dataType); }));
    const auto cancel = std::chrono::steady_clock::now();
    DoCancel();
    start.thread.join();
    EXPECT_LT(MillisecondsBetween(cancel, start.end), kBackAtOnceMs);
    EXPECT_EQ(0, start.result);
    EXPECT_EQ(159u, start.shortStatus);
    EXPECT_EQ(2010u, start.status);
    EndScanJob();
    // The late answer is read apart; the scanner answered, so it is not reset.
    EXPECT_TRUE(Within(std::chrono::milliseconds(4000), [] { return Unanswered() == 0; }));
    EXPECT_EQ(0, Resets(device) - resetsAtOpen);
}

INSTANTIATE_TEST_SUITE_P(Steps, CancelInTheJobStart,
                         ::testing::Values(StartStepCase{"NvramRead", 0x28, 0x69, true},
                                           StartStepCase{"MediaCheck", 0x08, -1, false},
                                           StartStepCase{"LampCheck", 0x28, 0xA0, false}),
                         [](const ::testing::TestParamInfo<StartStepCase>& info) { return info.param.name; });

// ---- A call behind the clean-up of a scanner that stopped inside its answer ----

struct CallCase {
    const char* name;
    int (*call)();
};

void PrintTo(const CallCase& c, std::ostream* out) { *out << c.name; }

class CallBehindASilentCleanUp : public ScanJobTest, public ::testing::WithParamInterface<CallCase> {};

constexpr size_t kPart = 8 * USBSIM_PACKET_SIZE;

// At the real answer time-out the call neither waits it out nor keeps the scanner unreset: once
// the silence is over it has the silent scanner reset and the sheet withdrawn, then runs its
// own command.
TEST_P(CallBehindASilentCleanUp, HasTheScannerResetAtOnce)
{
    Open(3);
    const int resetsAtOpen = Resets(device);
    UseRealTimeOuts();
    Start(PageParameter(kPixels, kLines, 1));
    ASSERT_EQ(0, usbsim_scan_hold_part(device, 0x28, 0, 1, kPart));
    ASSERT_EQ(1, StartScan());
    CancelTheWaitingRead(kPart);
    const auto calling = std::chrono::steady_clock::now();
    EXPECT_EQ(1, GetParam().call()) << LongStatus();
    // The silence, then the reset and the withdraw after it (on a busy machine).
    EXPECT_LT(MillisecondsSince(calling), KELVADRV_SILENCE_MS + 2000) << "the call waited out the answer time-out";
    EXPECT_EQ(1, Resets(device) - resetsAtOpen);
    EXPECT_GE(WithdrawAnswered(), 0) << "the sheet was not withdrawn after the reset";
    // The cancelled job had queued its withdraw before the reset: it is the one sent after it.
    const std::vector<int> modes = ReleaseModes();
    EXPECT_EQ(1, std::count(modes.begin(), modes.end(), 1)) << "the sheet's withdraw was sent twice";
}

INSTANTIATE_TEST_SUITE_P(Calls, CallBehindASilentCleanUp,
                         ::testing::Values(CallCase{"LampQuery",
                                                    [] {
                                                        unsigned char state = 0;
                                                        return GetLightStatus(&state);
                                                    }},
                                           CallCase{"FeederStatus",
                                                    [] {
                                                        unsigned char status[8] = {};
                                                        return GetADFStatus(status);
                                                    }},
                                           CallCase{"ScanParameter",
                                                    [] {
                                                        tagScanParameter p = OneSheet();
                                                        return SetScanParameter(&p);
                                                    }}),
                         [](const ::testing::TestParamInfo<CallCase>& info) { return info.param.name; });

// A scanner silent also after the reset: the call waits the silence twice (the cut answer, the
// withdraw after the reset; each no longer than the answer time-out) and then one answer
// time-out for its own re-open, never for ever.
TEST_F(ScanJobTest, ACallBehindAScannerSilentAlsoAfterTheResetWaitsOneTimeOut)
{
    const unsigned answerTimeoutMs = 2000;
    static_assert(answerTimeoutMs < KELVADRV_SILENCE_MS, "the answer time-out bounds the silence here");
    Open(3);
    usbsim_set_timeout_cap(answerTimeoutMs);
    Start(PageParameter(kPixels, kLines, 1));
    ASSERT_EQ(0, usbsim_scan_hold_part(device, 0x28, 0, 1, kPart));
    ASSERT_EQ(1, StartScan());
    CancelTheWaitingRead(kPart);
    ASSERT_EQ(0, usbsim_set_silent(device, 1));
    const auto calling = std::chrono::steady_clock::now();
    unsigned char state = 0;
    EXPECT_EQ(0, GetLightStatus(&state));
    EXPECT_LT(MillisecondsSince(calling), 4 * (long long)answerTimeoutMs);
}

// A scanner that streams the cut READ's answer as the sheet moves is waited for while bytes
// come: a call 300 ms after paper comes finds it answering and never has it reset.
TEST_F(ScanJobTest, ACallBehindAStreamingAnswerWaitsForIt)
{
    Open(3);
    const int resetsAtOpen = Resets(device);
    usbsim_set_timeout_cap(3000);
    ASSERT_EQ(0, usbsim_set_stream_rate(device, 256 * 1024));
    Start(PageParameter(kPixels, kLines, 1));
    HoldCommand(device, 0x28, 1);
    ASSERT_EQ(1, StartScan());
    ASSERT_TRUE(CommandHeld(device));
    CancelTheWaitingRead();
    PaperComes(device);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    unsigned char state = 0;
    EXPECT_EQ(1, GetLightStatus(&state)) << LongStatus();
    EXPECT_EQ(0, Resets(device) - resetsAtOpen) << "a scanner that streamed its answer was reset";
    const long withdraw = WithdrawAnswered();
    ASSERT_GE(withdraw, 0);
    usbsim_transcript_entry cut;
    ASSERT_EQ(0, usbsim_transcript_get((size_t)HeldCommand(0x28, withdraw), &cut));
    EXPECT_GE(cut.status, 0) << "the cut READ's answer was not read to its end";
}

// ---- The reset never keeps a cancel from the call that waits ----

TEST_F(ScanJobTest, ACancelEndsTheNextJobsWaitWhileTheScannerResets)
{
    Open(3);
    const int resetsAtOpen = Resets(device);
    usbsim_set_timeout_cap(3000);
    ASSERT_EQ(0, usbsim_set_reset_time(device, 2000));
    Start(PageParameter(kPixels, kLines, 1));
    HoldCommand(device, 0x1B, 1);
    ASSERT_EQ(1, StartScan());
    ASSERT_TRUE(CommandHeld(device));
    CancelTheWaitingRead();
    ASSERT_EQ(1, StartScanJob());
    Starter start;
    start.Run();
    // The silent scanner is reset once its answer time-out ran out; the reset takes 2 s.
    ASSERT_TRUE(Within(std::chrono::milliseconds(2 * KELVADRV_SILENCE_MS),
                       [&] { return Resets(device) > resetsAtOpen; }));
    const auto cancel = std::chrono::steady_clock::now();
    DoCancel();
    start.thread.join();
    EXPECT_LT(MillisecondsBetween(cancel, start.end), kBackAtOnceMs) << "the cancel waited for the reset";
    EXPECT_EQ(0, start.result);
    EXPECT_EQ(2010u, start.status);
    EndScanJob();
    EXPECT_TRUE(Within(std::chrono::milliseconds(9000), [] { return WithdrawAnswered() >= 0; }));
    EXPECT_EQ(1, Resets(device) - resetsAtOpen);
}

// ---- A withdraw that takes the scanner time reaches it ----

struct SlowWithdrawCase {
    const char* name;
    bool reopenFirst;    // a torn transfer had the scanner opened again before the job
    bool terminateNext;  // TerminateDriver right after the job's end
};

void PrintTo(const SlowWithdrawCase& c, std::ostream* out) { *out << c.name; }

class SlowWithdraw : public ScanJobTest, public ::testing::WithParamInterface<SlowWithdrawCase> {};

TEST_P(SlowWithdraw, ReachesTheScannerAndNoResetIsMade)
{
    const SlowWithdrawCase& c = GetParam();
    Open(3);
    if (c.reopenFirst) {
        unsigned char state = 0;
        ASSERT_EQ(0, usbsim_fault_transfer(device, 1, USBSIM_DIR_IN, USBSIM_TRANSFER_TIMEOUT, 0));
        EXPECT_EQ(0, GetLightStatus(&state));
        ASSERT_EQ(1, GetLightStatus(&state)) << LongStatus();
    }
    usbsim_set_timeout_cap(3000);
    const int resetsBefore = Resets(device);
    Start(PageParameter(kPixels, kLines, 1));
    HoldCommand(device, 0x1B, 1);
    ASSERT_EQ(0, usbsim_set_answer_delay(device, 0x17, 300, 0));
    ASSERT_EQ(1, StartScan());
    ASSERT_TRUE(CommandHeld(device));
    const auto cancel = CancelTheWaitingRead();
    std::thread feeder([&] {
        std::this_thread::sleep_until(cancel + std::chrono::milliseconds(200));
        PaperComes(device);
    });
    if (c.terminateNext) {
        EXPECT_EQ(1, TerminateDriver());
    }
    feeder.join();
    EXPECT_TRUE(Within(std::chrono::milliseconds(3000), [] { return WithdrawAnswered() >= 0; }))
        << "the withdraw never completed";
    EXPECT_EQ(0, Resets(device) - resetsBefore);
}

INSTANTIATE_TEST_SUITE_P(Withdraw, SlowWithdraw,
                         ::testing::Values(SlowWithdrawCase{"AfterAReopenStoppedNoCleanUp", true, false},
                                           SlowWithdrawCase{"TerminateDriverRightAfterTheJob", false, true}),
                         [](const ::testing::TestParamInfo<SlowWithdrawCase>& info) { return info.param.name; });

// ---- A cancel at any moment of the wait for paper is a cut ----

// The wait for paper runs in slices; a cancel may land as a slice times out. Cancels across the
// wait's first slices, round after round: each leaves the scanner answering and unreset, its
// sheet withdrawn.
TEST_F(ScanJobTest, ACancelAnywhereInTheWaitForPaperLeavesTheScannerInStep)
{
    ArmWatchdog(120);
    const unsigned rounds = 40;
    Open(rounds + 2);
    const int resetsAtOpen = Resets(device);
    usbsim_set_timeout_cap(3000);
    for (unsigned round = 0; round < rounds && !HasFailure(); ++round) {
        WatchdogStep("round " + std::to_string(round));
        Start(PageParameter(kPixels, kLines, 1));
        HoldCommand(device, 0x1B, 1);
        ASSERT_EQ(1, StartScan());
        ASSERT_TRUE(CommandHeld(device));
        // 5 ms apart, the cancels sweep two slices of the wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 * round));
        CancelTheWaitingRead();
        PaperComes(device);
        EXPECT_TRUE(Within(std::chrono::milliseconds(3000), [] { return WithdrawAnswered() >= 0; }))
            << "round " << round << ": the sheet was not withdrawn";
        EXPECT_EQ(0, Resets(device) - resetsAtOpen) << "round " << round;
    }
}

// ---- Another thread's transaction during the cancelled job ----

// The job's cancel stays with the job: a lamp query on another thread before the job's end fails
// at once rather than wait behind the clean-up, and never has a scanner that answers 2 s after
// the cancel reset.
TEST_F(ScanJobTest, AnotherThreadsTransactionLeavesTheJobsCancelWithIt)
{
    Open(3);
    const int resetsAtOpen = Resets(device);
    usbsim_set_timeout_cap(5000);
    Start(PageParameter(kPixels, kLines, 1));
    HoldCommand(device, 0x1B, 1);
    ASSERT_EQ(1, StartScan());
    ASSERT_TRUE(CommandHeld(device));
    Page got;
    std::thread reader([&] { got = ReadPage(1 << 16); });
    const auto cancel = std::chrono::steady_clock::now();
    DoCancel();
    reader.join();
    EXPECT_EQ(2010u, got.status);
    std::thread other([] {
        unsigned char state = 0;
        const auto asking = std::chrono::steady_clock::now();
        EXPECT_EQ(0, GetLightStatus(&state));
        EXPECT_LT(MillisecondsSince(asking), kBackAtOnceMs);
        EXPECT_EQ(159u, ShortStatus());
        EXPECT_EQ(2010u, LongStatus());
    });
    other.join();
    StopScan();
    EndScanJob();
    std::this_thread::sleep_until(cancel + std::chrono::milliseconds(2000));
    PaperComes(device);
    EXPECT_TRUE(Within(std::chrono::milliseconds(4000), [] { return WithdrawAnswered() >= 0; }));
    EXPECT_EQ(0, Resets(device) - resetsAtOpen);
}

}
