// Rebuilds of the device list (InitializeDriver, InitializeScanner, a switching SelectDevice,
// ResetScanner, TerminateDriver) among other threads' calls: once a rebuild waits, calls that
// come after it wait behind it, so it gets in as soon as the calls already inside have
// returned. The turns of the device lock itself: arrival order, calls nested on one thread,
// two rebuilds from inside calls, and a job's start while rebuilds wait. Every test runs under
// a watchdog: a turn that never comes is a hang.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_scanjob_support.h"
#include "vlapi_guard.h"

namespace {

unsigned RebuildsWaiting() { return DeviceLock::WaitingNow().rebuilds; }
unsigned CallsWaiting() { return DeviceLock::WaitingNow().calls; }

int ListDevices(int mode)
{
    DeviceInformation* list = nullptr;
    unsigned int count = 0;
    const int result = GetDeviceList(&list, &count, mode);
    DestroyDeviceList(list);
    return result;
}

struct CallCase {
    const char* name;
    int (*call)();
};

class RebuildAmongCalls : public SimTest, public ::testing::WithParamInterface<CallCase> {};

// 8 threads make the same call back to back while this thread runs every kind of rebuild in
// turn. A call that a thread starts while a rebuild waits must not come back before that
// rebuild got in: such a call got in ahead of it. The rebuild thread counts its rebuilds, and a
// rebuild that gets in ends before the count moves on, so every thread sees at most one such
// call per rebuild (its call that got in right after the rebuild, before the count moved);
// more means calls keep getting in ahead of a waiting rebuild, which then waits for as long as
// they come. The threads stop once that is plain, so that the rebuild ends and the test fails
// instead of hanging.
TEST_P(RebuildAmongCalls, GetsInOnceTheCallsInsideHaveReturned)
{
    const int first = usbsim_add_scanner("REB-A");
    const int second = usbsim_add_scanner("REB-B");
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    ASSERT_EQ(1, InitializeDriver());
    ASSERT_EQ(1, InitializeScanner());
    DeviceInformation* list = nullptr;
    unsigned int count = 0;
    ASSERT_EQ(1, GetDeviceList(&list, &count, 0));
    ASSERT_EQ(2u, count);
    const std::string names[2] = {list[0].szDeviceName, list[1].szDeviceName};
    DestroyDeviceList(list);

    const int threads = 8;
    const unsigned cycles = 6;
    const std::vector<std::function<int()>> rebuilds = {
        [] { return InitializeDriver(); },
        [] { return InitializeScanner(); },
        [&] { return SelectDevice(names[1].c_str()); },
        [&] { return SelectDevice(names[0].c_str()); },
        [] { return ResetScanner(); },
        [] { return TerminateDriver(); },
    };
    const size_t total = cycles * rebuilds.size();
    const unsigned plain = 50 * threads;
    std::vector<std::atomic<unsigned>> ahead(total + 1);
    std::atomic<unsigned> done{0};
    std::atomic<bool> stop{false};
    std::atomic<int> ready{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            ++ready;
            while (!stop) {
                const unsigned before = done;
                const bool waits = RebuildsWaiting() > 0;
                GetParam().call();
                if (waits && done == before && ++ahead[before] > plain)
                    stop = true;
            }
        });
    while (ready < threads)
        std::this_thread::yield();
    std::vector<int> failed;
    for (size_t i = 0; i < total; ++i) {
        if (rebuilds[i % rebuilds.size()]() != 1)
            failed.push_back((int)i);
        ++done;
    }
    stop = true;
    for (auto& w : workers)
        w.join();
    EXPECT_TRUE(failed.empty()) << "first failed rebuild: " << failed[0] << " status " << LongStatus();
    for (size_t i = 0; i < total; ++i)
        EXPECT_LE(ahead[i].load(), (unsigned)threads) << "calls got in ahead of waiting rebuild " << i;
}

