// The scan parameter check: every rule as one row of a table, from a parameter and an
// inquiry record that pass, changed by the row, to the message of the rule that fails.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "CScanner.h"
#include "ScanInitial.h"
#include "usbsim.h"
#include "vlapi.h"
#include "vlapi_scan.h"

namespace {

// What a row may change before the check runs: the parameter record, the inquiry record (through a
// pointer into the global InquiryData), up to four profile feature numbers where a zero ends the
// list, and the profile's duplex mode.
struct RuleSetup {
    tagScanParameter p;
    uint8_t* inq;
    unsigned features[4];
    uint32_t duplexMode;
};

// One table row: change is applied to a setup that passes as a colour feeder scan. message is the
// exact text ScanParameterError must return, or null when the changed setup must still pass.
struct Rule {
    const char* name;
    std::function<void(RuleSetup&)> change;
    const char* message;  // null: passes
};

// Shared by every row whose mode or depth the device lacks, so these rows compare against one
// text.
const char* const kModeOrDepth = "Device does not support this scan mode or bit per pixel.";

// Each row breaks or keeps one rule. A passing row marks the edge just inside the rule its
// neighbour breaks. For example, JPEG arguments 100 and 0x80 pass while 101 and 0x84 fail.
const Rule kRules[] = {
    {"valid colour feeder scan", [](RuleSetup&) {}, nullptr},
    {"mode 5", [](RuleSetup& s) { s.p.ScanMode = 5; }, "Unknown scan mode"},
    {"mode 12", [](RuleSetup& s) { s.p.ScanMode = 12; }, "Unknown scan mode"},
    {"R2 YCC unsupported", [](RuleSetup& s) { s.p.ScanMode = 6; }, "Not support R2 YCC"},
    {"R2 YCC with compression argument",
        [](RuleSetup& s) {
            // With a profile feature set as well, mode 6 gets past "Not support R2 YCC", so the
            // row's failure comes from the compression argument alone.
            s.p.ScanMode = 6;
            s.features[0] = 7;
            s.p.CompressionArgument = 1;
        },
        "Not support R2 YCC compression argument"},
    {"R2 YCC 4 bits per channel without the 4-bit flag, even lines",
        [](RuleSetup& s) {
            // This row passes at 12 bits a pixel with these inquiry bytes, while LineNum keeps the
            // default 3300, an even count.
            s.p.ScanMode = 6;
            s.p.BitPerPixel = 12;
            s.inq[128] = 0x40;
            s.inq[61] = 0x90;
        },
        nullptr},
    {"R2 YCC odd line count",
        [](RuleSetup& s) {
            // With inquiry byte 129 at 0x80, an odd count such as 3301 fails, while the next row
            // shows that a count of 0 passes.
            s.p.ScanMode = 6;
            s.inq[129] = 0x80;
            s.p.LineNum = 3301;
        },
        "Line boundary is error"},
    {"R2 YCC line count 0",
        [](RuleSetup& s) {
            s.p.ScanMode = 6;
            s.inq[129] = 0x80;
            s.p.LineNum = 0;
        },
        nullptr},
    {"device JPEG unsupported", [](RuleSetup& s) { s.p.ScanMode = 7; }, "Not support D2 JPEG"},
    {"device JPEG colour at 8 bits",
        [](RuleSetup& s) {
            // Mode 8 fails at 8 bits. The gray row below keeps the default 24 bits and fails its
            // own rule, and gray at 8 bits passes even with argument 200.
            s.p.ScanMode = 8;
            s.inq[129] = 0x08;
            s.p.BitPerPixel = 8;
        },
        "Not supported BitsPerPixel for D2 JPEG(Color mode)"},
    {"device JPEG argument 100",
        [](RuleSetup& s) {
            s.p.ScanMode = 9;
            s.inq[129] = 0x08;
            s.p.CompressionArgument = 100;
        },
        nullptr},
    {"device JPEG argument 0x80",
        [](RuleSetup& s) {
            s.p.ScanMode = 10;
            s.inq[129] = 0x08;
            s.p.CompressionArgument = 0x80;
        },
        nullptr},
    {"device JPEG argument 101",
        [](RuleSetup& s) {
            s.p.ScanMode = 7;
            s.inq[129] = 0x08;
            s.p.CompressionArgument = 101;
        },
        "Not support D2 Jpeg compression argument"},
    {"device JPEG argument 0x84",
        [](RuleSetup& s) {
            s.p.ScanMode = 7;
            s.inq[129] = 0x08;
            s.p.CompressionArgument = 0x84;
        },
        "Not support D2 Jpeg compression argument"},
    {"device JPEG gray at 24 bits",
        [](RuleSetup& s) {
            s.p.ScanMode = 11;
            s.inq[129] = 0x08;
        },
        "Not supported BitsPerPixel for D2 JPEG(Gray mode)"},
    {"device JPEG gray with any argument",
        [](RuleSetup& s) {
            s.p.ScanMode = 11;
            s.inq[129] = 0x08;
            s.p.BitPerPixel = 8;
            s.p.CompressionArgument = 200;
        },
        nullptr},
    {"modes not supported", [](RuleSetup& s) { s.inq[60] = 0; }, kModeOrDepth},
    {"colour depth not divisible by 3", [](RuleSetup& s) { s.p.BitPerPixel = 25; }, kModeOrDepth},
    {"16 bits per channel without its flag", [](RuleSetup& s) { s.p.BitPerPixel = 48; }, kModeOrDepth},
    {"16 bits per channel with its flag",
        [](RuleSetup& s) {
            // 48 bits passes only with bit 0x02 of byte 61, the bit Open sets for sixteenBit. The
            // row above fails without it.
            s.p.BitPerPixel = 48;
            s.inq[61] |= 0x02;
        },
        nullptr},
    {"method above 5", [](RuleSetup& s) { s.p.ScanMethod = 6; }, "Device does not support this scan method"},
    {"flatbed on a feeder-only device", [](RuleSetup& s) { s.p.ScanMethod = 0; },
        "Device does not support this scan method"},
    {"resolution above the device's", [](RuleSetup& s) { s.p.XRes = s.p.YRes = 700; },
        "Resolution exceed device's resolution"},
    {"resolution 0", [](RuleSetup& s) { s.p.YRes = 0; }, "Resolution is zero"},
    {"different resolutions unsupported",
        [](RuleSetup& s) {
            s.p.YRes = 200;
            s.inq[50] = 0;
        },
        "Device does not support X/Y resolution different"},
    {"pixel count 0", [](RuleSetup& s) { s.p.PixelNum = 0; }, "Pixel number is zero"},
    {"line art off the 8-pixel boundary",
        [](RuleSetup& s) {
            // A 1-bit line of 2401 pixels is no multiple of 8. The next row passes the same 2401
            // colour pixels once inquiry byte 54 is 0.
            s.p.ScanMode = 0;
            s.p.BitPerPixel = 1;
            s.p.PixelNum = 2401;
        },
        "Pixel boundary is error"},
    {"colour with a boundary of 0 in the inquiry record",
        [](RuleSetup& s) {
            s.inq[54] = 0;
            s.p.PixelNum = 2401;
        },
        nullptr},
    {"4-bit gray by feature 29",
        [](RuleSetup& s) {
            // Feature 29 makes 4-bit gray subject to the pixel boundary, so 2401 pixels fail.
            s.features[0] = 29;
            s.p.ScanMode = 2;
            s.p.BitPerPixel = 4;
            s.inq[61] |= 0x40;
            s.p.PixelNum = 2401;
        },
        "Pixel boundary is error"},
    {"simplex-flow duplex, continuous",
        [](RuleSetup& s) {
            // Method 4 with duplex mode 4 rejects ExtScanParam 0x2000, and mode 5 rejects 0x0800,
            // each with its own message. Duplex mode 1 accepts 0x2800, both bits together.
            s.p.ScanMethod = 4;
            s.duplexMode = 4;
            s.p.ExtScanParam = 0x2000;
        },
        "Device Duplex mode in simplex flow --> Can not do duplex continuous scan"},
    {"simplex-flow duplex, both sides",
        [](RuleSetup& s) {
            s.p.ScanMethod = 4;
            s.duplexMode = 5;
            s.p.ExtScanParam = 0x0800;
        },
        "Device Duplex mode in simplex flow --> Can not transfer both side in duplex mode"},
    {"interleaved duplex, continuous",
        [](RuleSetup& s) {
            s.p.ScanMethod = 4;
            s.duplexMode = 1;
            s.p.ExtScanParam = 0x2800;
        },
        nullptr},
    {"continue and stop on multifeed", [](RuleSetup& s) { s.p.ExtScanParam = 0x0408; },
        "Set Continue Scan and Stop Scan if multi feed. Logic Error"},
    {"intelligent multifeed unsupported", [](RuleSetup& s) { s.p.IntelligentMultiFeedStyle = 2; },
        "Firmware does not support intelligent multi feed but AP set it."},
    {"intelligent multifeed supported",
        [](RuleSetup& s) {
            // Style 1 passes once inquiry byte 133 is 0x02. The row above shows style 2 failing
            // without it.
            s.p.IntelligentMultiFeedStyle = 1;
            s.inq[133] = 0x02;
        },
        nullptr},
};

// Lets gtest print a failing row by its name instead of the struct's bytes.
void PrintTo(const Rule& c, std::ostream* out) { *out << c.name; }

class ScanParameterCheck : public ::testing::TestWithParam<Rule> {
protected:
    // Clears the globals each row fills. Otherwise pScanner would still point at the finished
    // test's local profile, and the inquiry and parameter records would carry into the next row.
    void TearDown() override
    {
        pScanner = nullptr;
        std::memset(&InquiryData, 0, sizeof InquiryData);
        std::memset(&gSaveScanParameter, 0, sizeof gSaveScanParameter);
    }
};

TEST_P(ScanParameterCheck, FirstFailedRuleGivesItsMessage)
{
    const Rule& rule = GetParam();
    // Value-initialised, so the fields not set below start at zero, along with features and
    // duplexMode. The base is colour mode 4 at 24 bits, method 1, 300 dpi, 2400 pixels by 3300
    // lines.
    RuleSetup s{};
    s.p.ScanMode = 4;
    s.p.BitPerPixel = 24;
    s.p.ScanMethod = 1;
    s.p.XRes = s.p.YRes = 300;
    s.p.PixelNum = 2400;
    s.p.LineNum = 3300;
    usbsim_default_inquiry(InquiryData.bData);
    s.inq = InquiryData.bData;
    rule.change(s);
    // The copy stops at the first zero feature number. The entries after it, and the fifth entry,
    // keep their zero value.
    Device_Features list[5] = {};
    for (int i = 0; i < 4 && s.features[i]; ++i)
        list[i] = DF(s.features[i]);
    CScanner profile(list);
    profile.dwDuplexMode = s.duplexMode;
    pScanner = &profile;
    // The check reads its inputs from these globals, so they are set before the two calls.
    gSaveScanParameter = s.p;
    const char* message = ScanParameterError();
    if (rule.message) {
        ASSERT_NE(message, nullptr);
        EXPECT_STREQ(message, rule.message);
    } else {
        EXPECT_EQ(message, nullptr) << message;
    }
    // CheckScanParameter must agree with the message: true exactly for the rows that give none.
    EXPECT_EQ(CheckScanParameter(), rule.message == nullptr);
    // Cleared before the local profile goes out of scope. TearDown does the same when the ASSERT
    // above returns early.
    pScanner = nullptr;
}

// Test names take only letters, digits and underscores, so every other character becomes '_'. For
// example, "4-bit gray by feature 29" becomes "4_bit_gray_by_feature_29".
std::string RuleName(const ::testing::TestParamInfo<Rule>& info)
{
    std::string name;
    for (const char* c = info.param.name; *c; ++c)
        name += isalnum((unsigned char)*c) ? *c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Rules, ScanParameterCheck, ::testing::ValuesIn(kRules), RuleName);

} // namespace
