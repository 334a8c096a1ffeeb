// One profile of each kind scans a page through the exported functions against the
// simulated scanner: the page comes back in the caller's format, pixel count and line count
// however the profile asked the device for it (same window, a 300-dpi device window, gray for
// lineart, the whole CIS sensor).
#include <memory>
#include <string>
#include <vector>

#include "AllProfilesTarro19.h"
#include "CImageProcess.h"
#include "drv_test_support.h"
#include "profiles_test_support.h"
#include "usbsim_scan.h"
#include "vlapi_scan.h"

namespace {

// How the page's bytes follow from the simulator's pattern.
enum Check {
    // The device window equals the caller's request: every byte is the simulator's own.
    SameAsDevice,
    // The device scans the whole 4096-pixel sensor; the sections come back in the default
    // order 3, 0, 1, 2 with their default cuts, pixel j of section s being device byte 4j + s.
    CisSections,
    // Scaled or converted: the pattern went through the stages, not padding.
    Processed,
    // Colour of an odd width scanned as YCC 4:2:0 one pixel wider (and widened on both sides
    // by the same edge as every colour window of these models): the device's lines turned
    // into colour and the extra pixels cut off again.
    YccOneWider,
};

struct ScanCase {
    const char* name;
    unsigned index;
    tagScanParameter caller;
    Check check;
    bool speed = false;  // quality mode off: colour may be scanned as YCC 4:2:0
};

std::vector<uint32_t> DefaultCisSectionTable()
{
    const unsigned order[4] = {3, 0, 1, 2};
    const unsigned rightCut[4] = {24, 24, 42, 24};
    std::vector<uint32_t> table;
    for (unsigned s : order)
        for (unsigned j = 0; j < 1024 - rightCut[s]; ++j)
            table.push_back(4 * j + s);
    return table;
}

unsigned Index(const char* name)
{
#define KELVADRV_PROFILE_ROW(profile, index)                                                                           \
    if (std::string(#profile) == name)                                                                                 \
        return index;
    KELVADRV_TARRO19_FAMILY_ROWS
#undef KELVADRV_PROFILE_ROW
    return 0xFFFF;
}

std::string UsbName(unsigned product)
{
    char name[32];
    snprintf(name, sizeof name, "usb:0x%04X:0x%04X", KELVADRV_USB_VENDOR_ID, product);
    return name;
}

uint32_t CallerBytesPerLine(const tagScanParameter& p)
{
    return p.BitPerPixel == 1 ? (p.PixelNum + 7u) / 8u : (uint32_t)p.PixelNum * (p.BitPerPixel / 8u);
}

// Scans one page of the caller's request on a simulated scanner served by the table row
// `index`, through the exported functions; page holds the caller's bytes of the page.
void ScanOnePage(unsigned index, tagScanParameter caller, const char* name, std::vector<unsigned char>& page,
                 bool speed = false)
{
    page.clear();
    const char* format = caller.BitPerPixel == 24 ? "colour" : caller.BitPerPixel == 1 ? "lineart" : "gray";
    WatchdogStep(std::string(name) + " " + format + " page");
    ASSERT_NE(0xFFFFu, index) << name;
    usbsim_reset();
    usbsim_set_timeout_cap(50);
    usbsim_device_config config;
    usbsim_device_config_init(&config);
    config.product_id = (unsigned short)(0x7B00 + index);
    int device = usbsim_add_device(&config);
    ASSERT_GT(device, 0);
    // A profile that scans its background separately feeds a sheet for it.
    ASSERT_EQ(0, usbsim_scan_load(device, 2));
    ASSERT_EQ(1, InitializeDriver()) << name;
    ASSERT_EQ(1, SelectDevice(UsbName(config.product_id).c_str())) << name;
    ASSERT_EQ(1, InitializeScanner()) << name;
    if (speed)
        ASSERT_EQ(1, SetSpeedMode(0)) << name;

    caller.byPagesThisJob = 1;
    ASSERT_EQ(1, SetScanParameter(&caller)) << name << " status " << LongStatus();
    ASSERT_EQ(1, StartScanJob()) << name;
    ASSERT_EQ(1, StartScan()) << name << " status " << LongStatus();

    std::vector<unsigned char> buffer(65536);
    bool ended = false;
    for (int reads = 0; reads < 10000 && !ended; ++reads) {
        IOStatus2 status;
        std::memset(&status, 0, sizeof status);
        status.dwSize = 87;
        status.pBuffer = buffer.data();
        status.dwBufferSize = (uint32_t)buffer.size();
        ASSERT_EQ(1, ReadScanEx2(&status)) << name << " status " << LongStatus();
        page.insert(page.end(), buffer.begin(), buffer.begin() + status.dwReturnsize);
        ended = (status.bStatus[0] & 0x82) == 0x82;
    }
    ASSERT_TRUE(ended) << name;
    EXPECT_EQ(1, StopScan()) << name;
    EXPECT_EQ(1, EndScanJob()) << name;
    TerminateDriver();
    szTargetDeviceName[0] = '\0';
    const size_t expected = (size_t)CallerBytesPerLine(caller) * Lines32(caller);
    ASSERT_GE(page.size(), expected) << name;
    page.resize(expected);
}

// The caller's page of a YCC 4:2:0 scan of an odd-width request, from the scanner's first
// sheet through the colour conversion and the cut: the window was widened by an edge e on
// both sides and by one pixel on the right.
std::vector<unsigned char> ColourOfYccOneWider(const tagScanParameter& caller)
{
    unsigned char window[128];
    EXPECT_LE(8 + 61, usbsim_get_window(1, window, sizeof window));
    const unsigned char* d = window + 8;
    // The window counts three bytes a pixel for YCC 4:2:0.
    const uint32_t pixels = ((uint32_t)d[59] << 16 | (uint32_t)d[45] << 8 | d[46]) / 3;
    EXPECT_EQ(1u, (pixels - caller.PixelNum) % 2) << "an even width for an odd request";
    const uint32_t edge = (pixels - caller.PixelNum - 1) / 2;
    const unsigned long deviceBpl = pixels * 3ul / 2;
    std::vector<unsigned char> device(deviceBpl * Lines32(caller));
    for (size_t i = 0; i < device.size(); ++i)
        device[i] = usbsim_scan_pattern_byte(1, 0, deviceBpl, i);
    CImageProcess_YCCToC24Parameter ycc;
    std::memset(&ycc, 0, sizeof ycc);
    ycc.Pixel = pixels;
    ycc.fYCCRPart = fYCCComponents[0];
    ycc.fYCCGPart = fYCCComponents[1];
    ycc.fYCCBPart = fYCCComponents[2];
    ycc.blApplyGamma = 1;
    std::memcpy(ycc.bGamma, bGammaTable, sizeof ycc.bGamma);
    CImageProcess_CutImageParameter cut;
    std::memset(&cut, 0, sizeof cut);
    cut.blColor = 1;
    cut.Pixel = pixels;
    cut.dwCutLeft = edge;
    cut.dwCutRight = edge + 1;
    CImageProcess_InitializeParameter list[2] = {{StageR2YCCToC24, &ycc}, {StageCutImage, &cut}};
    CImageProcess chain;
    unsigned char* out = nullptr;
    unsigned size = 0;
    EXPECT_TRUE(chain.Initialize(2, list) && chain.Reset() &&
                chain.Process(device.data(), (unsigned)device.size(), &out, &size));
    return out ? std::vector<unsigned char>(out, out + size) : std::vector<unsigned char>();
}

size_t DistinctBytes(const std::vector<unsigned char>& page)
{
    std::vector<bool> seen(256);
    size_t distinct = 0;
    for (unsigned char b : page)
        if (!seen[b]) {
            seen[b] = true;
            ++distinct;
        }
    return distinct;
}

using ProfileScanTest = SimTest;

TEST_F(ProfileScanTest, EachKindReturnsThePageTheCallerAskedFor)
{
    const ScanCase cases[] = {
        {"CTarro09", Index("CTarro09"), CallerParam(2, 8, 300, 300, 1, 2400, 600), SameAsDevice},
        {"CGorl01", Index("CGorl01"), CallerParam(0, 1, 300, 300, 1, 2400, 600), Processed},
        {"CTarro07", Index("CTarro07"), CallerParam(4, 24, 600, 600, 1, 1200, 300), Processed},
        {"CTarro27", Index("CTarro27"), CallerParam(2, 8, 300, 300, 1, 2400, 600), CisSections},
        {"CTarro16", Index("CTarro16"), CallerParam(4, 24, 150, 150, 1, 202, 80), YccOneWider, true},
    };
    for (const ScanCase& c : cases) {
        std::vector<unsigned char> page;
        ScanOnePage(c.index, c.caller, c.name, page, c.speed);
        if (HasFatalFailure())
            return;
        const uint32_t bpl = CallerBytesPerLine(c.caller);
        if (c.check == SameAsDevice) {
            for (size_t i = 0; i < page.size(); ++i)
                ASSERT_EQ(usbsim_scan_pattern_byte(1, 0, bpl, i), page[i]) << c.name << " byte " << i;
        } else if (c.check == CisSections) {
            const std::vector<uint32_t> table = DefaultCisSectionTable();
            for (size_t i = 0; i < page.size(); ++i)
                ASSERT_EQ(usbsim_scan_pattern_byte(1, 0, 4096, (i / bpl) * 4096 + table[i % bpl]), page[i])
                    << c.name << " byte " << i;
        } else if (c.check == YccOneWider) {
            EXPECT_EQ(ColourOfYccOneWider(c.caller), page) << c.name;
        } else {
            EXPECT_GT(DistinctBytes(page), 1u) << c.name;
        }
    }
}

// Every profile of the family serves a page of each format class end to end, in the speed or
// quality mode the profile starts in.
TEST_F(ProfileScanTest, EveryProfileScansGrayAndColourPages)
{
    const tagScanParameter requests[] = {CallerParam(2, 8, 200, 200, 1, 1200, 300),
                                         CallerParam(4, 24, 150, 150, 1, 1200, 300)};
#define KELVADRV_PROFILE_ROW(profile, index)                                                                           \
    for (const tagScanParameter& request : requests) {                                                                 \
        std::vector<unsigned char> page;                                                                               \
        ScanOnePage(index, request, #profile, page);                                                                   \
        if (HasFatalFailure())                                                                                         \
            return;                                                                                                    \
        EXPECT_GT(DistinctBytes(page), 1u) << #profile;                                                                \
    }
    KELVADRV_TARRO19_FAMILY_ROWS
#undef KELVADRV_PROFILE_ROW
}

}
