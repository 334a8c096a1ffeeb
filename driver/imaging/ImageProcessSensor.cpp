// Sensor packing and device YCC stages: colour planes, contact-image-sensor lines whose
// segments arrive interleaved, the device's YCC 4:2:0 and 4:2:2 formats and RGB back to
// YCC 4:2:0.
#include <cstring>

#include "ImageProcessStages.h"

using namespace ImageProcessStage;

namespace {

// Rearranges scanner data into interleaved 24-bit pixels and back: colour planes to RGB and RGB to
// planes, device YCC line pairs to RGB or gray, RGB to the paired YCC layout, and
// contact-image-sensor lines reordered through an index table. Each stage's Init checks its
// parameter block, refusing sizes that would overrun a line, and may build private state:
// YccState's clamp and offset tables for the YCC decoders, or a CisState table mapping output
// bytes to input bytes. Do then sizes the output with Output and converts whole lines or line
// pairs of dwInputSize bytes. Paired stages zero the output past the last whole pair. Every Reset
// here is empty, since each Do only reads its state.
struct YccState {
    // Chroma-to-channel factors times 2000, built from the red, green and blue weights; for
    // weights 0.299, 0.587 and 0.114, iCrToR is about 2804 and iCrToG about -1428.
    int32_t iCrToR;
    int32_t iCrToG;
    int32_t iCbToG;
    int32_t iCbToB;
    // Chosen once in Init; the gamma tables are folded into bClamp, so Do never tests this flag.
    bool blApplyGamma;
    uint8_t bGamma[3][256];
    // Per channel, the output of every value from -384 to 639: limited, then through the
    // gamma table when it applies.
    uint8_t bClamp[3][1024];
    // Red and blue offsets by the Cr and Cb byte.
    int16_t iRedOffset[256];
    int16_t iBlueOffset[256];
};

// Index of value 0 in each bClamp row: a Y of 0 to 255 plus an offset held to ±384 lands in
// -384..639, exactly the row's 1024 entries.
constexpr int ClampBase = 384;

inline uint8_t Clamp255(int v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }

// A tiny green weight makes the green factors huge; far beyond the largest useful factor
// they are held, so that factor x chroma stays inside an int.
inline int32_t Factor(double v)
{
    const double limit = 1000000.0;
    return (int32_t)(v < -limit ? -limit : v > limit ? limit : v);
}

// (2000 Y + d) / 2000 in signed division, limited to 0..255, equals Y + floor(d / 2000)
// limited the same way: a negative sum ends at 0 either way. So each chroma pair gives one
// offset per channel, and each sample one table lookup. Offsets beyond the table's reach
// give fully limited results and are held at its edge.
inline int ChromaOffset(int d)
{
    // Shifted to a positive range (factors are held to 10^6, chroma to 128) so that the
    // floor is a plain unsigned division.
    constexpr int64_t Shift = 2000LL * 300000;
    // Shift is a multiple of 2000, so this is floor(d / 2000): d = -1 gives 599999999 / 2000 =
    // 299999, minus 300000 is -1, where signed division would give 0.
    const int f = (int)((uint64_t)((int64_t)d + Shift) / 2000u) - 300000;
    // Beyond ±384 every Y of 0..255 is already driven fully out of 0..255, and bClamp reaches no
    // further.
    return f < -ClampBase ? -ClampBase : f > ClampBase ? ClampBase : f;
}

bool WeightsOk(double r, double g, double b)
{
    // Green must be above zero because the green factors divide by it; the RGB-to-YCC stage also
    // refuses a red or blue weight of 1.
    return r >= 0 && r <= 1 && g > 0 && g <= 1 && b >= 0 && b <= 1;
}

// Shared Init of the YCC-to-RGB stages: refuses a bad line size or bad weights, then allocates and
// fills YccState; returns null on any failure with the status already set on s.
YccState* InitYcc(CImageProcess_StageInformation* s, uint64_t lineBytes)
{
    const auto& p = Params<CImageProcess_YCCToC24Parameter>(s);
    if (!LineSizeOk(lineBytes) || !WeightsOk(p.fYCCRPart, p.fYCCGPart, p.fYCCBPart)) {
        Refuse(s);
        return nullptr;
    }
    // A failed allocation reports the init-failure status rather than the memory status.
    YccState* st = NewState<YccState>(s, 0, StatusInitFailed, LongInitFailed);
    if (!st)
        return nullptr;
    const double kr = p.fYCCRPart, kg = p.fYCCGPart, kb = p.fYCCBPart;
    // Inverts Y = kr R + kg G + kb B: R = Y + (2 - 2kr) Cr, B = Y + (2 - 2kb) Cb, and G = Y -
    // 2kr(1 - kr)/kg Cr - 2kb(1 - kb)/kg Cb, each factor scaled by 2000 for integer work.
    st->iCrToR = Factor((2 - 2 * kr) * 2000);
    st->iCrToG = Factor(-2 * (kr - kr * kr) / kg * 2000);
    st->iCbToG = Factor(-2 * (kb - kb * kb) / kg * 2000);
    st->iCbToB = Factor((2 - 2 * kb) * 2000);
    st->blApplyGamma = p.blApplyGamma != 0;
    std::memcpy(st->bGamma, p.bGamma + 256, sizeof st->bGamma);
    // Each row folds limiting and, when enabled, that channel's gamma into one lookup: v = 300
    // stores gamma[255] or 255, v = -20 stores gamma[0] or 0.
    for (int c = 0; c < 3; ++c)
        for (int v = -ClampBase; v < 1024 - ClampBase; ++v) {
            const uint8_t limited = Clamp255(v);
            st->bClamp[c][v + ClampBase] = st->blApplyGamma ? st->bGamma[c][limited] : limited;
        }
    // Red and blue each depend on one chroma byte, so their offsets are precomputed per byte; with
    // iCrToR 2804, Cr byte 255 gives 2804 x 127 = 356108, offset 178. Green needs both bytes and
    // is worked out per group in Do.
    for (int v = 0; v < 256; ++v) {
        st->iRedOffset[v] = (int16_t)ChromaOffset(st->iCrToR * (v - 128));
        st->iBlueOffset[v] = (int16_t)ChromaOffset(st->iCbToB * (v - 128));
    }
    return st;
}

// Output beyond the last whole line pair: defined bytes instead of stale buffer content.
void ZeroTail(CImageProcess_StageInformation* s, uint64_t written)
{
    if (s->dwOutputSize > written)
        std::memset(s->pOutput + written, 0, s->dwOutputSize - written);
}

// Both planar stages need pixel x 3 bytes per line within the limit; a pixel count of 0 is
// refused, which keeps the division in ForEachPlanarLine defined.
void InitColorPlanes(CImageProcess_StageInformation* s)
{
    if (!LineSizeOk((uint64_t)Params<CImageProcess_PixelParameter>(s).Pixel * 3))
        Refuse(s);
}

// Converts each whole line of three colour planes to or from interleaved pixels (the
// conversion sees one line of input and output); bytes past the last whole line pass as
// they are.
template <class ConvertLine>
void ForEachPlanarLine(CImageProcess_StageInformation* s, ConvertLine convert)
{
    const uint32_t pixel = Params<CImageProcess_PixelParameter>(s).Pixel;
    const uint32_t n = s->dwInputSize;
    // Output is the same size as the input, so the unconverted tail can be copied straight across.
    if (!Output(s, n))
        return;
    const uint32_t lineBytes = pixel * 3;
    // With pixel 100 a line is 300 bytes; an input of 950 converts 3 lines and copies the last 50
    // bytes unchanged.
    const uint32_t lines = n / lineBytes;
    for (uint32_t k = 0; k < lines; ++k)
        convert(s->pInput + (size_t)k * lineBytes, s->pOutput + (size_t)k * lineBytes, pixel);
    if (n > lines * lineBytes)
        std::memcpy(s->pOutput + lines * lineBytes, s->pInput + lines * lineBytes, n - lines * lineBytes);
    s->dwOutputSize = n;
}

// The index table follows the state in the same allocation.
struct CisState {
    // Number of table entries; the Dolmen stage also uses it as its input line length, the Hask02
    // stage as the count of filled entries.
    uint32_t dwEntries;
    uint32_t dwReserved;
    // The table starts right after the struct, so the allocation must be sizeof(CisState) plus the
    // table bytes, which NewState's extra size provides.
    uint32_t* Table() { return reinterpret_cast<uint32_t*>(this + 1); }
    const uint32_t* Table() const { return reinterpret_cast<const uint32_t*>(this + 1); }
};

}

