// The lock of the debug log's folder, on files of the test's own: readers share it, a writer
// has it alone once the readers before it are gone, and readers that come while a writer waits
// wait behind it. flock locks belong to open files, so threads of one process that open the
// files each for themselves lock against each other as processes would.
//
// Each holder writes down, in one list, when it has to wait (at the gate or at the lock), when
// it holds the lock and when it gives it back; the tests check the order of those steps. Every
// step waits for the state it needs, so a loaded machine changes nothing but the time taken.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

static std::string lockFile;
static std::string gateFile;
static void Waiting(int fd);
#define DRV_LOG_LOCK_PATH (lockFile.c_str())
#define DRV_LOG_GATE_PATH (gateFile.c_str())
#define DRV_LOG_LOCK_WAITING(fd) Waiting(fd)
#include "drv_log_lock.h"

namespace {

using namespace std::chrono_literals;

std::mutex stepsMutex;
std::vector<std::string> steps;
thread_local std::string holderName = "this process";

void Step(const std::string& step)
{
    std::lock_guard<std::mutex> guard(stepsMutex);
    steps.push_back(step);
}

std::vector<std::string> Steps()
{
    std::lock_guard<std::mutex> guard(stepsMutex);
    return steps;
}

std::string Listed(const std::vector<std::string>& list)
{
    std::string text;
    for (const auto& step : list)
        text += "\n  " + step;
    return text;
}

// Waits up to 30 s for WHAT to become true.
template <typename What>
bool Within30s(What what)
{
    for (int i = 0; i < 3000; ++i) {
        if (what())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return what();
}

bool Happened(const std::string& step)
{
    auto list = Steps();
    return std::find(list.begin(), list.end(), step) != list.end();
}

// Waits up to 30 s for one of the steps; true when one came.
bool AwaitEither(const std::string& one, const std::string& other)
{
    return Within30s([&] { return Happened(one) || Happened(other); });
}

// A take of the lock on a thread of its own, under a name; the thread holds the lock until
// Give(), or until the test ends.
class Taker {
public:
    Taker(std::string name, int exclusive, std::atomic<bool>& ending)
        : name(std::move(name)), ending(ending), thread([this, exclusive] { Run(exclusive); })
    {
    }
    ~Taker() { thread.join(); }
    // Waits up to 30 s for the take to come back; true when it holds the lock.
    bool Held()
    {
        Within30s([this] { return done.load(); });
        return done && held;
    }
    // Gives the lock back and returns once it is given.
    void Give()
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            give = true;
        }
        changed.notify_all();
        Within30s([this] { return given.load(); });
    }
    // Has the thread look again at whether the test is ending.
    void Wake()
    {
        std::lock_guard<std::mutex> guard(mutex);
        changed.notify_all();
    }

private:
    void Run(int exclusive)
    {
        holderName = name;
        const int fd = drv_log_lock_take(exclusive);
        held = fd >= 0;
        if (held)
            Step(name + " holds");
        done = true;
        if (!held)
            return;
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return give || ending; });
        Step(name + " gives");
        close(fd);
        given = true;
    }

    const std::string name;
    std::atomic<bool>& ending;
    std::atomic<bool> done{false};
    std::atomic<bool> held{false};
    std::atomic<bool> given{false};
    std::mutex mutex;
    std::condition_variable changed;
    bool give = false;
    std::thread thread;
};

// True when a file's flock is held so that a shared lock cannot be had.
bool HeldAlone(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool alone = fd >= 0 && flock(fd, LOCK_SH | LOCK_NB) != 0;
    if (fd >= 0)
        close(fd);
    return alone;
}

class DrvLogLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char path[] = "/tmp/drvlog-lock-XXXXXX";
        ASSERT_NE(mkdtemp(path), nullptr);
        folder = path;
        lockFile = folder + "/lock";
        gateFile = folder + "/gate";
        std::lock_guard<std::mutex> guard(stepsMutex);
        steps.clear();
    }
    void TearDown() override
    {
        // Whatever a failed step left waiting ends: every holder gives the lock back, so each
        // take still waiting has it in turn and gives it back too.
        ending = true;
        while (!takers.empty()) {
            for (auto& taker : takers)
                taker.Wake();
            takers.pop_back();
        }
        unlink(lockFile.c_str());
        unlink(gateFile.c_str());
        rmdir(folder.c_str());
    }
    Taker& Take(const std::string& name, int exclusive)
    {
        return takers.emplace_back(name, exclusive, ending);
    }
    // The position of STEP in the steps so far, or -1.
    static long At(const std::string& step)
    {
        auto list = Steps();
        auto it = std::find(list.begin(), list.end(), step);
        return it == list.end() ? -1 : it - list.begin();
    }
    std::string folder;
    std::atomic<bool> ending{false};
    std::list<Taker> takers;
};

