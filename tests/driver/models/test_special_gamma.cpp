// The special gamma curve at the worked points of its presets, its guards against points
// outside the table, and the preset each gamma-adjusting profile picks for a caller's mode
// class and colour filter.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "AllProfilesTarro19.h"
#include "SpecialGamma.h"
#include "profiles_test_support.h"

namespace {

using Table = std::array<unsigned char, 256>;

// Table whose every entry equals its index, so a curve built from it reads straight off as input
// to output, and comparing against it shows a curve that changes nothing.
Table Identity()
{
    Table t;
    for (int i = 0; i < 256; ++i)
        t[i] = (unsigned char)i;
    return t;
}

// Runs MakeSpecialGamma from source into a fresh table and passes margin and shadow through
// unchanged. With the default identity source the result is the bare curve. The inverted-source
// test shows that the result at i is the source entry the curve points to.
Table Curve(double gamma, int offset, int margin, int highlight, int shadow, const Table& source = Identity())
{
    Table out;
    MakeSpecialGamma(source.data(), out.data(), gamma, offset, margin, highlight, shadow);
    return out;
}

struct Point {
    int input;
    int output;
};

// Each row is one preset with margin and shadow 0. Input 0 gives the offset, and the output
// reaches 255 well below the highlight: offset 31 with highlight 105 gets there at input 93. Gamma
// 1.1 lifts input 0 from its offset 35 to 42.
TEST(SpecialGammaCurve, WorkedPoints)
{
    struct Row {
        double gamma;
        int offset;
        int highlight;
        std::vector<Point> points;
    } rows[] = {
        {1.0, 31, 105, {{0, 31}, {1, 33}, {50, 152}, {92, 254}, {93, 255}, {255, 255}}},
        {1.0, 21, 71, {{0, 21}, {1, 24}, {35, 146}, {65, 254}, {66, 255}}},
        {1.0, 15, 75, {{0, 15}, {1, 18}, {50, 185}, {70, 253}, {71, 255}}},
        {1.1, 35, 60, {{0, 42}, {1, 46}, {30, 169}, {51, 251}, {52, 255}, {200, 255}}},
    };
    for (const Row& row : rows) {
        Table t = Curve(row.gamma, row.offset, 0, row.highlight, 0);
        for (const Point& p : row.points)
            EXPECT_EQ(p.output, t[p.input])
                << "gamma " << row.gamma << " offset " << row.offset << " input " << p.input;
    }
}

TEST(SpecialGammaCurve, FullHighlightIsTheIdentityAndSourcesAreComposed)
{
    // Gamma 1, offset 0 and highlight 255 stretch nothing, so the curve equals the identity.
    EXPECT_EQ(Identity(), Curve(1.0, 0, 0, 255, 0));
    Table inverted;
    for (int i = 0; i < 256; ++i)
        inverted[i] = (unsigned char)(255 - i);
    // The curve maps 50 to 152, and the inverted source turns that into 255 - 152. Input 93
    // reaches 255 on the curve and lands on inverted[255], which is 0.
    Table t = Curve(1.0, 31, 0, 105, 0, inverted);
    EXPECT_EQ(255 - 31, t[0]);
    EXPECT_EQ(255 - 152, t[50]);
    EXPECT_EQ(0, t[93]);
}

TEST(SpecialGammaCurve, HighlightAtOrBelowShadowIsAStep)
{
    // Highlight 40 at or under shadow 90 leaves no ramp: each input below 40 goes to 0 and the
    // rest go to 255.
    Table t = Curve(1.0, 0, 0, 40, 90);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(i < 40 ? 0 : 255, t[i]) << i;
}

// Points outside 0..255 would write outside the curve; the curve stays within its table.
TEST(SpecialGammaCurve, PointsOutsideTheTableStayInside)
{
    struct Row {
        int margin;
        int highlight;
        int shadow;
    } rows[] = {{-200, 255, 0}, {300, 128, 0}, {0, -50, 0}, {0, 400, 0}, {0, 255, -20}, {0, 255, 300}, {127, 10, 250}};
    // These rows assert only non-decreasing order, so any values that keep the table sorted pass.
    for (const Row& r : rows) {
        Table t = Curve(1.0, 0, r.margin, r.highlight, r.shadow);
        for (int i = 1; i < 256; ++i)
            EXPECT_LE(t[i - 1], t[i]) << r.margin << " " << r.highlight << " " << r.shadow;
    }
    // A white point beyond the table: the stretch ends just below white.
    Table wide = Curve(1.0, 0, -200, 255, 0);
    // Margin -200 with highlight 255 keeps black at 0 but stops the top entry at 254.
    EXPECT_EQ(0, wide[0]);
    EXPECT_EQ(254, wide[255]);
}

TEST(SpecialGammaCurve, GammaNotAboveZeroKeepsTheStretchedCurve)
{
    EXPECT_EQ(Curve(1.0, 31, 0, 105, 0), Curve(0.0, 31, 0, 105, 0));
    EXPECT_EQ(Curve(1.0, 31, 0, 105, 0), Curve(-2.0, 31, 0, 105, 0));
}

// The preset each profile's hook applies, by caller mode and colour filter; every pair not
// listed leaves the table as it was.
struct Preset {
    double gamma;
    int offset;
    int highlight;
};
// One gamma-adjusting profile: its factory and the six presets its hook is expected to apply.
// CFenna08 and CFenna11 list the same presets for both mode classes.
struct HookRow {
    const char* name;
    CScanner* (*create)();
    // [mode class: 0 bilevel, 1 gray][filter 1..3]; gamma 0 = unchanged.
    Preset presets[2][3];
};

const HookRow kHooks[] = {
    {"Fenna14",
     &Fenna14::Create,
     {{{0, 0, 0}, {1.0, 0, 74}, {1.0, 0, 84}}, {{1.0, 5, 162}, {1.0, 3, 49}, {1.0, 3, 52}}}},
    {"Fenna15",
     &Fenna15::Create,
     {{{0, 0, 0}, {1.0, 10, 100}, {1.0, 10, 100}}, {{1.0, 35, 195}, {1.1, 35, 60}, {1.0, 20, 60}}}},
    {"CFenna06",
     &CFenna06::Create,
     {{{0, 0, 0}, {1.0, 0, 120}, {1.0, 0, 120}}, {{1.0, 35, 195}, {1.1, 35, 60}, {1.0, 20, 60}}}},
    {"CFenna07",
     &CFenna07::Create,
     {{{0, 0, 0}, {1.0, 10, 100}, {1.0, 10, 100}}, {{1.0, 35, 195}, {1.1, 35, 60}, {1.0, 20, 60}}}},
    {"CFenna08",
     &CFenna08::Create,
     {{{1.0, 35, 195}, {1.1, 20, 60}, {1.0, 15, 70}}, {{1.0, 35, 195}, {1.1, 20, 60}, {1.0, 15, 70}}}},
    {"CFenna10",
     &CFenna10::Create,
     {{{1.0, 40, 255}, {1.0, 67, 224}, {1.0, 68, 225}}, {{1.0, 17, 111}, {1.0, 18, 63}, {1.0, 30, 79}}}},
    {"CFenna11",
     &CFenna11::Create,
     {{{1.0, 10, 175}, {1.1, 10, 59}, {1.0, 10, 74}}, {{1.0, 10, 175}, {1.1, 10, 59}, {1.0, 10, 74}}}},
    {"CFenna12",
     &CFenna12::Create,
     {{{1.0, 47, 255}, {1.0, 13, 127}, {1.0, 16, 127}}, {{1.0, 31, 105}, {1.0, 21, 71}, {1.0, 15, 75}}}},
    {"CFenna13",
     &CFenna13::Create,
     {{{1.0, 0, 255}, {1.0, 0, 255}, {1.0, 0, 255}}, {{1.0, 31, 105}, {1.0, 21, 71}, {1.0, 15, 75}}}},
};

TEST(SpecialGammaHook, EachProfilePicksItsPreset)
{
    Table ramp;
    // Multiplying by 7 wraps: 37 gives 259 & 0xFF = 3. The source is therefore unsorted, and the
    // expected curve must be composed with this ramp rather than with the identity.
    for (int i = 0; i < 256; ++i)
        ramp[i] = (unsigned char)((i * 7) & 0xFF);
    for (const HookRow& row : kHooks) {
        std::unique_ptr<CScanner> profile(row.create());
        // Modes up to 12 and filters 0 and 4 reach pairs outside the presets, which must return
        // the ramp unchanged.
        for (uint8_t mode = 0; mode <= 12; ++mode) {
            for (uint8_t filter = 0; filter <= 4; ++filter) {
                tagScanParameter p = CallerParam(mode, 8, 300, 300);
                p.ColorFilter = filter;
                Table expected = ramp;
                // Modes 0 and 1 share class 0 and mode 2 is class 1. Mode 1 with filter 3, for
                // example, picks presets[0][2].
                if (mode <= 2 && filter >= 1 && filter <= 3) {
                    const Preset& preset = row.presets[mode == 2 ? 1 : 0][filter - 1];
                    // A zero gamma marks a pair the profile leaves alone, as for bilevel filter 1
                    // in the first four rows.
                    if (preset.gamma != 0)
                        expected = Curve(preset.gamma, preset.offset, 0, preset.highlight, 0, ramp);
                }
                for (unsigned char channel = 0; channel < 3; ++channel) {
                    // A fresh copy per channel keeps one call's result from feeding the next, and
                    // all three channels must come out alike.
                    Table t = ramp;
                    profile->AdjustSendingGammaTable(t.data(), channel, &p);
                    EXPECT_EQ(expected, t) << row.name << " mode " << (int)mode << " filter " << (int)filter;
                }
            }
        }
    }
}

}
