// The full-line colour sensor models' shared answers: constructor values, the scan-parameter
// rules with their per-class differences, and the front, rear and background stage lists
// that turn the device's lines back into the caller's window.
#include "CDolmenLineScanner.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "DriverState.h"
#include "ProfileDebugConfig.h"
#include "VlDrvByteOrder.h"
#include "dbg.h"

namespace {

// Every inquiry read below goes through this pointer to the global inquiry bytes.
const uint8_t* Inq() { return InquiryData.bData; }

// Modes 7 through 11 count as device JPEG, and GetDuplexMode, TakeNvramEdges and both stage
// builders branch on this one range.
bool IsJpegMode(unsigned mode) { return mode >= 7 && mode <= 11; }

// Leading edges must lie within ±1800 and side edges within ±600; the flatbed pair is checked only
// when flatbed is set, so a feeder-only model ignores whatever its flatbed fields hold.
bool NvmEdgesPlausible(const NVMDATA& n, bool flatbed)
{
    auto within = [](int v, int limit) { return v >= -limit && v <= limit; };
    return within(n.LeadingEdgeADFRearPage, 1800) && within(n.LeadingEgdeADFFrontPage, 1800) &&
           within(n.SideEdgeADFRearPage, 600) && within(n.SideEdgeADFFrontPage, 600) &&
           (!flatbed || (within(n.LeadingEdgeFletbed, 1800) && within(n.SideEdgeFletbed, 600)));
}

// A window that reaches beyond the sensor line leaves cuts outside 0..full: the cuts are
// held to the line and the caller's pixels the line lacks are padded on the right.
void LimitCutsToLine(int32_t& left, int32_t& right, uint32_t& rightPad, int32_t full, uint32_t padBytes)
{
    // wanted is taken before clamping and in 64 bits, so a negative cut counts as extra width:
    // full 2580, left -20 and right 0 give wanted 2600.
    const int64_t wanted = (int64_t)full - left - right;
    left = std::clamp<int32_t>(left, 0, full);
    // right's limit uses the already clamped left, so left plus right never exceeds full and kept
    // is never negative.
    right = std::clamp<int32_t>(right, 0, full - left);
    const int64_t kept = (int64_t)full - left - right;
    // Continuing the example, kept is 2580, so 20 pixels times padBytes go to the right pad; cuts
    // that already lay within the line add nothing.
    if (wanted > kept)
        rightPad += (uint32_t)(wanted - kept) * padBytes;
}

// Moves a side's cuts by s pixels; a cut that would fall below 0 becomes 0 and its side is
// padded by the pixels it lacks.
void MoveCuts(int32_t& left, int32_t& right, uint32_t& leftPad, uint32_t& rightPad, int32_t s, uint32_t padBytes)
{
    // A positive s moves the window right: left 10, right 5 and s 8 give left 18 and right -3, so
    // right becomes 0 and 3 pixels of padding go to the right side.
    left += s;
    right -= s;
    if (left < 0) {
        leftPad += (uint32_t)-left * padBytes;
        left = 0;
    }
    if (right < 0) {
        rightPad += (uint32_t)-right * padBytes;
        right = 0;
    }
}

// A shift that would take a cut below 0 shrinks to the smaller cut, keeping its direction.
int32_t LimitShift(int32_t s, int32_t left, int32_t right)
{
    // The magnitude is the smaller cut whatever the size of s: s 40 with left 10 and right 25
    // returns 10.
    const int32_t m = std::min(left, right);
    return s <= 0 ? -m : m;
}

// Edges are in 1/600 inch; the conversion truncates toward zero, so an edge of 33 at 300 dpi
// shifts 16 pixels.
int32_t EdgeShift(int32_t edge, unsigned xres) { return edge * (int32_t)xres / 600; }

// Shift 0 takes the 300 dpi byte and shift 8 the 600 dpi byte; values above 5 read as 0, which
// ChooseColourType treats as no type chosen.
uint8_t ColourTypeOf(long value, unsigned shift)
{
    const unsigned t = ((unsigned long)value >> shift) & 0xFF;
    return t <= 5 ? (uint8_t)t : 0;
}

}

// Types and Rules are kept as references, so each root must pass objects that outlive the scanner,
// as CFenna02's namespace-scope constant does.
CDolmenLineScanner::CDolmenLineScanner(const Device_Features* list, const DolmenColourTypes& types,
                                       const DolmenRules& rules)
    : CScanner(list), Types(types), Rules(rules)
{
    // The rear YCC block and rear stage list hold zeros until the first InitializeImageVariables
    // fills them.
    std::memset(&RearYccBlock, 0, sizeof RearYccBlock);
    std::memset(RearStageList, 0, sizeof RearStageList);
    InitializeDolmenVariables();
}

