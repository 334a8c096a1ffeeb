// Test support for the page edits: small page files of 1, 8 and 24 bits per pixel written
// through FreeImage as the page saver writes them (1 bit: palette entry 0 white), with a
// pattern that never holds white, pixel reads by row from the top, and a mouse drag over the
// page shown in the viewer.
#pragma once

#include "FreeImageNames.h"
#include "PictureBox.h"

#include <FreeImage.h>
#include <QApplication>
#include <QMouseEvent>
#include <QString>
#include <cstring>

// Pattern value of a pixel; below 250, so white (255) only comes from an edit.
inline int patternValue(int x, int y, int channel = 0)
{
    return (x * 7 + y * 13 + channel * 31) % 250;
}

// 1 bit: a pixel is black when (x + y) is odd or x is a multiple of 3.
inline bool patternBlack(int x, int y)
{
    return (x + y) % 2 == 1 || x % 3 == 0;
}

inline bool writePage(const QString &path, int width, int height, int bpp)
{
    const QByteArray name = path.toUtf8();
    const FREE_IMAGE_FORMAT fif = brvFormatFromFileName(name.constData());
    FIBITMAP *bitmap = FreeImage_Allocate(width, height, bpp);
    if (!bitmap)
        return false;
    if (bpp == 1) {
        RGBQUAD *palette = FreeImage_GetPalette(bitmap);
        palette[0].rgbRed = palette[0].rgbGreen = palette[0].rgbBlue = 255;
        palette[1].rgbRed = palette[1].rgbGreen = palette[1].rgbBlue = 0;
    }
    for (int y = 0; y < height; ++y) {
        BYTE *line = FreeImage_GetScanLine(bitmap, height - 1 - y);
        for (int x = 0; x < width; ++x) {
            if (bpp == 1) {
                if (patternBlack(x, y))
                    line[x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
            } else if (bpp == 8) {
                line[x] = static_cast<BYTE>(patternValue(x, y));
            } else {
                line[3 * x + FI_RGBA_BLUE] = static_cast<BYTE>(patternValue(x, y, 0));
                line[3 * x + FI_RGBA_GREEN] = static_cast<BYTE>(patternValue(x, y, 1));
                line[3 * x + FI_RGBA_RED] = static_cast<BYTE>(patternValue(x, y, 2));
            }
        }
    }
    const bool saved = FreeImage_Save(fif, bitmap, name.constData(), 0);
    FreeImage_Unload(bitmap);
    return saved;
}

// A loaded page file, released at the end of the scope.
struct LoadedPage
{
    FIBITMAP *bitmap = nullptr;
    explicit LoadedPage(const QString &path)
    {
        const QByteArray name = path.toUtf8();
        bitmap = FreeImage_Load(brvFormatFromFileName(name.constData()), name.constData(), 0);
    }
    ~LoadedPage()
    {
        if (bitmap)
            FreeImage_Unload(bitmap);
    }
    LoadedPage(const LoadedPage &) = delete;
    LoadedPage &operator=(const LoadedPage &) = delete;
    int width() const { return static_cast<int>(FreeImage_GetWidth(bitmap)); }
    int height() const { return static_cast<int>(FreeImage_GetHeight(bitmap)); }
    int bpp() const { return static_cast<int>(FreeImage_GetBPP(bitmap)); }
    const BYTE *row(int y) const { return FreeImage_GetScanLine(bitmap, height() - 1 - y); }
    bool bit(int x, int y) const { return (row(y)[x / 8] & (0x80 >> (x % 8))) != 0; }
    int byte(int x, int y) const { return row(y)[x]; }
    // Blue, green and red of a 24-bit pixel packed as 0xRRGGBB.
    int rgb(int x, int y) const
    {
        const BYTE *p = row(y) + 3 * x;
        return p[FI_RGBA_RED] << 16 | p[FI_RGBA_GREEN] << 8 | p[FI_RGBA_BLUE];
    }
    bool isWhite(int x, int y) const
    {
        switch (bpp()) {
        case 1: return !bit(x, y);
        case 8: return byte(x, y) == 255;
        default: return rgb(x, y) == 0xffffff;
        }
    }
    bool isPattern(int x, int y) const
    {
        switch (bpp()) {
        case 1: return bit(x, y) == patternBlack(x, y);
        case 8: return byte(x, y) == patternValue(x, y);
        default:
            return rgb(x, y) == (patternValue(x, y, 2) << 16 | patternValue(x, y, 1) << 8 | patternValue(x, y, 0));
        }
    }
};

// Presses the left button on the viewer at page point `from`, moves to `to` and releases there,
// as the user's drag over the shown page.
inline void dragOverPage(PictureBox *viewer, QPointF from, QPointF to)
{
    const auto at = [viewer](QPointF p) { return QPointF(viewer->paintOffset()) + p * viewer->zoomFactor(); };
    QMouseEvent press(QEvent::MouseButtonPress, at(from), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewer, &press);
    QMouseEvent move(QEvent::MouseMove, at(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewer, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, at(to), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(viewer, &release);
}
