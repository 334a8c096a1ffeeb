// Colour and tone conversion stages: colour to gray, bit-depth widening, threshold,
// ordered halftone, error diffusion and the software gamma.
#include <cmath>
#include <cstring>

#include "ImageProcessStages.h"

using namespace ImageProcessStage;

namespace {

// Converts scanlines to other tones: RGB to 8- or 16-bit gray, bytes doubled to 16 bits, and gray
// to one bit per pixel by fixed threshold, 8 x 8 ordered halftone or edge-aware error diffusion,
// plus a per-channel gamma lookup. Each Init checks its parameters and may allocate private state;
// each Do sizes the output with Output and converts dwInputSize bytes. Bilevel output puts the
// first pixel in the top bit, with a set bit for black. The halftone and error-diffusion states
// count lines done, so the next call continues the matrix row or error rows; their Reset zeroes
// that count, and error diffusion's Terminate frees its error buffer.
struct GrayState {
    // True when all three weights apply; false copies one channel's byte unchanged.
    bool blWeighted;
    uint8_t bChannel;
    uint32_t dwDivisor;
    // Weights times 10000, truncated, so 0.25 gives 2500; DoGray divides the weighted sum by 10000
    // directly.
    uint32_t dwRed;
    uint32_t dwGreen;
    uint32_t dwBlue;
};

struct HalftoneState {
    // Lines finished since Reset; picks the matrix row of the next line.
    uint32_t dwLine;
    // Per-pixel thresholds, row by line mod 8 and column by position mod 8.
    uint8_t bMatrix[64];
};

struct ErrorDiffusionState {
    // Lines finished since Reset; its parity picks which error row is read and which written, and
    // 0 makes Do refill both rows with -1.
    uint32_t dwLine;
    // 2 x pixel + 45 error cells, allocated apart from the state and freed by Terminate.
    int16_t* pErrors;
};

// Thresholds of the built-in halftone patterns, 8 x 8 row by row.
const uint8_t HalftoneMatrix[16][64] = {
    {127, 201, 174, 147, 120, 46,  73,  100, 103, 83,  56,  110, 137, 157, 184, 130, 53,  19,  26,  90,  194, 228,
     221, 151, 76,  39,  32,  63,  164, 208, 215, 178, 117, 46,  70,  97,  124, 201, 171, 144, 140, 161, 188, 134,
     107, 86,  59,  113, 194, 228, 221, 154, 53,  19,  26,  93,  167, 208, 215, 181, 80,  39,  32,  66},
    {127, 140, 130, 144, 134, 147, 124, 137, 154, 167, 157, 171, 161, 174, 151, 164, 181, 194, 184, 198, 188, 201,
     178, 191, 208, 221, 211, 225, 215, 228, 205, 218, 19,  32,  22,  36,  26,  39,  16,  29,  46,  59,  49,  63,
     53,  66,  43,  56,  73,  86,  76,  90,  80,  93,  70,  83,  100, 113, 103, 117, 107, 120, 97,  110},
    {127, 154, 181, 208, 19,  46,  73,  100, 140, 167, 194, 221, 32,  59,  86,  113, 130, 157, 184, 211, 22,  49,
     76,  103, 144, 171, 198, 225, 36,  63,  90,  117, 134, 161, 188, 215, 26,  53,  80,  107, 147, 174, 201, 228,
     39,  66,  93,  120, 124, 151, 178, 205, 16,  43,  70,  97,  137, 164, 191, 218, 29,  56,  83,  110},
    {127, 46,  154, 26,  134, 53,  161, 19,  73,  208, 100, 188, 80,  215, 120, 181, 167, 32,  140, 66,  174, 39,
     147, 59,  113, 194, 86,  228, 120, 201, 93,  221, 134, 53,  161, 19,  127, 46,  154, 26,  80,  215, 120, 181,
     73,  208, 100, 188, 174, 39,  147, 59,  167, 32,  140, 66,  120, 201, 93,  221, 113, 194, 86,  228},
    {124, 137, 97,  110, 124, 137, 97,  110, 29,  151, 83,  16,  29,  151, 83,  16,  43,  164, 70,  56,  43,  164,
     70,  56,  191, 178, 218, 205, 191, 178, 218, 205, 124, 137, 97,  110, 124, 137, 97,  110, 29,  151, 83,  16,
     29,  151, 83,  16,  43,  164, 70,  56,  43,  164, 70,  56,  191, 178, 218, 205, 191, 178, 218, 205},
    {124, 97,  56,  137, 124, 97,  56,  137, 83,  43,  178, 110, 83,  43,  178, 110, 29,  164, 205, 70,  29,  164,
     205, 70,  151, 191, 218, 16,  151, 191, 218, 16,  124, 97,  56,  137, 124, 97,  56,  137, 83,  43,  178, 110,
     83,  43,  178, 110, 29,  164, 205, 70,  29,  164, 205, 70,  151, 191, 218, 16,  151, 191, 218, 16},
    {191, 70,  124, 178, 191, 70,  124, 178, 205, 151, 97,  218, 205, 151, 97,  218, 83,  29,  43,  164, 83,  29,
     43,  164, 137, 16,  56,  110, 137, 16,  56,  110, 191, 70,  124, 178, 191, 70,  124, 178, 205, 151, 97,  218,
     205, 151, 97,  218, 83,  29,  43,  164, 83,  29,  43,  164, 137, 16,  56,  110, 137, 16,  56,  110},
    {45,  155, 234, 237, 81,  165, 233, 236, 194, 217, 240, 244, 200, 220, 240, 243, 229, 235, 111, 175, 231, 235,
     135, 185, 238, 241, 206, 223, 238, 242, 211, 227, 98,  170, 233, 236, 63,  160, 234, 237, 203, 221, 239, 243,
     197, 218, 240, 245, 232, 235, 147, 189, 230, 235, 122, 180, 238, 242, 214, 228, 238, 241, 208, 225},
    {127, 46,  154, 26,  134, 53,  161, 19,  73,  208, 100, 188, 80,  215, 120, 181, 167, 32,  140, 66,  174, 39,
     147, 59,  113, 194, 86,  228, 120, 201, 93,  221, 134, 53,  161, 19,  127, 46,  154, 26,  80,  215, 120, 181,
     73,  208, 100, 188, 174, 39,  147, 59,  167, 32,  140, 66,  120, 201, 93,  221, 113, 194, 86,  228},
    {124, 137, 97,  110, 124, 137, 97,  110, 29,  151, 83,  16,  29,  151, 83,  16,  43,  164, 70,  56,  43,  164,
     70,  56,  191, 178, 218, 205, 191, 178, 218, 205, 124, 137, 97,  110, 124, 137, 97,  110, 29,  151, 83,  16,
     29,  151, 83,  16,  43,  164, 70,  56,  43,  164, 70,  56,  191, 178, 218, 205, 191, 178, 218, 205},
    {124, 97,  56,  137, 124, 97,  56,  137, 83,  43,  178, 110, 83,  43,  178, 110, 29,  164, 205, 70,  29,  164,
     205, 70,  151, 191, 218, 16,  151, 191, 218, 16,  124, 97,  56,  137, 124, 97,  56,  137, 83,  43,  178, 110,
     83,  43,  178, 110, 29,  164, 205, 70,  29,  164, 205, 70,  151, 191, 218, 16,  151, 191, 218, 16},
    {191, 70,  124, 178, 191, 70,  124, 178, 205, 151, 97,  218, 205, 151, 97,  218, 83,  29,  43,  164, 83,  29,
     43,  164, 137, 16,  56,  110, 137, 16,  56,  110, 191, 70,  124, 178, 191, 70,  124, 178, 205, 151, 97,  218,
     205, 151, 97,  218, 83,  29,  43,  164, 83,  29,  43,  164, 137, 16,  56,  110, 137, 16,  56,  110},
    {127, 201, 174, 147, 120, 46,  73,  100, 103, 83,  56,  110, 137, 157, 184, 130, 53,  19,  26,  90,  194, 228,
     221, 151, 76,  39,  32,  63,  164, 208, 215, 178, 117, 46,  70,  97,  124, 201, 171, 144, 140, 161, 188, 134,
     107, 86,  59,  113, 194, 228, 221, 154, 53,  19,  26,  93,  167, 208, 215, 181, 80,  39,  32,  66},
    {202, 194, 186, 178, 74,  66,  58,  50,  210, 250, 242, 170, 82,  10,  2,   42,  218, 226, 234, 162, 90,  18,
     26,  34,  130, 138, 146, 154, 98,  106, 114, 122, 78,  70,  62,  54,  206, 198, 190, 182, 86,  14,  6,   46,
     214, 254, 246, 174, 94,  22,  30,  38,  222, 230, 238, 166, 102, 110, 118, 126, 134, 142, 150, 158},
    {82,  178, 98,  50,  90,  186, 106, 58,  146, 2,   226, 194, 154, 10,  234, 202, 210, 34,  66,  130, 218, 42,
     74,  138, 114, 242, 162, 18,  122, 250, 170, 26,  94,  190, 110, 62,  86,  182, 102, 54,  158, 14,  238, 206,
     150, 6,   230, 198, 222, 46,  78,  142, 214, 38,  70,  134, 126, 254, 174, 30,  118, 246, 166, 22},
    {6,   238, 62,  222, 10,  226, 50,  210, 134, 70,  190, 126, 138, 74,  178, 114, 38,  198, 22,  254, 42,  202,
     26,  242, 166, 102, 150, 86,  170, 106, 154, 90,  14,  230, 54,  214, 2,   234, 58,  218, 142, 78,  182, 118,
     130, 66,  186, 122, 46,  206, 30,  246, 34,  194, 18,  250, 174, 110, 158, 94,  162, 98,  146, 82},
};

// Packs 8 gray pixels into one bilevel byte: bit set (black) where the pixel is at or
// below its threshold.
inline uint8_t PackBelow(const uint8_t* px, const uint8_t* threshold)
{
    unsigned b = 0;
    for (int i = 0; i < 8; ++i)
        b = (b << 1) | (px[i] <= threshold[i] ? 1u : 0u);
    return (uint8_t)b;
}

void InitGray(CImageProcess_StageInformation* s)
{
    const auto& p = Params<CImageProcess_C24ToGrayParameter>(s);
    const double c[3] = {p.CofficientR, p.CofficientG, p.CofficientB};
    // Each weight must lie in 0..1; the negated test also refuses NaN.
    for (double v : c)
        if (!(v >= 0.0 && v <= 1.0)) {
            Refuse(s);
            return;
        }
    GrayState* st = NewState<GrayState>(s);
    if (!st)
        return;
    // Filters beyond the three channels (4 stands for "none" in the window) weigh all.
    st->blWeighted = p.ColorFilter == 0 || p.ColorFilter > 3;
    // ColorFilter 1, 2 and 3 select byte 0, 1 and 2 of each pixel.
    st->bChannel = st->blWeighted ? 0 : (uint8_t)(p.ColorFilter - 1);
    st->dwDivisor = 10000;
    st->dwRed = (uint32_t)(c[0] * 10000);
    st->dwGreen = (uint32_t)(c[1] * 10000);
    st->dwBlue = (uint32_t)(c[2] * 10000);
}

template <unsigned Repeat> void DoGray(CImageProcess_StageInformation* s)
{
    const GrayState* st = State<GrayState>(s);
    // Trailing bytes short of a whole pixel are dropped.
    const uint32_t pixels = s->dwInputSize / 3;
    if (!Output(s, (uint64_t)pixels * Repeat))
        return;
    const uint8_t* in = s->pInput;
    uint8_t* out = s->pOutput;
    if (st->blWeighted) {
        const uint32_t r = st->dwRed, g = st->dwGreen, b = st->dwBlue;
        for (uint32_t i = 0; i < pixels; ++i, in += 3) {
            // With every weight 0.25, pixel (200, 100, 40) gives (200 + 100 + 40) x 2500 / 10000 =
            // 85.
            uint8_t v = (uint8_t)((in[0] * r + in[1] * g + in[2] * b) / 10000u);
            // Repeat 2 writes the byte twice, a 16-bit value of v x 257, so 255 becomes 65535.
            for (unsigned k = 0; k < Repeat; ++k)
                *out++ = v;
        }
    } else {
        in += st->bChannel;
        for (uint32_t i = 0; i < pixels; ++i, in += 3)
            for (unsigned k = 0; k < Repeat; ++k)
                *out++ = *in;
    }
    s->dwOutputSize = pixels * Repeat;
}

// Widens each byte to two equal bytes, v x 257 as 16 bits; it works byte by byte, so colour and
// gray share it.
void DoDouble(CImageProcess_StageInformation* s)
{
    const uint32_t n = s->dwInputSize;
    if (!Output(s, (uint64_t)n * 2))
        return;
    const uint8_t* in = s->pInput;
    uint8_t* out = s->pOutput;
    for (uint32_t i = 0; i < n; ++i) {
        out[2 * i] = in[i];
        out[2 * i + 1] = in[i];
    }
    s->dwOutputSize = n * 2;
}

// The bilevel stages' output: one bit per input pixel; a trailing partial byte is written
// into the buffer's slack but not counted.
bool BilevelOutput(CImageProcess_StageInformation* s)
{
    // One byte over n / 8 leaves room for the partial last byte.
    if (!Output(s, s->dwInputSize / 8 + 1))
        return false;
    s->dwOutputSize = s->dwInputSize / 8;
    return true;
}

void RefuseWithoutPixels(CImageProcess_StageInformation* s, uint32_t pixel)
{
    // Refuses a zero count, which Do's line divisions would divide by, and any count over the line
    // limit.
    if (!LineSizeOk(pixel))
        Refuse(s);
}

}

