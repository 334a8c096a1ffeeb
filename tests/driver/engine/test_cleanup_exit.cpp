// A process that exits without TerminateDriver after a cancel cut a command, once the clean-up
// brought the scanner back in step, or after a cancel ended a job start that re-opens the
// scanner, once the re-open ended apart: no driver thread is left ended and unjoined. Under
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
