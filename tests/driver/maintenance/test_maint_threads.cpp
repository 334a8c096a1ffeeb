// Maintenance calls on one thread while another re-opens the scanner: every call runs as a
// device call of the export guard, so it never meets a half-built device list and never
// fails for it.
#include <atomic>
#include <thread>

#include "maint_test_support.h"

namespace {

class MaintThreadTest : public MaintTest {};

TEST_F(MaintThreadTest, CallsDuringReinitialisationSucceed)
{
    Open();
    std::atomic<bool> stop{false};
    std::atomic<unsigned> calls{0};
    std::atomic<unsigned> failures{0};
    std::thread worker([&] {
        while (!stop) {
            NVMDATA rec;
            unsigned short words[2];
            unsigned char lamp = 0;
            const bool ok = ReadNVMData(&rec) == 1 && WriteNVMData(&rec) == 1 &&
                            GeneralOperation(1, 13, 3, 2, words) == 1 && GetLightStatus(&lamp) == 1;
            if (!ok)
                ++failures;
            ++calls;
        }
    });
    for (int round = 0; round < 20; ++round) {
        const unsigned before = calls;
        EXPECT_EQ(1, InitializeScanner());
        while (calls < before + 2)
            std::this_thread::yield();
    }
    stop = true;
    worker.join();
    EXPECT_EQ(0u, failures.load());
    EXPECT_GE(calls.load(), 40u);
}

}
