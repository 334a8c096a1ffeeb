// JFIF writer: assembles one JFIF file per page from the JPEG pieces a scanner sends. The
// first 1024 bytes of the allocation are kept free so that the finished file's header is
// written in front of the data and the file needs no copy.
#include "VLJFIFWriter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Assembles one JFIF file per page from the JPEG pieces passed to VLJFIFWrite. The first piece is
// either a complete stream, whose header is kept without its SOI, APP0, APP1 and COM segments, or
// bare entropy data. Each later piece adds only its entropy data, and the output always ends in
// one EOI. The first kReserve bytes of the allocation stay zeroed until the finishing call writes
// the header so that it ends exactly where the data begins; pFileStart then moves into the
// reserve, and that marks the record as finished. VLJFIFGetQuantTb scales the standard example
// tables by page size and a level.
unsigned char bDQT_Y[64] = {
    16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55,
    14, 13, 16, 24, 40, 57, 69, 56, 14, 17, 22, 29, 51, 87, 80, 62,
    18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,
};
unsigned char bDQT_C[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
};

const unsigned char HuffmanStuff[432] = {
    0xFF, 0xC4, 0x00, 0x1F, 0x00, 0x00, 0x01, 0x05, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
    0x0B, 0xFF, 0xC4, 0x00, 0xB5, 0x10, 0x00, 0x02, 0x01, 0x03, 0x03, 0x02, 0x04, 0x03, 0x05, 0x05,
    0x04, 0x04, 0x00, 0x00, 0x01, 0x7D, 0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31,
    0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42,
    0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0A, 0x16, 0x17, 0x18,
    0x19, 0x1A, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43,
    0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A,
    0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8,
    0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6,
    0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF1, 0xF2,
    0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFF, 0xC4, 0x00, 0x1F, 0x01, 0x00, 0x03, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02,
    0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0xFF, 0xC4, 0x00, 0xB5, 0x11, 0x00, 0x02,
    0x01, 0x02, 0x04, 0x04, 0x03, 0x04, 0x07, 0x05, 0x04, 0x04, 0x00, 0x01, 0x02, 0x77, 0x00, 0x01,
    0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1, 0xC1, 0x09, 0x23, 0x33, 0x52, 0xF0, 0x15, 0x62,
    0x72, 0xD1, 0x0A, 0x16, 0x24, 0x34, 0xE1, 0x25, 0xF1, 0x17, 0x18, 0x19, 0x1A, 0x26, 0x27, 0x28,
    0x29, 0x2A, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A,
    0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A,
    0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
    0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5,
    0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE2, 0xE3,
    0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA,
};

unsigned char bDHT_Y_DC_L[16] = {
    0x00, 0x01, 0x05, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

unsigned char bDHT_Y_DC_V[256] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
};

unsigned char bDHT_Y_AC_L[16] = {
    0x00, 0x02, 0x01, 0x03, 0x03, 0x02, 0x04, 0x03, 0x05, 0x05, 0x04, 0x04, 0x00, 0x00, 0x01, 0x7D,
};

unsigned char bDHT_Y_AC_V[256] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07,
    0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0,
    0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25, 0x26, 0x27, 0x28,
    0x29, 0x2A, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
    0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
    0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
    0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5,
    0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2,
    0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8,
    0xF9, 0xFA,
};

unsigned char bDHT_C_DC_L[16] = {
    0x00, 0x03, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
};

unsigned char bDHT_C_DC_V[256] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
};

unsigned char bDHT_C_AC_L[16] = {
    0x00, 0x02, 0x01, 0x02, 0x04, 0x04, 0x03, 0x04, 0x07, 0x05, 0x04, 0x04, 0x00, 0x01, 0x02, 0x77,
};

unsigned char bDHT_C_AC_V[256] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71,
    0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1, 0xC1, 0x09, 0x23, 0x33, 0x52, 0xF0,
    0x15, 0x62, 0x72, 0xD1, 0x0A, 0x16, 0x24, 0x34, 0xE1, 0x25, 0xF1, 0x17, 0x18, 0x19, 0x1A, 0x26,
    0x27, 0x28, 0x29, 0x2A, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,
    0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68,
    0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
    0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5,
    0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3,
    0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA,
    0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8,
    0xF9, 0xFA,
};


