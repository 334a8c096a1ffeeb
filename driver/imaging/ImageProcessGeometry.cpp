// Geometry stages: scaling back to the caller's pixel and line counts, cutting padding and
// top lines, re-aligning colour channels read at different times, padding, mirroring and
// plain copying.
#include <cmath>
#include <cstring>

#include "ImageProcessStages.h"

using namespace ImageProcessStage;

namespace {

// Colour lines carry three channels and gray lines carry one.
uint32_t ScaleChannels(const CImageProcess_ScaleParameter& p) { return p.blColor ? 3 : 1; }

// Bytes of one gray or colour pixel in the scale block's format.
uint32_t ScalePixelBytes(const CImageProcess_ScaleParameter& p)
{
    // A zero bBytesPerPixel means one byte per channel: 3 for colour and 1 for gray.
    return p.bBytesPerPixel ? p.bBytesPerPixel : ScaleChannels(p);
}

// True when every channel takes two bytes, as with colour at 6 bytes per pixel or gray at 2.
bool WideSamples(const CImageProcess_ScaleParameter& p) { return ScalePixelBytes(p) == 2 * ScaleChannels(p); }

// Bytes of a line of w pixels in the scale block's format.
uint64_t ScaleLineBytes(const CImageProcess_ScaleParameter& p, uint32_t w)
{
    // Lineart packs 8 pixels into each byte and rounds up, so 10 pixels take 2 bytes.
    return p.blLineart ? ((uint64_t)w + 7) / 8 : (uint64_t)w * ScalePixelBytes(p);
}

// Pixels of 8-bit or of 16-bit samples, and lines of a size a stage can hold.
bool ScaleWidthsOk(const CImageProcess_ScaleParameter& p)
{
    // Outside lineart, a pixel must hold 1 or 2 bytes per channel, so colour at 4 bytes per pixel
    // is refused.
    if (!p.blLineart && ScalePixelBytes(p) != ScaleChannels(p) && !WideSamples(p))
        return false;
    return LineSizeOk(ScaleLineBytes(p, p.dwSrcWidth)) && LineSizeOk(ScaleLineBytes(p, p.dwDestWidth));
}

bool ScaleParametersOk(const CImageProcess_ScaleParameter& p)
{
    if (!ScaleWidthsOk(p))
        return false;
    // The values checked here are the divisors of the later line and ratio arithmetic, so none may
    // be zero.
    if (p.blYByRate)
        return p.dwYRateFraction[0] != 0 && p.dwYRateFraction[1] != 0;
    return p.dwSrcLength != 0 && p.dwDestLength != 0;
}

// Source lines seen and destination lines given on this page.
struct LineCounter {
    uint64_t qwSource;
    uint64_t qwDest;
};

// In rate mode each block is scaled on its own and the remainder is lost: 10 lines at a rate of
// 2/3 give 6. In length mode the page totals are carried, so rounding does not drift. With 300
// source and 200 destination lines, blocks of 100 reach totals of 66, 133 and 200 and give 66, 67
// and 67 lines.
uint32_t OutputLines(LineCounter& c, const CImageProcess_ScaleParameter& p, uint32_t linesIn)
{
    if (p.blYByRate)
        return (uint32_t)((uint64_t)linesIn * p.dwYRateFraction[0] / p.dwYRateFraction[1]);
    c.qwSource += linesIn;
    uint64_t total = c.qwSource * p.dwDestLength / p.dwSrcLength;
    // A first block that would round to nothing still gives one line. That line counts in qwDest,
    // so later blocks give none until the total passes it.
    if (total == 0 && linesIn > 0)
        total = 1;
    uint64_t out = total > c.qwDest ? total - c.qwDest : 0;
    c.qwDest = total > c.qwDest ? total : c.qwDest;
    return (uint32_t)out;
}

// pIndex maps each output sample to its source sample, or each output bit to its source bit in
// lineart. dwSamples is the output's sample or bit count per line.
struct NearestState {
    LineCounter Lines;
    uint32_t dwSamples;
    uint32_t* pIndex;
};

// One tap pair of a bilinear coefficient: source sample and the weights of it and the
// next, 23 fraction bits each (truncated, so a pair may sum to one less than 1.0).
struct Tap {
    uint64_t qwSource;
    uint32_t dwWeight0;
    uint32_t dwWeight1;
};

// 1.0 in the 23-fraction-bit fixed point of Tap, 2 to the 23rd.
constexpr double FixedOne = 8388608.0;

// At u = 2.25 with last = 9, the tap is source 2 with weights of 0.75 and 0.25 (6291456 and
// 2097152). From last onward the whole weight goes to last, so the sample after it is never read.
// A negative u starts at source 0.
Tap MakeTap(double u, uint64_t last)
{
    Tap t;
    const double m = std::floor(u);
    if (m >= (double)last) {
        t.qwSource = last;
        t.dwWeight0 = 1u << 23;
        t.dwWeight1 = 0;
        return t;
    }
    const double f = u - m;
    t.qwSource = m < 0 ? 0 : (uint64_t)m;
    t.dwWeight0 = (uint32_t)((1.0 - f) * FixedOne);
    t.dwWeight1 = (uint32_t)(f * FixedOne);
    return t;
}

// dPosition is the page source position of the next output line. pKeep holds up to dwKeepMax of
// the page's latest source lines, and the first of them is page line qwKeepFirst.
struct BiLinearState {
    LineCounter Lines;
    double dPosition;
    uint32_t dwKeepMax;
    uint32_t dwKeepCount;
    uint64_t qwKeepFirst;
    uint32_t dwSrcLineBytes;
    uint32_t dwDestLineBytes;
    uint32_t dwDestSamples;
    bool blWide;
    Tap* pHorizontal;
    uint8_t* pKeep;
    // Two source lines already interpolated horizontally, by page line number.
    uint8_t* pRows;
    uint64_t qwRowLine[2];
    bool blRowValid[2];
    int iRowLastUsed;
};

// dwLeft and dwKeep are the bytes skipped and kept in each line. qwLines counts the page's lines
// so far, and pRing holds dwCutTop kept lines when the top cut is delayed.
struct CutState {
    uint32_t dwLeft;
    uint32_t dwKeep;
    uint32_t dwLineBytes;
    uint64_t qwLines;
    uint8_t* pRing;
};

// Per channel: the start-up lines still to drop, and a ring of earlier samples with its size and
// next slot.
struct LineDifferenceState {
    bool blStarted;
    uint32_t dwRemaining[3];
    uint32_t dwRingLines[3];
    uint32_t dwRingPosition[3];
    uint8_t* pRing[3];
};

}

