// Byte pipe tests: sizing, growth, page limits and the low mark, and two threads moving
// numbered bytes through memory and file-backed pipes in random sizes.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "CExtPipe.h"
#include "drv_test_support.h"

namespace {

const int64_t MiB = 0x100000;

// Each test chooses memory or file mode through the allowance inputs the job start sets.
class PipeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ArmWatchdog(120);
        savedDivider = dwPipeMemoryUsageDivider;
        savedLimit = i64PipeDiskModeHardLimit;
        UseMemory();
    }
    void TearDown() override
    {
        dwPipeMemoryUsageDivider = savedDivider;
        i64PipeDiskModeHardLimit = savedLimit;
        DisarmWatchdog();
    }
    // An allowance above any pipe of these tests keeps the pipe in memory whatever this
    // machine reports as free.
    static void UseMemory()
    {
        dwPipeMemoryUsageDivider = 1;
        i64PipeDiskModeHardLimit = 1LL << 40;
    }
    static void UseFile()
    {
        dwPipeMemoryUsageDivider = 1;
        i64PipeDiskModeHardLimit = 1;
    }
    // /proc/meminfo may report less than these tests need; only the hard limit should decide.
    static bool MachineHasRoom() { return CExtPipe::ReadMemInfoFreeKiB("/proc/meminfo") * 1024 > 256 * MiB; }

    uint32_t savedDivider = 0;
    int64_t savedLimit = 0;
};

unsigned char PatternByte(uint64_t index) { return (unsigned char)((index * 2654435761u) >> 13); }

// The writer sends `total` numbered bytes in random sizes up to `maxWrite`, the reader takes
// them in random sizes up to `maxRead`; every byte must arrive once and in order. Each
// stretch of 16 MiB is a step of its own for the watchdog.
void Stream(CExtPipe& pipe, uint64_t total, uint32_t maxWrite, uint32_t maxRead, unsigned seed)
{
    const uint64_t stretch = 16 * MiB;
    uint64_t nextStep = 0;
    std::atomic<bool> writeOk{true};
    std::thread writer([&] {
        std::mt19937 random(seed);
        std::vector<unsigned char> buffer(maxWrite);
        uint64_t sent = 0;
        while (sent < total) {
            uint32_t n = (uint32_t)std::min<uint64_t>(total - sent, 1 + random() % maxWrite);
            for (uint32_t i = 0; i < n; ++i)
                buffer[i] = PatternByte(sent + i);
            if (!pipe.Write(n, buffer.data()))
                writeOk = false;
            sent += n;
        }
    });
    std::mt19937 random(seed + 1);
    std::vector<unsigned char> buffer(maxRead);
    uint64_t received = 0;
    uint64_t mismatches = 0;
    while (received < total) {
        if (received >= nextStep) {
            WatchdogStep("stream of seed " + std::to_string(seed) + " from MiB " + std::to_string(received / MiB));
            nextStep = received + stretch;
        }
        uint32_t n = (uint32_t)std::min<uint64_t>(total - received, 1 + random() % maxRead);
        bool discard = random() % 16 == 0;
        ASSERT_TRUE(pipe.Read(n, discard ? nullptr : buffer.data()));
        if (!discard)
            for (uint32_t i = 0; i < n; ++i)
                mismatches += buffer[i] != PatternByte(received + i);
        received += n;
    }
    writer.join();
    EXPECT_TRUE(writeOk);
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(pipe.GetDataSize(), 0);
    EXPECT_EQ(pipe.GetFreeSize(), pipe.GetTotalBufferSize());
}

TEST_F(PipeTest, SizesRoundToWholeBlocksAndStartWithTwoBlocks)
{
    struct Case {
        int64_t minimum, maximum;
        int64_t roundedMinimum, roundedMaximum, total;
    };
    const Case cases[] = {
        {0, 0, 2 * MiB, 2 * MiB, 4 * MiB},
        {1, 1, 2 * MiB, 2 * MiB, 4 * MiB},
        {3 * MiB, 3 * MiB, 4 * MiB, 4 * MiB, 4 * MiB},
        {4 * MiB, 10 * MiB, 6 * MiB, 12 * MiB, 6 * MiB},
        {9 * MiB, 1 * MiB, 10 * MiB, 10 * MiB, 10 * MiB},
    };
    for (const Case& c : cases) {
        CExtPipe pipe(c.minimum, c.maximum);
        SCOPED_TRACE(testing::Message() << c.minimum << " ~ " << c.maximum);
        EXPECT_FALSE(pipe.IsFileMode());
        EXPECT_EQ(pipe.GetMinimizeAllocateSize(), c.roundedMinimum);
        EXPECT_EQ(pipe.GetMaximumAllocateSize(), c.roundedMaximum);
        EXPECT_EQ(pipe.GetTotalBufferSize(), c.total);
        EXPECT_EQ(pipe.GetFreeSize(), c.total);
        EXPECT_EQ(pipe.GetDataSize(), 0);
    }
}