// Entry k is the natural-order index of zigzag position k; PutQuantTable reads a natural-order
// table through it to emit the entries in the zigzag order a DQT segment stores.
const unsigned char ZzToOrg[64] = {
    0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7, 14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

namespace {

// The largest header BuildHeader writes fits in this reserve: colour is 78 + 2 × 69 + 19 + 432 +
// 14 = 681 bytes, and gray is 78 + 69 + 13 + 216 + 10 = 386.
const int32_t kReserve = 1024;
// The allocation grows in 2 MiB steps. Reserve and VLJFIFWrite keep sizes at or below INT32_MAX
// minus this step, so that adding one step never overflows int32_t.
const int32_t kGrowStep = 0x200000;
// A device stream's header is looked for only in its first bytes, and its EOI only in its
// last bytes: what lies beyond is image data.
const int32_t kHeaderWalkLimit = 1020;
const int32_t kEoiSearch = 130;
// The bytes PutJfifHead writes: SOI 2, APP0 segment 2 + 16, COM segment 2 + 56, giving 78 in all.
const int32_t kJfifHeadSize = 78;
// The array is zero-padded to 54 bytes, and all 54 go into the COM segment, whose length field is
// 56.
const char kComment[54] = "kelvadrv JFIF writer";

// A per-entry upper cap that VLJFIFGetQuantTb applies to luminance entries only; chrominance
// entries are capped at 255 alone.
const unsigned char kLuminanceCeiling[64] = {
    48, 50, 54, 60, 68, 76, 84, 96, 50, 54, 60, 68, 76, 84, 96, 104,
    54, 60, 68, 76, 84, 104, 104, 104, 60, 68, 76, 84, 104, 112, 112, 112,
    68, 76, 84, 104, 120, 120, 120, 120, 76, 84, 104, 120, 120, 120, 128, 128,
    84, 104, 104, 112, 120, 128, 128, 128, 96, 104, 104, 112, 120, 128, 128, 128,
};
// Tables K.1 and K.2 as the quantisation tables start from; bDQT_Y/bDQT_C may be changed.
const unsigned char kLuminanceK1[64] = {
    16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55,
    14, 13, 16, 24, 40, 57, 69, 56, 14, 17, 22, 29, 51, 87, 80, 62,
    18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,
};
const unsigned char kChrominanceK2[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
};

// Tries malloc up to 100 times, 10 µs apart, and returns null when every attempt fails.
unsigned char* AllocateWithRetry(size_t size)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (unsigned char* p = static_cast<unsigned char*>(malloc(size)))
            return p;
        usleep(10);
    }
    return nullptr;
}

bool IsStream(const unsigned char* data, int32_t length)
{
    // A complete stream starts with SOI followed by the FF of another marker; bare entropy data
    // from the device does not.
    return length > 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

// Just past an EOI found within the piece's last bytes, else the piece's end.
int32_t StreamEnd(const unsigned char* data, int32_t length)
{
    // The search window is the last kEoiSearch bytes, scanned backwards, so the last EOI in that
    // window wins. For example, a length of 1000 checks positions 998 down to 870.
    int32_t stop = std::max(0, length - kEoiSearch);
    for (int32_t i = length - 2; i >= stop; --i)
        if (data[i] == 0xFF && data[i + 1] == 0xD9)
            return i + 2;
    return length;
}

uint16_t Word(const unsigned char* p) { return (uint16_t)(p[0] << 8 | p[1]); }

bool IsStandaloneMarker(unsigned char marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9); }