INSTANTIATE_TEST_SUITE_P(Calls, RebuildAmongCalls,
                         ::testing::Values(CallCase{"ListingTheScanners", [] { return ListDevices(0); }},
                                           CallCase{"ListingTheTable", [] { return ListDevices(1); }},
                                           CallCase{"FeederStatus",
                                                    [] {
                                                        unsigned char status = 0;
                                                        return GetADFStatus(&status);
                                                    }}),
                         [](const ::testing::TestParamInfo<CallCase>& info) { return info.param.name; });

// What holds the device while the status calls run: one thread waits for a silent scanner
// (the first command it sends never gets its answer) and, with behindIt, another thread's
// InitializeScanner waits behind that thread's call.
struct HoldCase {
    const char* name;
    std::function<int()> waiting;  // waits for the silent scanner
    bool rebuildBehind;
};

void PrintTo(const HoldCase& c, std::ostream* out) { *out << c.name; }

class StatusCallsWhileTheDeviceIsHeld : public SimTest, public ::testing::WithParamInterface<HoldCase> {};

// A thread's status calls report its own last failure: none of them waits for another thread's
// device command, nor for a rebuild that runs or waits behind it. Each comes back long before
// the silent scanner's time-out, with the other thread's command still in flight.
TEST_P(StatusCallsWhileTheDeviceIsHeld, ComeBackAtOnceWithTheThreadsOwnPair)
{
    const int device = usbsim_add_scanner(nullptr);
    ASSERT_EQ(1, InitializeDriver());
    ASSERT_EQ(1, InitializeScanner());
    ASSERT_EQ(0, SetScanParameter(nullptr));
    ASSERT_EQ(2005u, LongStatus());
    usbsim_set_timeout_cap(2000);
    usbsim_set_silent(device, 1);
    usbsim_transcript_clear();

    std::atomic<bool> ended{false};
    std::thread waiting([&] {
        GetParam().waiting();
        ended = true;
    });
    ASSERT_TRUE(PollFor([] { return usbsim_transcript_count() > 0; }));
    std::thread behind;
    if (GetParam().rebuildBehind) {
        behind = std::thread([] { InitializeScanner(); });
        ASSERT_TRUE(PollFor([] { return RebuildsWaiting() == 1; }));
    }

    struct StatusCall {
        const char* name;
        long long (*call)();
        long long pair;
    };
    const StatusCall calls[] = {
        {"GetScannerStatus", [] { return (long long)ShortStatus(); }, 151},
        {"GetScannerStatusEx", [] { return (long long)LongStatus(); }, 2005},
        {"GetLastStatusCode",
         [] {
             long long code = 0;
             GetLastStatusCode(0, &code);
             return code;
         },
         2005},
    };
    for (const StatusCall& c : calls) {
        const auto start = std::chrono::steady_clock::now();
        const long long pair = c.call();
        const long long tookMs = MillisecondsSince(start);
        const bool inFlight = !ended;
        EXPECT_TRUE(inFlight) << c.name << " came back after the other thread's command ended";
        EXPECT_LT(tookMs, 100) << c.name;
        EXPECT_EQ(c.pair, pair) << c.name;
    }
    usbsim_set_silent(device, 0);
    waiting.join();
    if (behind.joinable())
        behind.join();
}

INSTANTIATE_TEST_SUITE_P(
    Holders, StatusCallsWhileTheDeviceIsHeld,
    ::testing::Values(HoldCase{"ACallAndARebuildBehindIt",
                               [] {
                                   unsigned char lamp = 0;
                                   return GetLightStatus(&lamp);
                               },
                               true},
                      HoldCase{"ARebuild", [] { return InitializeScanner(); }, false}),
    [](const ::testing::TestParamInfo<HoldCase>& info) { return info.param.name; });

// Two rebuilds that wait behind another thread's call, one after the other with no call between
// them, get in in the order they came: InitializeScanner, then TerminateDriver, which leaves no
// scanner open. Rounds, since rebuilds served in another order may still happen to come right.
class RebuildsBehindACall : public SimTest {};

