// CSensorEdgeScanner: scan-parameter rules with sensor-edge compensation and the per-side
// stage lists of the one-sensor-per-side duplex models.
#include "CSensorEdgeScanner.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "DriverState.h"
#include "dbg.h"

// The rules record is held by reference, so the record passed in must outlive this profile.
CSensorEdgeScanner::CSensorEdgeScanner(const Device_Features* list, const SensorEdgeRules& rules)
    : CSideListScanner(list), Rules(rules)
{
    InitializeVariables();
}

void CSensorEdgeScanner::InitializeVariables()
{
    dwTransferSize = 0x10000;
    blQualityMode = true;
    bR2EOPStyle = 0;
    // Unlike the base class's default of 0, these models start in duplex mode 1.
    dwDuplexMode = 1;
    // The line-difference blocks stay zero until InitializeImageVariables fills them for a colour
    // job with scan method 4.
    std::memset(&FrontLineDifference, 0, sizeof FrontLineDifference);
    std::memset(&RearLineDifference, 0, sizeof RearLineDifference);
}

// Every model of this kind reports a line boundary of 16, whatever the job.
uint32_t CSensorEdgeScanner::GetLineBoundary() { return 16; }

void CSensorEdgeScanner::ApplyResolutionRules(bool& recompute)
{
    tagScanParameter& p = NewScanParameter;
    const unsigned x = p.XRes;
    // Resolutions other than the native ones are resampled from the next native one up. For
    // example, 250 dpi scans at 200 without native300 and at 300 with it; 400 scans at 600; 100
    // scans at 150.
    blResample = !(x == 150 || x == 200 || x == 600 || (Rules.native300 && x == 300));
    if (blResample) {
        uint16_t native = 600;
        if (x < 150)
            native = 150;
        else if (x < 200 || (!Rules.native300 && x <= 300))
            native = 200;
        else if (x < 300)
            native = 300;
        p.XRes = p.YRes = native;
    }
    // The window is recomputed only when the resolution changed.
    recompute = blResample;
}

// Implausible edges mean an unset or damaged record: the scan then runs without compensation.
void CSensorEdgeScanner::TakeSensorEdges()
{
    NVMDATA record;
    std::memcpy(&record, bNvmData, sizeof record);
    auto outside = [](int v, int limit) { return v < -limit || v > limit; };
    // Leading edges may lie within ±1800 and side edges within ±600. Side edges are checked only
    // when the rules use them.
    bool implausible = outside(record.LeadingEgdeADFFrontPage, 1800) || outside(record.LeadingEdgeADFRearPage, 1800);
    if (Rules.sideCompensation)
        implausible = implausible || outside(record.SideEdgeADFFrontPage, 600) ||
                      outside(record.SideEdgeADFRearPage, 600);
    if (implausible) {
        // The stored bytes are cleared as well, so later readers of bNvmData also see no
        // compensation.
        std::memset(bNvmData, 0, sizeof bNvmData);
        std::memset(&record, 0, sizeof record);
    }
    // Differences are rear minus front, so a positive side difference means the rear sensor's edge
    // lies further out.
    iLeadingEdgeDifference = record.LeadingEdgeADFRearPage - record.LeadingEgdeADFFrontPage;
    iSideEdgeDifference = Rules.sideCompensation ? record.SideEdgeADFRearPage - record.SideEdgeADFFrontPage : 0;
}

uint32_t CSensorEdgeScanner::PixelMultiple() const
{
    const tagScanParameter& p = NewScanParameter;
    const uint8_t* q = InquiryData.bData;
    switch (p.ScanMode) {
    case 2:
        // Pixel counts must be a multiple of the inquiry data's value for the mode;
        // NonZeroMultiple guards the later division and modulo.
        return NonZeroMultiple(p.BitPerPixel == 4 ? q[56] : q[55]);
    case 3:
    case 4:
        return NonZeroMultiple(q[54]);
    case 6:
        return 2;
    default:
        return 1;
    }
}

void CSensorEdgeScanner::CompensateDuplexEdges()
{
    tagScanParameter& p = NewScanParameter;
    uint32_t m;
    // The side difference is in 600-dpi units. For example, 30 at 300 dpi gives m = 15: the front
    // is cut 15 on the right and the rear 15 on the left. Both sides lose the same total, so one
    // scale block serves both.
    if (iSideEdgeDifference >= 0) {
        m = (uint32_t)iSideEdgeDifference * p.XRes / 600;
        FrontCut.dwRight += m;
        RearCut.dwLeft += m;
    } else {
        // The member is left holding the magnitude, not the signed difference.
        iSideEdgeDifference = -iSideEdgeDifference;
        m = (uint32_t)iSideEdgeDifference * p.XRes / 600;
        FrontCut.dwLeft += m;
        RearCut.dwRight += m;
    }
    p.PixelNum = (uint16_t)(p.PixelNum + m);
    p.Width = (uint16_t)(p.Width + m * p.XRes / 300);

    if (Rules.leadingEdgeByFilter && p.ScanMode <= 2)
        iLeadingEdgeDifference -= Rules.leadingEdgeByFilter[p.ColorFilter <= 3 ? p.ColorFilter : 4];
    // The difference in 1/600 inch becomes 1/300-inch units. For example, a difference of 300 with
    // a default of 0 gives |−0.5| × 300 = 150 extra length, and at 600 dpi 300 lines cut from each
    // side's top.
    const uint32_t top = (uint32_t)(std::fabs(iLeadingEdgeDifference / -600.0 + Rules.cutTopDefault) * 300.0);
    if (top != 0) {
        dwLength += top;
        const uint32_t lines = top * p.YRes / 300;
        dwLineCount += lines;
        FrontCut.dwTop = RearCut.dwTop = lines;
    }
    if (Rules.colourLineDifference) {
        // At 300 dpi the channel distance is 12 × 300 / 600 = 6 lines. Twice that is added because
        // the channels lie 0, x and 2x lines apart.
        dwColourLineDifference = dwDefaultLineDifference600DPI * p.YRes / 600;
        dwLength += dwDefaultLineDifference600DPI;
        dwLineCount += 2 * dwColourLineDifference;
    }
}