// One marker segment of a stream header: the position of its FF and its length field.
// False at the walk's end: past the limit, or a segment that does not lie inside the data.
bool NextSegment(const unsigned char* data, int32_t end, int32_t limit, int32_t& pos, unsigned char& marker,
    int32_t& length)
{
    // The limit bounds only where a marker may start; a segment found below it must still fit
    // inside end.
    while (pos + 1 < std::min(end, limit)) {
        // FF00 is a stuffed data byte and FFFF is fill, so neither starts a marker; the scan moves
        // on one byte.
        if (data[pos] != 0xFF || data[pos + 1] == 0x00 || data[pos + 1] == 0xFF) {
            ++pos;
            continue;
        }
        // TEM, RST0 to RST7, SOI and EOI carry no length field and are stepped over whole.
        if (IsStandaloneMarker(data[pos + 1])) {
            pos += 2;
            continue;
        }
        if (pos + 4 > end)
            return false;
        marker = data[pos + 1];
        length = Word(data + pos + 2);
        // On success pos still points at the segment's FF. Length counts its own two bytes, so the
        // caller's next segment starts at pos + 2 + length.
        return length >= 2 && pos + 2 + length <= end;
    }
    return false;
}

bool Reserve(_JFIF* record, int64_t needed)
{
    if (needed > INT32_MAX - kGrowStep)
        return false;
    // The loop adds one step at a time until needed is below the size. Only nLength bytes are
    // copied, and pFileStart is reset with pAlloc, which keeps an unfinished record's invariant
    // pFileStart == pAlloc.
    while (needed >= record->nAllocSize) {
        int32_t size = record->nAllocSize + kGrowStep;
        unsigned char* grown = AllocateWithRetry((size_t)size);
        if (!grown)
            return false;
        memcpy(grown, record->pAlloc, (size_t)record->nLength);
        free(record->pAlloc);
        record->pAlloc = record->pFileStart = grown;
        record->nAllocSize = size;
    }
    return true;
}

void CopyOut(_JFIF* record, const unsigned char* data, int32_t length)
{
    // Callers must have called Reserve for this length first; nothing is checked here.
    memcpy(record->pAlloc + record->nLength, data, (size_t)length);
    record->nLength += length;
}

// The output always ends with exactly one EOI: the previous one goes before new data.
void AppendData(_JFIF* record, const unsigned char* data, int32_t length)
{
    unsigned char* out = record->pAlloc;
    // A trailing EOI is removed only when it lies past the zeroed reserve, so the reserve is never
    // shortened.
    if (record->nLength >= kReserve + 2 && out[record->nLength - 2] == 0xFF && out[record->nLength - 1] == 0xD9)
        record->nLength -= 2;
    CopyOut(record, data, length);
    if (length < 2 || data[length - 2] != 0xFF || data[length - 1] != 0xD9) {
        static const unsigned char eoi[2] = {0xFF, 0xD9};
        CopyOut(record, eoi, 2);
    }
}

// Sof points at the segment's FF. Offsets 4, 5, 7 and 9 are precision, height, width and component
// count, and offset 11 is component 1's sampling byte. The length checks make sure these bytes lie
// inside the segment.
void TakeFrameHeader(_JFIF* record, const unsigned char* sof, int32_t length, int32_t heightPosition)
{
    if (length < 8)
        return;
    int32_t components = sof[9];
    if (length < 8 + 3 * components)
        return;
    // Precision times components, for example 8 × 3 = 24 for colour or 8 × 1 = 8 for gray.
    record->nBitsPerPixel = components * sof[4];
    record->nSampling = 0;
    if (record->nBitsPerPixel == 24 && components >= 1) {
        switch (sof[11]) {
        case 0x21: record->nSampling = 1; break;
        case 0x12: record->nSampling = 2; break;
        case 0x22: record->nSampling = 3; break;
        default: break;
        }
    }
    record->nWidth = Word(sof + 7);
    record->nChunkHeight = record->nHeight = Word(sof + 5);
    // Remembered so that Finish can later overwrite the device's line count with the record's
    // nHeight.
    record->nSOFHeightPosition = heightPosition;
}

