// The full-line colour sensor family's scan-parameter rules and stage lists as one table:
// {profile, caller parameter, NVRAM edges, debug settings} -> {device parameter, cuts and pads,
// front, rear and background lists}.
#include <gtest/gtest.h>

#include <memory>

#include "drv_log_support.h"
#include "profiles_test_support.h"
#include "tarro04_test_support.h"
#include "vlapi_scan.h"

namespace {

// NVRAM edge values in the order the test copies them into NVMDATA: the front and rear feeder
// leading and side edges, then the flatbed leading and side edges.
struct Edges {
    int16_t frontLeading, frontSide, rearLeading, rearSide, flatbedLeading, flatbedSide;
};

// One table row. The profile, the caller's parameter, the NVRAM edges and the config lines go in.
// Out come the expected Describe string of the device parameter, the DolmenState string, and the
// front, rear and background stage lists. A null expectation skips that check.
struct Case {
    const char* name;
    CScanner* (*create)();
    tagScanParameter caller;
    Edges edges;
    // Config lines written before the profile is created; null writes none.
    const char* settings;
    const char* device;
    // The DolmenState string. Its two cut pairs and two pad pairs belong to the front and rear
    // sides, followed by top, rs and off.
    const char* state;
    // Stages as id{arguments} in order. An empty string expects no stages at all, which differs
    // from null.
    const char* front;
    const char* rear;
    const char* background;
    // -1 skips the check, and rows that end before this field keep -1. Otherwise it is the value
    // expected in the tree's ColorInputDataType_Current. For example, DolmenColorTransferType 1284
    // gives 4 on a 300 dpi CTarro04 page and 5 at 600 dpi, the unknown type 6 falls back to 3, and
    // CTarro24 with no config gives 1.
    int current = -1;
};

// Works on a copy, so shared constants such as Colour300 stay unchanged.
template <typename F> tagScanParameter With(tagScanParameter p, F change)
{
    change(p);
    return p;
}

// A window of the given left edge and width in 1/300 inch.
tagScanParameter Window(tagScanParameter p, uint16_t left, uint16_t width)
{
    p.Left = left;
    p.Width = width;
    // Pixels across at the caller's resolution: width 1500 at 600 dpi gives 3000. The product is
    // taken in 32 bits before it is truncated to 16.
    p.PixelNum = (uint16_t)((uint32_t)width * p.XRes / 300);
    return p;
}

// With no edges the resolution rules show alone. Tarro04Gray200ScannedAsColour scans 2400 by 3000
// as 300 dpi colour, resamples to 1600 by 2000 (2400 × 200 / 300 = 1600), then stage 6 turns
// colour into gray. ExtScanParam 0x4000 changes only that resampling stage's id, from 19 to 20.
const Edges kNoEdges = {};
// Front leading 100 and rear leading 40. In duplex this gives top30, off0.1 and ln3032 in place of
// ln3004.
const Edges kRearLeads = {100, 0, 40, 0, 0, 0};
// Side edge 700 lies beyond the ±600 limit, so the whole record is cleared, leading edges
// included: the row shows top0 and ln3004.
const Edges kImplausibleSide = {100, 700, 40, 0, 0, 0};
// Front side -65 with a window at Left 10. The rear keeps the unshifted cut 26. The front's shift
// stops at cut 0, and 790 on the right takes the rest (0 + 1790 + 790 = 2580).
const Edges kFrontSideMinus65 = {0, -65, 0, 0, 0, 0};
// Flatbed side -49 with a window at Left 5. On CTarro05 the front cut moves from 21 to 10, while
// the rear keeps 21.
const Edges kFlatbedSideMinus49 = {0, 0, 0, 0, 0, -49};
// Flatbed side 601 is past the 600 limit, so CTarro05 keeps the unshifted cut 316/764.
const Edges kFlatbedSide601 = {0, 0, 0, 0, 0, 601};
// Flatbed leading 1801 is out of range. The row using this record shows the flatbed side -49
// dropped along with it: front cut 21, not 10.
const Edges kFlatbedLeading1801 = {0, 0, 0, 0, 1801, -49};
// Flatbed leading -1800 sits at its limit, so the side edge -49 still applies and the front cut is
// 10.
const Edges kFlatbedLeadingMinus1800 = {0, 0, 0, 0, -1800, -49};

// A window from 300 to 1800 in 1/300 inch at 300 dpi, 1500 pixels, scan method 1: the shared
// colour page of most CTarro04 rows.
const tagScanParameter Colour300 = Window(CallerParam(4, 24, 300, 300, 1), 300, 1500);
// The same page with scan method 4, the duplex case. Method 5 in
// Tarro04RearOnlyFeederPacksUnreversed instead gives the front 31 stage a last argument of 0, as
// on the rear.
const tagScanParameter DuplexColour300 = With(Colour300, [](tagScanParameter& p) { p.ScanMethod = 4; });

// A duplex type-3 colour page whose NVRAM edges are taken as they are: each edge shows in the
// top offset or in its side's cuts.
Case EdgesKept(const char* name, Edges edges, const char* device, const char* state)
{
    // Each such row expects colour type 3 and leaves the lists unchecked. Front leading 1800 gives
    // top900 with off3, and rear leading 1800 gives top900 with off-3. top shows only the size,
    // while off's sign follows both the edge's sign and its side.
    return {name, &CTarro04::Create, DuplexColour300, edges, nullptr, device, state, nullptr, nullptr, nullptr, 3};
}

// The same page with an edge out of range: the whole record is cleared, no edge shows.
Case EdgesCleared(const char* name, Edges edges)
{
    // The expected strings equal those of the edge-free Tarro04Colour300TypeThree row: no shift,
    // no top offset, ln3004.
    return {name, &CTarro04::Create, DuplexColour300, edges, nullptr, "m4/24 300x300 px2580 ln3004 L0 W2580 bg0 pg0",
            "cut 316/764 316/764 pad 0/0 0/0 top0 rs0 off0", nullptr, nullptr, nullptr, 3};
}

// 3904 is the usual 3004 lines plus the 900-line top offset that a leading edge of ±1800 gives.
const char* const kTopCut900 = "m4/24 300x300 px2580 ln3904 L0 W2580 bg0 pg0";

// In the first row the 2580-pixel line splits as 316 + 1500 + 764: the caller's window of 1500
// pixels starts 16 past its Left of 300. A side edge moves that window: 600 gives cut 616/464, and
// -600 gives 17/1063. In Tarro04WindowBeyondTheSensorIsPadded the window at 2000 keeps 580 pixels
// (2000 + 580 = 2580). The other 420 of its 1000 show as pad 1260, three times 420.
const Case kCases[] = {
    // CTarro04: the whole sensor line packed and cut, one line for the line difference.
    {"Tarro04Colour300TypeThree", &CTarro04::Create, Colour300, kNoEdges, nullptr,
     "m4/24 300x300 px2580 ln3004 L0 W2580 bg0 pg0", "cut 316/764 316/764 pad 0/0 0/0 top0 rs0 off0",
     "31{300,3,316,1500,1} 23{1500,1,0,0}", "31{300,3,316,1500,0} 23{1500,1,0,0}", "31{300,3,300,1500,1} 26{1500}", 3},
    {"Tarro04DuplexTopCut", &CTarro04::Create, With(Colour300, [](tagScanParameter& p) { p.ScanMethod = 4; }),
     kRearLeads, nullptr, "m4/24 300x300 px2580 ln3032 L0 W2580 bg0 pg0",
     "cut 316/764 316/764 pad 0/0 0/0 top30 rs0 off0.1",
     "31{300,3,316,1500,1} 23{1500,1,0,0} 22{1,0,1500,0,0,30}", "31{300,3,316,1500,0} 23{1500,1,0,0} 22{1,1,1500,0,0,30}",
     "31{300,3,300,1500,1} 26{1500}", 3},
    {"Tarro04ImplausibleSideEdgeClearsTheRecord", &CTarro04::Create,
     With(Colour300, [](tagScanParameter& p) { p.ScanMethod = 4; }), kImplausibleSide, nullptr,
     "m4/24 300x300 px2580 ln3004 L0 W2580 bg0 pg0", "cut 316/764 316/764 pad 0/0 0/0 top0 rs0 off0",
     "31{300,3,316,1500,1} 23{1500,1,0,0}", "31{300,3,316,1500,0} 23{1500,1,0,0}", nullptr, 3},
    // The NVRAM plausibility limits: leading edges -1800..1800, side edges -600..600, on
    // either side of the sheet.
    EdgesKept("Tarro04FrontLeadingEdge1800Kept", {1800, 0, 0, 0, 0, 0}, kTopCut900,
              "cut 316/764 316/764 pad 0/0 0/0 top900 rs0 off3"),
    EdgesKept("Tarro04FrontLeadingEdgeMinus1800Kept", {-1800, 0, 0, 0, 0, 0}, kTopCut900,
              "cut 316/764 316/764 pad 0/0 0/0 top900 rs0 off-3"),
    EdgesKept("Tarro04RearLeadingEdge1800Kept", {0, 0, 1800, 0, 0, 0}, kTopCut900,
              "cut 316/764 316/764 pad 0/0 0/0 top900 rs0 off-3"),
    EdgesKept("Tarro04RearLeadingEdgeMinus1800Kept", {0, 0, -1800, 0, 0, 0}, kTopCut900,
              "cut 316/764 316/764 pad 0/0 0/0 top900 rs0 off3"),
    EdgesKept("Tarro04FrontSideEdge600Kept", {0, 600, 0, 0, 0, 0}, "m4/24 300x300 px2580 ln3004 L0 W2580 bg0 pg0",
              "cut 616/464 316/764 pad 0/0 0/0 top0 rs0 off0"),
    EdgesKept("Tarro04FrontSideEdgeMinus600Kept", {0, -600, 0, 0, 0, 0}, "m4/24 300x300 px2580 ln3004 L0 W2580 bg0 pg0",
              "cut 17/1063 316/764 pad 0/0 0/0 top0 rs0 off0"),
    EdgesKept("Tarro04RearSideEdge600Kept", {0, 0, 0, 600, 0, 0}, "m4/24 300x300 px2580 ln3004 L0 W2580 bg0 pg0",
              "cut 316/764 616/464 pad 0/0 0/0 top0 rs0 off0"),
    EdgesKept("Tarro04RearSideEdgeMinus600Kept", {0, 0, 0, -600, 0, 0}, "m4/24 300x300 px2580 ln3004 L0 W2580 bg0 pg0",
              "cut 316/764 17/1063 pad 0/0 0/0 top0 rs0 off0"),
    EdgesCleared("Tarro04FrontLeadingEdge1801Clears", {1801, 0, 0, 0, 0, 0}),
    EdgesCleared("Tarro04FrontLeadingEdgeMinus1801Clears", {-1801, 0, 0, 0, 0, 0}),
    EdgesCleared("Tarro04RearLeadingEdge1801Clears", {0, 0, 1801, 0, 0, 0}),
    EdgesCleared("Tarro04RearLeadingEdgeMinus1801Clears", {0, 0, -1801, 0, 0, 0}),
    EdgesCleared("Tarro04FrontSideEdge601Clears", {0, 601, 0, 0, 0, 0}),
    EdgesCleared("Tarro04FrontSideEdgeMinus601Clears", {0, -601, 0, 0, 0, 0}),
    EdgesCleared("Tarro04RearSideEdge601Clears", {0, 0, 0, 601, 0, 0}),
    EdgesCleared("Tarro04RearSideEdgeMinus601Clears", {0, 0, 0, -601, 0, 0}),
    {"Tarro04NegativeShiftLimitedToTheCut", &CTarro04::Create, Window(CallerParam(4, 24, 300, 300), 10, 1790),
     kFrontSideMinus65, nullptr, "m4/24 300x300 px2580 ln3004 L0 W2580 bg0 pg0",
     "cut 0/790 26/764 pad 0/0 0/0 top0 rs0 off0", "31{300,3,0,1790,1} 23{1790,1,0,0}",
     "31{300,3,26,1790,0} 23{1790,1,0,0}", "31{300,3,10,1790,1} 26{1790}", 3},
    {"Tarro04WindowBeyondTheSensorIsPadded", &CTarro04::Create, Window(CallerParam(4, 24, 300, 300), 2000, 1000),
     kNoEdges, nullptr, "m4/24 300x300 px2580 ln3004 L0 W2580 bg0 pg0", "cut 2000/0 2000/0 pad 0/1260 0/1260 top0 rs0 off0",
     "31{300,3,2000,580,1} 23{580,1,0,0} 34{1740,0,1260,0}", "31{300,3,2000,580,0} 23{580,1,0,0} 34{1740,0,1260,0}",
     "31{300,3,2000,580,1} 20{580,0,1000,0,0,0,0,1,0} 26{1000}", 3},
    {"Tarro04Gray200ScannedAsColour", &CTarro04::Create, CallerParam(2, 8, 200, 200), kNoEdges, nullptr,
     "m4/24 300x300 px2580 ln3004 L0 W2580 bg0 pg0", "cut 16/164 16/164 pad 0/0 0/0 top0 rs1 off0",
     "31{300,3,16,2400,1} 23{2400,1,0,0} 19{2400,3000,1600,2000,0,0,0,1,0} 6{1600,0.212671,0.71516,0.072169,0}",
     nullptr, "31{300,3,0,2400,1} 20{2400,0,1600,0,0,0,0,1,0} 6{1600,0.212671,0.71516,0.072169,0}", 3},
    {"Tarro04SpeedBitScalesNearest", &CTarro04::Create,
     With(CallerParam(2, 8, 200, 200), [](tagScanParameter& p) { p.ExtScanParam = 0x4000; }), kNoEdges, nullptr,
     "m4/24 300x300 px2580 ln3004 L0 W2580 bg0 pg0", "cut 16/164 16/164 pad 0/0 0/0 top0 rs1 off0",
     "31{300,3,16,2400,1} 23{2400,1,0,0} 20{2400,3000,1600,2000,0,0,0,1,0} 6{1600,0.212671,0.71516,0.072169,0}",
     nullptr, nullptr, 3},
    {"Tarro04RearOnlyFeederPacksUnreversed", &CTarro04::Create,
     With(Colour300, [](tagScanParameter& p) { p.ScanMethod = 5; }), kNoEdges, nullptr,
     "m4/24 300x300 px2580 ln3004 L0 W2580 bg0 pg0", "cut 316/764 316/764 pad 0/0 0/0 top0 rs0 off0",
     "31{300,3,316,1500,0} 23{1500,1,0,0}", "31{300,3,316,1500,0} 23{1500,1,0,0}", "31{300,3,300,1500,0} 26{1500}", 3},
    {"Tarro04LineartWithFilterAsGray", &CTarro04::Create,
     With(CallerParam(0, 1, 300, 300), [](tagScanParameter& p) { p.ColorFilter = 2; }), kNoEdges, nullptr,
     "m2/8 300x300 px2400 ln3000 L0 W2400 bg0 pg0", "cut 0/0 0/0 pad 0/0 0/0 top0 rs0 off0", "13{2400,128}",
     "13{2400,128}", "13{2400,128}"},
    {"Tarro04Colour600TypeOneCapped", &CTarro04::Create, Window(CallerParam(4, 24, 600, 600), 0, 3000), kNoEdges,
     nullptr, "m4/24 600x600 px5160 ln6004 L0 W3000 bg0 pg0", "cut 0/0 0/0 pad 0/0 0/0 top0 rs1 off0",
     "23{5160,1,0,0} 19{5160,6000,6000,6000,0,0,0,1,0}", "23{5160,1,0,0} 19{5160,6000,6000,6000,0,0,0,1,0}",
     "20{5160,0,6000,0,0,0,0,1,0} 26{6000}", 1},
    {"Tarro04SettingsChooseYcc422At300", &CTarro04::Create, Colour300, kNoEdges, "DolmenColorTransferType 1284\n",
     "m12/16 300x300 px1500 ln3004 L300 W1500 bg0 pg0", "cut 0/0 0/0 pad 0/0 0/0 top0 rs0 off0",
     "29{1500,0.299,0.587,0.114,0} 23{1500,1,0,0}", "29{1500,0.299,0.587,0.114,0} 23{1500,1,0,0}",
     "29{1500,0.299,0.587,0.114,0} 26{1500}", 4},
    {"Tarro04SettingsChooseFullLineYccAt600", &CTarro04::Create, Window(CallerParam(4, 24, 600, 600), 300, 1500),
     kNoEdges, "DolmenColorTransferType 1284\n", "m12/16 600x600 px5160 ln6004 L0 W2580 bg0 pg0",
     "cut 633/1527 633/1527 pad 0/0 0/0 top0 rs0 off0",
     "31{600,1,633,3000,1} 29{3000,0.299,0.587,0.114,0} 23{3000,1,0,0}",
     "31{600,1,633,3000,0} 29{3000,0.299,0.587,0.114,0} 23{3000,1,0,0}",
     "31{600,1,600,3000,1} 29{3000,0.299,0.587,0.114,0} 26{3000}", 5},
    {"Tarro04Ycc422EvensTheBackgroundLines", &CTarro04::Create,
     With(Colour300, [](tagScanParameter& p) { p.byBackgroundLines = 3; }), kNoEdges, "DolmenColorTransferType 4\n",
     "m12/16 300x300 px1500 ln3004 L300 W1500 bg4 pg0", "cut 0/0 0/0 pad 0/0 0/0 top0 rs0 off0",
     "29{1500,0.299,0.587,0.114,0} 23{1500,1,0,0}", nullptr, nullptr, 4},
    {"Tarro04GrayFromYcc422", &CTarro04::Create, CallerParam(2, 8, 300, 300), kNoEdges, "DolmenColorTransferType 4\n",
     "m12/16 300x300 px2400 ln3004 L0 W2400 bg0 pg0", "cut 0/0 0/0 pad 0/0 0/0 top0 rs0 off0", "30{2400,0}", "30{2400,0}",
     "29{2400,0.299,0.587,0.114,0} 6{2400,0.212671,0.71516,0.072169,0}", 4},
    {"Tarro04UnknownTypeTakesTheDefault", &CTarro04::Create, Colour300, kNoEdges, "DolmenColorTransferType 6\n",
     "m4/24 300x300 px2580 ln3004 L0 W2580 bg0 pg0", "cut 316/764 316/764 pad 0/0 0/0 top0 rs0 off0",
     "31{300,3,316,1500,1} 23{1500,1,0,0}", nullptr, nullptr, 3},
    {"Tarro04DeviceJpegGetsNoGeometryStages", &CTarro04::Create, CallerParam(8, 24, 200, 200, 4), kRearLeads, nullptr,
     "m8/24 300x300 px2400 ln3032 L0 W2400 bg0 pg0", "cut 0/0 0/0 pad 0/0 0/0 top30 rs1 off0.1", "", "",
     "20{2400,0,1600,0,0,0,0,1,0} 26{1600}"},
    {"Tarro04DebugTransferSizeOutOfRange", &CTarro04::Create, Colour300, kNoEdges,
     "MarloTransferSize 4096\nMarloTransferSize 0\nMarloTransferSize 16777217\n",
     "m4/24 300x300 px2580 ln3004 L0 W2580 bg0 pg0", nullptr, nullptr, nullptr, nullptr},

    // CTarro04's branch.
    {"Tarro05Feeder150To300x200", &CTarro05::Create, CallerParam(4, 24, 150, 150), kNoEdges, nullptr,
     "m4/24 300x200 px2580 ln2004 L0 W2580 bg0 pg0", "cut 16/164 16/164 pad 0/0 0/0 top0 rs1 off0",
     "31{300,3,16,2400,1} 23{2400,1,0,0} 19{2400,2000,1200,1500,0,0,0,1,0}", nullptr, nullptr, 3},
    {"Tarro05Flatbed150To300x300", &CTarro05::Create, CallerParam(4, 24, 150, 150, 0), kNoEdges, nullptr,
     "m4/24 300x300 px2580 ln3004 L0 W2580 bg0 pg0", "cut 12/168 16/164 pad 0/0 0/0 top0 rs1 off0",
     "31{300,3,12,2400,1} 23{2400,1,0,0} 19{2400,3000,1200,1500,0,0,0,1,0}", nullptr, nullptr, 3},
    {"Tarro05FlatbedLimitAppliesToTheFeederShift", &CTarro05::Create, Window(CallerParam(4, 24, 300, 300), 5, 1775),
     kFlatbedSideMinus49, nullptr, "m4/24 300x300 px2580 ln3004 L0 W2580 bg0 pg0",
     "cut 10/795 21/784 pad 0/0 0/0 top0 rs0 off0", "31{300,3,10,1775,1} 23{1775,1,0,0}", nullptr, nullptr, 3},
    {"Tarro05ImplausibleFlatbedEdge", &CTarro05::Create, Colour300, kFlatbedSide601, nullptr,
     "m4/24 300x300 px2580 ln3004 L0 W2580 bg0 pg0", "cut 316/764 316/764 pad 0/0 0/0 top0 rs0 off0", nullptr, nullptr,
     nullptr, 3},
    {"Tarro05ImplausibleFlatbedLeadingEdge", &CTarro05::Create, Window(CallerParam(4, 24, 300, 300), 5, 1775),
     kFlatbedLeading1801, nullptr, "m4/24 300x300 px2580 ln3004 L0 W2580 bg0 pg0",
     "cut 21/784 21/784 pad 0/0 0/0 top0 rs0 off0", "31{300,3,21,1775,1} 23{1775,1,0,0}", nullptr, nullptr, 3},
    {"Tarro05FlatbedLeadingEdgeAtItsLimit", &CTarro05::Create, Window(CallerParam(4, 24, 300, 300), 5, 1775),
     kFlatbedLeadingMinus1800, nullptr, "m4/24 300x300 px2580 ln3004 L0 W2580 bg0 pg0",
     "cut 10/795 21/784 pad 0/0 0/0 top0 rs0 off0", "31{300,3,10,1775,1} 23{1775,1,0,0}", nullptr, nullptr, 3},
    {"Tarro29FlatbedGray200To300x200Colour", &CTarro29::Create, CallerParam(2, 8, 200, 200, 0), kNoEdges, nullptr,
     "m4/24 300x200 px2580 ln2004 L0 W2580 bg0 pg0", nullptr, nullptr, nullptr, nullptr, 3},
    {"Brek01AsTarro04", &CBrek01::Create, Colour300, kNoEdges, nullptr, "m4/24 300x300 px2580 ln3004 L0 W2580 bg0 pg0",
     "cut 316/764 316/764 pad 0/0 0/0 top0 rs0 off0", "31{300,3,316,1500,1} 23{1500,1,0,0}", nullptr, nullptr, 3},
    {"Fenna02BackgroundTakesTheCallersWidth", &CFenna02::Create, Window(CallerParam(4, 24, 300, 300), 10, 1790),
     kFrontSideMinus65, nullptr, "m4/24 300x300 px2580 ln3004 L0 W2580 bg0 pg0",
     "cut 0/790 26/764 pad 0/0 0/0 top0 rs0 off0", "31{300,3,0,1790,1} 23{1790,1,0,0}", nullptr,
     "31{300,3,10,1790,1} 26{1790}", 3},

    // CTarro24 and CTarro25 with their branches.
    {"Tarro24Colour100To300x150", &CTarro24::Create, CallerParam(4, 24, 100, 100), kNoEdges, nullptr,
     "m4/24 300x150 px2400 ln1500 L0 W2400 bg0 pg0", "cut 0/0 0/0 pad 0/0 0/0 top0 rs1 off0",
     "19{2400,1500,800,1000,0,0,0,1,0}", nullptr, nullptr, 1},
    {"Tarro24Colour180To300x200", &CTarro24::Create, CallerParam(4, 24, 180, 180), kNoEdges, nullptr,
     "m4/24 300x200 px2400 ln2000 L0 W2400 bg0 pg0", nullptr, nullptr, nullptr, nullptr, 1},
    {"Tarro24Colour250To300x300", &CTarro24::Create, CallerParam(4, 24, 250, 250), kNoEdges, nullptr,
     "m4/24 300x300 px2400 ln3000 L0 W2400 bg0 pg0", nullptr, nullptr, nullptr, nullptr, 1},
    // The low-resolution boundaries: below 300 dpi across, colour keeps 150 dpi and 200 dpi
    // down, anything else is 300 dpi; 300 dpi across is kept, above it is 600 x 600.
    {"Tarro24Colour299x150To300x150", &CTarro24::Create, CallerParam(4, 24, 299, 150), kNoEdges, nullptr,
     "m4/24 300x150 px2400 ln1500 L0 W2400 bg0 pg0", "cut 0/0 0/0 pad 0/0 0/0 top0 rs1 off0", nullptr, nullptr,
     nullptr, 1},
    {"Tarro24Colour100x151To300x200", &CTarro24::Create, CallerParam(4, 24, 100, 151), kNoEdges, nullptr,
     "m4/24 300x200 px2400 ln2000 L0 W2400 bg0 pg0", nullptr, nullptr, nullptr, nullptr, 1},
    {"Tarro24Colour100x200To300x200", &CTarro24::Create, CallerParam(4, 24, 100, 200), kNoEdges, nullptr,
     "m4/24 300x200 px2400 ln2000 L0 W2400 bg0 pg0", nullptr, nullptr, nullptr, nullptr, 1},
    {"Tarro24Colour100x201To300x300", &CTarro24::Create, CallerParam(4, 24, 100, 201), kNoEdges, nullptr,
     "m4/24 300x300 px2400 ln3000 L0 W2400 bg0 pg0", nullptr, nullptr, nullptr, nullptr, 1},
    {"Tarro24Colour300x150Kept", &CTarro24::Create, CallerParam(4, 24, 300, 150), kNoEdges, nullptr,
     "m4/24 300x150 px2400 ln1500 L0 W2400 bg0 pg0", "cut 0/0 0/0 pad 0/0 0/0 top0 rs0 off0", nullptr, nullptr,
     nullptr, 1},
    {"Tarro24Colour301To600x600", &CTarro24::Create, CallerParam(4, 24, 301, 301), kNoEdges, nullptr,
     "m4/24 600x600 px4800 ln6000 L0 W2400 bg0 pg0", "cut 0/0 0/0 pad 0/0 0/0 top0 rs1 off0", nullptr, nullptr,
     nullptr, 1},
    {"Tarro24FeederGray299x200To300x200", &CTarro24::Create, CallerParam(2, 8, 299, 200), kNoEdges, nullptr,
     "m2/8 300x200 px2400 ln2000 L0 W2400 bg0 pg0", nullptr, nullptr, nullptr, nullptr},
    {"Tarro24FeederGray100x201To300x300", &CTarro24::Create, CallerParam(2, 8, 100, 201), kNoEdges, nullptr,
     "m2/8 300x300 px2400 ln3000 L0 W2400 bg0 pg0", nullptr, nullptr, nullptr, nullptr},
    {"Tarro24FeederGray100To300x200", &CTarro24::Create, CallerParam(2, 8, 100, 100), kNoEdges, nullptr,
     "m2/8 300x200 px2400 ln2000 L0 W2400 bg0 pg0", nullptr, "19{2400,2000,800,1000,0,0,0,0,0}", nullptr, nullptr},
    {"Tarro24FlatbedGray100To300x300", &CTarro24::Create, CallerParam(2, 8, 100, 100, 0), kNoEdges, nullptr,
     "m2/8 300x300 px2400 ln3000 L0 W2400 bg0 pg0", nullptr, nullptr, nullptr, nullptr},
    {"Tarro24LineartAsGrayNotColour", &CTarro24::Create, CallerParam(0, 1, 300, 300), kNoEdges, nullptr,
     "m2/8 300x300 px2400 ln3000 L0 W2400 bg0 pg0", "cut 0/0 0/0 pad 0/0 0/0 top0 rs0 off0", "13{2400,128}", nullptr,
     nullptr},
    {"Tarro24NoTypeKeepsTheWindow", &CTarro24::Create, Colour300, kNoEdges, nullptr,
     "m4/24 300x300 px1500 ln3000 L300 W1500 bg0 pg0", "cut 0/0 0/0 pad 0/0 0/0 top0 rs0 off0", "", "", "26{1500}", 1},
    {"Tarro24TypeThreeWithoutSideConstant", &CTarro24::Create, Colour300, kNoEdges, "DolmenColorTransferType 3\n",
     "m4/24 300x300 px2580 ln3000 L0 W2580 bg0 pg0", "cut 300/780 300/780 pad 0/0 0/0 top0 rs0 off0",
     "31{300,3,300,1500,1}", "31{300,3,300,1500,0}", "31{300,3,300,1500,1} 26{1500}", 3},
    {"Tarro24TypeFourTurnsYccIntoColour", &CTarro24::Create, CallerParam(4, 24, 300, 300), kNoEdges,
     "DolmenColorTransferType 4\n", "m12/16 300x300 px2400 ln3000 L0 W2400 bg0 pg0",
     "cut 0/0 0/0 pad 0/0 0/0 top0 rs0 off0", "29{2400,0.299,0.587,0.114,0}", "29{2400,0.299,0.587,0.114,0}", nullptr, 4},
    {"Tarro23AsTarro24", &CTarro23::Create, CallerParam(4, 24, 100, 100), kNoEdges, nullptr,
     "m4/24 300x150 px2400 ln1500 L0 W2400 bg0 pg0", "cut 0/0 0/0 pad 0/0 0/0 top0 rs1 off0",
     "19{2400,1500,800,1000,0,0,0,1,0}", nullptr, nullptr, 1},
    {"Tarro25Colour600x300To600x600", &CTarro25::Create, CallerParam(4, 24, 600, 300), kNoEdges, nullptr,
     "m4/24 600x600 px4800 ln6000 L0 W2400 bg0 pg0", "cut 0/0 0/0 pad 0/0 0/0 top0 rs1 off0",
     "19{4800,6000,4800,3000,0,0,0,1,0}", nullptr, nullptr, 0},
    {"Tarro25Colour300KeepsItsPixels", &CTarro25::Create, Window(CallerParam(4, 24, 300, 300), 0, 3000), kNoEdges,
     nullptr, "m4/24 300x300 px3000 ln3000 L0 W3000 bg0 pg0", "cut 0/0 0/0 pad 0/0 0/0 top0 rs0 off0", "", "", nullptr,
     0},
    {"Tarro25Gray300Unchanged", &CTarro25::Create, CallerParam(2, 8, 300, 300), kNoEdges, nullptr,
     "m2/8 300x300 px2400 ln3000 L0 W2400 bg0 pg0", "cut 0/0 0/0 pad 0/0 0/0 top0 rs0 off0", "", "", ""},
    {"Tarro25Halftone300AsGray", &CTarro25::Create, CallerParam(1, 1, 300, 300), kNoEdges, nullptr,
     "m2/8 300x300 px2400 ln3000 L0 W2400 bg0 pg0", "cut 0/0 0/0 pad 0/0 0/0 top0 rs0 off0", "15{2400}", nullptr,
     nullptr},
    {"Tarro25Gray200Resampled", &CTarro25::Create, CallerParam(2, 8, 200, 200), kNoEdges, nullptr,
     "m2/8 300x300 px2400 ln3000 L0 W2400 bg0 pg0", "cut 0/0 0/0 pad 0/0 0/0 top0 rs1 off0",
     "19{2400,3000,1600,2000,0,0,0,0,0}", "19{2400,3000,1600,2000,0,0,0,0,0}", nullptr},
    {"Tarro25DuplexJpegWithoutAlignment", &CTarro25::Create, CallerParam(8, 24, 300, 300, 4), kRearLeads, nullptr,
     "m8/24 300x300 px2400 ln3000 L0 W2400 bg0 pg0", "cut 0/0 0/0 pad 0/0 0/0 top0 rs0 off0", "", "", nullptr},
    {"Fenna05AsTarro25", &CFenna05::Create, CallerParam(2, 8, 200, 200), kNoEdges, nullptr,
     "m2/8 300x300 px2400 ln3000 L0 W2400 bg0 pg0", "cut 0/0 0/0 pad 0/0 0/0 top0 rs1 off0",
     "19{2400,3000,1600,2000,0,0,0,0,0}", nullptr, nullptr},

    // The partner brand's models.
    {"Jorra01Colour400To600x400", &CJorra01::Create, CallerParam(4, 24, 400, 400), kNoEdges, nullptr,
     "m4/24 600x400 px4800 ln4004 L0 W2400 bg0 pg0", nullptr, nullptr, nullptr, nullptr, 1},
    {"Jorra01Colour400x500To600x600", &CJorra01::Create, CallerParam(4, 24, 400, 500), kNoEdges, nullptr,
     "m4/24 600x600 px4800 ln6004 L0 W2400 bg0 pg0", nullptr, nullptr, nullptr, nullptr, 1},
    {"Jorra01GrayFromYccThroughColour", &CJorra01::Create, CallerParam(2, 8, 300, 300), kNoEdges,
     "DolmenColorTransferType 4\n", "m12/16 300x300 px2400 ln3004 L0 W2400 bg0 pg0", nullptr,
     "29{2400,0.299,0.587,0.114,0} 23{2400,1,0,0} 6{2400,0.212671,0.71516,0.072169,0}", nullptr, nullptr, 4},
    {"Jorra01BackgroundTakesTheCallersWidth", &CJorra01::Create, Window(CallerParam(4, 24, 300, 300), 10, 1790),
     kFrontSideMinus65, nullptr, "m4/24 300x300 px2580 ln3004 L0 W2580 bg0 pg0",
     "cut 0/790 26/764 pad 0/0 0/0 top0 rs0 off0", nullptr, nullptr, "31{300,3,10,1790,1} 26{1790}", 3},
    {"Jorra02AsJorra01", &CJorra02::Create, CallerParam(4, 24, 400, 400), kNoEdges, nullptr,
     "m4/24 600x400 px4800 ln4004 L0 W2400 bg0 pg0", nullptr, nullptr, nullptr, nullptr, 1},
};

// Unlike the family fixture, the log folder is made in the test body, so each case gets its own.
class Tarro04Rules : public ::testing::TestWithParam<Case> {
protected:
    // The same per-test reset as the family fixture: default inquiry data and colour types going
    // in, pScanner and InquiryData cleared coming out.
    void SetUp() override
    {
        usbsim_default_inquiry(InquiryData.bData);
        ResetColourTypes();
    }
    void TearDown() override
    {
        pScanner = nullptr;
        std::memset(&InquiryData, 0, sizeof InquiryData);
    }
};

TEST_P(Tarro04Rules, DeviceParameterAndStageLists)
{
    const Case& c = GetParam();
    DrvLogFolder folder;
    ASSERT_TRUE(folder.Ready());
    if (c.settings)
        DrvLogFolder::WriteConfig(c.settings);
    std::unique_ptr<CScanner> profile(c.create());
    pScanner = profile.get();
    // All six edges come from the row; every other NVMDATA field stays zero.
    NVMDATA record;
    std::memset(&record, 0, sizeof record);
    record.LeadingEgdeADFFrontPage = c.edges.frontLeading;
    record.SideEdgeADFFrontPage = c.edges.frontSide;
    record.LeadingEdgeADFRearPage = c.edges.rearLeading;
    record.SideEdgeADFRearPage = c.edges.rearSide;
    record.LeadingEdgeFletbed = c.edges.flatbedLeading;
    record.SideEdgeFletbed = c.edges.flatbedSide;
    // Set before the run, whose device parameter and cuts the edges change.
    profile->SetNvmData(&record);

    tagScanParameter device = RunProfile(*profile, c.caller);
    // A reference cast, so a profile outside CDolmenLineScanner throws std::bad_cast instead of
    // passing.
    auto& dolmen = dynamic_cast<CDolmenLineScanner&>(*profile);
    EXPECT_EQ(c.device, Describe(device));
    if (c.state) {
        EXPECT_EQ(c.state, DolmenState(dolmen));
    }
    if (c.front) {
        EXPECT_EQ(c.front, StageList(*profile, 0));
    }
    if (c.rear) {
        EXPECT_EQ(c.rear, StageList(*profile, 1));
    }
    if (c.background) {
        EXPECT_EQ(c.background, StageList(*profile, 2));
        // Lists 2 and 3 must both equal the one background expectation.
        EXPECT_EQ(c.background, StageList(*profile, 3));
    }
    if (c.current >= 0) {
        // The lambda returns the address of the colour-type static of the first of the five root
        // classes the profile casts to. That address is dereferenced for the comparison.
        EXPECT_EQ(c.current, *[&] {
            if (dynamic_cast<CTarro04*>(profile.get()))
                return &CTarro04::ColorInputDataType_Current;
            if (dynamic_cast<CFenna02*>(profile.get()))
                return &CFenna02::ColorInputDataType_Current;
            if (dynamic_cast<CTarro24*>(profile.get()))
                return &CTarro24::ColorInputDataType_Current;
            if (dynamic_cast<CTarro25*>(profile.get()))
                return &CTarro25::ColorInputDataType_Current;
            return &CJorra01::ColorInputDataType_Current;
        }());
    }
    // The debug transfer size only counts between 1 and 16 MiB: a later unusable line keeps
    // the last usable one.
    const uint32_t expectedSize = c.settings && std::strstr(c.settings, "MarloTransferSize") ? 4096 : 0x300000;
    // CFenna04, which the family test shows does not take the config size, is skipped, as are
    // devices with other than 24 bits per pixel.
    if (dynamic_cast<CFenna04*>(profile.get()) == nullptr && device.BitPerPixel == 24) {
        EXPECT_EQ(expectedSize, profile->GetTransferSize());
    }
}

// Each instance is named after its row, so names must be unique and made only of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, Tarro04Rules, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}
