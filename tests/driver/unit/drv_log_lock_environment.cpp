// Linked into every driver test program that touches /tmp/DrvLog: the program holds the
// folder's lock from before its first test to after its last (alone where DRV_LOG_WRITER is
// 1, shared with other readers otherwise). When another process keeps the lock too long, the
// program fails without running its tests, saying why: a test that could not run has not passed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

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
        if (!held) {
            // Not a failure of the environment: GoogleTest would mark every test skipped, and
            // ctest (gtest_discover_tests' skip pattern) would count the program as skipped.
            std::fprintf(stderr, "not run: another process has held %s for %d s: the debug log folder /tmp/DrvLog is "
                                 "in use\n",
                         DRV_LOG_LOCK_PATH, DRV_LOG_LOCK_WAIT_SECONDS);
            std::exit(1);
        }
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
