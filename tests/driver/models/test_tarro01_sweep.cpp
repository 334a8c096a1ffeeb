// Every profile of the CTarro01 lineage over a grid of caller parameters, inquiry records and
// NVRAM sensor edges: no list exceeds its room, each stage of a side's list takes the width the
// previous one gives and the chain ends at the caller's pixel count, and the lines a side
// keeps after its cut, realignment and padding cover the caller's line count exactly where
// a scaler ends the page, without any count wrapping.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "AllProfilesTarro01.h"
#include "profiles_test_support.h"

namespace {

// One row of the family as a printable name and the row's factory, so each profile can be built
// fresh and named in failure messages.
struct Profile {
    const char* name;
    CScanner* (*create)();
};

// Each family row expands to one initialiser with its name and Create; the index is dropped, so
// kProfiles holds one entry per row, in the rows' order.
#define KELVADRV_PROFILE_ROW(name, index) {#name, &name::Create},
const Profile kProfiles[] = {KELVADRV_TARRO01_FAMILY_ROWS};
#undef KELVADRV_PROFILE_ROW

// Leaves the default record from usbsim_default_inquiry as it is.
void InquiryPlain(uint8_t*) {}
// Sets byte 55, which the scan tests load with the gray pixel multiple, to 8, and bytes 54, 56 and
// 63 to fixed values.
void InquiryMultiples(uint8_t* q)
{
    q[54] = 4;
    q[55] = 8;
    q[56] = 0;
    q[63] = 5;
}
// Zeroes bytes 54 to 59, so a profile meets zero in every one of them.
void InquiryZeroMultiples(uint8_t* q) { q[54] = q[55] = q[56] = q[57] = q[58] = q[59] = 0; }

// The record is already zeroed, so every sensor edge is zero.
void EdgesNone(NVMDATA&) {}
// Mixes signs: the front edges are positive, both rear edges negative, the rear leading edge far
// below zero.
void EdgesSkewed(NVMDATA& n)
{
    n.LeadingEgdeADFFrontPage = 60;
    n.LeadingEdgeADFRearPage = -400;
    n.SideEdgeADFFrontPage = 35;
    n.SideEdgeADFRearPage = -13;
}
// Only the rear edges are set, well beyond the front ones, which stay zero.
void EdgesRearLater(NVMDATA& n)
{
    n.LeadingEdgeADFRearPage = 1800;
    n.SideEdgeADFRearPage = 600;
}
// A front side edge near the bottom of int16_t, to check that no derived count wraps.
void EdgesDamaged(NVMDATA& n) { n.SideEdgeADFFrontPage = -32000; }

TEST(Tarro01Sweep, SideListsFitAndMeetTheCallersCounts)
{
    struct Format {
        uint8_t mode;
        uint8_t bits;
    } formats[] = {{0, 1}, {1, 1}, {2, 8}, {2, 16}, {4, 24}, {6, 12}, {8, 24}, {11, 8}};
    struct Resolution {
        uint16_t x;
        uint16_t y;
    } resolutions[] = {{50, 50},   {100, 100}, {150, 150},   {200, 200}, {250, 250},
                       {300, 300}, {400, 400}, {600, 600},   {1200, 1200}, {300, 150},
                       {600, 300}};
    void (*inquiries[])(uint8_t*) = {&InquiryPlain, &InquiryMultiples, &InquiryZeroMultiples};
    void (*edges[])(NVMDATA&) = {&EdgesNone, &EdgesSkewed, &EdgesRearLater, &EdgesDamaged};
    // The same four ScanMethod values are tried with every profile, format and resolution.
    const uint8_t methods[] = {0, 1, 4, 5};

    // The grid is 3 inquiries x 4 edge sets x 8 formats x 11 resolutions x 4 methods x 4 variants
    // = 16896 runs per profile, so the bound at the end holds only if at least three rows ran
    // through it.
    unsigned runs = 0;
    for (const Profile& row : kProfiles) {
        std::unique_ptr<CScanner> profile(row.create());
        // The global points at the profile under test while it lives and is cleared before the
        // unique_ptr frees it.
        pScanner = profile.get();
        for (auto inquiry : inquiries) {
            // Restored to the defaults before each inquiry function, so one function's writes
            // never carry into the next.
            usbsim_default_inquiry(InquiryData.bData);
            inquiry(InquiryData.bData);
            for (auto edge : edges)
                for (const Format& f : formats)
                    for (const Resolution& r : resolutions)
                        for (uint8_t method : methods)
                            for (int variant = 0; variant < 4; ++variant) {
                                // A fresh zeroed record per run: only the edge function's fields
                                // differ from zero when SetNvmData reads it.
                                NVMDATA record;
                                std::memset(&record, 0, sizeof record);
                                edge(record);
                                profile->SetNvmData(&record);
                                // Variant 3 is the only one run with quality mode off.
                                profile->SetQualityMode(variant != 3);
                                tagScanParameter s = CallerParam(f.mode, f.bits, r.x, r.y, method, 2550, 3300);
                                // Variants 0 to 3 give ColorFilter 0, 1, 2, 0 and HTPatternNo 0 to
                                // 3; variant 1 adds ExtScanParam 0x4000, variant 2 puts 0xFFFF
                                // into both words of the line count and length.
                                s.ColorFilter = (uint8_t)(variant % 3);
                                s.HTPatternNo = (uint8_t)variant;
                                if (variant == 1)
                                    s.ExtScanParam = 0x4000;
                                if (variant == 2)
                                    s.LineNum = s.HiWordLineNum = s.Length = s.HiWordLength = 0xFFFF;
                                tagScanParameter p = RunProfile(*profile, s);
                                ++runs;
                                std::ostringstream where;
                                where << row.name << " caller m" << (int)f.mode << "/" << (int)f.bits << " " << r.x
                                      << "x" << r.y << " method " << (int)method << " variant " << variant << " -> "
                                      << Describe(p);
                                // Types 0 and 1 are walked stage by stage; types 2 and 3 are only
                                // held to the list's room.
                                for (unsigned type = 0; type < 4; ++type) {
                                    unsigned count = 99;
                                    CImageProcess_InitializeParameter* list = nullptr;
                                    profile->GetImageProcessVariable(type, &count, &list);
                                    ASSERT_LE(count, (unsigned)CScanner::StageListSize) << where.str();
                                    // With no stages nothing changes the width, so the device's
                                    // pixel count must already be the caller's.
                                    if (type >= 2 || count == 0) {
                                        if (type < 2)
                                            ASSERT_EQ(s.PixelNum, p.PixelNum) << where.str();
                                        continue;
                                    }
                                    const std::string text = ImageProcessListToString(count, list);
                                    // The data counts as one bit only until a stage other than a
                                    // cut has run, since only cuts keep the bit depth.
                                    bool oneBit = p.BitPerPixel == 1;
                                    uint32_t width = p.PixelNum;
                                    // Lines start as the device's lines less the padding; each cut
                                    // and realignment below takes its share.
                                    uint32_t lines = Lines32(p) - profile->dwPaddingLineCount;
                                    const CImageProcess_ScaleParameter* scale = nullptr;
                                    for (unsigned i = 0; i < count; ++i) {
                                        const Widths w = StageWidths(list[i], oneBit);
                                        ASSERT_EQ(width, w.in) << where.str() << " stage " << i << " of " << text;
                                        ASSERT_LE(w.out, w.in + (uint32_t)s.PixelNum) << where.str() << " " << text;
                                        width = w.out;
                                        if (list[i].dwStageId == StageCutImage) {
                                            const auto& c =
                                                *static_cast<const CImageProcess_CutImageParameter*>(list[i].pParameter);
                                            // Checked before the unsigned subtraction, so a cut
                                            // larger than what is left fails here instead of
                                            // wrapping.
                                            ASSERT_LE(c.dwCutTop, lines) << where.str() << " " << text;
                                            lines -= c.dwCutTop;
                                        } else if (list[i].dwStageId == StageLineDifference) {
                                            const auto& d = *static_cast<const CImageProcess_LineDifferenceParameter*>(
                                                list[i].pParameter);
                                            // A realignment drops as many lines as its largest
                                            // skip: skips 0, 2 and 4 cost 4 lines.
                                            const uint32_t most =
                                                std::max(d.dwSkipLines[0], std::max(d.dwSkipLines[1], d.dwSkipLines[2]));
                                            ASSERT_LE(most, lines) << where.str() << " " << text;
                                            lines -= most;
                                        } else if (list[i].dwStageId == StageBiLinearScale ||
                                                   list[i].dwStageId == StageNearestScale) {
                                            // Only the last scaler is kept; its lengths are
                                            // compared after the chain.
                                            scale = static_cast<const CImageProcess_ScaleParameter*>(
                                                list[i].pParameter);
                                        }
                                        if (list[i].dwStageId != StageCutImage)
                                            oneBit = false;
                                    }
                                    ASSERT_EQ((uint32_t)s.PixelNum, width) << where.str() << " " << text;
                                    // With the 0xFFFF counts no line total is compared; a scaler
                                    // must work by rate.
                                    if (variant == 2) {
                                        if (scale)
                                            ASSERT_EQ(1, scale->blYByRate) << where.str() << " " << text;
                                        continue;
                                    }
                                    // A scaler must take exactly the lines left and give the
                                    // caller's line count; without one the lines left must cover
                                    // it, a check that modes 7 to 11 skip.
                                    if (scale) {
                                        ASSERT_EQ(lines, scale->dwSrcLength) << where.str() << " " << text;
                                        ASSERT_EQ(Lines32(s), scale->dwDestLength) << where.str() << " " << text;
                                    } else if (p.ScanMode < 7 || p.ScanMode > 11) {
                                        ASSERT_GE(lines, Lines32(s)) << where.str() << " " << text;
                                    }
                                }
                            }
        }
        pScanner = nullptr;
    }
    EXPECT_GT(runs, 50000u);
    // Cleared so later tests do not start with this sweep's last inquiry record.
    std::memset(&InquiryData, 0, sizeof InquiryData);
}

}
