// The boundary of every exported function: exceptions thrown inside the driver become a
// 0 result with a status pair (memory exhaustion 152/2006, anything else 250/2023), and the
// process-wide device lock keeps the device list and the current device alive while a
// call uses them.
//
// The device lock: a caller may list devices or re-initialise on one thread while another
// uses the open scanner, so
// - the exported functions run as device calls (ExportGuard): any number at a time. The status
//   calls, which read the calling thread's own pairs and nothing a rebuild frees, and DoCancel
//   take no turn, so that they never wait for another thread's command or a rebuild;
// - the functions that rebuild or free the device list or the current device
//   (InitializeScanner, ResetScanner, TerminateDriver, SelectDevice when it switches) run
//   as a rebuild (RebuildGuard): alone, after the device calls in progress have returned;
// - calls and rebuilds take turns in the order they came: once a rebuild waits, calls that
//   come after it wait behind it, so it gets in as soon as the calls that came before it have
//   returned, however many calls other threads go on making;
// - while a scan job is alive its worker threads use the current device without a call
//   in progress, so a rebuild then is refused at once with the busy pair 150/2000 instead
//   of waiting for the job's end; InitializeDriver, which resets tables the job's threads
//   read, is such a rebuild too, and TerminateDriver ends a job first only on the thread
//   that runs it, as an ending call of the job (below).
// Calls nest on one thread: a device call inside a rebuild or inside a device call of the same
// thread passes, also while a rebuild waits (that rebuild waits for the outer call). A rebuild
// inside a device call of its thread waits for the other threads' calls only and goes before
// the waiting rebuilds, which wait for its call; while one such rebuild waits, a second one of
// another thread (each would wait for the other's call) is refused with 150/2000.
//
// The job's calls: StartScan, the reads, StopScan, EndScanJob, GetBackgroundRaster and the
// job end of TerminateDriver take the job's pipes and read-out state, so one thread at a
// time is inside them (they nest on that thread). Another thread's call
// - that ends the page or the job (StopScan, EndScanJob, TerminateDriver's job end: an
//   ending call) cancels the job, waits until the thread inside has left and then runs;
//   every wait of a job's call ends on the cancel, so this wait ends too. Ending calls get
//   in in the order they came, so the one that cancelled runs before any ending call the
//   thread it waited for makes after leaving;
// - any other job call is refused at once with the busy pair 150/2000, also while an ending
//   call waits, so that a reader cannot slip in ahead of it.
#ifndef VLAPI_GUARD_H
#define VLAPI_GUARD_H

#include <functional>
#include <new>

#include "DriverState.h"

namespace DeviceLock {
// Blocks while another thread rebuilds or while a rebuild that came first waits; hand the
// result to LeaveCall.
bool EnterCall();
void LeaveCall(bool counted);
// Waits for its turn and for the other threads' device calls; false (nothing taken) while a
// scan job is alive, also one that starts while it waits.
bool EnterRebuild();
void LeaveRebuild();
// The calls and the rebuilds that wait for their turn at this moment.
struct Waiting {
    unsigned calls;
    unsigned rebuilds;
};
Waiting WaitingNow();
}

// True from a scan job's start until its end, whatever its page counter says (0 before
// the first page and during a background scan): the scan job functions set it, and while
// it holds, InitializeScanner, ResetScanner, TerminateDriver and a switching SelectDevice
// are refused with 150/2000 instead of freeing the device under the job's threads, and
// SetScanParameter keeps the record the job started with.
// The thread that makes a job alive runs it: only that thread may end it.
void SetScanJobAlive(bool alive);
bool IsScanJobAlive();
bool ScanJobRunsOnThisThread();
// Runs body unless a scan job is alive, and keeps a job from becoming alive meanwhile (the
// body must not wait for the device); false when a job is alive.
bool RunUnlessScanJobAlive(const std::function<void()>& body);
// Runs body, told whether a scan job is alive, and keeps a job from becoming alive or ending
// meanwhile (the body must not wait for the device).
void RunWithScanJobState(const std::function<void(bool alive)>& body);

namespace JobCalls {
// Enters this thread into the job's calls; false when another thread is inside or an ending
// call waits.
bool EnterCall();
// Enters an ending call: while another thread is inside, endOther runs before that thread
// can leave (it cancels that thread's call; it must not enter the job's calls), told whether
// that thread is inside an ending call itself, and the ending call waits for the thread to
// leave and for the ending calls that came before it. True when
// it waited: a cancel before that thread's job had started changes nothing, so the caller
// cancels again once inside, if that job is still the current one.
bool EnterEnding(void (*endOther)(bool insideEnds));
void Leave();
// The ending calls that wait for another thread to leave the job's calls: a wait for the
// background ends on one, also one that began before the cancel could reach the job.
unsigned EndingWaits();
}

// Run the body of an exported function as a device call or as a rebuild of the device
// list and turn any exception into a 0 result with the matching status pair: nothing
// escapes the library boundary.
template <typename Body> int ExceptionGuard(Body body)
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        SetDriverStatus(152, 2006);
    } catch (...) {
        SetDriverStatus(250, 2023);
    }
    return 0;
}

template <typename Body> int ExportGuard(Body body)
{
    struct Scope {
        bool counted = DeviceLock::EnterCall();
        ~Scope() { DeviceLock::LeaveCall(counted); }
    } scope;
    return ExceptionGuard(body);
}

// Run the body as a call of the scan job (inside an ExportGuard): refused with 150/2000 while
// another thread is inside the job's calls.
template <typename Body> int JobCallGuard(Body body)
{
    if (!JobCalls::EnterCall()) {
        SetDriverStatus(150, 2000);
        return 0;
    }
    struct Scope {
        ~Scope() { JobCalls::Leave(); }
    } scope;
    return body();
}

// Run the body as an ending call of the scan job; it learns whether it waited for another
// thread (see JobCalls::EnterEnding).
template <typename Body> int JobEndingGuard(void (*endOther)(bool insideEnds), Body body)
{
    const bool waited = JobCalls::EnterEnding(endOther);
    struct Scope {
        ~Scope() { JobCalls::Leave(); }
    } scope;
    return body(waited);
}

template <typename Body> int RebuildGuard(Body body)
{
    if (!DeviceLock::EnterRebuild()) {
        SetDriverStatus(150, 2000);
        return 0;
    }
    struct Scope {
        ~Scope() { DeviceLock::LeaveRebuild(); }
    } scope;
    return ExceptionGuard(body);
}

#endif
