// JFIF writer: joins the JPEG pieces a scanner sends for one page into one baseline JFIF
// file, keeping the device's own header or building one from the page's parameters; and
// the quantisation tables the driver hands to scanners that take them from the host.
#ifndef VLJFIFWRITER_H
#define VLJFIFWRITER_H

#include <cstdint>

// The caller zero-fills the record before the first piece of a page and frees it with
// VLJFIFFree once the finished file has been used.
struct _JFIF {
    unsigned char* pFileStart;  // first byte of the file inside the allocation
    int32_t nLength;            // bytes in use from pFileStart (the header reserve included)
    int32_t nAllocSize;
    int32_t nBitsPerPixel;      // 8 or 24
    int32_t nWidth;
    int32_t nHeight;
    int32_t nChunkHeight;       // line count in the SOF segment of the device's first piece
    uint16_t wXDensity;         // dots per inch
    uint16_t wYDensity;
    int32_t nSampling;          // 0: 1x1, 1: 2x1, 2: 1x2, 3: 2x2 (component 1)
    const unsigned char* pQuantY;  // 64 entries, natural order
    const unsigned char* pQuantC;
    unsigned char* pAlloc;
    int32_t blDeviceHeader;     // the first piece was a complete stream whose header is kept
    int32_t nSOFHeightPosition; // offset of the kept SOF height field from pAlloc; 0 when none
};

// Results: 1 success; -1 invalid arguments or parameters (also a size above 65535 that a
// JPEG header cannot hold, and a later stream without a scan segment); -4 finishing
// without data; -5 no memory.
int VLJFIFWrite(_JFIF* record, const unsigned char* data, int32_t length, int32_t finish);
void VLJFIFFree(_JFIF* record);
void PutWordBuffer(uint16_t value, unsigned char* out);
int VLJFIFGetQuantTb(int level, int components, int sampling, int width, int height, unsigned char* luminance,
    unsigned char* chrominance);

// The JPEG tables of the driver; loaded with the example tables of the JPEG standard.
extern unsigned char bDQT_Y[64];
extern unsigned char bDQT_C[64];
extern unsigned char bDHT_Y_DC_L[16];
extern unsigned char bDHT_Y_DC_V[256];
extern unsigned char bDHT_Y_AC_L[16];
extern unsigned char bDHT_Y_AC_V[256];
extern unsigned char bDHT_C_DC_L[16];
extern unsigned char bDHT_C_DC_V[256];
extern unsigned char bDHT_C_AC_L[16];
extern unsigned char bDHT_C_AC_V[256];

// Four DHT segments with the typical Huffman tables (luminance DC, luminance AC,
// chrominance DC, chrominance AC); a gray file uses the first 216 bytes.
extern const unsigned char HuffmanStuff[432];
extern const unsigned char ZzToOrg[64];

#endif
