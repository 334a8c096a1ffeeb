// PDF writer of the export thread over PoDoFo (see PdfPageWriter.h).
#include "PdfPageWriter.h"

#include "JpegHeader.h"
#include "PageImageFile.h"

#include <FreeImage.h>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <podofo/podofo.h>
#include <unistd.h>
#include <vector>

using namespace PoDoFo;

namespace {

// Both the reads of a page file and the output buffer work in 1 MiB blocks.
constexpr int blockSize = 1 << 20;

// A page file read in large blocks and handed out in the small chunks PoDoFo asks for.
class BlockFileStream : public PdfInputStream
{
public:
    BlockFileStream(const QString &path, QByteArray &buffer)
        : m_fd(::open(path.toUtf8().constData(), O_RDONLY | O_CLOEXEC)), m_buffer(buffer)
    {
        // The buffer belongs to the writer and is reused page after page, so it is resized only
        // when its size differs.
        if (m_buffer.size() != blockSize)
            m_buffer.resize(blockSize);
        if (m_fd >= 0)
            ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    ~BlockFileStream() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isOpen() const { return m_fd >= 0; }

    // Copies up to `length` bytes, refilling the block whenever it is used up and retrying reads
    // cut short by a signal. It returns fewer bytes only at end of file, and -1 on a read error.
    // For example, 4096-byte requests empty one block in 256 calls.
    pdf_long Read(char *buffer, pdf_long length, pdf_long * = nullptr) override
    {
        pdf_long done = 0;
        while (done < length) {
            if (m_offset == m_filled) {
                ssize_t n;
                do
                    n = ::read(m_fd, m_buffer.data(), size_t(m_buffer.size()));
                while (n < 0 && errno == EINTR);
                if (n < 0)
                    return -1;
                if (n == 0)
                    break;
                m_filled = n;
                m_offset = 0;
            }
            const pdf_long count = std::min<pdf_long>(length - done, pdf_long(m_filled - m_offset));
            std::memcpy(buffer + done, m_buffer.constData() + m_offset, size_t(count));
            m_offset += count;
            done += count;
        }
        return done;
    }

private:
    int m_fd;
    QByteArray &m_buffer;
    ssize_t m_filled = 0;
    ssize_t m_offset = 0;
};

} // namespace

// The document's file, written in large blocks.
class PdfBlockDevice : public PdfOutputDevice
{
public:
    // The file is opened for writing only, without O_CREAT or O_TRUNC, because createTempFile has
    // already made it.
    explicit PdfBlockDevice(const QString &path)
        : m_fd(::open(path.toUtf8().constData(), O_WRONLY | O_CLOEXEC)), m_buffer(blockSize)
    {
        if (m_fd < 0)
            m_errno = errno;
    }
    ~PdfBlockDevice() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isOpen() const { return m_fd >= 0; }
    // The system's error number of the first failure; 0 when it gave none.
    int error() const { return m_errno; }

    // Writes what is buffered and closes the file; false when any write failed.
    bool close()
    {
        // The file is closed even when the flush failed. A flush failure has already set m_errno,
        // so only a close failure after a good flush is recorded here. Setting m_fd to -1 stops
        // the destructor from closing the file again.
        const bool flushed = m_fd >= 0 && flushBuffer();
        const bool closed = m_fd >= 0 && ::close(m_fd) == 0;
        if (flushed && !closed && m_errno == 0)
            m_errno = errno;
        m_fd = -1;
        return flushed && closed && !m_failed;
    }

    size_t GetLength() const override { return m_length; }
    size_t Tell() const override { return m_position; }

    void Print(const char *format, ...) override
    {
        // Measuring the text consumes the argument list, so the list is started again for
        // formatting.
        va_list args;
        va_start(args, format);
        const long length = PrintVLen(format, args);
        va_end(args);
        va_start(args, format);
        PrintV(format, length, args);
        va_end(args);
    }

