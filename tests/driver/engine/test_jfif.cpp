// JFIF writer tests: files assembled from device streams and from bare entropy data must
// decode with libjpeg to exactly the pixels of libjpeg's own file of the same data.
#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <random>
#include <ostream>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "VLJFIFWriter.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The manager must stay the first member: libjpeg is given the manager's address as info->err, and
// ThrowToTrap casts that same pointer back to the whole trap.
struct ErrorTrap {
    jpeg_error_mgr manager;
    jmp_buf jump;
};

// Replaces libjpeg's error_exit, which would otherwise end the process. It jumps back to the
// setjmp in Decode, so a file libjpeg rejects yields an empty Image instead.
void ThrowToTrap(j_common_ptr info)
{
    longjmp(reinterpret_cast<ErrorTrap*>(info->err)->jump, 1);
}

struct Image {
    int width = 0, height = 0, components = 0;
    Bytes pixels;
    // Two images are equal only when their size, component count and every decoded byte match.
    bool operator==(const Image& o) const
    {
        return width == o.width && height == o.height && components == o.components && pixels == o.pixels;
    }
};

// Decodes a whole JPEG held in memory into packed rows of width * components bytes. On any libjpeg
// error the result is a default Image with zero width, which the tests detect by comparing against
// a decoded reference.
Image Decode(const unsigned char* data, size_t size)
{
    Image image;
    jpeg_decompress_struct info;
    ErrorTrap trap;
    info.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = ThrowToTrap;
    // The jump target must be armed before the first libjpeg call that can fail. A nonzero return
    // means libjpeg raised an error, so the partly built decoder is released and an empty image
    // returned.
    if (setjmp(trap.jump)) {
        jpeg_destroy_decompress(&info);
        return Image();
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, (unsigned long)size);
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    image.width = (int)info.output_width;
    image.height = (int)info.output_height;
    image.components = info.output_components;
    image.pixels.resize((size_t)image.width * image.height * image.components);
    // Reads one scanline per call straight into its row. output_scanline advances with each read,
    // so it gives both the loop's end and the destination row.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = image.pixels.data() + (size_t)info.output_scanline * image.width * image.components;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return image;
}

Image Decode(const Bytes& b) { return Decode(b.data(), b.size()); }

// libjpeg's own file of a test picture, with the standard Huffman tables, the given
// quantisation tables and component 1 sampled h x v.
Bytes Encode(int width, int height, int components, int h, int v, const unsigned char* quantY,
    const unsigned char* quantC, bool extraMarkers)
{
    // out and size are filled by jpeg_mem_dest with a buffer that libjpeg allocates. The buffer is
    // copied into the result and then released with free.
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = (JDIMENSION)width;
    info.image_height = (JDIMENSION)height;
    info.input_components = components;
    info.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    // jpeg_set_defaults depends on in_color_space and resets the tables and sampling factors, so
    // it must run before the overrides below.
    jpeg_set_defaults(&info);
    unsigned int table[64];
    for (int i = 0; i < 64; ++i)
        table[i] = quantY[i];
    // A scale of 100 keeps the given entries unchanged, and force_baseline TRUE holds them to
    // 1..255. Slot 0 is the luminance table and slot 1 the chrominance table set by the defaults.
    jpeg_add_quant_table(&info, 0, table, 100, TRUE);
    for (int i = 0; i < 64; ++i)
        table[i] = quantC[i];
    jpeg_add_quant_table(&info, 1, table, 100, TRUE);
    // Only the first component's factors are changed; the other components keep the 1x1 set by the
    // defaults.
    info.comp_info[0].h_samp_factor = h;
    info.comp_info[0].v_samp_factor = v;
    jpeg_start_compress(&info, TRUE);
    // Markers can only be written after jpeg_start_compress and before the first scanline. sizeof
    // includes the embedded zeros and the final zero of each literal.
    if (extraMarkers) {
        const char exif[] = "Exif\0\0device data";
        jpeg_write_marker(&info, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif), sizeof exif);
        const char comment[] = "device comment";
        jpeg_write_marker(&info, JPEG_COM, reinterpret_cast<const JOCTET*>(comment), sizeof comment);
    }
    std::vector<unsigned char> row((size_t)width * components);
    // Seeding from the picture's size makes the same dimensions always give the same picture. The
    // noise is masked to 5 bits on top of a smooth ramp.
    std::mt19937 random(width * 31 + height);
    while (info.next_scanline < info.image_height) {
        for (int x = 0; x < width * components; ++x)
            row[x] = (unsigned char)((x * 3 + info.next_scanline * 5) ^ (random() & 0x1F));
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes result(out, out + size);
    free(out);
    return result;
}

