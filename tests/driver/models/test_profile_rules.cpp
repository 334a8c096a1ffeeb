// Model profiles of the base-only, fixed-transfer, CTarro19-lineage and CIS-section kinds:
// one table from {profile, inquiry record, NVRAM record, debug settings, caller parameter}
// to {device parameter, stage lists, transfer size, duplex mode, line boundary, window}.
#include <gtest/gtest.h>

#include <memory>

#include "AllProfilesTarro19.h"
#include "drv_log_support.h"
#include "profiles_test_support.h"
#include "vlapi_scan.h"

namespace {

using Factory = CScanner* (*)();

// One table row: how the profile is built and fed, and what it must give back. The first twelve
// members are set positionally in every row; the last three have defaults, so rows may stop early.
// A null hook or settings text means the defaults stay, a null rear list skips the rear check, a
// zero transfer size or line boundary skips that check, and a negative duplex mode skips the
// duplex check.
struct Case {
    const char* name;
    Factory create;
    tagScanParameter caller;
    // Edits the global inquiry bytes after SetUp has loaded the simulator's default record into
    // them.
    void (*inquiry)(uint8_t* inquiry);
    // Edits an all-zero NVRAM record before the profile gets it, so any field the hook leaves
    // alone reads zero.
    void (*nvram)(NVMDATA& record);
    // Text written as the debug config file before the profile is created; null writes no file.
    const char* settings;
    // Expected Describe() of the device record; front and rear are the expected StageList() texts
    // for list types 0 and 1, where an empty string means no stages.
    const char* device;
    const char* front;
    const char* rear;
    uint32_t transferSize;
    int duplexMode;
    uint32_t lineBoundary;
    // The front scan-length tuning the caller handed over: the lines, negative for direction 0.
    int tune = 0;
    // SET WINDOW bytes the device parameter gives (WindowText), when checked.
    const char* window = nullptr;
    // The gamma store tables the software gamma stages took (GammaText), when checked.
    const char* gamma = nullptr;
};

// Reads the SET WINDOW descriptor the profile built and prints the fields named in the text, so a
// row can check the bytes that go to the device.
std::string WindowText(const CScanner& profile)
{
    VL_WindowDescription w;
    profile.GetWindowDescriptor(&w);
    // Raw descriptor bytes; two-byte fields are big-endian.
    const uint8_t* d = w.bData;
    char text[120];
    // The bytes-per-line and line counts are 24-bit: bytes 59 and 60 give their top bytes above
    // bytes 45..46 and 47..48. In the Tarro15 duplex row this gives lines6000, twice the 3000
    // lines of one page.
    std::snprintf(text, sizeof text, "%ux%u comp%u bits%u bpl%u lines%u bg%u pages%u", (d[2] << 8) | d[3],
                  (d[4] << 8) | d[5], d[25], d[26], (d[59] << 16) | (d[45] << 8) | d[46],
                  (d[60] << 16) | (d[47] << 8) | d[48], d[61], d[62]);
    return text;
}

// The gamma store holds table t filled with the value t, so a software gamma block shows
// which tables it took: "front/rear" for the page lists, then for the background lists.
void NumberGammaTables()
{
    // Eight tables, the same count TearDown puts back to the identity ramp.
    for (unsigned t = 0; t < 8; ++t)
        std::memset(bGammaTable[t], (int)t, sizeof bGammaTable[t]);
}

// Finds the first software gamma stage in list type and reports which store tables its three
// channels took. Entry 0 of each channel is enough, because every numbered table holds one value
// throughout.
std::string GammaTables(CScanner& profile, unsigned type)
{
    unsigned count = 0;
    CImageProcess_InitializeParameter* list = nullptr;
    profile.GetImageProcessVariable(type, &count, &list);
    for (unsigned i = 0; i < count; ++i) {
        // Stages of other kinds are skipped; only the first gamma stage found counts.
        if (list[i].dwStageId != StageSWGamma)
            continue;
        const auto& block = *static_cast<const CImageProcess_SWGammaParameter*>(list[i].pParameter);
        return std::to_string(block.bGamma[0][0]) + "," + std::to_string(block.bGamma[1][0]) + "," +
               std::to_string(block.bGamma[2][0]);
    }
    // Reached when the list is empty or has no gamma stage.
    return "none";
}

std::string GammaText(CScanner& profile)
{
    // Gives "a/b c/d" from list types 0..3, matching the gamma strings in the table, e.g.
    // "1,2,3/5,6,7 1,2,3/5,6,7" for the Fenna11 colour row.
    return GammaTables(profile, 0) + "/" + GammaTables(profile, 1) + " " + GammaTables(profile, 2) + "/" +
           GammaTables(profile, 3);
}

// Takes the parameter by value, so a shared base such as Gray300 stays unchanged while each row
// changes its own copy.
template <typename F> tagScanParameter With(tagScanParameter p, F change)
{
    change(p);
    return p;
}

// Variant 5 reads its maxima from byte 38 alone when byte 39 bit 5 is clear.
void MaximaFromByte38(uint8_t* q)
{
    q[39] = 0;
    // The Fenna08 1200 dpi gray row expects 600x600 with this byte set.
    q[38] = 6;
}
// Maxima of their own for the bilevel modes (300 x 200) and the others (600 x 400).
void SeparateMaxima(uint8_t* q)
{
    // Setting bit 5 of byte 39 makes the variant read the separate maxima below instead of byte
    // 38.
    q[39] = 0x20;
    // Four big-endian 16-bit values at bytes 40..47: 300, 200, 600, 400.
    const uint8_t maxima[8] = {0x01, 0x2C, 0x00, 0xC8, 0x02, 0x58, 0x01, 0x90};
    std::memcpy(q + 40, maxima, sizeof maxima);
}
// The Tarro27 and Hask02 inquiry rows expect every section field after the seventh to read zero
// with this byte.
void Cis0x85(uint8_t* q) { q[102] = 0x85; }
void CisOrderAndCuts(uint8_t* q)
{
    q[102] = 0x87;
    q[103] = 0x1B; // sections 0, 1, 2, 3
    // Copied to bytes 104..111; the expected Tarro27 list shows these eight values unchanged,
    // followed by the order 0, 1, 2, 3.
    const uint8_t cuts[8] = {1, 2, 3, 4, 200, 60, 5, 6};
    std::memcpy(q + 104, cuts, sizeof cuts);
}
// With this byte set, a tune of +50 moves a Left of 300 to a start of 200 and a tune of -50 moves
// it to 400 in the Tarro27 rows; without it the start stays 300.
void TuneUnit(uint8_t* q) { q[90] = 150; }
// With Left 300 the Tarro27 row expects a start of 310.
void FlatbedEdge20(NVMDATA& n) { n.SideEdgeFletbed = 20; }
// Pushes the start below zero; the row expects it held at 0.
void FlatbedEdgeMinus700(NVMDATA& n) { n.SideEdgeFletbed = -700; }
// The ADF front value makes the record implausible; the Fenna12 row expects the flatbed edge of 40
// dropped too, giving start 0 on both sides.
void ImplausibleAdfEdge(NVMDATA& n)
{
    n.SideEdgeFletbed = 40;
    n.SideEdgeADFFrontPage = 700;
}
// The Tarro28 duplex row expects a front start of 30 and a rear start of 0 from these.
void AdfEdges(NVMDATA& n)
{
    n.SideEdgeADFFrontPage = 60;
    n.SideEdgeADFRearPage = -30;
}

// Gray 8-bit at 300 dpi with the default method and size, so CallerParam gives 2400 pixels and
// 3000 lines.
const tagScanParameter Gray300 = CallerParam(2, 8, 300, 300);

// A value longer than the reader's word buffer: the line is skipped, not cut short.
const std::string kOverlongValue = "MarloTransferSize " + std::string(300, '0') + "4096\n";

// Rows go by position; for example the first row asks for gray at 50 dpi, which CallerParam turns
// into 400 pixels by 500 lines. The device runs at 75 dpi (600 by 750), and stage 19 lists the
// device counts followed by the caller's counts 400 and 500.
const Case kCases[] = {
    // Base-only and fixed-transfer profiles.
    {"Tarro09Base", &CTarro09::Create, CallerParam(2, 8, 50, 50), nullptr, nullptr, nullptr,
     "m2/8 75x75 px600 ln750 L0 W2400 bg0 pg0", "19{600,750,400,500,0,0,0,0,0}", nullptr, 0x40000 * 8 / 24, 0, 1},
    {"Tarro15DuplexTakesTwoSheets", &CTarro15::Create, With(Gray300, [](tagScanParameter& p) { p.ScanMethod = 4; }),
     nullptr, nullptr, nullptr, "m2/8 300x300 px2400 ln3000 L0 W2400 bg0 pg2", "", nullptr, 0, -1, 0, 0,
     "300x300 comp2 bits8 bpl2400 lines6000 bg0 pages1"},
    {"Tarro15SimplexTakesOne", &CTarro15::Create, With(Gray300, [](tagScanParameter& p) { p.byPagesThisJob = 9; }),
     nullptr, nullptr, nullptr, "m2/8 300x300 px2400 ln3000 L0 W2400 bg0 pg1", "", nullptr, 0, -1, 0},
    {"Tarro17Gray250To200", &CTarro17::Create, CallerParam(2, 8, 250, 250), nullptr, nullptr, nullptr,
     "m2/8 200x200 px1602 ln2000 L0 W2400 bg1 pg0", "22{0,0,1602,1,1,0} 19{1600,2000,2000,2500,0,0,0,0,0}", nullptr, 0,
     -1, 0},
    {"Tarro17Lineart250ToGray200", &CTarro17::Create, CallerParam(0, 1, 250, 250), nullptr, nullptr, nullptr,
     "m2/8 200x200 px1616 ln2000 L0 W2400 bg1 pg0", "22{0,0,1616,8,8,0} 19{1600,2000,2000,2500,0,0,0,0,0} 13{2000,128}",
     nullptr, 0, -1, 0},
    {"Tarro22EqualCountResamples", &CTarro22::Create, CallerParam(0, 1, 200, 50), nullptr, nullptr, nullptr,
     "m2/8 75x75 px600 ln750 L0 W2400 bg1 pg0", "19{600,750,1600,500,0,0,0,0,0} 13{1600,128}", nullptr, 0, -1, 0},
    {"Gorl01Snaps400To600", &CGorl01::Create, CallerParam(2, 8, 400, 400, 0), nullptr, nullptr, nullptr,
     "m2/8 600x600 px4800 ln6000 L0 W2400 bg0 pg0", "28{1,4800} 19{4800,6000,3200,4000,0,0,0,0,0}", nullptr, 0x10000, 0,
     1},
    {"Gorl01Lineart300ToGray", &CGorl01::Create, CallerParam(0, 1, 300, 300), nullptr, nullptr, nullptr,
     "m2/8 300x300 px2400 ln3000 L0 W2400 bg0 pg0", "28{1,2400} 13{2400,128}", nullptr, 0x10000, -1, 0},
    {"Mirr01GrayScannedInColour", &CMirr01::Create, CallerParam(2, 8, 150, 150), nullptr, nullptr, nullptr,
     "m4/24 300x300 px2400 ln3000 L0 W2400 bg1 pg0",
     "28{3,2400} 19{2400,3000,1200,1500,0,0,0,1,0} 6{1200,0.212671,0.71516,0.072169,0}", nullptr, 0x10000, -1, 0, 0,
     "300x300 comp5 bits8 bpl7200 lines3000 bg1 pages0"},
    {"Mirr02GrayStaysGray", &CMirr02::Create, CallerParam(2, 8, 150, 150), nullptr, nullptr, nullptr,
     "m2/8 300x300 px2400 ln3000 L0 W2400 bg0 pg0", "28{1,2400} 19{2400,3000,1200,1500,0,0,0,0,0}", nullptr, 0x200000,
     -1, 0},
    {"Gorl01TransferSizeFromSettings", &CGorl01::Create, CallerParam(0, 1, 300, 300), nullptr, nullptr,
     "DebugLevel 0\nMarloTransferSize 4096\nMarloTransferSize 131072\n", "m2/8 300x300 px2400 ln3000 L0 W2400 bg0 pg0",
     "28{1,2400} 13{2400,128}", nullptr, 131072, -1, 0},
    {"Mirr02UnusableTransferSizesKeepTheDefault", &CMirr02::Create, CallerParam(2, 8, 300, 300), nullptr, nullptr,
     "MarloTransferSize 0\nMarloTransferSize 16777217\nMarloTransferSize -5\nMarloTransferSize many\n",
     "m2/8 300x300 px2400 ln3000 L0 W2400 bg0 pg0", "28{1,2400}", nullptr, 0x200000, -1, 0},
    {"NetworkMFPOverlongValueIsSkipped", &CNetworkMFP::Create, CallerParam(4, 24, 300, 300), nullptr, nullptr,
     kOverlongValue.c_str(), "m4/24 300x300 px2400 ln3000 L0 W2400 bg0 pg0", "28{3,2400}", nullptr, 0x10000, 0, 1},
    {"NetworkMFPFixedTransfer", &CNetworkMFP::Create, CallerParam(4, 24, 300, 300), nullptr, nullptr, nullptr,
     "m4/24 300x300 px2400 ln3000 L0 W2400 bg0 pg0", "28{3,2400}", nullptr, 0x10000, 0, 1},
    {"Hask03TransferScalesWithDepth", &CHask03::Create, CallerParam(4, 24, 300, 300), nullptr, nullptr, nullptr,
     "m4/24 300x300 px2400 ln3000 L0 W2400 bg0 pg0", "", nullptr, 0x1000000, 0, 1},
    {"Tarro11WidensTheWindowByAPixelGroup", &CTarro11::Create, CallerParam(4, 24, 300, 300, 4), nullptr, nullptr,
     nullptr, "m4/24 300x300 px2402 ln3000 L0 W2400 bg0 pg0", "22{1,0,2402,1,1,0}", nullptr, 0x80000, 0, 1},

    // The CTarro19 lineage.
    {"Tarro07Colour600To300", &CTarro07::Create, CallerParam(4, 24, 600, 600), nullptr, nullptr, nullptr,
     "m4/24 300x300 px2400 ln3000 L0 W2400 bg1 pg0", "19{2400,3000,4800,6000,0,0,0,1,0}", nullptr, 0x40000, 3, 4},
    {"Tarro07Lineart400ToGray300", &CTarro07::Create, CallerParam(0, 1, 400, 400), nullptr, nullptr, nullptr,
     "m2/8 300x300 px2400 ln3000 L0 W2400 bg1 pg0", "19{2400,3000,3200,4000,0,0,0,0,0} 13{3200,128}", nullptr, 0, 3, 4},
    {"Tarro07Lineart100ToGrayWithThreshold", &CTarro07::Create, CallerParam(0, 1, 100, 100), nullptr, nullptr, nullptr,
     "m2/8 100x100 px800 ln1000 L0 W2400 bg1 pg0", "19{800,1000,800,1000,0,0,0,0,0} 13{800,128}", nullptr, 0, 3, 4},
    {"Tarro19LeavesJpegAt50", &CTarro19::Create, CallerParam(8, 24, 50, 50), nullptr, nullptr, nullptr,
     "m8/24 50x50 px400 ln500 L0 W2400 bg0 pg0", "", nullptr, 0x40000, 5, 4},
    {"Tarro20JpegAt50To75", &CTarro20::Create, CallerParam(8, 24, 50, 50), nullptr, nullptr, nullptr,
     "m8/24 75x75 px600 ln752 L0 W2400 bg0 pg0", "", nullptr, 0x40000, 5, 4},
    {"Nolt01JpegAt50To75", &CNolt01::Create, CallerParam(9, 24, 50, 50), nullptr, nullptr, nullptr,
     "m9/24 75x75 px600 ln752 L0 W2400 bg0 pg0", "", nullptr, 0x40000, 5, 4},
    {"Nolt01DuplexModeFourForColour", &CNolt01::Create, CallerParam(4, 24, 300, 300, 4), nullptr, nullptr, nullptr,
     "m4/24 300x300 px2400 ln3000 L0 W2400 bg1 pg0", "", nullptr, 0x40000, 4, 4, 0,
     "300x300 comp5 bits8 bpl7200 lines3000 bg1 pages0"},
    {"Fenna08Gray1200CappedTo600", &CFenna08::Create, CallerParam(2, 8, 1200, 1200), &MaximaFromByte38, nullptr,
     nullptr, "m2/8 600x600 px4800 ln6000 L0 W2400 bg1 pg0", "19{4800,6000,9600,12000,0,0,0,0,0}", nullptr, 0, 3, 4},
    {"Fenna08LineartCappedAtTheBilevelMaxima", &CFenna08::Create, CallerParam(0, 1, 600, 600), &SeparateMaxima,
     nullptr, nullptr, "m2/8 300x200 px2400 ln2000 L0 W2400 bg1 pg0", "19{2400,2000,4800,6000,0,0,0,0,0} 13{4800,128}",
     nullptr, 0, 3, 4},
    {"Fenna08GrayCappedAtTheOtherMaxima", &CFenna08::Create, CallerParam(2, 8, 600, 600), &SeparateMaxima, nullptr,
     nullptr, "m2/8 600x400 px4800 ln4000 L0 W2400 bg1 pg0", "19{4800,4000,4800,6000,0,0,0,0,0}", nullptr, 0, 3, 4},
    {"Fenna11Lineart300ToGrayWithRearGamma", &CFenna11::Create, CallerParam(0, 1, 300, 300), &MaximaFromByte38, nullptr,
     nullptr, "m2/8 300x300 px2400 ln3000 L0 W2400 bg1 pg0",
     "28{1,2400} 20{2400,3000,2400,3000,0,0,0,0,0} 13{2400,128}",
     "28{1,2400} 20{2400,3000,2400,3000,0,0,0,0,0} 13{2400,128}", 0, 3, 4},
    {"Fenna11FilteredGrayGammaBySide", &CFenna11::Create,
     With(CallerParam(2, 8, 300, 300, 4), [](tagScanParameter& p) { p.ColorFilter = 2; }), &MaximaFromByte38, nullptr,
     nullptr, "m2/8 300x300 px2400 ln3000 L0 W2400 bg1 pg0", "28{1,2400}", "28{1,2400}", 0, 3, 4, 0, nullptr,
     "2,2,3/6,6,7 2,2,3/6,6,7"},
    {"Fenna11ColourGammaBySide", &CFenna11::Create, CallerParam(4, 24, 300, 300, 4), &MaximaFromByte38, nullptr,
     nullptr, "m4/24 300x300 px2400 ln3000 L0 W2400 bg1 pg0", "28{3,2400}", "28{3,2400}", 0, 3, 4, 0, nullptr,
     "1,2,3/5,6,7 1,2,3/5,6,7"},
    {"Fenna11ZeroMaximaDoNotCap", &CFenna11::Create, CallerParam(2, 8, 600, 600),
     [](uint8_t* q) {
         // Zero maxima with bit 5 clear: the row expects the 600 dpi request to pass uncapped.
         q[39] = 0;
         q[38] = 0;
     },
     nullptr, nullptr, "m2/8 600x600 px4800 ln6000 L0 W2400 bg1 pg0", "28{1,4800}", "28{1,4800}", 0, 3, 4},
    {"Fenna11JpegGetsNoPixelStage", &CFenna11::Create, CallerParam(7, 24, 1200, 1200), &MaximaFromByte38, nullptr,
     nullptr, "m7/24 600x600 px4800 ln6000 L0 W2400 bg0 pg0", "", "", 0x40000, 5, 4},

    // CIS-section profiles.
    {"Tarro27Gray300FlatbedEdge", &CTarro27::Create,
     With(CallerParam(2, 8, 300, 300, 0), [](tagScanParameter& p) { p.Left = 300; }), nullptr, &FlatbedEdge20, nullptr,
     "m2/8 300x300 px4096 ln3000 L0 W4096 bg1 pg0", "32{1024,1,310,2400,1,0,0,0,24,0,24,0,42,0,24,3,0,1,2}", nullptr,
     0x40000 * 8 / 24, 3, 4},
    {"Tarro27NegativeShiftStartsAtZero", &CTarro27::Create,
     With(CallerParam(2, 8, 300, 300, 0), [](tagScanParameter& p) { p.Left = 300; }), nullptr, &FlatbedEdgeMinus700,
     nullptr, "m2/8 300x300 px4096 ln3000 L0 W4096 bg1 pg0", "32{1024,1,0,2400,1,0,0,0,24,0,24,0,42,0,24,3,0,1,2}",
     nullptr, 0, 3, 4},
    {"Tarro27Gray200To300", &CTarro27::Create, CallerParam(2, 8, 200, 200), nullptr, nullptr, nullptr,
     "m2/8 300x300 px4096 ln3000 L0 W4096 bg1 pg0",
     "32{1024,1,0,2400,0,0,0,0,24,0,24,0,42,0,24,3,0,1,2} 19{2400,3000,1600,2000,0,0,0,0,0}", nullptr, 0, 3, 4},
    {"Tarro27Colour400To600DefaultWidth", &CTarro27::Create, CallerParam(4, 24, 400, 400), nullptr, nullptr, nullptr,
     "m4/24 600x600 px8064 ln6000 L0 W4032 bg1 pg0",
     "32{2016,3,0,4800,0,0,0,0,48,0,48,0,84,0,48,3,0,1,2} 19{4800,6000,3200,4000,0,0,0,1,0}", nullptr, 0, 3, 4, 0,
     "600x600 comp5 bits8 bpl24192 lines6000 bg1 pages0"},
    {"Tarro27KeepsAnisotropic300x150", &CTarro27::Create, CallerParam(2, 8, 300, 150), nullptr, nullptr, nullptr,
     "m2/8 300x150 px4096 ln1500 L0 W4096 bg1 pg0", "32{1024,1,0,2400,0,0,0,0,24,0,24,0,42,0,24,3,0,1,2}", nullptr, 0,
     3, 4},
    {"Tarro27FlagsFromInquiry", &CTarro27::Create, CallerParam(2, 8, 300, 300, 0), &Cis0x85, nullptr, nullptr,
     "m2/8 300x300 px4096 ln3000 L0 W4096 bg1 pg0", "32{1024,1,0,2400,1,1,0,0,0,0,0,0,0,0,0,0,0,0,0}", nullptr, 0, 3,
     4},
    {"Tarro27SettingClearsReorder", &CTarro27::Create, CallerParam(2, 8, 300, 300, 0), nullptr, nullptr,
     "Tarro27CISReorderSection 0\n", "m2/8 300x300 px4096 ln3000 L0 W4096 bg1 pg0",
     "32{1024,1,0,2400,1,1,0,0,24,0,24,0,42,0,24,3,0,1,2}", nullptr, 0, 3, 4},
    {"Tarro27InquiryCutsReachingTheSectionAreDropped", &CTarro27::Create, CallerParam(2, 8, 300, 300, 0),
     &CisOrderAndCuts, nullptr, nullptr, "m2/8 300x300 px4096 ln3000 L0 W4096 bg1 pg0",
     "32{1024,1,0,2400,1,0,0,1,2,3,4,200,60,5,6,0,1,2,3}", nullptr, 0, 3, 4},
    {"Tarro27YccRequestKeepsItsWindow", &CTarro27::Create, CallerParam(6, 12, 200, 200), nullptr, nullptr, nullptr,
     "m4/24 300x300 px2400 ln3000 L0 W2400 bg2 pg0", "19{2400,3000,1600,2000,0,0,0,1,0} 17{1600,0.299,0.587,0.114}",
     nullptr, 0, 3, 4},
    {"Tarro27TuneMovesTheWindowStart", &CTarro27::Create,
     With(CallerParam(2, 8, 300, 300, 0), [](tagScanParameter& p) { p.Left = 300; }), &TuneUnit, nullptr, nullptr,
     "m2/8 300x300 px4096 ln3000 L0 W4096 bg1 pg0", "32{1024,1,200,2400,1,0,0,0,24,0,24,0,42,0,24,3,0,1,2}", nullptr, 0,
     3, 4, 50},
    {"Tarro27TuneDirectionZeroMovesItBack", &CTarro27::Create,
     With(CallerParam(2, 8, 300, 300, 0), [](tagScanParameter& p) { p.Left = 300; }), &TuneUnit, nullptr, nullptr,
     "m2/8 300x300 px4096 ln3000 L0 W4096 bg1 pg0", "32{1024,1,400,2400,1,0,0,0,24,0,24,0,42,0,24,3,0,1,2}", nullptr, 0,
     3, 4, -50},
    {"Hask02IgnoresTheTune", &CHask02::Create,
     With(CallerParam(2, 8, 300, 300, 0), [](tagScanParameter& p) { p.Left = 300; }), &TuneUnit, nullptr, nullptr,
     "m2/8 300x300 px4096 ln3000 L0 W4096 bg1 pg0", "32{1024,1,300,2400,1,0,0,0,24,0,24,0,42,0,24,3,0,1,2}", nullptr, 0,
     3, 4, 50},
    {"Tarro27TuneWithoutUnitIsIgnored", &CTarro27::Create,
     With(CallerParam(2, 8, 300, 300, 0), [](tagScanParameter& p) { p.Left = 300; }), nullptr, nullptr, nullptr,
     "m2/8 300x300 px4096 ln3000 L0 W4096 bg1 pg0", "32{1024,1,300,2400,1,0,0,0,24,0,24,0,42,0,24,3,0,1,2}", nullptr, 0,
     3, 4, 50},
    {"Tarro28DuplexMirrorsEachSide", &CTarro28::Create, CallerParam(2, 8, 300, 300, 4), nullptr, &AdfEdges,
     "Tarro27CISReverseUADFDownward 1\n", "m2/8 300x300 px4096 ln3000 L0 W4096 bg1 pg0",
     "32{1024,1,30,2400,0,0,0,0,24,0,24,0,42,0,24,3,0,1,2}", "32{1024,1,0,2400,1,0,0,0,24,0,24,0,42,0,24,3,0,1,2}", 0,
     3, 4},
    {"Tarro28RearOnlyMirrorsTheFrontByTheDownwardFlag", &CTarro28::Create, CallerParam(2, 8, 300, 300, 5), nullptr,
     nullptr, "Tarro27CISReverseFlatbed 0\nTarro27CISReverseUADFDownward 1\n",
     "m2/8 300x300 px4096 ln3000 L0 W4096 bg1 pg0", "32{1024,1,0,2400,1,0,0,0,24,0,24,0,42,0,24,3,0,1,2}",
     "32{1024,1,0,2400,0,0,0,0,24,0,24,0,42,0,24,3,0,1,2}", 0, 3, 4},
    {"Fenna12ImplausibleNvramClearsEveryEdge", &CFenna12::Create, CallerParam(2, 8, 300, 300, 0), nullptr,
     &ImplausibleAdfEdge, nullptr, "m2/8 300x300 px4096 ln3000 L0 W4096 bg1 pg0",
     "32{1024,1,0,2400,1,0,0,0,24,0,24,0,42,0,24,3,0,1,2}", "32{1024,1,0,2400,0,0,0,0,24,0,24,0,42,0,24,3,0,1,2}", 0, 3,
     4},
    {"Hask02FlagsFromInquiry", &CHask02::Create, CallerParam(2, 8, 300, 300, 1), &Cis0x85, &AdfEdges, nullptr,
     "m2/8 300x300 px4096 ln3000 L0 W4096 bg1 pg0", "32{1024,1,30,2400,1,1,0,0,0,0,0,0,0,0,0,0,0,0,0}", nullptr, 0, 3,
     4},
    {"Fenna10SettingsAndGray600", &CFenna10::Create, CallerParam(2, 8, 600, 600, 1), nullptr, nullptr,
     "Hask02CISReverse 0\nHask02CISCutSection 0\n", "m2/8 600x600 px8064 ln6000 L0 W4032 bg1 pg0",
     "32{2016,1,0,4800,0,0,1,0,48,0,48,0,84,0,48,3,0,1,2}", nullptr, 0, 3, 4},
};

// Each row runs on global state (inquiry record, tune arrays, gamma store, pScanner); SetUp and
// TearDown keep one row's changes from reaching the next.
class ProfileRules : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        // Loads the default record first, so a row's inquiry hook changes only the bytes it
        // writes.
        usbsim_default_inquiry(InquiryData.bData);
        std::memset(wTuneScanLength, 0, sizeof wTuneScanLength);
        std::memset(wTuneScanDirection, 0, sizeof wTuneScanDirection);
        // Numbers the store so GammaText can tell which tables a gamma stage took.
        NumberGammaTables();
    }
    void TearDown() override
    {
        // Puts every table back to the identity ramp, where entry i holds i.
        for (unsigned t = 0; t < 8; ++t)
            for (unsigned i = 0; i < 256; ++i)
                bGammaTable[t][i] = (uint8_t)i;
        // The profile is destroyed when the test body's unique_ptr goes out of scope, so the
        // global must not keep pointing at it.
        pScanner = nullptr;
        std::memset(&InquiryData, 0, sizeof InquiryData);
    }
};