    void PrintV(const char *format, long length, va_list args) override
    {
        // `length` excludes the terminator, so one extra byte holds the one vsnprintf writes, and
        // only `length` bytes go out.
        std::vector<char> text(size_t(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        Write(text.data(), size_t(length));
    }

    // A chunk that no longer fits first flushes the buffer. A chunk at least as big as the buffer
    // then goes straight to the file, and anything smaller is copied in. For example, with 10
    // bytes free, a 100-byte write flushes and then lands at offset 0. Failures raise a PdfError,
    // which the writer's methods catch.
    void Write(const char *data, size_t length) override
    {
        if (m_used + length > m_buffer.size()) {
            if (!flushBuffer())
                PODOFO_RAISE_ERROR(ePdfError_InvalidHandle);
        }
        if (length >= m_buffer.size()) {
            if (!writeAll(data, length))
                PODOFO_RAISE_ERROR(ePdfError_InvalidHandle);
        } else {
            std::memcpy(m_buffer.data() + m_used, data, length);
            m_used += length;
        }
        // Position and length follow the logical file, even though bytes may still sit in the
        // buffer. Length is the largest position ever reached, so seeking back does not shrink it.
        m_position += length;
        m_length = std::max(m_length, m_position);
    }

    size_t Read(char *, size_t) override
    {
        // The device is write-only; reading back is a logic error.
        PODOFO_RAISE_ERROR(ePdfError_InternalLogic);
    }

    void Seek(size_t offset) override
    {
        // Buffered bytes belong at the old position, so they are written before the file offset
        // moves.
        if (!flushBuffer())
            PODOFO_RAISE_ERROR(ePdfError_InvalidHandle);
        if (::lseek(m_fd, off_t(offset), SEEK_SET) < 0) {
            if (m_errno == 0)
                m_errno = errno;
            PODOFO_RAISE_ERROR(ePdfError_InvalidHandle);
        }
        m_position = offset;
    }

    void Flush() override
    {
        if (!flushBuffer())
            PODOFO_RAISE_ERROR(ePdfError_InvalidHandle);
    }

private:
    // The loop handles partial writes. A write of zero bytes counts as a failure, so the loop
    // cannot spin. Once m_failed is set, every later write is refused and the first error stays
    // the reported one.
    bool writeAll(const char *data, size_t length)
    {
        while (length > 0 && !m_failed) {
            const ssize_t n = ::write(m_fd, data, length);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (n < 0 && m_errno == 0)
                    m_errno = errno;
                m_failed = true;
                break;
            }
            data += n;
            length -= size_t(n);
        }
        return !m_failed;
    }

    bool flushBuffer()
    {
        const bool ok = writeAll(m_buffer.data(), m_used);
        // The buffer is emptied even when the write failed; m_failed then refuses any further
        // writes.
        m_used = 0;
        return ok;
    }

    int m_fd;
    std::vector<char> m_buffer;
    size_t m_used = 0;
    size_t m_position = 0;
    size_t m_length = 0;
    bool m_failed = false;
    int m_errno = 0;
};

namespace {

// Hands a decoded page to PoDoFo row by row, top row first, each row packed to whole bytes, so
// the page's samples are never held twice.
class BitmapRowStream : public PdfInputStream
{
public:
    // Each RGB row takes 3 bytes per pixel. A grey row packs its bits into whole bytes; for
    // example, width 2550 at 1 bpp gives (2550+7)/8 = 319 bytes. m_offset starts at the row's end,
    // so the first Read fills row 0.
    BitmapRowStream(FIBITMAP *bitmap, bool rgb)
        : m_bitmap(bitmap), m_rgb(rgb), m_width(FreeImage_GetWidth(bitmap)),
          m_height(FreeImage_GetHeight(bitmap)),
          m_rowBytes(rgb ? m_width * 3 : (m_width * FreeImage_GetBPP(bitmap) + 7) / 8),
          m_row(int(m_rowBytes), '\0'), m_offset(m_rowBytes)
    {
    }

    // Hands out bytes across row boundaries and returns fewer than `length` only after the last
    // row.
    pdf_long Read(char *buffer, pdf_long length, pdf_long * = nullptr) override
    {
        pdf_long done = 0;
        while (done < length) {
            if (m_offset == m_rowBytes) {
                if (m_nextRow == m_height)
                    break;
                fillRow(m_nextRow++);
                m_offset = 0;
            }
            const pdf_long n = std::min<pdf_long>(length - done, pdf_long(m_rowBytes - m_offset));
            std::memcpy(buffer + done, m_row.constData() + m_offset, size_t(n));
            m_offset += unsigned(n);
            done += n;
        }
        return done;
    }

private:
    void fillRow(unsigned top)
    {
        // FreeImage stores rows bottom-up, so the PDF's row `top` is scan line height−1−top.
        const BYTE *line = FreeImage_GetScanLine(m_bitmap, int(m_height - 1 - top));
        char *out = m_row.data();
        if (!m_rgb) {
            // Only m_rowBytes are copied, so the scan line's padding to a 32-bit boundary is
            // dropped.
            std::memcpy(out, line, m_rowBytes);
            return;
        }
        // FreeImage's byte order within a pixel is given by the FI_RGBA indices, while the PDF
        // needs red, green, blue.
        for (unsigned x = 0; x < m_width; ++x, line += 3) {
            *out++ = char(line[FI_RGBA_RED]);
            *out++ = char(line[FI_RGBA_GREEN]);
            *out++ = char(line[FI_RGBA_BLUE]);
        }
    }

