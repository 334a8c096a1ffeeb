// Helpers of the scan job tests: their fixture, the process's thread count, a page read to its
// end through the exported read-out, and the scanner's pattern compared byte by byte.
#ifndef TEST_SCANJOB_SUPPORT_H
#define TEST_SCANJOB_SUPPORT_H

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IoObject.h"
#include "drv_test_support.h"
#include "usbsim_scan.h"

// The caller's record of a 300-dpi page: colour (mode 4) or another mode at 8 bits, by the
// given method, with batch scanning on.
inline tagScanParameter PageParameter(unsigned pixels, unsigned lines, unsigned method = 1, unsigned mode = 4)
{
    tagScanParameter p;
    std::memset(&p, 0, sizeof p);
    p.XRes = p.YRes = 300;
    p.Width = p.PixelNum = (uint16_t)pixels;
    p.Length = p.LineNum = (uint16_t)lines;
    p.ScanMode = (uint8_t)mode;
    p.BitPerPixel = mode == 4 ? 24 : 8;
    p.ScanMethod = (uint8_t)method;
    p.EnableBatchScan = 1;
    return p;
}

inline size_t ThreadCount()
{
    size_t n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            n += entry->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}

// A scan job test against one simulated scanner: Open loads its feeder and opens it through the
// exported functions, Start announces a job of the given record.
class ScanJobTest : public SimTest {
protected:
    // sixteenBit: the device also scans 16 bits a sample (inquiry byte 61 bit 1); skewAngles:
    // the driver reads each sheet's skew angle (inquiry byte 157 bit 3).
    void Open(unsigned sheets, bool sixteenBit = false, bool skewAngles = false)
    {
        device = usbsim_add_scanner(nullptr);
        if (sixteenBit || skewAngles) {
            unsigned char inquiry[USBSIM_INQUIRY_SIZE];
            usbsim_default_inquiry(inquiry);
            if (sixteenBit)
                inquiry[61] |= 0x02;
            if (skewAngles)
                inquiry[157] |= 0x08;
            usbsim_set_inquiry(device, 0, inquiry, sizeof inquiry);
        }
        usbsim_scan_load(device, sheets);
        ASSERT_EQ(1, InitializeDriver());
        ASSERT_EQ(1, InitializeScanner());
        // A sanitizer runtime starts a helper thread at the first thread it sees.
        std::thread([] {}).join();
        threadsBefore = ThreadCount();
    }
    void Start(tagScanParameter p)
    {
        ASSERT_EQ(1, SetScanParameter(&p)) << LongStatus();
        ASSERT_EQ(1, StartScanJob());
        usbsim_transcript_clear();
    }
    // A failed assertion must not leave the job's threads on a device the teardown frees.
    void TearDown() override
    {
        EndScanJob();
        SimTest::TearDown();
    }
    int device = 0;
    size_t threadsBefore = 0;
};

// Each command block of the transcript as the device received it, in order.
inline std::vector<std::string> Blocks()
{
    std::vector<std::string> blocks;
    for (const auto& e : Transcript())
        blocks.emplace_back(reinterpret_cast<const char*>(e.command), sizeof e.command);
    return blocks;
}