void CImageProcess::InitMarloColorPack(CImageProcess_StageInformation* s)
{
    InitColorPlanes(s);
}

void CImageProcess::ResetMarloColorPack(CImageProcess_StageInformation*) {}

void CImageProcess::DoMarloColorPack(CImageProcess_StageInformation* s)
{
    // The input line is three planes of pixel bytes, red, then green, then blue; the output is
    // pixel RGB triples.
    ForEachPlanarLine(s, [](const uint8_t* in, uint8_t* out, uint32_t pixel) {
        const uint8_t* r = in;
        const uint8_t* g = r + pixel;
        const uint8_t* b = g + pixel;
        for (uint32_t x = 0; x < pixel; ++x, out += 3) {
            out[0] = r[x];
            out[1] = g[x];
            out[2] = b[x];
        }
    });
}

void CImageProcess::InitBackgroundColorUnpack(CImageProcess_StageInformation* s)
{
    InitColorPlanes(s);
}

void CImageProcess::ResetBackgroundColorUnpack(CImageProcess_StageInformation*) {}

void CImageProcess::DoBackgroundColorUnpack(CImageProcess_StageInformation* s)
{
    // The reverse of the Marlo pack: RGB triples are split into red, green and blue planes of
    // pixel bytes each.
    ForEachPlanarLine(s, [](const uint8_t* in, uint8_t* out, uint32_t pixel) {
        uint8_t* r = out;
        uint8_t* g = r + pixel;
        uint8_t* b = g + pixel;
        for (uint32_t x = 0; x < pixel; ++x, in += 3) {
            r[x] = in[0];
            g[x] = in[1];
            b[x] = in[2];
        }
    });
}