TEST_P(ProfileRules, DeviceParameterAndStageLists)
{
    const Case& c = GetParam();
    DrvLogFolder folder;
    ASSERT_TRUE(folder.Ready());
    // The config and the inquiry hook are both applied before the profile is created and run.
    if (c.settings)
        DrvLogFolder::WriteConfig(c.settings);
    if (c.inquiry)
        c.inquiry(InquiryData.bData);
    // The tune goes into slot 2 as a magnitude and a direction flag: -50 gives length 50 with
    // direction 0, and +50 gives length 50 with direction 1.
    wTuneScanLength[2] = (uint16_t)(c.tune < 0 ? -c.tune : c.tune);
    wTuneScanDirection[2] = c.tune < 0 ? 0 : 1;
    std::unique_ptr<CScanner> profile(c.create());
    // The global points at this row's profile for the run; TearDown clears it.
    pScanner = profile.get();
    NVMDATA record;
    // Zeroed so that only the fields the NVRAM hook sets differ from zero.
    std::memset(&record, 0, sizeof record);
    if (c.nvram)
        c.nvram(record);
    profile->SetNvmData(&record);

    // Stores the caller copy globally and then gives it to the profile, the way job start does,
    // and returns the device record.
    tagScanParameter device = RunProfile(*profile, c.caller);
    EXPECT_EQ(c.device, Describe(device));
    EXPECT_EQ(c.front, StageList(*profile, 0));
    if (c.rear) {
        EXPECT_EQ(c.rear, StageList(*profile, 1));
    }
    if (c.transferSize) {
        EXPECT_EQ(c.transferSize, profile->GetTransferSize());
    }
    if (c.duplexMode >= 0) {
        // The duplex mode is asked for with the device record the run just produced.
        EXPECT_EQ((uint32_t)c.duplexMode, profile->GetDuplexMode(&device));
    }
    if (c.lineBoundary) {
        EXPECT_EQ(c.lineBoundary, profile->GetLineBoundary());
    }
    if (c.window) {
        EXPECT_EQ(c.window, WindowText(*profile));
    }
    if (c.gamma) {
        EXPECT_EQ(c.gamma, GammaText(*profile));
    }
}