TEST_F(DrvLogLockTest, ReadersShareItAndAWriterWaitsForThemAlone)
{
    Taker& first = Take("reader 1", 0);
    ASSERT_TRUE(first.Held()) << "first reader";
    Taker& second = Take("reader 2", 0);
    ASSERT_TRUE(second.Held()) << "a second reader beside the first";

    Taker& writer = Take("writer", 1);
    ASSERT_TRUE(AwaitEither("writer waits at lock", "writer holds")) << "the writer's take" << Listed(Steps());
    ASSERT_FALSE(Happened("writer holds")) << "the writer must wait while readers hold the lock" << Listed(Steps());
    EXPECT_TRUE(HeldAlone(gateFile)) << "the writer holds the gate while it waits";

    first.Give();
    second.Give();
    ASSERT_TRUE(writer.Held()) << "the writer, once the readers are gone";
    EXPECT_EQ(Steps(), (std::vector<std::string>{"reader 1 holds", "reader 2 holds", "writer waits at lock",
                                                  "reader 1 gives", "reader 2 gives", "writer holds"}))
        << Listed(Steps());
    EXPECT_TRUE(HeldAlone(lockFile));
    EXPECT_FALSE(HeldAlone(gateFile)) << "the gate opens once the writer holds the lock";
}

TEST_F(DrvLogLockTest, AReaderThatComesWhileAWriterWaitsWaitsBehindIt)
{
    Taker& early = Take("early reader", 0);
    ASSERT_TRUE(early.Held());
    Taker& writer = Take("writer", 1);
    ASSERT_TRUE(AwaitEither("writer waits at lock", "writer holds")) << "the writer's take" << Listed(Steps());

    Taker& late = Take("late reader", 0);
    ASSERT_TRUE(AwaitEither("late reader waits at gate", "late reader holds")) << "the late reader's take"
                                                                               << Listed(Steps());
    ASSERT_FALSE(Happened("late reader holds")) << "a reader must not pass a waiting writer" << Listed(Steps());

    early.Give();
    ASSERT_TRUE(writer.Held()) << "the writer comes first" << Listed(Steps());
    ASSERT_TRUE(AwaitEither("late reader waits at lock", "late reader holds")) << "the late reader past the gate"
                                                                               << Listed(Steps());
    ASSERT_FALSE(Happened("late reader holds")) << "the late reader waits for the writer's whole hold"
                                                << Listed(Steps());
    writer.Give();
    ASSERT_TRUE(late.Held()) << "the late reader, after the writer" << Listed(Steps());

    // The order: the writer after the early reader, the late reader after the writer.
    EXPECT_LT(At("early reader gives"), At("writer holds")) << Listed(Steps());
    EXPECT_LT(At("late reader waits at gate"), At("early reader gives")) << Listed(Steps());
    EXPECT_LT(At("writer gives"), At("late reader holds")) << Listed(Steps());
}

// A process holds the lock one way for its whole hold: a shared hold is never made exclusive
// in place, where two processes that share it and both want it alone would wait for each
// other until the bound. A writer's helper in a reading program is refused at once, and the
// program's shared hold stays as it was.
TEST_F(DrvLogLockTest, AProcessThatSharesItIsRefusedItAloneAtOnceAndKeepsItsSharedHold)
{
    ASSERT_TRUE(DrvLogLock::Acquire(false));
    Taker& other = Take("other reader", 0);
    ASSERT_TRUE(other.Held()) << "another reader beside this process";

    std::atomic<int> alone{-1};
    std::thread writer([&] { alone = DrvLogLock::Acquire(true); });
    const bool answered = Within30s([&] { return alone >= 0; });
    if (!answered)
        other.Give();
    writer.join();
    EXPECT_TRUE(answered) << "the exclusive take in a process that holds the lock shared must not wait";
    EXPECT_EQ(0, alone.load()) << "refused while this process holds it shared";
    if (alone == 1)
        DrvLogLock::Release();

    EXPECT_FALSE(HeldAlone(lockFile)) << "this process still shares it, alone with nobody";
    Taker& writerElsewhere = Take("writer elsewhere", 1);
    ASSERT_TRUE(AwaitEither("writer elsewhere waits at lock", "writer elsewhere holds")) << Listed(Steps());
    EXPECT_FALSE(Happened("writer elsewhere holds")) << "this process's shared hold keeps a writer out"
                                                     << Listed(Steps());
    other.Give();
    DrvLogLock::Release();
    EXPECT_TRUE(writerElsewhere.Held()) << "the writer once this process gave its one hold back" << Listed(Steps());
}

TEST_F(DrvLogLockTest, AProcessThatHoldsItAloneCountsItsHoldersAndGivesItBackOnce)
{
    ASSERT_TRUE(DrvLogLock::Acquire(true));
    ASSERT_TRUE(DrvLogLock::Acquire(true)) << "a writer's helper in a writing program";
    ASSERT_TRUE(DrvLogLock::Acquire(false)) << "a reader in a writing program";
    EXPECT_TRUE(HeldAlone(lockFile));

    DrvLogLock::Release();
    DrvLogLock::Release();
    EXPECT_TRUE(HeldAlone(lockFile)) << "one holder is left";
    DrvLogLock::Release();
    EXPECT_FALSE(HeldAlone(lockFile)) << "the last release gives the lock back";
}

}

// Called by the lock's take when a holder has to wait at FD.
static void Waiting(int fd)
{
    struct stat at, gate;
    const bool atGate = fstat(fd, &at) == 0 && stat(gateFile.c_str(), &gate) == 0 && at.st_ino == gate.st_ino &&
                        at.st_dev == gate.st_dev;
    Step(holderName + (atGate ? " waits at gate" : " waits at lock"));
}
