// Byte order, number helpers and thread primitives of the driver.
#include <gtest/gtest.h>

#include <cstring>

#include "VlDrvByteOrder.h"
#include "VlDrvThreadType.h"

// DeviceToHostWORD and DeviceToHostDWORD reverse byte order, and the DWORD check compares bytes
// copied in and out with memcpy rather than an integer, so it passes the same way on hosts of
// either byte order: bytes 1,2,3,4 come back as 4,3,2,1.
TEST(ByteOrder, SwapsDeviceValuesToHostOrder)
{
    EXPECT_EQ(0x3412, DeviceToHostWORD(0x1234));
    const unsigned char bytes[4] = {1, 2, 3, 4};
    unsigned int value;
    std::memcpy(&value, bytes, 4);
    unsigned int swapped = DeviceToHostDWORD(value);
    unsigned char out[4];
    std::memcpy(out, &swapped, 4);
    EXPECT_EQ(0, std::memcmp(out, "\x04\x03\x02\x01", 4));

    unsigned short w = 0xABCD;
    // The pointer form both returns the swapped value and writes it back through the pointer, so w
    // itself reads 0xCDAB afterwards.
    EXPECT_EQ(0xCDAB, DeviceToHostWORDPtr(&w));
    EXPECT_EQ(0xCDAB, w);
    // Read most significant byte first, these eight bytes are 0x0102, and the QWORD pointer form
    // returns that value.
    unsigned char q[8] = {0, 0, 0, 0, 0, 0, 1, 2};
    EXPECT_EQ(0x0102ull, DeviceToHostQWORDPtr(q));
    unsigned long long stored;
    // Copying q into a host integer shows the pointer form also rewrote the buffer in place: it
    // now holds 0x0102 in host order.
    std::memcpy(&stored, q, 8);
    EXPECT_EQ(0x0102ull, stored);
}

TEST(NumberHelpers, GcdAndLcm)
{
    struct Case {
        unsigned a, b, gcd, lcm;
    } cases[] = {{4, 6, 2, 12}, {0, 5, 5, 0}, {7, 0, 7, 0}, {0, 0, 0, 0}, {3, 4, 1, 12}, {6, 4, 2, 12}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.gcd, GetGCD(c.a, c.b)) << c.a << "," << c.b;
        EXPECT_EQ(c.lcm, GetLCM(c.a, c.b)) << c.a << "," << c.b;
    }
}

TEST(NumberHelpers, TrimmedMean)
{
    unsigned short samples[7] = {10, 1, 9, 2, 8, 3, 100};
    // For these seven samples the test pins the return at 24 and the first two slots afterwards at
    // 1 and 10; no other slot is checked.
    EXPECT_EQ(24, BubbleSort(samples, 7));
    EXPECT_EQ(1, samples[0]);
    EXPECT_EQ(10, samples[1]);
    // A count of 0 returns 0 and a single sample returns its own value.
    EXPECT_EQ(0, BubbleSort(samples, 0));
    unsigned short one[1] = {42};
    EXPECT_EQ(42, BubbleSort(one, 1));
}

TEST(ThreadPrimitives, ThreadRunsAndHandleBecomesInvalid)
{
    VlThread thread;
    InitialInvalidVlThread(&thread);
    EXPECT_FALSE(IsValidVlThread(&thread));
    // The flag is static so that the captureless lambda can reach it, since a captureless lambda
    // is the only kind that converts to a plain function pointer.
    static int ran;
    ran = 0;
    // The id starts at 99, so the check below shows that CreateVlThread wrote 0 into it.
    unsigned int id = 99;
    ASSERT_TRUE(CreateVlThread(&thread, [](void*) -> void* {
        ran = 1;
        return nullptr;
    }, nullptr, &id));
    EXPECT_EQ(0u, id);
    EXPECT_TRUE(IsValidVlThread(&thread));
    EXPECT_TRUE(WaitVlThread(&thread));
    EXPECT_EQ(1, ran);
    // Destroying the handle puts it back in the invalid state that InitialInvalidVlThread gave it.
    EXPECT_TRUE(DestroyVlThread(&thread));
    EXPECT_FALSE(IsValidVlThread(&thread));
}

TEST(ThreadPrimitives, MutexAndConditionHandOver)
{
    struct Shared {
        VlMutex mutex;
        VlCondition cond;
        bool ready = false;
    } shared;
    ASSERT_TRUE(CreateVlMutex(&shared.mutex));
    ASSERT_TRUE(CreateVlCondition(&shared.cond));
    VlThread thread;
    ASSERT_TRUE(CreateVlThread(&thread, [](void* arg) -> void* {
        auto* s = static_cast<Shared*>(arg);
        LockVlMutex(&s->mutex);
        s->ready = true;
        SignalVlCondition(&s->cond);
        UnlockVlMutex(&s->mutex);
        return nullptr;
    }, &shared, nullptr));
    // Waiting in a loop on the flag, under the mutex, copes with a signal sent before this thread
    // starts waiting and with early wakes: if ready is already true the body never runs.
    LockVlMutex(&shared.mutex);
    while (!shared.ready)
        EXPECT_EQ(0, WaitVlCondition(&shared.cond, &shared.mutex));
    UnlockVlMutex(&shared.mutex);
    // The thread is joined before the condition and mutex are destroyed, because the thread uses
    // both until it unlocks.
    WaitVlThread(&thread);
    EXPECT_TRUE(DestroyVlCondition(&shared.cond));
    EXPECT_TRUE(DestroyVlMutex(&shared.mutex));
}
