// Background raster and padding values against the simulated scanner: when the raster is
// read again and when it is kept, how the device's sides are laid into it, what a failure
// leaves, the padding values from raster or gamma tables, and the caller's copy.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "IoObject.h"
#include "ScanInitial.h"
#include "drv_test_support.h"
#include "test_scanjob_support.h"
#include "usbsim_calibration.h"
#include "usbsim_scan.h"
#include "vlapi_background.h"
#include "vlapi_guard.h"
#include "vlapi_scan.h"

// This program's global allocation functions, so that a test can make one allocation of the
// driver fail: the next allocation of exactly gFailAllocationOfSize bytes fails (the throwing
// forms throw std::bad_alloc, the nothrow forms return null).
namespace {
std::atomic<size_t> gFailAllocationOfSize{0};
std::atomic<unsigned> gFailedAllocations{0};

void* Allocate(size_t size)
{
    size_t armed = size;
    if (size != 0 && gFailAllocationOfSize.compare_exchange_strong(armed, 0)) {
        ++gFailedAllocations;
        return nullptr;
    }
    return std::malloc(size ? size : 1);
}

void* AllocateOrThrow(size_t size)
{
    void* p = Allocate(size);
    if (!p)
        throw std::bad_alloc();
    return p;
}
}

void* operator new(size_t size) { return AllocateOrThrow(size); }
void* operator new[](size_t size) { return AllocateOrThrow(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using Bytes = std::vector<unsigned char>;

// A profile whose duplex flow and interlace block a test chooses.
class DuplexProfile : public CScanner {
public:
    explicit DuplexProfile(const Device_Features* list) : CScanner(list) {}
    void GetDeMuxDuplexInformation(unsigned char* unitIsLines, unsigned* count) override
    {
        *unitIsLines = 0;
        *count = block;
    }
    unsigned block = 0;
};

unsigned char Pattern(size_t i) { return (unsigned char)(0xC0 + i % 37); }

class BackgroundTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        device = usbsim_add_scanner(nullptr);
        ASSERT_EQ(1, InitializeDriver());
        ASSERT_EQ(1, InitializeScanner());
        ASSERT_TRUE(pIo->IoLockStart());
        original = pScanner;
        UseProfile({20}, 0);
        DoClearBackground();
        blBackgroundHaveError = false;
        tagScanParameter p{};
        p.ScanMode = 2;
        p.BitPerPixel = 8;
        p.PixelNum = 100;
        p.XRes = p.YRes = 300;
        p.ScanMethod = 1;
        p.byBackgroundLines = 4;
        gSaveScanParameter = gNewScanParameter = p;
    }
    void TearDown() override
    {
        pIo->IoLockEnd();
        pScanner = original;
        blAPJobWorking = blThreadScanning = blScanFromMemory = false;
        DoClearBackground();
        SimTest::TearDown();
    }
    void UseProfile(std::initializer_list<unsigned> features, uint32_t duplexMode, unsigned block = 0)
    {
        const std::vector<Device_Features> list = FeatureList(features);
        profile.reset(new DuplexProfile(list.data()));
        profile->dwDuplexMode = duplexMode;
        profile->block = block;
        pScanner = profile.get();
    }
    // Lengths of the background READs since the last call.
    std::vector<unsigned> BackgroundReads()
    {
        std::vector<unsigned> lengths;
        auto entries = Transcript();
        for (size_t i = seen; i < entries.size(); ++i)
            if (entries[i].command[0] == 0x28 && entries[i].command[2] == 0x9B)
                lengths.push_back(entries[i].command[6] << 16 | entries[i].command[7] << 8 | entries[i].command[8]);
        seen = entries.size();
        return lengths;
    }
    Bytes Side(int side)
    {
        const uint8_t* start = side == 0 ? pBackgroundFront : pBackgroundRear;
        return start ? Bytes(start, start + dwBackgroundSizeOneSide) : Bytes();
    }
    bool Complete()
    {
        LockVlMutex(&mutexBackgroundVars);
        bool complete = blIsBackgroundComplete;
        UnlockVlMutex(&mutexBackgroundVars);
        return complete;
    }
    void ClearComplete()
    {
        LockVlMutex(&mutexBackgroundVars);
        blIsBackgroundComplete = false;
        UnlockVlMutex(&mutexBackgroundVars);
    }

    int device = 0;
    size_t seen = 0;
    CScanner* original = nullptr;
    std::unique_ptr<DuplexProfile> profile;
};

TEST_F(BackgroundTest, ReadRasterIsKeptUntilItsKeysOrTheGammaTablesChange)
{
    BackgroundReads();
    ClearComplete();
    EXPECT_EQ(1, GetBackgroundToBuffer());
    EXPECT_EQ(BackgroundReads(), std::vector<unsigned>{400});
    ASSERT_EQ(dwBackgroundSizeOneSide, 400u);
    Bytes expected(400);
    for (size_t i = 0; i < expected.size(); ++i)
        expected[i] = Pattern(i);
    EXPECT_EQ(Side(0), expected);
    EXPECT_EQ(pBackgroundRear, nullptr);
    EXPECT_FALSE(blBackgroundHaveError);
    EXPECT_TRUE(Complete());
    EXPECT_EQ(dwBackgroundResolution, 300);
    EXPECT_EQ(dwBackgroundMode, 2);
    EXPECT_EQ(dwBackgroundMethod, 1);
    EXPECT_EQ(dwBackgroundLines, 4);

    ClearComplete();
    EXPECT_EQ(1, GetBackgroundToBuffer());
    EXPECT_TRUE(BackgroundReads().empty()) << "same parameter, same tables";
    EXPECT_TRUE(Complete());

    Bytes table(256);
    for (int i = 0; i < 256; ++i)
        table[i] = (unsigned char)(255 - i);
    ASSERT_EQ(1, SetGammaTable(table.data(), 0, 256));
    EXPECT_EQ(1, GetBackgroundToBuffer());
    EXPECT_EQ(BackgroundReads(), std::vector<unsigned>{400});

    gSaveScanParameter.PixelNum = gNewScanParameter.PixelNum = 96;
    EXPECT_EQ(1, GetBackgroundToBuffer());
    EXPECT_EQ(BackgroundReads(), std::vector<unsigned>{384});

    // Another depth in the same mode: the keys match, the raster's size does not.
    gSaveScanParameter.BitPerPixel = gNewScanParameter.BitPerPixel = 16;
    EXPECT_EQ(1, GetBackgroundToBuffer());
    EXPECT_EQ(BackgroundReads(), std::vector<unsigned>{768});
    EXPECT_EQ(dwBackgroundSizeOneSide, 768u);
    EXPECT_EQ(Side(0)[767], Pattern(767));
}