// Threads end just after their last packet; the join in the job end makes this immediate,
// the poll only absorbs the library's own log thread.
inline bool ThreadsBackTo(size_t count)
{
    for (int i = 0; i < 200; ++i) {
        if (ThreadCount() <= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

struct Page {
    std::vector<unsigned char> bytes;
    int result = 1;
    unsigned shortStatus = 0;
    unsigned long long status = 0;
    unsigned char events = 0;
    int messages = 0;  // calls that returned 0 for a device message, their data valid
};

// Reads one page until its end (0x82) or a failure, keeping only the page's image bytes; a
// progress function is told after each piece the read places. flags: more IOStatus2 flags (a
// continuous job's reader stops at the page end with KELVADRV_IOSTATUS2_STOP_AT_PAGE_END).
inline Page ReadPage(unsigned chunk = 4096, IOStatus2Callback progress = nullptr, uint32_t flags = 0)
{
    Page page;
    std::vector<unsigned char> buffer(chunk);
    for (int guard = 0; guard < 100000; ++guard) {
        IOStatus2 s;
        std::memset(&s, 0, sizeof s);
        s.dwSize = 87;
        s.dwFlags = 1u << 28 | flags;
        s.pBuffer = buffer.data();
        s.dwBufferSize = chunk;
        if (progress) {
            s.dwFlags |= KELVADRV_IOSTATUS2_CALLBACK;
            s.status_func = progress;
        }
        int r = ReadScanEx2(&s);
        page.events |= s.bStatus[0];
        if (s.dwEffectiveSize)
            page.bytes.insert(page.bytes.end(), buffer.begin() + s.dwEffectiveOffset,
                              buffer.begin() + s.dwEffectiveOffset + s.dwEffectiveSize);
        if (r == 0 && dwStatusLong != 0) {
            page.result = 0;
            page.shortStatus = ShortStatus();
            page.status = LongStatus();
            return page;
        }
        if (r == 0)
            ++page.messages;
        if ((s.bStatus[0] & 0x82) == 0x82)
            return page;
    }
    page.result = -1;
    return page;
}

// First offset where the page differs from the scanner's pattern, or -1.
inline long Mismatch(const std::vector<unsigned char>& bytes, unsigned sheet, unsigned side, unsigned long bpl)
{
    for (size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] != usbsim_scan_pattern_byte(sheet, side, bpl, i))
            return (long)i;
    return -1;
}

// After a page that a cancel met: its StopScan fails with the cancel's pair and EndScanJob
// then ends the job.
inline void ExpectCancelEndsPageAndJob()
{
    EXPECT_EQ(0, StopScan());
    EXPECT_EQ(159u, ShortStatus());
    EXPECT_EQ(2010u, LongStatus());
    EXPECT_EQ(1, EndScanJob());
}

// The device holds the page's next image READ; another thread cancels once it waits, then lets
// it go. The caller's read of the started page must return 0 with 159/2010 and none of the
// page's bytes, however many the driver holds already, and the page end and the job must end
// with the cancel.
inline void ExpectACancelAtAHeldReadHandsOutNoBytes(int device)
{
    ASSERT_EQ(0, usbsim_scan_park(device, 0x28, 0, 1));
    ASSERT_EQ(1, StartScan());
    std::atomic<bool> parked{false};
    std::thread canceller([&] {
        parked = usbsim_scan_wait_parked(device, 5000) == 1;
        DoCancel();
        usbsim_scan_release(device);
    });
    const Page got = ReadPage(1 << 16);
    canceller.join();
    ASSERT_TRUE(parked);
    EXPECT_EQ(0, got.result);
    EXPECT_EQ(159u, got.shortStatus);
    EXPECT_EQ(2010u, got.status);
    EXPECT_TRUE(got.bytes.empty()) << got.bytes.size() << " bytes";
    ExpectCancelEndsPageAndJob();
}

// Batch scanning whose pipe holds at most `pages` pages the caller has not read.
inline void LimitCachedPages(unsigned pages)
{
    tagBatchScanParameter batch;
    std::memset(&batch, 0, sizeof batch);
    batch.dwMaximumCachePage = pages;
    SetBatchScanParameter(&batch);
}

// The current profile with one feature added or taken away, its other construction values kept.
inline void SetProfileFeature(unsigned feature, bool on)
{
    std::vector<Device_Features> features;
    for (unsigned f = 1; f < DeviceFeaturesLast; ++f)
        if (f != feature && pScanner->GetFeature(DF(f)))
            features.push_back(DF(f));
    if (on)
        features.push_back(DF(feature));
    features.push_back(DeviceFeaturesEnd);
    const uint32_t transfer = pScanner->dwTransferSize;
    const uint32_t duplexMode = pScanner->dwDuplexMode;
    pScanner->InitObject(features.data());
    pScanner->dwTransferSize = transfer;
    pScanner->dwDuplexMode = duplexMode;
}

inline void AddProfileFeature(unsigned feature) { SetProfileFeature(feature, true); }

// Calls a caller may make on a second thread during a job. The device lists, the operating
// device's name and its ability, whose result is returned:
inline int DeviceListCalls(SCANNERABILITYEX* ability)
{
    DeviceInformation* list = nullptr;
    unsigned int count = 0;
    GetDeviceList(&list, &count, 1);
    DestroyDeviceList(list);
    GetDeviceList(&list, &count, 0);
    DestroyDeviceList(list);
    char name[300];
    GetOperatingDeviceName(name, sizeof name);
    return GetScannerAbilityEx(ability);
}

// and maintenance calls, each a device transaction of its own.
inline void MaintenanceCalls()
{
    NVMDATA rec;
    ReadNVMData(&rec);
    unsigned char lamp = 0;
    GetLightStatus(&lamp);
    unsigned short words[2];
    GeneralOperation(1, 13, 3, 2, words);
    unsigned char exists = 0;
    IsCalibrationDataFileExist(&exists);
    unsigned char buttons[16];
    ReadPushButton(buttons);
}

// Polls for a condition another thread brings about; false when it never comes.
template <typename Condition> bool PollFor(Condition condition)
{
    for (int i = 0; i < 2000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

inline size_t CountOpcode(int opcode) { return usbsim_transcript_count_opcode(0, opcode); }

// Image READs (data type 0) since the transcript was last cleared.
inline size_t ImageReads()
{
    size_t n = 0;
    for (const auto& e : Transcript())
        n += e.command[0] == 0x28 && e.command[2] == 0;
    return n;
}

// The device holds the nth command with opcode from now as a feeder holds a command while
// it waits for paper: the command gets no answer, and a driver that waits for the device
// keeps waiting, until paper comes (PaperComes).
inline void HoldCommand(int device, int opcode, unsigned nth)
{
    usbsim_scan_hold(device, opcode, opcode == 0x28 ? 0 : -1, nth);
}

// True once the held command has arrived.
inline bool CommandHeld(int device) { return usbsim_scan_wait_parked(device, 5000) == 1; }

inline void PaperComes(int device) { usbsim_scan_release(device); }

// The simulated bus waits out a transfer time-out as long as a real bus does (the driver's own
// 30 s), so a wait that only ends by its time-out shows as one of 30 s. Such a test runs
// under a watchdog longer than a few such waits.
inline void UseRealTimeOuts()
{
    ArmWatchdog(150);
    usbsim_set_timeout_cap(IoObject::DefaultTransferTimeoutMs);
}

// How soon, in milliseconds, a cancel ends a wait for the device, whatever the transfer time-out.
constexpr long long kBackAtOnceMs = 500;

inline long long MillisecondsBetween(std::chrono::steady_clock::time_point start,
                                     std::chrono::steady_clock::time_point end)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
}

inline long long MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return MillisecondsBetween(start, std::chrono::steady_clock::now());
}

// Paper comes a few seconds from now unless the test is done waiting first: a call that
// waits for paper then returns late instead of hanging the test, and Came() tells.
class PaperLater {
public:
    explicit PaperLater(int device) : thread([this, device] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(5), [this] { return stopped; })) {
            came = true;
            PaperComes(device);
        }
    }) {}
    ~PaperLater() { Came(); }
    bool Came()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopped = true;
        }
        changed.notify_all();
        if (thread.joinable())
            thread.join();
        return came;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false;
    bool came = false;
    std::thread thread;
};

inline std::vector<int> ReleaseModes()
{
    std::vector<int> modes;
    for (const auto& e : Transcript())
        if (e.command[0] == 0x17)
            modes.push_back(e.command[5]);
    return modes;
}

#endif