// The settings lie in a shared temporary folder: a file others may write changes nothing.
TEST(ProfileSettings, FileOthersMayWriteIsIgnored)
{
    // The folder helper must be ready, or the config file could not be written.
    DrvLogFolder folder;
    ASSERT_TRUE(folder.Ready());
    DrvLogFolder::WriteConfig("MarloTransferSize 131072\nTarro27CISCutSection 0\n");
    // With others allowed to write the file, a fresh CGorl01 reports 0x10000, the value the Gorl01
    // rows show without settings, instead of the 131072 in the file.
    ASSERT_EQ(0, chmod("/tmp/DrvLog/Debug.conf", 0666));
    EXPECT_EQ(0x10000u, CGorl01().GetTransferSize());
    ASSERT_EQ(0, chmod("/tmp/DrvLog/Debug.conf", 0644));
    // Once the mode is back to 0644, a newly built profile takes the file's value, so each
    // construction reads the file as it is at that moment.
    EXPECT_EQ(131072u, CGorl01().GetTransferSize());
    EXPECT_STREQ("/tmp/", szSavePath);
}

// Each test instance is named after its row, so row names must be unique and made only of letters,
// digits and underscores for googletest to accept them.
INSTANTIATE_TEST_SUITE_P(Table, ProfileRules, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}
