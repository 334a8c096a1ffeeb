// Device names, the device list, selection, scanner initialisation with its traffic, the
// lifecycle in and out of order, polled states and the failures around them, all through
// the exported functions against the simulated bus.
#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "CDeviceDescription.h"
#include "CScannerManager.h"
#include "UsbIOLibUsb.h"
#include "drv_test_support.h"

namespace {

// Packed record fields are compared by value: a reference to one may be misaligned.
template <typename T> T Val(T value) { return value; }

using Bytes = std::vector<unsigned char>;

// Built once as "usb:0x" followed by the vendor and product ids in four upper-case hex digits
// each, the form a USB device without a serial is expected to be named.
const std::string kModelName = [] {
    char name[32];
    snprintf(name, sizeof name, "usb:0x%04X:0x%04X", KELVADRV_USB_VENDOR_ID, KELVADRV_USB_PRODUCT_ID);
    return std::string(name);
}();

// The buffer is pre-filled with 'X', so the string shows only what GetOperatingDeviceName wrote.
// OperatingName(5) giving "usb:" shows the name is cut to size-1 characters plus its terminator.
std::string OperatingName(unsigned size = 256)
{
    std::vector<char> out(size + 1, 'X');
    EXPECT_EQ(1, GetOperatingDeviceName(out.data(), size));
    return std::string(out.data());
}

// Adds a simulated device with the given serial, endpoint set and product id. The returned index
// is what the usbsim state, fault and transcript calls take.
int AddDevice(const char* serial, unsigned endpoints = USBSIM_EP_ALL, unsigned short product = KELVADRV_USB_PRODUCT_ID)
{
    usbsim_device_config config;
    usbsim_device_config_init(&config);
    snprintf(config.serial, sizeof config.serial, "%s", serial);
    config.endpoints = endpoints;
    config.product_id = product;
    return usbsim_add_device(&config);
}

// The records are copied out and the driver's array is freed with DestroyDeviceList, so callers
// hold plain values. A null list gives an empty vector whatever count says.
std::vector<DeviceInformation> ListDevices(int mode = 0)
{
    DeviceInformation* list = nullptr;
    unsigned int count = 99;
    EXPECT_EQ(1, GetDeviceList(&list, &count, mode));
    std::vector<DeviceInformation> out(list, list + (list ? count : 0));
    DestroyDeviceList(list);
    return out;
}

TEST(DeviceNames, BuiltFromKindPortDataAndSerial)
{
    // Each case gives a kind, fills some fields of a zeroed record and names the expected result.
    struct Case {
        uint32_t kind;
        std::function<void(DeviceInformation&)> fill;
        const char* expected;
    } cases[] = {
        {KELVADRV_KIND_USB, [](DeviceInformation& d) { d.PortData.Usb.wVendorId = 0xF055; d.PortData.Usb.wProductId = 0x7a06; },
         "usb:0xF055:0x7A06"},
        {KELVADRV_KIND_USB, [](DeviceInformation& d) { d.PortData.Usb.wVendorId = 1; std::strcpy(d.szSerialNumber, "AB12"); },
         "usb:0x0001:0x0000:AB12"},
        {KELVADRV_KIND_SCSI, [](DeviceInformation& d) { std::strcpy(d.PortData.Text.szFirst, "host0"); std::strcpy(d.PortData.Text.szSecond, "id3"); },
         "scsi:host0:id3"},
        {KELVADRV_KIND_FIREWIRE, [](DeviceInformation& d) { std::strcpy(d.PortData.Text.szFirst, "fw"); },
         "scsi:fw:"},
        {KELVADRV_KIND_DUALUSB, [](DeviceInformation& d) { for (int i = 0; i < 4; ++i) d.PortData.DualUsb.wId[i] = (uint16_t)(i + 1); },
         "dualusb:0x0001:0x0002:0x0003:0x0004"},
        {KELVADRV_KIND_TCPIP, [](DeviceInformation& d) { d.PortData.TcpIp.dwAddress = 0xC0A80102; d.PortData.TcpIp.wPort = 8080;
             std::strcpy(d.szVendorName, "KELVA"); std::strcpy(d.szProductName, "NET"); std::strcpy(d.szSerialNumber, "S9"); },
         "tcpip:192.168.1.2:8080:KELVA:NET:S9"},
        {KELVADRV_KIND_VIRTUAL, [](DeviceInformation& d) { std::strcpy(d.PortData.Text.szFirst, "v1"); std::strcpy(d.PortData.Text.szSecond, "v2"); },
         "virtual::v1:v2"},
        {0x77, [](DeviceInformation& d) { std::strcpy(d.szSerialNumber, "S"); }, "???"},
    };
    for (const Case& c : cases) {
        DeviceInformation info;
        std::memset(&info, 0, sizeof info);
        info.dwKind = c.kind;
        c.fill(info);
        CDeviceDescription::FillDeviceName(&info);
        EXPECT_STREQ(c.expected, info.szDeviceName);
    }
    // A serial that fills its whole field still gives a terminated name.
    DeviceInformation full;
    // Every byte is 'Z' (0x5A), so the ids read 0x5A5A and the serial has no terminator. The name
    // takes 128 of them, as the expected string shows, and still ends in a terminator.
    std::memset(&full, 'Z', sizeof full);
    full.dwKind = KELVADRV_KIND_USB;
    CDeviceDescription::FillDeviceName(&full);
    EXPECT_EQ(std::string("usb:0x5A5A:0x5A5A:") + std::string(128, 'Z'), full.szDeviceName);
}

TEST(DeviceNames, ParsedIntoDescriptions)
{
    // The kind is matched without regard to case ("USB"). Numbers parse the C way: "2" is decimal,
    // "010" is octal 8 and "0X10" is hex 16. The fourth word becomes the serial filter, words
    // after it are dropped, and with no fourth word the filter is empty.
    CDeviceDescription usb("USB:0x0001:2");
    EXPECT_EQ((uint32_t)KELVADRV_KIND_USB, Val(usb.dwKind));
    EXPECT_EQ(1, Val(usb.PortData.Usb.wVendorId));
    EXPECT_EQ(2, Val(usb.PortData.Usb.wProductId));
    EXPECT_STREQ("", usb.szSerialFilter);

    CDeviceDescription octal("usb:010:0X10:SER:extra");
    EXPECT_EQ(8, Val(octal.PortData.Usb.wVendorId));
    EXPECT_EQ(16, Val(octal.PortData.Usb.wProductId));
    EXPECT_STREQ("SER", octal.szSerialFilter);

    CDeviceDescription scsi("scsi:a:b:S1");
    EXPECT_EQ((uint32_t)KELVADRV_KIND_SCSI, Val(scsi.dwKind));
    EXPECT_STREQ("a", scsi.PortData.Text.szFirst);
    EXPECT_STREQ("b", scsi.PortData.Text.szSecond);
    EXPECT_STREQ("S1", scsi.szSerialFilter);

    // For tcpip the vendor word lands in Text.szFirst and the serial filter is the sixth word.
    CDeviceDescription tcp("tcpip:1.2.3.4:80:ven:prod:S2");
    EXPECT_EQ((uint32_t)KELVADRV_KIND_TCPIP, Val(tcp.dwKind));
    EXPECT_STREQ("ven", tcp.PortData.Text.szFirst);
    EXPECT_STREQ("S2", tcp.szSerialFilter);

    CDeviceDescription dual("dualusb:1:2:3:4:S3");
    EXPECT_EQ((uint32_t)KELVADRV_KIND_DUALUSB, Val(dual.dwKind));
    EXPECT_EQ(4, Val(dual.PortData.DualUsb.wId[3]));
    EXPECT_STREQ("S3", dual.szSerialFilter);

    // As in the generated names, a virtual description has an empty word after its kind.
    CDeviceDescription virt("Virtual::first:second:S4");
    EXPECT_EQ((uint32_t)KELVADRV_KIND_VIRTUAL, Val(virt.dwKind));
    EXPECT_STREQ("first", virt.PortData.Text.szFirst);
    EXPECT_STREQ("S4", virt.szSerialFilter);

    // An unknown kind leaves dwKind at 0 and the name at "?".
    CDeviceDescription other("bluetooth:1:2");
    EXPECT_EQ(0u, Val(other.dwKind));
    EXPECT_STREQ("?", other.szName);

    // Long words are cut to their fields, never written past them.
    std::string longName = "scsi:" + std::string(200, 'a') + ":" + std::string(200, 'b') + ":" + std::string(300, 'c');
    CDeviceDescription bounded(longName.c_str());
    EXPECT_EQ(7u, std::strlen(bounded.PortData.Text.szFirst));
    EXPECT_LT(std::strlen(bounded.szSerialFilter), sizeof bounded.szSerialFilter);
}

TEST(DeviceNames, MatchRules)
{
    VlDrvDeviceInformation record;
    std::memset(&record, 0, sizeof record);
    record.Info.dwKind = KELVADRV_KIND_USB;
    record.Info.PortData.Usb.wVendorId = 1;
    record.Info.PortData.Usb.wProductId = 2;
    std::strcpy(record.Info.szSerialNumber, "ABC");
    // No filter matches any serial. A filter is compared case by case ("abc" fails against "ABC").
    // A different product or kind fails, and an empty description matches nothing.
    EXPECT_TRUE(CDeviceDescription("usb:1:2").CheckMatch(&record));
    EXPECT_TRUE(CDeviceDescription("usb:1:2:ABC").CheckMatch(&record));
    EXPECT_FALSE(CDeviceDescription("usb:1:2:abc").CheckMatch(&record));
    EXPECT_FALSE(CDeviceDescription("usb:1:3").CheckMatch(&record));
    EXPECT_FALSE(CDeviceDescription("scsi:1:2").CheckMatch(&record));
    EXPECT_FALSE(CDeviceDescription("").CheckMatch(&record));
    // A record without a serial matches whatever filter the description carries.
    record.Info.szSerialNumber[0] = '\0';
    EXPECT_TRUE(CDeviceDescription("usb:1:2:ANY").CheckMatch(&record));

    VlDrvDeviceInformation net;
    std::memset(&net, 0, sizeof net);
    net.Info.dwKind = KELVADRV_KIND_TCPIP;
    std::strcpy(net.Info.szVendorName, "Kelva");
    // A tcpip vendor is compared without regard to case ("KELVA" matches "Kelva"), and an empty
    // vendor matches any. A virtual description whose vendor word is "kelva" also matches the
    // tcpip record.
    EXPECT_TRUE(CDeviceDescription("tcpip:1.2.3.4:80::").CheckMatch(&net));
    EXPECT_TRUE(CDeviceDescription("tcpip:1.2.3.4:80:KELVA:x").CheckMatch(&net));
    EXPECT_FALSE(CDeviceDescription("tcpip:1.2.3.4:80:other:x").CheckMatch(&net));
    EXPECT_TRUE(CDeviceDescription("virtual::kelva:x").CheckMatch(&net));

    VlDrvDeviceInformation scsi;
    std::memset(&scsi, 0, sizeof scsi);
    scsi.Info.dwKind = KELVADRV_KIND_FIREWIRE;
    std::strcpy(scsi.Info.PortData.Text.szSecond, "Id3");
    // A FireWire record matches a scsi description, and its second field is compared without
    // regard to case.
    EXPECT_TRUE(CDeviceDescription("scsi:x:ID3").CheckMatch(&scsi));
}

using DeviceTest = SimTest;

// Mode 1 lists a row for the supported model, without a serial. Mode 2 returns success with a null
// list and a zero count, overwriting the non-null placeholder and the 7. No bus traffic is
// expected from either call, and destroying a null list succeeds.
TEST_F(DeviceTest, TableListAndOtherModes)
{
    auto rows = ListDevices(1);
#ifdef KELVADRV_ALL_PROFILES
    // Test builds add a row per model profile behind the registered one.
    ASSERT_LE(1u, rows.size());
#else
    ASSERT_EQ(1u, rows.size());
#endif
    EXPECT_EQ(kModelName, rows[0].szDeviceName);
    EXPECT_EQ((uint32_t)KELVADRV_KIND_USB, Val(rows[0].dwKind));
    EXPECT_STREQ("", rows[0].szSerialNumber);

    DeviceInformation* list = (DeviceInformation*)1;
    unsigned int count = 7;
    EXPECT_EQ(1, GetDeviceList(&list, &count, 2));
    EXPECT_EQ(nullptr, list);
    EXPECT_EQ(0u, count);
    EXPECT_EQ(0u, usbsim_transcript_count());
    EXPECT_EQ(1, DestroyDeviceList(nullptr));
}

TEST_F(DeviceTest, ListsSupportedDevicesWithNamesAndClosesThem)
{
    // The third device has another product id. Only the two supported ones are listed, in bus
    // order, each with its serial added. Vendor and product names are filled from the device's
    // answers.
    int a = AddDevice("SER-A");
    int b = AddDevice("SER-B");
    int other = AddDevice("X", USBSIM_EP_ALL, 0x1111);
    auto devices = ListDevices();
    ASSERT_EQ(2u, devices.size());
    EXPECT_EQ(kModelName + ":SER-A", devices[0].szDeviceName);
    EXPECT_EQ(kModelName + ":SER-B", devices[1].szDeviceName);
    EXPECT_STREQ("KELVA", devices[0].szVendorName);
    EXPECT_STREQ("TARRO06 SIM", devices[0].szProductName);
    EXPECT_EQ(0x44, devices[0].bScanMethods);
    // After a listing every device is closed and released again, and the unsupported one never
    // appears in the transcript.
    for (int d : {a, b, other}) {
        usbsim_device_state state;
        usbsim_get_state(d, &state);
        EXPECT_EQ(0, state.open_handles) << d;
        EXPECT_EQ(0, state.claimed) << d;
    }
    // The unsupported device was never spoken to.
    EXPECT_EQ(0u, usbsim_transcript_count_opcode(other, USBSIM_ANY_OPCODE));
}

// The lower-level CUsbIO listing keeps the unsupported device, with its kind and product id but
// with no product name or serial. The caller frees the array with delete[].
TEST_F(DeviceTest, EnumerationKeepsUnsupportedDevicesWithoutNames)
{
    AddDevice("S1");
    AddDevice("X", USBSIM_EP_ALL, 0x1111);
    VlDrvDeviceInformation* records = nullptr;
    unsigned int count = 0;
    ASSERT_TRUE(CUsbIO::GetDeviceList(&records, &count));
    ASSERT_EQ(2u, count);
    EXPECT_STREQ("S1", records[0].Info.szSerialNumber);
    EXPECT_EQ(0x1111, Val(records[1].Info.PortData.Usb.wProductId));
    EXPECT_EQ((uint32_t)KELVADRV_KIND_USB, Val(records[1].Info.dwKind));
    EXPECT_STREQ("", records[1].Info.szProductName);
    EXPECT_STREQ("", records[1].Info.szSerialNumber);
    delete[] records;
}

TEST_F(DeviceTest, FailedReadsDuringListingLeaveNamesEmpty)
{
    // With the inquiry (0x12) and a transfer in made to fail, the device is still listed. Its
    // names are empty and its device name carries no serial.
    int d = AddDevice("SER-A");
    usbsim_fault_sense(d, 0x12, 5, 0x24, 0, 0, 0);
    usbsim_fault_transfer(d, 3, USBSIM_DIR_IN, USBSIM_TRANSFER_FAIL, 0);
    auto devices = ListDevices();
    ASSERT_EQ(1u, devices.size());
    EXPECT_STREQ("", devices[0].szVendorName);
    EXPECT_STREQ("", devices[0].szProductName);
    EXPECT_STREQ("", devices[0].szSerialNumber);
    EXPECT_EQ(kModelName, devices[0].szDeviceName);
}

// An inquiry whose answer comes after the listing's time-out: no further command goes out on
// that handle, so the late answer is never read as the NVRAM record's.
TEST_F(DeviceTest, LateInquiryAnswerIsNeverReadAsAnotherCommands)
{
    int d = AddDevice("SER-A");
    // Transfers are capped at 200 ms while the inquiry answer is held back 400 ms, so the answer
    // comes after the listing has given up. Behind the first 0x12 in the transcript no 0x28 (the
    // NVRAM read, as InitialisationTrafficInOrder lists it) may follow.
    usbsim_set_timeout_cap(200);
    ASSERT_EQ(0, usbsim_set_answer_delay(d, 0x12, 400, 0));
    auto devices = ListDevices();
    ASSERT_EQ(1u, devices.size());
    EXPECT_STREQ("", devices[0].szVendorName);
    EXPECT_STREQ("", devices[0].szSerialNumber);
    const std::vector<int> codes = TranscriptOpcodes();
    const auto inquiry = std::find(codes.begin(), codes.end(), 0x12);
    ASSERT_NE(codes.end(), inquiry);
    EXPECT_EQ(codes.end(), std::find(inquiry, codes.end(), 0x28)) << "a command went out behind the unanswered inquiry";
}

TEST_F(DeviceTest, UnterminatedSerialInNvramIsNoSerial)
{
    // The 24 bytes at offset 46 are filled with 'Q' and no terminator; the listing must report an
    // empty serial rather than those bytes.
    int d = AddDevice("");
    unsigned char nvram[USBSIM_NVRAM_SIZE];
    usbsim_get_nvram(d, nvram);
    std::memset(nvram + 46, 'Q', 24);
    usbsim_set_nvram(d, nvram);
    auto devices = ListDevices();
    ASSERT_EQ(1u, devices.size());
    EXPECT_STREQ("", devices[0].szSerialNumber);
}

TEST_F(DeviceTest, EndpointChecks)
{
    // A device without a bulk out endpoint and one without a configuration are both left out of
    // the list, so InitializeScanner fails with the pair 2019/129. A device with bulk in and out
    // but no interrupt endpoint is accepted.
    AddDevice("NOOUT", USBSIM_EP_BULK_IN | USBSIM_EP_INTERRUPT_IN);
    AddDevice("NOCFG", USBSIM_EP_NO_CONFIGURATION);
    EXPECT_TRUE(ListDevices().empty());
    InitializeDriver();
    EXPECT_EQ(0, InitializeScanner());
    EXPECT_EQ(2019u, LongStatus());
    EXPECT_EQ(129u, ShortStatus());

    AddDevice("NOINTR", USBSIM_EP_BULK_IN | USBSIM_EP_BULK_OUT);
    EXPECT_EQ(1, InitializeScanner());
    EXPECT_EQ(kModelName + ":NOINTR", OperatingName());
}

TEST_F(DeviceTest, ScannerPluggedInLaterIsFound)
{
    // Each listing scans the bus again, so a device added after an empty listing is found.
    EXPECT_TRUE(ListDevices().empty());
    AddDevice("LATE");
    auto devices = ListDevices();
    ASSERT_EQ(1u, devices.size());
    EXPECT_EQ(kModelName + ":LATE", devices[0].szDeviceName);
}

TEST_F(DeviceTest, InitialisationTrafficInOrder)
{
    // InitializeScanner lists first: an inquiry of 0x60 (96) bytes for the names and an NVRAM read
    // for the serial. It then reads the NVRAM again to check the serial on opening, asks for 5
    // inquiry bytes, and finally asks for 165.
    int d = AddDevice("SER-A");
    unsigned char record[USBSIM_INQUIRY_SIZE];
    usbsim_default_inquiry(record);
    ASSERT_EQ(1, InitializeDriver());
    usbsim_transcript_clear();
    ASSERT_EQ(1, InitializeScanner());
    auto entries = Transcript();
    std::vector<std::vector<unsigned char>> blocks;
    for (const auto& e : entries)
        blocks.push_back(Block(e));
    std::vector<std::vector<unsigned char>> expected = {
        {0x12, 0, 0, 0, 0x60, 0, 0, 0, 0, 0},    // listing: inquiry for the names
        {0x28, 0, 0x69, 0, 0x0A, 0x0D, 0, 0, 0x80, 0}, // listing: NVRAM for the serial
        {0x28, 0, 0x69, 0, 0x0A, 0x0D, 0, 0, 0x80, 0}, // opening: serial check
        {0x12, 0, 0, 0, 5, 0, 0, 0, 0, 0},       // inquiry length
        {0x12, 0, 0, 0, 165, 0, 0, 0, 0, 0},     // inquiry record
    };
    EXPECT_EQ(expected, blocks);
    // The stored inquiry must equal the simulator's default record. With the registered profile
    // the first 128 bytes of NvmScanner stay zero.
    EXPECT_EQ(0, std::memcmp(record, InquiryData.bData, sizeof record));
    for (unsigned char b : std::vector<unsigned char>((uint8_t*)&NvmScanner, (uint8_t*)&NvmScanner + 128))
        ASSERT_EQ(0, b);
    usbsim_device_state state;
    usbsim_get_state(d, &state);
    // One handle is open and claimed after initialisation. After a second InitializeScanner still
    // only one is open, and TerminateDriver closes it.
    EXPECT_EQ(1, state.open_handles);
    EXPECT_EQ(1, state.claimed);
    EXPECT_EQ(kModelName + ":SER-A", OperatingName());

    // A second initialisation re-lists and re-opens without leaking the first handle.
    ASSERT_EQ(1, InitializeScanner());
    usbsim_get_state(d, &state);
    EXPECT_EQ(1, state.open_handles);
    TerminateDriver();
    usbsim_get_state(d, &state);
    EXPECT_EQ(0, state.open_handles);
}

TEST_F(DeviceTest, SelectionByNameAndSerial)
{
    // Selecting SER-B opens it, yet SER-A also shows an open handle, since every listed device is
    // opened.
    int a = AddDevice("SER-A");
    int b = AddDevice("SER-B");
    InitializeDriver();
    EXPECT_EQ(1, SelectDevice((kModelName + ":SER-B").c_str()));
    ASSERT_EQ(1, InitializeScanner());
    EXPECT_EQ(kModelName + ":SER-B", OperatingName());
    usbsim_device_state state;
    usbsim_get_state(a, &state);
    EXPECT_EQ(1, state.open_handles);  // every listed device is opened

    usbsim_transcript_clear();
    // Selecting the device already in use sends nothing.
    EXPECT_EQ(1, SelectDevice((kModelName + ":SER-B").c_str()));
    EXPECT_EQ(0u, usbsim_transcript_count());

    // Switching to SER-A sends it two inquiries, the length and then the record, and sends SER-B
    // none.
    EXPECT_EQ(1, SelectDevice((kModelName + ":SER-A").c_str()));
    EXPECT_EQ(kModelName + ":SER-A", OperatingName());
    EXPECT_EQ(2u, usbsim_transcript_count_opcode(a, 0x12));
    EXPECT_EQ(0u, usbsim_transcript_count_opcode(b, 0x12));

    // An unknown serial fails with long status 2019 and leaves the operating device unchanged. An
    // empty name or the bare model name both succeed.
    EXPECT_EQ(0, SelectDevice((kModelName + ":SER-C").c_str()));
    EXPECT_EQ(2019u, LongStatus());
    EXPECT_EQ(kModelName + ":SER-A", OperatingName());

    EXPECT_EQ(1, SelectDevice(""));
    EXPECT_EQ(kModelName + ":SER-A", OperatingName());
    EXPECT_EQ(1, SelectDevice(kModelName.c_str()));
}

TEST_F(DeviceTest, OpenWithoutSerialTakesFirstOfTwoAlikeDevices)
{
    // A record without a serial opens and claims the first of two alike devices. Once that object
    // is destroyed, a record with serial "TWO" claims the second, and an unknown serial gives no
    // object.
    int a = AddDevice("ONE");
    int b = AddDevice("TWO");
    VlDrvDeviceInformation record = UsbRecord();
    std::unique_ptr<IoObject> first(CUsbIO::Create(&record));
    ASSERT_TRUE(first);
    usbsim_device_state sa, sb;
    usbsim_get_state(a, &sa);
    usbsim_get_state(b, &sb);
    EXPECT_EQ(1, sa.claimed);
    EXPECT_EQ(0, sb.claimed);
    first.reset();
    std::strcpy(record.Info.szSerialNumber, "TWO");
    std::unique_ptr<IoObject> second(CUsbIO::Create(&record));
    ASSERT_TRUE(second);
    usbsim_get_state(b, &sb);
    EXPECT_EQ(1, sb.claimed);
    std::strcpy(record.Info.szSerialNumber, "THREE");
    EXPECT_EQ(nullptr, CUsbIO::Create(&record));
}

TEST_F(DeviceTest, SelectDeviceBeforeInitialisationOnlyRecordsTheName)
{
    // Before initialisation SelectDevice only stores the name: no traffic and no operating device.
    // InitializeScanner then opens the stored choice.
    AddDevice("SER-A");
    AddDevice("SER-B");
    EXPECT_EQ(1, SelectDevice((kModelName + ":SER-B").c_str()));
    EXPECT_EQ(0u, usbsim_transcript_count());
    EXPECT_EQ("", OperatingName());
    InitializeDriver();
    ASSERT_EQ(1, InitializeScanner());
    EXPECT_EQ(kModelName + ":SER-B", OperatingName());
    // The chosen name survives a reset.
    ASSERT_EQ(1, ResetScanner());
    EXPECT_EQ(kModelName + ":SER-B", OperatingName());
    // With a device list an empty name takes the first device found.
    EXPECT_EQ(1, SelectDevice(""));
    EXPECT_EQ(kModelName + ":SER-A", OperatingName());
}

TEST_F(DeviceTest, OverlongTargetNameIsBounded)
{
    // A name of more than 1000 characters is kept as 255 characters in szTargetDeviceName, and a
    // null name clears it to empty.
    std::string name = kModelName + ":" + std::string(1000, 'S');
    EXPECT_EQ(1, SelectDevice(name.c_str()));
    EXPECT_EQ(255u, std::strlen(szTargetDeviceName));
    EXPECT_EQ(1, SelectDevice(nullptr));
    EXPECT_STREQ("", szTargetDeviceName);
}

TEST_F(DeviceTest, OperatingNameIsBoundedByTheCallersSize)
{
    AddDevice("SER-A");
    InitializeDriver();
    ASSERT_EQ(1, InitializeScanner());
    // A size of 5 holds 4 characters plus the terminator. A size of 0 writes nothing, and a null
    // buffer with size 0 still returns success.
    EXPECT_EQ("usb:", OperatingName(5));
    char untouched[4] = {'x', 'y', 'z', 'w'};
    EXPECT_EQ(1, GetOperatingDeviceName(untouched, 0));
    EXPECT_EQ('x', untouched[0]);
    EXPECT_EQ(1, GetOperatingDeviceName(nullptr, 0));
}

TEST_F(DeviceTest, NoSupportedDevice)
{
    // With only an unsupported device on the bus, initialisation fails with the pair 129/2019.
    AddDevice("X", USBSIM_EP_ALL, 0x1111);
    InitializeDriver();
    EXPECT_EQ(0, InitializeScanner());
    EXPECT_EQ(129u, ShortStatus());
    EXPECT_EQ(2019u, LongStatus());
}

TEST_F(DeviceTest, UnplugAndReplug)
{
    int d = AddDevice("SER-A");
    InitializeDriver();
    ASSERT_EQ(1, InitializeScanner());
    // After the unplug, the light status call fails with 250/2023 and re-initialisation fails with
    // 2019. After the replug the same device opens again under the same name.
    usbsim_unplug(d);
    unsigned char lamp = 0;
    unsigned int s = 0, l = 0;
    EXPECT_EQ(0, Internal_GetLightStatus(&lamp, &s, &l));
    EXPECT_EQ(250u, s);
    EXPECT_EQ(2023u, l);
    EXPECT_EQ(0, InitializeScanner());
    EXPECT_EQ(2019u, LongStatus());
    usbsim_replug(d);
    ASSERT_EQ(1, InitializeScanner());
    EXPECT_EQ(1, Internal_GetLightStatus(&lamp, &s, &l));
    EXPECT_EQ(kModelName + ":SER-A", OperatingName());
}

TEST_F(DeviceTest, SilentDeviceFailsWithinTheTimeOut)
{
    int d = AddDevice("SER-A");
    // A device that never answers must make InitializeScanner fail within 10 seconds with the pair
    // 2023/250.
    usbsim_set_silent(d, 1);
    InitializeDriver();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, InitializeScanner());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(2023u, LongStatus());
    EXPECT_EQ(250u, ShortStatus());
}