// Offset of the entropy-coded data: the byte after the SOS segment.
size_t ScanDataStart(const Bytes& stream)
{
    // The walk starts at 2 to skip SOI. Each segment is 2 marker bytes plus a length that counts
    // itself. An SOS at 300 with length 12 gives data at 314. It returns 0 when no SOS lies inside
    // the stream.
    size_t pos = 2;
    while (pos + 4 <= stream.size()) {
        unsigned char marker = stream[pos + 1];
        size_t length = (size_t)stream[pos + 2] << 8 | stream[pos + 3];
        if (marker == 0xDA)
            return pos + 2 + length;
        pos += 2 + length;
    }
    return 0;
}

size_t CountMarker(const unsigned char* data, size_t size, unsigned char marker)
{
    size_t count = 0;
    // libjpeg stuffs a data byte of FF as FF 00, so the markers counted here cannot appear inside
    // the entropy data the reference encoder writes.
    for (size_t i = 0; i + 1 < size; ++i)
        count += data[i] == 0xFF && data[i + 1] == marker;
    return count;
}

// The copy stays valid after VLJFIFFree releases the record's buffer.
Bytes FileOf(const _JFIF& record)
{
    return Bytes(record.pFileStart, record.pFileStart + record.nLength);
}

// Checks SOI followed by a 16-byte APP0 segment and the big-endian X density at bytes 14-15. The
// APP0 segment ends at byte 19, so a comment marker (FF FE) must begin at byte 20. It also checks
// exactly one SOI and one EOI, with the EOI last.
void ExpectJfifHead(const Bytes& file, uint16_t density)
{
    ASSERT_GT(file.size(), 80u);
    const unsigned char head[] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 0, 1};
    EXPECT_EQ(0, memcmp(file.data(), head, sizeof head));
    EXPECT_EQ(file[14] << 8 | file[15], density);
    EXPECT_EQ(file[20], 0xFF);
    EXPECT_EQ(file[21], 0xFE);
    EXPECT_EQ(file[file.size() - 2], 0xFF);
    EXPECT_EQ(file[file.size() - 1], 0xD9);
    EXPECT_EQ(CountMarker(file.data(), file.size(), 0xD9), 1u);
    EXPECT_EQ(CountMarker(file.data(), file.size(), 0xD8), 1u);
}

// Each case pairs the writer's sampling code 0 to 3 with the h x v factors used to build the
// matching libjpeg reference.
struct BareCase {
    const char* name;
    int bits, sampling, h, v;
};

// Lets gtest print the case's name in failure messages instead of its raw bytes.
void PrintTo(const BareCase& c, std::ostream* out) { *out << c.name; }

class JfifBareTest : public ::testing::TestWithParam<BareCase> {};

