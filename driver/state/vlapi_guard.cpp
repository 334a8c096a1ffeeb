// The process-wide device lock of the exported functions, the job-alive flag it consults,
// and the turns of the threads inside the scan job's calls (the rules are in vlapi_guard.h).
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "vlapi_guard.h"

namespace {
std::mutex mtxDevice;
std::condition_variable cvDevice;
unsigned guCalls = 0;          // device calls in progress, all threads
bool gblRebuilding = false;    // a rebuild runs
DeviceLock::Waiting gWaiting = {0, 0};
bool gblScanJobAlive = false;
std::thread::id gJobThread;    // the thread that made the job alive
thread_local unsigned tlsCalls = 0;  // of those, this thread's
thread_local unsigned tlsRebuildDepth = 0;

std::mutex mtxJobCalls;
std::condition_variable cvJobCalls;
std::thread::id gJobCaller;                // the thread inside the job's calls, or none
std::atomic<unsigned> guEndingWaiters{0};  // ending calls waiting for it to leave
// Ending calls get in in the order they came: the turn of each, and the next turn to serve.
unsigned long long guEndingTurns = 0;
unsigned long long guEndingServed = 0;
thread_local unsigned tlsJobCallDepth = 0;
thread_local bool tlsInEndingCall = false;
}

namespace DeviceLock {

bool EnterCall()
{
    if (tlsRebuildDepth > 0)
        return false;
    std::unique_lock<std::mutex> lock(mtxDevice);
    ++gWaiting.calls;
    cvDevice.wait(lock, [] { return !gblRebuilding; });
    --gWaiting.calls;
    ++guCalls;
    ++tlsCalls;
    return true;
}

void LeaveCall(bool counted)
{
    if (!counted)
        return;
    std::lock_guard<std::mutex> lock(mtxDevice);
    --guCalls;
    --tlsCalls;
    cvDevice.notify_all();
}

bool EnterRebuild()
{
    if (tlsRebuildDepth > 0) {
        ++tlsRebuildDepth;
        return true;
    }
    std::unique_lock<std::mutex> lock(mtxDevice);
    ++gWaiting.rebuilds;
    cvDevice.wait(lock, [] { return gblScanJobAlive || (!gblRebuilding && guCalls == tlsCalls); });
    --gWaiting.rebuilds;
    if (gblScanJobAlive)
        return false;
    gblRebuilding = true;
    tlsRebuildDepth = 1;
    return true;
}

void LeaveRebuild()
{
    if (--tlsRebuildDepth > 0)
        return;
    std::lock_guard<std::mutex> lock(mtxDevice);
    gblRebuilding = false;
    cvDevice.notify_all();
}

Waiting WaitingNow()
{
    std::lock_guard<std::mutex> lock(mtxDevice);
    return gWaiting;
}

}

void SetScanJobAlive(bool alive)
{
    std::lock_guard<std::mutex> lock(mtxDevice);
    if (alive && !gblScanJobAlive)
        gJobThread = std::this_thread::get_id();
    gblScanJobAlive = alive;
    cvDevice.notify_all();
}

bool IsScanJobAlive()
{
    std::lock_guard<std::mutex> lock(mtxDevice);
    return gblScanJobAlive;
}

bool ScanJobRunsOnThisThread()
{
    std::lock_guard<std::mutex> lock(mtxDevice);
    return gblScanJobAlive && gJobThread == std::this_thread::get_id();
}

bool RunUnlessScanJobAlive(const std::function<void()>& body)
{
    std::lock_guard<std::mutex> lock(mtxDevice);
    if (gblScanJobAlive)
        return false;
    body();
    return true;
}

namespace JobCalls {

bool EnterCall()
{
    if (tlsJobCallDepth > 0) {
        ++tlsJobCallDepth;
        return true;
    }
    std::lock_guard<std::mutex> lock(mtxJobCalls);
    if (gJobCaller != std::thread::id() || guEndingWaiters > 0)
        return false;
    gJobCaller = std::this_thread::get_id();
    tlsJobCallDepth = 1;
    return true;
}

bool EnterEnding(void (*endOther)())
{
    if (tlsJobCallDepth > 0) {
        ++tlsJobCallDepth;
        return false;
    }
    std::unique_lock<std::mutex> lock(mtxJobCalls);
    const unsigned long long turn = guEndingTurns++;
    const bool waited = gJobCaller != std::thread::id();
    ++guEndingWaiters;
    // The thread inside cannot leave meanwhile, so the cancel reaches the job that thread's
    // call works on, never one it announces after leaving.
    if (waited)
        endOther();
    cvJobCalls.wait(lock, [turn] { return gJobCaller == std::thread::id() && guEndingServed == turn; });
    --guEndingWaiters;
    ++guEndingServed;
    gJobCaller = std::this_thread::get_id();
    tlsJobCallDepth = 1;
    tlsInEndingCall = true;
    return waited;
}

void Leave()
{
    if (--tlsJobCallDepth > 0)
        return;
    tlsInEndingCall = false;
    std::lock_guard<std::mutex> lock(mtxJobCalls);
    gJobCaller = std::thread::id();
    cvJobCalls.notify_all();
}

unsigned EndingWaits() { return guEndingWaiters; }

bool InEndingCall() { return tlsInEndingCall; }

}
