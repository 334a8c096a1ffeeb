// Reading a JPEG page file's markers up to its first scan (see JpegHeader.h).
#include "JpegHeader.h"

#include "PageImageFile.h"

#include <QByteArray>
#include <QFile>
#include <cstring>

namespace {

quint16 be16(const uchar *p)
{
    // JPEG stores two-byte fields high byte first.
    return quint16(p[0] << 8 | p[1]);
}

} // namespace

bool JpegHeader::isYCbCr() const
{
    // Only three components count; a JFIF marker means YCbCr, an Adobe marker decides by its
    // transform byte (1 is YCbCr), and otherwise component ids 'R', 'G', 'B' mark RGB.
    if (components != 3)
        return false;
    if (jfif)
        return true;
    if (adobe)
        return adobeTransform == 1;
    return !(componentIds[0] == 'R' && componentIds[1] == 'G' && componentIds[2] == 'B');
}

// JFIF densities are read as FreeImage reads them, so a page's size does not depend on how it
// was embedded.
bool brvReadJpegHeader(const QString &path, JpegHeader &header)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    uchar soi[2];
    // The file must start with the SOI marker FF D8.
    if (file.read(reinterpret_cast<char *>(soi), 2) != 2 || soi[0] != 0xFF || soi[1] != 0xD8)
        return false;
    bool haveFrame = false;
    for (;;) {
        char c;
        if (!file.getChar(&c))
            return false;
        if (uchar(c) != 0xFF)
            return false;
        uchar marker = 0xFF;
        // A run of FF fill bytes before a marker code is skipped.
        while (marker == 0xFF) {
            if (!file.getChar(&c))
                return false;
            marker = uchar(c);
        }
        // TEM and RST0 to RST7 stand alone with no length field.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        // End of image before any scan: nothing usable.
        if (marker == 0xD9)
            return false;
        // Start of scan ends the walk; success needs a frame seen before it.
        if (marker == 0xDA)
            return haveFrame;
        uchar lengthBytes[2];
        if (file.read(reinterpret_cast<char *>(lengthBytes), 2) != 2)
            return false;
        // The length counts its own two bytes, so a stored 2 means an empty body.
        const int length = be16(lengthBytes) - 2;
        if (length < 0)
            return false;
        // SOF0 to SOF15, minus C4, C8 and CC, which share the range but are DHT, JPG and DAC.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8
                           && marker != 0xCC;
        // Only frames, APP0 and APP14 are read; every other segment is skipped by seeking past it.
        if (!frame && marker != 0xE0 && marker != 0xEE) {
            if (!file.seek(file.pos() + length))
                return false;
            continue;
        }
        const QByteArray body = file.read(length);
        if (body.size() != length)
            return false;
        const uchar *p = reinterpret_cast<const uchar *>(body.constData());
        if (frame) {
            if (length < 6)
                return false;
            // Only baseline, extended sequential and progressive Huffman frames are accepted;
            // other frame types fail.
            if (marker != 0xC0 && marker != 0xC1 && marker != 0xC2)
                return false;
            header.precision = p[0];
            header.height = be16(p + 1);
            header.width = be16(p + 3);
            header.components = p[5];
            header.baseline = marker == 0xC0;
            // Each component takes three bytes: id, sampling byte and table number.
            if (length < 6 + 3 * header.components)
                return false;
            // At most four components are stored; fields not found in the file keep whatever
            // header already held.
            for (int i = 0; i < header.components && i < 4; ++i) {
                header.componentIds[i] = p[6 + 3 * i];
                header.hSampling[i] = p[7 + 3 * i] >> 4;
                header.vSampling[i] = p[7 + 3 * i] & 0x0F;
            }
            haveFrame = true;
        } else if (marker == 0xE0 && length >= 12 && std::memcmp(p, "JFIF", 5) == 0) {
            header.jfif = true;
            const int units = p[7];
            const quint16 x = be16(p + 8);
            const quint16 y = be16(p + 10);
            if ((units == 1 || units == 2) && x > 0 && y > 0) {
                const double perInch = units == 1 ? 1.0 : 2.54;
                // FreeImage keeps whole dots per metre; go through them as it does.
                header.dpiX = brvDpiFromDotsPerMeter(unsigned(x * perInch / 0.0254 + 0.5));
                header.dpiY = brvDpiFromDotsPerMeter(unsigned(y * perInch / 0.0254 + 0.5));
                header.hasDensity = true;
            }
        } else if (marker == 0xEE && length >= 12 && std::memcmp(p, "Adobe", 5) == 0) {
            header.adobe = true;
            // Byte 11 follows "Adobe", the version and the two flag words.
            header.adobeTransform = p[11];
        } else if (marker == 0xEE && length >= 5 && std::memcmp(p, "Adobe", 5) == 0) {
            // A shorter Adobe segment marks the file as Adobe without a transform byte;
            // adobeTransform keeps its earlier value.
            header.adobe = true;
        }
    }
}
