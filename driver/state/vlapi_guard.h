// The boundary of every exported function: exceptions thrown inside the driver become a
// 0 result with a status pair (memory exhaustion 152/2006, anything else 250/2023), and the
// process-wide device lock keeps the device list and the current device alive while a
// call uses them.
//
// The device lock: a caller may list devices or re-initialise on one thread while another
// uses the open scanner, so
// - every exported function runs as a device call (ExportGuard): any number at a time;
// - the functions that rebuild or free the device list or the current device
//   (InitializeScanner, ResetScanner, TerminateDriver, SelectDevice when it switches) run
//   as a rebuild (RebuildGuard): alone, after the device calls in progress have returned;
// - while a scan job is alive its worker threads use the current device without a call
//   in progress, so a rebuild then is refused at once with the busy pair 150/2000 instead
//   of waiting for the job's end; InitializeDriver, which resets tables the job's threads
//   read, is such a rebuild too, and TerminateDriver ends a job first only on the thread
//   that runs it (another thread reading the job's pipes would take its image bytes).
// Calls nest on one thread: a device call inside a rebuild, or a rebuild inside a device
// call of the same thread, passes.
#ifndef VLAPI_GUARD_H
#define VLAPI_GUARD_H

#include <new>

namespace DeviceLock {
// Blocks while another thread rebuilds; hand the result to LeaveCall.
bool EnterCall();
void LeaveCall(bool counted);
// Waits for the other threads' device calls; false (nothing taken) while a scan job is alive.
bool EnterRebuild();
void LeaveRebuild();
}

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