TEST_F(PipeTest, MemoryAllowanceCapsGrowthAndFallsBackToAPrivateUnlinkedFile)
{
    ASSERT_TRUE(MachineHasRoom()) << "not run: the machine reports too little free memory for a memory pipe of 8 MiB";
    i64PipeDiskModeHardLimit = 8 * MiB;
    {
        CExtPipe pipe(2 * MiB, 100 * MiB);
        EXPECT_FALSE(pipe.IsFileMode());
        EXPECT_EQ(pipe.GetMaximumAllocateSize(), 8 * MiB);
    }
    char folder[] = "/tmp/pipetest-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const char* savedTmp = getenv("TMPDIR");
    std::string saved = savedTmp ? savedTmp : "";
    setenv("TMPDIR", folder, 1);
    {
        CExtPipe pipe(9 * MiB, 3 * MiB);
        EXPECT_TRUE(pipe.IsFileMode());
        EXPECT_EQ(pipe.GetMinimizeAllocateSize(), 10 * MiB);
        EXPECT_EQ(pipe.GetMaximumAllocateSize(), 10 * MiB);
        EXPECT_EQ(pipe.GetTotalBufferSize(), 10 * MiB);
        DIR* dir = opendir(folder);
        ASSERT_NE(dir, nullptr);
        int entries = 0;
        while (dirent* e = readdir(dir))
            entries += e->d_name[0] != '.';
        closedir(dir);
        EXPECT_EQ(entries, 0) << "the backing file must be unlinked at once";

        // A file pipe holds back its writer until it is empty and reports high usage as soon
        // as one byte waits.
        EXPECT_FALSE(pipe.IsHighUsage());
        unsigned char byte = 7;
        ASSERT_TRUE(pipe.Write(1, &byte));
        EXPECT_TRUE(pipe.IsHighUsage());
        std::atomic<bool> released{false};
        std::thread device([&] {
            pipe.WaitToLowUsage();
            released = true;
        });
        unsigned char out = 0;
        ASSERT_TRUE(pipe.Read(1, &out));
        device.join();
        EXPECT_TRUE(released);
        EXPECT_EQ(out, 7);
        // Growth on request doubles the file.
        EXPECT_TRUE(pipe.EnlargeBuffer(0));
        EXPECT_EQ(pipe.GetTotalBufferSize(), 20 * MiB);
    }
    if (savedTmp)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");

    setenv("TMPDIR", "/nonexistent-pipe-folder", 1);
    UseFile();
    EXPECT_THROW(CExtPipe(0, 0), std::bad_alloc);
    if (savedTmp)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    rmdir(folder);
}

TEST_F(PipeTest, MemInfoIsReadByKey)
{
    struct Case {
        const char* text;
        int64_t kib;
    };
    const Case cases[] = {
        {"MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 20 kB\nCached: 30 kB\n", 150},
        // Kernels that report the available memory on the third line.
        {"MemTotal: 1000 kB\nMemFree: 100 kB\nMemAvailable: 700 kB\nBuffers: 20 kB\nCached: 30 kB\nSwapCached: 5 kB\n",
            150},
        {"MemTotal: 1000 kB\nMemFree: 100 kB\n", 100},
        {"nothing useful\n", -1},
    };
    char path[] = "/tmp/meminfo-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    for (const Case& c : cases) {
        FILE* f = fopen(path, "w");
        fputs(c.text, f);
        fclose(f);
        EXPECT_EQ(CExtPipe::ReadMemInfoFreeKiB(path), c.kib) << c.text;
    }
    unlink(path);
    EXPECT_EQ(CExtPipe::ReadMemInfoFreeKiB("/nonexistent/meminfo"), -1);
}