void CSensorEdgeScanner::InitializeNewScanParameter()
{
    const tagScanParameter& s = SaveScanParameter;
    tagScanParameter& p = NewScanParameter;
    blBilevelAsGray = false;
    // Cuts and the line difference accumulate during the rules, so each job must start from zero.
    ClearSideCuts();
    dwColourLineDifference = 0;
    ResetNewScanParameter();
    // Feature 9 decides whether background lines are limited.
    if (GetFeature(DF(9)))
        LimitBackgroundLines(p.ScanMode == 6 ? 2 : 1);
    SimulateRearPageByDuplex();
    // The sensor edges must be taken before CompensateDuplexEdges uses them.
    TakeSensorEdges();
    blResample = false;

    // Device JPEG arrives compressed, so nothing could cut or scale it: such a job scans the
    // caller's window as asked.
    if (p.ScanMode < 7 || p.ScanMode > 11) {
        bool recompute = false;
        ApplyResolutionRules(recompute);
        if (p.ScanMode == 0 || p.ScanMode == 1) {
            p.ScanMode = 2;
            p.BitPerPixel = 8;
            blBilevelAsGray = true;
            recompute = true;
        }
        if (Rules.grayInColour && p.ScanMode == 2 && p.YRes == 600 && p.ColorFilter == 0) {
            p.ScanMode = 4;
            p.BitPerPixel = 24;
            recompute = true;
        }
        // The multiple is taken after any mode change, since it depends on the final mode and
        // depth.
        const uint32_t f = PixelMultiple();
        if (recompute) {
            // This always gives at least one unit more than the window. For example, a width of
            // 2550 at 200 dpi with f = 1 gives 1701 pixels; the surplus over the caller's count is
            // cut on the right.
            p.PixelNum = (uint16_t)(f * (((uint32_t)p.Width * p.XRes / 300) / f + 1));
            dwLineCount = dwLength * p.YRes / 300;
            // A caller asking more pixels than the window holds is scaled, never cut by a
            // negative count.
            if (!blResample) {
                if (s.PixelNum > p.PixelNum)
                    blResample = true;
                else
                    FrontCut.dwRight = RearCut.dwRight = p.PixelNum - s.PixelNum;
            }
        }
        // Edge compensation runs before the rounding below, so the pixels it adds are rounded too.
        if (p.ScanMethod == 4)
            CompensateDuplexEdges();
        // For example, 1701 pixels with f = 4 leaves r = 1, so 3 pixels are added and cut on each
        // side's right.
        const uint32_t r = p.PixelNum % f;
        if (r != 0) {
            FrontCut.dwRight += f - r;
            RearCut.dwRight += f - r;
            p.PixelNum = (uint16_t)(p.PixelNum + f - r);
        }
    }
    ApplyYccMode();
    ApplyContinuousScanLength();
    ApplyLinePadding();
    if (p.ScanMode == 6)
        EvenOutYccLines();
    WriteBackCounts();
}

void CSensorEdgeScanner::InitializeImageVariables()
{
    const tagScanParameter& p = NewScanParameter;
    SideListStyle style;
    style.scaling = Rules.scaling;
    // Realignment applies only to colour (mode 4) jobs with scan method 4 on models whose channels
    // lie apart.
    if (Rules.colourLineDifference && p.ScanMode == 4 && p.ScanMethod == 4) {
        const uint32_t x = dwColourLineDifference;
        // Each block holds the line offsets of the three channels: the front runs 0, x, 2x and the
        // rear the reverse.
        FrontLineDifference = {p.PixelNum, {0, x, 2 * x}};
        RearLineDifference = {p.PixelNum, {2 * x, x, 0}};
        if (Rules.reversedSkips)
            std::swap(FrontLineDifference, RearLineDifference);
        style.frontLineDifference = &FrontLineDifference;
        style.rearLineDifference = &RearLineDifference;
        // The realigned page ends at the caller's line count only when the scaler also
        // leaves out the lines the realignment consumed.
        style.dwLineDifferenceLines = 2 * x;
    }
    BuildSideStageLists(style);
}
