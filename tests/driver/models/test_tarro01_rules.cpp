// The CTarro01 lineage's scan-parameter rules and per-side stage lists: one table from
// {profile, inquiry record, NVRAM sensor edges, caller parameter} to {device parameter, front
// list, rear list}.
#include <gtest/gtest.h>

#include <memory>

#include "AllProfilesTarro01.h"
#include "profiles_test_support.h"

namespace {

// One row holds a factory, the caller's request, optional edits to the inquiry record and to the
// NVRAM copy, and the expected texts. A null hook keeps the simulator's default inquiry or an
// all-zero NVRAM record.
struct Case {
    const char* name;
    CScanner* (*create)();
    // CallerParam arguments as the rows use them: mode, bits, x and y resolution, side (1 front, 4
    // in the duplex rows), then width and length in 1/300 inch. A width of 1200 at 600 dpi, for
    // example, is 2400 pixels.
    tagScanParameter caller;
    void (*inquiry)(uint8_t* inquiry);
    void (*nvram)(NVMDATA& record);
    // The Describe text of the device parameter, beginning with mode/bits and resolution, as in
    // m2/8 300x300 px2401 ln608.
    const char* device;
    // The StageList texts for side 0 and side 1; an empty string means the side gets no stages.
    const char* front;
    const char* rear;
};

// Copies p, lets the lambda change the copy and returns it, so a row can vary a CallerParam inside
// a constant initializer.
template <typename F> tagScanParameter With(tagScanParameter p, F change)
{
    change(p);
    return p;
}

tagScanParameter Unlimited(tagScanParameter p)
{
    // Both words at 0xFFFF make the 32-bit length 4294967295, which Describe shows after ln. The
    // scale stage then carries 0 line counts and the two resolutions:
    // 19{2401,0,2000,0,250,300,0,0,1}, against 19{2401,600,2000,500,0,0,0,0,0} for the limited
    // request.
    p.LineNum = p.HiWordLineNum = p.Length = p.HiWordLength = 0xFFFF;
    return p;
}

// Byte 55 of the inquiry record. With 8, the 2550-pixel letter width rounds up to 2552 and the two
// extra pixels are cut. With 0, the rows expect what the default record gives, such as px2401 and
// 19{2401,600,2000,500,...} at 250 dpi.
void GrayMultiple8(uint8_t* q) { q[55] = 8; }
void GrayMultiple0(uint8_t* q) { q[55] = 0; }
// Sets the front side edge to 12 despite the name. At 600 dpi both sides then scan 2412 pixels,
// with the front cut 12 at one end and the rear cut 12 at the other.
void SideEdgeMinus12(NVMDATA& n) { n.SideEdgeADFFrontPage = 12; }
// Rear side edge 10 at 300 dpi widens the scan by 5 pixels to 2405, cut 5 from opposite ends on
// the two sides. The edge therefore counts in 1/600 inch.
void SideEdgePlus10(NVMDATA& n) { n.SideEdgeADFRearPage = 10; }
// 2000 lies past the 1800 bound, so the record is cleared. The row then expects the same 150-line
// cut at 300 dpi as with no NVRAM data.
void FrontLeadingEdge2000(NVMDATA& n)
{
    n.LeadingEgdeADFFrontPage = 2000;
    n.SideEdgeADFFrontPage = 40;
}
// Front leading edge 300/600 inch behind the rear: the default half inch is taken back
// exactly, so no top cut is left.
void FrontLeadingEdge300(NVMDATA& n) { n.LeadingEgdeADFFrontPage = 300; }
// Rear edges for the 200 dpi filter rows. Each model's filter correction brings them to 150, which
// added to the default 300 gives 450/600 inch, the 150-line cut at 200 dpi. CTarro08 with filter 0
// takes 48 from 198.
void RearLeadingEdge198(NVMDATA& n) { n.LeadingEdgeADFRearPage = 198; }
// CTarro26 with filter 0 adds 48 to 102 and reaches the same 150.
void RearLeadingEdge102(NVMDATA& n) { n.LeadingEdgeADFRearPage = 102; }
// 126 + 24 = 150, used for CTarro08 filter 1 and CTarro26 filter 3.
void RearLeadingEdge126(NVMDATA& n) { n.LeadingEdgeADFRearPage = 126; }
// 174 - 24 = 150, used for CTarro08 filter 3 and CTarro26 filter 1.
void RearLeadingEdge174(NVMDATA& n) { n.LeadingEdgeADFRearPage = 174; }
// Front side edge 700 would clear a CTarro01 record. CTarro26 checks only leading edges, so the
// rear leading edge 150 still counts and the 300 dpi cut grows from 150 to 225 lines (450/600
// inch).
void SideEdgeOutOfRange(NVMDATA& n)
{
    n.SideEdgeADFFrontPage = 700;
    n.LeadingEdgeADFRearPage = 150;
}

// 2550/300 inch wide (8.5 inch), feeder front side.
const tagScanParameter kLineart300Letter = CallerParam(0, 1, 300, 300, 1, 2550, 300);

// Scaled or cut scans mostly add one pixel (px2401 for 2400), which CTarro03 does not.
// CTarro01-lineage line counts come out higher (1001 gives 1008, 600 gives 608), while CTarro03
// and CQuen ask 600. A scale stage reads scanned pixels and lines, then caller pixels and lines:
// 250 dpi from 300 is 2401x600 to 2000x500.
const Case kCases[] = {
    // CTarro01: bilevel scanned as gray, the extra pixel group of an exact multiple cut again.
    {"Tarro01LineartLetterCutsTwo", &CTarro01::Create, kLineart300Letter, &GrayMultiple8, nullptr,
     "m2/8 300x300 px2552 ln304 L0 W2550 bg1 pg0", "22{0,0,2552,0,2,0} 13{2550,128}",
     "22{0,0,2552,0,2,0} 13{2550,128}"},
    {"Tarro01Gray250To300Bilinear", &CTarro01::Create, CallerParam(2, 8, 250, 250, 1, 2400, 600), nullptr, nullptr,
     "m2/8 300x300 px2401 ln608 L0 W2400 bg1 pg0", "19{2401,600,2000,500,0,0,0,0,0}",
     "19{2401,600,2000,500,0,0,0,0,0}"},
    {"Tarro01Gray250SpeedBitNearest", &CTarro01::Create,
     With(CallerParam(2, 8, 250, 250, 1, 2400, 600), [](tagScanParameter& p) { p.ExtScanParam = 0x4000; }), nullptr,
     nullptr, "m2/8 300x300 px2401 ln608 L0 W2400 bg1 pg0", "20{2401,600,2000,500,0,0,0,0,0}",
     "20{2401,600,2000,500,0,0,0,0,0}"},
    {"Tarro01Gray1200ScannedAt600", &CTarro01::Create, CallerParam(2, 8, 1200, 1200, 1, 600, 300), nullptr, nullptr,
     "m2/8 600x600 px1201 ln608 L0 W600 bg1 pg0", "19{1201,600,2400,1200,0,0,0,0,0}",
     "19{1201,600,2400,1200,0,0,0,0,0}"},
    {"Tarro01DuplexEqualEdgesCutHalfAnInch", &CTarro01::Create, CallerParam(2, 8, 300, 300, 4, 2400, 600), nullptr,
     nullptr, "m2/8 300x300 px2400 ln752 L0 W2400 bg1 pg0", "22{0,1,2400,0,0,150}", "22{0,0,2400,0,0,150}"},
    {"Tarro01DuplexSideEdgeMinus12At600", &CTarro01::Create, CallerParam(4, 24, 600, 600, 4, 1200, 300), nullptr,
     &SideEdgeMinus12, "m4/24 600x600 px2412 ln912 L0 W1224 bg1 pg0", "22{1,1,2412,12,0,300}",
     "22{1,0,2412,0,12,300}"},
    {"Tarro01DuplexSideEdgePlus10At300", &CTarro01::Create, CallerParam(2, 8, 300, 300, 4, 2400, 600), nullptr,
     &SideEdgePlus10, "m2/8 300x300 px2405 ln752 L0 W2405 bg1 pg0", "22{0,1,2405,0,5,150}", "22{0,0,2405,5,0,150}"},
    {"Tarro01ImplausibleNvramLeavesTheDefaultTopCut", &CTarro01::Create, CallerParam(2, 8, 300, 300, 4, 2400, 600),
     nullptr, &FrontLeadingEdge2000, "m2/8 300x300 px2400 ln752 L0 W2400 bg1 pg0", "22{0,1,2400,0,0,150}",
     "22{0,0,2400,0,0,150}"},
    {"Tarro01FrontEdgeHalfAnInchLaterNoTopCut", &CTarro01::Create, CallerParam(2, 8, 300, 300, 4, 2400, 600), nullptr,
     &FrontLeadingEdge300, "m2/8 300x300 px2400 ln608 L0 W2400 bg1 pg0", "", ""},
    {"Tarro01Lines1001PaddedTo1008", &CTarro01::Create, CallerParam(2, 8, 300, 300, 1, 2400, 1001), nullptr, nullptr,
     "m2/8 300x300 px2400 ln1008 L0 W2400 bg1 pg0", "", ""},
    {"Tarro01UnlimitedLengthScalesByRate", &CTarro01::Create, Unlimited(CallerParam(2, 8, 250, 250, 1, 2400, 600)),
     nullptr, nullptr, "m2/8 300x300 px2401 ln4294967295 L0 W2400 bg1 pg0", "19{2401,0,2000,0,250,300,0,0,1}",
     "19{2401,0,2000,0,250,300,0,0,1}"},
    {"Tarro01HalftoneByInquiryPattern", &CTarro01::Create,
     With(CallerParam(1, 1, 300, 300, 1, 2400, 600), [](tagScanParameter& p) { p.HTPatternNo = 2; }),
     [](uint8_t* q) { q[63] = 3; }, nullptr, "m2/8 300x300 px2401 ln608 L0 W2400 bg1 pg0",
     "22{0,0,2401,0,1,0} 14{2400,0,1}", "22{0,0,2401,0,1,0} 14{2400,0,1}"},
    {"Tarro01HalftoneBeyondInquiryDiffuses", &CTarro01::Create,
     With(CallerParam(1, 1, 300, 300, 1, 2400, 600), [](tagScanParameter& p) { p.HTPatternNo = 4; }),
     [](uint8_t* q) { q[63] = 3; }, nullptr, "m2/8 300x300 px2401 ln608 L0 W2400 bg1 pg0",
     "22{0,0,2401,0,1,0} 15{2400}", "22{0,0,2401,0,1,0} 15{2400}"},
    {"Tarro01YccScannedAsColourConvertedBack", &CTarro01::Create, CallerParam(6, 12, 300, 300, 1, 2400, 600),
     nullptr, nullptr, "m4/24 300x300 px2400 ln608 L0 W2400 bg2 pg0", "17{2400,0.299,0.587,0.114}",
     "17{2400,0.299,0.587,0.114}"},
    // Repairs: a caller wider than the recounted window is scaled, not cut by a wrapped count;
    // the line count follows the whole 32-bit length; a pixel multiple of 0 counts as 1;
    // device JPEG, which no stage can cut or scale, is scanned as asked.
    {"Tarro01WiderCallerIsScaled", &CTarro01::Create,
     With(kLineart300Letter, [](tagScanParameter& p) { p.PixelNum = 2560; }), &GrayMultiple8, nullptr,
     "m2/8 300x300 px2552 ln304 L0 W2550 bg1 pg0", "19{2552,300,2560,300,0,0,0,0,0} 13{2560,128}",
     "19{2552,300,2560,300,0,0,0,0,0} 13{2560,128}"},
    {"Tarro01LengthBeyond16Bits", &CTarro01::Create,
     With(CallerParam(2, 8, 250, 250, 1, 2400, 0),
          [](tagScanParameter& p) {
              // 70000 does not fit in 16 bits. The cast keeps 4464 and HiWordLength 1 adds 65536,
              // so the device must read ln70000, not 4464.
              p.Length = (uint16_t)70000;
              p.HiWordLength = 1;
              // 58333 is 70000 x 250/300 rounded down, and it fits the low word alone.
              p.LineNum = (uint16_t)58333;
              p.HiWordLineNum = 0;
          }),
     nullptr, nullptr, "m2/8 300x300 px2401 ln70000 L0 W2400 bg1 pg0", "19{2401,70000,2000,58333,0,0,0,0,0}",
     "19{2401,70000,2000,58333,0,0,0,0,0}"},
    {"Tarro01PixelMultipleZeroCountsAsOne", &CTarro01::Create, CallerParam(2, 8, 250, 250, 1, 2400, 600),
     &GrayMultiple0, nullptr, "m2/8 300x300 px2401 ln608 L0 W2400 bg1 pg0", "19{2401,600,2000,500,0,0,0,0,0}",
     "19{2401,600,2000,500,0,0,0,0,0}"},
    {"Tarro01DeviceJpegScannedAsAsked", &CTarro01::Create, CallerParam(8, 24, 250, 250, 4, 2400, 600), nullptr,
     &SideEdgeMinus12, "m8/24 250x250 px2000 ln512 L0 W2400 bg1 pg0", "", ""},

    // Members with another resolution rule: 300 dpi is scanned at 200 and scaled up.
    {"Rald01Gray300ScannedAt200", &Rald01::Create, CallerParam(2, 8, 300, 300, 1, 2400, 600), nullptr, nullptr,
     "m2/8 200x200 px1601 ln400 L0 W2400 bg1 pg0", "19{1601,400,2400,600,0,0,0,0,0}",
     "19{1601,400,2400,600,0,0,0,0,0}"},
    {"Rald01Gray200NotScaled", &Rald01::Create, CallerParam(2, 8, 200, 200, 1, 2400, 600), nullptr, nullptr,
     "m2/8 200x200 px1600 ln400 L0 W2400 bg1 pg0", "", ""},
    {"Sorv01Gray300ScannedAt200", &CSorv01::Create, CallerParam(2, 8, 300, 300, 1, 2400, 600), nullptr, nullptr,
     "m2/8 200x200 px1601 ln400 L0 W2400 bg1 pg0", "19{1601,400,2400,600,0,0,0,0,0}",
     "19{1601,400,2400,600,0,0,0,0,0}"},
    {"Tarro02SameAsTarro01", &CTarro02::Create, CallerParam(2, 8, 300, 300, 4, 2400, 600), nullptr, nullptr,
     "m2/8 300x300 px2400 ln752 L0 W2400 bg1 pg0", "22{0,1,2400,0,0,150}", "22{0,0,2400,0,0,150}"},

    // Line-difference members.
    {"Tarro08DuplexColour600LineDifference", &CTarro08::Create, CallerParam(4, 24, 600, 600, 4, 1200, 300), nullptr,
     nullptr, "m4/24 600x600 px2400 ln928 L0 W1200 bg1 pg0", "23{2400,0,12,24} 22{1,1,2400,0,0,300}",
     "23{2400,24,12,0} 22{1,0,2400,0,0,300}"},
    {"Tarro14DuplexColour300LineDifference", &CTarro14::Create, CallerParam(4, 24, 300, 300, 4, 2400, 600), nullptr,
     nullptr, "m4/24 300x300 px2400 ln768 L0 W2400 bg1 pg0", "23{2400,0,6,12} 22{1,1,2400,0,0,150}",
     "23{2400,12,6,0} 22{1,0,2400,0,0,150}"},
    {"Tarro14LineDifferenceLinesLeftOutOfScaling", &CTarro14::Create, CallerParam(4, 24, 250, 250, 4, 2400, 600),
     nullptr, nullptr, "m4/24 300x300 px2401 ln768 L0 W2400 bg1 pg0",
     "23{2401,0,6,12} 22{1,1,2401,0,0,150} 19{2401,600,2000,500,0,0,0,1,0}",
     "23{2401,12,6,0} 22{1,0,2401,0,0,150} 19{2401,600,2000,500,0,0,0,1,0}"},
    // CTarro14 scales bilinearly also when it enlarges.
    {"Tarro14Gray1200EnlargedBilinear", &CTarro14::Create,
     With(CallerParam(2, 8, 1200, 1200, 1, 600, 300), [](tagScanParameter& p) { p.ColorFilter = 1; }), nullptr,
     nullptr, "m2/8 600x600 px1201 ln608 L0 W600 bg1 pg0", "19{1201,600,2400,1200,0,0,0,0,0}",
     "19{1201,600,2400,1200,0,0,0,0,0}"},
    {"Tarro26ReversedSkips", &CTarro26::Create, CallerParam(4, 24, 300, 300, 4, 2400, 600), nullptr, nullptr,
     "m4/24 300x300 px2400 ln768 L0 W2400 bg1 pg0", "23{2400,12,6,0} 22{1,1,2400,0,0,150}",
     "23{2400,0,6,12} 22{1,0,2400,0,0,150}"},
    {"Tarro08DuplexGray200Filter2", &CTarro08::Create,
     With(CallerParam(2, 8, 200, 200, 4, 2400, 600), [](tagScanParameter& p) { p.ColorFilter = 2; }), nullptr, nullptr,
     "m2/8 200x200 px1600 ln512 L0 W2400 bg1 pg0", "22{0,1,1600,0,0,100}", "22{0,0,1600,0,0,100}"},
    // Filter 0: CTarro08 takes 48/600 inch off the leading-edge difference, CTarro26 adds it.
    {"Tarro08Filter0LeadingEdge", &CTarro08::Create,
     With(CallerParam(2, 8, 200, 200, 4, 2400, 600), [](tagScanParameter& p) { p.ColorFilter = 0; }), nullptr,
     &RearLeadingEdge198, "m2/8 200x200 px1600 ln560 L0 W2400 bg1 pg0", "22{0,1,1600,0,0,150}",
     "22{0,0,1600,0,0,150}"},
    {"Tarro26Filter0LeadingEdge", &CTarro26::Create,
     With(CallerParam(2, 8, 200, 200, 4, 2400, 600), [](tagScanParameter& p) { p.ColorFilter = 0; }), nullptr,
     &RearLeadingEdge102, "m2/8 200x200 px1600 ln560 L0 W2400 bg1 pg0", "22{0,1,1600,0,0,150}",
     "22{0,0,1600,0,0,150}"},
    // Filters 1 and 3: each model's correction brings the rear edge back to the same top cut.
    {"Tarro08Filter1LeadingEdge", &CTarro08::Create,
     With(CallerParam(2, 8, 200, 200, 4, 2400, 600), [](tagScanParameter& p) { p.ColorFilter = 1; }), nullptr,
     &RearLeadingEdge126, "m2/8 200x200 px1600 ln560 L0 W2400 bg1 pg0", "22{0,1,1600,0,0,150}",
     "22{0,0,1600,0,0,150}"},
    {"Tarro08Filter3LeadingEdge", &CTarro08::Create,
     With(CallerParam(2, 8, 200, 200, 4, 2400, 600), [](tagScanParameter& p) { p.ColorFilter = 3; }), nullptr,
     &RearLeadingEdge174, "m2/8 200x200 px1600 ln560 L0 W2400 bg1 pg0", "22{0,1,1600,0,0,150}",
     "22{0,0,1600,0,0,150}"},
    {"Tarro26Filter1LeadingEdge", &CTarro26::Create,
     With(CallerParam(2, 8, 200, 200, 4, 2400, 600), [](tagScanParameter& p) { p.ColorFilter = 1; }), nullptr,
     &RearLeadingEdge174, "m2/8 200x200 px1600 ln560 L0 W2400 bg1 pg0", "22{0,1,1600,0,0,150}",
     "22{0,0,1600,0,0,150}"},
    {"Tarro26Filter3LeadingEdge", &CTarro26::Create,
     With(CallerParam(2, 8, 200, 200, 4, 2400, 600), [](tagScanParameter& p) { p.ColorFilter = 3; }), nullptr,
     &RearLeadingEdge126, "m2/8 200x200 px1600 ln560 L0 W2400 bg1 pg0", "22{0,1,1600,0,0,150}",
     "22{0,0,1600,0,0,150}"},
    {"Tarro26IgnoresSideEdges", &CTarro26::Create,
     With(CallerParam(2, 8, 300, 300, 4, 2400, 600), [](tagScanParameter& p) { p.ColorFilter = 2; }), nullptr,
     &SideEdgeOutOfRange, "m2/8 300x300 px2400 ln848 L0 W2400 bg1 pg0", "22{0,1,2400,0,0,225}",
     "22{0,0,2400,0,0,225}"},
    {"Tarro08Gray600NoFilterScannedInColour", &CTarro08::Create, CallerParam(2, 8, 600, 600, 1, 1200, 300), nullptr,
     nullptr, "m4/24 600x600 px2401 ln608 L0 W1200 bg1 pg0",
     "22{1,0,2401,0,1,0} 6{2400,0.212671,0.71516,0.072169,0}",
     "22{1,0,2401,0,1,0} 6{2400,0.212671,0.71516,0.072169,0}"},
    {"Tarro08Gray600Filter1StaysGray", &CTarro08::Create,
     With(CallerParam(2, 8, 600, 600, 1, 1200, 300), [](tagScanParameter& p) { p.ColorFilter = 1; }), nullptr, nullptr,
     "m2/8 600x600 px2400 ln608 L0 W1200 bg1 pg0", "", ""},
    {"Tarro08Lineart300EnlargedNearest", &CTarro08::Create, CallerParam(0, 1, 300, 300, 1, 2400, 600), nullptr,
     nullptr, "m2/8 200x200 px1601 ln400 L0 W2400 bg1 pg0", "20{1601,400,2400,600,0,0,0,0,0} 13{2400,128}",
     "20{1601,400,2400,600,0,0,0,0,0} 13{2400,128}"},
    {"Tarro08ReductionBilinear", &CTarro08::Create, CallerParam(2, 8, 180, 180, 1, 2400, 600), nullptr, nullptr,
     "m2/8 200x200 px1601 ln400 L0 W2400 bg1 pg0", "19{1601,400,1440,360,0,0,0,0,0}",
     "19{1601,400,1440,360,0,0,0,0,0}"},
    // By rate: CTarro08 compares only the widths, CLumo01 also the rate.
    {"Tarro08ByRateComparesWidths", &CTarro08::Create, Unlimited(CallerParam(2, 8, 160, 600, 1, 2400, 600)), nullptr,
     nullptr, "m2/8 200x200 px1601 ln4294967295 L0 W2400 bg1 pg0", "19{1601,0,1280,0,600,200,0,0,1}",
     "19{1601,0,1280,0,600,200,0,0,1}"},
    {"Lumo01ByRateEnlargingIsNearest", &CLumo01::Create, Unlimited(CallerParam(2, 8, 160, 600, 1, 2400, 600)), nullptr,
     nullptr, "m2/8 200x200 px1601 ln4294967295 L0 W2400 bg1 pg0", "20{1601,0,1280,0,600,200,0,0,1}",
     "20{1601,0,1280,0,600,200,0,0,1}"},
    {"Lumo01ReductionBilinear", &CLumo01::Create, CallerParam(2, 8, 180, 180, 1, 2400, 600), nullptr, nullptr,
     "m2/8 200x200 px1601 ln400 L0 W2400 bg1 pg0", "19{1601,400,1440,360,0,0,0,0,0}",
     "19{1601,400,1440,360,0,0,0,0,0}"},

    // The compressing models.
    {"Quen01ColourAsDeviceJpeg", &CQuen01::Create, CallerParam(4, 24, 300, 300, 1, 2400, 600), nullptr, nullptr,
     "m8/24 300x300 px2401 ln600 L0 W2400 bg1 pg0", "22{1,0,2401,0,1,0}", "22{1,0,2401,0,1,0}"},
    {"Quen01Lineart150AsJpegGray200", &CQuen01::Create, CallerParam(0, 1, 150, 150, 1, 2400, 600), nullptr, nullptr,
     "m11/8 200x200 px1601 ln400 L0 W2400 bg1 pg0", "19{1601,400,1200,300,0,0,0,0,0} 13{1200,128}",
     "19{1601,400,1200,300,0,0,0,0,0} 13{1200,128}"},
    {"Quen01GrayLetterCutRight", &CQuen01::Create, CallerParam(2, 8, 300, 300, 1, 2550, 300), &GrayMultiple8, nullptr,
     "m11/8 300x300 px2552 ln300 L0 W2550 bg1 pg0", "22{0,0,2552,0,2,0}", "22{0,0,2552,0,2,0}"},
    {"Quen02GrayLetterCutLeft", &CQuen02::Create, CallerParam(2, 8, 300, 300, 1, 2550, 300), &GrayMultiple8, nullptr,
     "m11/8 300x300 px2552 ln300 L0 W2550 bg1 pg0", "22{0,0,2552,2,0,0}", "22{0,0,2552,2,0,0}"},
    {"Quen01YccKeeps250", &CQuen01::Create, CallerParam(6, 12, 250, 250, 1, 2400, 600), nullptr, nullptr,
     "m4/24 250x250 px2000 ln500 L0 W2400 bg2 pg0", "17{2000,0.299,0.587,0.114}", "17{2000,0.299,0.587,0.114}"},
    {"Quen01PixelMultipleZeroCountsAsOne", &CQuen01::Create, CallerParam(2, 8, 300, 300, 1, 2400, 600),
     &GrayMultiple0, nullptr, "m11/8 300x300 px2401 ln600 L0 W2400 bg1 pg0", "22{0,0,2401,0,1,0}",
     "22{0,0,2401,0,1,0}"},

    // CTarro03: the base rules with its own resolutions, both sides cut alike.
    {"Tarro03Gray250To300", &CTarro03::Create, CallerParam(2, 8, 250, 250, 1, 2400, 600), nullptr, nullptr,
     "m2/8 300x300 px2400 ln600 L0 W2400 bg0 pg0", "19{2400,600,2000,500,0,0,0,0,0}",
     "19{2400,600,2000,500,0,0,0,0,0}"},
    {"Tarro03Colour100To200", &CTarro03::Create, CallerParam(4, 24, 100, 100, 1, 2400, 600), nullptr, nullptr,
     "m4/24 200x200 px1600 ln400 L0 W2400 bg0 pg0", "19{1600,400,800,200,0,0,0,1,0}",
     "19{1600,400,800,200,0,0,0,1,0}"},
    {"Tarro03LineartLetterCutsTwo", &CTarro03::Create, kLineart300Letter, nullptr, nullptr,
     "m2/8 300x300 px2552 ln300 L0 W2550 bg0 pg0", "22{0,0,2552,0,2,0} 13{2550,128}",
     "22{0,0,2552,0,2,0} 13{2550,128}"},
    {"Fenna01HalftoneKeepsItsPattern", &CFenna01::Create,
     With(CallerParam(1, 1, 300, 300, 1, 2400, 600), [](tagScanParameter& p) { p.HTPatternNo = 2; }),
     [](uint8_t* q) { q[63] = 3; }, nullptr, "m2/8 300x300 px2400 ln600 L0 W2400 bg0 pg0", "14{2400,0,1}", "14{2400,0,1}"},
};

// The same global setup and reset as the lineage fixture, so a row's inquiry edits do not reach
// the next row.
class Tarro01Rules : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { usbsim_default_inquiry(InquiryData.bData); }
    void TearDown() override
    {
        pScanner = nullptr;
        std::memset(&InquiryData, 0, sizeof InquiryData);
    }
};

TEST_P(Tarro01Rules, DeviceParameterAndSideLists)
{
    const Case& c = GetParam();
    // Inquiry edits go in before the profile is created and run.
    if (c.inquiry)
        c.inquiry(InquiryData.bData);
    std::unique_ptr<CScanner> profile(c.create());
    pScanner = profile.get();
    NVMDATA record;
    // Zeroing first means a row's NVRAM hook sets only the fields it names. SetNvmData comes
    // before RunProfile so the edges take part in the run.
    std::memset(&record, 0, sizeof record);
    if (c.nvram)
        c.nvram(record);
    profile->SetNvmData(&record);

    // The device text and both side lists are compared as whole strings, so any extra or reordered
    // stage fails the row.
    tagScanParameter device = RunProfile(*profile, c.caller);
    EXPECT_EQ(c.device, Describe(device));
    EXPECT_EQ(c.front, StageList(*profile, 0));
    EXPECT_EQ(c.rear, StageList(*profile, 1));
}

// Test names come from Case::name; gtest wants them unique and made only of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, Tarro01Rules, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}
