// The process-wide device lock of the exported functions, the job-alive flag it consults,
// and the turns of the threads inside the scan job's calls (the rules are in vlapi_guard.h).
//
// The locks and conditions here are never destroyed: a thread may still wait on them while the
// process exits (glibc's pthread_cond_destroy waits for the threads blocked on the condition,
// so a destructor run by exit would hold the process for as long as they wait). The conditions
// are made in static storage, so nothing of them is left behind when the library is unloaded.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>

#include "LastingObject.h"
#include "vlapi_guard.h"

namespace {
static_assert(std::is_trivially_destructible<std::mutex>::value, "the driver's mutexes are never destroyed");

// A call or a rebuild waiting for its turn, on its own thread's stack while it waits. Tickets
// count the arrivals of both, so a rebuild knows which calls came before it.
struct Turn {
    unsigned long long ticket = 0;
    bool refused = false;  // a rebuild given up because a scan job started
    Turn* prev = nullptr;
    Turn* next = nullptr;
};

// Waiting turns in the order they came.
struct TurnQueue {
    Turn* first = nullptr;
    Turn* last = nullptr;
    unsigned count = 0;
    void Append(Turn& t)
    {
        t.prev = last;
        t.next = nullptr;
        (last ? last->next : first) = &t;
        last = &t;
        ++count;
    }
    void Remove(Turn& t)
    {
        (t.prev ? t.prev->next : first) = t.next;
        (t.next ? t.next->prev : last) = t.prev;
        --count;
    }
    // True when a waiting turn came before the ticket.
    bool Before(unsigned long long ticket) const { return first && first->ticket < ticket; }
};

std::mutex mtxDevice;
struct DeviceTurnsTag;
std::condition_variable& DeviceTurns() { return LastingObject<std::condition_variable, DeviceTurnsTag>(); }
unsigned guCalls = 0;          // device calls in progress, all threads
bool gblRebuilding = false;    // a rebuild runs
unsigned long long guNextTicket = 0;
TurnQueue gCallsWaiting;       // calls waiting behind a rebuild
TurnQueue gRebuildsWaiting;    // rebuilds of threads outside any call
Turn* gNestedRebuild = nullptr;  // the rebuild of a thread inside a call, waiting
bool gblScanJobAlive = false;
std::thread::id gJobThread;    // the thread that made the job alive
thread_local unsigned tlsCalls = 0;  // of those, this thread's
thread_local unsigned tlsRebuildDepth = 0;

// Under mtxDevice: true while a rebuild that came before the ticket waits or a rebuild runs.
bool RebuildAhead(unsigned long long ticket)
{
    return gblRebuilding || gRebuildsWaiting.Before(ticket) || (gNestedRebuild && gNestedRebuild->ticket < ticket);
}

std::mutex mtxJobCalls;
struct JobCallTurnsTag;
std::condition_variable& JobCallTurns() { return LastingObject<std::condition_variable, JobCallTurnsTag>(); }
std::thread::id gJobCaller;                // the thread inside the job's calls, or none
bool gblEndingInside = false;              // that thread is inside an ending call
std::atomic<unsigned> guEndingWaiters{0};  // ending calls waiting for it to leave
// Ending calls get in in the order they came: the turn of each, and the next turn to serve.
unsigned long long guEndingTurns = 0;
unsigned long long guEndingServed = 0;
thread_local unsigned tlsJobCallDepth = 0;
}

namespace DeviceLock {

bool EnterCall()
{
    if (tlsRebuildDepth > 0)
        return false;
    std::unique_lock<std::mutex> lock(mtxDevice);
    // A call nested in a call of this thread passes: a rebuild waiting for the outer call
    // would otherwise wait for ever.
    if (tlsCalls == 0) {
        Turn turn;
        turn.ticket = guNextTicket++;
        if (RebuildAhead(turn.ticket)) {
            gCallsWaiting.Append(turn);
            DeviceTurns().wait(lock, [&turn] { return !RebuildAhead(turn.ticket); });
            gCallsWaiting.Remove(turn);
        }
    }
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
    DeviceTurns().notify_all();
}

bool EnterRebuild()
{
    if (tlsRebuildDepth > 0) {
        ++tlsRebuildDepth;
        return true;
    }
    std::unique_lock<std::mutex> lock(mtxDevice);
    if (gblScanJobAlive)
        return false;
    Turn turn;
    turn.ticket = guNextTicket++;
    if (tlsCalls > 0) {
        // From inside a call: the rebuilds waiting for that call wait for this one too, so it
        // goes first. Two of them would each wait for the other's call: the second is refused.
        if (gNestedRebuild)
            return false;
        gNestedRebuild = &turn;
        DeviceTurns().wait(lock, [&turn] { return turn.refused || (!gblRebuilding && guCalls == tlsCalls); });
        if (!turn.refused)
            gNestedRebuild = nullptr;
    } else {
        gRebuildsWaiting.Append(turn);
        DeviceTurns().wait(lock, [&turn] {
            return turn.refused || (gRebuildsWaiting.first == &turn && !gblRebuilding && !gNestedRebuild &&
                                    guCalls == 0 && !gCallsWaiting.Before(turn.ticket));
        });
        if (!turn.refused)
            gRebuildsWaiting.Remove(turn);
    }
    if (turn.refused)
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
    DeviceTurns().notify_all();
}

Waiting WaitingNow()
{
    std::lock_guard<std::mutex> lock(mtxDevice);
    return Waiting{gCallsWaiting.count, gRebuildsWaiting.count + (gNestedRebuild ? 1u : 0u)};
}

}

void SetScanJobAlive(bool alive)
{
    std::lock_guard<std::mutex> lock(mtxDevice);
    if (alive && !gblScanJobAlive) {
        gJobThread = std::this_thread::get_id();
        // The job needs the device list the waiting rebuilds would free: they are refused, and
        // the calls that waited behind them go on.
        for (Turn* t = gRebuildsWaiting.first; t; t = t->next)
            t->refused = true;
        gRebuildsWaiting = TurnQueue();
        if (gNestedRebuild) {
            gNestedRebuild->refused = true;
            gNestedRebuild = nullptr;
        }
    }
    gblScanJobAlive = alive;
    DeviceTurns().notify_all();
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
    bool ran = false;
    RunWithScanJobState([&](bool alive) {
        if (!alive) {
            body();
            ran = true;
        }
    });
    return ran;
}

void RunWithScanJobState(const std::function<void(bool alive)>& body)
{
    std::lock_guard<std::mutex> lock(mtxDevice);
    body(gblScanJobAlive);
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

bool EnterEnding(void (*endOther)(bool insideEnds))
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
        endOther(gblEndingInside);
    JobCallTurns().wait(lock, [turn] { return gJobCaller == std::thread::id() && guEndingServed == turn; });
    --guEndingWaiters;
    ++guEndingServed;
    gJobCaller = std::this_thread::get_id();
    gblEndingInside = true;
    tlsJobCallDepth = 1;
    return waited;
}

void Leave()
{
    if (--tlsJobCallDepth > 0)
        return;
    std::lock_guard<std::mutex> lock(mtxJobCalls);
    gJobCaller = std::thread::id();
    gblEndingInside = false;
    JobCallTurns().notify_all();
}

unsigned EndingWaits() { return guEndingWaiters; }

}
