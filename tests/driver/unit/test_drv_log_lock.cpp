// The lock of the debug log's folder, on files of the test's own: readers share it, a writer
// has it alone once the readers before it are gone, and readers that come while a writer waits
// wait behind it. flock locks belong to open files, so threads of one process that open the
// files each for themselves lock against each other as processes would.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

static std::string lockFile;
static std::string gateFile;
#define DRV_LOG_LOCK_PATH (lockFile.c_str())
#define DRV_LOG_GATE_PATH (gateFile.c_str())
#include "drv_log_lock.h"

namespace {

using namespace std::chrono_literals;

// A take of the lock on a thread of its own; Done() once it came back.
class Taker {
public:
    explicit Taker(int exclusive)
        : thread([this, exclusive] {
            fd = drv_log_lock_take(exclusive);
            done = true;
        })
    {
    }
    ~Taker()
    {
        thread.join();
        if (fd >= 0)
            close(fd);
    }
    bool Done() const { return done; }
    // Waits up to 30 s for the take to come back; true when it holds the lock.
    bool Held()
    {
        for (int i = 0; i < 3000 && !done; ++i)
            std::this_thread::sleep_for(10ms);
        return done && fd >= 0;
    }
    void Give()
    {
        close(fd);
        fd = -1;
    }

private:
    std::atomic<bool> done{false};
    int fd = -1;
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

class DrvLogLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char path[] = "/tmp/drvlog-lock-XXXXXX";
        ASSERT_NE(mkdtemp(path), nullptr);
        folder = path;
        lockFile = folder + "/lock";
        gateFile = folder + "/gate";
    }
    void TearDown() override
    {
        unlink(lockFile.c_str());
        unlink(gateFile.c_str());
        rmdir(folder.c_str());
    }
    std::string folder;
};

TEST_F(DrvLogLockTest, ReadersShareItAndAWriterWaitsForThemAlone)
{
    Taker first(0), second(0);
    ASSERT_TRUE(first.Held()) << "first reader";
    ASSERT_TRUE(second.Held()) << "a second reader beside the first";

    Taker writer(1);
    ASSERT_TRUE(Within30s([] { return HeldAlone(gateFile); })) << "the writer closes the gate";
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(writer.Done()) << "the writer must wait while readers hold the lock";

    first.Give();
    second.Give();
    ASSERT_TRUE(writer.Held()) << "the writer, once the readers are gone";
    EXPECT_TRUE(HeldAlone(lockFile));
    EXPECT_FALSE(HeldAlone(gateFile)) << "the gate opens once the writer holds the lock";
}

TEST_F(DrvLogLockTest, AReaderThatComesWhileAWriterWaitsWaitsBehindIt)
{
    Taker early(0);
    ASSERT_TRUE(early.Held());
    Taker writer(1);
    ASSERT_TRUE(Within30s([] { return HeldAlone(gateFile); })) << "the writer closes the gate";

    Taker late(0);
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(late.Done()) << "a reader must not pass a waiting writer";

    early.Give();
    ASSERT_TRUE(writer.Held()) << "the writer comes first";
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(late.Done()) << "the late reader waits for the writer's whole hold";
    writer.Give();
    EXPECT_TRUE(late.Held()) << "the late reader, after the writer";
}

TEST_F(DrvLogLockTest, AProcessThatSharesItTakesItAloneForAWriterAndGivesItBackOnce)
{
    ASSERT_TRUE(DrvLogLock::Acquire(false));
    Taker other(0);
    ASSERT_TRUE(other.Held()) << "another reader beside this process";

    std::atomic<bool> alone{false};
    std::thread writer([&] { alone = DrvLogLock::Acquire(true); });
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(alone) << "this process's writer must wait for the other reader";
    other.Give();
    writer.join();
    ASSERT_TRUE(alone);
    EXPECT_TRUE(HeldAlone(lockFile));

    DrvLogLock::Release();
    EXPECT_TRUE(HeldAlone(lockFile)) << "one holder is left";
    DrvLogLock::Release();
    EXPECT_FALSE(HeldAlone(lockFile)) << "the last release gives the lock back";
}

}