void AppendFirstStream(_JFIF* record, const unsigned char* data, int32_t length)
{
    // Set before the walk, so Finish keeps this header even when it has no SOF segment.
    record->blDeviceHeader = 1;
    int32_t end = StreamEnd(data, length);
    // Copying starts after the device's SOI, because Finish writes its own SOI in front.
    int32_t copied = 2;
    int32_t pos = 2;
    unsigned char marker = 0;
    int32_t segment = 0;
    while (NextSegment(data, end, kHeaderWalkLimit, pos, marker, segment)) {
        if (marker == 0xDA)
            break;
        // The bytes from copied to pos will land after the current nLength, so the height field, 5
        // bytes into the segment, will sit at nLength + (pos + 5 − copied) within pAlloc.
        if (marker == 0xC0)
            TakeFrameHeader(record, data + pos, segment, record->nLength + (pos + 5 - copied));
        // APP0, APP1 and COM segments are cut out: the bytes before the segment are flushed and
        // copied skips past it, leaving the 78-byte head from Finish as the file's only APP0 and
        // COM.
        if (marker == 0xE0 || marker == 0xE1 || marker == 0xFE) {
            CopyOut(record, data + copied, pos - copied);
            copied = pos + 2 + segment;
        }
        pos += 2 + segment;
    }
    // Everything left, the remaining header segments, SOS and the entropy data, is appended in one
    // go.
    AppendData(record, data + copied, end - copied);
}

// A later complete stream contributes only its entropy-coded data.
bool AppendLaterStream(_JFIF* record, const unsigned char* data, int32_t length)
{
    int32_t end = StreamEnd(data, length);
    int32_t pos = 2;
    unsigned char marker = 0;
    int32_t segment = 0;
    // Unlike the first stream, the whole stream up to end is searched for SOS.
    while (NextSegment(data, end, end, pos, marker, segment)) {
        if (marker == 0xDA) {
            int32_t start = pos + 2 + segment;
            AppendData(record, data + start, end - start);
            return true;
        }
        pos += 2 + segment;
    }
    // A stream with no SOS adds nothing, and VLJFIFWrite returns -1 for it.
    return false;
}

unsigned char* PutSegmentStart(unsigned char* p, unsigned char marker, uint16_t length)
{
    p[0] = 0xFF;
    p[1] = marker;
    PutWordBuffer(length, p + 2);
    return p + 4;
}

unsigned char* PutJfifHead(const _JFIF* record, unsigned char* p)
{
    *p++ = 0xFF;
    *p++ = 0xD8;
    // The APP0 body is "JFIF" with its terminating zero, version 1.0, density unit 1 (dots per
    // inch), both densities, and a 0 × 0 thumbnail.
    p = PutSegmentStart(p, 0xE0, 16);
    memcpy(p, "JFIF", 5);
    p += 5;
    *p++ = 1;
    *p++ = 0;
    *p++ = 1;
    PutWordBuffer(record->wXDensity, p);
    PutWordBuffer(record->wYDensity, p + 2);
    p += 4;
    *p++ = 0;
    *p++ = 0;
    p = PutSegmentStart(p, 0xFE, 56);
    memcpy(p, kComment, sizeof kComment);
    return p + sizeof kComment;
}

unsigned char* PutQuantTable(unsigned char* p, unsigned char id, const unsigned char* table)
{
    // The length is 2 + 1 + 64. The id byte's upper half is 0, which marks 8-bit entries.
    p = PutSegmentStart(p, 0xDB, 67);
    *p++ = id;
    for (int k = 0; k < 64; ++k)
        *p++ = table[ZzToOrg[k]];
    return p;
}