void CImageProcess::InitC24ToC48(CImageProcess_StageInformation*) {}
void CImageProcess::ResetC24ToC48(CImageProcess_StageInformation*) {}
void CImageProcess::DoC24ToC48(CImageProcess_StageInformation* s) { DoDouble(s); }

void CImageProcess::InitG8ToG16(CImageProcess_StageInformation*) {}
void CImageProcess::ResetG8ToG16(CImageProcess_StageInformation*) {}
void CImageProcess::DoG8ToG16(CImageProcess_StageInformation* s) { DoDouble(s); }

void CImageProcess::InitC24ToG16(CImageProcess_StageInformation* s) { InitGray(s); }
void CImageProcess::ResetC24ToG16(CImageProcess_StageInformation*) {}
void CImageProcess::DoC24ToG16(CImageProcess_StageInformation* s) { DoGray<2>(s); }

void CImageProcess::InitC24ToG8(CImageProcess_StageInformation* s) { InitGray(s); }
void CImageProcess::ResetC24ToG8(CImageProcess_StageInformation*) {}
void CImageProcess::DoC24ToG8(CImageProcess_StageInformation* s) { DoGray<1>(s); }

void CImageProcess::InitG8ToLineart(CImageProcess_StageInformation*) {}
void CImageProcess::ResetG8ToLineart(CImageProcess_StageInformation*) {}

