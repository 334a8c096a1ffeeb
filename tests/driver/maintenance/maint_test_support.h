// Shared by the maintenance tests: an opened simulated scanner, the features its profile
// answers, and the commands of one data type.
#ifndef MAINT_TEST_SUPPORT_H
#define MAINT_TEST_SUPPORT_H

#include <initializer_list>
#include <vector>

#include "CScanner.h"
#include "drv_test_support.h"
#include "usbsim_maintenance.h"

using Bytes = std::vector<unsigned char>;

class MaintTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        usbsim_device_config_init(&config);
    }
    // Adds the device of config and opens it through the exported functions.
    void Open()
    {
        device = usbsim_add_device(&config);
        ASSERT_GT(device, 0);
        ASSERT_EQ(1, InitializeDriver());
        ASSERT_EQ(1, InitializeScanner());
        usbsim_transcript_clear();
    }
    // The open scanner's profile answers exactly these features from now on; it stays the
    // device list's profile, so the driver still finds the device it belongs to.
    void UseFeatures(std::initializer_list<unsigned> features)
    {
        const std::vector<Device_Features> list = FeatureList(features);
        pScanner->InitObject(list.data());
    }
    // READ(10) or SEND(10) commands of one data type, in order.
    static std::vector<usbsim_transcript_entry> Commands(int opcode, int dataType)
    {
        std::vector<usbsim_transcript_entry> found;
        for (const auto& e : Transcript())
            if (e.command[0] == opcode && e.command[2] == dataType)
                found.push_back(e);
        return found;
    }
    static Bytes Data(const usbsim_transcript_entry& e) { return Bytes(e.data, e.data + e.data_length); }
    static unsigned Qualifier(const usbsim_transcript_entry& e) { return (e.command[4] << 8) | e.command[5]; }
    static unsigned Length(const usbsim_transcript_entry& e)
    {
        return (e.command[6] << 16) | (e.command[7] << 8) | e.command[8];
    }
    Bytes DeviceNvram()
    {
        Bytes raw(USBSIM_NVRAM_SIZE);
        usbsim_get_nvram(device, raw.data());
        return raw;
    }

    usbsim_device_config config;
    int device = 0;
};

#endif