TEST_F(BackgroundTest, AFailedReadLeavesZerosAndIsTriedAgain)
{
    usbsim_fault_sense(device, 0x28, 0x05, 0x24, 0, 0, 0);
    ClearComplete();
    EXPECT_EQ(1, GetBackgroundToBuffer());
    EXPECT_TRUE(blBackgroundHaveError);
    EXPECT_TRUE(Complete());
    EXPECT_EQ(Side(0), Bytes(400, 0));
    BackgroundReads();
    EXPECT_EQ(1, GetBackgroundToBuffer());
    EXPECT_EQ(BackgroundReads(), std::vector<unsigned>{400});
    EXPECT_FALSE(blBackgroundHaveError);
    EXPECT_EQ(Side(0)[1], Pattern(1));
}

struct LayoutCase {
    const char* name;
    uint32_t duplexMode;
    uint8_t callerMethod;
    std::vector<unsigned> reads;
    // Offset in the device data of byte k of the front and rear sides (-1: no rear side).
    long (*front)(size_t k);
    long (*rear)(size_t k);
};

TEST_F(BackgroundTest, DuplexSidesAreLaidIntoTheRaster)
{
    // 400 bytes a side; interleaved blocks of 80 bytes.
    const LayoutCase cases[] = {
        {"front then rear", 0, 4, {400, 400}, [](size_t k) { return (long)k; }, [](size_t k) { return (long)k; }},
        {"interleaved", 1, 4, {800}, [](size_t k) { return (long)(k / 80 * 160 + k % 80); },
            [](size_t k) { return (long)(k / 80 * 160 + 80 + k % 80); }},
        {"whole sides", 2, 4, {800}, [](size_t k) { return (long)k; }, [](size_t k) { return (long)(400 + k); }},
        {"rear only for the caller", 2, 5, {800}, [](size_t k) { return (long)(400 + k); }, nullptr},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        UseProfile({20}, c.duplexMode, 80);
        gNewScanParameter.ScanMethod = 4;
        gSaveScanParameter.ScanMethod = c.callerMethod;
        DoClearBackground();
        BackgroundReads();
        ASSERT_EQ(1, GetBackgroundToBuffer());
        ASSERT_FALSE(blBackgroundHaveError);
        EXPECT_EQ(BackgroundReads(), c.reads);
        Bytes front = Side(0), rear = Side(1);
        ASSERT_EQ(front.size(), 400u);
        ASSERT_EQ(rear.size(), c.rear ? 400u : 0u);
        int wrong = 0;
        for (size_t k = 0; k < 400; ++k) {
            wrong += front[k] != Pattern((size_t)c.front(k));
            if (c.rear)
                wrong += rear[k] != Pattern((size_t)c.rear(k));
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(BackgroundTest, PaddingValuesFromTheRasterMiddle)
{
    // Colour: the raster's first three runs of 100 bytes stand for the three channels; only
    // the middle half of each counts.
    gSaveScanParameter.ScanMode = gNewScanParameter.ScanMode = 4;
    gSaveScanParameter.BitPerPixel = gNewScanParameter.BitPerPixel = 24;
    Bytes background(1200, 0xEE);
    for (size_t x = 25; x < 75; ++x) {
        background[x] = 0x10;
        background[100 + x] = 0x20;
        background[200 + x] = 0x30;
    }
    usbsim_set_background(device, background.data(), background.size());
    ASSERT_EQ(1, GetBackgroundToBuffer());
    ASSERT_EQ(1, CountingPaddingValues());
    EXPECT_EQ(bPaddingValues[0], 0x10);
    EXPECT_EQ(bPaddingValues[1], 0x20);
    EXPECT_EQ(bPaddingValues[2], 0x30);
}

TEST_F(BackgroundTest, BilevelJobsTakeNoRasterAndPadFromTheGammaTables)
{
    ASSERT_EQ(1, GetBackgroundToBuffer());
    ASSERT_NE(pBackgroundFront, nullptr);
    gSaveScanParameter.ScanMode = gNewScanParameter.ScanMode = 0;
    gSaveScanParameter.BitPerPixel = gNewScanParameter.BitPerPixel = 1;
    BackgroundReads();
    ASSERT_EQ(1, GetBackgroundToBuffer());
    EXPECT_TRUE(BackgroundReads().empty());
    EXPECT_EQ(pBackgroundFront, nullptr) << "the gray raster must not stand for this job";

    struct GammaCase {
        uint8_t mode;
        unsigned feature;
        uint8_t expected[6];
    };
    // Entry 220 of slots 1..3 = 0x11, 0x22, 0x33 and of slots 5..7 = 0x55, 0x66, 0x77.
    const GammaCase cases[] = {
        {0, 0, {0xFF, 0xDC, 0xDC, 0xFF, 0xDC, 0xDC}},
        {1, 61, {0x00, 0xDC, 0xDC, 0x00, 0xDC, 0xDC}},
        {2, 0, {(0x11 + 3 * 0x22 + 2 * 0x33) / 6, 0xDC, 0xDC, (0x55 + 3 * 0x66 + 2 * 0x77) / 6, 0xDC, 0xDC}},
        {4, 0, {0x11, 0x22, 0x33, 0x55, 0x66, 0x77}},
        {6, 0, {(0x11 + 3 * 0x22 + 2 * 0x33) / 6, 0x80, 0x80, (0x55 + 3 * 0x66 + 2 * 0x77) / 6, 0x80, 0x80}},
        {9, 0, {0, 0, 0, 0, 0, 0}},
    };
    const uint8_t entries[8] = {0, 0x11, 0x22, 0x33, 0, 0x55, 0x66, 0x77};
    for (int slot = 1; slot < 8; ++slot)
        bGammaTable[slot][220] = entries[slot];
    for (const GammaCase& c : cases) {
        SCOPED_TRACE((int)c.mode);
        if (c.feature)
            UseProfile({c.feature}, 0);
        else
            UseProfile({}, 0);
        DoClearBackground();
        std::memset(bPaddingValues, 0xDC, sizeof bPaddingValues);
        gSaveScanParameter.ScanMode = c.mode;
        ASSERT_EQ(1, CountingPaddingValues());
        EXPECT_EQ(0, std::memcmp(bPaddingValues, c.expected, 6));
    }
    // A gray drop-out colour takes its own slots.
    gSaveScanParameter.ScanMode = 2;
    gSaveScanParameter.ColorFilter = 3;
    ASSERT_EQ(1, CountingPaddingValues());
    EXPECT_EQ(bPaddingValues[0], 0x33);
    EXPECT_EQ(bPaddingValues[3], 0x77);
}

TEST_F(BackgroundTest, CallerCopyWaitsForTheRasterButNeverForever)
{
    Bytes out(1000, 0x01);
    EXPECT_EQ(0, GetBackgroundRaster(nullptr, 10));
    EXPECT_EQ(2005u, LongStatus());

    gSaveScanParameter.ScanMethod = gNewScanParameter.ScanMethod = 4;
    UseProfile({20}, 0);
    ASSERT_EQ(1, GetBackgroundToBuffer());
    blAPJobWorking = blThreadScanning = true;

    // Shorter than the raster: only that much.
    EXPECT_EQ(1, GetBackgroundRaster(out.data(), 10));
    EXPECT_EQ(out[9], Pattern(9));
    EXPECT_EQ(out[10], 0x01);
    // Both sides when no rear page is pending, the rear side alone when it is.
    EXPECT_EQ(1, GetBackgroundRaster(out.data(), (unsigned)out.size()));
    EXPECT_EQ(out[799], Pattern(399));
    EXPECT_EQ(out[800], 0x01);
    blScanFromMemory = true;
    std::fill(out.begin(), out.end(), 0x01);
    EXPECT_EQ(1, GetBackgroundRaster(out.data(), (unsigned)out.size()));
    EXPECT_EQ(out[399], Pattern(399));
    EXPECT_EQ(out[400], 0x01);
    blScanFromMemory = false;

    // The I/O thread completes the background while the caller waits.
    ClearComplete();
    std::thread io([&] {
        for (;;) {
            LockVlMutex(&mutexBackgroundVars);
            bool waiting = blAPWaitingBackground;
            UnlockVlMutex(&mutexBackgroundVars);
            if (waiting)
                break;
            std::this_thread::yield();
        }
        GetBackgroundToBuffer();
    });
    EXPECT_EQ(1, GetBackgroundRaster(out.data(), 10));
    io.join();

    // A job whose thread has ended without a background does not keep the caller waiting.
    ClearComplete();
    blThreadScanning = false;
    EXPECT_EQ(0, GetBackgroundRaster(out.data(), 10));
    EXPECT_EQ(2023u, LongStatus());

    // A job without a raster of its own has nothing to give, and that is no failure: one
    // that left the raster of an earlier job behind, and one after which none is left.
    blThreadScanning = true;
    LockVlMutex(&mutexBackgroundVars);
    blIsBackgroundComplete = true;
    UnlockVlMutex(&mutexBackgroundVars);
    const std::function<void()> noRaster[] = {
        [] { gSaveScanParameter.ScanMethod = 0; },
        [] { gSaveScanParameter.byBackgroundLines = 0; },
        [] { DoClearBackground(); },
    };
    const tagScanParameter made = gSaveScanParameter;
    for (const auto& change : noRaster) {
        gSaveScanParameter = made;
        change();
        std::fill(out.begin(), out.end(), 0x01);
        SetDriverStatus(0, 0);
        EXPECT_EQ(1, GetBackgroundRaster(out.data(), 10));
        EXPECT_EQ(0u, LongStatus());
        EXPECT_EQ(Bytes(10, 0x01), Bytes(out.begin(), out.begin() + 10));
    }
}

// Opcodes of the commands since the last call, SEND and READ with their data type.
std::vector<int> Commands(size_t& seen)
{
    std::vector<int> codes;
    auto entries = Transcript();
    for (size_t i = seen; i < entries.size(); ++i) {
        int op = entries[i].command[0];
        codes.push_back(op == 0x28 || op == 0x2A ? op << 8 | entries[i].command[2] : op);
    }
    seen = entries.size();
    return codes;
}

TEST_F(BackgroundTest, OwnBackgroundScanReservesScansReadsAndReleases)
{
    UseProfile({14}, 0);
    gNewScanParameter.ScanMethod = gSaveScanParameter.ScanMethod = 4;
    blHadSendScanParameter = blHadSendGammaTable = false;
    size_t seen = usbsim_transcript_count();
    ASSERT_EQ(1, ScanBackgroundToBuffer());
    EXPECT_FALSE(blBackgroundHaveError);
    const std::vector<int> expected = {0x24, 0x2A81, 0x2A81, 0x2A81, 0x16, 0x1B, 0x2800, 0x2800, 0x17};
    EXPECT_EQ(Commands(seen), expected);
    usbsim_device_state state;
    ASSERT_EQ(0, usbsim_get_state(device, &state));
    EXPECT_EQ(state.last_release_mode, 0);
    EXPECT_EQ(state.reserved, 0);
    EXPECT_EQ(gFirmwareScanParameter.ScanMethod, 13) << "the feeder method's background variant";
    EXPECT_EQ(gFirmwareScanParameter.byBackgroundLines, 0);
    EXPECT_EQ(gFirmwareScanParameter.LineNum, 4);
    EXPECT_TRUE(blHadSendGammaTable);

    // A failed scan start releases the unit it reserved and leaves a zero raster.
    DoClearBackground();
    usbsim_fault_sense(device, 0x1B, 0x02, 0x04, 0, 0, 0);
    ASSERT_EQ(1, ScanBackgroundToBuffer());
    EXPECT_TRUE(blBackgroundHaveError);
    EXPECT_EQ(Commands(seen).back(), 0x17);
    ASSERT_EQ(0, usbsim_get_state(device, &state));
    EXPECT_EQ(state.reserved, 0);
    EXPECT_EQ(Side(0), Bytes(400, 0));
    EXPECT_EQ(Side(1), Bytes(400, 0));
}

// A one-page 300-dpi grey feeder job with background lines.
tagScanParameter BackgroundJobParameter(unsigned width, unsigned lines, unsigned backgroundLines)
{
    tagScanParameter p{};
    p.ScanMode = 2;
    p.BitPerPixel = 8;
    p.ScanMethod = 1;
    p.XRes = p.YRes = 300;
    p.Width = p.PixelNum = width;
    p.Length = p.LineNum = lines;
    p.byBackgroundLines = backgroundLines;
    p.byPagesThisJob = 1;
    return p;
}

// Each test drives a new simulated scanner through the exported functions alone.
class BackgroundExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        ArmWatchdog(60);
        usbsim_reset();
        device = usbsim_add_scanner(nullptr);
    }
    void TearDown() override
    {
        TerminateDriver();
        usbsim_reset();
        DisarmWatchdog();
    }
    // Ends the driver and puts a new simulated scanner in place of the old one, for the next
    // row of a table.
    void Restart()
    {
        TerminateDriver();
        usbsim_reset();
        device = usbsim_add_scanner(nullptr);
    }
    // Loads the feeder and opens the driver and the scanner.
    void Open(int sheets)
    {
        usbsim_scan_load(device, sheets);
        ASSERT_EQ(1, InitializeDriver());
        ASSERT_EQ(1, InitializeScanner());
    }
    // Opens with `sheets` in the feeder for a small job with a background (800 pixels, 100
    // lines, 4 background lines); with ownScan the device scans that background with a SCAN
    // of its own.
    void OpenBackgroundJob(int sheets, bool ownScan)
    {
        ASSERT_NO_FATAL_FAILURE(Open(sheets));
        tagScanParameter p = BackgroundJobParameter(800, 100, 4);
        ASSERT_EQ(1, SetScanParameter(&p));
        if (ownScan)
            AddProfileFeature(14);
    }

    int device = 0;
};

// Through the exported functions alone: outside a job the caller's copy starts the job, waits
// for the background the I/O thread reads, and the job then goes on to scan its sheet.
TEST_F(BackgroundExport, RasterOfAFeederJobBeforeItsFirstPage)
{
    ASSERT_NO_FATAL_FAILURE(Open(1));
    tagScanParameter p = BackgroundJobParameter(2400, 300, 4);
    ASSERT_EQ(1, SetScanParameter(&p));
    ASSERT_EQ(1, StartScanJob());
    std::vector<unsigned char> raster(2400 * 4 + 16, 0x01);
    ASSERT_EQ(1, GetBackgroundRaster(raster.data(), (unsigned)raster.size())) << LongStatus();
    EXPECT_EQ(dwBackgroundSizeOneSide, gSaveScanParameter.PixelNum * 4u);
    EXPECT_EQ(raster[dwBackgroundSizeOneSide], 0x01);
    EXPECT_NE(raster[0], 0x01);
    ASSERT_EQ(1, StartScan());
    Page page = ReadPage();
    EXPECT_EQ(1, page.result) << page.status;
    EXPECT_EQ(2400u * 300, page.bytes.size());
    EXPECT_EQ(1, StopScan());
    EXPECT_EQ(1, EndScanJob());
}

// The background run of a job fails an allocation and frees its raster: the caller's copy
// fails with the run's pair instead of copying nothing as if the job made no background, and
// the next job makes its background again.
TEST_F(BackgroundExport, RasterWhoseRunFailedAnAllocation)
{
    ASSERT_NO_FATAL_FAILURE(Open(2));
    tagScanParameter p = BackgroundJobParameter(2344, 300, 3);
    ASSERT_EQ(1, SetScanParameter(&p));
    std::vector<unsigned char> raster(2344 * 3, 0x01);
    gFailedAllocations = 0;
    gFailAllocationOfSize = raster.size();
    EXPECT_EQ(0, GetBackgroundRaster(raster.data(), (unsigned)raster.size()));
    EXPECT_EQ(1u, gFailedAllocations.load());
    EXPECT_EQ(127u, ShortStatus());
    EXPECT_EQ(2006u, LongStatus());
    EXPECT_EQ(Bytes(raster.size(), 0x01), raster);
    // Ending a job before its first page cancels it.
    EXPECT_EQ(0, EndScanJob());
    EXPECT_EQ(2010u, LongStatus());

    ASSERT_EQ(1, GetBackgroundRaster(raster.data(), (unsigned)raster.size())) << LongStatus();
    EXPECT_NE(raster[0], 0x01);
    EXPECT_EQ(0, EndScanJob());
    EXPECT_EQ(2010u, LongStatus());
}

struct RasterFailureCase {
    const char* name;
    bool ownScan;        // the profile scans the background itself (feature 14)
    bool earlierRaster;  // a job before left a raster under the same keys
    int opcode;          // the command that meets the check condition
    unsigned char key, asc, ascq;
    unsigned shortStatus;
    unsigned long long longStatus;
};

// The background could not be had: the caller's copy returns 0 with the pair of the command
// that failed and copies nothing, neither the nothing of a job without background nor the
// raster an earlier job left under the same keys.
TEST_F(BackgroundExport, RasterThatCouldNotBeHadReportsTheFailingCommand)
{
    const RasterFailureCase cases[] = {
        {"the job's SET WINDOW before the background", false, false, 0x24, 0x05, 0x26, 0x00, 151, 2005},
        {"the same with an earlier job's raster", false, true, 0x24, 0x05, 0x26, 0x00, 151, 2005},
        {"a jam at the background's own SCAN", true, false, 0x1B, 0x03, 0x80, 0x01, 103, 2013},
    };
    for (const RasterFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        WatchdogStep(c.name);
        ASSERT_NO_FATAL_FAILURE(OpenBackgroundJob(3, c.ownScan));
        std::vector<unsigned char> raster(800 * 4, 0x01);
        if (c.earlierRaster) {
            ASSERT_EQ(1, GetBackgroundRaster(raster.data(), (unsigned)raster.size())) << LongStatus();
            ASSERT_EQ(1, StartScan());
            Page page = ReadPage();
            ASSERT_EQ(1, page.result) << page.status;
            ASSERT_EQ(1, StopScan());
            ASSERT_FALSE(IsScanJobAlive());
            std::fill(raster.begin(), raster.end(), 0x01);
            ASSERT_EQ(1, StartScanJob());
        }
        usbsim_fault_sense(device, c.opcode, c.key, c.asc, c.ascq, 0, 0);
        EXPECT_EQ(0, GetBackgroundRaster(raster.data(), (unsigned)raster.size()));
        EXPECT_EQ(c.shortStatus, ShortStatus());
        EXPECT_EQ(c.longStatus, LongStatus());
        EXPECT_EQ(Bytes(raster.size(), 0x01), raster);
        EndScanJob();
        EXPECT_FALSE(IsScanJobAlive());
        Restart();
    }
}

// A model that scans its background with a SCAN of its own keeps the raster of an earlier job
// with the same settings: that raster is the background of these settings, and the next job
// takes it without a command. The job's own commands come after it, so when one of them meets
// a check condition the caller's copy still returns 1 with that raster, and the job's first
// page reports the command's pair.
TEST_F(BackgroundExport, RasterKeptFromAnEarlierJobIsCopiedWhenTheJobsOwnCommandsFail)
{
    const RasterFailureCase cases[] = {
        {"the job's SET WINDOW", true, true, 0x24, 0x05, 0x26, 0x00, 151, 2005},
        {"the job's RESERVE UNIT", true, true, 0x16, 0x02, 0x90, 0x00, 162, 2001},
        {"the job's SCAN", true, true, 0x1B, 0x03, 0x80, 0x01, 103, 2013},
    };
    for (const RasterFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        WatchdogStep(c.name);
        ASSERT_NO_FATAL_FAILURE(OpenBackgroundJob(3, c.ownScan));
        std::vector<unsigned char> earlier(800 * 4, 0x01);
        ASSERT_EQ(1, GetBackgroundRaster(earlier.data(), (unsigned)earlier.size())) << LongStatus();
        ASSERT_NE(Bytes(earlier.size(), 0x01), earlier);
        ASSERT_EQ(1, StartScan());
        Page page = ReadPage();
        ASSERT_EQ(1, page.result) << page.status;
        ASSERT_EQ(1, StopScan());
        ASSERT_FALSE(IsScanJobAlive());

        ASSERT_EQ(1, StartScanJob());
        usbsim_transcript_clear();
        usbsim_fault_sense(device, c.opcode, c.key, c.asc, c.ascq, 0, 0);
        std::vector<unsigned char> raster(earlier.size(), 0x01);
        EXPECT_EQ(1, GetBackgroundRaster(raster.data(), (unsigned)raster.size())) << LongStatus();
        EXPECT_EQ(earlier, raster);
        // The page reports the failure: its start, or its first read when the start came
        // before the device's answer.
        Page failed;
        if (StartScan() == 1) {
            failed = ReadPage();
        } else {
            failed.result = 0;
            failed.shortStatus = ShortStatus();
            failed.status = LongStatus();
        }
        EXPECT_EQ(0, failed.result);
        EXPECT_TRUE(failed.bytes.empty());
        EXPECT_EQ(c.longStatus, failed.status);
        EXPECT_EQ(c.shortStatus, failed.shortStatus);
        // The kept raster came without a background scan of this job: the one SCAN is the
        // page's.
        EXPECT_LE(CountOpcode(0x1B), 1u);
        EndScanJob();
        EXPECT_FALSE(IsScanJobAlive());
        Restart();
    }
}

// A reader thread of the caller waits in GetBackgroundRaster while the device is inside the
// background's own SCAN, and another thread ends the job: the wait ends at once with
// 159/2010, and the job then ends as cancelled once the device has answered.
TEST_F(BackgroundExport, EndingTheJobOnAnotherThreadEndsTheWaitForTheRaster)
{
    ASSERT_NO_FATAL_FAILURE(OpenBackgroundJob(2, true));
    ASSERT_EQ(0, usbsim_scan_park(device, 0x1B, -1, 1));
    int result = -1;
    unsigned long long status = 0;
    std::thread reader([&] {
        unsigned char raster[16];
        result = GetBackgroundRaster(raster, sizeof raster);
        status = LongStatus();
    });
    ASSERT_EQ(1, usbsim_scan_wait_parked(device, 5000));
    int ended = -1;
    unsigned long long endStatus = 0;
    std::thread ender([&] {
        ended = EndScanJob();
        endStatus = LongStatus();
    });
    reader.join();
    EXPECT_EQ(0, result);
    EXPECT_EQ(2010u, status);
    usbsim_scan_release(device);
    ender.join();
    EXPECT_EQ(0, ended);
    EXPECT_EQ(2010u, endStatus);
    EXPECT_EQ(1, EndScanJob());
}

// A call of the caller on a thread of its own, with the pair it left on that thread.
struct CallOnThread {
    explicit CallOnThread(std::function<int()> call)
        : thread([this, call] {
              result = call();
              shortStatus = ShortStatus();
              longStatus = LongStatus();
          })
    {
    }
    void Join() { thread.join(); }
    int result = -1;
    unsigned shortStatus = 0;
    unsigned long long longStatus = 0;
    std::thread thread;
};

int CopyRaster()
{
    unsigned char raster[16];
    return GetBackgroundRaster(raster, sizeof raster);
}

// Before the first page the device holds the background's own SCAN as if it waited for
// paper, and a caller's thread waits for the raster: a cancel on another thread ends the
// device's wait and the caller's, which returns 0 with 159/2010. The job is then over without
// waiting for paper and without a page: EndScanJob ends it with 159/2010, and a StartScan
// instead delivers no sheet, its read fails with 159/2010.
TEST_F(BackgroundExport, CancelEndsTheWaitForTheBackgroundsOwnScan)
{
    const bool startScanAfterTheCancel[] = {false, true};
    for (const bool startScan : startScanAfterTheCancel) {
        SCOPED_TRACE(startScan ? "StartScan after the cancel" : "EndScanJob after the cancel");
        WatchdogStep(startScan ? "StartScan after the cancel" : "EndScanJob after the cancel");
        ASSERT_NO_FATAL_FAILURE(OpenBackgroundJob(2, true));
        usbsim_transcript_clear();
        HoldCommand(device, 0x1B, 1);
        CallOnThread reader(CopyRaster);
        ASSERT_TRUE(CommandHeld(device));
        {
            PaperLater paper(device);
            DoCancel();
            reader.Join();
            EXPECT_EQ(0, reader.result);
            EXPECT_EQ(159u, reader.shortStatus);
            EXPECT_EQ(2010u, reader.longStatus);
            if (startScan) {
                EXPECT_EQ(1, StartScan());
                Page page = ReadPage();
                EXPECT_EQ(0, page.result);
                EXPECT_EQ(159u, page.shortStatus);
                EXPECT_EQ(2010u, page.status);
                EXPECT_EQ(0, StopScan());
            } else {
                EXPECT_EQ(0, EndScanJob());
            }
            EXPECT_EQ(159u, ShortStatus());
            EXPECT_EQ(2010u, LongStatus());
            EXPECT_FALSE(paper.Came()) << "a wait outlived the cancel until paper came";
        }
        PaperComes(device);
        EXPECT_EQ(1u, CountOpcode(0x1B)) << "the background's SCAN alone";
        EXPECT_EQ(0u, ImageReads());
        EXPECT_FALSE(IsScanJobAlive());
        Restart();
    }
}

// Another thread's StopScan while a caller's thread waits for the background that the device
// holds: both calls end at once with 159/2010 and the job is over; no sheet is fed for its
// first page, read and dropped while the job goes on.
TEST_F(BackgroundExport, StopScanOfAnotherThreadBeforeTheFirstPageEndsTheJob)
{
    ASSERT_NO_FATAL_FAILURE(OpenBackgroundJob(3, true));
    usbsim_transcript_clear();
    HoldCommand(device, 0x1B, 1);
    CallOnThread reader(CopyRaster);
    ASSERT_TRUE(CommandHeld(device));
    PaperLater paper(device);
    const int stopped = StopScan();
    const unsigned stopShort = ShortStatus();
    const unsigned long long stopLong = LongStatus();
    reader.Join();
    EXPECT_FALSE(paper.Came()) << "a wait outlived the cancel until paper came";
    PaperComes(device);
    EXPECT_EQ(0, reader.result);
    EXPECT_EQ(2010u, reader.longStatus);
    EXPECT_EQ(0, stopped);
    EXPECT_EQ(159u, stopShort);
    EXPECT_EQ(2010u, stopLong);
    EXPECT_EQ(1u, CountOpcode(0x1B)) << "the background's SCAN alone";
    EXPECT_EQ(0u, ImageReads());
    EXPECT_FALSE(IsScanJobAlive()) << "the job goes on after its cancel";
    EXPECT_EQ(1, EndScanJob());
}

struct BackgroundWaitCase {
    const char* name;
    int (*end)();  // the call of another thread than the one that waits for the raster
};

void PrintTo(const BackgroundWaitCase& c, std::ostream* out) { *out << c.name; }

class BackgroundWaitAtTheRealTimeOut : public BackgroundExport,
                                       public ::testing::WithParamInterface<BackgroundWaitCase> {};

// With the bus's real 30 s time-out the device holds the background's own SCAN as if it
// waited for paper while a caller's thread waits for the raster: another thread's EndScanJob
// or StopScan comes back at once with 0 and 159/2010, and so does the caller's wait.
TEST_P(BackgroundWaitAtTheRealTimeOut, EndsAtOnce)
{
    UseRealTimeOuts();
    ASSERT_NO_FATAL_FAILURE(OpenBackgroundJob(2, true));
    HoldCommand(device, 0x1B, 1);
    std::chrono::steady_clock::time_point readerEnd;
    CallOnThread reader([&readerEnd] {
        const int result = CopyRaster();
        readerEnd = std::chrono::steady_clock::now();
        return result;
    });
    ASSERT_TRUE(CommandHeld(device));
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    const int ended = GetParam().end();
    const long long callBack = MillisecondsSince(start);
    const unsigned endShort = ShortStatus();
    const unsigned long long endLong = LongStatus();
    reader.Join();
    PaperComes(device);
    EXPECT_LT(callBack, kBackAtOnceMs) << GetParam().name;
    EXPECT_LT(MillisecondsBetween(start, readerEnd), kBackAtOnceMs) << "the wait for the raster";
    EXPECT_EQ(0, ended);
    EXPECT_EQ(159u, endShort);
    EXPECT_EQ(2010u, endLong);
    EXPECT_EQ(0, reader.result);
    EXPECT_EQ(2010u, reader.longStatus);
    EXPECT_FALSE(IsScanJobAlive());
    EndScanJob();
}

INSTANTIATE_TEST_SUITE_P(Ends, BackgroundWaitAtTheRealTimeOut,
                         ::testing::Values(BackgroundWaitCase{"EndScanJob", EndScanJob},
                                           BackgroundWaitCase{"StopScan", StopScan}),
                         [](const ::testing::TestParamInfo<BackgroundWaitCase>& info) { return info.param.name; });

struct EndBeforeFirstPageCase {
    const char* name;
    bool otherThread;  // EndScanJob on a thread other than the job's, a DoCancel after it
};

class BackgroundJobEnd : public BackgroundExport, public ::testing::WithParamInterface<EndBeforeFirstPageCase> {};

// After the caller's copy of the raster, the device holds the first page's SCAN as if it
// waited for paper: EndScanJob, on the job's thread or another, returns at once with 0 and
// 159/2010 and reads no page.
TEST_P(BackgroundJobEnd, EndScanJobDoesNotWaitForPaper)
{
    const EndBeforeFirstPageCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(OpenBackgroundJob(2, false));
    usbsim_transcript_clear();
    HoldCommand(device, 0x1B, 1);
    std::vector<unsigned char> raster(800 * 4);
    ASSERT_EQ(1, GetBackgroundRaster(raster.data(), (unsigned)raster.size())) << LongStatus();
    ASSERT_TRUE(CommandHeld(device));
    PaperLater paper(device);
    int ended = -1;
    unsigned endShort = 0;
    unsigned long long endLong = 0;
    if (c.otherThread) {
        CallOnThread ender(EndScanJob);
        DoCancel();
        ender.Join();
        ended = ender.result;
        endShort = ender.shortStatus;
        endLong = ender.longStatus;
    } else {
        ended = EndScanJob();
        endShort = ShortStatus();
        endLong = LongStatus();
    }
    EXPECT_FALSE(paper.Came()) << "EndScanJob waited for paper";
    PaperComes(device);
    EXPECT_EQ(0, ended);
    EXPECT_EQ(159u, endShort);
    EXPECT_EQ(2010u, endLong);
    EXPECT_EQ(0u, ImageReads());
    EXPECT_FALSE(IsScanJobAlive());
}

INSTANTIATE_TEST_SUITE_P(Ends, BackgroundJobEnd,
                         ::testing::Values(EndBeforeFirstPageCase{"OnTheJobsThread", false},
                                           EndBeforeFirstPageCase{"OnAnotherThreadThenDoCancel", true}),
                         [](const ::testing::TestParamInfo<EndBeforeFirstPageCase>& info) {
                             return info.param.name;
                         });


// The device is slow to answer the background's own SCAN (it has not finished the command, no
// wait for paper that a cancel could end) while a caller's thread waits for the raster: a
// cancel on another thread ends that wait at once with 0 and 159/2010, before the device
// answers and never with the raster and 0/0 once it has; the job then ends as cancelled.
TEST_F(BackgroundExport, CancelEndsTheWaitForARasterTheDeviceIsSlowToScan)
{
    ASSERT_NO_FATAL_FAILURE(OpenBackgroundJob(2, true));
    ASSERT_EQ(0, usbsim_scan_park(device, 0x1B, -1, 1));
    std::atomic<bool> returned{false};
    CallOnThread reader([&returned] {
        const int result = CopyRaster();
        returned = true;
        return result;
    });
    ASSERT_EQ(1, usbsim_scan_wait_parked(device, 5000));
    DoCancel();
    const bool beforeTheAnswer = PollFor([&returned] { return returned.load(); });
    usbsim_scan_release(device);
    reader.Join();
    EXPECT_TRUE(beforeTheAnswer) << "the wait lasted until the device answered";
    EXPECT_EQ(0, reader.result);
    EXPECT_EQ(159u, reader.shortStatus);
    EXPECT_EQ(2010u, reader.longStatus);
    EXPECT_EQ(0, EndScanJob());
    EXPECT_EQ(159u, ShortStatus());
    EXPECT_EQ(2010u, LongStatus());
    EXPECT_FALSE(IsScanJobAlive());
}

// The background was read whole before the first page's SCAN jams: the raster is the job's,
// so the caller's copy returns 1 with it, before the jam and after the job has met it, and the
// jam is the page's, reported by its read.
TEST_F(BackgroundExport, AJamOfTheFirstPageLeavesTheRasterReadBeforeIt)
{
    ASSERT_NO_FATAL_FAILURE(OpenBackgroundJob(2, false));
    // A sanitizer runtime starts a helper thread at the first thread it sees.
    std::thread([] {}).join();
    const size_t threadsBefore = ThreadCount();
    usbsim_fault_sense(device, 0x1B, 0x03, 0x80, 0x01, 0, 0);
    const size_t size = 800 * 4;
    std::vector<unsigned char> raster(size, 0x01);
    ASSERT_EQ(1, GetBackgroundRaster(raster.data(), (unsigned)size)) << LongStatus();
    ASSERT_NE(nullptr, pBackgroundFront);
    const std::vector<unsigned char> read(pBackgroundFront, pBackgroundFront + size);
    EXPECT_EQ(read, raster);
    EXPECT_NE(Bytes(size, 0), raster) << "the raster of a failed background";
    // The I/O thread ends once it has met the jam.
    ASSERT_TRUE(ThreadsBackTo(threadsBefore));
    std::fill(raster.begin(), raster.end(), 0x01);
    EXPECT_EQ(1, GetBackgroundRaster(raster.data(), (unsigned)size)) << LongStatus();
    EXPECT_EQ(read, raster);
    ASSERT_EQ(1, StartScan());
    Page page = ReadPage();
    EXPECT_EQ(0, page.result);
    EXPECT_EQ(103u, page.shortStatus);
    EXPECT_EQ(2013u, page.status);
    EXPECT_EQ(0, StopScan());
    EXPECT_EQ(2013u, LongStatus());
}

// A job announced and cancelled before it starts: with the feeder empty its start, by the
// caller's copy of the raster or by StartScan, returns 0 with the cancel's 159/2010, not the
// empty feeder's 105/2015, and sends the device nothing.
TEST_F(BackgroundExport, CancelledJobStartsWithAnEmptyFeederSendNothing)
{
    const std::function<int()> starts[] = {CopyRaster, [] { return StartScan(); }};
    for (const auto& start : starts) {
        WatchdogStep(&start == starts ? "the raster's copy" : "StartScan");
        ASSERT_NO_FATAL_FAILURE(OpenBackgroundJob(0, false));
        ASSERT_EQ(1, StartScanJob());
        DoCancel();
        usbsim_transcript_clear();
        EXPECT_EQ(0, start());
        EXPECT_EQ(159u, ShortStatus());
        EXPECT_EQ(2010u, LongStatus());
        EXPECT_EQ(0u, usbsim_transcript_count()) << "a command after the cancel";
        EXPECT_FALSE(IsScanJobAlive());
        Restart();
    }
}

bool CallerWaitsForTheRaster()
{
    LockVlMutex(&mutexBackgroundVars);
    const bool waiting = blAPWaitingBackground;
    UnlockVlMutex(&mutexBackgroundVars);
    return waiting;
}

struct WaitEndedCase {
    const char* name;
    bool startScanFirst;  // the job started with StartScan before the wait, else with the copy
    int (*end)();         // the other thread's call that ends the job
};

class BackgroundWaitEnded : public BackgroundExport, public ::testing::WithParamInterface<WaitEndedCase> {};

// A caller's thread waits for the raster while the device holds the background's own SCAN, and
// another thread's StopScan or EndScanJob ends the job. That call cancels, waits for the caller
// and reports the cancel, 0 with 159/2010, every time; the caller's wait ends with 159/2010 and
// its EndScanJob then finds the job over (1). Its next job, announced at once, starts clean:
// the ending call's cancel never reaches it.
TEST_P(BackgroundWaitEnded, TheEndingCallReportsTheCancelAndSparesTheNextJob)
{
    const WaitEndedCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Open(40));
    AddProfileFeature(14);
    for (unsigned round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        WatchdogStep("round " + std::to_string(round));
        // Keys of their own each round: every job scans its background again.
        tagScanParameter p = BackgroundJobParameter(800 + 8 * (round % 2), 100, 4);
        ASSERT_EQ(1, SetScanParameter(&p));
        ASSERT_EQ(1, StartScanJob());
        HoldCommand(device, 0x1B, 1);
        int started = -1, copied = -1, endedHere = -1, next = -1;
        unsigned long long copyStatus = 0, endedHereStatus = 0;
        Page page;
        std::thread caller([&] {
            if (c.startScanFirst)
                started = StartScan();
            copied = CopyRaster();
            copyStatus = LongStatus();
            endedHere = EndScanJob();
            endedHereStatus = LongStatus();
            StartScanJob();
            next = StartScan();
            if (next == 1)
                page = ReadPage();
            StopScan();
            EndScanJob();
        });
        // The job's SCAN is held once the job has started; the caller waits once it has
        // gone on to its copy.
        const bool waiting = CommandHeld(device) && PollFor(CallerWaitsForTheRaster);
        PaperLater paper(device);
        const int ended = waiting ? c.end() : -1;
        const unsigned endShort = ShortStatus();
        const unsigned long long endLong = LongStatus();
        caller.join();
        ASSERT_TRUE(waiting);
        EXPECT_FALSE(paper.Came()) << "a wait outlived the cancel until paper came";
        if (c.startScanFirst) {
            EXPECT_EQ(1, started);
        }
        EXPECT_EQ(0, ended);
        EXPECT_EQ(159u, endShort);
        EXPECT_EQ(2010u, endLong);
        EXPECT_EQ(0, copied);
        EXPECT_EQ(2010u, copyStatus);
        EXPECT_EQ(1, endedHere) << endedHereStatus;
        EXPECT_EQ(1, next) << "the next job started cancelled";
        EXPECT_EQ(1, page.result) << page.status;
        EXPECT_EQ(800u * 100 + 8 * (round % 2) * 100, page.bytes.size());
        EXPECT_FALSE(IsScanJobAlive());
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, BackgroundWaitEnded,
                         ::testing::Values(WaitEndedCase{"StopScanOfTheCopysJob", false, [] { return StopScan(); }},
                                           WaitEndedCase{"EndScanJobOfTheCopysJob", false, [] { return EndScanJob(); }},
                                           WaitEndedCase{"StopScanOfAStartedJob", true, [] { return StopScan(); }},
                                           WaitEndedCase{"EndScanJobOfAStartedJob", true, [] { return EndScanJob(); }}),
                         [](const ::testing::TestParamInfo<WaitEndedCase>& info) { return info.param.name; });

} // namespace