void CImageProcess::InitNearestScale(CImageProcess_StageInformation* s)
{
    const auto& p = Params<CImageProcess_ScaleParameter>(s);
    if (!ScaleParametersOk(p)) {
        Refuse(s);
        return;
    }
    NearestState* st = NewState<NearestState>(s);
    if (!st)
        return;
    const uint32_t perPixel = p.blLineart ? 1 : ScalePixelBytes(p);
    // For lineart perPixel is 1, so dwSamples counts bits rather than bytes.
    st->dwSamples = p.dwDestWidth * perPixel;
    st->pIndex = static_cast<uint32_t*>(std::malloc((size_t)st->dwSamples * sizeof(uint32_t)));
    if (!st->pIndex) {
        Fail(s, StatusMemory, LongMemory);
        return;
    }
    // With 300 source and 200 destination pixels r is 1.5, so output pixel 3 lands at 4.5 + 0.5
    // and takes source pixel 5.
    const float r = (float)((double)p.dwSrcWidth / (double)p.dwDestWidth);
    for (uint32_t i = 0; i < p.dwDestWidth; ++i) {
        double v = (double)((float)i * r) + 0.5;
        uint32_t src = (uint32_t)v;
        if (src > p.dwSrcWidth - 1)
            src = p.dwSrcWidth - 1;
        for (uint32_t j = 0; j < perPixel; ++j)
            st->pIndex[i * perPixel + j] = src * perPixel + j;
    }
}

void CImageProcess::ResetNearestScale(CImageProcess_StageInformation* s)
{
    State<NearestState>(s)->Lines = LineCounter{0, 0};
}

void CImageProcess::TerminateNearestScale(CImageProcess_StageInformation* s)
{
    FreeStateBuffer(s, &NearestState::pIndex);
}