TEST_F(DeviceTest, DeviceFunctionsBeforeAScannerIsOpen)
{
    // The ability record is filled with 0x77, yet bOne must come back 0, so the output is cleared
    // even on failure. Each call fails with long status 2019 while no scanner is open, and after
    // InitializeDriver alone the short status is 129.
    tagScannerAbility ability;
    SCANNERABILITYEX extended;
    std::memset(&ability, 0x77, sizeof ability);
    EXPECT_EQ(0, GetScannerAbility(&ability));
    EXPECT_EQ(2019u, LongStatus());
    EXPECT_EQ(0, ability.bOne);
    EXPECT_EQ(0, GetScannerAbilityEx(&extended));
    unsigned char state = 0;
    unsigned int s = 0, l = 0;
    EXPECT_EQ(0, Internal_GetLightStatus(&state, &s, &l));
    EXPECT_EQ(129u, s);
    EXPECT_EQ(2019u, l);
    EXPECT_EQ(0, Internal_DoCalibrationData(&state, true, &s, &l));
    EXPECT_EQ(2019u, l);
    InitializeDriver();
    EXPECT_EQ(0, GetScannerAbility(&ability));
    EXPECT_EQ(129u, ShortStatus());
}

TEST_F(DeviceTest, LifecycleTwiceAndOutOfOrderIsSafe)
{
    // Terminating before any initialisation, initialising twice, and resetting after a terminate
    // all return 1. At the end GetLastStatusCode reports 0.
    AddDevice("SER-A");
    EXPECT_EQ(1, TerminateDriver());
    EXPECT_EQ(1, TerminateDriver());
    EXPECT_EQ(1, InitializeDriver());
    EXPECT_EQ(1, InitializeDriver());
    EXPECT_EQ(1, InitializeScanner());
    EXPECT_EQ(1, TerminateDriver());
    EXPECT_EQ(1, ResetScanner());
    EXPECT_EQ(1, TerminateDriver());
    EXPECT_EQ(1, InitializeScanner());
    EXPECT_EQ(1, TerminateDriver());
    EXPECT_EQ(1, TerminateDriver());
    long long value = 5;
    EXPECT_EQ(1, GetLastStatusCode(0, &value));
    EXPECT_EQ(0, value);
}

