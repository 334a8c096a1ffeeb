// The CTarro01 lineage end to end through the exported functions against the simulated
// scanner: a duplex job of the sensor-edge roots returns both sides of every sheet, each side
// cut by its own counts out of the wider and longer window the NVRAM sensor edges asked for,
// and a duplex job of CTarro03, whose device sends each side on its own, returns them as
// scanned; a simplex job of the compressing models gets its device-JPEG pages decoded into
// the caller's lines (a corrupt page fails with a status), while their two-sided transfer,
// which has no decoding path, is refused at its start as an unknown pipe topology and leaves
// the driver usable.
#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include <jpeglib.h>

#include "AllProfilesTarro01.h"
#include "CExtPipe.h"
#include "JpegDecodeThread.h"
#include "drv_test_support.h"
#include "profiles_test_support.h"
#include "usbsim_scan.h"
#include "vlapi_scan.h"

namespace {

unsigned Index(const char* name)
{
#define KELVADRV_PROFILE_ROW(profile, index)                                                                           \
    if (std::string(#profile) == name)                                                                                 \
        return index;
    KELVADRV_TARRO01_FAMILY_ROWS
#undef KELVADRV_PROFILE_ROW
    return 0xFFFF;
}

std::string UsbName(unsigned product)
{
    char name[32];
    snprintf(name, sizeof name, "usb:0x%04X:0x%04X", KELVADRV_USB_VENDOR_ID, product);
    return name;
}

void PutBE16(unsigned char* nvram, size_t offset, int16_t value)
{
    nvram[offset] = (unsigned char)((uint16_t)value >> 8);
    nvram[offset + 1] = (unsigned char)value;
}

struct Edges {
    int16_t frontLeading, frontSide, rearLeading, rearSide;
};

size_t ThreadCount()
{
    // A sanitizer runtime starts a helper thread at the first thread it sees: let that happen
    // before anything is counted.
    static const bool warmedUp = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)warmedUp;
    size_t n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            n += entry->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}

// The job end joins the pipeline threads; the poll only absorbs the library's log thread.
bool ThreadsBackTo(size_t count)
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
    unsigned long long status = 0;
};

Page ReadPage()
{
    Page page;
    std::vector<unsigned char> buffer(8192);
    for (int guard = 0; guard < 100000; ++guard) {
        IOStatus2 s;
        std::memset(&s, 0, sizeof s);
        s.dwSize = 87;
        s.dwFlags = 1u << 28;
        s.pBuffer = buffer.data();
        s.dwBufferSize = (uint32_t)buffer.size();
        const int r = ReadScanEx2(&s);
        if (s.dwEffectiveSize)
            page.bytes.insert(page.bytes.end(), buffer.begin() + s.dwEffectiveOffset,
                              buffer.begin() + s.dwEffectiveOffset + s.dwEffectiveSize);
        if (r == 0 && dwStatusLong != 0) {
            page.result = 0;
            page.status = LongStatus();
            return page;
        }
        if ((s.bStatus[0] & 0x82) == 0x82)
            return page;
    }
    page.result = -1;
    return page;
}

// A flat RGB baseline JPEG of width x height pixels at one level per component.
std::vector<unsigned char> FlatJpeg(unsigned width, unsigned height, const unsigned char level[3])
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> line(width * 3);
    for (unsigned x = 0; x < width; ++x)
        std::memcpy(&line[x * 3], level, 3);
    while (cinfo.next_scanline < height) {
        JSAMPROW row = line.data();
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<unsigned char> stream(out, out + size);
    free(out);
    return stream;
}

class Tarro01ScanTest : public SimTest {
protected:
    // A scanner served by the named profile's table row, with the given sensor edges and
    // pixel multiples, loaded with `sheets` sheets, initialised and selected.
    void Open(const char* name, const Edges& edges, uint8_t grayMultiple, unsigned sheets,
              int layout = USBSIM_SCAN_INTERLEAVED)
    {
        const unsigned index = Index(name);
        ASSERT_NE(0xFFFFu, index) << name;
        usbsim_device_config config;
        usbsim_device_config_init(&config);
        config.product_id = (unsigned short)(0x7B00 + index);
        PutBE16(config.nvram, offsetof(NVMDATA, LeadingEgdeADFFrontPage), edges.frontLeading);
        PutBE16(config.nvram, offsetof(NVMDATA, SideEdgeADFFrontPage), edges.frontSide);
        PutBE16(config.nvram, offsetof(NVMDATA, LeadingEdgeADFRearPage), edges.rearLeading);
        PutBE16(config.nvram, offsetof(NVMDATA, SideEdgeADFRearPage), edges.rearSide);
        config.inquiry[0][55] = grayMultiple;
        device = usbsim_add_device(&config);
        ASSERT_GT(device, 0);
        ASSERT_EQ(0, usbsim_scan_load(device, sheets));
        ASSERT_EQ(0, usbsim_scan_set_duplex_layout(device, layout));
        ASSERT_EQ(1, InitializeDriver()) << name;
        ASSERT_EQ(1, SelectDevice(UsbName(config.product_id).c_str())) << name;
        ASSERT_EQ(1, InitializeScanner()) << name;
        ASSERT_EQ(1, SetSpeedMode(1)) << name;
    }
    void TearDown() override
    {
        EndScanJob();
        SimTest::TearDown();
    }
    int device = 0;
};

// Every row of the family serves its simulated scanner with its own profile.
TEST_F(Tarro01ScanTest, EachRowServesItsScannerWithItsProfile)
{
#define KELVADRV_PROFILE_ROW(name, index)                                                                              \
    {                                                                                                                  \
        WatchdogStep(#name " row");                                                                                    \
        Open(#name, {0, 0, 0, 0}, 1, 1);                                                                               \
        if (HasFatalFailure())                                                                                         \
            return;                                                                                                    \
        EXPECT_NE(nullptr, dynamic_cast<name*>(pScanner)) << #name;                                                    \
        std::unique_ptr<CScanner> expected(name::Create());                                                            \
        EXPECT_EQ(typeid(*expected), typeid(*pScanner)) << #name;                                                      \
        tagScannerAbility ability;                                                                                     \
        EXPECT_EQ(1, GetScannerAbility(&ability)) << #name;                                                            \
        TerminateDriver();                                                                                             \
        szTargetDeviceName[0] = '\0';                                                                                 \
        usbsim_reset();                                                                                                \
    }
    KELVADRV_TARRO01_FAMILY_ROWS
#undef KELVADRV_PROFILE_ROW
}

struct DuplexCase {
    const char* name;
    tagScanParameter caller;
    Edges edges;
    uint8_t grayMultiple;
    int layout;
};

// Every side of every sheet is the scanner's page of that side seen through the side's own
// cut of the device window.
TEST_F(Tarro01ScanTest, DuplexJobOfEachRootCutsEachSideOnItsOwn)
{
    const DuplexCase cases[] = {
        {"CTarro01", CallerParam(2, 8, 300, 300, 4, 200, 40), {30, 12, 90, -6}, 1, USBSIM_SCAN_INTERLEAVED},
        {"CSorv01", CallerParam(4, 24, 200, 200, 4, 150, 30), {0, -20, 0, 10}, 1, USBSIM_SCAN_INTERLEAVED},
        // CTarro03's duplex mode 0 reads each side on its own.
        {"CTarro03", CallerParam(2, 8, 300, 300, 4, 208, 40), {0, 0, 0, 0}, 8, USBSIM_SCAN_SEPARATE},
    };
    const unsigned sheets = 2;
    for (const DuplexCase& c : cases) {
        SCOPED_TRACE(c.name);
        WatchdogStep(std::string(c.name) + " duplex job");
        Open(c.name, c.edges, c.grayMultiple, sheets, c.layout);
        if (HasFatalFailure())
            return;
        tagScanParameter caller = c.caller;
        caller.EnableBatchScan = 1;
        ASSERT_EQ(1, SetScanParameter(&caller)) << LongStatus();
        ASSERT_EQ(1, StartScanJob());

        const unsigned channels = caller.ScanMode == 4 ? 3 : 1;
        const size_t callerBpl = (size_t)caller.PixelNum * channels;
        const bool duplex = caller.ScanMethod == 4;
        for (unsigned page = 0; page < (duplex ? 2 : 1) * sheets; ++page) {
            WatchdogStep(std::string(c.name) + " page " + std::to_string(page));
            ASSERT_EQ(1, StartScan()) << "page " << page << " status " << LongStatus();
            // The profile's rules ran with the NVRAM record the job start read.
            auto* profile = dynamic_cast<CSideListScanner*>(pScanner);
            ASSERT_NE(nullptr, profile);
            tagScanParameter dev;
            profile->GetNewScanParameter(&dev);
            const unsigned sheet = duplex ? page / 2 + 1 : page + 1;
            const unsigned side = duplex ? page % 2 : 0;
            const SideCutCounts cut = side ? profile->RearCut : profile->FrontCut;
            // CTarro03 scans a native request as asked: no sensor edges, nothing to cut.
            const bool edges = std::string(c.name) != "CTarro03";
            EXPECT_EQ(edges, cut.dwTop != 0);
            EXPECT_EQ(edges, cut.dwLeft + cut.dwRight != 0);
            const size_t deviceBpl = (size_t)dev.PixelNum * channels;

            Page got = ReadPage();
            ASSERT_EQ(1, got.result) << "page " << page << " status " << got.status;
            // Both sides keep the device's lines less the top cut: the front, whose sensor meets
            // the sheet first, loses its last lines, the rear its first, so both start at the
            // same paper line; the caller's lines come first.
            ASSERT_LE(Lines32(caller), Lines32(dev) - cut.dwTop) << "page " << page;
            ASSERT_EQ(callerBpl * (Lines32(dev) - cut.dwTop), got.bytes.size()) << "page " << page;
            for (size_t i = 0; i < got.bytes.size(); ++i) {
                const size_t line = i / callerBpl;
                const size_t x = i % callerBpl;
                const size_t skipped = side == 0 ? 0 : cut.dwTop;
                const unsigned long long offset = (line + skipped) * deviceBpl + cut.dwLeft * channels + x;
                ASSERT_EQ(usbsim_scan_pattern_byte(sheet, side, deviceBpl, offset), got.bytes[i])
                    << "page " << page << " line " << line << " byte " << x;
            }
            EXPECT_EQ(1, StopScan()) << "page " << page;
        }
        EXPECT_EQ(1, EndScanJob());
        TerminateDriver();
        szTargetDeviceName[0] = '\0';
        usbsim_reset();
    }
}

// The compressing models scan a colour or gray request as device JPEG, which the driver
// decodes into the device's lines before the stages cut and convert them: every page arrives
// in the caller's format with the simulated scanner's levels of its own sheet, also when the
// device's stream is taller than the window (its lines beyond the window are not the page).
TEST_F(Tarro01ScanTest, DeviceJpegPagesArriveDecodedInTheCallersFormat)
{
    const struct {
        const char* name;
        tagScanParameter caller;
        uint8_t grayMultiple;
        unsigned streamLines;  // lines of the device's JPEG page; 0: the window's
    } cases[] = {
        {"CQuen01", CallerParam(4, 24, 300, 300, 1, 200, 40), 1, 0},
        {"CQuen01", CallerParam(2, 8, 300, 300, 1, 2550, 60), 8, 0},
        {"CQuen02", CallerParam(2, 8, 200, 200, 1, 300, 45), 8, 0},
        {"CQuen01", CallerParam(4, 24, 300, 300, 1, 200, 88), 1, 50 * 88},
    };
    const unsigned sheets = 2;
    for (const auto& c : cases) {
        const std::string job = std::string(c.name) + " mode " + std::to_string(c.caller.ScanMode);
        SCOPED_TRACE(job);
        WatchdogStep(job + " job");
        Open(c.name, {0, 0, 0, 0}, c.grayMultiple, sheets);
        if (HasFatalFailure())
            return;
        // Counted with the simulated scanner, whose thread lives as long as it does.
        const size_t threadsBefore = ThreadCount();
        ASSERT_EQ(0, usbsim_scan_set_page_lines(device, c.streamLines));
        tagScanParameter caller = c.caller;
        ASSERT_EQ(1, SetScanParameter(&caller)) << LongStatus();
        ASSERT_EQ(1, StartScanJob());
        const unsigned channels = caller.ScanMode == 4 ? 3 : 1;
        const size_t callerBpl = (size_t)caller.PixelNum * channels;
        for (unsigned sheet = 1; sheet <= sheets; ++sheet) {
            WatchdogStep(job + " sheet " + std::to_string(sheet));
            ASSERT_EQ(1, StartScan()) << "sheet " << sheet << " status " << LongStatus();
            tagScanParameter dev;
            pScanner->GetNewScanParameter(&dev);
            EXPECT_EQ(caller.ScanMode == 4 ? 8 : 11, dev.ScanMode);
            EXPECT_EQ(0x80, dev.CompressionArgument);
            Page got = ReadPage();
            ASSERT_EQ(1, got.result) << "sheet " << sheet << " status " << got.status;
            ASSERT_EQ(callerBpl * Lines32(caller), got.bytes.size()) << "sheet " << sheet;
            // A flat page survives the lossy round trip within a step or two of its level.
            for (size_t i = 0; i < got.bytes.size(); ++i) {
                const int level = usbsim_scan_jpeg_level(sheet, 0, (unsigned)(i % channels));
                ASSERT_NEAR(level, got.bytes[i], 2) << "sheet " << sheet << " byte " << i;
            }
            EXPECT_EQ(1, StopScan()) << "sheet " << sheet;
        }
        EXPECT_EQ(1, EndScanJob());
        EXPECT_TRUE(ThreadsBackTo(threadsBefore));
        TerminateDriver();
        szTargetDeviceName[0] = '\0';
        usbsim_reset();
    }
}

// A cancel while the device sends a JPEG page ends that page with the cancel status, feeds
// no further sheet and leaves no thread behind.
TEST_F(Tarro01ScanTest, CancelDuringADeviceJpegPage)
{
    Open("CQuen01", {0, 0, 0, 0}, 1, 3);
    if (HasFatalFailure())
        return;
    // Counted with the simulated scanner, whose thread lives as long as it does.
    const size_t threadsBefore = ThreadCount();
    tagScanParameter caller = CallerParam(4, 24, 300, 300, 1, 600, 900);
    ASSERT_EQ(1, SetScanParameter(&caller)) << LongStatus();
    ASSERT_EQ(1, StartScanJob());
    ASSERT_EQ(0, usbsim_scan_park(device, 0x28, 0, 1));
    ASSERT_EQ(1, StartScan());
    ASSERT_EQ(1, usbsim_scan_wait_parked(device, 5000));
    DoCancel();
    usbsim_scan_release(device);
    Page got = ReadPage();
    EXPECT_EQ(0, got.result);
    EXPECT_EQ(2010u, got.status);
    StopScan();
    EXPECT_EQ(1, EndScanJob());
    EXPECT_EQ(2, usbsim_scan_sheets_left(device));
    EXPECT_TRUE(ThreadsBackTo(threadsBefore));
}

// The decoding thread on its own pipes: a page whose stream is cut short, is no JPEG at all or
// is narrower than the device's line fails with a status before its end of page instead of
// reaching the caller as lines, and the next good page still comes through whole.
TEST_F(Tarro01ScanTest, CorruptDeviceJpegPageFailsWithAStatus)
{
    Open("CQuen01", {0, 0, 0, 0}, 1, 1);
    if (HasFatalFailure())
        return;
    const unsigned width = 40;
    const unsigned height = 24;
    const unsigned char level[3] = {200, 120, 40};
    const std::vector<unsigned char> good = FlatJpeg(width, height, level);
    const std::vector<unsigned char> narrow = FlatJpeg(width - 8, height, level);
    // Cut inside the entropy-coded data, so the headers still read.
    size_t scan = 0;
    while (scan + 1 < good.size() && !(good[scan] == 0xFF && good[scan + 1] == 0xDA))
        ++scan;
    ASSERT_LT(scan + 1, good.size());
    const struct {
        const char* name;
        std::vector<unsigned char> stream;
    } pages[] = {
        {"cut short", std::vector<unsigned char>(good.begin(), good.begin() + (scan + good.size()) / 2)},
        {"no JPEG", std::vector<unsigned char>(600, 0x5A)},
        {"narrow", narrow},
        {"good", good},
    };
    std::memset(&gNewScanParameter, 0, sizeof gNewScanParameter);
    gNewScanParameter.ScanMode = 8;
    gNewScanParameter.BitPerPixel = 24;
    gNewScanParameter.PixelNum = width;
    gNewScanParameter.LineNum = height;
    std::memset(&gSaveScanParameter, 0, sizeof gSaveScanParameter);
    gSaveScanParameter.ScanMode = 4;
    dwNewBytesPerLine = width * 3;
    dwScanBufferSize = dwDefaultIOSize = 1024;
    dwPipeMemoryUsageDivider = 2;
    i64PipeDiskModeHardLimit = 0x8000000;
    CExtPipe in(1 << 20, 1 << 22);
    CExtPipe out(1 << 20, 1 << 22);
    pJpegDecodeInputPipe = &in;
    pJpegDecodeOutputPipe = &out;
    std::atomic<bool> done{false};
    std::thread decoder([&done]() {
        JpegDecodeThread(nullptr);
        done = true;
    });
    for (const auto& page : pages) {
        // Two pieces, as a device may split a page over several transfers.
        const uint32_t first = (uint32_t)page.stream.size() / 3;
        const uint32_t pieces[2][2] = {{0, first}, {first, (uint32_t)page.stream.size() - first}};
        for (const auto& piece : pieces) {
            T_PIPE_PACKET h{};
            h.type = PIPE_PACKET_IMAGE;
            h.dwSize = h.dwEffectiveSize = piece[1];
            in.Write(sizeof h, &h);
            in.Write(piece[1], page.stream.data() + piece[0]);
        }
        T_PIPE_PACKET info{};
        info.type = PIPE_PACKET_JPEG_INFO;
        info.dwSize = PIPE_JPEG_INFO_SIZE;
        const unsigned char payload[PIPE_JPEG_INFO_SIZE] = {};
        in.Write(sizeof info, &info);
        in.Write(sizeof payload, payload);
        T_PIPE_PACKET eop{};
        eop.type = PIPE_PACKET_END_OF_PAGE;
        in.Write(sizeof eop, &eop);
        in.IncreasePageCount();
    }
    T_PIPE_PACKET stop{};
    stop.type = PIPE_PACKET_RELEASE_UNIT;
    stop.blEndJob = 1;
    in.Write(sizeof stop, &stop);

    for (int i = 0; i < 1000 && !done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done) {
        ADD_FAILURE() << "decoding thread hangs";
        std::abort();
    }
    decoder.join();
    pJpegDecodeInputPipe = pJpegDecodeOutputPipe = nullptr;

    for (const auto& page : pages) {
        SCOPED_TRACE(page.name);
        const bool ok = std::string(page.name) == "good";
        std::vector<unsigned char> lines;
        uint32_t status = 0;
        uint32_t statusLong = 0;
        for (;;) {
            T_PIPE_PACKET h;
            ASSERT_TRUE(out.Read(sizeof h, &h));
            if (h.type == PIPE_PACKET_END_OF_PAGE)
                break;
            ASSERT_EQ(PIPE_PACKET_IMAGE, h.type);
            if (h.dwStatus) {
                status = h.dwStatus;
                statusLong = h.dwStatusLong;
            }
            std::vector<unsigned char> data(h.dwSize);
            ASSERT_TRUE(out.Read(h.dwSize, data.data()));
            lines.insert(lines.end(), data.begin(), data.end());
        }
        if (ok) {
            EXPECT_EQ(0u, status);
            ASSERT_EQ((size_t)width * 3 * height, lines.size());
            for (size_t i = 0; i < lines.size(); ++i)
                ASSERT_NEAR(level[i % 3], lines[i], 2) << "byte " << i;
        } else {
            EXPECT_EQ(157u, status);
            EXPECT_EQ(2010u, statusLong);
        }
    }
    T_PIPE_PACKET last;
    ASSERT_TRUE(out.Read(sizeof last, &last));
    EXPECT_EQ(PIPE_PACKET_RELEASE_UNIT, last.type);
    EXPECT_EQ(1, last.blEndJob);
    EXPECT_EQ(0, out.GetDataSize());
}

// Lines a device sends uncompressed, in a mode the compressing models do not turn into JPEG,
// go through the decoding thread untouched.
TEST_F(Tarro01ScanTest, UncompressedLinesPassTheDecodingThreadUntouched)
{
    Open("CQuen01", {0, 0, 0, 0}, 1, 1);
    if (HasFatalFailure())
        return;
    std::memset(&gNewScanParameter, 0, sizeof gNewScanParameter);
    gNewScanParameter.ScanMode = 6;
    gNewScanParameter.BitPerPixel = 16;
    dwScanBufferSize = dwDefaultIOSize = 256;
    dwPipeMemoryUsageDivider = 2;
    i64PipeDiskModeHardLimit = 0x8000000;
    CExtPipe in(1 << 20, 1 << 22);
    CExtPipe out(1 << 20, 1 << 22);
    pJpegDecodeInputPipe = &in;
    pJpegDecodeOutputPipe = &out;
    std::atomic<bool> done{false};
    std::thread decoder([&done]() {
        JpegDecodeThread(nullptr);
        done = true;
    });
    std::vector<unsigned char> lines(1000);
    for (size_t i = 0; i < lines.size(); ++i)
        lines[i] = (unsigned char)(i * 7 + 3);
    T_PIPE_PACKET packets[3] = {};
    packets[0].type = PIPE_PACKET_IMAGE;
    packets[0].dwSize = packets[0].dwEffectiveSize = (uint32_t)lines.size();
    packets[1].type = PIPE_PACKET_END_OF_PAGE;
    packets[2].type = PIPE_PACKET_RELEASE_UNIT;
    packets[2].blEndJob = 1;
    in.Write(sizeof packets[0], &packets[0]);
    in.Write((uint32_t)lines.size(), lines.data());
    in.IncreasePageCount();
    in.Write(sizeof packets[1], &packets[1]);
    in.Write(sizeof packets[2], &packets[2]);
    for (int i = 0; i < 1000 && !done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done) {
        ADD_FAILURE() << "decoding thread hangs";
        std::abort();
    }
    decoder.join();
    pJpegDecodeInputPipe = pJpegDecodeOutputPipe = nullptr;

    for (const T_PIPE_PACKET& sent : packets) {
        T_PIPE_PACKET h;
        ASSERT_TRUE(out.Read(sizeof h, &h));
        EXPECT_EQ(0, std::memcmp(&sent, &h, sizeof h)) << "packet type " << sent.type;
        std::vector<unsigned char> data(h.dwSize);
        ASSERT_TRUE(out.Read(h.dwSize, data.data()));
        if (sent.type == PIPE_PACKET_IMAGE) {
            EXPECT_EQ(lines, data);
        }
    }
    EXPECT_EQ(0, out.GetDataSize());
    EXPECT_EQ(1u, out.GetPageCount());
}

// Two-sided transfer of the compressing models has no decoding path: the job is refused at
// its first page as an unknown pipe topology, and the same scanner then serves a new job's
// start and end as before.
TEST_F(Tarro01ScanTest, DeviceJpegTwoSidedJobIsRefusedAsUnknownTopology)
{
    Open("CQuen01", {0, 0, 0, 0}, 1, 2);
    if (HasFatalFailure())
        return;
    tagScanParameter caller = CallerParam(4, 24, 300, 300, 4, 200, 40);
    caller.ExtScanParam |= 0x0800;
    ASSERT_EQ(1, SetScanParameter(&caller)) << LongStatus();
    ASSERT_EQ(1, StartScanJob());
    EXPECT_EQ(0, StartScan());
    EXPECT_EQ(2006u, LongStatus());
    EXPECT_EQ(2, usbsim_scan_sheets_left(device)) << "no sheet fed";
    EndScanJob();
    ASSERT_EQ(1, SetScanParameter(&caller)) << LongStatus();
    EXPECT_EQ(1, StartScanJob());
    EXPECT_EQ(1, EndScanJob());
}

}