void CImageProcess::InitR2YCCToC24(CImageProcess_StageInformation* s)
{
    const uint32_t pixel = Params<CImageProcess_YCCToC24Parameter>(s).Pixel;
    // Pixels come in column pairs; an odd count would shift every group after the first line.
    if (pixel % 2) {
        Refuse(s);
        return;
    }
    // The returned state is not needed here; on failure InitYcc has already set the status on s.
    InitYcc(s, (uint64_t)pixel * 6);
}

void CImageProcess::ResetR2YCCToC24(CImageProcess_StageInformation*) {}

void CImageProcess::DoR2YCCToC24(CImageProcess_StageInformation* s)
{
    const YccState* st = State<YccState>(s);
    const uint32_t pixel = Params<CImageProcess_YCCToC24Parameter>(s).Pixel;
    const uint32_t n = s->dwInputSize;
    // Each 6-byte group decodes to four 3-byte pixels, so the output is twice the input.
    if (!Output(s, (uint64_t)n * 2))
        return;
    s->dwOutputSize = n * 2;
    // pairBytes is both the input of one line pair (pixel / 2 groups of 6) and the output of one
    // line: pixel 4 takes 12 input bytes and writes two 12-byte lines.
    const uint32_t pairBytes = pixel * 3;
    const uint32_t pairs = n / pairBytes;
    const int crG = st->iCrToG, cbG = st->iCbToG;
    // Pointing at ClampBase lets an offset plus a Y byte index the row directly, negative offsets
    // included.
    const uint8_t* tr = st->bClamp[0] + ClampBase;
    const uint8_t* tg = st->bClamp[1] + ClampBase;
    const uint8_t* tb = st->bClamp[2] + ClampBase;
    for (uint32_t k = 0; k < pairs; ++k) {
        const uint8_t* in = s->pInput + (size_t)k * pairBytes;
        uint8_t* line0 = s->pOutput + (size_t)k * 2 * pairBytes;
        uint8_t* line1 = line0 + pairBytes;
        for (uint32_t x = 0; x < pixel; x += 2, in += 6) {
            // Group order is top-left Y, bottom-left Y, top-right Y, bottom-right Y, Cr, Cb; the
            // one chroma pair serves all four pixels.
            const int cr = in[4] - 128;
            const int cb = in[5] - 128;
            // Each channel pointer is its table row shifted by that channel's offset, so r[Y] is
            // the limited, gamma-corrected Y plus the red offset.
            const uint8_t* r = tr + st->iRedOffset[cr + 128];
            // Green mixes both chroma bytes, so its offset has no per-byte table and is floored
            // here once per group.
            const uint8_t* g = tg + ChromaOffset(crG * cr + cbG * cb);
            const uint8_t* b = tb + st->iBlueOffset[cb + 128];
            uint8_t* a0 = line0 + 3 * x;
            uint8_t* a1 = line1 + 3 * x;
            a0[0] = r[in[0]];
            a0[1] = g[in[0]];
            a0[2] = b[in[0]];
            a1[0] = r[in[1]];
            a1[1] = g[in[1]];
            a1[2] = b[in[1]];
            a0[3] = r[in[2]];
            a0[4] = g[in[2]];
            a0[5] = b[in[2]];
            a1[3] = r[in[3]];
            a1[4] = g[in[3]];
            a1[5] = b[in[3]];
        }
    }
    // A partial pair at the end of the input is not decoded; its share of the output is zeroed.
    ZeroTail(s, (uint64_t)pairs * 2 * pairBytes);
}