    FIBITMAP *m_bitmap;
    bool m_rgb;
    unsigned m_width;
    unsigned m_height;
    unsigned m_rowBytes;
    QByteArray m_row;
    unsigned m_nextRow = 0;
    unsigned m_offset; // into m_row; at its end when the next row is due
};

// PoDoFo's own page creation looks up the last page through the whole page list for every new
// page, which makes a long export quadratic. Pages only ever go to the end here, so each one is
// hung straight into the root page node: its /Kids grows by one and its /Count by one.
void appendPage(PdfStreamedDocument &document, PdfPage &page)
{
    PdfObject *root = document.GetPagesTree()->GetObject();
    PdfDictionary &node = root->GetDictionary();
    if (!node.HasKey(PdfName("Kids")))
        node.AddKey(PdfName("Kids"), PdfArray());
    node.GetKey(PdfName("Kids"))->GetArray().push_back(page.GetObject()->Reference());
    // For example, a /Count of 41 becomes 42 as the 42nd reference goes into /Kids.
    const pdf_int64 count = node.HasKey(PdfName("Count")) ? node.GetKey(PdfName("Count"))->GetNumber() : 0;
    node.AddKey(PdfName("Count"), PdfVariant(count + 1));
    // The page points back at the root node, which the page tree requires of every leaf.
    page.GetObject()->GetDictionary().AddKey(PdfName("Parent"), root->Reference());
}

void placeImage(PdfStreamedDocument &document, PdfImage &image, unsigned width, unsigned height,
                double dpiX, double dpiY)
{
    // Page size in points is the pixel count × 72 / dpi; for example, 2480 px at 300 dpi gives
    // 595.2 pt. Scaling the image by points per pixel makes it fill the page exactly.
    const double pageWidth = width * 72.0 / dpiX;
    const double pageHeight = height * 72.0 / dpiY;
    PdfPage page(PdfRect(0, 0, pageWidth, pageHeight), &document);
    appendPage(document, page);
    PdfPainter painter;
    painter.SetPage(&page);
    painter.DrawImage(0, 0, &image, pageWidth / width, pageHeight / height);
    painter.FinishPage();
}

} // namespace

PdfPageWriter::PdfPageWriter(const QString &outputFile) : PageWriter(outputFile) {}

PdfPageWriter::~PdfPageWriter()
{
    discardDocument();
}

bool PdfPageWriter::begin()
{
    if (!createTempFile())
        return false;
    // The device is created before the try so that the catch can report its error number.
    m_device.reset(new PdfBlockDevice(tempFile()));
    try {
        // An unopened device is turned into a PdfError so that both failures take one path: report
        // the error number, then abort, which discards the document and removes the temporary
        // file.
        if (!m_device->isOpen())
            PODOFO_RAISE_ERROR(ePdfError_FileNotFound);
        m_document.reset(new PdfStreamedDocument(m_device.get()));
        return true;
    } catch (const PdfError &) {
        createFailed(m_device->error());
        abort();
        return false;
    }
}

bool PdfPageWriter::writePage(const QString &pagePath)
{
    if (!m_document)
        return false;
    try {
        // The JPEG path returns false only before it has written anything, for example when the
        // header is unread, the samples are not 8-bit or the file does not open. The page is then
        // decoded instead.
        if (brvPageFormat(pagePath) == FIF_JPEG && addJpegPage(pagePath))
            return true;
        return addDecodedPage(pagePath);
    } catch (const PdfError &) {
        // A PdfError that did not come from the device leaves its error number at 0, reported as
        // an unknown reason.
        return writeFailed(m_device->error());
    }
}

bool PdfPageWriter::addJpegPage(const QString &pagePath)
{
    JpegHeader header;
    // Only 8-bit samples with 1, 3 or 4 components map onto Gray, RGB or CMYK and can be passed
    // through undecoded.
    if (!brvReadJpegHeader(pagePath, header) || header.precision != 8 || header.width == 0
        || header.height == 0
        || (header.components != 1 && header.components != 3 && header.components != 4))
        return false;
    BlockFileStream stream(pagePath, m_readBuffer);
    if (!stream.isOpen())
        return false;

    PdfImage image(m_document.get(), "Im");
    if (header.components == 1) {
        image.SetImageColorSpace(ePdfColorSpace_DeviceGray);
    } else if (header.components == 3) {
        image.SetImageColorSpace(ePdfColorSpace_DeviceRGB);
    } else {
        image.SetImageColorSpace(ePdfColorSpace_DeviceCMYK);
        // With the Adobe marker, each of the four components gets the Decode range [1 0], so
        // sample 0 reads as full ink and 255 as none.
        if (header.adobe) {
            PdfArray decode;
            for (int i = 0; i < 4; ++i) {
                decode.push_back(static_cast<pdf_int64>(1));
                decode.push_back(static_cast<pdf_int64>(0));
            }
            image.GetObject()->GetDictionary().AddKey(PdfName("Decode"), decode);
        }
    }
    // The dictionary goes out before the data in a streamed document, so the filter is named
    // first and the file's bytes follow untouched.
    image.GetObject()->GetDictionary().AddKey(PdfName::KeyFilter, PdfName("DCTDecode"));
    image.SetImageDataRaw(header.width, header.height, 8, &stream);
    // Without a JFIF density, the header's default of 72 dpi makes one pixel one point.
    placeImage(*m_document, image, header.width, header.height, header.dpiX, header.dpiY);
    return true;
}

bool PdfPageWriter::addDecodedPage(const QString &pagePath)
{
    FIBITMAP *bitmap = brvLoadPage(pagePath);
    if (!bitmap) {
        return pageUnreadable(pagePath);
    }
    const double dpiX = brvDpiFromDotsPerMeter(FreeImage_GetDotsPerMeterX(bitmap));
    const double dpiY = brvDpiFromDotsPerMeter(FreeImage_GetDotsPerMeterY(bitmap));

    // Grey pages keep their bits as they are (an inverted grey ramp through Decode); every
    // other page becomes 8-bit RGB, which holds its pixel values exactly.
    if (FreeImage_GetImageType(bitmap) != FIT_BITMAP) {
        // Non-standard types such as 16-bit or float samples are converted to 8 bits per channel
        // with linear scaling (TRUE).
        FIBITMAP *standard = FreeImage_ConvertToType(bitmap, FIT_BITMAP, TRUE);
        FreeImage_Unload(bitmap);
        bitmap = standard;
    }
    // A failed conversion leaves bitmap null. These defaults then keep `grey` false and skip the
    // next conversion, so the page is reported unreadable below.
    const unsigned bpp = bitmap ? FreeImage_GetBPP(bitmap) : 0;
    const FREE_IMAGE_COLOR_TYPE colorType = bitmap ? FreeImage_GetColorType(bitmap) : FIC_RGB;
    // Grey means at most 8 bits with a grey palette, such as a 1-bit scan, and keeps its bit
    // depth. Anything else that is not 24-bit is converted, so a 32-bit RGBA page loses its alpha.
    const bool grey = bpp <= 8 && (colorType == FIC_MINISBLACK || colorType == FIC_MINISWHITE);
    if (bitmap && !grey && bpp != 24) {
        FIBITMAP *rgb = FreeImage_ConvertTo24Bits(bitmap);
        FreeImage_Unload(bitmap);
        bitmap = rgb;
    }
    if (!bitmap) {
        return pageUnreadable(pagePath);
    }

    const unsigned width = FreeImage_GetWidth(bitmap);
    const unsigned height = FreeImage_GetHeight(bitmap);
    bool placed = false;
    try {
        PdfImage image(m_document.get(), "Im");
        if (grey) {
            image.SetImageColorSpace(ePdfColorSpace_DeviceGray);
            // In a MINISWHITE bitmap 0 is white, and Decode [1 0] reverses the grey ramp to match.
            if (colorType == FIC_MINISWHITE) {
                PdfArray decode;
                decode.push_back(static_cast<pdf_int64>(1));
                decode.push_back(static_cast<pdf_int64>(0));
                image.GetObject()->GetDictionary().AddKey(PdfName("Decode"), decode);
            }
        } else {
            image.SetImageColorSpace(ePdfColorSpace_DeviceRGB);
        }
        // The stream reads straight from the bitmap while SetImageData runs, so the bitmap stays
        // loaded until then.
        BitmapRowStream rows(bitmap, !grey);
        image.SetImageData(width, height, grey ? bpp : 8, &rows);
        placeImage(*m_document, image, width, height, dpiX, dpiY);
        placed = true;
    } catch (...) {
        FreeImage_Unload(bitmap);
        throw;
    }
    FreeImage_Unload(bitmap);
    return placed;
}

bool PdfPageWriter::closeDocument()
{
    if (!m_document)
        return false;
    try {
        // Close writes the document's remaining objects and its end through the device; any
        // failure there raises a PdfError.
        m_document->Close();
    } catch (const PdfError &) {
        writeFailed(m_device->error());
        discardDocument();
        return false;
    }
    // The document is released before the device is closed, since it writes through the device.
    m_document.reset();
    const bool closed = m_device->close();
    // The error number is read before the device is destroyed.
    const int err = m_device->error();
    m_device.reset();
    // writeFailed always returns false, so this yields false with the error recorded whenever the
    // close failed.
    return closed || writeFailed(err);
}

void PdfPageWriter::discardDocument()
{
    // The document goes first because it refers to the device; destroying them in the other order
    // would leave it pointing at a freed device.
    m_document.reset();
    m_device.reset();
}
