// Every profile of the full-line colour sensor family over a grid of caller parameters,
// colour input data types and NVRAM edges: the lists fit their room, each stage takes the
// width the previous one gives (packs and background packs read within the sensor line),
// the front and rear chains end at the caller's pixel count and, with or without scaling,
// at the caller's line count; device JPEG gets no geometry stage.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "drv_log_support.h"
#include "profiles_test_support.h"
#include "tarro04_test_support.h"
#include "vlapi_scan.h"

namespace {

// Result of following one list: ok stays true until the first mismatch, error keeps only that
// first message, and width is the pixel count left after the last stage.
struct Chain {
    bool ok = true;
    std::string error;
    uint32_t width = 0;
};

// Follows the widths of a list from the device width; bytes a pixel start from the device
// format and change where a stage changes it.
Chain FollowWidths(unsigned count, const CImageProcess_InitializeParameter* list, uint32_t width, uint32_t bytes,
                   uint32_t fullLine)
{
    Chain c;
    // Records only the first failing stage; the loop still runs on and updates width, so one bad
    // stage does not hide the final width.
    auto fail = [&](unsigned i, const char* what) {
        if (c.ok) {
            c.ok = false;
            c.error = "stage " + std::to_string(i) + ": " + what + " in " + ImageProcessListToString(count, list);
        }
    };
    for (unsigned i = 0; i < count; ++i) {
        const CImageProcess_InitializeParameter& e = list[i];
        const void* b = e.pParameter;
        // Each case checks the stage's input against the running width, then sets width to the
        // stage's output for the next one.
        switch (e.dwStageId) {
        case StageDolmenCisPack: {
            const auto& p = *static_cast<const CImageProcess_DolmenCisPackParameter*>(b);
            // A pack must take the whole sensor line and read a nonzero window inside it: with a
            // 2580 line, left 316 and 600 pixels, 916 ≤ 2580 passes.
            if (width != fullLine || p.dwLeft + p.dwPixels > fullLine || p.dwPixels == 0)
                fail(i, "pack outside the sensor line");
            width = p.dwPixels;
            // After a pack a pixel is 2 bytes when its pixel size is 1, otherwise 3.
            bytes = p.dwPixelSize == 1 ? 2 : 3;
            break;
        }
        case StageCutImage: {
            const auto& p = *static_cast<const CImageProcess_CutImageParameter*>(b);
            if (p.Pixel != width || p.dwCutLeft + p.dwCutRight > width)
                fail(i, "cut width");
            // The cut's output is its input less both margins, e.g. 2580 − 300 − 1680 = 600.
            width = p.Pixel - p.dwCutLeft - p.dwCutRight;
            break;
        }
        case StageLeftRightPadding: {
            const auto& p = *static_cast<const CImageProcess_LeftRightPaddingParameter*>(b);
            // Padding is counted in bytes and must add whole pixels: at 3 bytes a pixel, 30 added
            // bytes widen the line by 10 pixels.
            const uint32_t added = p.dwLeftPaddingBytes + p.dwRightPaddingBytes;
            if (p.dwSourceBytesPerLine != width * bytes || added % bytes != 0)
                fail(i, "padding bytes");
            width += added / bytes;
            break;
        }
        case StageBiLinearScale:
        case StageNearestScale: {
            const auto& p = *static_cast<const CImageProcess_ScaleParameter*>(b);
            if (p.dwSrcWidth != width)
                fail(i, "scale width");
            // A scale must read the running width; its destination width becomes the new one.
            width = p.dwDestWidth;
            break;
        }
        default: {
            // Every other stage's parameter is read as if it began with a 32-bit pixel count,
            // which must equal the running width; only the four conversions named below change
            // bytes a pixel.
            const uint32_t pixel = *static_cast<const uint32_t*>(b);
            if (pixel != width)
                fail(i, "pixel count");
            if (e.dwStageId == StageDolmenYCC422ToC24 || e.dwStageId == StageLineDifference)
                bytes = 3;
            else if (e.dwStageId == StageDolmenYCC422ToTrueGray || e.dwStageId == StageC24ToG8)
                bytes = 1;
        }
        }
    }
    c.width = width;
    return c;
}

// Linear search of a list for a stage id.
bool Has(unsigned count, const CImageProcess_InitializeParameter* list, uint32_t id)
{
    for (unsigned i = 0; i < count; ++i)
        if (list[i].dwStageId == id)
            return true;
    return false;
}

TEST(Tarro04Sweep, ChainsFitAndMeetTheCallersCounts)
{
    DrvLogFolder folder;
    ASSERT_TRUE(folder.Ready());
    // Each format is the caller's mode, bits per pixel and colour filter.
    struct Format {
        uint8_t mode, bits, filter;
    } formats[] = {{0, 1, 0}, {0, 1, 2}, {1, 1, 0}, {2, 8, 0}, {2, 8, 1}, {4, 24, 0}, {7, 24, 0}, {11, 8, 0}};
    struct Resolution {
        uint16_t x, y;
    } resolutions[] = {{100, 100}, {150, 150}, {200, 200}, {250, 250}, {300, 300},
                       {400, 400}, {400, 500}, {600, 600}, {600, 300}, {300, 150}};
    struct Window {
        uint16_t left, width;
    } windows[] = {{0, 2400}, {150, 1700}, {10, 2570}, {2000, 1000}, {0, 3000}};
    const char* settings[] = {"", "DolmenColorTransferType 771\n", "DolmenColorTransferType 1284\n",
                              "DolmenColorTransferType 514\n", "DolmenColorTransferType 1285\n"};
    // Side edges for front, rear and flatbed: all zero, small mixed values, and ±600.
    const int16_t sideEdges[][3] = {{0, 0, 0}, {-65, 80, -49}, {600, -600, 600}};
    const uint8_t methods[] = {0, 1, 4, 5};

    unsigned runs = 0;
    for (const char* setting : settings) {
        DrvLogFolder::WriteConfig(setting);
        for (const FamilyRow& row : kTarro04Family) {
            std::unique_ptr<CScanner> profile(row.create());
            // A reference dynamic_cast throws std::bad_cast, so every family row must build a
            // CDolmenLineScanner.
            auto& dolmen = dynamic_cast<CDolmenLineScanner&>(*profile);
            // The global pScanner points at this profile while its runs go on and is cleared at
            // the end of the row before the profile is destroyed.
            pScanner = profile.get();
            usbsim_default_inquiry(InquiryData.bData);
            // All runs of the row use the simulator's default inquiry with bit 0x04 of byte 95
            // set.
            InquiryData.bData[95] |= 0x04;
            for (const auto& edges : sideEdges)
                for (const Format& f : formats)
                    for (const Resolution& r : resolutions)
                        for (const Window& w : windows)
                            for (uint8_t method : methods)
                                for (int variant = 0; variant < 2; ++variant) {
                                    NVMDATA record;
                                    std::memset(&record, 0, sizeof record);
                                    record.SideEdgeADFFrontPage = edges[0];
                                    record.SideEdgeADFRearPage = edges[1];
                                    record.SideEdgeFletbed = edges[2];
                                    record.LeadingEgdeADFFrontPage = 90;
                                    record.LeadingEdgeADFRearPage = (int16_t)(variant ? 150 : 10);
                                    // The NVRAM record goes into the profile before RunProfile
                                    // turns the caller's parameters s into the device's p.
                                    profile->SetNvmData(&record);
                                    tagScanParameter s = CallerParam(f.mode, f.bits, r.x, r.y, method);
                                    s.ColorFilter = f.filter;
                                    s.Left = w.left;
                                    s.Width = w.width;
                                    // The caller's pixel count follows from the width in 1/300
                                    // inch: 1700 at 200 dpi gives 1700 × 200 / 300 = 1133,
                                    // truncated.
                                    s.PixelNum = (uint16_t)((uint32_t)w.width * r.x / 300);
                                    if (variant == 1)
                                        s.LineNum = s.HiWordLineNum = s.Length = s.HiWordLength = 0xFFFF;
                                    tagScanParameter p = RunProfile(*profile, s);
                                    ++runs;
                                    std::ostringstream where;
                                    where << row.name << " [" << setting << "] caller m" << (int)f.mode << "/"
                                          << (int)f.bits << " f" << (int)f.filter << " " << r.x << "x" << r.y << " L"
                                          << w.left << " W" << w.width << " method " << (int)method << " variant "
                                          << variant << " -> " << Describe(p) << " " << DolmenState(dolmen);
                                    // Modes 7 to 11 count as device JPEG.
                                    const bool jpeg = p.ScanMode >= 7 && p.ScanMode <= 11;
                                    // The sensor line is 2580 pixels at 300 dpi and 5160 at any
                                    // other device resolution.
                                    const uint32_t full = p.XRes == 300 ? 2580 : 5160;
                                    const uint32_t deviceBytes =
                                        p.ScanMode == 4 ? 3 : p.ScanMode == 12 ? 2 : p.BitPerPixel / 8;
                                    for (unsigned type = 0; type < 3; ++type) {
                                        // Starting at 99, a call that leaves the count unset fails
                                        // the room check below.
                                        unsigned count = 99;
                                        CImageProcess_InitializeParameter* list = nullptr;
                                        profile->GetImageProcessVariable(type, &count, &list);
                                        ASSERT_LE(count, (unsigned)CScanner::StageListSize) << where.str();
                                        if (count == 0)
                                            continue;
                                        // For JPEG, lists 0 and 1 may hold no cut, padding or
                                        // scale stage; list 2 still goes on to the width checks.
                                        if (jpeg && type < 2) {
                                            for (uint32_t id : {StageCutImage, StageLeftRightPadding,
                                                                StageBiLinearScale, StageNearestScale})
                                                ASSERT_FALSE(Has(count, list, id)) << where.str();
                                            continue;
                                        }
                                        // A list that begins with no processing is not followed.
                                        if (list[0].dwStageId == StageNoProcessing)
                                            continue;
                                        // List 2 starts from its first stage's own pixel count (a
                                        // scale's source width) unless it begins with a pack;
                                        // lists 0 and 1 start from the device pixel count.
                                        uint32_t start = type == 2 && list[0].dwStageId != StageDolmenCisPack
                                                             ? *static_cast<const uint32_t*>(list[0].pParameter)
                                                             : (uint32_t)p.PixelNum;
                                        if (type == 2 && (list[0].dwStageId == StageBiLinearScale ||
                                                          list[0].dwStageId == StageNearestScale))
                                            start = static_cast<const CImageProcess_ScaleParameter*>(
                                                        list[0].pParameter)
                                                        ->dwSrcWidth;
                                        // 1-bit lists are not followed: their device byte count
                                        // would be 0.
                                        if (p.BitPerPixel == 1)
                                            continue;
                                        Chain c = FollowWidths(count, list, start, deviceBytes, full);
                                        ASSERT_TRUE(c.ok) << where.str() << " list " << type << ": " << c.error;
                                        // Whatever the stages, each followed list must end at
                                        // exactly the caller's pixel count.
                                        ASSERT_EQ((uint32_t)s.PixelNum, c.width)
                                            << where.str() << " list " << type << " "
                                            << ImageProcessListToString(count, list);
                                    }
                                    // Line counts are checked only where the caller gave them and
                                    // the data is not JPEG.
                                    if (variant == 1 || jpeg)
                                        continue;
                                    unsigned count = 0;
                                    CImageProcess_InitializeParameter* list = nullptr;
                                    profile->GetImageProcessVariable(0, &count, &list);
                                    const CImageProcess_ScaleParameter* scale = nullptr;
                                    // If list 0 has several scale stages, the last one is checked.
                                    for (unsigned i = 0; i < count; ++i)
                                        if (list[i].dwStageId == StageBiLinearScale ||
                                            list[i].dwStageId == StageNearestScale)
                                            scale = static_cast<const CImageProcess_ScaleParameter*>(
                                                list[i].pParameter);
                                    // Lines that reach the chain: device lines less padding lines,
                                    // top cut lines and one for the line difference, e.g. 44 − 2 −
                                    // 1 − 1 = 40.
                                    const uint32_t chainLines = Lines32(p) - profile->dwPaddingLineCount -
                                                                profile->dwTopCutCount -
                                                                (Has(count, list, StageLineDifference) ? 1 : 0);
                                    // A scale must take exactly those lines and give the caller's
                                    // line count.
                                    if (scale) {
                                        ASSERT_EQ(chainLines, scale->dwSrcLength) << where.str();
                                        ASSERT_EQ(Lines32(s), scale->dwDestLength) << where.str();
                                    } else if (Has(count, list, StageDolmenYCC422ToTrueGray)) {
                                        // Straight to gray, the line the colour line difference
                                        // would take stays at the end of the page.
                                        ASSERT_EQ(Lines32(s) + 1, chainLines) << where.str();
                                    } else {
                                        // Without scaling or gray conversion the chain must
                                        // already hold the caller's line count.
                                        ASSERT_EQ(Lines32(s), chainLines) << where.str();
                                    }
                                }
            pScanner = nullptr;
        }
    }
    // Each row runs 5 × 3 × 8 × 10 × 5 × 4 × 2 = 48000 times, so more than 100000 runs needs at
    // least three family rows.
    EXPECT_GT(runs, 100000u);
    // Clears the altered inquiry data so later tests in the program do not start from it.
    std::memset(&InquiryData, 0, sizeof InquiryData);
}

}