// Builds a reference with the writer's own quantisation tables and strips its header and EOI. The
// bare entropy bytes go to the writer in uneven pieces, and its finished file must decode to
// exactly the reference's pixels.
TEST_P(JfifBareTest, BareEntropyDataGetsAHeaderThatDecodesLikeTheReference)
{
    const BareCase& c = GetParam();
    const int width = 123, height = 77;
    unsigned char quantY[64], quantC[64];
    // Level 3, with the component count taken from the bit depth.
    ASSERT_EQ(VLJFIFGetQuantTb(3, c.bits == 24 ? 3 : 1, c.sampling, width, height, quantY, quantC), 1);
    Bytes reference = Encode(width, height, c.bits / 8, c.h, c.v, quantY, quantC, false);
    Image expected = Decode(reference);
    ASSERT_EQ(expected.width, width);

    size_t start = ScanDataStart(reference);
    // end() - 2 drops the reference's EOI, leaving only the entropy-coded bytes.
    Bytes entropy(reference.begin() + (long)start, reference.end() - 2);
    _JFIF record;
    memset(&record, 0, sizeof record);
    // Cutting at thirds splits the data at arbitrary byte positions, so the writer must join the
    // pieces verbatim.
    size_t cut1 = entropy.size() / 3, cut2 = entropy.size() * 2 / 3;
    EXPECT_EQ(VLJFIFWrite(&record, entropy.data(), (int32_t)cut1, 0), 1);
    // A null, empty piece between data pieces must be accepted without changing the data.
    EXPECT_EQ(VLJFIFWrite(&record, nullptr, 0, 0), 1);
    EXPECT_EQ(VLJFIFWrite(&record, entropy.data() + cut1, (int32_t)(cut2 - cut1), 0), 1);
    EXPECT_EQ(VLJFIFWrite(&record, entropy.data() + cut2, (int32_t)(entropy.size() - cut2), 0), 1);
    // The picture fields are filled only after all data pieces and before the closing call (last
    // argument 1) that builds the header from them.
    record.nBitsPerPixel = c.bits;
    record.nWidth = width;
    record.nHeight = height;
    record.wXDensity = record.wYDensity = 300;
    record.nSampling = c.sampling;
    record.pQuantY = quantY;
    record.pQuantC = quantC;
    ASSERT_EQ(VLJFIFWrite(&record, nullptr, 0, 1), 1);
    Bytes file = FileOf(record);
    ExpectJfifHead(file, 300);
    EXPECT_TRUE(Decode(file) == expected);
    EXPECT_EQ(VLJFIFWrite(&record, nullptr, 0, 1), -1) << "a finished record is not finished twice";
    VLJFIFFree(&record);
    // Freeing clears pAlloc, so the record holds no stale pointer afterwards.
    EXPECT_EQ(record.pAlloc, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Samplings, JfifBareTest,
    ::testing::Values(BareCase{"Gray", 8, 0, 1, 1}, BareCase{"Colour1x1", 24, 0, 1, 1},
        BareCase{"Colour2x1", 24, 1, 2, 1}, BareCase{"Colour1x2", 24, 2, 1, 2},
        BareCase{"Colour2x2", 24, 3, 2, 2}),
    [](const ::testing::TestParamInfo<BareCase>& info) { return std::string(info.param.name); });

TEST(JfifWriter, OneDeviceStreamKeepsItsHeaderWithoutApplicationAndCommentSegments)
{
    Bytes stream = Encode(200, 64, 3, 2, 2, bDQT_Y, bDQT_C, true);
    Image expected = Decode(stream);
    ASSERT_EQ(expected.height, 64);
    // Bytes after the device's EOI are not part of the page.
    Bytes piece = stream;
    piece.insert(piece.end(), {0x00, 0x12, 0x34});
    _JFIF record;
    memset(&record, 0, sizeof record);
    ASSERT_EQ(VLJFIFWrite(&record, piece.data(), (int32_t)piece.size(), 0), 1);
    // The writer reads depth, sampling, width and line count from the device stream's own SOF.
    // Here the chunk height is the full 64 lines, since the page is one stream.
    EXPECT_EQ(record.blDeviceHeader, 1);
    EXPECT_EQ(record.nBitsPerPixel, 24);
    EXPECT_EQ(record.nSampling, 3);
    EXPECT_EQ(record.nWidth, 200);
    EXPECT_EQ(record.nChunkHeight, 64);
    record.wXDensity = record.wYDensity = 200;
    ASSERT_EQ(VLJFIFWrite(&record, nullptr, 0, 1), 1);
    Bytes file = FileOf(record);
    ExpectJfifHead(file, 200);
    EXPECT_EQ(CountMarker(file.data(), file.size(), 0xE1), 0u);
    EXPECT_EQ(CountMarker(file.data(), file.size(), 0xE0), 1u);
    // std::end(...) - 1 drops the literal's terminating zero from the search pattern.
    EXPECT_EQ(std::search(file.begin(), file.end(), std::begin("device comment"), std::end("device comment") - 1),
        file.end());
    // The last 100 bytes match, so the entropy data and EOI were copied unchanged and the stray
    // tail after the device's EOI was dropped.
    EXPECT_TRUE(std::equal(stream.end() - 100, stream.end(), file.end() - 100));
    EXPECT_TRUE(Decode(file) == expected);
    VLJFIFFree(&record);
}

// The device sends a page as chunk streams that continue one entropy-coded segment; the
// first chunk's SOF names only its own lines until the page's height is patched in.
TEST(JfifWriter, ChunkStreamsJoinIntoOneFileWithThePagesHeight)
{
    const int width = 96, height = 160;
    Bytes whole = Encode(width, height, 1, 1, 1, bDQT_Y, bDQT_C, true);
    Image expected = Decode(whole);
    size_t start = ScanDataStart(whole);
    Bytes header(whole.begin(), whole.begin() + (long)start);
    Bytes entropy(whole.begin() + (long)start, whole.end() - 2);
    // The chunk height in the first stream's SOF.
    Bytes firstHeader = header;
    // In an SOF0 segment the height follows FF C0, the 2-byte length and the 1-byte precision, at
    // i + 5 and i + 6. The bound i + 8 keeps both writes inside the header.
    for (size_t i = 2; i + 8 < firstHeader.size(); ++i)
        if (firstHeader[i] == 0xFF && firstHeader[i + 1] == 0xC0) {
            firstHeader[i + 5] = 0;
            firstHeader[i + 6] = 16;
        }
    // Four cut points give three chunks: a quarter, a quarter and a half of the entropy data.
    size_t cuts[] = {0, entropy.size() / 4, entropy.size() / 2, entropy.size()};
    _JFIF record;
    memset(&record, 0, sizeof record);
    for (int k = 0; k < 3; ++k) {
        // Each chunk is a complete stream with a header and its own EOI. Only the first chunk's
        // SOF carries the 16-line chunk height.
        Bytes chunk = k == 0 ? firstHeader : header;
        chunk.insert(chunk.end(), entropy.begin() + (long)cuts[k], entropy.begin() + (long)cuts[k + 1]);
        chunk.insert(chunk.end(), {0xFF, 0xD9});
        ASSERT_EQ(VLJFIFWrite(&record, chunk.data(), (int32_t)chunk.size(), 0), 1);
    }
    EXPECT_EQ(record.nChunkHeight, 16);
    // Without the page height of 160 patched into the SOF, the file would announce only 16 lines.
    record.nHeight = height;
    ASSERT_EQ(VLJFIFWrite(&record, nullptr, 0, 1), 1);
    Bytes file = FileOf(record);
    // Density 0 because the record was zeroed and the densities were never set.
    ExpectJfifHead(file, 0);
    EXPECT_TRUE(Decode(file) == expected);
    VLJFIFFree(&record);
}

TEST(JfifWriter, DeviceHeaderWithoutFrameSegmentIsNeverPatched)
{
    // SOI, a SOS segment, four data bytes, EOI: no SOF anywhere.
    const unsigned char piece[] = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00,
        0x12, 0x34, 0x56, 0x78, 0xFF, 0xD9};
    _JFIF record;
    memset(&record, 0, sizeof record);
    ASSERT_EQ(VLJFIFWrite(&record, piece, sizeof piece, 0), 1);
    EXPECT_EQ(record.nSOFHeightPosition, 0);
    record.nHeight = 0x4242;
    ASSERT_EQ(VLJFIFWrite(&record, nullptr, 0, 1), 1);
    Bytes file = FileOf(record);
    // 78 header bytes from the writer, followed by the piece without its own SOI: 78 + 16 = 94
    // bytes. The height 0x4242 appears nowhere.
    ASSERT_EQ(file.size(), 78 + sizeof piece - 2);
    EXPECT_EQ(0, memcmp(file.data() + 78, piece + 2, sizeof piece - 2));
    VLJFIFFree(&record);
}

