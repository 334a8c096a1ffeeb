// One duplex sheet per root class of the full-line colour sensor family, scanned through the
// exported functions against the simulated scanner: the front and rear pages are checked byte
// for byte against the device's pattern taken the way each profile asked the device for it
// (the whole sensor line in sensor order, the whole line as RGB, or the window as asked) and
// the colour line difference (red one line later).
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "drv_log_support.h"
#include "drv_test_support.h"
#include "profiles_test_support.h"
#include "tarro04_test_support.h"
#include "usbsim_scan.h"

namespace {

enum Device {
    // The whole line in the sensor's order: three segments of 860 groups at 300 dpi.
    SensorOrder,
    // The whole line as RGB.
    FullLineRgb,
    // The window as asked.
    AsAsked,
};

struct ScanCase {
    const char* name;
    const char* settings;
    Device device;
    // Pixels the window starts from on the device line, front and rear.
    unsigned frontLeft;
    unsigned rearLeft;
    bool lineDifference;
};

unsigned IndexOf(const char* name)
{
    for (const FamilyRow& row : kTarro04Family)
        if (std::string(row.name) == name)
            return row.index;
    return 0xFFFF;
}

std::string UsbName(unsigned product)
{
    char name[32];
    snprintf(name, sizeof name, "usb:0x%04X:0x%04X", KELVADRV_USB_VENDOR_ID, product);
    return name;
}

std::vector<unsigned char> ReadPage(const char* name)
{
    std::vector<unsigned char> page;
    std::vector<unsigned char> buffer(65536);
    for (int reads = 0; reads < 10000; ++reads) {
        IOStatus2 status;
        std::memset(&status, 0, sizeof status);
        status.dwSize = 87;
        status.pBuffer = buffer.data();
        status.dwBufferSize = (uint32_t)buffer.size();
        EXPECT_EQ(1, ReadScanEx2(&status)) << name << " status " << LongStatus();
        page.insert(page.end(), buffer.begin(), buffer.begin() + status.dwReturnsize);
        if ((status.bStatus[0] & 0x82) == 0x82)
            return page;
    }
    ADD_FAILURE() << name << ": the page never ended";
    return page;
}

// The device byte the caller's byte (line y, pixel x, channel c) of a side comes from.
unsigned char Expected(const ScanCase& c, unsigned side, unsigned y, unsigned x, unsigned ch, unsigned pixels)
{
    const unsigned line = y + (c.lineDifference && ch == 0 ? 1 : 0);
    const unsigned left = side == 0 ? c.frontLeft : c.rearLeft;
    switch (c.device) {
    case SensorOrder: {
        unsigned t = left + x;
        // The front side reads the line from its other end.
        if (side == 0)
            t = 2579 - t;
        const unsigned unit = 3 * (t % 860) + t / 860;
        return usbsim_scan_pattern_byte(1, side, 2580 * 3, (unsigned long long)line * 2580 * 3 + unit * 3 + ch);
    }
    case FullLineRgb:
        return usbsim_scan_pattern_byte(1, side, 2580 * 3,
                                        (unsigned long long)line * 2580 * 3 + (left + x) * 3 + ch);
    default:
        return usbsim_scan_pattern_byte(1, side, pixels * 3, (unsigned long long)line * pixels * 3 + x * 3 + ch);
    }
}

using Tarro04ScanTest = SimTest;

// Every class of the family has its row: a scanner with the row's product id is served by it.
TEST_F(Tarro04ScanTest, EachRowServesItsScannerWithItsProfile)
{
    for (const FamilyRow& row : kTarro04Family) {
        SCOPED_TRACE(row.name);
        WatchdogStep(std::string(row.name) + " row");
        usbsim_reset();
        usbsim_device_config config;
        usbsim_device_config_init(&config);
        config.product_id = (unsigned short)(0x7B00 + row.index);
        ASSERT_GT(usbsim_add_device(&config), 0);
        ASSERT_EQ(1, InitializeDriver());
        ASSERT_EQ(1, SelectDevice(UsbName(config.product_id).c_str()));
        ASSERT_EQ(1, InitializeScanner());
        ASSERT_NE(nullptr, pScanner);
        std::unique_ptr<CScanner> expected(row.create());
        EXPECT_EQ(typeid(*expected), typeid(*pScanner));
        TerminateDriver();
        szTargetDeviceName[0] = '\0';
    }
}

TEST_F(Tarro04ScanTest, EachRootScansADuplexSheetByteForByte)
{
    // Caller: colour at 300 dpi, 600 pixels from 1 inch, 40 lines. The NVRAM edges are 0, so
    // CTarro04 and CJorra01-like rules shift the window by the constant 33 / 600 inch.
    const ScanCase cases[] = {
        {"CTarro04", "", SensorOrder, 316, 316, true},
        {"CFenna02", "DolmenColorTransferType 2\n", FullLineRgb, 316, 316, true},
        {"CTarro24", "DolmenColorTransferType 3\n", SensorOrder, 300, 300, false},
        {"CTarro25", "", AsAsked, 0, 0, false},
        {"CJorra01", "DolmenColorTransferType 1\n", AsAsked, 0, 0, true},
    };
    DrvLogFolder folder;
    ASSERT_TRUE(folder.Ready());
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.name);
        DrvLogFolder::WriteConfig(c.settings);
        const unsigned index = IndexOf(c.name);
        ASSERT_NE(0xFFFFu, index);
        usbsim_reset();
        usbsim_set_timeout_cap(50);
        usbsim_device_config config;
        usbsim_device_config_init(&config);
        config.product_id = (unsigned short)(0x7B00 + index);
        const int device = usbsim_add_device(&config);
        ASSERT_GT(device, 0);
        ASSERT_EQ(0, usbsim_scan_load(device, 1));
        ASSERT_EQ(1, InitializeDriver());
        ASSERT_EQ(1, SelectDevice(UsbName(config.product_id).c_str()));
        ASSERT_EQ(1, InitializeScanner());
        // The simulated scanner takes no SCAN without a side: these models start in speed mode.
        ASSERT_EQ(1, SetSpeedMode(1));

        tagScanParameter caller = CallerParam(4, 24, 300, 300, 4, 600, 40);
        caller.Left = 300;
        caller.byPagesThisJob = 2;
        ASSERT_EQ(1, SetScanParameter(&caller)) << LongStatus();
        ASSERT_EQ(1, StartScanJob());
        const unsigned pixels = caller.PixelNum;
        for (unsigned side = 0; side < 2; ++side) {
            WatchdogStep(std::string(c.name) + (side ? " rear" : " front") + " side");
            ASSERT_EQ(1, StartScan()) << "side " << side << " status " << LongStatus();
            std::vector<unsigned char> page = ReadPage(c.name);
            ASSERT_GE(page.size(), (size_t)pixels * 3 * 40) << "side " << side;
            page.resize((size_t)pixels * 3 * 40);
            for (size_t i = 0; i < page.size(); ++i) {
                const unsigned y = (unsigned)(i / (pixels * 3));
                const unsigned x = (unsigned)(i % (pixels * 3) / 3);
                ASSERT_EQ(Expected(c, side, y, x, (unsigned)(i % 3), pixels), page[i])
                    << "side " << side << " line " << y << " pixel " << x << " channel " << i % 3;
            }
            EXPECT_EQ(1, StopScan());
        }
        EXPECT_EQ(1, EndScanJob());
        TerminateDriver();
        szTargetDeviceName[0] = '\0';
    }
}

}