void CImageProcess::InitDolmenYCC422ToC24(CImageProcess_StageInformation* s)
{
    // No odd-count check here, since each column carries its own chroma.
    InitYcc(s, (uint64_t)Params<CImageProcess_YCCToC24Parameter>(s).Pixel * 6);
}

void CImageProcess::ResetDolmenYCC422ToC24(CImageProcess_StageInformation*) {}

void CImageProcess::DoDolmenYCC422ToC24(CImageProcess_StageInformation* s)
{
    const YccState* st = State<YccState>(s);
    const uint32_t pixel = Params<CImageProcess_YCCToC24Parameter>(s).Pixel;
    const uint32_t n = s->dwInputSize;
    // Each line pair is 4 x pixel bytes in and 6 x pixel bytes out, so the output is three halves
    // of the input.
    const uint64_t outBytes = (uint64_t)n * 3 / 2;
    if (!Output(s, outBytes))
        return;
    s->dwOutputSize = (uint32_t)outBytes;
    const uint32_t pairIn = pixel * 4;
    const uint32_t pairOut = pixel * 6;
    const uint32_t pairs = n / pairIn;
    const int crG = st->iCrToG, cbG = st->iCbToG;
    const uint8_t* tr = st->bClamp[0] + ClampBase;
    const uint8_t* tg = st->bClamp[1] + ClampBase;
    const uint8_t* tb = st->bClamp[2] + ClampBase;
    for (uint32_t k = 0; k < pairs; ++k) {
        // A pair holds four planes of pixel bytes: upper-line Y, lower-line Y, Cb, then Cr; column
        // x's chroma serves both lines.
        const uint8_t* y0 = s->pInput + (size_t)k * pairIn;
        const uint8_t* y1 = y0 + pixel;
        const uint8_t* cbp = y1 + pixel;
        const uint8_t* crp = cbp + pixel;
        uint8_t* o0 = s->pOutput + (size_t)k * pairOut;
        uint8_t* o1 = o0 + pixel * 3;
        for (uint32_t x = 0; x < pixel; ++x) {
            const int cr = crp[x] - 128;
            const int cb = cbp[x] - 128;
            const uint8_t* r = tr + st->iRedOffset[cr + 128];
            const uint8_t* g = tg + ChromaOffset(crG * cr + cbG * cb);
            const uint8_t* b = tb + st->iBlueOffset[cb + 128];
            o0[3 * x] = r[y0[x]];
            o0[3 * x + 1] = g[y0[x]];
            o0[3 * x + 2] = b[y0[x]];
            o1[3 * x] = r[y1[x]];
            o1[3 * x + 1] = g[y1[x]];
            o1[3 * x + 2] = b[y1[x]];
        }
    }
    ZeroTail(s, (uint64_t)pairs * pairOut);
}