TEST(JfifWriter, HeaderWalkStaysInsideThePiece)
{
    // A segment whose length runs far past the piece, then nothing else.
    const unsigned char piece[] = {0xFF, 0xD8, 0xFF, 0xC0, 0xFF, 0xFF, 0x08, 0x00};
    _JFIF record;
    memset(&record, 0, sizeof record);
    ASSERT_EQ(VLJFIFWrite(&record, piece, sizeof piece, 0), 1);
    EXPECT_EQ(record.nSOFHeightPosition, 0);
    EXPECT_EQ(record.nWidth, 0);
    // A later stream without a scan segment has no data to give.
    EXPECT_EQ(VLJFIFWrite(&record, piece, sizeof piece, 0), -1);
    VLJFIFFree(&record);
}

TEST(JfifWriter, RefusedRecordsAndArguments)
{
    unsigned char data[16] = {1, 2, 3};
    struct Case {
        const char* name;
        int bits, sampling, width, height;
        bool quantY;
        int expected;
    };
    // Each record first receives 16 data bytes, so only the picture fields decide the result. The
    // SOF stores width and height in 16 bits, which is why 65536 and 70000 are refused.
    const Case cases[] = {
        {"gray", 8, 0, 10, 10, true, 1},
        {"sixteen bits", 16, 0, 10, 10, true, -1},
        {"no luminance table", 8, 0, 10, 10, false, -1},
        {"sampling outside 0..3", 24, 4, 10, 10, true, -1},
        {"height above 65535", 8, 0, 10, 70000, true, -1},
        {"width above 65535", 24, 0, 65536, 10, true, -1},
    };
    for (const Case& c : cases) {
        _JFIF record;
        memset(&record, 0, sizeof record);
        ASSERT_EQ(VLJFIFWrite(&record, data, sizeof data, 0), 1);
        record.nBitsPerPixel = c.bits;
        record.nSampling = c.sampling;
        record.nWidth = c.width;
        record.nHeight = c.height;
        record.pQuantY = c.quantY ? bDQT_Y : nullptr;
        record.pQuantC = bDQT_C;
        EXPECT_EQ(VLJFIFWrite(&record, nullptr, 0, 1), c.expected) << c.name;
        VLJFIFFree(&record);
    }
    _JFIF empty;
    memset(&empty, 0, sizeof empty);
    // Closing a record that never received data gives -4. A flag of -1 and a null record each give
    // -1, and freeing a null record must simply return.
    EXPECT_EQ(VLJFIFWrite(&empty, nullptr, 0, 1), -4);
    EXPECT_EQ(VLJFIFWrite(&empty, data, 3, -1), -1);
    EXPECT_EQ(VLJFIFWrite(nullptr, data, 3, 0), -1);
    VLJFIFFree(nullptr);
}

