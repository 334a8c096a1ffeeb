// A process that exits without TerminateDriver after a cancel cut a command, once the clean-up
// brought the scanner back in step, or after a cancel ended a job start that re-opens the
// scanner, once the re-open ended apart: no driver thread is left ended and unjoined. So also a
// process that exits while such a thread still works: it ends at once, whatever the thread
// still reads from the scanner, and a thread that ends during the exit is no leak. Under
// ThreadSanitizer such a thread is a leak that changes the exit code; this program keeps its
// leak reports on.
#include "child_exit_support.h"
#include "cleanup_test_support.h"

namespace {

// How long the scanner still takes over the step a thread is in when the process exits: shorter
// than ThreadSanitizer's pause at exit, so that the thread ends while the process exits.
constexpr unsigned kStepAfterExitMs = 400;

// The child cuts the job's wait for paper, lets paper come and waits until the withdraw is
// answered and the clean-up's thread is gone; then it exits. Any other way out is exit code 2.
[[noreturn]] void CutChild(int told)
{
    int device = 0;
    const size_t threadsBefore = StartChildsJob(3000, &device);
    usbsim_transcript_clear();
    HoldCommand(device, 0x1B, 1);
    if (StartScan() != 1 || !CommandHeld(device))
        _exit(2);
    CancelTheWaitingRead();
    PaperComes(device);
    if (!PollFor([] { return WithdrawAnswered() >= 0; }) || !PollFor([&] { return ThreadCount() <= threadsBefore; }))
        _exit(2);
    if (write(told, "x", 1) != 1)
        _exit(2);
    std::exit(0);
}

// The child's job start finds the scanner out of step and opens it again; a cancel ends the
// start while the scanner resets, and the re-open goes on apart. The child waits until that
// re-open's thread is gone and exits without another call.
[[noreturn]] void ReopenChild(int told)
{
    int device = 0;
    const size_t threadsBefore = StartChildsJob(3000, &device);
    unsigned char lamp = 0;
    if (usbsim_fault_transfer(device, 1, USBSIM_DIR_OUT, USBSIM_TRANSFER_FAIL, 0) != 0 || GetLightStatus(&lamp) != 0)
        _exit(2);
    const int resetsBefore = Resets(device);
    usbsim_set_reset_time(device, 1000);
    std::thread canceller([&] {
        if (PollFor([&] { return Resets(device) > resetsBefore; }))
            DoCancel();
    });
    const int started = StartScan();
    canceller.join();
    if (started != 0 || EndScanJob() != 1 || !PollFor([&] { return ThreadCount() <= threadsBefore; }))
        _exit(2);
    if (write(told, "x", 1) != 1)
        _exit(2);
    std::exit(0);
}

// ---- An exit while the clean-up or the re-open works ----

enum class Phase {
    CleanUpReadsAStreamedAnswer,  // the cut READ's answer streams on far beyond the exit
    CleanUpWaitsForTheWithdraw,   // the withdraw is answered just after the exit
    CleanUpResets,                // the clean-up's reset of a silent scanner ends just after the exit
    ReopenResets,                 // the cancelled re-open's reset ends just after the exit
    ReopenReadsTheSerialNumber,   // the cancelled re-open's serial number comes just after the exit
};

// Chosen by the test before it forks the child.
Phase gPhase = Phase::CleanUpReadsAStreamedAnswer;

long WithdrawSent()
{
    const std::vector<usbsim_transcript_entry> entries = Transcript();
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].command[0] == 0x17 && entries[i].command[5] == 1)
            return (long)i;
    return -1;
}

bool NvramReadSent() { return usbsim_transcript_count_opcode(0, 0x28) > 0; }