void CImageProcess::InitDolmenYCC422ToTrueGray(CImageProcess_StageInformation* s)
{
    // pixel x 4 is this stage's input line pair; a zero count is refused so the division in Do is
    // defined.
    if (!LineSizeOk((uint64_t)Params<CImageProcess_DolmenYCC422ToTrueGrayParameter>(s).Pixel * 4))
        Refuse(s);
}

void CImageProcess::ResetDolmenYCC422ToTrueGray(CImageProcess_StageInformation*) {}

void CImageProcess::DoDolmenYCC422ToTrueGray(CImageProcess_StageInformation* s)
{
    const auto& p = Params<CImageProcess_DolmenYCC422ToTrueGrayParameter>(s);
    const uint32_t n = s->dwInputSize;
    if (!Output(s, n / 2))
        return;
    s->dwOutputSize = n / 2;
    // Only the two Y planes in the first half of each pair become gray; the chroma half is
    // dropped, so output is half the input.
    const uint32_t pairIn = p.Pixel * 4;
    const uint32_t pairs = n / pairIn;
    const uint32_t yBytes = p.Pixel * 2;
    for (uint32_t k = 0; k < pairs; ++k) {
        const uint8_t* in = s->pInput + (size_t)k * pairIn;
        uint8_t* o = s->pOutput + (size_t)k * yBytes;
        // With gamma on, every Y byte maps through the one 256-entry table; otherwise both lines
        // are copied as they are.
        if (p.blApplyGamma)
            for (uint32_t i = 0; i < yBytes; ++i)
                o[i] = p.bGamma[in[i]];
        else
            std::memcpy(o, in, yBytes);
    }
    ZeroTail(s, (uint64_t)pairs * yBytes);
}

void CImageProcess::InitC24ToR2YCC(CImageProcess_StageInformation* s)
{
    const auto& p = Params<CImageProcess_C24ToR2YCCParameter>(s);
    // Odd counts cannot form the two-column groups, and a red or blue weight of 1 would make the
    // chroma scales below divide by zero.
    if (p.Pixel % 2 || !LineSizeOk((uint64_t)p.Pixel * 6) || !WeightsOk(p.fYCCRPart, p.fYCCGPart, p.fYCCBPart) ||
        p.fYCCRPart >= 1 || p.fYCCBPart >= 1)
        Refuse(s);
}

void CImageProcess::ResetC24ToR2YCC(CImageProcess_StageInformation*) {}

void CImageProcess::DoC24ToR2YCC(CImageProcess_StageInformation* s)
{
    const auto& p = Params<CImageProcess_C24ToR2YCCParameter>(s);
    const uint32_t n = s->dwInputSize;
    if (!Output(s, n / 2))
        return;
    s->dwOutputSize = n / 2;
    const uint32_t lineBytes = p.Pixel * 3;
    // Two RGB lines of pixel x 3 bytes produce one group line of pixel x 3 bytes: pixel 4 reads 24
    // bytes and writes 12.
    const uint32_t pairs = n / lineBytes / 2;
    const double kr = p.fYCCRPart, kg = p.fYCCGPart, kb = p.fYCCBPart;
    const double crScale = 1.0 / (2 - 2 * kr);
    const double cbScale = 1.0 / (2 - 2 * kb);
    for (uint32_t k = 0; k < pairs; ++k) {
        const uint8_t* l0 = s->pInput + (size_t)k * 2 * lineBytes;
        const uint8_t* l1 = l0 + lineBytes;
        uint8_t* o = s->pOutput + (size_t)k * lineBytes;
        for (uint32_t x = 0; x < p.Pixel; x += 2, o += 6) {
            // The same order the R2 decoder reads: top-left, bottom-left, top-right, bottom-right.
            const uint8_t* px[4] = {l0 + 3 * x, l1 + 3 * x, l0 + 3 * x + 3, l1 + 3 * x + 3};
            int crSum = 0, cbSum = 0;
            for (int i = 0; i < 4; ++i) {
                const double y = kr * px[i][0] + kg * px[i][1] + kb * px[i][2];
                // Y is truncated, not rounded, before limiting.
                o[i] = y < 0 ? 0 : y > 255 ? 255 : (uint8_t)y;
                // The offset is subtracted, not added, as the device's decoder expects.
                crSum += (int)((px[i][0] - y) * crScale - 128);
                cbSum += (int)((px[i][2] - y) * cbScale - 128);
            }
            // The four chroma values are averaged with truncation toward zero and wrapped to a
            // byte, where d - 128 and d + 128 coincide, so the decoder's byte - 128 returns d: d =
            // 10 is stored as -118, byte 138, read back as 10.
            o[4] = (uint8_t)(crSum / 4);
            o[5] = (uint8_t)(cbSum / 4);
        }
    }
    ZeroTail(s, (uint64_t)pairs * lineBytes);
}