void CImageProcess::DoNearestScale(CImageProcess_StageInformation* s)
{
    NearestState* st = State<NearestState>(s);
    const auto& p = Params<CImageProcess_ScaleParameter>(s);
    const uint32_t srcBytes = (uint32_t)ScaleLineBytes(p, p.dwSrcWidth);
    const uint32_t destBytes = (uint32_t)ScaleLineBytes(p, p.dwDestWidth);
    // Bytes after the last whole line of the block are ignored.
    const uint32_t in = s->dwInputSize / srcBytes;
    const uint32_t out = OutputLines(st->Lines, p, in);
    if (!Output(s, (uint64_t)out * destBytes))
        return;
    s->dwOutputSize = out * destBytes;
    if (in == 0 || out == 0)
        return;
    // q is the source lines per output line. Rows are placed within the block alone, since k
    // starts at 0 in every block.
    const double q = p.blYByRate ? (double)p.dwYRateFraction[1] / p.dwYRateFraction[0]
                                 : (double)p.dwSrcLength / p.dwDestLength;
    const uint32_t* index = st->pIndex;
    uint64_t sum = 0;
    uint32_t previous = UINT32_MAX;
    for (uint32_t k = 0; k < out; ++k) {
        uint32_t src;
        if (out > in) {
            src = (uint32_t)(sum / out);
            sum += in;
        } else {
            src = (uint32_t)((double)k * q + 0.5);
        }
        if (src > in - 1)
            src = in - 1;
        uint8_t* o = s->pOutput + (size_t)k * destBytes;
        // A repeated source line copies the output line just written instead of indexing it again.
        if (src == previous) {
            std::memcpy(o, o - destBytes, destBytes);
            continue;
        }
        previous = src;
        const uint8_t* line = s->pInput + (size_t)src * srcBytes;
        if (p.blLineart) {
            std::memset(o, 0, destBytes);
            for (uint32_t i = 0; i < st->dwSamples; ++i) {
                const uint32_t b = index[i];
                // Bits are numbered from the most significant bit of each byte.
                if (line[b >> 3] & (0x80u >> (b & 7)))
                    o[i >> 3] |= (uint8_t)(0x80u >> (i & 7));
            }
        } else {
            for (uint32_t i = 0; i < st->dwSamples; ++i)
                o[i] = line[index[i]];
        }
    }
}

void CImageProcess::InitBiLinearScale(CImageProcess_StageInformation* s)
{
    const auto& p = Params<CImageProcess_ScaleParameter>(s);
    // The stage weighs whole samples, so lineart input is refused.
    if (!ScaleParametersOk(p) || p.blLineart) {
        Refuse(s);
        return;
    }
    BiLinearState* st = NewState<BiLinearState>(s);
    if (!st)
        return;
    st->dwSrcLineBytes = (uint32_t)ScaleLineBytes(p, p.dwSrcWidth);
    st->dwDestLineBytes = (uint32_t)ScaleLineBytes(p, p.dwDestWidth);
    st->dwDestSamples = p.dwDestWidth * ScaleChannels(p);
    st->blWide = WideSamples(p);
    const double keep = p.blYByRate ? (double)p.dwYRateFraction[1] / p.dwYRateFraction[0]
                                    : (double)p.dwSrcLength / p.dwDestLength;
    // pKeep must hold one more line than the source lines per output line, within MaxLineBytes.
    // For 300 to 200 lines, keep is 1.5 and dwKeepMax is 2.
    if (keep + 1 > (double)(MaxLineBytes / st->dwSrcLineBytes)) {
        Refuse(s);
        return;
    }
    st->dwKeepMax = (uint32_t)keep + 1;
    st->pHorizontal = static_cast<Tap*>(std::malloc((size_t)p.dwDestWidth * sizeof(Tap)));
    st->pKeep = static_cast<uint8_t*>(std::malloc((size_t)st->dwKeepMax * st->dwSrcLineBytes));
    // Two destination-width rows hold source lines that have already been interpolated
    // horizontally.
    st->pRows = static_cast<uint8_t*>(std::malloc(2 * (size_t)st->dwDestLineBytes));
    if (!st->pHorizontal || !st->pKeep || !st->pRows) {
        Fail(s, StatusMemory, LongMemory);
        return;
    }
    // The horizontal taps are fixed per stage: for 300 to 200 pixels, output pixel 1 sits at 1.5
    // and takes half of source pixels 1 and 2.
    const double ratio = (double)p.dwSrcWidth / p.dwDestWidth;
    double u = 0;
    for (uint32_t j = 0; j < p.dwDestWidth; ++j, u += ratio)
        st->pHorizontal[j] = MakeTap(u, p.dwSrcWidth - 1);
}

// Called per page: the position, kept lines and cached rows restart, while the horizontal taps are
// kept.
void CImageProcess::ResetBiLinearScale(CImageProcess_StageInformation* s)
{
    BiLinearState* st = State<BiLinearState>(s);
    st->Lines = LineCounter{0, 0};
    st->dPosition = 0;
    st->dwKeepCount = 0;
    st->qwKeepFirst = 0;
    st->blRowValid[0] = st->blRowValid[1] = false;
}