TEST_F(DeviceTest, RefusedDuringAScanJob)
{
    // The job is marked alive before its first page.
    AddDevice("SER-A");
    AddDevice("SER-B");
    InitializeDriver();
    ASSERT_EQ(1, InitializeScanner());
    // Alive before its first page: the page counter is still 0.
    SetScanJobAlive(true);
    usbsim_transcript_clear();
    struct Case {
        const char* name;
        std::function<int()> call;
    } refused[] = {
        {"InitializeScanner", [] { return InitializeScanner(); }},
        {"ResetScanner", [] { return ResetScanner(); }},
        {"TerminateDriver", [] { return TerminateDriver(); }},
        {"SelectDevice of another device", [] { return SelectDevice((kModelName + ":SER-B").c_str()); }},
    };
    // SetDriverStatus(0, 0) clears the pair before each call, so the 150/2000 read after it comes
    // from that call.
    for (const Case& c : refused) {
        SetDriverStatus(0, 0);
        EXPECT_EQ(0, c.call()) << c.name;
        EXPECT_EQ(150u, ShortStatus()) << c.name;
        EXPECT_EQ(2000u, LongStatus()) << c.name;
    }
    // Selecting the device already in use is still allowed during the job and sends nothing, and
    // listing still works. Once the job ends, switching to SER-B is allowed.
    EXPECT_EQ(1, SelectDevice((kModelName + ":SER-A").c_str()));
    EXPECT_EQ(0u, usbsim_transcript_count());
    EXPECT_EQ(kModelName + ":SER-A", OperatingName());
    EXPECT_EQ(2u, ListDevices().size());
    SetScanJobAlive(false);
    EXPECT_EQ(1, SelectDevice((kModelName + ":SER-B").c_str()));
    EXPECT_EQ(kModelName + ":SER-B", OperatingName());
}