void CImageProcess::DoG8ToLineart(CImageProcess_StageInformation* s)
{
    if (!BilevelOutput(s))
        return;
    uint8_t threshold[8];
    std::memset(threshold, Params<CImageProcess_G8ToLineartParameter>(s).bThreshold, sizeof threshold);
    const uint8_t* in = s->pInput;
    uint8_t* out = s->pOutput;
    const uint32_t n = s->dwInputSize;
    uint32_t i = 0;
    // Every full run of 8 pixels makes one byte against the same threshold.
    for (; i + 8 <= n; i += 8)
        *out++ = PackBelow(in + i, threshold);
    if (i < n) {
        uint8_t tail[8];
        // Zero padding is always at or below the threshold, so the unused bits of the last byte
        // come out set: for 10 pixels the second byte's low 6 bits are 1.
        std::memset(tail, 0, sizeof tail);
        std::memcpy(tail, in + i, n - i);
        *out = PackBelow(tail, threshold);
    }
}

void CImageProcess::InitG8ToHalftone(CImageProcess_StageInformation* s)
{
    const auto& p = Params<CImageProcess_G8ToHalftoneParameter>(s);
    RefuseWithoutPixels(s, p.Pixel);
    // Refuse only sets the status, so stop here before allocating state.
    if (s->dwStatus)
        return;
    HalftoneState* st = NewState<HalftoneState>(s);
    if (!st)
        return;
    if (p.blCustomHalftoneTable)
        std::memcpy(st->bMatrix, p.bCustomTable, sizeof st->bMatrix);
    else
        std::memcpy(st->bMatrix, HalftoneMatrix[p.bTableIndex > 15 ? 0 : p.bTableIndex], sizeof st->bMatrix);
}