void CDolmenLineScanner::InitializeDolmenVariables()
{
    // GetTransferSize uses this size only while dwDebugTransferSize is 0.
    dwTransferSize = 0x300000;
    blQualityMode = false;
    bR2EOPStyle = 0;
    dwDuplexMode = 3;
    dwDebugTransferSize = ReadMarloTransferSize(0);
}

void CDolmenLineScanner::GetImageProcessVariable(unsigned type, unsigned* count,
                                                 CImageProcess_InitializeParameter** list)
{
    // Type 1 is the rear stage list built by InitializeImageVariables; every other type is
    // answered by CScanner.
    if (type == 1) {
        *count = dwRearStageCount;
        *list = RearStageList;
        return;
    }
    CScanner::GetImageProcessVariable(type, count, list);
}

uint32_t CDolmenLineScanner::GetTransferSize()
{
    return TransferSizeFor(dwDebugTransferSize ? dwDebugTransferSize : dwTransferSize);
}

uint32_t CDolmenLineScanner::GetLineBoundary()
{
    const tagScanParameter& p = NewScanParameter;
    uint32_t b = 4;
    // Only ScanMethod 4 in modes up to 4, 6 or 12 brings the device word at inquiry offset 142
    // into the boundary; a zero word leaves the base boundary of 4.
    if (p.ScanMethod == 4 && (p.ScanMode <= 4 || p.ScanMode == 6 || p.ScanMode == 12)) {
        uint32_t w = DeviceWordAt(Inq() + 142);
        if (w != 0)
            b = GetLCM(w, 4);
    }
    const unsigned saved = SaveScanParameter.ScanMode;
    // Both parameters are checked because ChooseColourType can turn a caller's mode 4 into device
    // mode 12, and the caller may have asked for 6 or 12 itself.
    if (saved == 6 || saved == 12 || p.ScanMode == 6 || p.ScanMode == 12)
        b = GetLCM(b, 2);
    return b;
}

void CDolmenLineScanner::GetDeMuxDuplexInformation(unsigned char* unitIsLines, unsigned* count)
{
    *unitIsLines = 1;
    // The same inquiry word as GetLineBoundary, with 0 read as 1 so the count is never 0; here
    // only mode 6, not 12, adds the factor 2.
    unsigned n = DeviceWordAt(Inq() + 142);
    if (n == 0)
        n = 1;
    if (SaveScanParameter.ScanMode == 6 || NewScanParameter.ScanMode == 6)
        n = GetLCM(n, 2);
    *count = n;
}

uint32_t CDolmenLineScanner::GetDuplexMode(tagScanParameter* parameter)
{
    // A null parameter means the current device parameter; device JPEG answers 5 and every other
    // mode 3, the constructor's dwDuplexMode.
    const tagScanParameter& p = parameter ? *parameter : NewScanParameter;
    return IsJpegMode(p.ScanMode) ? 5 : 3;
}

uint32_t CDolmenLineScanner::GetFlashRAMCCDType() { return 3; }

uint32_t CDolmenLineScanner::FullLinePixels() const
{
    // Any XRes other than 300 counts as the 600 dpi line: 2580 pixels at 300, 5160 otherwise.
    return NewScanParameter.XRes == 300 ? FullLineUnits : 2 * FullLineUnits;
}

bool CDolmenLineScanner::DeviceYcc422() const
{
    const tagScanParameter& s = SaveScanParameter;
    const tagScanParameter& p = NewScanParameter;
    // True only when the rules switched the device to uncompressed 16-bit mode 12 while the
    // caller's saved mode and depth were both different, which ChooseColourType does for types 4
    // and 5.
    return p.ScanMode == 12 && p.BitPerPixel == 16 && p.CompressionArgument == 0 && s.ScanMode != 12 &&
           s.BitPerPixel != 16;
}

uint32_t CDolmenLineScanner::PadBytesPerPixel() const
{
    const tagScanParameter& s = SaveScanParameter;
    // A YCC scan converted to true gray for a gray or bilevel caller pads one byte per pixel,
    // every other case three; pads only arise in ShiftSideEdges, which runs only in modes 4 and
    // 12.
    return DeviceYcc422() && Rules.yccToTrueGray && s.ScanMode <= 2 ? 1 : 3;
}