// Header for bare entropy data; its length, or 0 when the record cannot describe a file.
int32_t BuildHeader(const _JFIF* record, unsigned char* header)
{
    static const unsigned char samplingBytes[4] = {0x11, 0x21, 0x12, 0x22};
    bool colour = record->nBitsPerPixel == 24;
    unsigned char* p = PutJfifHead(record, header);
    // The chrominance table gets id 1 and the luminance table id 0; the component specifications
    // below select them by these ids.
    if (colour)
        p = PutQuantTable(p, 1, record->pQuantC);
    p = PutQuantTable(p, 0, record->pQuantY);
    p = PutSegmentStart(p, 0xC0, colour ? 17 : 11);
    *p++ = 8;
    PutWordBuffer((uint16_t)record->nHeight, p);
    PutWordBuffer((uint16_t)record->nWidth, p + 2);
    p += 4;
    if (colour) {
        // Component 1 takes the record's sampling and table 0; components 2 and 3 are 1 × 1 with
        // table 1. NSampling indexes samplingBytes directly, so Finish checks that it is between 0
        // and 3.
        const unsigned char components[9] = {1, samplingBytes[record->nSampling], 0, 2, 0x11, 1, 3, 0x11, 1};
        *p++ = 3;
        memcpy(p, components, sizeof components);
        p += sizeof components;
    } else {
        const unsigned char component[3] = {1, 0x11, 0};
        *p++ = 1;
        memcpy(p, component, sizeof component);
        p += sizeof component;
    }
    // Gray files use only the luminance DC and AC segments, which are the first half of the array.
    size_t huffman = colour ? sizeof HuffmanStuff : sizeof HuffmanStuff / 2;
    memcpy(p, HuffmanStuff, huffman);
    p += huffman;
    if (colour) {
        // The DC/AC table selectors are 0 for component 1 and 1 for the chroma components;
        // spectral range 0 to 63 with approximation 0 makes a single baseline scan.
        const unsigned char scan[10] = {3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0};
        p = PutSegmentStart(p, 0xDA, 12);
        memcpy(p, scan, sizeof scan);
        p += sizeof scan;
    } else {
        const unsigned char scan[6] = {1, 1, 0x00, 0, 63, 0};
        p = PutSegmentStart(p, 0xDA, 8);
        memcpy(p, scan, sizeof scan);
        p += sizeof scan;
    }
    return (int32_t)(p - header);
}

int Finish(_JFIF* record)
{
    // Less than kReserve means no non-empty piece was ever written, since nLength is still 0.
    if (record->nLength < kReserve)
        return -4;
    // The frame header holds 16-bit sizes; a larger one would be cut to a wrong image.
    if (record->nHeight > 0xFFFF)
        return -1;
    unsigned char* reserveEnd = record->pAlloc + kReserve;
    int32_t headerLength = 0;
    if (record->blDeviceHeader) {
        // Only a SOF segment that was really found is patched; a device header without one
        // stays as it came.
        if (record->nHeight > 0 && record->nSOFHeightPosition > 0)
            PutWordBuffer((uint16_t)record->nHeight, record->pAlloc + record->nSOFHeightPosition);
        headerLength = kJfifHeadSize;
        // The head goes into the last 78 bytes of the reserve, directly in front of the kept
        // device header, which starts at kReserve.
        PutJfifHead(record, reserveEnd - headerLength);
    } else {
        bool colour = record->nBitsPerPixel == 24;
        if ((!colour && record->nBitsPerPixel != 8) || !record->pQuantY || (colour && !record->pQuantC)
            || (colour && (record->nSampling < 0 || record->nSampling > 3)) || record->nWidth <= 0
            || record->nWidth > 0xFFFF || record->nHeight <= 0)
            return -1;
        unsigned char header[kReserve];
        headerLength = BuildHeader(record, header);
        // The header is built on the stack and copied so that it ends exactly at the reserve's
        // end, where the data begins.
        memcpy(reserveEnd - headerLength, header, (size_t)headerLength);
    }
    record->pFileStart = reserveEnd - headerLength;
    // For example, 1024 + 50000 bytes with a 681-byte header become a 50681-byte file starting at
    // pAlloc + 343.
    record->nLength = record->nLength - kReserve + headerLength;
    return 1;
}

} // namespace

void PutWordBuffer(uint16_t value, unsigned char* out)
{
    // Big-endian order, as JPEG length and size fields need.
    out[0] = (unsigned char)(value >> 8);
    out[1] = (unsigned char)value;
}