TEST_F(DeviceTest, StatusPairs)
{
    // GetScannerStatus puts the short code in its fourth argument. While dwStatus is 0 the message
    // pair 164/2009 is reported; once dwStatus and dwStatusLong are set, 250/2023 is reported
    // instead. A further InitializeDriver clears the long status to 0.
    InitializeDriver();
    unsigned char shortCode = 9;
    unsigned long long longCode = 9;
    EXPECT_EQ(1, GetScannerStatus(1, 2, 3, &shortCode));
    EXPECT_EQ(0, shortCode);
    dwMessageStatus = 164;
    dwMessageStatusLong = 2009;
    EXPECT_EQ(164u, ShortStatus());
    EXPECT_EQ(2009u, LongStatus());
    dwStatus = 250;
    dwStatusLong = 2023;
    EXPECT_EQ(250u, ShortStatus());
    EXPECT_EQ(1, GetScannerStatusEx(0, 0, 0, &longCode));
    EXPECT_EQ(2023u, longCode);
    EXPECT_EQ(1, InitializeDriver());
    EXPECT_EQ(0u, LongStatus());
}

TEST_F(DeviceTest, LampWarmUpIsPolledThroughLastStatusCode)
{
    int d = AddDevice("SER-A");
    InitializeDriver();
    ASSERT_EQ(1, InitializeScanner());
    // While the lamp warms up, polling with the pair 164/2009 gives -2000 and leaves the pair in
    // place. The next poll, with the lamp ready, gives 0 and clears the long status.
    usbsim_set_lamp_warmup(d, 1);
    SetDriverStatus(164, 2009);
    long long value = 0;
    EXPECT_EQ(1, GetLastStatusCode(0, &value));
    EXPECT_EQ(-2000, value);
    EXPECT_EQ(2009u, LongStatus());
    EXPECT_EQ(164u, ShortStatus());
    EXPECT_EQ(1, GetLastStatusCode(0, &value));
    EXPECT_EQ(0, value);
    EXPECT_EQ(0u, LongStatus());

    // A lamp state the driver does not know still gives the caller an answer.
    usbsim_set_lamp_state(d, 7);
    SetDriverStatus(164, 2009);
    value = 12345;
    EXPECT_EQ(1, GetLastStatusCode(0, &value));
    EXPECT_EQ(2009, value);

    // When a transfer fails, the poll reports 2023 with short status 250.
    usbsim_fault_transfer(d, 1, USBSIM_DIR_ANY, USBSIM_TRANSFER_FAIL, 0);
    EXPECT_EQ(1, GetLastStatusCode(0, &value));
    EXPECT_EQ(2023, value);
    EXPECT_EQ(250u, ShortStatus());
}