void CImageProcess::InitDolmenCisPack(CImageProcess_StageInformation* s)
{
    const auto& p = Params<CImageProcess_DolmenCisPackParameter>(s);
    // A resolution of exactly 600 gives 5160 units per line, any other value 2580; both divide by
    // 3, so the three segments below share the units evenly.
    const uint32_t units = p.dwResolution == 600 ? 5160 : 2580;
    // The crop of dwPixels units from dwLeft must lie inside the line, since Do indexes the table
    // from dwLeft x dwPixelSize.
    if (!LineSizeOk((uint64_t)units * p.dwPixelSize) || (uint64_t)p.dwLeft + p.dwPixels > units) {
        Refuse(s);
        return;
    }
    const uint32_t ps = p.dwPixelSize;
    const uint32_t entries = units * ps;
    CisState* st = NewState<CisState>(s, (size_t)entries * sizeof(uint32_t), StatusInitFailed, LongInitFailed);
    if (!st)
        return;
    st->dwEntries = entries;
    // The input interleaves three segments unit by unit: input unit 3k + i is unit k of segment i
    // and goes to output unit i x groups + k, mirrored with blReverse. With 2580 units, groups is
    // 860: output 1 reads input 3, output 860 reads input 1.
    const uint32_t groups = units / 3;
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t k = 0; k < groups; ++k) {
            const uint32_t unit = p.blReverse ? units - 1 - (i * groups + k) : i * groups + k;
            // The dwPixelSize bytes of each unit keep their order.
            for (uint32_t j = 0; j < ps; ++j)
                st->Table()[unit * ps + j] = (3 * k + i) * ps + j;
        }
}

void CImageProcess::ResetDolmenCisPack(CImageProcess_StageInformation*) {}

void CImageProcess::DoDolmenCisPack(CImageProcess_StageInformation* s)
{
    const auto& p = Params<CImageProcess_DolmenCisPackParameter>(s);
    const CisState* st = State<CisState>(s);
    // Each input line is exactly one table's worth of bytes; bytes after the last whole line are
    // ignored.
    const uint32_t inLine = st->dwEntries;
    const uint32_t outLine = p.dwPixels * p.dwPixelSize;
    const uint32_t lines = s->dwInputSize / inLine;
    if (!Output(s, (uint64_t)lines * outLine))
        return;
    // Entries before dwLeft are skipped, so output byte i reads input byte table[dwLeft x
    // dwPixelSize + i].
    const uint32_t* table = st->Table() + (size_t)p.dwLeft * p.dwPixelSize;
    for (uint32_t k = 0; k < lines; ++k) {
        const uint8_t* in = s->pInput + (size_t)k * inLine;
        uint8_t* o = s->pOutput + (size_t)k * outLine;
        for (uint32_t i = 0; i < outLine; ++i)
            o[i] = in[table[i]];
    }
    s->dwOutputSize = lines * outLine;
}