void CDolmenLineScanner::InitializeNewScanParameter() { RunDolmenRules(Rules); }

void CDolmenLineScanner::TakeNvramEdges(const DolmenRules& rules)
{
    NVMDATA record;
    std::memcpy(&record, bNvmData, sizeof record);
    // An implausible record is zeroed both in bNvmData and locally, so all edges below become 0
    // and later reads of bNvmData see zeros as well.
    if (!NvmEdgesPlausible(record, rules.flatbedEdges)) {
        std::memset(bNvmData, 0, sizeof bNvmData);
        std::memset(&record, 0, sizeof record);
    }
    // This is where each RunDolmenRules pass resets blResample; the later steps only set it.
    blResample = false;
    if (rules.jpegWithoutAlignment && IsJpegMode(NewScanParameter.ScanMode)) {
        iLeadingEdgeDifference = iFrontSideEdge = iRearSideEdge = 0;
        return;
    }
    // Rear leading edge 120 and front 60 give 60; RunDolmenRules divides this by -600 to get
    // fTopOffset in inches.
    iLeadingEdgeDifference = (int32_t)record.LeadingEdgeADFRearPage - record.LeadingEgdeADFFrontPage;
    // Reloading the side edges on every pass keeps ShiftSideEdges' added constants from
    // accumulating across scans.
    iFrontSideEdge = record.SideEdgeADFFrontPage;
    iRearSideEdge = record.SideEdgeADFRearPage;
    // Without flatbed edges iFlatbedSideEdge keeps its old value, which ShiftSideEdges reads only
    // for flatbed models.
    if (rules.flatbedEdges)
        iFlatbedSideEdge = record.SideEdgeFletbed;
}

void CDolmenLineScanner::ApplyResolutionAndMode(const DolmenRules& rules, bool& recompute)
{
    tagScanParameter& p = NewScanParameter;
    // Any resolution change also marks resample and recompute, so RunDolmenRules recomputes
    // PixelNum and the line count.
    auto set = [&](uint16_t x, uint16_t y) {
        p.XRes = x;
        p.YRes = y;
        blResample = true;
        recompute = true;
    };
    // A mode reset alone asks for a recompute but no resampling.
    auto toGray = [&] {
        ResetScanModeToGray8();
        recompute = true;
    };
    // mode is taken before any change, so every test below sees the caller's mode even after
    // toGray or a resolution change.
    const unsigned mode = p.ScanMode;
    // True for XRes up to 200 when the rules allow 300 x 200: always under AnyLowTo300x200, only
    // for ScanMethod other than 0 under FeederLowTo300x200.
    const bool low200 = p.XRes <= 200 && ((rules.lowResolution == DolmenRules::FeederLowTo300x200 &&
                                           p.ScanMethod != 0) ||
                                          rules.lowResolution == DolmenRules::AnyLowTo300x200);

    switch (rules.resolution) {
    case DolmenRules::ColourOnly300Or600:
    case DolmenRules::VerticalTo400At600:
        // 300 and 600 stay as asked; only colour width is capped at the line, so 3000 pixels at
        // 300 dpi become 2580 and need resampling.
        if (p.XRes == 300 || p.XRes == 600) {
            const uint16_t cap = p.XRes == 300 ? FullLineUnits : 2 * FullLineUnits;
            if (mode == 4 && p.PixelNum > cap) {
                p.PixelNum = cap;
                blResample = true;
            }
        } else if (low200) {
            set(300, 200);
        } else if (p.XRes < 300) {
            set(300, 300);
        } else if (rules.resolution == DolmenRules::VerticalTo400At600) {
            set(600, p.YRes <= 400 ? 400 : 600);
        } else {
            set(600, 600);
        }
        // With a colour filter, modes 0 and 1 drop to 8-bit gray and mode 2 stays; without one,
        // modes 0 to 2 become 24-bit colour with HTPatternNo cleared.
        if (p.ColorFilter != 0 && mode <= 1) {
            toGray();
        } else if (p.ColorFilter == 0 && mode <= 2) {
            p.ScanMode = 4;
            p.BitPerPixel = 24;
            p.HTPatternNo = 0;
            recompute = true;
        }
        break;
    // A colour scan at 200 x 150 becomes 300 x 150; a gray scan at 200 x 200 becomes 300 x 200 for
    // ScanMethod other than 0 and 300 x 300 for ScanMethod 0.
    case DolmenRules::KeepLowVertical:
        if (mode == 4) {
            if (p.XRes == 300 || p.XRes == 600) {
                const uint16_t cap = p.XRes == 300 ? FullLineUnits : 2 * FullLineUnits;
                if (p.PixelNum > cap) {
                    p.PixelNum = cap;
                    blResample = true;
                }
            } else if (p.XRes < 300) {
                set(300, p.YRes <= 150 ? 150 : p.YRes <= 200 ? 200 : 300);
            } else {
                set(600, 600);
            }
        } else if (p.XRes < 300) {
            set(300, p.ScanMethod == 0 || p.YRes > 200 ? 300 : 200);
        } else if (p.XRes != 300 && p.XRes != 600) {
            set(600, 600);
        }
        // Bilevel modes become 8-bit gray here whether or not a filter is set.
        if (mode <= 1)
            toGray();
        break;
    case DolmenRules::ColourResampledAt600:
        if (mode == 4) {
            if (p.XRes < 300)
                set(300, 300);
            else if (p.XRes != 300)
                set(600, 600);
        } else if (mode <= 2) {
            const bool kept = p.XRes == 300 || p.XRes == 600;
            if (p.XRes < 300)
                set(300, 300);
            else if (!kept)
                set(600, 600);
            // Mode 2 at a kept 300 or 600 stays as asked; modes 0 and 1, and mode 2 after a
            // resolution change, become 8-bit gray.
            if (!(mode == 2 && kept))
                toGray();
        }
        break;
    }
}