TEST_F(RebuildsBehindACall, GetInInTheOrderTheyCame)
{
    const int device = usbsim_add_scanner(nullptr);
    usbsim_set_timeout_cap(10000);
    for (int round = 0; round < 20; ++round) {
        WatchdogStep("round " + std::to_string(round));
        ASSERT_EQ(1, InitializeDriver());
        ASSERT_EQ(1, InitializeScanner());
        ASSERT_EQ(0, usbsim_scan_park(device, 0x08, -1, 1));
        std::thread call([] {
            unsigned char feeder = 0;
            GetADFStatus(&feeder);
        });
        ASSERT_EQ(1, usbsim_scan_wait_parked(device, 10000));
        int initialised = -1;
        std::thread first([&] { initialised = InitializeScanner(); });
        ASSERT_TRUE(PollFor([] { return RebuildsWaiting() == 1; }));
        std::thread second([] { TerminateDriver(); });
        ASSERT_TRUE(PollFor([] { return RebuildsWaiting() == 2; }));
        usbsim_scan_release(device);
        call.join();
        first.join();
        second.join();
        EXPECT_EQ(1, initialised) << "round " << round;
        tagScannerAbility ability;
        EXPECT_EQ(0, GetScannerAbility(&ability)) << "round " << round << ": TerminateDriver got in first";
        EXPECT_EQ(2019u, LongStatus()) << "round " << round;
        if (HasFailure())
            break;
    }
}

// The lock's turns, taken directly: each thread below holds its call or rebuild until the test
// lets it go, and the order in which they got in is recorded.
class DeviceTurns : public ::testing::Test {
protected:
    void SetUp() override { ArmWatchdog(60); }
    void TearDown() override
    {
        for (Holder& h : holders)
            h.go = true;
        for (auto& t : threads)
            t.join();
        DisarmWatchdog();
    }
    // A thread that enters a call (or a rebuild) and records its turn, then leaves once let go.
    struct Holder {
        std::atomic<int> turn{-1};
        std::atomic<bool> refused{false};
        std::atomic<bool> go{false};
    };
    Holder holders[5];
    void Call(Holder& h)
    {
        threads.emplace_back([&] {
            const bool counted = DeviceLock::EnterCall();
            h.turn = next++;
            while (!h.go)
                std::this_thread::yield();
            DeviceLock::LeaveCall(counted);
        });
    }
    void Rebuild(Holder& h)
    {
        threads.emplace_back([&] {
            if (!DeviceLock::EnterRebuild()) {
                h.refused = true;
                return;
            }
            h.turn = next++;
            while (!h.go)
                std::this_thread::yield();
            DeviceLock::LeaveRebuild();
        });
    }
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
};

// Calls and rebuilds get in in the order they came: a call that came after a waiting rebuild
// waits for it, and a call that came before the next rebuild gets in before that one.
TEST_F(DeviceTurns, CallsAndRebuildsGetInInTheOrderTheyCame)
{
    Holder &inside = holders[0], &rebuild1 = holders[1], &call1 = holders[2], &rebuild2 = holders[3],
           &call2 = holders[4];
    Call(inside);
    ASSERT_TRUE(PollFor([&] { return inside.turn == 0; }));
    Rebuild(rebuild1);
    ASSERT_TRUE(PollFor([] { return RebuildsWaiting() == 1; }));
    Call(call1);
    ASSERT_TRUE(PollFor([] { return CallsWaiting() == 1; })) << "a call got in ahead of a waiting rebuild";
    Rebuild(rebuild2);
    ASSERT_TRUE(PollFor([] { return RebuildsWaiting() == 2; }));
    Call(call2);
    ASSERT_TRUE(PollFor([] { return CallsWaiting() == 2; }));
    for (Holder* h : {&rebuild1, &call1, &rebuild2, &call2})
        EXPECT_EQ(-1, h->turn);
    inside.go = true;
    call1.go = rebuild2.go = call2.go = true;
    ASSERT_TRUE(PollFor([&] { return rebuild1.turn >= 0; }));
    EXPECT_EQ(-1, call1.turn) << "a call got in beside a rebuild";
    rebuild1.go = true;
    ASSERT_TRUE(PollFor([&] { return call2.turn >= 0; }));
    EXPECT_EQ(1, rebuild1.turn);
    EXPECT_EQ(2, call1.turn);
    EXPECT_EQ(3, rebuild2.turn);
    EXPECT_EQ(4, call2.turn);
}

