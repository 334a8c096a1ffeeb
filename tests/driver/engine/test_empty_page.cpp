// A page the scanner ends before its first byte (its first READ ends with the end-of-page sense
// and no data): on every path of a job, whatever the model does with its lines, it comes as a
// whole page of no bytes: the read that meets its end flags KELVADRV_PAGE_END with no page
// bytes, its StopScan returns 1, and the job goes on with the next sheet, whole and right.
#include "test_scanjob_support.h"

namespace {

struct EmptyPageCase {
    const char* name;
    int row;  // a row of the all-profiles table, -1 for the registered scanner
    unsigned method;  // 1 simplex, 4 duplex: both sides of the sheet empty
    unsigned mode;
    unsigned bits;
    unsigned resolution;
    uint16_t ext = 0;  // KELVADRV_EXT_* bits
    bool unlimited = false;  // no length limit: the page ends where the paper does
    bool speed = false;  // quality mode off
    int layout = USBSIM_SCAN_INTERLEAVED;  // how a duplex window's sides come
    unsigned empty = 2;  // the sheet whose pages the scanner ends before their first byte
};

const unsigned kWidth = 600;   // 2 inches
const unsigned kLength = 300;  // 1 inch

class EmptyPage : public ScanJobTest, public ::testing::WithParamInterface<EmptyPageCase> {
protected:
    void OpenRow(int row, unsigned sheets)
    {
        usbsim_device_config config;
        usbsim_device_config_init(&config);
        if (row >= 0)
            config.product_id = (unsigned short)(0x7B00 + row);
        config.inquiry[0][129] |= 0x08;  // device JPEG
        device = usbsim_add_device(&config);
        ASSERT_GT(device, 0);
        ASSERT_EQ(0, usbsim_scan_load(device, sheets));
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
    void TearDown() override
    {
        ScanJobTest::TearDown();
        szTargetDeviceName[0] = '\0';
    }
};

TEST_P(EmptyPage, ComesWholeWithNoBytesAndTheJobGoesOn)
{
    const EmptyPageCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(OpenRow(c.row, 3));
    if (c.speed) {
        ASSERT_EQ(1, SetSpeedMode(0));
    }
    ASSERT_EQ(0, usbsim_scan_set_duplex_layout(device, c.layout));
    ASSERT_EQ(0, usbsim_scan_set_sheet_lines(device, c.empty, USBSIM_SCAN_NO_LINES));
    tagScanParameter p;
    std::memset(&p, 0, sizeof p);
    p.ScanMode = (uint8_t)c.mode;
    p.BitPerPixel = (uint8_t)c.bits;
    p.XRes = p.YRes = (uint16_t)c.resolution;
    p.ScanMethod = (uint8_t)c.method;
    p.Width = kWidth;
    p.Length = kLength;
    p.PixelNum = (uint16_t)(kWidth * c.resolution / 300);
    p.LineNum = (uint16_t)(kLength * c.resolution / 300);
    p.EnableBatchScan = 1;
    p.ExtScanParam = c.ext;
    if (c.mode >= KELVADRV_SCAN_MODE_JPEG_COLOR_1)
        p.CompressionArgument = 80;
    if (c.unlimited) {
        ASSERT_EQ(0, usbsim_scan_set_page_lines(device, p.LineNum));
        p.Length = p.LineNum = p.HiWordLength = p.HiWordLineNum = 0xFFFF;
    }
    Start(p);
    const bool sameAsDevice = c.row < 0 && c.mode < KELVADRV_SCAN_MODE_JPEG_COLOR_1;
    const unsigned bytesPerLine = KELVADRV_PAGE_BYTES_PER_LINE(&p);
    const uint32_t stopAtPageEnd = c.ext & KELVADRV_EXT_CONTINUOUS ? KELVADRV_IOSTATUS2_STOP_AT_PAGE_END : 0;
    const unsigned sides = c.method == 4 && !(c.ext & KELVADRV_EXT_BOTH_SIDES_TOGETHER) ? 2 : 1;
    for (unsigned sheet = 1; sheet <= 3; ++sheet)
        for (unsigned side = 0; side < sides; ++side) {
            SCOPED_TRACE(::testing::Message() << "sheet " << sheet << " side " << side);
            WatchdogStep("sheet " + std::to_string(sheet) + " side " + std::to_string(side));
            ASSERT_EQ(1, StartScan()) << LongStatus();
            const Page got = ReadPage(4096, nullptr, stopAtPageEnd);
            ASSERT_EQ(1, got.result) << got.shortStatus << "/" << got.status;
            EXPECT_EQ(KELVADRV_PAGE_END, got.events & KELVADRV_PAGE_END);
            if (sheet == c.empty) {
                EXPECT_EQ(0u, got.bytes.size()) << "bytes of a page the scanner ended before its first";
            } else if (sameAsDevice) {
                EXPECT_EQ((size_t)bytesPerLine * kLength * c.resolution / 300, got.bytes.size());
                EXPECT_EQ(-1, Mismatch(got.bytes, sheet, side, bytesPerLine));
            } else {
                EXPECT_FALSE(got.bytes.empty());
            }
            EXPECT_EQ(1, StopScan()) << LongStatus();
        }
    EXPECT_FALSE(IsScanJobAlive()) << "the last sheet ends the job";
    EXPECT_EQ(1, EndScanJob());
    EXPECT_EQ(0, usbsim_scan_sheets_left(device));
    EXPECT_TRUE(ThreadsBackTo(threadsBefore));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, EmptyPage,
    ::testing::Values(EmptyPageCase{"Simplex", -1, 1, 4, 24, 300}, EmptyPageCase{"SimplexGray", -1, 1, 2, 8, 300},
                      EmptyPageCase{"SimplexUnlimitedLength", -1, 1, 4, 24, 300, 0, true},
                      EmptyPageCase{"Duplex", -1, 4, 4, 24, 300},
                      EmptyPageCase{"DuplexBothSidesTogether", -1, 4, 4, 24, 300, KELVADRV_EXT_BOTH_SIDES_TOGETHER},
                      EmptyPageCase{"DeviceJpeg", -1, 1, 7, 24, 300},
                      EmptyPageCase{"ScaledColour", 0x10, 1, 4, 24, 600},
                      EmptyPageCase{"LineartFromGray", 0x0C, 1, 0, 1, 300},
                      EmptyPageCase{"CisSections", 0x16, 1, 2, 8, 300},
                      EmptyPageCase{"YccColour", 0x05, 1, 4, 24, 150, 0, false, true},
                      EmptyPageCase{"R2EndOfPageStyle", 0x60, 1, 4, 24, 300},
                      EmptyPageCase{"R2EndOfPageStyleDuplex", 0x60, 4, 4, 24, 300},
                      EmptyPageCase{"Tarro03", 0x6A, 1, 4, 24, 300},
                      EmptyPageCase{"FirstSheet", -1, 1, 4, 24, 300, 0, false, false, USBSIM_SCAN_INTERLEAVED, 1},
                      EmptyPageCase{"FirstSheetDuplex", -1, 4, 4, 24, 300, 0, false, false, USBSIM_SCAN_INTERLEAVED, 1},
                      EmptyPageCase{"R2DuplexSeparateSides", 0x60, 4, 4, 24, 300, 0, false, false, USBSIM_SCAN_SEPARATE},
                      EmptyPageCase{"DeviceJpegDuplex", -1, 4, 7, 24, 300},
                      EmptyPageCase{"DeviceJpegGray", -1, 1, 11, 8, 300},
                      EmptyPageCase{"Continuous", -1, 1, 4, 24, 300, KELVADRV_EXT_CONTINUOUS}),
    [](const ::testing::TestParamInfo<EmptyPageCase>& info) { return info.param.name; });

} // namespace
