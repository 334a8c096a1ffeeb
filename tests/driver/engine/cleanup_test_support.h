// Helpers of the tests of what a cancel that cuts a command leaves at the scanner: the withdraw
// and the cut command's answer as the transcript shows them, the device's resets, a poll with a
// limit, and a job whose wait for the device a cancel cuts.
#ifndef CLEANUP_TEST_SUPPORT_H
#define CLEANUP_TEST_SUPPORT_H

#include <atomic>
#include <chrono>
#include <thread>

#include "test_scanjob_support.h"

// Index of the first RELEASE UNIT mode 1 whose status the driver read, or -1.
inline long WithdrawAnswered()
{
    const std::vector<usbsim_transcript_entry> entries = Transcript();
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].command[0] == 0x17 && entries[i].command[5] == 1 && entries[i].status >= 0)
            return (long)i;
    return -1;
}

// Index of the held command (the last block with its operation code before the withdraw).
inline long HeldCommand(int opcode, long before)
{
    const std::vector<usbsim_transcript_entry> entries = Transcript();
    for (long i = before; i > 0; --i)
        if (entries[i - 1].command[0] == opcode)
            return i - 1;
    return -1;
}

// Command blocks whose status byte the driver never read.
inline size_t Unanswered()
{
    size_t n = 0;
    for (const auto& e : Transcript())
        n += e.status < 0;
    return n;
}

inline int Resets(int device)
{
    usbsim_device_state state;
    return usbsim_get_state(device, &state) == 0 ? state.resets : -1;
}

template <typename Condition> bool Within(std::chrono::milliseconds limit, Condition condition)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// True once the page's first image READ moved at least `bytes` of its answer.
inline bool ImageReadMoved(size_t bytes)
{
    for (const auto& e : Transcript())
        if (e.command[0] == 0x28 && e.command[2] == 0 && e.data_length >= bytes)
            return true;
    return false;
}

// The started job's reader waits in a command the device holds (all of a READ's answer, or
// after `part` bytes of it, and `later` beyond); DoCancel cuts the wait, and the job ends as the
// caller ends it after a cancel. The time of the cancel.
inline std::chrono::steady_clock::time_point CancelTheWaitingRead(size_t part = 0,
                                                                  std::chrono::milliseconds later = {})
{
    std::atomic<bool> reading{false};
    Page got;
    std::thread reader([&] {
        reading = true;
        got = ReadPage(1 << 16);
    });
    EXPECT_TRUE(PollFor([&] { return reading.load(); }));
    if (part) {
        EXPECT_TRUE(PollFor([&] { return ImageReadMoved(part); }));
    }
    std::this_thread::sleep_for(later);
    const auto cancel = std::chrono::steady_clock::now();
    DoCancel();
    reader.join();
    EXPECT_EQ(2010u, got.status);
    StopScan();
    EndScanJob();
    return cancel;
}

#endif