// The next Do starts on matrix row 0.
void CImageProcess::ResetG8ToHalftone(CImageProcess_StageInformation* s) { State<HalftoneState>(s)->dwLine = 0; }

void CImageProcess::DoG8ToHalftone(CImageProcess_StageInformation* s)
{
    HalftoneState* st = State<HalftoneState>(s);
    if (!BilevelOutput(s))
        return;
    const uint32_t pixel = Params<CImageProcess_G8ToHalftoneParameter>(s).Pixel;
    const uint8_t* in = s->pInput;
    uint8_t* out = s->pOutput;
    const uint32_t n = s->dwInputSize;
    // Only whole lines are counted; a trailing partial line is still converted, so the next call
    // starts on that same row again.
    const uint32_t lines = n / pixel;
    if (pixel % 8 == 0) {
        // Whole bytes per line: each line packs against one matrix row.
        for (uint32_t k = 0; k < lines; ++k) {
            // With whole-byte lines, pixel x sits at column x mod 8, which is also its bit within
            // the byte.
            const uint8_t* row = st->bMatrix + ((st->dwLine + k) & 7) * 8;
            const uint8_t* px = in + (size_t)k * pixel;
            for (uint32_t x = 0; x < pixel; x += 8)
                *out++ = PackBelow(px + x, row);
        }
        // A partial last line packs against the next row, zero-padded within its final byte.
        if ((uint64_t)lines * pixel < n) {
            const uint8_t* row = st->bMatrix + ((st->dwLine + lines) & 7) * 8;
            for (uint32_t i = lines * pixel; i < n; i += 8) {
                uint8_t tail[8];
                std::memset(tail, 0, sizeof tail);
                std::memcpy(tail, in + i, n - i < 8 ? n - i : 8);
                *out++ = PackBelow(tail, row);
            }
        }
    } else {
        // Lines do not start on a byte: the column is the pixel's place in the block.
        unsigned acc = 0;
        uint32_t i = 0;
        // k counts lines including a final partial one; each takes the next matrix row.
        for (uint32_t k = 0; i < n; ++k) {
            const uint8_t* row = st->bMatrix + ((st->dwLine + k) & 7) * 8;
            const uint32_t end = n - i < pixel ? n : i + pixel;
            for (; i < end; ++i) {
                acc = (acc << 1) | (in[i] <= row[i & 7] ? 1u : 0u);
                if ((i & 7) == 7) {
                    *out++ = (uint8_t)acc;
                    acc = 0;
                }
            }
        }
        // The partial last byte is shifted into the top bits with the unused low bits set: 12
        // pixels leave 4 bits, giving acc << 4 | 0x0F.
        if (n & 7)
            *out = (uint8_t)((acc << (8 - (n & 7))) | (0xFFu >> (n & 7)));
    }
    st->dwLine += lines;
}

