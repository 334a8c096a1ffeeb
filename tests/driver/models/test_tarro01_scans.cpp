// The CTarro01 lineage end to end through the exported functions against the simulated
// scanner: a duplex job of the sensor-edge roots returns both sides of every sheet, each side
// cut by its own counts out of the wider and longer window the NVRAM sensor edges asked for,
// and a duplex job of CTarro03, whose device sends each side on its own, returns them as
// scanned; a job of the compressing models, whose device-JPEG data this engine has no
// decoding path for, is refused at its start as an unknown pipe topology and leaves the
// driver usable.
#include <cstddef>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "AllProfilesTarro01.h"
#include "drv_test_support.h"
#include "profiles_test_support.h"
#include "usbsim_scan.h"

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

// Device JPEG needs a decoding step between the device and the image stages that this engine
// does not build: the job is refused at its first page with the unknown-topology status, and
// the same scanner then serves a new job's start and end as before.
TEST_F(Tarro01ScanTest, DeviceJpegJobIsRefusedAsUnknownTopology)
{
    const struct {
        const char* name;
        tagScanParameter caller;
    } cases[] = {
        {"CQuen01", CallerParam(4, 24, 300, 300, 1, 200, 40)},
        {"CQuen02", CallerParam(2, 8, 300, 300, 4, 200, 40)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Open(c.name, {0, 0, 0, 0}, 1, 2);
        if (HasFatalFailure())
            return;
        tagScanParameter caller = c.caller;
        ASSERT_EQ(1, SetScanParameter(&caller)) << LongStatus();
        ASSERT_EQ(1, StartScanJob());
        EXPECT_EQ(0, StartScan());
        EXPECT_EQ(2006u, LongStatus());
        tagScanParameter dev;
        pScanner->GetNewScanParameter(&dev);
        EXPECT_EQ(caller.ScanMode == 4 ? 8 : 11, dev.ScanMode);
        EXPECT_EQ(0x80, dev.CompressionArgument);
        EXPECT_EQ(5u, pScanner->GetDuplexMode(&dev));
        EXPECT_EQ(2, usbsim_scan_sheets_left(device)) << "no sheet fed";
        EndScanJob();
        ASSERT_EQ(1, SetScanParameter(&caller)) << LongStatus();
        EXPECT_EQ(1, StartScanJob());
        EXPECT_EQ(1, EndScanJob());
        TerminateDriver();
        szTargetDeviceName[0] = '\0';
        usbsim_reset();
    }
}

}