void CImageProcess::InitHask02RgbCisPack(CImageProcess_StageInformation* s)
{
    const auto& p = Params<CImageProcess_Hask02RgbCisPackParameter>(s);
    // An input line has dwBytesPerPixel planes, each of 4 sections x dwPixelsPerSection bytes,
    // with the sections interleaved byte by byte.
    const uint64_t inLine = (uint64_t)p.dwPixelsPerSection * 4 * p.dwBytesPerPixel;
    bool ok = LineSizeOk(inLine) && (uint64_t)p.dwPixels * p.dwBytesPerPixel <= MaxLineBytes &&
              (uint64_t)p.dwLeft * p.dwBytesPerPixel <= MaxLineBytes;
    // With reordering on, each listed section must be 0..3, since it indexes cuts and the input; a
    // section listed twice is copied twice.
    if (!p.blNotReorderSection)
        for (uint8_t order : p.bSectionOrder)
            ok = ok && order < 4;
    if (!ok) {
        Refuse(s);
        return;
    }
    // Sized for a full uncut line, the most entries the loop below can place.
    CisState* st = NewState<CisState>(s, (size_t)inLine * sizeof(uint32_t), StatusInitFailed, LongInitFailed);
    if (!st)
        return;
    const uint32_t pps = p.dwPixelsPerSection;
    const uint32_t bpp = p.dwBytesPerPixel;
    const uint8_t cuts[4][2] = {{p.bCutSection0Left, p.bCutSection0Right},
                                {p.bCutSection1Left, p.bCutSection1Right},
                                {p.bCutSection2Left, p.bCutSection2Right},
                                {p.bCutSection3Left, p.bCutSection3Right}};
    uint32_t pixels = 0;
    // Pixels are placed section by section in the chosen order, minus each section's left and
    // right cuts; cuts summing to the section width or more leave it empty. With 2 pixels per
    // section, 3 bytes per pixel and no cuts or reorder: pixel 0 reads bytes 0, 8 and 16, pixel 1
    // reads 4, 12 and 20, pixel 2 reads 1, 9 and 17.
    for (int i = 0; i < 4; ++i) {
        const uint32_t sec = p.blNotReorderSection ? (uint32_t)i : p.bSectionOrder[i];
        uint32_t first = 0, end = pps;
        if (!p.blNotCutUnUsedPixels) {
            first = cuts[sec][0];
            end = cuts[sec][1] < pps ? pps - cuts[sec][1] : 0;
        }
        for (uint32_t j = first; j < end; ++j, ++pixels)
            for (uint32_t plane = 0; plane < bpp; ++plane)
                st->Table()[(size_t)pixels * bpp + plane] = plane * 4 * pps + 4 * j + sec;
    }
    // Swaps whole pixels end for end, keeping each pixel's plane order.
    if (p.blReverse && pixels > 1)
        for (uint32_t a = 0, b = pixels - 1; a < b; ++a, --b)
            for (uint32_t plane = 0; plane < bpp; ++plane) {
                uint32_t& x = st->Table()[(size_t)a * bpp + plane];
                uint32_t& y = st->Table()[(size_t)b * bpp + plane];
                const uint32_t t = x;
                x = y;
                y = t;
            }
    // Only placed entries count; Do writes 0xFF for output bytes past them.
    st->dwEntries = pixels * bpp;
}

void CImageProcess::ResetHask02RgbCisPack(CImageProcess_StageInformation*) {}

void CImageProcess::DoHask02RgbCisPack(CImageProcess_StageInformation* s)
{
    const auto& p = Params<CImageProcess_Hask02RgbCisPackParameter>(s);
    const CisState* st = State<CisState>(s);
    const uint32_t inLine = p.dwPixelsPerSection * 4 * p.dwBytesPerPixel;
    const uint32_t outLine = p.dwPixels * p.dwBytesPerPixel;
    const uint32_t lines = s->dwInputSize / inLine;
    if (!Output(s, (uint64_t)lines * outLine))
        return;
    // dwLeft skips that many placed pixels; when cuts leave fewer than dwLeft + dwPixels, the
    // remaining output bytes read as 0xFF rather than past the table.
    const uint64_t first = (uint64_t)p.dwLeft * p.dwBytesPerPixel;
    for (uint32_t k = 0; k < lines; ++k) {
        const uint8_t* in = s->pInput + (size_t)k * inLine;
        uint8_t* o = s->pOutput + (size_t)k * outLine;
        for (uint32_t i = 0; i < outLine; ++i) {
            const uint64_t e = first + i;
            o[i] = e < st->dwEntries ? in[st->Table()[e]] : 0xFF;
        }
    }
    s->dwOutputSize = lines * outLine;
}