int VLJFIFWrite(_JFIF* record, const unsigned char* data, int32_t length, int32_t finish)
{
    if (!record || finish < 0 || finish > 1 || length < 0)
        return -1;
    // A finished record holds a file, not an assembly in progress.
    if (record->pAlloc && record->pFileStart != record->pAlloc)
        return -1;
    if (finish)
        return Finish(record);
    // An empty piece is accepted and changes nothing.
    if (!data || length == 0)
        return 1;
    if (!record->pAlloc) {
        int64_t blocks = (int64_t)((record->nWidth + 7) / 8) * ((record->nHeight + 7) / 8);
        // Example: a 100000-byte piece for 2480 × 3508 pixels gives 310 × 439 = 136090 blocks,
        // factor 136090 / 135000 + 1 = 2, and 200000 + 2 MiB = 2297152 bytes. This is raised to
        // the 4 MiB minimum.
        int64_t size = std::max<int64_t>((int64_t)length * (blocks / 135000 + 1) + kGrowStep, 0x400000);
        size = std::min<int64_t>(size, INT32_MAX - kGrowStep);
        unsigned char* p = AllocateWithRetry((size_t)size);
        if (!p)
            return -5;
        record->pAlloc = record->pFileStart = p;
        record->nAllocSize = (int32_t)size;
        record->nLength = 0;
    }
    // Max covers the first piece, where nLength is still 0 but kReserve bytes will be used. The +
    // 2 leaves room for the EOI that AppendData may add.
    if (!Reserve(record, (int64_t)std::max(record->nLength, kReserve) + length + 2))
        return -5;
    // The first piece decides the mode. A bare first piece leaves blDeviceHeader at 0, so Finish
    // must build the whole header from the record's fields.
    if (record->nLength == 0) {
        memset(record->pAlloc, 0, kReserve);
        record->nLength = kReserve;
        if (IsStream(data, length))
            AppendFirstStream(record, data, length);
        else
            AppendData(record, data, length);
        return 1;
    }
    if (IsStream(data, length))
        return AppendLaterStream(record, data, length) ? 1 : -1;
    AppendData(record, data, length);
    return 1;
}

void VLJFIFFree(_JFIF* record)
{
    if (!record)
        return;
    free(record->pAlloc);
    // Zeroing the whole record, including densities and quantisation pointers, makes the next
    // VLJFIFWrite allocate afresh; the caller must fill those fields again for a new page.
    memset(record, 0, sizeof *record);
}

int VLJFIFGetQuantTb(int level, int components, int sampling, int width, int height, unsigned char* luminance,
    unsigned char* chrominance)
{
    if (!luminance || !chrominance || (components != 1 && components != 3))
        return -1;
    if (components == 3 && (sampling < 0 || sampling > 3))
        return -1;
    // The constant depends on the sampling: one value for gray and 1 × 1 colour, others for 2 × 1
    // or 1 × 2 and for 2 × 2.
    float constant = 1215000.0f;
    if (components == 3 && (sampling == 1 || sampling == 2))
        constant = 1944000.125f;
    else if (components == 3 && sampling == 3)
        constant = 3645000.0f;
    int64_t blocks = (int64_t)((std::max(width, 0) + 7) / 8) * ((std::max(height, 0) + 7) / 8);
    // Pages under 40000 blocks are treated as 40000, so small pages never get finer tables than
    // this size allows.
    blocks = std::max<int64_t>(blocks, 40000);
    level = std::min(std::max(level, 1), 8);
    // A higher level raises f and gives finer tables; more blocks lower f and give coarser ones.
    float f = constant / (float)blocks * (float)level / 6.0f;
    float g = f > 255.0f ? 255.0f : (f <= 1.0f ? 1.0f : f);
    // R is trunc(g) − 1, so each entry is roughly K divided by g, rounded up. Example: 136090
    // blocks, gray, level 1 gives f = g ≈ 1.488 and r = 0, so the first entry 16 becomes
    // trunc(10.75) = 10.
    float r = f > 1.0f ? std::trunc(g) - 1.0f : 0.0f;
    for (int i = 0; i < 64; ++i) {
        int y = (int)std::trunc((kLuminanceK1[i] + r) / g);
        // Example: 40000 blocks, gray, level 6 gives g = 30.375 and r = 29, so even the largest
        // entry 121 becomes trunc(150 / 30.375) = 4. The floor of 4 holds, and the ceiling then
        // applies.
        y = std::min(std::max(y, 4), 255);
        luminance[i] = (unsigned char)std::min<int>(y, kLuminanceCeiling[i]);
        int c = (int)std::trunc((kChrominanceK2[i] + r) / g);
        chrominance[i] = (unsigned char)std::min(std::max(c, 4), 255);
    }
    return 1;
}