void CImageProcess::TerminateBiLinearScale(CImageProcess_StageInformation* s)
{
    BiLinearState* st = State<BiLinearState>(s);
    // State may be absent if Init stopped before NewState gave one.
    if (!st)
        return;
    std::free(st->pHorizontal);
    std::free(st->pKeep);
    std::free(st->pRows);
    st->pHorizontal = nullptr;
    st->pKeep = nullptr;
    st->pRows = nullptr;
}

namespace {
// Samples of 8 bits, or of 16 bits stored little-endian. A weighed 8-bit sample fits 32 bits
// (8 + 23), a 16-bit one does not. The truncated weights of a tap pair never sum above 1.0,
// so only the sum of two weighed lines is limited.
template <class Sample> struct SampleTraits;
template <> struct SampleTraits<uint8_t> {
    using Sum = uint32_t;
    static constexpr Sum Most = 0xFF;
    static Sum Get(const uint8_t* line, size_t i) { return line[i]; }
    static void Put(uint8_t* line, size_t i, Sum v) { line[i] = (uint8_t)v; }
};
template <> struct SampleTraits<uint16_t> {
    using Sum = uint64_t;
    static constexpr Sum Most = 0xFFFF;
    // The two bytes of a sample are joined low byte first.
    static Sum Get(const uint8_t* line, size_t i) { return line[2 * i] | (Sum)line[2 * i + 1] << 8; }
    static void Put(uint8_t* line, size_t i, Sum v)
    {
        line[2 * i] = (uint8_t)v;
        line[2 * i + 1] = (uint8_t)(v >> 8);
    }
};

template <class Sample, uint32_t Channels>
void HorizontalSamples(uint8_t* row, const uint8_t* src, const Tap* taps, uint32_t width)
{
    using T = SampleTraits<Sample>;
    for (uint32_t j = 0; j < width; ++j) {
        const Tap& t = taps[j];
        const size_t a = (size_t)t.qwSource * Channels;
        // With no second weight the same sample is read twice, so the pixel after the last one is
        // never touched.
        const size_t b = t.dwWeight1 ? a + Channels : a;
        for (uint32_t c = 0; c < Channels; ++c)
            T::Put(row, (size_t)j * Channels + c,
                   (T::Get(src, a + c) * t.dwWeight0 + T::Get(src, b + c) * t.dwWeight1) >> 23);
    }
}

template <class Sample> void VerticalSamples(uint8_t* o, const uint8_t* r0, const uint8_t* r1, const Tap& t, uint32_t n)
{
    using T = SampleTraits<Sample>;
    // A single weighted line cannot exceed the sample range, so it needs no clamp.
    if (!t.dwWeight1) {
        for (uint32_t i = 0; i < n; ++i)
            T::Put(o, i, (T::Get(r0, i) * t.dwWeight0) >> 23);
        return;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const typename T::Sum v = (T::Get(r0, i) * t.dwWeight0 + T::Get(r1, i) * t.dwWeight1) >> 23;
        T::Put(o, i, v > T::Most ? T::Most : v);
    }
}

const uint8_t* HorizontalRow(BiLinearState* st, const CImageProcess_ScaleParameter& p, uint64_t line,
                             const uint8_t* src)
{
    for (int i = 0; i < 2; ++i)
        if (st->blRowValid[i] && st->qwRowLine[i] == line) {
            st->iRowLastUsed = i;
            return st->pRows + (size_t)i * st->dwDestLineBytes;
        }
    const int use = !st->blRowValid[0] ? 0 : !st->blRowValid[1] ? 1 : 1 - st->iRowLastUsed;
    uint8_t* row = st->pRows + (size_t)use * st->dwDestLineBytes;
    const Tap* taps = st->pHorizontal;
    const uint32_t w = p.dwDestWidth;
    if (st->blWide)
        p.blColor ? HorizontalSamples<uint16_t, 3>(row, src, taps, w) : HorizontalSamples<uint16_t, 1>(row, src, taps, w);
    else
        p.blColor ? HorizontalSamples<uint8_t, 3>(row, src, taps, w) : HorizontalSamples<uint8_t, 1>(row, src, taps, w);
    st->qwRowLine[use] = line;
    st->blRowValid[use] = true;
    st->iRowLastUsed = use;
    return row;
}
}