void CDolmenLineScanner::ChooseColourType(const DolmenRules& rules)
{
    tagScanParameter& p = NewScanParameter;
    const uint32_t full = FullLinePixels();
    // Both class-wide types are rewritten from the setting on each call, so every object of the
    // root sees the latest values.
    const long setting = ReadDolmenColorTransferType();
    *Types.type300 = ColourTypeOf(setting, 0);
    *Types.type600 = ColourTypeOf(setting, 8);
    int t = p.XRes == 300 ? *Types.type300 : *Types.type600;
    // Under TypeZeroMeansAsAsked a 0 type is stored as current 1 and the function returns: no YCC
    // switch, width reset or extra line.
    if (rules.colourType == DolmenRules::TypeZeroMeansAsAsked) {
        *Types.current = t;
        if (t == 0) {
            *Types.current = 1;
            return;
        }
    } else {
        // Otherwise a 0 type takes the class default, the quality default only when the rules
        // allow it and blQualityMode is set.
        if (t == 0) {
            const bool quality = rules.defaultsByQuality && blQualityMode;
            if (p.XRes == 300)
                t = quality ? Types.qualityDefault300 : Types.default300;
            else
                t = quality ? Types.qualityDefault600 : Types.default600;
        }
        *Types.current = t;
    }
    // The caller's saved mode stays as it was, which is how DeviceYcc422 later recognises this
    // switch.
    if (t == 4 || t == 5) {
        p.ScanMode = 12;
        p.BitPerPixel = 16;
        p.CompressionArgument = 0;
        DbgPrintf(1, "Reset Scan Mode to Dolmen YCC4:2:2");
    }
    // The device sends the whole line and the caller's window becomes cuts in device pixels: XRes
    // 300, Left 300 units and PixelNum 600 give left cut 300 and right cut 2280 - 600 = 1680.
    if (t == 2 || t == 3 || t == 5) {
        iFrontLeftCut += (int32_t)((uint32_t)p.XRes * p.Left / 300);
        iFrontRightCut += (int32_t)(((int64_t)FullLineUnits - p.Left) * p.XRes / 300 - p.PixelNum);
        p.Left = 0;
        p.Width = FullLineUnits;
        p.PixelNum = (uint16_t)full;
        DbgPrintf(1, "Reset width to %d VL unit / %d pixels", (int)FullLineUnits, (int)full);
    }
    // InitializeImageVariables subtracts this extra line again when it sizes the scale stage.
    if (rules.colourType == DolmenRules::TypeWithLineDifference)
        dwLineCount += 1;
}

