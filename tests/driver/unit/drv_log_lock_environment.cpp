// Linked into every driver test program that touches /tmp/DrvLog: the program holds the
// folder's lock from before its first test to after its last (alone where DRV_LOG_WRITER is
// 1, shared with other readers otherwise), and skips its tests with a message when another
// process keeps the lock too long.
#include <gtest/gtest.h>

#include "drv_log_lock.h"

#ifndef DRV_LOG_WRITER
#define DRV_LOG_WRITER 0
#endif

namespace {

class DrvLogLockEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        held = DrvLogLock::Acquire(DRV_LOG_WRITER != 0);
        if (!held)
            GTEST_SKIP() << "another process has held " DRV_LOG_LOCK_PATH " for "
                         << DRV_LOG_LOCK_WAIT_SECONDS << " s: the debug log folder /tmp/DrvLog is in use";
    }
    void TearDown() override
    {
        if (held)
            DrvLogLock::Release();
        held = false;
    }

private:
    bool held = false;
};

::testing::Environment* const lockEnvironment =
    ::testing::AddGlobalTestEnvironment(new DrvLogLockEnvironment);

}