void CImageProcess::DoBiLinearScale(CImageProcess_StageInformation* s)
{
    BiLinearState* st = State<BiLinearState>(s);
    const auto& p = Params<CImageProcess_ScaleParameter>(s);
    const uint32_t srcBytes = st->dwSrcLineBytes;
    const uint32_t destBytes = st->dwDestLineBytes;
    const uint32_t in = s->dwInputSize / srcBytes;
    const uint64_t blockFirst = st->Lines.qwSource;
    const uint32_t out = OutputLines(st->Lines, p, in);
    // OutputLines does not advance qwSource in rate mode, so it is done here; blockFirst of the
    // next block depends on it.
    if (p.blYByRate)
        st->Lines.qwSource += in;
    if (!Output(s, (uint64_t)out * destBytes))
        return;
    s->dwOutputSize = out * destBytes;
    // The number of page source lines received so far.
    const uint64_t available = blockFirst + in;
    if (out > 0 && in > 0) {
        double ratio;
        if (p.blYByRate)
            ratio = (double)p.dwYRateFraction[1] / p.dwYRateFraction[0];
        else
            ratio = p.dwDestLength > 1 ? (double)(p.dwSrcLength - 1) / (p.dwDestLength - 1) : 0.0;
        const uint64_t earliest = st->dwKeepCount ? st->qwKeepFirst : blockFirst;
        // Lines before the kept ones are gone; the nearest line still held stands in.
        auto row = [&](uint64_t g) {
            if (g < earliest)
                g = earliest;
            const uint8_t* src = g >= blockFirst ? s->pInput + (size_t)(g - blockFirst) * srcBytes
                                                 : st->pKeep + (size_t)(g - st->qwKeepFirst) * srcBytes;
            return HorizontalRow(st, p, g, src);
        };
        for (uint32_t k = 0; k < out; ++k) {
            // A position beyond the lines received so far is clamped to the newest one.
            const Tap t = MakeTap(st->dPosition, available - 1);
            st->dPosition += ratio;
            uint8_t* o = s->pOutput + (size_t)k * destBytes;
            const uint8_t* r0 = row(t.qwSource);
            // The second line is fetched only when it carries weight, so a line not yet received
            // is never needed.
            const uint8_t* r1 = t.dwWeight1 ? row(t.qwSource + 1) : r0;
            if (st->blWide)
                VerticalSamples<uint16_t>(o, r0, r1, t, st->dwDestSamples);
            else
                VerticalSamples<uint8_t>(o, r0, r1, t, st->dwDestSamples);
        }
    }
    // Keep the page's last lines for positions of the next block that fall before it.
    if (in >= st->dwKeepMax) {
        std::memcpy(st->pKeep, s->pInput + (size_t)(in - st->dwKeepMax) * srcBytes, (size_t)st->dwKeepMax * srcBytes);
        st->dwKeepCount = st->dwKeepMax;
    } else if (in > 0) {
        // Old kept lines are shifted out to make room. With dwKeepMax 4, 3 kept and 2 new lines, 5
        // exceeds 4, so the oldest line goes and 2 old plus 2 new are kept.
        const uint32_t keepOld = st->dwKeepCount + in > st->dwKeepMax ? st->dwKeepMax - in : st->dwKeepCount;
        std::memmove(st->pKeep, st->pKeep + (size_t)(st->dwKeepCount - keepOld) * srcBytes, (size_t)keepOld * srcBytes);
        std::memcpy(st->pKeep + (size_t)keepOld * srcBytes, s->pInput, (size_t)in * srcBytes);
        st->dwKeepCount = keepOld + in;
    }
    // Whichever branch ran, the kept lines end at the newest page line received.
    st->qwKeepFirst = available - st->dwKeepCount;
}

void CImageProcess::InitHighQualityScaleUp(CImageProcess_StageInformation* s)
{
    const auto& p = Params<CImageProcess_ScaleParameter>(s);
    // The stage samples whole bytes: bilevel lines would be read past their end.
    if (p.blLineart || p.dwSrcLength == 0 || p.dwDestLength == 0 || !ScaleWidthsOk(p)) {
        Refuse(s);
        return;
    }
    // The stage has no Terminate: its state is the index table alone.
    const uint32_t perPixel = ScalePixelBytes(p);
    uint32_t* index = NewState<uint32_t>(s, ((size_t)p.dwDestWidth * perPixel - 1) * sizeof(uint32_t));
    if (!index)
        return;
    const double r = (double)p.dwSrcWidth / p.dwDestWidth;
    for (uint32_t j = 0; j < p.dwDestWidth; ++j) {
        // The position is truncated rather than rounded: at 100 to 300 pixels, output pixel 2 lies
        // at 0.67 and takes pixel 0.
        uint32_t src = (uint32_t)(j * r);
        if (src > p.dwSrcWidth - 1)
            src = p.dwSrcWidth - 1;
        for (uint32_t c = 0; c < perPixel; ++c)
            index[j * perPixel + c] = src * perPixel + c;
    }
}