void CDolmenLineScanner::ShiftSideEdges(const DolmenRules& rules)
{
    const tagScanParameter& p = NewScanParameter;
    const int32_t full = (int32_t)FullLinePixels();
    const uint32_t bytes = PadBytesPerPixel();
    // Cuts are held to the line first, with missing pixels padded, so the shifts below start from
    // cuts within 0 to full.
    LimitCutsToLine(iFrontLeftCut, iFrontRightCut, dwFrontRightPad, full, bytes);
    LimitCutsToLine(iRearLeftCut, iRearRightCut, dwRearRightPad, full, bytes);

    iFrontSideEdge += rules.sideEdgeConstant;
    iRearSideEdge += rules.sideEdgeConstant;
    int32_t front = EdgeShift(iFrontSideEdge, p.XRes);
    if (rules.flatbedEdges) {
        iFlatbedSideEdge += rules.flatbedSideEdgeConstant;
        int32_t flat = EdgeShift(iFlatbedSideEdge, p.XRes);
        // If any shift would take a cut below 0, both shifts shrink to the smaller front cut:
        // front -16 with left cut 10 becomes -10.
        if (iFrontLeftCut + flat < 0 || iFrontLeftCut + front < 0 || iFrontRightCut - front < 0) {
            flat = LimitShift(flat, iFrontLeftCut, iFrontRightCut);
            front = LimitShift(front, iFrontLeftCut, iFrontRightCut);
        }
        // ScanMethod 0 moves the front by the flatbed edge instead of the front edge.
        if (p.ScanMethod == 0)
            front = flat;
    } else if (iFrontLeftCut + front < 0 || iFrontRightCut - front < 0) {
        front = LimitShift(front, iFrontLeftCut, iFrontRightCut);
    }
    // A cut that still falls below 0 becomes padding rather than a negative cut.
    MoveCuts(iFrontLeftCut, iFrontRightCut, dwFrontLeftPad, dwFrontRightPad, front, bytes);

    // The rear uses its own edge and the rear cuts copied from the front before this call, never
    // the flatbed edge.
    int32_t rear = EdgeShift(iRearSideEdge, p.XRes);
    if (iRearLeftCut + rear < 0 || iRearRightCut - rear < 0)
        rear = LimitShift(rear, iRearLeftCut, iRearRightCut);
    MoveCuts(iRearLeftCut, iRearRightCut, dwRearLeftPad, dwRearRightPad, rear, bytes);
}

void CDolmenLineScanner::RunDolmenRules(const DolmenRules& rules)
{
    const tagScanParameter& s = SaveScanParameter;
    tagScanParameter& p = NewScanParameter;
    const uint32_t f = CallerPixelBoundaryForRules();
    // Each pass starts from a reset parameter with all cuts, pads and the top cut count at 0, so
    // nothing carries over between scans.
    ResetNewScanParameter();
    dwTopCutCount = 0;
    iFrontLeftCut = iFrontRightCut = iRearLeftCut = iRearRightCut = 0;
    dwFrontLeftPad = dwFrontRightPad = dwRearLeftPad = dwRearRightPad = 0;

    // The background limit uses the mode as reset, before ApplyResolutionAndMode can change it.
    if (GetFeature(DF(9)) && (Inq()[95] & 0x04))
        LimitBackgroundLines(p.ScanMode == 6 || p.ScanMode == 12 ? 2 : p.ScanMode <= 5 ? 1 : 0);
    SimulateRearPageByDuplex();
    // Edges come before the resolution step because TakeNvramEdges clears blResample, which that
    // step sets.
    TakeNvramEdges(rules);

    bool recompute = false;
    ApplyResolutionAndMode(rules, recompute);
    if (recompute) {
        // Width is in 1/300 inch: 2550 at 600 dpi is 5100 pixels, rounded down to a multiple of f,
        // 5096 for f 8.
        const uint16_t n = (uint16_t)((uint16_t)((uint32_t)p.XRes * p.Width / 300) / f * f);
        // Without resampling, a widening at the caller's own resolution becomes extra right cut so
        // the caller still gets PixelNum; any other change needs resampling.
        if (!blResample) {
            if (p.XRes == s.XRes && n >= p.PixelNum)
                iFrontRightCut += n - p.PixelNum;
            else
                blResample = true;
        }
        p.PixelNum = n;
        dwLineCount = (uint32_t)p.YRes * dwLength / 300;
    }

    if (p.ScanMethod == 4) {
        // A leading-edge difference of 300 gives -0.5 plus the class's cutTopDefault.
        fTopOffset = iLeadingEdgeDifference / -600.0 + Types.cutTopDefault;
        // The extra length uses the magnitude in 1/300 inch: fTopOffset -0.5 adds 150 units, and
        // at YRes 200 adds 100 lines, all counted as top cut.
        const uint32_t e = (uint32_t)(std::fabs(fTopOffset) * 300);
        if (e != 0) {
            dwLength += e;
            const uint32_t d = (uint32_t)p.YRes * e / 300;
            dwLineCount += d;
            dwTopCutCount = d;
        }
    } else {
        fTopOffset = 0.0;
    }

    if (p.ScanMode == 4 && rules.colourType != DolmenRules::NoColourType)
        ChooseColourType(rules);

    // Both sides start from the window ChooseColourType set, before their own side shifts.
    iRearLeftCut = iFrontLeftCut;
    iRearRightCut = iFrontRightCut;

    const int current = *Types.current;
    // Side shifts apply only to full-line types 2, 3 and 5, where cuts exist to move.
    if ((p.ScanMode == 4 || p.ScanMode == 12) && (current == 2 || current == 3 || current == 5))
        ShiftSideEdges(rules);

    ApplyContinuousScanLength();
    ApplyLinePadding();
    if (p.ScanMode == 6 || p.ScanMode == 12)
        EvenOutYccLines();
    WriteBackCounts();
}

