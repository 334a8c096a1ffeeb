// Scan jobs whose sides or pages come in the device's other shapes, end to end through the
// exported functions: separate front and rear reads, two pages after one SCAN, device JPEG
// pages (decoded with libjpeg and compared with the levels the scanner encoded) and
// continuous scans that feed sheet after sheet after a single SCAN.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>

#include <jpeglib.h>

#include "test_scanjob_support.h"
#include "vlapi_scan.h"

namespace {

constexpr unsigned kTarro01Row = 0x60;
constexpr unsigned kTarro03Row = 0x6A;
constexpr unsigned kTarro07Row = 0x10;

tagScanParameter Request(unsigned pixels, unsigned lines, unsigned method, unsigned mode)
{
    tagScanParameter p;
    std::memset(&p, 0, sizeof p);
    p.XRes = p.YRes = 300;
    p.Width = (uint16_t)pixels;
    p.Length = (uint16_t)lines;
    p.PixelNum = (uint16_t)pixels;
    p.LineNum = (uint16_t)lines;
    p.ScanMode = (uint8_t)mode;
    p.BitPerPixel = (mode == 4 || (mode >= 7 && mode <= 9)) ? 24 : 8;
    p.ScanMethod = (uint8_t)method;
    p.EnableBatchScan = 1;
    return p;
}

struct Decoded {
    bool ok = false;
    unsigned width = 0;
    unsigned height = 0;
    unsigned components = 0;
    std::vector<unsigned char> pixels;
};

Decoded Decode(const std::vector<unsigned char>& file)
{
    Decoded d;
    if (file.empty())
        return d;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    // A broken stream must fail the test, not end the program.
    error.error_exit = [](j_common_ptr c) { throw std::runtime_error(std::to_string(c->err->msg_code)); };
    jpeg_create_decompress(&cinfo);
    try {
        jpeg_mem_src(&cinfo, file.data(), (unsigned long)file.size());
        jpeg_read_header(&cinfo, TRUE);
        jpeg_start_decompress(&cinfo);
        d.width = cinfo.output_width;
        d.height = cinfo.output_height;
        d.components = (unsigned)cinfo.output_components;
        d.pixels.resize((size_t)d.width * d.height * d.components);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = d.pixels.data() + (size_t)cinfo.output_scanline * d.width * d.components;
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        d.ok = true;
    } catch (const std::runtime_error&) {
        d.ok = false;
    }
    jpeg_destroy_decompress(&cinfo);
    return d;
}

// Largest distance of any decoded component from the level the scanner encoded.
int LevelError(const Decoded& d, unsigned sheet, unsigned side)
{
    int worst = 0;
    for (size_t i = 0; i < d.pixels.size(); ++i) {
        const int want = usbsim_scan_jpeg_level(sheet, side, (unsigned)(i % d.components));
        worst = std::max(worst, std::abs(int(d.pixels[i]) - want));
    }
    return worst;
}

// Reads a continuous job's pages: every call ends at a page end (flag bit 30), a page ends with
// 0x82 and its bit 0 tells whether paper follows.
std::vector<std::vector<unsigned char>> ReadContinuous(unsigned chunk, unsigned long long& status)
{
    std::vector<std::vector<unsigned char>> pages(1);
    std::vector<unsigned char> buffer(chunk);
    status = 0;
    for (int guard = 0; guard < 100000; ++guard) {
        IOStatus2 s;
        std::memset(&s, 0, sizeof s);
        s.dwSize = 87;
        s.dwFlags = (1u << 30) | (1u << 28);
        s.pBuffer = buffer.data();
        s.dwBufferSize = chunk;
        const int r = ReadScanEx2(&s);
        if (r == 0 && dwStatusLong != 0) {
            status = LongStatus();
            return pages;
        }
        pages.back().insert(pages.back().end(), buffer.begin() + s.dwEffectiveOffset,
                            buffer.begin() + s.dwEffectiveOffset + s.dwEffectiveSize);
        if ((s.bStatus[0] & 0x82) == 0x82) {
            if (!(s.bStatus[0] & 0x01))
                return pages;
            pages.emplace_back();
        }
    }
    status = ~0ull;
    return pages;
}

class ScanSidesTest : public SimTest {
protected:
    // row: a row of the all-profiles table, or -1 for the registered scanner.
    // inquiry: (byte, value) pairs over the simulated scanner's record.
    void Open(int row, unsigned sheets, int layout = USBSIM_SCAN_INTERLEAVED,
              std::initializer_list<std::pair<unsigned, unsigned char>> inquiry = {})
    {
        usbsim_device_config config;
        usbsim_device_config_init(&config);
        if (row >= 0)
            config.product_id = (unsigned short)(0x7B00 + row);
        config.inquiry[0][129] |= 0x08;  // device JPEG
        for (const auto& byte : inquiry)
            config.inquiry[0][byte.first] = byte.second;
        device = usbsim_add_device(&config);
        ASSERT_GT(device, 0);
        ASSERT_EQ(0, usbsim_scan_load(device, sheets));
        ASSERT_EQ(0, usbsim_scan_set_duplex_layout(device, layout));
        ASSERT_EQ(1, InitializeDriver());
        if (row >= 0) {
            char name[32];
            snprintf(name, sizeof name, "usb:0x%04X:0x%04X", KELVADRV_USB_VENDOR_ID, config.product_id);
            ASSERT_EQ(1, SelectDevice(name));
        }
        ASSERT_EQ(1, InitializeScanner());
        std::thread([] {}).join();
        threadsBefore = ThreadCount();
    }
    // A fresh bus and driver for another device within one test.
    void Reopen(int row, unsigned sheets, int layout)
    {
        TerminateDriver();
        szTargetDeviceName[0] = '\0';
        usbsim_reset();
        usbsim_set_timeout_cap(50);
        Open(row, sheets, layout);
    }
    void Start(tagScanParameter p)
    {
        ASSERT_EQ(1, SetScanParameter(&p)) << LongStatus();
        ASSERT_EQ(1, StartScanJob()) << LongStatus();
        usbsim_transcript_clear();
    }
    void TearDown() override
    {
        EndScanJob();
        SimTest::TearDown();
        szTargetDeviceName[0] = '\0';
    }
    int device = 0;
    size_t threadsBefore = 0;
};

// Reads a job's pages of one or two sides as the caller would, page after page.
std::vector<Page> ReadPages(unsigned pages, unsigned chunk)
{
    std::vector<Page> got;
    for (unsigned page = 0; page < pages; ++page) {
        WatchdogStep("page " + std::to_string(page));
        if (StartScan() != 1) {
            Page failed;
            failed.result = 0;
            failed.status = LongStatus();
            got.push_back(failed);
            break;
        }
        got.push_back(ReadPage(chunk));
        StopScan();
        if (got.back().result != 1)
            break;
    }
    return got;
}

struct JpegCase {
    const char* name;
    int row;
    unsigned method;
    unsigned mode;
    unsigned releases;  // RELEASE UNIT commands for two sheets
};

class DeviceJpegPages : public ScanSidesTest, public ::testing::WithParamInterface<JpegCase> {};

// The device's JPEG stream reaches the caller whole: every page decodes to the window's size
// with the levels of its own sheet and side; one SCAN per sheet, also when one SCAN brings
// both sides one after the other.
TEST_P(DeviceJpegPages, DecodeToTheirSheetAndSide)
{
    const JpegCase& c = GetParam();
    Open(c.row, 2);
    Start(Request(200, 96, c.method, c.mode));
    const bool duplex = c.method == 4;
    const unsigned pages = duplex ? 4 : 2;
    const std::vector<Page> got = ReadPages(pages, 700);
    ASSERT_EQ(pages, got.size());
    for (unsigned page = 0; page < pages; ++page) {
        ASSERT_EQ(1, got[page].result) << "page " << page << " status " << got[page].status;
        const Decoded d = Decode(got[page].bytes);
        ASSERT_TRUE(d.ok) << "page " << page;
        EXPECT_EQ(200u, d.width);
        EXPECT_EQ(96u, d.height);
        EXPECT_EQ(c.mode == 11 ? 1u : 3u, d.components);
        EXPECT_LE(LevelError(d, duplex ? page / 2 + 1 : page + 1, duplex ? page % 2 : 0), 2) << "page " << page;
    }
    EXPECT_EQ(1, EndScanJob());
    EXPECT_EQ(2u, CountOpcode(0x1B));
    EXPECT_EQ(std::vector<int>(c.releases, 0), ReleaseModes());
    EXPECT_TRUE(ThreadsBackTo(threadsBefore));
}

INSTANTIATE_TEST_SUITE_P(Modes, DeviceJpegPages,
                         ::testing::Values(JpegCase{"Colour", -1, 1, 8, 2}, JpegCase{"Gray", -1, 1, 11, 2},
                                           JpegCase{"BothSidesAfterOneScan", (int)kTarro03Row, 4, 8, 2}),
                         [](const ::testing::TestParamInfo<JpegCase>& info) { return info.param.name; });

// A model with the JPEG thread hands the caller JFIF files the writer joined from the
// device's pieces; each decodes to exactly what the device's own stream decodes to.
TEST_F(ScanSidesTest, JfifPagesDecodeAsTheDevicesStream)
{
    Open(-1, 2);
    Start(Request(200, 96, 1, 8));
    const std::vector<Page> fromDevice = ReadPages(2, 4096);
    ASSERT_EQ(1, EndScanJob());
    ASSERT_EQ(2u, fromDevice.size());

    // The registered model with the JPEG thread's feature added.
    AddProfileFeature(67);
    ASSERT_TRUE(pScanner->GetFeature(DF(67)));

    usbsim_scan_load(device, 2);
    Start(Request(200, 96, 1, 8));
    const std::vector<Page> jfif = ReadPages(2, 333);
    ASSERT_EQ(2u, jfif.size());
    for (unsigned page = 0; page < 2; ++page) {
        ASSERT_EQ(1, fromDevice[page].result);
        ASSERT_EQ(1, jfif[page].result) << "page " << page << " status " << jfif[page].status;
        ASSERT_GE(jfif[page].bytes.size(), 4u);
        EXPECT_EQ(0xFF, jfif[page].bytes[0]);
        EXPECT_EQ(0xD8, jfif[page].bytes[1]);
        const Decoded reference = Decode(fromDevice[page].bytes);
        const Decoded written = Decode(jfif[page].bytes);
        ASSERT_TRUE(reference.ok && written.ok) << "page " << page;
        EXPECT_EQ(reference.width, written.width);
        EXPECT_EQ(reference.height, written.height);
        EXPECT_TRUE(reference.pixels == written.pixels) << "page " << page;
        EXPECT_LE(LevelError(written, page + 1, 0), 2);
    }
    EXPECT_EQ(1, EndScanJob());
    EXPECT_TRUE(ThreadsBackTo(threadsBefore));
}

// A model that reads the rear side with a READ of its own: each side comes from its own
// reads and ends by its own sense, short of the window's length.
TEST_F(ScanSidesTest, SeparateSidesEachEndByTheirOwnSense)
{
    Open(kTarro03Row, 2);
    // As a black-box run's configuration file sets it.
    EXPECT_EQ(-1, usbsim_scan_configure(device, "duplex=sideways"));
    ASSERT_EQ(0, usbsim_scan_configure(device, "duplex=separate page_lines=70"));
    Start(Request(200, 100, 4, 4));
    const std::vector<Page> got = ReadPages(4, 1000);
    ASSERT_EQ(4u, got.size());
    for (unsigned page = 0; page < 4; ++page) {
        ASSERT_EQ(1, got[page].result) << "page " << page << " status " << got[page].status;
        EXPECT_EQ(600u * 70, got[page].bytes.size()) << "page " << page;
        EXPECT_EQ(-1, Mismatch(got[page].bytes, page / 2 + 1, page % 2, 600)) << "page " << page;
    }
    EXPECT_EQ(1, EndScanJob());
    EXPECT_EQ(2u, CountOpcode(0x1B));
    EXPECT_EQ(std::vector<int>(2, 0), ReleaseModes());
    size_t reads = 0;
    for (const auto& e : Transcript())
        reads += e.command[0] == 0x28 && e.command[2] == 0;
    EXPECT_EQ(0u, reads % 2) << "front and rear reads come in pairs";
    EXPECT_TRUE(ThreadsBackTo(threadsBefore));
}

struct ContinuousCase {
    const char* name;
    int row;
    bool carry;  // the device runs on into the next sheet's page
    unsigned lines;  // of every page
    unsigned multifeedSheet = 0;  // a multifeed the job is asked to go on after, 0 for none
};

class ContinuousPages : public ScanSidesTest, public ::testing::WithParamInterface<ContinuousCase> {};

// One SCAN feeds every sheet; each page is whole, whether the device stops at a page end,
// the transfer runs on into the next page, or several pages end in one transfer.
TEST_P(ContinuousPages, OneScanFeedsEverySheet)
{
    const ContinuousCase& c = GetParam();
    const unsigned sheets = 5;
    Open(c.row, sheets);
    usbsim_scan_set_page_lines(device, c.lines);
    usbsim_scan_set_continuous_carry(device, c.carry);
    tagScanParameter p = Request(200, 100, 1, 4);
    p.ExtScanParam |= 0x2000;
    if (c.multifeedSheet) {
        usbsim_scan_set_event(device, USBSIM_SCAN_MULTIFEED, c.multifeedSheet, 388);
        p.ExtScanParam |= 0x0400;
    }
    Start(p);
    ASSERT_EQ(1, StartScan()) << LongStatus();
    unsigned long long status = 0;
    const auto pages = ReadContinuous(4096, status);
    EXPECT_EQ(0u, status);
    ASSERT_EQ(sheets, pages.size());
    for (unsigned page = 0; page < sheets; ++page) {
        EXPECT_EQ(600u * c.lines, pages[page].size()) << "page " << page;
        EXPECT_EQ(-1, Mismatch(pages[page], page + 1, 0, 600)) << "page " << page;
    }
    EXPECT_EQ(1, EndScanJob());
    EXPECT_EQ(1u, CountOpcode(0x1B));
    EXPECT_EQ(0, usbsim_scan_sheets_left(device));
    EXPECT_TRUE(ThreadsBackTo(threadsBefore));
}

INSTANTIATE_TEST_SUITE_P(Devices, ContinuousPages,
                         ::testing::Values(ContinuousCase{"StopsAtThePageEnd", -1, false, 150},
                                           ContinuousCase{"RunsOnIntoTheNextPage", (int)kTarro03Row, true, 150},
                                           ContinuousCase{"SeveralPageEndsInOneTransfer", (int)kTarro03Row, true, 30},
                                           ContinuousCase{"R2EndOfPageStyle", (int)kTarro01Row, true, 150},
                                           ContinuousCase{"GoesOnAfterAMultifeed", -1, false, 20, 2}),
                         [](const ::testing::TestParamInfo<ContinuousCase>& info) { return info.param.name; });

// The page end of the last sheet ends a continuous job at its StopScan, wherever that page
// end fell in a transfer (so for stacks of several sizes); the next StartScan then finds the
// feeder empty.
TEST_F(ScanSidesTest, TheLastSheetsPageEndEndsAContinuousJob)
{
    Open(kTarro03Row, 0);
    usbsim_scan_set_page_lines(device, 30);
    usbsim_scan_set_continuous_carry(device, 1);
    tagScanParameter p = Request(200, 100, 1, 4);
    p.ExtScanParam |= 0x2000;
    for (unsigned sheets = 1; sheets <= 5; ++sheets) {
        WatchdogStep("job of " + std::to_string(sheets) + " sheets");
        ASSERT_EQ(0, usbsim_scan_load(device, sheets));
        Start(p);
        ASSERT_EQ(1, StartScan()) << LongStatus();
        unsigned long long status = 0;
        EXPECT_EQ(sheets, ReadContinuous(4096, status).size()) << sheets << " sheets";
        EXPECT_EQ(0u, status) << sheets << " sheets";
        EXPECT_EQ(1, StopScan()) << sheets << " sheets, status " << LongStatus();
        EXPECT_EQ(0, StartScan()) << sheets << " sheets";
        EXPECT_EQ(105u, ShortStatus()) << sheets << " sheets";
        EXPECT_EQ(2015u, LongStatus()) << sheets << " sheets";
        EXPECT_EQ(1, EndScanJob()) << sheets << " sheets";
        EXPECT_TRUE(ThreadsBackTo(threadsBefore)) << sheets << " sheets";
    }
}

// Page-end offsets a device reports past its transfer, backwards or past the data not yet
// sent never make a packet reach outside the I/O buffer; the job goes on and ends.
TEST_F(ScanSidesTest, PageEndOffsetsOutsideTheTransferAreBounded)
{
    Open(kTarro03Row, 4);
    usbsim_scan_set_page_lines(device, 30);
    usbsim_scan_set_continuous_carry(device, 1);
    const unsigned offsets[] = {18000, 0x7FFFFFF0u, 100, 0xFFFFFFF0u};
    ASSERT_EQ(0, usbsim_scan_override_page_ends(device, offsets, 4));
    tagScanParameter p = Request(200, 100, 1, 4);
    p.ExtScanParam |= 0x2000;
    Start(p);
    ASSERT_EQ(1, StartScan()) << LongStatus();
    unsigned long long status = 0;
    const auto pages = ReadContinuous(4096, status);
    EXPECT_EQ(0u, status);
    ASSERT_GE(pages.size(), 2u);
    EXPECT_EQ(600u * 30, pages[0].size());
    EXPECT_EQ(-1, Mismatch(pages[0], 1, 0, 600));
    EXPECT_EQ(1, EndScanJob());
    EXPECT_TRUE(ThreadsBackTo(threadsBefore));
}

struct DuplexCase {
    const char* name;
    int row;
    int layout;
    unsigned blockLines;  // inquiry bytes 142-143; 0 keeps the device's one line
    unsigned char byte91;
    unsigned lines;  // of the request; 0 asks for unlimited length
    std::vector<unsigned> sheetLines;  // each sheet's page lines; 0 takes the request's
    unsigned long long failure;  // the long status a page fails with, 0 when every page is whole
    bool filePipes;  // a cache size so small that every pipe lives in a file
};

class DuplexPages : public ScanSidesTest, public ::testing::WithParamInterface<DuplexCase> {};

// Every page of a duplex job is its own sheet's side, whole, in order: interleave blocks that do
// not divide the page (the last pair short), blocks larger than the page, and unlimited-length
// pages whose later sheet is longer than the rear side's ring, in each way the sides come.
// Top cuts of a profile that evens out its sensors take the same lines off both sides.
TEST_P(DuplexPages, EachPageIsItsSheetsSide)
{
    const DuplexCase& c = GetParam();
    const unsigned sheets = (unsigned)c.sheetLines.size();
    Open(c.row, sheets, c.layout,
         {{142, (unsigned char)(c.blockLines >> 8)}, {143, (unsigned char)c.blockLines}, {91, c.byte91}});
    for (unsigned sheet = 0; sheet < sheets; ++sheet)
        usbsim_scan_set_sheet_lines(device, sheet + 1, c.sheetLines[sheet]);
    if (c.filePipes) {
        tagBatchScanParameter batch;
        std::memset(&batch, 0, sizeof batch);
        batch.dwMaximumCacheSize = 2;
        SetBatchScanParameter(&batch);
    }
    tagScanParameter p = Request(200, c.lines ? c.lines : 100, 4, 4);
    if (c.lines == 0)
        p.LineNum = p.HiWordLineNum = p.Length = p.HiWordLength = 0xFFFF;
    Start(p);
    const std::vector<Page> got = ReadPages(2 * sheets, 50000);
    if (c.failure) {
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(0, got.back().result);
        EXPECT_EQ(c.failure, got.back().status);
    } else {
        ASSERT_EQ(2 * sheets, got.size());
    }
    const unsigned long bpl = 600;
    unsigned long cut = ~0ul;  // lines a profile took off each side, the same on every page
    for (unsigned page = 0; page < got.size(); ++page) {
        if (got[page].result != 1)
            continue;
        const unsigned sheet = page / 2 + 1;
        const unsigned side = page % 2;
        const unsigned long lines = c.sheetLines[sheet - 1] ? c.sheetLines[sheet - 1] : c.lines;
        ASSERT_EQ(0u, got[page].bytes.size() % bpl) << "page " << page;
        const unsigned long kept = got[page].bytes.size() / bpl;
        ASSERT_LE(kept, lines) << "page " << page;
        if (cut == ~0ul)
            cut = lines - kept;
        EXPECT_EQ(lines - cut, kept) << "page " << page;
        // The front keeps its first lines, the rear its last (both start at the same paper line).
        const unsigned long first = side == 1 ? cut : 0;
        for (unsigned long i = 0; i < got[page].bytes.size(); ++i) {
            if (got[page].bytes[i] != usbsim_scan_pattern_byte(sheet, side, bpl, first * bpl + i)) {
                ADD_FAILURE() << "page " << page << " (sheet " << sheet << " side " << side
                              << ") differs at line " << i / bpl;
                break;
            }
        }
    }
    if (cut != ~0ul) {
        EXPECT_EQ(c.row == (int)kTarro01Row, cut != 0);
    }
    EndScanJob();
    EXPECT_TRUE(ThreadsBackTo(threadsBefore));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, DuplexPages,
    ::testing::Values(
        DuplexCase{"BlockOfThreeOn52Lines", -1, USBSIM_SCAN_INTERLEAVED, 3, 0, 52, {0, 0, 0}, 0, false},
        DuplexCase{"BlockOfSevenOn100Lines", -1, USBSIM_SCAN_INTERLEAVED, 7, 0, 100, {0, 0, 0}, 0, false},
        DuplexCase{"BlockOfSevenOn52LinesTarro07", (int)kTarro07Row, USBSIM_SCAN_INTERLEAVED, 7, 0, 52, {0, 0, 0}, 0, false},
        DuplexCase{"BlockAboveThePage", -1, USBSIM_SCAN_INTERLEAVED, 64, 0, 52, {0, 0}, 0, false},
        DuplexCase{"OddBlockOf60001", -1, USBSIM_SCAN_INTERLEAVED, 60001, 8, 52, {0, 0}, 2005, false},
        DuplexCase{"OddBlockOf65533", -1, USBSIM_SCAN_INTERLEAVED, 65533, 8, 52, {0, 0}, 2005, false},
        DuplexCase{"UnlimitedInterleaved", -1, USBSIM_SCAN_INTERLEAVED, 0, 0, 0, {3000, 16000}, 0, false},
        DuplexCase{"UnlimitedSeparateSides", (int)kTarro03Row, USBSIM_SCAN_SEPARATE, 0, 0, 0, {3000, 16000}, 0, false},
        DuplexCase{"UnlimitedInterleavedWithStages", (int)kTarro01Row, USBSIM_SCAN_INTERLEAVED, 0, 0, 0,
                   {3000, 16000}, 0, false},
        DuplexCase{"UnlimitedInterleavedInFilePipes", -1, USBSIM_SCAN_INTERLEAVED, 0, 0, 0, {3000, 16000}, 0, true},
        DuplexCase{"UnlimitedSeparateSidesInFilePipes", (int)kTarro03Row, USBSIM_SCAN_SEPARATE, 0, 0, 0, {3000, 16000}, 0,
                   true},
        DuplexCase{"UnlimitedInterleavedWithStagesEqualSheets", (int)kTarro01Row, USBSIM_SCAN_INTERLEAVED, 0, 0, 0,
                   {1000, 1000}, 0, false}),
    [](const ::testing::TestParamInfo<DuplexCase>& info) { return info.param.name; });

// An interleave block whose front and rear pair does not fit one READ's 24-bit length passes
// the parameter check (the record is fine; the model's block is what cannot be read) and is
// refused at the job's start: StartScan returns 0 with 151/2005 before any sheet is fed or any
// thread started, and a record whose pair fits then scans.
TEST_F(ScanSidesTest, BlockPairAboveOneReadIsRefusedAtTheJobStart)
{
    Open(-1, 1, USBSIM_SCAN_INTERLEAVED, {{142, 0xFF}, {143, 0xFE}, {91, 8}});
    // Colour: 600 bytes a line, a pair of blocks of 65534 lines far above 0xFFFFFF bytes.
    tagScanParameter p = Request(200, 52, 4, 4);
    ASSERT_EQ(1, SetScanParameter(&p)) << LongStatus();
    ASSERT_EQ(1, StartScanJob());
    usbsim_transcript_clear();
    EXPECT_EQ(0, StartScan());
    EXPECT_EQ(151u, ShortStatus());
    EXPECT_EQ(2005u, LongStatus());
    EXPECT_EQ(0u, CountOpcode(0x1B));
    EXPECT_EQ(1, usbsim_scan_sheets_left(device));
    EXPECT_TRUE(ThreadsBackTo(threadsBefore));
    EXPECT_EQ(1, EndScanJob());

    p = Request(200, 52, 4, 0);
    p.BitPerPixel = 1;
    Start(p);
    const std::vector<Page> got = ReadPages(2, 50000);
    ASSERT_EQ(2u, got.size());
    for (unsigned side = 0; side < 2; ++side) {
        ASSERT_EQ(1, got[side].result) << "side " << side << " " << got[side].status;
        EXPECT_GE(got[side].bytes.size(), 52u * 25) << "side " << side;
        EXPECT_EQ(-1, Mismatch(got[side].bytes, 1, side, 25)) << "side " << side;
    }
    EXPECT_EQ(1, EndScanJob());
}

// A cancel while the caller reads the long sheet's front page, its rear side still growing in
// the driver, ends that page with 159/2010 and the job within the cancel's time, in each way
// the sides come; the sheet before it was delivered whole.
TEST_F(ScanSidesTest, CancelDuringALongUnlimitedDuplexSheet)
{
    const struct {
        int row;
        int layout;
    } shapes[] = {{-1, USBSIM_SCAN_INTERLEAVED},
                  {(int)kTarro03Row, USBSIM_SCAN_SEPARATE},
                  {(int)kTarro01Row, USBSIM_SCAN_INTERLEAVED}};
    for (const auto& shape : shapes) {
        WatchdogStep("row " + std::to_string(shape.row));
        Reopen(shape.row, 3, shape.layout);
        usbsim_scan_set_sheet_lines(device, 1, 400);
        // Far longer than everything the pipes before the caller hold, so the device is still
        // scanning it when the cancel comes.
        usbsim_scan_set_sheet_lines(device, 2, 40000);
        tagScanParameter p = Request(200, 100, 4, 4);
        p.LineNum = p.HiWordLineNum = p.Length = p.HiWordLength = 0xFFFF;
        Start(p);
        const std::vector<Page> first = ReadPages(2, 50000);
        ASSERT_EQ(2u, first.size()) << "row " << shape.row;
        for (unsigned side = 0; side < 2; ++side)
            ASSERT_EQ(1, first[side].result) << "row " << shape.row << " side " << side << " " << first[side].status;
        ASSERT_EQ(1, StartScan()) << "row " << shape.row;
        std::vector<unsigned char> buffer(1 << 20);
        ASSERT_EQ(1, ReadScan(nullptr, buffer.data(), (unsigned)buffer.size())) << "row " << shape.row;
        EXPECT_EQ(usbsim_scan_pattern_byte(2, 0, 600, 7), buffer[7]) << "row " << shape.row;
        DoCancel();
        const Page rest = ReadPage(50000);
        EXPECT_EQ(0, rest.result) << "row " << shape.row;
        EXPECT_EQ(2010u, rest.status) << "row " << shape.row;
        StopScan();
        EndScanJob();
        EXPECT_TRUE(ThreadsBackTo(threadsBefore)) << "row " << shape.row;
        EXPECT_EQ(1, usbsim_scan_sheets_left(device)) << "row " << shape.row;
    }
}

struct LargeBlockCase {
    const char* name;
    int row;
    unsigned mode;
    unsigned bits;
    unsigned blockLines;  // inquiry bytes 142-143, with byte 91 = 8
};

class LargeInterleaveBlocks : public ScanSidesTest, public ::testing::WithParamInterface<LargeBlockCase> {
protected:
    // One duplex sheet of 160 pixels and 40 lines, of the registered scanner or of a profile
    // whose stages sit between the de-multiplexer and the caller. With byte 91 = 8 the profile
    // pads the page to its block, so each side the device sends is far larger than the page
    // asked for, and the rear side waits whole in the driver until the caller has read the
    // front.
    void StartSheet()
    {
        const LargeBlockCase& c = GetParam();
        Open(c.row, 1, USBSIM_SCAN_INTERLEAVED,
             {{142, (unsigned char)(c.blockLines >> 8)}, {143, (unsigned char)c.blockLines}, {91, 8}});
        tagScanParameter p = Request(160, 40, 4, c.mode);
        p.BitPerPixel = (uint8_t)c.bits;
        Start(p);
    }
    unsigned long BytesPerLine() const { return 160ul * GetParam().bits / 8; }
};

// Both sides arrive whole and right: the rear side is kept whole while the caller reads the
// front, however much the padding made it grow.
TEST_P(LargeInterleaveBlocks, BothSidesArriveWhole)
{
    StartSheet();
    const std::vector<Page> got = ReadPages(2, 1 << 16);
    ASSERT_EQ(2u, got.size());
    for (unsigned side = 0; side < 2; ++side) {
        ASSERT_EQ(1, got[side].result) << "side " << side << " " << got[side].status;
        EXPECT_EQ(0u, got[side].bytes.size() % BytesPerLine()) << "side " << side;
        EXPECT_GE(got[side].bytes.size(), 40 * BytesPerLine()) << "side " << side;
        EXPECT_EQ(-1, Mismatch(got[side].bytes, 1, side, BytesPerLine())) << "side " << side;
    }
    EXPECT_EQ(got[0].bytes.size(), got[1].bytes.size());
    EXPECT_EQ(1, EndScanJob());
    EXPECT_TRUE(ThreadsBackTo(threadsBefore));
}

// A cancel while the caller waits for the front page (the device holds the sheet's first
// READ): once the device lets the READ go, the caller's wait ends with 159/2010 and none of
// the page's bytes, however many the driver holds already; the page end fails with 159/2010
// and the job ends; the watchdog catches a wait the cancel did not end.
TEST_P(LargeInterleaveBlocks, CancelWhileTheCallerWaitsForTheFrontPage)
{
    StartSheet();
    ExpectACancelAtAHeldReadHandsOutNoBytes(device);
    EXPECT_TRUE(ThreadsBackTo(threadsBefore));
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargeInterleaveBlocks,
                         ::testing::Values(LargeBlockCase{"LineArtOf65535Lines", -1, 0, 1, 65535},
                                           LargeBlockCase{"GrayOf30000Lines", -1, 2, 8, 30000},
                                           LargeBlockCase{"GrayOf52000Lines", -1, 2, 8, 52000},
                                           LargeBlockCase{"ColourOf10000Lines", -1, 4, 24, 10000},
                                           LargeBlockCase{"ColourOf17000Lines", -1, 4, 24, 17000},
                                           LargeBlockCase{"ColourWithStagesTarro07", (int)kTarro07Row, 4, 24, 10000}),
                         [](const ::testing::TestParamInfo<LargeBlockCase>& info) { return info.param.name; });

struct RearAfterStopCase {
    const char* name;
    int row;
    int layout;
    unsigned mode;
    unsigned bits;
    unsigned pixels;
    unsigned lines;
    bool linesPerSide;  // the device takes a duplex window's line count as each side's
};

constexpr unsigned kNolt01Row = 0x14;

enum FrontRead { kReadNothing, kReadOnce, kReadHalf, kReadAllButOneByte, kReadWhole };
const char* const kFrontReadNames[] = {"Nothing", "OneRead", "Half", "AllButOneByte", "Whole"};

class RearAfterFrontStop : public ScanSidesTest,
                           public ::testing::WithParamInterface<std::tuple<RearAfterStopCase, FrontRead, bool>> {
protected:
    const RearAfterStopCase& Case() const { return std::get<0>(GetParam()); }
    bool Jpeg() const { return Case().mode >= 7 && Case().mode <= 11; }
    unsigned long BytesPerLine() const { return (unsigned long)Case().pixels * Case().bits / 8; }
    unsigned long PageBytes() const
    {
        return Jpeg() ? (unsigned long)reference[0].size() : BytesPerLine() * Case().lines;
    }
    unsigned long FrontBytesRead() const
    {
        switch (std::get<1>(GetParam())) {
        case kReadNothing:
            return 0;
        case kReadOnce:
            return 4096;
        case kReadHalf:
            return PageBytes() / 2;
        case kReadAllButOneByte:
            return PageBytes() - 1;
        case kReadWhole:
            return PageBytes();
        }
        return 0;
    }
    // A device JPEG page's length is the encoder's: a job of the first sheet alone, read whole,
    // gives both of its sides' streams; the sheet numbering then starts again.
    void ReadReference(const tagScanParameter& p)
    {
        ASSERT_EQ(0, usbsim_scan_load(device, 1));
        Start(p);
        const std::vector<Page> pages = ReadPages(2, 4096);
        ASSERT_EQ(2u, pages.size());
        for (unsigned side = 0; side < 2; ++side) {
            ASSERT_EQ(1, pages[side].result) << "side " << side << " " << pages[side].status;
            reference[side] = pages[side].bytes;
        }
        ASSERT_EQ(1, EndScanJob());
        ASSERT_GT(reference[0].size(), 2 * 4096u);
        ASSERT_EQ(0, usbsim_scan_load(device, 2));
    }
    void ExpectSide(const std::vector<unsigned char>& bytes, unsigned sheet, unsigned side) const
    {
        if (!Jpeg()) {
            EXPECT_EQ(PageBytes(), bytes.size()) << "sheet " << sheet << " side " << side;
            EXPECT_EQ(-1, Mismatch(bytes, sheet, side, BytesPerLine())) << "sheet " << sheet << " side " << side;
        } else if (sheet == 1) {
            EXPECT_TRUE(bytes == reference[side]) << "side " << side << ": " << bytes.size() << " of "
                                                  << reference[side].size() << " bytes";
        } else {
            const Decoded d = Decode(bytes);
            ASSERT_TRUE(d.ok) << "sheet " << sheet << " side " << side;
            EXPECT_EQ(Case().pixels, d.width);
            EXPECT_EQ(Case().lines, d.height);
            EXPECT_LE(LevelError(d, sheet, side), 2) << "sheet " << sheet << " side " << side;
        }
    }
    std::vector<unsigned char> reference[2];
};

// The transfer length of the device's last image READ.
unsigned long LastImageReadLength()
{
    unsigned long length = 0;
    usbsim_transcript_entry entry;
    for (size_t i = 0; usbsim_transcript_get(i, &entry) == 0; ++i)
        if (entry.command[0] == 0x28 && entry.command[2] == 0)
            length = ((unsigned long)entry.command[6] << 16) | (entry.command[7] << 8) | entry.command[8];
    return length;
}

// Whether a StopScan has named the page the caller ends.
bool PageEndRequested()
{
    EnterVlCriticalSection(&csScanningStatus);
    const bool requested = dwAPEndingPage != 0;
    LeaveVlCriticalSection(&csScanningStatus);
    return requested;
}

// Runs a call on another thread and waits for it, so that the job's calls come from two threads
// one after the other.
template <typename Call>
void OnOtherThread(bool other, Call call)
{
    if (other)
        std::thread(call).join();
    else
        call();
}

// A StopScan partway through a sheet's front page leaves the sheet's rear page whole and right,
// however much of the front the caller read; the next sheet follows whole too. Devices that
// scan one side at a time bring the rear page after the front page from the same SCAN, and the
// front page there ends with its own READs: the device holds the READ after the caller's last
// byte until the StopScan has named the page, so that the stop meets a front the device has not
// yet delivered whole.
TEST_P(RearAfterFrontStop, RearPageComesWhole)
{
    const RearAfterStopCase& c = Case();
    const bool otherThread = std::get<2>(GetParam());
    const bool frontOfItsOwn = c.layout == USBSIM_SCAN_ONE_AFTER_THE_OTHER;
    Open(c.row, 2, c.layout);
    ASSERT_EQ(0, usbsim_scan_set_duplex_lines_per_side(device, c.linesPerSide));
    tagScanParameter p = Request(c.pixels, c.lines, 4, c.mode);
    p.BitPerPixel = (uint8_t)c.bits;
    if (Jpeg())
        ASSERT_NO_FATAL_FAILURE(ReadReference(p));
    WatchdogStep("front page");
    Start(p);
    if (frontOfItsOwn)
        ASSERT_EQ(0, usbsim_scan_park(device, 0x28, 0, 1));
    ASSERT_EQ(1, StartScan()) << LongStatus();
    bool stopWhileHeld = false;
    if (frontOfItsOwn) {
        ASSERT_EQ(1, usbsim_scan_wait_parked(device, 5000));
        const unsigned long transfer = LastImageReadLength();
        ASSERT_GT(transfer, 0ul);
        // Held from here on: the READ after those that bring the caller's bytes, when the front
        // still has one (with nothing read, the first READ stays held).
        const unsigned long readsForCaller = (FrontBytesRead() + transfer - 1) / transfer;
        stopWhileHeld = readsForCaller < (PageBytes() + transfer - 1) / transfer;
        if (!stopWhileHeld)
            usbsim_scan_release(device);
        else if (readsForCaller > 0)
            usbsim_scan_release_and_park(device, 0x28, 0, (unsigned)readsForCaller);
    }
    if (std::get<1>(GetParam()) == kReadWhole) {
        Page front;
        OnOtherThread(otherThread, [&] { front = ReadPage(4096); });
        ASSERT_EQ(1, front.result) << front.status;
        ExpectSide(front.bytes, 1, 0);
    } else if (const unsigned long n = FrontBytesRead()) {
        std::vector<unsigned char> front(n);
        int r = 0;
        OnOtherThread(otherThread, [&] { r = ReadScan(nullptr, front.data(), (unsigned)n); });
        ASSERT_EQ(1, r) << LongStatus();
        if (Jpeg())
            EXPECT_TRUE(std::equal(front.begin(), front.end(), reference[0].begin()));
        else
            EXPECT_EQ(-1, Mismatch(front, 1, 0, BytesPerLine()));
    }
    int stopped = 0;
    if (stopWhileHeld) {
        ASSERT_EQ(1, usbsim_scan_wait_parked(device, 5000));
        std::thread stopper([&] { stopped = StopScan(); });
        const bool requested = PollFor(PageEndRequested);
        usbsim_scan_release(device);
        stopper.join();
        ASSERT_TRUE(requested);
    } else {
        OnOtherThread(otherThread, [&] { stopped = StopScan(); });
    }
    ASSERT_EQ(1, stopped) << LongStatus();
    WatchdogStep("rear page");
    ASSERT_EQ(1, StartScan()) << LongStatus();
    Page rear;
    OnOtherThread(otherThread, [&] { rear = ReadPage(4096); });
    ASSERT_EQ(1, rear.result) << rear.status;
    ExpectSide(rear.bytes, 1, 1);
    ASSERT_EQ(1, StopScan()) << LongStatus();
    const std::vector<Page> next = ReadPages(2, 4096);
    ASSERT_EQ(2u, next.size());
    for (unsigned side = 0; side < 2; ++side) {
        ASSERT_EQ(1, next[side].result) << "side " << side << " " << next[side].status;
        ExpectSide(next[side].bytes, 2, side);
    }
    EXPECT_EQ(1, EndScanJob());
    EXPECT_TRUE(ThreadsBackTo(threadsBefore));
}

std::string RearAfterStopName(const ::testing::TestParamInfo<RearAfterFrontStop::ParamType>& info)
{
    return std::string(std::get<0>(info.param).name) + kFrontReadNames[std::get<1>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(
    Sides, RearAfterFrontStop,
    ::testing::Combine(
        ::testing::Values(RearAfterStopCase{"InterleavedColour", -1, USBSIM_SCAN_INTERLEAVED, 4, 24, 232, 616, false},
                          RearAfterStopCase{"InterleavedGray", -1, USBSIM_SCAN_INTERLEAVED, 2, 8, 160, 40, false},
                          RearAfterStopCase{"InterleavedLineArt", -1, USBSIM_SCAN_INTERLEAVED, 0, 1, 800, 200, false},
                          RearAfterStopCase{"SeparateColour", (int)kTarro03Row, USBSIM_SCAN_SEPARATE, 4, 24, 232, 616,
                                            false},
                          RearAfterStopCase{"SeparateGray", (int)kTarro03Row, USBSIM_SCAN_SEPARATE, 2, 8, 160, 40, false}),
        ::testing::Values(kReadNothing, kReadOnce, kReadHalf, kReadAllButOneByte), ::testing::Values(false)),
    RearAfterStopName);

// One SCAN a sheet, the rear page after the front page: released after every page (uncompressed)
// or after the pair (device JPEG), with the window's line count of both sides or of each.
INSTANTIATE_TEST_SUITE_P(
    TwoPagesAfterOneScan, RearAfterFrontStop,
    ::testing::Combine(
        ::testing::Values(RearAfterStopCase{"ReleasedAfterEveryPageColour", (int)kNolt01Row,
                                            USBSIM_SCAN_ONE_AFTER_THE_OTHER, 4, 24, 232, 2000, true},
                          RearAfterStopCase{"ReleasedAfterEveryPageGray", (int)kNolt01Row,
                                            USBSIM_SCAN_ONE_AFTER_THE_OTHER, 2, 8, 160, 2000, true},
                          RearAfterStopCase{"ReleasedAfterThePairJpegColour", (int)kTarro03Row,
                                            USBSIM_SCAN_ONE_AFTER_THE_OTHER, 8, 24, 2048, 2200, false},
                          RearAfterStopCase{"ReleasedAfterThePairJpegGray", (int)kTarro03Row,
                                            USBSIM_SCAN_ONE_AFTER_THE_OTHER, 11, 8, 2600, 2600, false},
                          RearAfterStopCase{"ReleasedAfterThePairJpegGrayLinesPerSide", (int)kNolt01Row,
                                            USBSIM_SCAN_ONE_AFTER_THE_OTHER, 11, 8, 800, 1200, true}),
        ::testing::Values(kReadWhole, kReadNothing, kReadOnce, kReadHalf, kReadAllButOneByte),
        ::testing::Values(false)),
    RearAfterStopName);

INSTANTIATE_TEST_SUITE_P(
    ReadsOnAnotherThread, RearAfterFrontStop,
    ::testing::Combine(
        ::testing::Values(RearAfterStopCase{"InterleavedGray", -1, USBSIM_SCAN_INTERLEAVED, 2, 8, 160, 40, false},
                          RearAfterStopCase{"SeparateColour", (int)kTarro03Row, USBSIM_SCAN_SEPARATE, 4, 24, 232, 616,
                                            false},
                          RearAfterStopCase{"ReleasedAfterEveryPageColour", (int)kNolt01Row,
                                            USBSIM_SCAN_ONE_AFTER_THE_OTHER, 4, 24, 232, 2000, true},
                          RearAfterStopCase{"ReleasedAfterThePairJpegColour", (int)kTarro03Row,
                                            USBSIM_SCAN_ONE_AFTER_THE_OTHER, 8, 24, 2048, 2200, false}),
        ::testing::Values(kReadOnce), ::testing::Values(true)),
    RearAfterStopName);

// In speed mode SCAN names no side; the device scans the window's sides all the same.
TEST_F(ScanSidesTest, SpeedModeScanNamesNoSide)
{
    Open(-1, 1);
    ASSERT_EQ(1, SetSpeedMode(0));
    Start(Request(120, 40, 4, 4));
    const std::vector<Page> got = ReadPages(2, 4096);
    ASSERT_EQ(2u, got.size());
    for (unsigned side = 0; side < 2; ++side) {
        ASSERT_EQ(1, got[side].result) << got[side].status;
        EXPECT_EQ(-1, Mismatch(got[side].bytes, 1, side, 360));
    }
    for (const auto& e : Transcript()) {
        if (e.command[0] == 0x1B) {
            EXPECT_EQ(0, e.command[5]);
        }
    }
    EXPECT_EQ(1u, CountOpcode(0x1B));
}

// Random jobs over every shape above with random sheets, read sizes and cancels: no hang
// (the watchdog), every page read whole is right, every job leaves no thread behind.
TEST_F(ScanSidesTest, RandomJobsOfEveryShapeWithRandomCancels)
{
    struct Shape {
        int row;
        int layout;
        unsigned method;
        unsigned mode;
        bool continuous;
        unsigned pageLines;
    };
    const Shape shapes[] = {
        {-1, USBSIM_SCAN_INTERLEAVED, 1, 8, false, 0},
        {(int)kTarro03Row, USBSIM_SCAN_INTERLEAVED, 4, 8, false, 0},
        {(int)kTarro03Row, USBSIM_SCAN_SEPARATE, 4, 4, false, 0},
        {-1, USBSIM_SCAN_INTERLEAVED, 1, 4, true, 40},
        {(int)kTarro03Row, USBSIM_SCAN_INTERLEAVED, 1, 4, true, 30},
    };
    std::mt19937 random(20261215);
    for (const Shape& shape : shapes) {
        Reopen(shape.row, 0, shape.layout);
        usbsim_scan_set_continuous_carry(device, shape.row >= 0);
        for (int job = 0; job < 12; ++job) {
            WatchdogStep("row " + std::to_string(shape.row) + " job " + std::to_string(job));
            const unsigned sheets = 1 + random() % 3;
            const int cancelAfterReads = random() % 2 ? (int)(random() % 8) : -1;
            usbsim_scan_load(device, sheets);
            usbsim_scan_set_page_lines(device, shape.pageLines);
            tagScanParameter p = Request(200, 40, shape.method, shape.mode);
            if (shape.continuous)
                p.ExtScanParam |= 0x2000;
            ASSERT_EQ(1, SetScanParameter(&p)) << LongStatus();
            StartScanJob();
            const bool duplex = shape.method == 4;
            const unsigned pages = shape.continuous ? 1 : duplex ? 2 * sheets : sheets;
            std::vector<unsigned char> buffer(1 + random() % 5000);
            int reads = 0;
            bool stop = false;
            for (unsigned page = 0; page < pages && !stop; ++page) {
                if (StartScan() != 1)
                    break;
                std::vector<unsigned char> bytes;
                bool cancelled = false;
                for (int guard = 0;; ++guard) {
                    ASSERT_LT(guard, 100000) << "never ends";
                    if (reads++ == cancelAfterReads) {
                        DoCancel();
                        cancelled = stop = true;
                    }
                    IOStatus2 s;
                    std::memset(&s, 0, sizeof s);
                    s.dwFlags = (1u << 28) | (shape.continuous ? 1u << 30 : 0);
                    s.pBuffer = buffer.data();
                    s.dwBufferSize = (uint32_t)buffer.size();
                    if (ReadScanEx2(&s) == 0) {
                        stop = true;
                        break;
                    }
                    bytes.insert(bytes.end(), buffer.begin() + s.dwEffectiveOffset,
                                 buffer.begin() + s.dwEffectiveOffset + s.dwEffectiveSize);
                    if ((s.bStatus[0] & 0x82) == 0x82 && !(shape.continuous && (s.bStatus[0] & 0x01)))
                        break;
                }
                if (!stop && !cancelled && !shape.continuous) {
                    const unsigned sheet = duplex ? page / 2 + 1 : page + 1;
                    const unsigned side = duplex ? page % 2 : 0;
                    if (shape.mode == 8) {
                        const Decoded d = Decode(bytes);
                        ASSERT_TRUE(d.ok) << "page " << page;
                        ASSERT_LE(LevelError(d, sheet, side), 2) << "page " << page;
                    } else {
                        ASSERT_EQ(-1, Mismatch(bytes, sheet, side, 600)) << "page " << page;
                    }
                }
                StopScan();
            }
            EndScanJob();
            ASSERT_TRUE(ThreadsBackTo(threadsBefore)) << "row " << shape.row << " job " << job;
        }
    }
}

}