void CImageProcess::InitG8ToErrorDiffusion(CImageProcess_StageInformation* s)
{
    const uint32_t pixel = Params<CImageProcess_PixelParameter>(s).Pixel;
    RefuseWithoutPixels(s, pixel);
    if (s->dwStatus)
        return;
    ErrorDiffusionState* st = NewState<ErrorDiffusionState>(s);
    if (!st)
        return;
    // If this allocation fails the status is set, while the state stays attached for the processor
    // to free.
    st->pErrors = static_cast<int16_t*>(std::calloc(2 * (size_t)pixel + 45, sizeof(int16_t)));
    if (!st->pErrors)
        Fail(s, StatusMemory, LongMemory);
}

void CImageProcess::ResetG8ToErrorDiffusion(CImageProcess_StageInformation* s)
{
    // With dwLine at 0 the next Do refills the error rows.
    State<ErrorDiffusionState>(s)->dwLine = 0;
}

void CImageProcess::TerminateG8ToErrorDiffusion(CImageProcess_StageInformation* s)
{
    FreeStateBuffer(s, &ErrorDiffusionState::pErrors);
}

void CImageProcess::DoG8ToErrorDiffusion(CImageProcess_StageInformation* s)
{
    ErrorDiffusionState* st = State<ErrorDiffusionState>(s);
    const uint32_t pixel = Params<CImageProcess_PixelParameter>(s).Pixel;
    // The output starts all set, black, and each white pixel clears its bit; bits past the last
    // whole line stay set.
    if (!Output(s, (uint64_t)s->dwInputSize / 8 + 1))
        return;
    const uint32_t n = s->dwInputSize;
    const uint32_t lines = n / pixel;
    uint8_t* out = s->pOutput;
    std::memset(out, 0xFF, n / 8 + 1);
    s->dwOutputSize = n / 8;
    int16_t* store = st->pErrors;
    // The error cells start at -1 on the first line after Init or Reset.
    if (st->dwLine == 0)
        for (size_t i = 0; i < 2 * (size_t)pixel + 45; ++i)
            store[i] = -1;
    // The two rows overlap by two cells (row B starts where row A's last pixel writes);
    // the output depends on that shared cell, so it stays.
    int16_t* rowA = store;
    int16_t* rowB = store + pixel;
    size_t bit = 0;
    for (uint32_t k = 0; k < lines; ++k) {
        // Even lines read row A as the line above and write row B; odd lines swap them, so the
        // last line's errors carry into the next call.
        const bool even = ((st->dwLine + k) & 1) == 0;
        const int16_t* prev = even ? rowA : rowB;
        int16_t* cur = even ? rowB : rowA;
        const uint8_t* c = s->pInput + (size_t)k * pixel;
        // The line below feeds only the edge test; the chunk's last line uses itself, as the next
        // line has not arrived.
        const uint8_t* nx = (k + 1 < lines) ? c + pixel : c;
        for (uint32_t x = 0; x < pixel; ++x, ++bit) {
            // Inverted so that l measures ink: 0 is white, 255 black.
            const int l = 255 - c[x];
            const int nX = 255 - nx[x];
            int e;
            int u;
            if (x + 1 < pixel) {
                const int nX1 = 255 - nx[x + 1];
                const int cX1 = 255 - c[x + 1];
                // e sums the differences between the pixel, its right neighbour and the two pixels
                // below them; above 70 the pixel takes no error.
                e = std::abs(l - nX) + std::abs(nX1 - cX1) + std::abs(nX1 - nX) + std::abs(l - cX1);
                // Each error is stored one cell to the right of its pixel, so cur[x] is the left
                // neighbour and prev[x], prev[x+1], prev[x+2] are above-left, above and
                // above-right, weighted 7, 1, 5 and 3 over 16.
                u = e > 70 ? 0 : (7 * cur[x] + prev[x] + 3 * prev[x + 2] + 5 * prev[x + 1]) / 16;
            } else {
                e = 2 * std::abs(l - nX);
                // The last column weights prev[x] by 9 in place of the three above-row terms.
                u = e > 70 ? 0 : (7 * cur[x] + 9 * prev[x]) / 16;
            }
            const int v = l + u;
            bool black;
            int err;
            // Outside 0..255 the pixel is decided without passing any error on; otherwise 128 and
            // up is black with error v - 255, so l 100 and u 40 give v 140, black, error -115.
            if (v >= 256) {
                black = true;
                err = 0;
            } else if (v < 0) {
                black = false;
                err = 0;
            } else if (v >= 128) {
                black = true;
                err = v - 255;
            } else {
                black = false;
                err = v;
            }
            // Stored one cell right, where the next pixel reads it as cur[x] and the next line as
            // prev[x+1].
            cur[x + 1] = (int16_t)err;
            // Bits run on across lines without byte alignment, most significant bit first.
            if (!black)
                out[bit >> 3] &= (uint8_t) ~(0x80u >> (bit & 7));
        }
    }
    st->dwLine += lines;
}