TEST_F(DeviceTest, CalibrationIsStartedOnceThenPolled)
{
    int d = AddDevice("SER-A");
    InitializeDriver();
    ASSERT_EQ(1, InitializeScanner());
    // The simulator answers "busy" for two polls. The first GetLastStatusCode with 123/3011 sends
    // one 0x2A start block and one 0x28 read and gives -2002. The second poll gives -2002 again
    // and the third gives 0 with gblCalibration_Success set. The totals, one 0x2A and three 0x28,
    // show the start is sent only once.
    usbsim_set_calibration_polls(d, 2);
    usbsim_transcript_clear();
    SetDriverStatus(123, 3011);
    long long value = 0;
    EXPECT_EQ(1, GetLastStatusCode(0, &value));
    EXPECT_EQ(-2002, value);
    auto entries = Transcript();
    ASSERT_EQ(2u, entries.size());
    EXPECT_EQ((Bytes{0x2A, 0, 0x60, 0, 0, 0, 0, 0, 4, 0}), Block(entries[0]));
    EXPECT_EQ((Bytes{0x28, 0, 0x6D, 0, 0x0A, 0x0D, 0, 0, 4, 0}), Block(entries[1]));
    EXPECT_EQ(1, GetLastStatusCode(0, &value));
    EXPECT_EQ(-2002, value);
    EXPECT_EQ(1, GetLastStatusCode(0, &value));
    EXPECT_EQ(0, value);
    EXPECT_TRUE(gblCalibration_Success);
    EXPECT_EQ(0u, LongStatus());
    EXPECT_EQ(1u, usbsim_transcript_count_opcode(d, 0x2A));
    EXPECT_EQ(3u, usbsim_transcript_count_opcode(d, 0x28));
}