TEST_F(PipeTest, AWriteReachingIntoTheReadersBlockGrowsTheRingFirst)
{
    CExtPipe pipe(0, 20 * MiB);
    std::vector<unsigned char> data(3 * MiB, 1);
    ASSERT_TRUE(pipe.Write(MiB, data.data()));
    ASSERT_TRUE(pipe.Read(MiB, nullptr));
    ASSERT_TRUE(pipe.Write(3 * MiB / 2, data.data()));
    EXPECT_EQ(pipe.GetTotalBufferSize(), 4 * MiB);
    // The writer stands in the second block, the reader in the first: 2 MiB fit in the
    // free space but would run into the reader's block, so a block is linked in between.
    ASSERT_TRUE(pipe.Write(2 * MiB, data.data()));
    EXPECT_EQ(pipe.GetTotalBufferSize(), 6 * MiB);
    EXPECT_EQ(pipe.GetDataSize(), 7 * MiB / 2);
    EXPECT_TRUE(pipe.EnlargeBuffer(0));
    EXPECT_EQ(pipe.GetTotalBufferSize(), 8 * MiB);
    ASSERT_TRUE(pipe.Read(7 * MiB / 2, nullptr));
    EXPECT_EQ(pipe.GetFreeSize(), 8 * MiB);
}

// Writes n numbered bytes from number `first`; reads n and counts those out of order.
void WriteNumbered(CExtPipe& pipe, uint64_t first, uint32_t n)
{
    std::vector<unsigned char> data(n);
    for (uint32_t i = 0; i < n; ++i)
        data[i] = PatternByte(first + i);
    ASSERT_TRUE(pipe.Write(n, data.data()));
}

uint64_t ReadNumbered(CExtPipe& pipe, uint64_t first, uint32_t n)
{
    std::vector<unsigned char> data(n);
    EXPECT_TRUE(pipe.Read(n, data.data()));
    uint64_t wrong = 0;
    for (uint32_t i = 0; i < n; ++i)
        wrong += data[i] != PatternByte(first + i);
    return wrong;
}

// Where the queued data runs from the write block into its successor (a full ring with reader
// and writer at one offset, or the writer behind the reader in the reader's block), a new
// block cannot simply follow the write block: the smaller part of the write block moves into
// it. Both parts are tried (reader early and late in the block); the bytes keep their order.
TEST_F(PipeTest, EnlargeWhereTheWriteBlockHoldsBothEndsKeepsTheOrder)
{
    for (int64_t offset : {MiB / 2, 3 * MiB / 2}) {
        for (int64_t behind : {(int64_t)0, MiB / 4}) {
            WatchdogStep("reader at " + std::to_string(offset) + " behind " + std::to_string(behind));
            CExtPipe pipe(0, 0);
            WriteNumbered(pipe, 0, (uint32_t)offset);
            ASSERT_EQ(0u, ReadNumbered(pipe, 0, (uint32_t)offset));
            WriteNumbered(pipe, offset, (uint32_t)(4 * MiB));
            uint64_t next = offset;
            if (behind) {
                ASSERT_EQ(0u, ReadNumbered(pipe, next, (uint32_t)behind));
                next += behind;
            }
            ASSERT_TRUE(pipe.EnlargeBuffer(0)) << "reader at " << offset << " behind " << behind;
            EXPECT_EQ(pipe.GetTotalBufferSize(), 6 * MiB);
            WriteNumbered(pipe, offset + 4 * MiB, (uint32_t)(2 * MiB + behind));
            EXPECT_EQ(pipe.GetFreeSize(), 0);
            EXPECT_EQ(0u, ReadNumbered(pipe, next, (uint32_t)(6 * MiB)))
                << "reader at " << offset << " behind " << behind;
            Stream(pipe, 20 * MiB, 3 * MiB, MiB, 11);
        }
    }
}