void CDolmenLineScanner::FillPackBlocks(uint32_t pixelSize)
{
    const tagScanParameter& p = NewScanParameter;
    const uint32_t full = FullLinePixels();
    // The pack keeps full minus both cuts from the left cut: full 2580 with cuts 300 and 1680
    // keeps 600 pixels from pixel 300.
    auto fill = [&](CImageProcess_DolmenCisPackParameter& b, int32_t left, int32_t right, bool reverse) {
        std::memset(&b, 0, sizeof b);
        b.dwResolution = p.XRes;
        b.dwPixelSize = pixelSize;
        b.dwLeft = (uint32_t)left;
        b.dwPixels = full - (uint32_t)right - (uint32_t)left;
        b.blReverse = reverse;
    };
    // The front is reversed for every ScanMethod but 5; the rear never is.
    fill(FrontPackBlock, iFrontLeftCut, iFrontRightCut, p.ScanMethod != 5);
    fill(RearPackBlock, iRearLeftCut, iRearRightCut, false);
}

void CDolmenLineScanner::InitializeImageVariables()
{
    const tagScanParameter& s = SaveScanParameter;
    const tagScanParameter& p = NewScanParameter;
    CImageProcess_InitializeParameter* front = ImageStageList;
    CImageProcess_InitializeParameter* rear = RearStageList;
    uint32_t* frontCount = &dwImageStageCount;
    uint32_t* rearCount = &dwRearStageCount;
    *frontCount = *rearCount = 0;
    // The same stage id goes to both lists, each side with its own parameter block.
    auto both = [&](uint32_t id, void* frontBlock, void* rearBlock) {
        AppendStage(front, frontCount, id, frontBlock);
        AppendStage(rear, rearCount, id, rearBlock);
    };
    const int current = *Types.current;
    // wf and wr follow each side's width in pixels as stages are appended, starting from the
    // device PixelNum.
    uint32_t wf = p.PixelNum;
    uint32_t wr = p.PixelNum;
    uint32_t lf = 0, rf = 0, lr = 0, rr = 0;
    // takeCuts leaves the cuts to the cut stage; pack uses them up inside the pack stage and
    // leaves lf to rr at 0, so no cut stage follows.
    auto takeCuts = [&] {
        lf = (uint32_t)iFrontLeftCut;
        rf = (uint32_t)iFrontRightCut;
        lr = (uint32_t)iRearLeftCut;
        rr = (uint32_t)iRearRightCut;
    };
    auto pack = [&](uint32_t pixelSize) {
        FillPackBlocks(pixelSize);
        both(StageDolmenCisPack, &FrontPackBlock, &RearPackBlock);
        wf = FrontPackBlock.dwPixels;
        wr = RearPackBlock.dwPixels;
    };
    unsigned m = p.ScanMode;
    unsigned b = p.BitPerPixel;
    bool lineDifference = false;

    // Type 5 sent the whole line and is packed at pixel size 1; type 4 only takes whatever cuts
    // exist.
    if (DeviceYcc422()) {
        if (current == 5)
            pack(1);
        else
            takeCuts();
        // A 24-bit colour caller, or a model without yccToTrueGray, converts to 24-bit colour and
        // needs the line difference; a gray or bilevel caller goes to 8-bit true gray.
        if ((s.ScanMode == 4 && s.BitPerPixel == 24) || !Rules.yccToTrueGray) {
            FillYccBlock(&ImageStageBlocks.YCCToC24, wf, false);
            FillYccBlock(&RearYccBlock, wr, false);
            both(StageDolmenYCC422ToC24, &ImageStageBlocks.YCCToC24, &RearYccBlock);
            m = 4;
            b = 24;
            lineDifference = true;
        } else if (s.ScanMode <= 2) {
            std::memset(&FrontGrayBlock, 0, sizeof FrontGrayBlock);
            std::memset(&RearGrayBlock, 0, sizeof RearGrayBlock);
            FrontGrayBlock.Pixel = wf;
            RearGrayBlock.Pixel = wr;
            both(StageDolmenYCC422ToTrueGray, &FrontGrayBlock, &RearGrayBlock);
            m = 2;
            b = 8;
        }
    } else if (m == 4 && b == 24) {
        // Full-line type 3 colour is packed at pixel size 3; other types leave the cuts to the cut
        // stages.
        if (current == 3)
            pack(3);
        else
            takeCuts();
        lineDifference = true;
    } else if (m == 4) {
        lineDifference = true;
    } else if (m == 2 && b == 8) {
        takeCuts();
    }

    // Only TypeWithLineDifference models scanned the extra line this stage consumes.
    lineDifference = lineDifference && Rules.colourType == DolmenRules::TypeWithLineDifference;
    if (lineDifference) {
        auto fill = [](CImageProcess_LineDifferenceParameter& block, uint32_t pixel) {
            std::memset(&block, 0, sizeof block);
            block.Pixel = pixel;
            block.dwSkipLines[0] = 1;
        };
        fill(FrontLineDifferenceBlock, wf);
        fill(RearLineDifferenceBlock, wr);
        both(StageLineDifference, &FrontLineDifferenceBlock, &RearLineDifferenceBlock);
        m = 4;
        b = 24;
    }

    // Device JPEG arrives compressed: the geometry stages cannot touch it.
    if (!IsJpegMode(p.ScanMode)) {
        const bool oneBit = b == 1;
        // Both sides pass dwTopCutCount; the flag is fTopOffset < 0 for the front and its opposite
        // for the rear, so exactly one side gets it set.
        if (lf || rf || dwTopCutCount) {
            FillCutBlock(&FrontCutBlock, m == 4, fTopOffset < 0, wf, lf, rf, dwTopCutCount, oneBit);
            AppendStage(front, frontCount, StageCutImage, &FrontCutBlock);
            // The top cut removes lines, so width shrinks by the side cuts only.
            wf -= lf + rf;
        }
        if (dwTopCutCount || lr || rr) {
            FillCutBlock(&RearCutBlock, m == 4, fTopOffset >= 0, wr, lr, rr, dwTopCutCount, oneBit);
            AppendStage(rear, rearCount, StageCutImage, &RearCutBlock);
            wr -= lr + rr;
        }
        auto pad = [&](CImageProcess_LeftRightPaddingParameter& block, CImageProcess_InitializeParameter* list,
                       uint32_t* count, uint32_t& width, uint32_t left, uint32_t right) {
            if (!left && !right)
                return;
            std::memset(&block, 0, sizeof block);
            // Padding counts bytes and width counts pixels: at 24 bits, 9 bytes of pad widen the
            // line by 9 * 8 / 24 = 3 pixels.
            block.dwSourceBytesPerLine = width * b / 8;
            block.dwLeftPaddingBytes = left;
            block.dwRightPaddingBytes = right;
            AppendStage(list, count, StageLeftRightPadding, &block);
            width += (left + right) * 8 / b;
        };
        pad(FrontPaddingBlock, front, frontCount, wf, dwFrontLeftPad, dwFrontRightPad);
        pad(RearPaddingBlock, rear, rearCount, wr, dwRearLeftPad, dwRearRightPad);
        if (blResample) {
            // The line difference swallows one line of the chain.
            const uint32_t lines = dwLineCount - dwPaddingLineCount - dwTopCutCount - (lineDifference ? 1 : 0);
            FillScaleBlock(&ImageStageBlocks.Scale, wf, lines, m == 0 || m == 1, m == 4, b);
            // ExtScanParam bit 0x4000 or a bilevel mode picks nearest scaling, otherwise bilinear;
            // both sides share one scale block.
            const bool nearest = (p.ExtScanParam & 0x4000) || m == 0 || m == 1;
            both(nearest ? StageNearestScale : StageBiLinearScale, &ImageStageBlocks.Scale, &ImageStageBlocks.Scale);
        }
    }

    const uint32_t frontBefore = *frontCount;
    // Format conversion is built once on the front list, then its new stages are copied to the
    // rear with the same parameter blocks.
    AppendFormatConversion(front, frontCount, &ImageStageBlocks, m, b, false);
    for (uint32_t i = frontBefore; i < *frontCount; ++i)
        AppendStage(rear, rearCount, front[i].dwStageId, front[i].pParameter);

    // For ScanMethod 4 a rear list left empty while the front has stages gets a pass-through stage
    // of the front width.
    if (*frontCount != 0 && *rearCount == 0 && p.ScanMethod == 4) {
        PassThroughBlock.Pixel = wf;
        AppendStage(rear, rearCount, StageNoProcessing, &PassThroughBlock);
    }
}