// A thread inside a call passes a waiting rebuild with its nested calls, and a rebuild it makes
// from inside its call gets in before the waiting one: the waiting rebuild waits for that call,
// so either wait would never end.
TEST_F(DeviceTurns, NestedCallsAndRebuildsPassAWaitingRebuild)
{
    ASSERT_TRUE(DeviceLock::EnterCall());
    Holder& waiting = holders[0];
    Rebuild(waiting);
    ASSERT_TRUE(PollFor([] { return RebuildsWaiting() == 1; }));
    const bool nested = DeviceLock::EnterCall();
    DeviceLock::LeaveCall(nested);
    ASSERT_TRUE(DeviceLock::EnterRebuild());
    EXPECT_EQ(-1, waiting.turn);
    DeviceLock::LeaveRebuild();
    waiting.go = true;
    DeviceLock::LeaveCall(true);
    ASSERT_TRUE(PollFor([&] { return waiting.turn >= 0; }));
}

// Two threads inside calls both rebuild: each would wait for the other's call. The second is
// refused at once (the caller sees the busy pair) and the first gets in once the second's call
// has returned.
TEST_F(DeviceTurns, SecondRebuildFromInsideACallIsRefused)
{
    ASSERT_TRUE(DeviceLock::EnterCall());
    std::atomic<bool> firstInside{false}, firstIn{false}, letFirstGo{false};
    std::thread first([&] {
        DeviceLock::EnterCall();
        firstInside = true;
        firstIn = DeviceLock::EnterRebuild();
        while (!letFirstGo)
            std::this_thread::yield();
        if (firstIn)
            DeviceLock::LeaveRebuild();
        DeviceLock::LeaveCall(true);
    });
    const bool waits = PollFor([&] { return firstInside && RebuildsWaiting() == 1; });
    const bool secondIn = waits && DeviceLock::EnterRebuild();
    if (secondIn)
        DeviceLock::LeaveRebuild();
    DeviceLock::LeaveCall(true);
    EXPECT_TRUE(PollFor([&] { return firstIn.load(); }));
    letFirstGo = true;
    first.join();
    ASSERT_TRUE(waits);
    EXPECT_FALSE(secondIn);
}

// A job that starts while rebuilds wait (inside the call they wait for) refuses them all, and
// the calls that waited behind them get in.
TEST_F(DeviceTurns, AJobsStartRefusesTheWaitingRebuilds)
{
    ASSERT_TRUE(DeviceLock::EnterCall());
    Holder &rebuild1 = holders[0], &call = holders[1], &rebuild2 = holders[2];
    Rebuild(rebuild1);
    ASSERT_TRUE(PollFor([] { return RebuildsWaiting() == 1; }));
    Call(call);
    ASSERT_TRUE(PollFor([] { return CallsWaiting() == 1; }));
    Rebuild(rebuild2);
    ASSERT_TRUE(PollFor([] { return RebuildsWaiting() == 2; }));
    SetScanJobAlive(true);
    EXPECT_TRUE(PollFor([&] { return rebuild1.refused && rebuild2.refused && call.turn >= 0; }));
    call.go = true;
    SetScanJobAlive(false);
    DeviceLock::LeaveCall(true);
    Holder& after = holders[3];
    Rebuild(after);
    EXPECT_TRUE(PollFor([&] { return after.turn >= 0; }));
    after.go = true;
}

} // namespace