// The stage holds nothing per page: each block is scaled on its own.
void CImageProcess::ResetHighQualityScaleUp(CImageProcess_StageInformation*) {}

void CImageProcess::DoHighQualityScaleUp(CImageProcess_StageInformation* s)
{
    const auto& p = Params<CImageProcess_ScaleParameter>(s);
    const uint32_t* index = State<uint32_t>(s);
    const uint32_t srcBytes = (uint32_t)ScaleLineBytes(p, p.dwSrcWidth);
    const uint32_t destBytes = (uint32_t)ScaleLineBytes(p, p.dwDestWidth);
    const uint32_t in = s->dwInputSize / srcBytes;
    // The line count is truncated per block with no carry: 7 lines from 2 to 3 give 10.
    const uint64_t out = (uint64_t)in * p.dwDestLength / p.dwSrcLength;
    if (!Output(s, out * destBytes))
        return;
    s->dwOutputSize = (uint32_t)(out * destBytes);
    const double q = (double)p.dwSrcLength / p.dwDestLength;
    uint64_t previous = UINT64_MAX;
    for (uint64_t i = 0; i < out; ++i) {
        uint64_t src = (uint64_t)((double)i * q);
        // Clamped so the last output lines repeat the block's final line.
        if (src > in - 1)
            src = in - 1;
        uint8_t* o = s->pOutput + (size_t)i * destBytes;
        if (src == previous) {
            std::memcpy(o, o - destBytes, destBytes);
            continue;
        }
        previous = src;
        const uint8_t* line = s->pInput + (size_t)src * srcBytes;
        for (uint32_t j = 0; j < destBytes; ++j)
            o[j] = line[index[j]];
    }
}

void CImageProcess::InitCutImage(CImageProcess_StageInformation* s)
{
    const auto& p = Params<CImageProcess_CutImageParameter>(s);
    const uint64_t unit = p.blColor ? 3 : 1;
    const uint64_t lineBytes = p.Pixel * unit;
    // Left and right cuts together may not exceed the line width.
    if (!LineSizeOk(lineBytes) || (uint64_t)p.dwCutLeft + p.dwCutRight > p.Pixel) {
        Refuse(s);
        return;
    }
    const uint64_t keep = (p.Pixel - p.dwCutLeft - p.dwCutRight) * unit;
    // A delayed top cut keeps dwCutTop lines in a ring, whose size must fit 32 bits.
    const bool ring = p.blDelayCutTop && p.dwCutTop;
    if (ring && keep * p.dwCutTop > UINT32_MAX) {
        Refuse(s);
        return;
    }
    CutState* st = NewState<CutState>(s);
    if (!st)
        return;
    st->dwLeft = (uint32_t)(p.dwCutLeft * unit);
    st->dwKeep = (uint32_t)keep;
    st->dwLineBytes = (uint32_t)lineBytes;
    if (ring && keep) {
        st->pRing = static_cast<uint8_t*>(std::malloc(keep * p.dwCutTop));
        if (!st->pRing)
            Fail(s, StatusMemory, LongMemory);
    }
}

void CImageProcess::ResetCutImage(CImageProcess_StageInformation* s) { State<CutState>(s)->qwLines = 0; }

void CImageProcess::TerminateCutImage(CImageProcess_StageInformation* s)
{
    FreeStateBuffer(s, &CutState::pRing);
}

void CImageProcess::DoCutImage(CImageProcess_StageInformation* s)
{
    const auto& p = Params<CImageProcess_CutImageParameter>(s);
    CutState* st = State<CutState>(s);
    const uint32_t lines = s->dwInputSize / st->dwLineBytes;
    // Room is made for every line; the real size follows from how far o advanced.
    if (!Output(s, (uint64_t)lines * st->dwKeep))
        return;
    const uint64_t top = p.dwCutTop;
    // A cut that keeps nothing outputs nothing; the page's lines still count.
    const bool ring = p.blDelayCutTop && p.dwCutTop && st->dwKeep;
    uint8_t* o = s->pOutput;
    for (uint32_t k = 0; k < lines; ++k) {
        const uint64_t n = st->qwLines + k;
        const uint8_t* kept = s->pInput + (size_t)k * st->dwLineBytes + st->dwLeft;
        if (ring) {
            uint8_t* slot = st->pRing + (size_t)(n % top) * st->dwKeep;
            if (n >= top) {
                std::memcpy(o, slot, st->dwKeep);
                o += st->dwKeep;
            }
            std::memcpy(slot, kept, st->dwKeep);
        } else if (n >= top) {
            std::memcpy(o, kept, st->dwKeep);
            o += st->dwKeep;
        }
    }
    s->dwOutputSize = (uint32_t)(o - s->pOutput);
    st->qwLines += lines;
}