TEST_F(DeviceTest, TornCalibrationStartDoesNotSpoilTheCallsAfterIt)
{
    int d = AddDevice("SER-A");
    InitializeDriver();
    ASSERT_EQ(1, InitializeScanner());
    // A write the device stops taking for a while only slows the start down (the rest follows);
    // a failed one tears it.
    usbsim_fault_transfer(d, 2, USBSIM_DIR_OUT, USBSIM_TRANSFER_FAIL, 0);
    unsigned char progress = 0;
    unsigned int shortCode = 0, longCode = 0;
    // The torn start fails with 250/2023. All twelve light status polls after it must succeed, so
    // whatever the failed write left behind must not spoil later exchanges.
    EXPECT_EQ(0, Internal_DoCalibrationData(&progress, true, &shortCode, &longCode));
    EXPECT_EQ(250u, shortCode);
    EXPECT_EQ(2023u, longCode);
    int failed = 0;
    for (int i = 0; i < 12; ++i) {
        unsigned char lamp = 0;
        failed += Internal_GetLightStatus(&lamp, &shortCode, &longCode) == 1 ? 0 : 1;
    }
    EXPECT_EQ(0, failed);
}

TEST_F(DeviceTest, NvramRecordIsReadForProfilesThatWantIt)
{
    int d = AddDevice("SER-N");
    unsigned char nvram[USBSIM_NVRAM_SIZE];
    usbsim_get_nvram(d, nvram);
    // NVRAM bytes 0 to 3 are read high byte first, so 00 01 02 03 gives 0x00010203 in
    // PadScanCount; bytes 122 and 123, 0x01 0x2C, give 300 in PowerOffTime.
    const unsigned char counter[4] = {0x00, 0x01, 0x02, 0x03};
    std::memcpy(nvram + 0, counter, 4);
    nvram[122] = 0x01;
    nvram[123] = 0x2C;
    usbsim_set_nvram(d, nvram);
    InitializeDriver();
    ASSERT_EQ(1, InitializeScanner());
    // The registered profile (feature 40) leaves the record empty; a profile without it reads it.
    EXPECT_EQ(0u, Val(NvmScanner.PadScanCount));
    // The registered profile is swapped for a default CScanner so that InternalInitializeScanner
    // reads the record with one 0x28, and it is put back at the end.
    CScanner* registered = pScanner;
    CScanner plain;
    pScanner = &plain;
    usbsim_transcript_clear();
    EXPECT_TRUE(InternalInitializeScanner());
    EXPECT_EQ(0x00010203u, Val(NvmScanner.PadScanCount));
    EXPECT_EQ(300, Val(NvmScanner.PowerOffTime));
    EXPECT_STREQ("SER-N", NvmScanner.SN);
    EXPECT_EQ(1u, usbsim_transcript_count_opcode(d, 0x28));

    // A sense fault on 0x28 fails initialisation with 3004/5 and leaves the record zeroed again.
    usbsim_fault_sense(d, 0x28, 3, 0x44, 0x02, 0, 0);
    EXPECT_FALSE(InternalInitializeScanner());
    EXPECT_EQ(3004u, LongStatus());
    EXPECT_EQ(5u, ShortStatus());
    EXPECT_EQ(0u, Val(NvmScanner.PadScanCount));
    pScanner = registered;
}