void CImageProcess::InitSWGamma(CImageProcess_StageInformation* s)
{
    const auto& p = Params<CImageProcess_SWGammaParameter>(s);
    // Either one gray table or three RGB tables.
    if (p.dwChannels != 1 && p.dwChannels != 3)
        Refuse(s);
}

void CImageProcess::ResetSWGamma(CImageProcess_StageInformation*) {}

void CImageProcess::DoSWGamma(CImageProcess_StageInformation* s)
{
    const auto& p = Params<CImageProcess_SWGammaParameter>(s);
    const uint32_t n = s->dwInputSize;
    if (!Output(s, n))
        return;
    const uint8_t* in = s->pInput;
    uint8_t* out = s->pOutput;
    if (p.dwChannels == 1) {
        const uint8_t* t = p.bGamma[0];
        for (uint32_t i = 0; i < n; ++i)
            out[i] = t[in[i]];
    } else {
        const uint8_t *r = p.bGamma[0], *g = p.bGamma[1], *b = p.bGamma[2];
        uint32_t i = 0;
        for (; i + 3 <= n; i += 3) {
            out[i] = r[in[i]];
            out[i + 1] = g[in[i + 1]];
            out[i + 2] = b[in[i + 2]];
        }
        // Bytes after the last whole triple still use the table of their position in the triple.
        for (; i < n; ++i)
            out[i] = p.bGamma[i % 3][in[i]];
    }
    s->dwOutputSize = n;
}
