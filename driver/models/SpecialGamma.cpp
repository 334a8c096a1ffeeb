// The special gamma curve and the preset tables of every model that uses it. The curve's
// rounding (single-precision steps inside a double-precision power) is the devices' own
// tuning and is kept exactly.
#include "SpecialGamma.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The bilevel and gray presets of one model share their shape; these keep the tables short.
constexpr SpecialGammaPreset Bilevel(uint8_t filter, double gamma, int offset, int highlight)
{
    // Every helper leaves margin and shadow at 0, so only gamma, offset and highlight vary between
    // presets.
    return {GammaBilevel, filter, gamma, offset, 0, highlight, 0};
}
constexpr SpecialGammaPreset Gray(uint8_t filter, double gamma, int offset, int highlight)
{
    return {GammaGray, filter, gamma, offset, 0, highlight, 0};
}
constexpr SpecialGammaPreset Both(uint8_t filter, double gamma, int offset, int highlight)
{
    // A row of this class matches bilevel and gray scans alike through the bitwise test in
    // AdjustWithSpecialGamma.
    return {GammaBilevelOrGray, filter, gamma, offset, 0, highlight, 0};
}

// Rows are searched in order and the first one matching mode class and filter wins; filters run
// from 1 to 3.
const SpecialGammaPreset kFenna01[] = {
    Bilevel(1, 1.0, 0, 255), Bilevel(2, 1.0, 0, 255), Bilevel(3, 1.0, 0, 255),
    Gray(1, 1.0, 31, 105),   Gray(2, 1.0, 21, 71),    Gray(3, 1.0, 15, 75),
};
const SpecialGammaPreset kFenna14[] = {
    Bilevel(2, 1.0, 0, 74), Bilevel(3, 1.0, 0, 84), Gray(1, 1.0, 5, 162), Gray(2, 1.0, 3, 49), Gray(3, 1.0, 3, 52),
};
const SpecialGammaPreset kFenna15[] = {
    Bilevel(2, 1.0, 10, 100), Bilevel(3, 1.0, 10, 100), Gray(1, 1.0, 35, 195),
    Gray(2, 1.1, 35, 60),     Gray(3, 1.0, 20, 60),
};
const SpecialGammaPreset kFenna06[] = {
    Bilevel(2, 1.0, 0, 120), Bilevel(3, 1.0, 0, 120), Gray(1, 1.0, 35, 195), Gray(2, 1.1, 35, 60), Gray(3, 1.0, 20, 60),
};
const SpecialGammaPreset kFenna07[] = {
    Bilevel(2, 1.0, 10, 100), Bilevel(3, 1.0, 10, 100), Gray(1, 1.0, 35, 195),
    Gray(2, 1.1, 35, 60),     Gray(3, 1.0, 20, 60),
};
const SpecialGammaPreset kFenna08[] = {
    Both(1, 1.0, 35, 195),
    Both(2, 1.1, 20, 60),
    Both(3, 1.0, 15, 70),
};
const SpecialGammaPreset kFenna10[] = {
    Bilevel(1, 1.0, 40, 255), Bilevel(2, 1.0, 67, 224), Bilevel(3, 1.0, 68, 225),
    Gray(1, 1.0, 17, 111),    Gray(2, 1.0, 18, 63),     Gray(3, 1.0, 30, 79),
};
const SpecialGammaPreset kFenna11[] = {
    Both(1, 1.0, 10, 175),
    Both(2, 1.1, 10, 59),
    Both(3, 1.0, 10, 74),
};
const SpecialGammaPreset kFenna12[] = {
    Bilevel(1, 1.0, 47, 255), Bilevel(2, 1.0, 13, 127), Bilevel(3, 1.0, 16, 127),
    Gray(1, 1.0, 31, 105),    Gray(2, 1.0, 21, 71),     Gray(3, 1.0, 15, 75),
};
const SpecialGammaPreset kFenna13[] = {
    Bilevel(1, 1.0, 0, 255), Bilevel(2, 1.0, 0, 255), Bilevel(3, 1.0, 0, 255),
    Gray(1, 1.0, 31, 105),   Gray(2, 1.0, 21, 71),    Gray(3, 1.0, 15, 75),
};

// The count comes from the array's own size, so a row added to a table is counted without further
// change.
template <size_t N> constexpr SpecialGammaSet SetOf(const SpecialGammaPreset (&presets)[N]) { return {presets, N}; }

}