void CImageProcess::InitLineDifference(CImageProcess_StageInformation* s)
{
    const auto& p = Params<CImageProcess_LineDifferenceParameter>(s);
    if (!LineSizeOk((uint64_t)p.Pixel * 3)) {
        Refuse(s);
        return;
    }
    uint32_t most = 0;
    // The largest delay among the three channels sets the ring sizes, and each ring must fit 32
    // bits.
    for (uint32_t skip : p.dwSkipLines)
        most = skip > most ? skip : most;
    for (uint32_t skip : p.dwSkipLines)
        if ((uint64_t)(most - skip) * p.Pixel > UINT32_MAX) {
            Refuse(s);
            return;
        }
    LineDifferenceState* st = NewState<LineDifferenceState>(s);
    if (!st)
        return;
    for (int c = 0; c < 3; ++c) {
        // A channel's ring holds most - skip lines; a channel with the largest delay needs none
        // and passes straight through. With skips 0, 2 and 4, the rings hold 4, 2 and 0 lines.
        st->dwRingLines[c] = most - p.dwSkipLines[c];
        if (st->dwRingLines[c] == 0)
            continue;
        st->pRing[c] = static_cast<uint8_t*>(std::malloc((size_t)st->dwRingLines[c] * p.Pixel));
        if (!st->pRing[c]) {
            Fail(s, StatusMemory, LongMemory);
            return;
        }
    }
}

void CImageProcess::ResetLineDifference(CImageProcess_StageInformation* s)
{
    const auto& p = Params<CImageProcess_LineDifferenceParameter>(s);
    LineDifferenceState* st = State<LineDifferenceState>(s);
    // With no channel delayed there is nothing to wait for: the first line is output
    // rather than swallowed.
    st->blStarted = p.dwSkipLines[0] == 0 && p.dwSkipLines[1] == 0 && p.dwSkipLines[2] == 0;
    for (int c = 0; c < 3; ++c) {
        st->dwRemaining[c] = p.dwSkipLines[c];
        st->dwRingPosition[c] = 0;
    }
}

void CImageProcess::TerminateLineDifference(CImageProcess_StageInformation* s)
{
    LineDifferenceState* st = State<LineDifferenceState>(s);
    if (!st)
        return;
    for (auto& ring : st->pRing) {
        std::free(ring);
        ring = nullptr;
    }
}

void CImageProcess::DoLineDifference(CImageProcess_StageInformation* s)
{
    const uint32_t pixel = Params<CImageProcess_LineDifferenceParameter>(s).Pixel;
    LineDifferenceState* st = State<LineDifferenceState>(s);
    const uint32_t lineBytes = pixel * 3;
    const uint32_t lines = s->dwInputSize / lineBytes;
    if (!Output(s, (uint64_t)lines * lineBytes))
        return;
    uint8_t* o = s->pOutput;
    for (uint32_t k = 0; k < lines; ++k) {
        const uint8_t* in = s->pInput + (size_t)k * lineBytes;
        // Start-up lines give no output. Each channel first drops its own delay of lines and then
        // fills its ring.
        if (!st->blStarted) {
            for (int c = 0; c < 3; ++c) {
                if (st->dwRemaining[c] > 0) {
                    --st->dwRemaining[c];
                    continue;
                }
                if (!st->dwRingLines[c])
                    continue;
                uint8_t* ring = st->pRing[c] + (size_t)st->dwRingPosition[c] * pixel;
                for (uint32_t x = 0; x < pixel; ++x)
                    ring[x] = in[3 * x + c];
                st->dwRingPosition[c] = (st->dwRingPosition[c] + 1) % st->dwRingLines[c];
            }
            st->blStarted = !st->dwRemaining[0] && !st->dwRemaining[1] && !st->dwRemaining[2];
            continue;
        }
        // After start-up each channel gives the sample of its ring's oldest line and stores the
        // new sample in its place.
        for (int c = 0; c < 3; ++c) {
            if (!st->dwRingLines[c]) {
                for (uint32_t x = 0; x < pixel; ++x)
                    o[3 * x + c] = in[3 * x + c];
                continue;
            }
            uint8_t* ring = st->pRing[c] + (size_t)st->dwRingPosition[c] * pixel;
            for (uint32_t x = 0; x < pixel; ++x) {
                o[3 * x + c] = ring[x];
                ring[x] = in[3 * x + c];
            }
            st->dwRingPosition[c] = (st->dwRingPosition[c] + 1) % st->dwRingLines[c];
        }
        o += lineBytes;
    }
    s->dwOutputSize = (uint32_t)(o - s->pOutput);
}