// MakeRoom grows a ring, in memory or in its file, to any free size wherever its reader and
// writer stand: with the queued bytes wrapped round the ring's end, or not.
TEST_F(PipeTest, MakeRoomGrowsUntilTheBytesFit)
{
    for (bool file : {false, true}) {
        for (int quarter : {1, 3}) {
            WatchdogStep(std::string(file ? "file" : "memory") + " ring from quarter " + std::to_string(quarter));
            if (file)
                UseFile();
            else
                UseMemory();
            CExtPipe pipe(0, 0);
            ASSERT_EQ(file, pipe.IsFileMode());
            const int64_t ring = pipe.GetTotalBufferSize();
            const int64_t start = ring / 4 * quarter;
            WriteNumbered(pipe, 0, (uint32_t)start);
            ASSERT_EQ(0u, ReadNumbered(pipe, 0, (uint32_t)start));
            WriteNumbered(pipe, start, (uint32_t)ring);
            ASSERT_TRUE(pipe.MakeRoom(9 * MiB)) << "file " << file << " start " << start;
            EXPECT_GE(pipe.GetFreeSize(), 9 * MiB);
            WriteNumbered(pipe, start + ring, (uint32_t)(9 * MiB));
            EXPECT_EQ(0u, ReadNumbered(pipe, start, (uint32_t)(ring + 9 * MiB))) << "file " << file << " start " << start;
            Stream(pipe, 20 * MiB, 3 * MiB, MiB, 13);
        }
    }
}

// A write into a full ring whose reader and writer stand at one offset of one block must not
// grow the ring even below its maximum (the new block would split the queued bytes): it
// waits for the reader, and every byte arrives in order.
TEST_F(PipeTest, AWriteIntoAFullRingWithReaderAndWriterAtOneOffsetWaits)
{
    CExtPipe pipe(0, 20 * MiB);
    WriteNumbered(pipe, 0, (uint32_t)MiB);
    ASSERT_EQ(0u, ReadNumbered(pipe, 0, (uint32_t)MiB));
    WriteNumbered(pipe, MiB, (uint32_t)(4 * MiB));
    ASSERT_EQ(pipe.GetFreeSize(), 0);
    ASSERT_EQ(pipe.GetTotalBufferSize(), 4 * MiB);
    std::atomic<bool> written{false};
    std::thread writer([&] {
        WriteNumbered(pipe, 5 * MiB, (uint32_t)MiB);
        written = true;
    });
    // The reader starts once the write has met the full ring: it waits, or (grown) is done.
    while (!written && pipe.GetWriteWaitSize() == 0)
        std::this_thread::yield();
    uint64_t wrong = 0;
    for (uint64_t at = MiB; at < 6 * MiB; at += MiB / 4)
        wrong += ReadNumbered(pipe, at, (uint32_t)(MiB / 4));
    writer.join();
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(pipe.GetDataSize(), 0);
}

TEST_F(PipeTest, ZeroSizedTransfersReturnAtOnce)
{
    CExtPipe pipe(0, 0);
    EXPECT_TRUE(pipe.Read(0, nullptr));
    EXPECT_TRUE(pipe.Write(0, nullptr));
    EXPECT_EQ(pipe.GetDataSize(), 0);
}

TEST_F(PipeTest, PageLimitHoldsTheWriterUntilOnePageAndTheLowMarkRemain)
{
    // Minimum 4 MiB, maximum 12 MiB: grown to its maximum, the low mark is 8 MiB.
    CExtPipe pipe(2 * MiB, 10 * MiB);
    pipe.DecreasePageCount();
    EXPECT_EQ(pipe.GetPageCount(), 0u);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(pipe.EnlargeBuffer(0));
    ASSERT_EQ(pipe.GetTotalBufferSize(), 12 * MiB);
    pipe.SetMaximumPageCount(4);
    std::vector<unsigned char> data(4 * MiB, 3);
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(pipe.IsHighUsage());
        ASSERT_TRUE(pipe.Write(MiB / 4, data.data()));
        pipe.IncreasePageCount();
    }
    EXPECT_TRUE(pipe.IsHighUsage());
    pipe.WaitToLowUsage();

    ASSERT_TRUE(pipe.Write(4 * MiB, data.data()));
    std::atomic<bool> released{false};
    std::thread device([&] {
        pipe.WaitToLowUsage();
        released = true;
    });
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(pipe.Read(MiB / 4, nullptr));
        pipe.DecreasePageCount();
    }
    // One page left but only 7.5 MiB free.
    EXPECT_FALSE(released);
    ASSERT_TRUE(pipe.Read(MiB, nullptr));
    device.join();
    EXPECT_TRUE(released);
    EXPECT_EQ(pipe.GetPageCount(), 1u);
}

