// TIFF writer of the export thread over libtiff (see TiffPageWriter.h).
#include "TiffPageWriter.h"

#include "JpegHeader.h"
#include "PageImageFile.h"

#include <FreeImage.h>
#include <QByteArray>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tiffio.h>

namespace {

// libtiff error handler set up in begin. It reports errno to the writer passed as user data, and
// returning 1 keeps libtiff from also calling its global handler.
int noteTiffError(TIFF *, void *writer, const char *, const char *, va_list)
{
    static_cast<TiffPageWriter *>(writer)->noteTiffFailure(errno);
    return 1;
}

// Warnings are dropped the same way and do not fail the page.
int ignoreTiffWarning(TIFF *, void *, const char *, const char *, va_list)
{
    return 1;
}

// What a page becomes in the file.
enum class PageKind { Bilevel, Grey, Colour };

// JPEG quality for decoded grey and colour pages, on libtiff's 0–100 scale.
constexpr int jpegQuality = 75;
// Rows per strip aim at strips of about this many uncompressed bytes.
constexpr tmsize_t stripBytes = 256 * 1024;

// Whether a TIFF reader takes the JPEG file as the strip of a JPEG-compressed page: baseline,
// 8-bit, grey or YCbCr, with the sampling a TIFF page can state (the chroma at full rate, the
// luma at 1, 2 or 4 times it and vertically no finer than horizontally).
bool carriesAsIs(const JpegHeader &header)
{
    // Rejects progressive, non-8-bit and empty images; any of these makes the page go through
    // decoding instead.
    if (!header.baseline || header.precision != 8 || header.width == 0 || header.height == 0)
        return false;
    const auto allowed = [](int f) { return f == 1 || f == 2 || f == 4; };
    // A grey JPEG must not be subsampled at all.
    if (header.components == 1)
        return header.hSampling[0] == 1 && header.vSampling[0] == 1;
    if (!header.isYCbCr())
        return false;
    // Cb and Cr must both have factor 1. A JPEG of 2×1 luma sampling passes below; 1×2 fails
    // because vertical is finer than horizontal.
    for (int i = 1; i < 3; ++i)
        if (header.hSampling[i] != 1 || header.vSampling[i] != 1)
            return false;
    return allowed(header.hSampling[0]) && allowed(header.vSampling[0])
           && header.vSampling[0] <= header.hSampling[0];
}

} // namespace

TiffPageWriter::TiffPageWriter(const QString &outputFile) : PageWriter(outputFile) {}

TiffPageWriter::~TiffPageWriter()
{
    // Releases a libtiff handle still open, for example when the writer is destroyed without
    // closeDocument.
    discardDocument();
}

void TiffPageWriter::noteTiffFailure(int err)
{
    // Only the first failure's errno is kept, so later errors caused by it do not hide the cause.
    if (!m_tiffFailed)
        m_tiffErrno = err;
    m_tiffFailed = true;
}

bool TiffPageWriter::begin()
{
    // The TIFF is written into the file that createTempFile provides, not straight under the
    // output name.
    if (!createTempFile())
        return false;
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, noteTiffError, this);
    TIFFOpenOptionsSetWarningHandlerExtR(options, ignoreTiffWarning, nullptr);
    m_tiff = TIFFOpenExt(tempFile().toUtf8().constData(), "w", options);
    // errno is read right after the open, before freeing the options can change it.
    const int err = errno;
    TIFFOpenOptionsFree(options);
    if (!m_tiff) {
        createFailed(err);
        abort();
        return false;
    }
    return true;
}

bool TiffPageWriter::writePage(const QString &pagePath)
{
    // Without an open handle (begin failed or the document is closed) every page fails.
    if (!m_tiff)
        return false;
    // A JPEG that carriesAsIs accepts is copied without decoding. Any other file, including a JPEG
    // whose header cannot be read, is decoded.
    if (brvPageFormat(pagePath) == FIF_JPEG) {
        JpegHeader header;
        if (brvReadJpegHeader(pagePath, header) && carriesAsIs(header))
            return addJpegPage(pagePath, header);
    }
    return addDecodedPage(pagePath);
}

