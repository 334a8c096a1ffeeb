// Image files that end before their data does (see ImageFileEnd.h).
#include "ImageFileEnd.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>
#include <vector>

namespace {

// Reads a file front to back in large blocks; the JPEG walk needs each byte once.
class ByteReader
{
public:
    explicit ByteReader(int fd) : m_fd(fd), m_buffer(1 << 20) {}

    // The next byte, or -1 at the file's end or on a read error.
    int next()
    {
        if (m_pos == m_end && !fill())
            return -1;
        return m_buffer[m_pos++];
    }
    // Skips `count` bytes; false when the file ends first.
    bool skip(size_t count)
    {
        while (count > 0) {
            if (m_pos == m_end && !fill())
                return false;
            const size_t n = std::min(count, m_end - m_pos);
            m_pos += n;
            count -= n;
        }
        return true;
    }
    // Skips to the next 0xFF byte and takes it; false when the file ends first.
    bool seekFF()
    {
        for (;;) {
            if (m_pos == m_end && !fill())
                return false;
            const void *hit = std::memchr(m_buffer.data() + m_pos, 0xFF, m_end - m_pos);
            if (hit) {
                m_pos = size_t(static_cast<const unsigned char *>(hit) - m_buffer.data()) + 1;
                return true;
            }
            m_pos = m_end;
        }
    }

private:
    bool fill()
    {
        ssize_t n;
        do
            n = ::read(m_fd, m_buffer.data(), m_buffer.size());
        while (n < 0 && errno == EINTR);
        m_pos = 0;
        m_end = n > 0 ? size_t(n) : 0;
        return n > 0;
    }

    int m_fd;
    std::vector<unsigned char> m_buffer;
    size_t m_pos = 0;
    size_t m_end = 0;
};

// Walks the markers from the start of image to its end. Every segment but a scan's
// entropy-coded data states its length; in that data a 0xFF byte is followed by 0x00 (a
// stuffed byte), a restart marker or fill, so any other byte after it is the next marker.
// Stray bytes between segments are passed over, as decoders pass over them.
bool jpegCutShort(ByteReader &in)
{
    for (;;) {
        if (!in.seekFF())
            return true;
        int marker;
        do
            marker = in.next();
        while (marker == 0xFF);
        if (marker < 0)
            return true;
        if (marker == 0xD9)
            return false;
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        const int high = in.next();
        const int low = in.next();
        if (low < 0)
            return true;
        const int length = (high << 8) | low;
        if (length < 2 || !in.skip(size_t(length - 2)))
            return true;
    }
}

int silentTiffHandler(TIFF *, void *, const char *, const char *, va_list)
{
    return 1;
}

bool tiffCutShort(const QString &path, const unsigned char *head, off_t size)
{
    const bool little = head[0] == 'I';
    const auto u16 = [&](int at) { return little ? head[at] | head[at + 1] << 8 : head[at] << 8 | head[at + 1]; };
    if (u16(2) != 42)
        return false; // BigTIFF and others: libtiff's own checks apply
    const quint32 first = little ? quint32(head[4]) | quint32(head[5]) << 8 | quint32(head[6]) << 16 | quint32(head[7]) << 24
                                 : quint32(head[4]) << 24 | quint32(head[5]) << 16 | quint32(head[6]) << 8 | quint32(head[7]);
    if (off_t(first) + 2 > size)
        return true;
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, silentTiffHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, silentTiffHandler, nullptr);
    TIFF *tiff = TIFFOpenExt(QFile::encodeName(path).constData(), "rm", options);
    TIFFOpenOptionsFree(options);
    if (!tiff)
        return false;
    bool cut = false;
    do {
        const uint32_t striles = TIFFIsTiled(tiff) ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
        for (uint32_t s = 0; s < striles && !cut; ++s)
            cut = TIFFGetStrileOffset(tiff, s) + TIFFGetStrileByteCount(tiff, s) > uint64_t(size);
    } while (!cut && TIFFReadDirectory(tiff) == 1);
    TIFFClose(tiff);
    return cut;
}

bool bmpCutShort(const unsigned char *head, size_t got, off_t size)
{
    if (got < 26)
        return true;
    const auto u16 = [head](int at) { return quint32(head[at]) | quint32(head[at + 1]) << 8; };
    const auto u32 = [&](int at) { return u16(at) | u16(at + 2) << 16; };
    const quint32 offBits = u32(10);
    const quint32 infoSize = u32(14);
    quint64 width, height, bpp, compression = 0, imageSize = 0;
    if (infoSize == 12) {
        width = u16(18);
        height = u16(20);
        bpp = u16(24);
    } else {
        if (got < 38)
            return true;
        width = quint64(qAbs(qint64(qint32(u32(18)))));
        height = quint64(qAbs(qint64(qint32(u32(22)))));
        bpp = u16(28);
        compression = u32(30);
        imageSize = u32(34);
    }
    // Uncompressed rows (BI_RGB, BI_BITFIELDS, BI_ALPHABITFIELDS) have a size of their own;
    // compressed data has the size the header states.
    const bool rows = compression == 0 || compression == 3 || compression == 6;
    const quint64 pixels = rows ? (width * bpp + 31) / 32 * 4 * height : imageSize;
    return quint64(offBits) + pixels > quint64(size);
}

} // namespace

bool brvImageCutShort(const QString &path)
{
    int fd;
    do
        fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    struct stat info;
    unsigned char head[38] = {};
    ssize_t got = -1;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        do
            got = ::pread(fd, head, sizeof head, 0);
        while (got < 0 && errno == EINTR);
    }
    bool cut = false;
    if (got >= 2 && head[0] == 0xFF && head[1] == 0xD8) {
        ByteReader in(fd);
        in.skip(2);
        cut = jpegCutShort(in);
    } else if (got >= 2 && head[0] == 'B' && head[1] == 'M') {
        cut = bmpCutShort(head, size_t(got), info.st_size);
    } else if (got >= 4 && ((head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M'))) {
        cut = got < 8 || tiffCutShort(path, head, info.st_size);
    }
    ::close(fd);
    return cut;
}