// The device's hold-back on the page limit ends at a cancel, with the pages still unread.
TEST_F(PipeTest, ACancelEndsTheHoldBackOnThePageLimit)
{
    CExtPipe pipe(2 * MiB, 10 * MiB);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(pipe.EnlargeBuffer(0));
    pipe.SetMaximumPageCount(2);
    std::vector<unsigned char> data(4 * MiB, 5);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(pipe.Write(4 * MiB, data.data()));
        pipe.IncreasePageCount();
    }
    ASSERT_TRUE(pipe.IsHighUsage());
    std::atomic<bool> heldBack{true};
    std::thread device([&] {
        pipe.WaitToLowUsage();
        heldBack = false;
    });
    while (pipe.GetWriteWaitSize() == 0)
        std::this_thread::yield();
    pipe.Cancel();
    device.join();
    EXPECT_FALSE(heldBack);
    EXPECT_EQ(pipe.GetPageCount(), 2u);
    EXPECT_EQ(pipe.GetDataSize(), 8 * MiB);
}

TEST_F(PipeTest, WithoutPageLimitTheWriterWaitsForTheLowMarkOnly)
{
    CExtPipe pipe(0, 0);
    std::vector<unsigned char> data(4 * MiB, 4);
    ASSERT_TRUE(pipe.Write(3 * MiB, data.data()));
    EXPECT_TRUE(pipe.IsHighUsage());
    std::thread device([&] { pipe.WaitToLowUsage(); });
    ASSERT_TRUE(pipe.Read(3 * MiB, nullptr));
    device.join();
    EXPECT_EQ(pipe.GetFreeSize(), 4 * MiB);
}

struct StreamCase {
    const char* name;
    bool file;
    int64_t minimum, maximum;
    uint64_t total;
    uint32_t maxWrite, maxRead;
};

void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }

class PipeStreamTest : public PipeTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(PipeStreamTest, BytesArriveOnceAndInOrder)
{
    const StreamCase& c = GetParam();
    if (c.file)
        UseFile();
    CExtPipe pipe(c.minimum, c.maximum);
    ASSERT_EQ(pipe.IsFileMode(), c.file);
    for (unsigned seed = 1; seed <= 3; ++seed)
        Stream(pipe, c.total, c.maxWrite, c.maxRead, seed * 7919);
    EXPECT_LE(pipe.GetTotalBufferSize(), std::max(pipe.GetMaximumAllocateSize(), 4 * MiB));
}