void CDolmenLineScanner::FillBackgroundPack(uint32_t pixelSize, uint32_t pixels)
{
    const tagScanParameter& s = SaveScanParameter;
    const tagScanParameter& p = NewScanParameter;
    const uint32_t full = FullLinePixels();
    CImageProcess_DolmenCisPackParameter& b = BackgroundPackBlock;
    std::memset(&b, 0, sizeof b);
    b.dwResolution = p.XRes;
    b.dwPixelSize = pixelSize;
    // The raster is at device resolution; the pack reads within the full-line table.
    b.dwLeft = std::min<uint32_t>((uint32_t)s.Left * p.XRes / 300, full);
    b.dwPixels = std::min<uint32_t>(pixels, full - b.dwLeft);
    // Reversed like the front pack.
    b.blReverse = p.ScanMethod != 5;
    AppendStage(BackgroundStageList, &dwBackgroundStageCount, StageDolmenCisPack, &b);
}

void CDolmenLineScanner::InitializeBackgroundVariables()
{
    const tagScanParameter& s = SaveScanParameter;
    const tagScanParameter& p = NewScanParameter;
    ImageProcessStageBlocks& blocks = BackgroundStageBlocks;
    CImageProcess_InitializeParameter* list = BackgroundStageList;
    uint32_t* count = &dwBackgroundStageCount;
    *count = 0;
    const int current = *Types.current;
    // w follows the background width through the stages.
    uint32_t w = BackgroundPixelCount();
    // JPEG modes 7 to 10 map to colour 4 and 11 to gray 2, so JPEG scans build the same background
    // stages as uncompressed colour or gray.
    auto mapped = [](unsigned mode) { return (mode >= 7 && mode <= 10) ? 4u : mode == 11 ? 2u : mode; };
    unsigned m = mapped(p.ScanMode);
    unsigned b = p.BitPerPixel;
    // Width 2000 at 600 dpi gives 4000 device pixels.
    const uint32_t callerWidth = (uint32_t)s.Width * p.XRes / 300;

    if (DeviceYcc422()) {
        if (current == 5) {
            FillBackgroundPack(1, callerWidth);
            w = BackgroundPackBlock.dwPixels;
        }
        FillYccBlock(&blocks.YCCToC24, w, false);
        AppendStage(list, count, StageDolmenYCC422ToC24, &blocks.YCCToC24);
        m = 4;
        b = 24;
    } else if (p.ScanMode == 4 && p.BitPerPixel == 24 && current == 3) {
        const uint32_t pixels = Rules.backgroundPackCallerWidth
                                    ? callerWidth
                                    : FullLinePixels() - (uint32_t)iFrontRightCut - (uint32_t)iFrontLeftCut;
        FillBackgroundPack(3, pixels);
        w = BackgroundPackBlock.dwPixels;
    }
    // A width that still differs from the caller's PixelNum is scaled by nearest, keeping the
    // background line count unchanged.
    if (w != s.PixelNum) {
        CImageProcess_ScaleParameter& scale = blocks.Scale;
        std::memset(&scale, 0, sizeof scale);
        scale.dwSrcWidth = w;
        scale.dwDestWidth = s.PixelNum;
        scale.dwSrcLength = scale.dwDestLength = p.byBackgroundLines;
        scale.blLineart = p.ScanMode == 0 || p.ScanMode == 1;
        scale.blColor = m == 4;
        AppendStage(list, count, StageNearestScale, &scale);
        w = s.PixelNum;
    }
    AppendFormatConversion(list, count, &blocks, m, b, true);
    // The unpack runs after format conversion, and only for a 24-bit colour caller.
    if (mapped(s.ScanMode) == 4 && s.BitPerPixel == 24) {
        blocks.ColorUnpack.Pixel = w;
        AppendStage(list, count, StageBackgroundColorUnpack, &blocks.ColorUnpack);
    }
}