void CImageProcess::InitHorizontalMirror(CImageProcess_StageInformation* s)
{
    const auto& p = Params<CImageProcess_HorizontalMirrorParameter>(s);
    // A zero pixel size would give a zero line size, by which Do divides.
    if (!p.dwBytePerPixel || !LineSizeOk((uint64_t)p.dwPixelPerLine * p.dwBytePerPixel))
        Refuse(s);
}

void CImageProcess::ResetHorizontalMirror(CImageProcess_StageInformation*) {}

void CImageProcess::DoHorizontalMirror(CImageProcess_StageInformation* s)
{
    const auto& p = Params<CImageProcess_HorizontalMirrorParameter>(s);
    const uint32_t n = s->dwInputSize;
    if (!Output(s, n))
        return;
    const uint32_t bpp = p.dwBytePerPixel;
    const uint32_t lineBytes = p.dwPixelPerLine * bpp;
    const uint32_t lines = n / lineBytes;
    for (uint32_t k = 0; k < lines; ++k) {
        const uint8_t* in = s->pInput + (size_t)k * lineBytes;
        uint8_t* o = s->pOutput + (size_t)k * lineBytes;
        for (uint32_t x = 0; x < p.dwPixelPerLine; ++x)
            std::memcpy(o + (size_t)(p.dwPixelPerLine - 1 - x) * bpp, in + (size_t)x * bpp, bpp);
    }
    // Bytes after the last whole line are copied unchanged, so the output is as long as the input.
    if (n > lines * lineBytes)
        std::memcpy(s->pOutput + (size_t)lines * lineBytes, s->pInput + (size_t)lines * lineBytes,
                    n - lines * lineBytes);
    s->dwOutputSize = n;
}

void CImageProcess::InitLeftRightPadding(CImageProcess_StageInformation* s)
{
    const auto& p = Params<CImageProcess_LeftRightPaddingParameter>(s);
    // Both the source line and the padded line must be sizes a stage can hold.
    if (!LineSizeOk(p.dwSourceBytesPerLine) ||
        !LineSizeOk((uint64_t)p.dwSourceBytesPerLine + p.dwLeftPaddingBytes + p.dwRightPaddingBytes))
        Refuse(s);
}

void CImageProcess::ResetLeftRightPadding(CImageProcess_StageInformation*) {}

void CImageProcess::DoLeftRightPadding(CImageProcess_StageInformation* s)
{
    const auto& p = Params<CImageProcess_LeftRightPaddingParameter>(s);
    const uint32_t src = p.dwSourceBytesPerLine;
    const uint32_t lineOut = src + p.dwLeftPaddingBytes + p.dwRightPaddingBytes;
    // With a 100-byte source line and padding of 4 on the left and 8 on the right, each output
    // line takes 112 bytes.
    const uint32_t lines = s->dwInputSize / src;
    if (!Output(s, (uint64_t)lines * lineOut))
        return;
    for (uint32_t k = 0; k < lines; ++k) {
        uint8_t* o = s->pOutput + (size_t)k * lineOut;
        std::memset(o, p.bPaddingValue, p.dwLeftPaddingBytes);
        std::memcpy(o + p.dwLeftPaddingBytes, s->pInput + (size_t)k * src, src);
        std::memset(o + p.dwLeftPaddingBytes + src, p.bPaddingValue, p.dwRightPaddingBytes);
    }
    s->dwOutputSize = lines * lineOut;
}

void CImageProcess::InitNoProcessing(CImageProcess_StageInformation*) {}

void CImageProcess::ResetNoProcessing(CImageProcess_StageInformation*) {}

void CImageProcess::DoNoProcessing(CImageProcess_StageInformation* s)
{
    // The copy puts the block into this stage's own buffer, which stays valid until the next
    // Process.
    if (!Output(s, s->dwInputSize))
        return;
    // An empty block is not copied.
    if (s->dwInputSize)
        std::memcpy(s->pOutput, s->pInput, s->dwInputSize);
    s->dwOutputSize = s->dwInputSize;
}
