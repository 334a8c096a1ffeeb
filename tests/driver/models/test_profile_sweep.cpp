// Every profile of the family over a grid of caller parameters and inquiry records: no stage
// list exceeds its room, each stage of a page or background list takes the width the
// previous one gives, and the chain ends at the caller's pixel and line counts.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <vector>

#include "AllProfilesTarro19.h"
#include "profiles_test_support.h"
#include "vlapi_scan.h"

namespace {

// Name and factory of one profile, one entry per row of the family table.
struct Profile {
    const char* name;
    CScanner* (*create)();
};

// Each family row becomes a name and factory pair; the row's index is not used here.
#define KELVADRV_PROFILE_ROW(name, index) {#name, &name::Create},
const Profile kProfiles[] = {KELVADRV_TARRO19_FAMILY_ROWS};
#undef KELVADRV_PROFILE_ROW

// Keeps the default inquiry exactly as the simulator fills it.
void InquiryPlain(uint8_t*) {}
// Overwrites three bytes of the default inquiry and leaves the rest as it was.
void InquiryPackedDuplex(uint8_t* q)
{
    q[94] = 0x40;
    q[91] = 8;
    q[143] = 3;
}
// Bytes 104 to 119 get i * 37 cut to one byte, so byte 104 holds 3848 mod 256 = 8.
void InquiryCisSections(uint8_t* q)
{
    q[99] = 2;
    q[101] = 3;
    q[102] = 0x9F;
    q[103] = 0xE4;
    for (int i = 104; i < 120; ++i)
        q[i] = (uint8_t)(i * 37);
    q[90] = 7;
}

TEST(ProfileSweep, StageChainsFitAndMeetTheCallersCounts)
{
    struct Format {
        uint8_t mode;
        uint8_t bits;
    } formats[] = {{0, 1}, {1, 1}, {2, 8}, {2, 16}, {4, 24}, {4, 48}, {6, 12}, {7, 24}, {11, 8}};
    struct Resolution {
        uint16_t x;
        uint16_t y;
    } resolutions[] = {{50, 50},   {75, 75},   {100, 100},   {150, 150}, {200, 200}, {250, 250}, {300, 300},
                       {400, 400}, {600, 600}, {1200, 1200}, {300, 150}, {150, 300}, {600, 300}};
    void (*inquiries[])(uint8_t*) = {&InquiryPlain, &InquiryPackedDuplex, &InquiryCisSections};
    const uint8_t methods[] = {0, 1, 4, 5};

    // Each profile runs 3 inquiries × 9 formats × 13 resolutions × 4 methods × 3 variants = 4212
    // times, so the final check over 10000 needs at least three profiles.
    unsigned runs = 0;
    for (const Profile& profileRow : kProfiles) {
        std::unique_ptr<CScanner> profile(profileRow.create());
        // pScanner points at the profile under test for all of its runs and is cleared after them.
        pScanner = profile.get();
        for (auto inquiry : inquiries) {
            // The inquiry is rebuilt for each variant so bytes written by the previous one do not
            // carry over.
            usbsim_default_inquiry(InquiryData.bData);
            inquiry(InquiryData.bData);
            wTuneScanLength[2] = 40;
            wTuneScanDirection[2] = 1;
            for (const Format& f : formats)
                for (const Resolution& r : resolutions)
                    for (uint8_t method : methods)
                        for (int variant = 0; variant < 3; ++variant) {
                            tagScanParameter s = CallerParam(f.mode, f.bits, r.x, r.y, method);
                            // Variant 0 is the plain request, variant 1 starts 150 units from the
                            // left, and variant 2 asks for three background lines with every
                            // length field at 0xFFFF.
                            s.Left = variant == 1 ? 150 : 0;
                            s.byBackgroundLines = variant == 2 ? 3 : 0;
                            if (variant == 2)
                                s.LineNum = s.HiWordLineNum = s.Length = s.HiWordLength = 0xFFFF;
                            tagScanParameter p = RunProfile(*profile, s);
                            ++runs;
                            std::ostringstream where;
                            where << profileRow.name << " caller m" << (int)f.mode << "/" << (int)f.bits << " " << r.x
                                  << "x" << r.y << " method " << (int)method << " variant " << variant << " -> "
                                  << Describe(p);
                            // For device modes 7 to 11 the page lists are not width-checked and
                            // the line check is skipped.
                            const bool compressed = p.ScanMode >= 7 && p.ScanMode <= 11;
                            for (unsigned type = 0; type < 4; ++type) {
                                // Starting at 99 rather than 0 means a call that never sets count
                                // is not taken for an empty list.
                                unsigned count = 99;
                                CImageProcess_InitializeParameter* list = nullptr;
                                profile->GetImageProcessVariable(type, &count, &list);
                                ASSERT_LE(count, (unsigned)CScanner::StageListSize) << where.str();
                                // Lists 2 and 3 are background lists; lists 0 and 1 belong to the
                                // page.
                                const bool background = type >= 2;
                                if (count == 0 || (compressed && !background))
                                    continue;
                                // The background raster's width is the first stage's to take.
                                bool oneBit = p.BitPerPixel == 1;
                                // A page list starts at the device's pixel count, and a background
                                // list at whatever its first stage takes.
                                uint32_t width = background ? StageWidths(list[0], oneBit).in : (uint32_t)p.PixelNum;
                                for (unsigned i = 0; i < count; ++i) {
                                    Widths w = StageWidths(list[i], oneBit);
                                    ASSERT_EQ(width, w.in) << where.str() << " stage " << i << " of "
                                                           << ImageProcessListToString(count, list);
                                    width = w.out;
                                    // The width stays one-bit only while cut stages run; after any
                                    // other stage it is counted as multi-bit.
                                    if (list[i].dwStageId != StageCutImage)
                                        oneBit = false;
                                }
                                // Whatever the stages do in between, the last one must give the
                                // caller's pixel count.
                                ASSERT_EQ((uint32_t)s.PixelNum, width)
                                    << where.str() << " " << ImageProcessListToString(count, list);
                            }
                            // Variant 2 has no real line count to compare, so only the width
                            // checks apply to it.
                            if (variant == 2 || compressed)
                                continue;
                            unsigned count = 0;
                            CImageProcess_InitializeParameter* list = nullptr;
                            profile->GetImageProcessVariable(0, &count, &list);
                            const CImageProcess_ScaleParameter* scale = nullptr;
                            // Only list 0 is searched; if it holds several scaling stages, the
                            // last one is checked.
                            for (unsigned i = 0; i < count; ++i)
                                if (list[i].dwStageId == StageBiLinearScale || list[i].dwStageId == StageNearestScale)
                                    scale = static_cast<const CImageProcess_ScaleParameter*>(list[i].pParameter);
                            // Padding lines are not image lines: a scaling stage must map the
                            // remaining device lines to the caller's count, and without one the
                            // two must already match.
                            const uint32_t deviceLines = Lines32(p) - profile->dwPaddingLineCount;
                            if (scale) {
                                ASSERT_EQ(deviceLines, scale->dwSrcLength) << where.str();
                                ASSERT_EQ(Lines32(s), scale->dwDestLength) << where.str();
                            } else {
                                ASSERT_EQ(Lines32(s), deviceLines) << where.str();
                            }
                        }
        }
        pScanner = nullptr;
    }
    EXPECT_GT(runs, 10000u);
    // Zeroing the inquiry keeps its last variant from reaching later tests.
    std::memset(&InquiryData, 0, sizeof InquiryData);
}

}