void TiffPageWriter::setResolution(double dpiX, double dpiY)
{
    TIFFSetField(m_tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(m_tiff, TIFFTAG_XRESOLUTION, float(dpiX));
    TIFFSetField(m_tiff, TIFFTAG_YRESOLUTION, float(dpiY));
}

bool TiffPageWriter::addJpegPage(const QString &pagePath, const JpegHeader &header)
{
    QFile file(pagePath);
    // A file that cannot be opened and an empty file are both reported as unreadable.
    const QByteArray data = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    if (data.isEmpty())
        return pageUnreadable(pagePath);
    const bool grey = header.components == 1;
    TIFFSetField(m_tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(m_tiff, TIFFTAG_IMAGEWIDTH, uint32_t(header.width));
    TIFFSetField(m_tiff, TIFFTAG_IMAGELENGTH, uint32_t(header.height));
    TIFFSetField(m_tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(m_tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    if (header.hasDensity)
        setResolution(header.dpiX, header.dpiY);
    TIFFSetField(m_tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(m_tiff, TIFFTAG_SAMPLESPERPIXEL, header.components);
    TIFFSetField(m_tiff, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    // The strip carries its own tables; none go into the directory.
    TIFFSetField(m_tiff, TIFFTAG_JPEGTABLESMODE, 0);
    if (grey) {
        TIFFSetField(m_tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    } else {
        TIFFSetField(m_tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(m_tiff, TIFFTAG_YCBCRSUBSAMPLING, uint16_t(header.hSampling[0]),
                     uint16_t(header.vSampling[0]));
        // JPEG's YCbCr uses the full range of every sample.
        float referenceBlackWhite[6] = {0.0f, 255.0f, 128.0f, 255.0f, 128.0f, 255.0f};
        TIFFSetField(m_tiff, TIFFTAG_REFERENCEBLACKWHITE, referenceBlackWhite);
    }
    // The whole JPEG stream is one piece, so it goes in as a single strip spanning every row.
    TIFFSetField(m_tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(header.height));
    // An error noted while setting fields already fails the page. A raw strip written short also
    // counts as a failure.
    bool written = !m_tiffFailed
                   && TIFFWriteRawStrip(m_tiff, 0, const_cast<char *>(data.constData()), tmsize_t(data.size()))
                          == tmsize_t(data.size());
    if (written)
        written = TIFFWriteDirectory(m_tiff) == 1 && !m_tiffFailed;
    if (!written)
        writeFailed(m_tiffErrno);
    return written;
}

bool TiffPageWriter::addDecodedPage(const QString &pagePath)
{
    FIBITMAP *bitmap = brvLoadPage(pagePath);
    // Bitmaps of other FreeImage types, such as 16-bit or float, become a standard bitmap first. A
    // failed conversion leaves null and the page counts as unreadable.
    if (bitmap && FreeImage_GetImageType(bitmap) != FIT_BITMAP) {
        FIBITMAP *standard = FreeImage_ConvertToType(bitmap, FIT_BITMAP, TRUE);
        FreeImage_Unload(bitmap);
        bitmap = standard;
    }
    if (!bitmap)
        return pageUnreadable(pagePath);

    const unsigned bpp = FreeImage_GetBPP(bitmap);
    const FREE_IMAGE_COLOR_TYPE colorType = FreeImage_GetColorType(bitmap);
    // Grey only when FreeImage reports a black or white ramp at 8 bits or fewer; palette colour
    // images go through the colour path.
    const bool grey = bpp <= 8 && (colorType == FIC_MINISBLACK || colorType == FIC_MINISWHITE);
    PageKind kind = PageKind::Colour;
    FIBITMAP *converted = nullptr;
    if (grey && bpp == 1) {
        kind = PageKind::Bilevel;
    } else if (grey) {
        kind = PageKind::Grey;
        // 4-bit grey and white-is-zero 8-bit grey are converted to 8-bit black-is-zero, the layout
        // the JPEG path writes.
        if (bpp != 8 || colorType != FIC_MINISBLACK)
            converted = FreeImage_ConvertToGreyscale(bitmap);
    } else if (bpp != 24) {
        converted = FreeImage_ConvertTo24Bits(bitmap);
    }
    if (converted) {
        FreeImage_Unload(bitmap);
        bitmap = converted;
    }

    const uint32_t width = FreeImage_GetWidth(bitmap);
    const uint32_t height = FreeImage_GetHeight(bitmap);
    const unsigned dpmX = FreeImage_GetDotsPerMeterX(bitmap);
    const unsigned dpmY = FreeImage_GetDotsPerMeterY(bitmap);

    TIFFSetField(m_tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(m_tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(m_tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(m_tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(m_tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    // Resolution is written only when both axes are known, converted from FreeImage's dots per
    // metre.
    if (dpmX > 0 && dpmY > 0)
        setResolution(brvDpiFromDotsPerMeter(dpmX), brvDpiFromDotsPerMeter(dpmY));
    // The compression goes in before the fields that belong to it (quality, colour mode).
    const auto setLayout = [this](int bits, int samples, int photometric, int compression) {
        TIFFSetField(m_tiff, TIFFTAG_BITSPERSAMPLE, bits);
        TIFFSetField(m_tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(m_tiff, TIFFTAG_PHOTOMETRIC, photometric);
        TIFFSetField(m_tiff, TIFFTAG_COMPRESSION, compression);
    };
    tmsize_t rowBytes = 0;
    switch (kind) {
    case PageKind::Bilevel:
        // The photometric follows the bitmap, so its bits are copied unchanged and black stays
        // black. LZW keeps these pages lossless.
        setLayout(1, 1, colorType == FIC_MINISWHITE ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK,
                  COMPRESSION_LZW);
        // Rows are packed 8 pixels per byte, rounded up: width 2481 gives 311 bytes.
        rowBytes = (tmsize_t(width) + 7) / 8;
        break;
    case PageKind::Grey:
        setLayout(8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_JPEG);
        TIFFSetField(m_tiff, TIFFTAG_JPEGQUALITY, jpegQuality);
        rowBytes = tmsize_t(width);
        break;
    case PageKind::Colour:
        setLayout(8, 3, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG);
        TIFFSetField(m_tiff, TIFFTAG_JPEGQUALITY, jpegQuality);
        // With RGB colour mode libtiff takes RGB rows and converts them to YCbCr itself.
        TIFFSetField(m_tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        rowBytes = tmsize_t(width) * 3;
        break;
    }
    // Colour width 2480 gives 7440 bytes a row and 262144 / 7440 = 35 rows; libtiff's default
    // strip size then has the last word.
    const uint32_t wantedRows = uint32_t(std::max<tmsize_t>(1, stripBytes / std::max<tmsize_t>(1, rowBytes)));
    TIFFSetField(m_tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(m_tiff, wantedRows));

    QByteArray row(int(rowBytes), '\0');
    bool written = !m_tiffFailed;
    for (uint32_t y = 0; written && y < height; ++y) {
        // FreeImage stores rows bottom-up, so TIFF row y, counted from the top, is scan line
        // height−1−y.
        const BYTE *line = FreeImage_GetScanLine(bitmap, int(height - 1 - y));
        if (kind == PageKind::Colour) {
            uchar *out = reinterpret_cast<uchar *>(row.data());
            // Reorders each pixel from FreeImage's byte order, given by the FI_RGBA_* indices, to
            // the RGB order the TIFF row takes.
            for (uint32_t x = 0; x < width; ++x, line += 3) {
                *out++ = line[FI_RGBA_RED];
                *out++ = line[FI_RGBA_GREEN];
                *out++ = line[FI_RGBA_BLUE];
            }
        } else {
            // Bilevel and grey scan lines already have the TIFF row layout and are copied as they
            // are.
            std::memcpy(row.data(), line, size_t(rowBytes));
        }
        written = TIFFWriteScanline(m_tiff, row.data(), y, 0) == 1;
    }
    // The bitmap is freed whether or not every row was written.
    FreeImage_Unload(bitmap);
    if (written)
        written = TIFFWriteDirectory(m_tiff) == 1 && !m_tiffFailed;
    if (!written)
        writeFailed(m_tiffErrno);
    return written;
}

bool TiffPageWriter::closeDocument()
{
    if (!m_tiff)
        return false;
    // The flush result is taken before closing, and the handle is cleared so discardDocument does
    // not close it again.
    const bool flushed = TIFFFlush(m_tiff) == 1;
    TIFFClose(m_tiff);
    m_tiff = nullptr;
    // An error noted at any point in the document fails the close, even when the flush succeeded.
    if (!flushed || m_tiffFailed)
        return writeFailed(m_tiffErrno);
    return true;
}

void TiffPageWriter::discardDocument()
{
    if (m_tiff) {
        TIFFClose(m_tiff);
        m_tiff = nullptr;
    }
}