TEST_F(DeviceTest, UltrasonicSensorsFromInquiry)
{
    usbsim_device_config config;
    usbsim_device_config_init(&config);
    // With these inquiry bytes set, one ultrasonic sensor is counted and its parameter array is
    // allocated. It survives a second InitializeScanner, and TerminateDriver frees it and sets it
    // back to null.
    config.inquiry[0][128] = 0x01;
    config.inquiry[0][147] = 0;
    config.inquiry[0][133] = 0x04;
    usbsim_add_device(&config);
    InitializeDriver();
    ASSERT_EQ(1, InitializeScanner());
    EXPECT_EQ(1, bUltraSonicSensorCount);
    EXPECT_NE(nullptr, ppUltraSonicConcernAreaParameterArray);
    ASSERT_EQ(1, InitializeScanner());
    EXPECT_EQ(1, TerminateDriver());
    EXPECT_EQ(nullptr, ppUltraSonicConcernAreaParameterArray);
}

// Another program's hold on one scanner, made with libusb itself: a handle of its own with
// the scanner's interface claimed, and the bulk pipes it drives its commands through.
class OtherProgram {
public:
    // Walks libusb's default device list and opens each device, keeping the first whose serial
    // string equals the given one and closing the rest. claimed is true only when a handle was
    // found and both configuration 1 and interface 0 were taken.
    explicit OtherProgram(const char* serial)
    {
        libusb_device** devices = nullptr;
        const ssize_t count = libusb_get_device_list(nullptr, &devices);
        for (ssize_t i = 0; i < count && !handle; ++i) {
            libusb_device_handle* opened = nullptr;
            libusb_device_descriptor descriptor;
            if (libusb_get_device_descriptor(devices[i], &descriptor) != 0 || libusb_open(devices[i], &opened) != 0)
                continue;
            unsigned char text[64] = {};
            if (libusb_get_string_descriptor_ascii(opened, descriptor.iSerialNumber, text, sizeof text) > 0 &&
                std::strcmp(reinterpret_cast<char*>(text), serial) == 0)
                handle = opened;
            else
                libusb_close(opened);
        }
        // Freeing the list with unref set does not close the kept handle, because libusb_open
        // holds its own reference to the device.
        libusb_free_device_list(devices, 1);
        claimed = handle && libusb_set_configuration(handle, 1) == 0 && libusb_claim_interface(handle, 0) == 0;
    }
    // Releases the interface only if it was claimed and closes the handle only if one was opened,
    // so a failed constructor cleans up only what it got.
    ~OtherProgram()
    {
        if (claimed)
            libusb_release_interface(handle, 0);
        if (handle)
            libusb_close(handle);
    }
    // Returns the byte count moved on success, or libusb's negative error code; the transfer waits
    // at most 1000 ms.
    int Write(const Bytes& bytes)
    {
        int moved = 0;
        const int rc = libusb_bulk_transfer(handle, USBSIM_ADDR_BULK_OUT, const_cast<unsigned char*>(bytes.data()),
                                            (int)bytes.size(), &moved, 1000);
        return rc == 0 ? moved : rc;
    }
    // The result is cut to the bytes actually received, so a failed or timed-out read gives an
    // empty vector.
    Bytes Read(size_t length)
    {
        Bytes bytes(length);
        int moved = 0;
        libusb_bulk_transfer(handle, USBSIM_ADDR_BULK_IN, bytes.data(), (int)length, &moved, 1000);
        bytes.resize(moved > 0 ? (size_t)moved : 0);
        return bytes;
    }