// Sizes above the ring's capacity go through in pieces on both sides.
INSTANTIATE_TEST_SUITE_P(Modes, PipeStreamTest,
    ::testing::Values(StreamCase{"MemorySmallTransfers", false, 0, 0, 8 * MiB, 5000, 7000},
        StreamCase{"MemoryGrowing", false, 0, 16 * MiB, 48 * MiB, 3 * MiB, 2 * MiB},
        StreamCase{"MemoryOversized", false, 0, 0, 40 * MiB, 9 * MiB, 11 * MiB},
        StreamCase{"FileSmallTransfers", true, 0, 0, 8 * MiB, 5000, 7000},
        StreamCase{"FileOversized", true, 0, 3 * MiB, 24 * MiB, 9 * MiB, 5 * MiB}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// Packets as the job's threads send them: a header, then the header's payload.
TEST_F(PipeTest, PacketsKeepTheirBoundaries)
{
    CExtPipe pipe(MiB, 8 * MiB);
    const int packets = 400;
    // Byte k of packet i's payload is (i + k) modulo 256: the pattern from offset i % 256.
    std::vector<unsigned char> pattern(3 * MiB + 256);
    for (size_t j = 0; j < pattern.size(); ++j)
        pattern[j] = (unsigned char)j;
    std::thread writer([&] {
        std::mt19937 random(5);
        for (int i = 0; i < packets; ++i) {
            T_PIPE_PACKET header = {};
            header.type = i + 1 == packets ? PIPE_PACKET_RELEASE_UNIT : PIPE_PACKET_IMAGE;
            header.dwSize = header.type == PIPE_PACKET_IMAGE ? random() % (3 * MiB) : 0;
            header.dwStatus = (uint32_t)i;
            pipe.Write(sizeof header, &header);
            pipe.Write(header.dwSize, pattern.data() + i % 256);
        }
    });
    std::vector<unsigned char> payload(3 * MiB);
    for (int i = 0; i < packets; ++i) {
        WatchdogStep("packet " + std::to_string(i));
        T_PIPE_PACKET header;
        ASSERT_TRUE(pipe.Read(sizeof header, &header));
        ASSERT_EQ(header.dwStatus, (uint32_t)i);
        ASSERT_TRUE(pipe.Read(header.dwSize, payload.data()));
        if (std::memcmp(payload.data(), pattern.data() + i % 256, header.dwSize) != 0)
            ADD_FAILURE() << "packet " << i << " of " << header.dwSize << " bytes differs";
    }
    writer.join();
}

// A backing file that stops taking bytes fails the pipe for both sides instead of leaving
// the reader waiting for data that never came.
TEST_F(PipeTest, AFailedFileTransferFailsBothSides)
{
    UseFile();
    CExtPipe pipe(0, 4 * MiB);
    ASSERT_TRUE(pipe.IsFileMode());
    std::atomic<int> readResult{-1};
    std::thread reader([&] {
        std::vector<unsigned char> out(MiB);
        readResult = pipe.Read(MiB, out.data()) ? 1 : 0;
    });
    struct sigaction ignore = {}, saved = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &saved);
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    small.rlim_cur = MiB / 2;
    setrlimit(RLIMIT_FSIZE, &small);
    std::vector<unsigned char> data(MiB, 5);
    bool written = pipe.Write(MiB, data.data());
    setrlimit(RLIMIT_FSIZE, &old);
    sigaction(SIGXFSZ, &saved, nullptr);
    reader.join();
    EXPECT_FALSE(written);
    EXPECT_EQ(readResult, 0);
    EXPECT_TRUE(pipe.IsFailed());
    EXPECT_FALSE(pipe.Write(1, data.data()));
}

// A cancel ends the writer's waits: a write waiting for room fails at once and breaks the
// pipe, and the device's hold-back returns; writes that fit still go through. A reader keeps
// waiting for its writer until that writer's thread ends (Close), and a writer whose reader
// ended stops waiting too. Bytes already queued are taken to the last.
TEST_F(PipeTest, ACancelEndsTheWritersWaitsAndAnEndedSideEndsTheOthers)
{
    CExtPipe full(0, 0);
    CExtPipe high(0, 0);
    CExtPipe empty(0, 0);
    std::vector<unsigned char> data(6 * MiB, 6);
    ASSERT_TRUE(high.Write(3 * MiB, data.data()));
    ASSERT_TRUE(high.IsHighUsage());
    std::atomic<int> written{-1};
    std::atomic<int> read{-1};
    std::atomic<bool> heldBack{true};
    std::thread writer([&] { written = full.Write(6 * MiB, data.data()) ? 1 : 0; });
    std::thread device([&] {
        high.WaitToLowUsage();
        heldBack = false;
    });
    std::thread reader([&] {
        unsigned char out[16];
        read = empty.Read(sizeof out, out) ? 1 : 0;
    });
    while (full.GetWriteWaitSize() == 0 || high.GetWriteWaitSize() == 0)
        std::this_thread::yield();
    for (CExtPipe* pipe : {&full, &high, &empty})
        pipe->Cancel();
    writer.join();
    device.join();
    EXPECT_EQ(0, written);
    EXPECT_FALSE(heldBack);
    EXPECT_TRUE(full.IsCancelled());
    EXPECT_TRUE(full.IsFailed());
    EXPECT_FALSE(full.Read(1, nullptr));
    // The cancel leaves the reader to its writer, which still may send.
    EXPECT_EQ(-1, read);
    ASSERT_TRUE(empty.Write(8, data.data()));
    empty.Close();
    reader.join();
    EXPECT_EQ(0, read);
    EXPECT_TRUE(empty.IsFailed());

    CExtPipe queued(0, 0);
    queued.Cancel();
    unsigned char packet[36] = {1, 2, 3};
    ASSERT_TRUE(queued.Write(sizeof packet, packet));
    queued.Close();
    unsigned char out[36] = {};
    EXPECT_TRUE(queued.Read(sizeof out, out));
    EXPECT_EQ(3, out[2]);
    EXPECT_FALSE(queued.IsFailed());
    EXPECT_FALSE(queued.Read(1, out));
    EXPECT_TRUE(queued.IsFailed());

    CExtPipe unread(0, 0);
    std::thread lastWriter([&] { written = unread.Write(6 * MiB, data.data()) ? 1 : 0; });
    while (unread.GetWriteWaitSize() == 0)
        std::this_thread::yield();
    unread.Close();
    lastWriter.join();
    EXPECT_EQ(0, written);
}

} // namespace
