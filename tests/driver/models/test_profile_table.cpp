// The test build's supported-device table: every profile of the family has a row under the
// placeholder vendor id, so a simulated scanner with that row's product id is served by that
// profile through the exported functions.
#include <memory>
#include <string>
#include <typeinfo>

#include "AllProfilesTarro19.h"
#include "drv_test_support.h"

namespace {

struct Row {
    const char* name;
    CScanner* (*create)();
    unsigned index;
};

#define KELVADRV_PROFILE_ROW(name, index) {#name, &name::Create, index},
const Row kRows[] = {KELVADRV_TARRO19_FAMILY_ROWS};
#undef KELVADRV_PROFILE_ROW

std::string UsbName(unsigned product)
{
    char name[32];
    snprintf(name, sizeof name, "usb:0x%04X:0x%04X", KELVADRV_USB_VENDOR_ID, product);
    return name;
}

using ProfileTableTest = SimTest;

TEST_F(ProfileTableTest, ModeOneListsEveryProfileRow)
{
    DeviceInformation* list = nullptr;
    unsigned int count = 0;
    ASSERT_EQ(1, GetDeviceList(&list, &count, 1));
    ASSERT_NE(nullptr, list);
    std::vector<std::string> names;
    for (unsigned i = 0; i < count; ++i)
        names.push_back(list[i].szDeviceName);
    DestroyDeviceList(list);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(UsbName(KELVADRV_USB_PRODUCT_ID), names[0]);
    for (const Row& row : kRows)
        EXPECT_NE(names.end(), std::find(names.begin(), names.end(), UsbName(0x7B00 + row.index))) << row.name;
}

TEST_F(ProfileTableTest, EachRowServesItsScannerWithItsProfile)
{
    for (const Row& row : kRows) {
        usbsim_reset();
        usbsim_device_config config;
        usbsim_device_config_init(&config);
        config.product_id = (unsigned short)(0x7B00 + row.index);
        ASSERT_GT(usbsim_add_device(&config), 0);
        ASSERT_EQ(1, InitializeDriver()) << row.name;
        ASSERT_EQ(1, SelectDevice(UsbName(config.product_id).c_str())) << row.name;
        ASSERT_EQ(1, InitializeScanner()) << row.name;
        ASSERT_NE(nullptr, pScanner) << row.name;
        std::unique_ptr<CScanner> expected(row.create());
        EXPECT_EQ(typeid(*expected), typeid(*pScanner)) << row.name;
        tagScannerAbility ability;
        EXPECT_EQ(1, GetScannerAbility(&ability)) << row.name;
        TerminateDriver();
        szTargetDeviceName[0] = '\0';
    }
}

}