TEST(JfifQuantTables, LevelsSamplingAndBlockFloor)
{
    unsigned char y[64], c[64], y2[64], c2[64];
    // Level 8, 2x2 colour, 40000 blocks: f = 121.5, every entry at the floor of 4.
    ASSERT_EQ(VLJFIFGetQuantTb(8, 3, 3, 100, 100, y, c), 1);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(y[i], 4);
        EXPECT_EQ(c[i], 4);
    }
    // Level 0 is level 1; any image of up to 40000 blocks counts as 40000.
    ASSERT_EQ(VLJFIFGetQuantTb(0, 1, 0, 100, 100, y, c), 1);
    ASSERT_EQ(VLJFIFGetQuantTb(1, 1, 0, 1600, 1600, y2, c2), 1);
    EXPECT_EQ(0, memcmp(y, y2, 64));
    EXPECT_EQ(0, memcmp(c, c2, 64));
    // A very large page: the standard tables themselves.
    ASSERT_EQ(VLJFIFGetQuantTb(1, 1, 0, 20000, 20000, y, c), 1);
    // Indexing is row by row, so 6 * 8 + 5 is row 6, column 5 of the standard luminance table,
    // which holds 121.
    EXPECT_EQ(y[0], 16);
    EXPECT_EQ(y[6 * 8 + 5], 121);
    EXPECT_EQ(y[63], 99);
    EXPECT_EQ(c[0], 17);
    EXPECT_EQ(c[63], 99);
    // Refused: two components, sampling code 4, and a null luminance table.
    EXPECT_EQ(VLJFIFGetQuantTb(3, 2, 0, 10, 10, y, c), -1);
    EXPECT_EQ(VLJFIFGetQuantTb(3, 3, 4, 10, 10, y, c), -1);
    EXPECT_EQ(VLJFIFGetQuantTb(3, 3, 0, 10, 10, nullptr, c), -1);
}

} // namespace