const SpecialGammaSet Fenna01GammaSet = SetOf(kFenna01);
const SpecialGammaSet Fenna14GammaSet = SetOf(kFenna14);
const SpecialGammaSet Fenna15GammaSet = SetOf(kFenna15);
const SpecialGammaSet Fenna06GammaSet = SetOf(kFenna06);
const SpecialGammaSet Fenna07GammaSet = SetOf(kFenna07);
const SpecialGammaSet Fenna08GammaSet = SetOf(kFenna08);
const SpecialGammaSet Fenna10GammaSet = SetOf(kFenna10);
const SpecialGammaSet Fenna11GammaSet = SetOf(kFenna11);
const SpecialGammaSet Fenna12GammaSet = SetOf(kFenna12);
const SpecialGammaSet Fenna13GammaSet = SetOf(kFenna13);

void MakeSpecialGamma(const unsigned char* source, unsigned char* destination, double gamma, int offset, int margin,
                      int highlight, int shadow)
{
    int curve[256];
    // Starts as the identity, so a curve that changes nothing maps each entry to itself.
    for (int i = 0; i < 256; ++i)
        curve[i] = i;
    // With margin 0 the range is the full 255.
    const long long range = 255 - 2LL * margin;
    // Read as 16-bit unsigned, so a negative value becomes large; the clamps below keep the result
    // inside the table.
    const long long s = (uint16_t)shadow;
    const long long h = (uint16_t)(255 - highlight);
    // Points outside the table would write past the curve; clamped, the curve keeps its shape.
    const long long a = std::clamp<long long>(margin + s * range / 255, 0, 256);
    // For example margin 0, shadow 0 and highlight 105 give h = 150, a = 0 and w = 105.
    const long long w = std::clamp<long long>(255 - (margin + h * range / 255), 0, 256);
    for (long long i = 0; i < a; ++i)
        curve[i] = 0;
    // When w is 256 this loop does nothing and no entry is forced to white.
    for (long long i = w; i <= 255; ++i)
        curve[i] = 255;
    // With a at or above w there is no ramp, only a step from 0 to 255. With a = 0 and w = 105,
    // entry 52 becomes 52 * 255 / 105 = 126.
    if (a < w)
        for (long long i = a; i < w; ++i)
            curve[i] = (uint8_t)((i - a) * 255 / (w - a));
    // The offset shifts the whole curve and is clamped; offset 31 turns 126 into 157.
    if (offset != 0)
        for (int& c : curve)
            c = std::clamp(c + offset, 0, 255);
    // A gamma at or below 0 has no curve; such a preset keeps the stretched curve.
    if (gamma > 0) {
        // A gamma of 1.0 still runs the loop, so its float rounding applies to every preset with a
        // positive gamma.
        const double e = 1.0 / gamma;
        for (int& c : curve) {
            float x = (float)c / 255.0f;
            float y = (float)std::pow((double)x, e);
            float z = y * 255.0f;
            // Adding 0.5 before truncating rounds to the nearest value; with gamma 1.1 an entry of
            // 128 becomes about 136.28 and so 136.
            c = (uint8_t)(int)((double)z + 0.5);
        }
    }
    // The curve chooses which source entry each position takes, so the caller's table is remapped
    // rather than replaced, and source must not be destination.
    for (int i = 0; i < 256; ++i)
        destination[i] = source[curve[i]];
}

void AdjustWithSpecialGamma(const SpecialGammaSet& set, unsigned char* table, const tagScanParameter* parameter)
{
    // Without a table or parameter the table stays as it is.
    if (!table || !parameter)
        return;
    uint8_t modeClass;
    // Modes 0 and 1 count as bilevel and 2 as gray; any other mode keeps its table.
    if (parameter->ScanMode <= 1)
        modeClass = GammaBilevel;
    else if (parameter->ScanMode == 2)
        modeClass = GammaGray;
    else
        return;
    const uint8_t filter = parameter->ColorFilter;
    // Filter 0 or above 3 has no preset, so the table stays unchanged.
    if (filter < 1 || filter > 3)
        return;
    for (size_t i = 0; i < set.nCount; ++i) {
        const SpecialGammaPreset& row = set.pPresets[i];
        if ((row.bModeClass & modeClass) && row.bColorFilter == filter) {
            // MakeSpecialGamma reads the source while writing the destination, so working in place
            // would read entries already changed.
            unsigned char copy[256];
            std::memcpy(copy, table, sizeof copy);
            MakeSpecialGamma(copy, table, row.dGamma, row.iOffset, row.iMargin, row.iHighlight, row.iShadow);
            // Only the first matching row is applied.
            return;
        }
    }
}