    libusb_device_handle* handle = nullptr;
    bool claimed = false;
};

// A scanner that another program holds (its interface claimed) is left alone by every listing
// and by InitializeScanner's walk of the bus, wherever it sits on the bus: it is never reset,
// never sent a command, and not listed, and the other program's command that was under way
// then still answers whole; the driver opens the other scanner.
TEST_F(DeviceTest, ScannerAnotherProgramHoldsIsLeftAlone)
{
    // Runs twice, with the held scanner first and then second on the bus, because the driver walks
    // the bus in order. The bus is reset each round and transfers are capped at 50 ms.
    for (const bool heldFirst : {true, false}) {
        SCOPED_TRACE(heldFirst ? "held scanner first on the bus" : "held scanner second on the bus");
        WatchdogStep(heldFirst ? "held scanner first on the bus" : "held scanner second on the bus");
        usbsim_reset();
        usbsim_set_timeout_cap(50);
        const int first = AddDevice(heldFirst ? "SER-H" : "SER-F");
        const int second = AddDevice(heldFirst ? "SER-F" : "SER-H");
        const int held = heldFirst ? first : second;
        const int opened = heldFirst ? second : first;
        OtherProgram other("SER-H");
        ASSERT_TRUE(other.claimed);

        // The other program's inquiry is under way: its block went out, its answer waits.
        const Bytes inquiry = {0x12, 0, 0, 0, 0x60, 0, 0, 0, 0, 0};
        // The other program's inquiry goes out and its answer is left waiting on the held scanner.
        ASSERT_EQ(10, other.Write(inquiry));

        auto listed = ListDevices();
        ASSERT_EQ(1u, listed.size());
        EXPECT_EQ(kModelName + ":SER-F", listed[0].szDeviceName);
        InitializeDriver();
        ASSERT_EQ(1, InitializeScanner());
        EXPECT_EQ(kModelName + ":SER-F", OperatingName());
        EXPECT_EQ(1u, ListDevices().size());
        // Selecting the held scanner fails with 129/2019, and a further InitializeScanner still
        // opens SER-F.
        EXPECT_EQ(0, SelectDevice((kModelName + ":SER-H").c_str()));
        EXPECT_EQ(129u, ShortStatus());
        EXPECT_EQ(2019u, LongStatus());
        ASSERT_EQ(1, InitializeScanner());

        usbsim_device_state state;
        usbsim_get_state(held, &state);
        // The held scanner was never reset and is still claimed by the other program. Its only
        // transcript entry is that program's inquiry, whose answer must come back as the first 96
        // bytes of the default record followed by a status byte of 0.
        EXPECT_EQ(0, state.resets);
        EXPECT_EQ(1, state.claimed);
        EXPECT_EQ(1u, usbsim_transcript_count_opcode(held, USBSIM_ANY_OPCODE)) << "only the other program's";
        const Bytes answer = other.Read(96);
        ASSERT_EQ(96u, answer.size());
        unsigned char record[USBSIM_INQUIRY_SIZE];
        usbsim_default_inquiry(record);
        EXPECT_EQ(Bytes(record, record + 96), answer);
        EXPECT_EQ(Bytes{0}, other.Read(1)) << "its status byte";
        usbsim_get_state(opened, &state);
        EXPECT_EQ(1, state.claimed);
        TerminateDriver();
    }
}

}