// The clean-up of a cut command is in the phase when the child exits.
[[noreturn]] void CleanUpPhaseChild(int told)
{
    int device = 0;
    StartChildsJob(3000, &device);
    usbsim_transcript_clear();
    bool reached = false;
    if (gPhase == Phase::CleanUpReadsAStreamedAnswer) {
        // A page of 400 x 100 colour at 1,000 bytes a second streams for two minutes.
        if (usbsim_set_stream_rate(device, 1000) != 0 || StartScan() != 1)
            _exit(2);
        CancelTheWaitingRead(USBSIM_PACKET_SIZE);
        reached = PollFor([] { return ImageReadMoved(3 * USBSIM_PACKET_SIZE); });
    } else {
        HoldCommand(device, 0x1B, 1);
        if (StartScan() != 1 || !CommandHeld(device))
            _exit(2);
        if (gPhase == Phase::CleanUpWaitsForTheWithdraw) {
            if (usbsim_set_answer_delay(device, 0x17, kStepAfterExitMs, 0) != 0)
                _exit(2);
            CancelTheWaitingRead();
            PaperComes(device);
            reached = PollFor([] { return WithdrawSent() >= 0; });
        } else {
            // The held SCAN never answers: the clean-up resets the scanner at the child's time-out.
            const int resetsBefore = Resets(device);
            if (usbsim_set_reset_time(device, kStepAfterExitMs) != 0)
                _exit(2);
            CancelTheWaitingRead();
            reached = PollFor([&] { return Resets(device) > resetsBefore; });
        }
    }
    if (!reached || write(told, "x", 1) != 1)
        _exit(2);
    std::exit(0);
}

// A job start re-opens the scanner out of step; a cancel ends the start in the re-open's phase,
// and the child exits while the re-open goes on apart.
[[noreturn]] void ReopenPhaseChild(int told)
{
    int device = 0;
    StartChildsJob(3000, &device);
    unsigned char lamp = 0;
    if (usbsim_fault_transfer(device, 1, USBSIM_DIR_OUT, USBSIM_TRANSFER_FAIL, 0) != 0 || GetLightStatus(&lamp) != 0)
        _exit(2);
    const int resetsBefore = Resets(device);
    usbsim_transcript_clear();
    if (gPhase == Phase::ReopenResets) {
        usbsim_set_reset_time(device, kStepAfterExitMs);
    } else {
        usbsim_set_answer_delay(device, 0x28, kStepAfterExitMs, 0);
    }
    std::thread starting([] {
        if (StartScan() != 0)
            _exit(2);
    });
    const bool reached = gPhase == Phase::ReopenResets ? PollFor([&] { return Resets(device) > resetsBefore; })
                                                       : PollFor(NvramReadSent);
    DoCancel();
    starting.join();
    if (!reached || write(told, "x", 1) != 1)
        _exit(2);
    std::exit(0);
}

struct PhaseCase {
    const char* name;
    Phase phase;
    void (*child)(int told);
};

void PrintTo(const PhaseCase& c, std::ostream* out) { *out << c.name; }

class ExitInAPhase : public SimTest, public ::testing::WithParamInterface<PhaseCase> {};

// The process ends with its own exit status and no sanitizer's report, and at once: the exit
// waits for no thread that still talks to the scanner.
TEST_P(ExitInAPhase, EndsAtOnceWithItsOwnStatusAndNoReport)
{
    gPhase = GetParam().phase;
    EXPECT_TRUE(EndedCleanly(RunChild(GetParam().child)));
}

INSTANTIATE_TEST_SUITE_P(
    Phases, ExitInAPhase,
    ::testing::Values(PhaseCase{"CleanUpReadsAStreamedAnswer", Phase::CleanUpReadsAStreamedAnswer, CleanUpPhaseChild},
                      PhaseCase{"CleanUpWaitsForTheWithdraw", Phase::CleanUpWaitsForTheWithdraw, CleanUpPhaseChild},
                      PhaseCase{"CleanUpResets", Phase::CleanUpResets, CleanUpPhaseChild},
                      PhaseCase{"ReopenResets", Phase::ReopenResets, ReopenPhaseChild},
                      PhaseCase{"ReopenReadsTheSerialNumber", Phase::ReopenReadsTheSerialNumber, ReopenPhaseChild}),
    [](const ::testing::TestParamInfo<PhaseCase>& info) { return info.param.name; });

class ProcessExit : public SimTest {};

TEST_F(ProcessExit, AfterACutLeavesNoDriverThreadUnjoined)
{
    EXPECT_TRUE(EndedCleanly(RunChild(CutChild)));
}

TEST_F(ProcessExit, AfterACancelledReopenLeavesNoDriverThreadUnjoined)
{
    EXPECT_TRUE(EndedCleanly(RunChild(ReopenChild)));
}

}
