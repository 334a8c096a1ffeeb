// A process that exits after a cancel cut a command, without TerminateDriver, once the clean-up
// brought the scanner back in step: no driver thread is left ended and unjoined. Under
// ThreadSanitizer such a thread is a leak that changes the exit code; this program keeps its
// leak reports on.
#include "child_exit_support.h"
#include "cleanup_test_support.h"

namespace {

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

class ProcessExit : public SimTest {};

TEST_F(ProcessExit, AfterACutLeavesNoDriverThreadUnjoined)
{
    EXPECT_TRUE(EndedCleanly(RunChild(CutChild)));
}

}
