// Pixel work of the page edits (see EditOperations.h).
#include "EditOperations.h"

#include "CheckedSave.h"
#include "FreeImageNames.h"
#include "EditHistory.h"
#include "WorkFolderLock.h"

#include <QFile>
#include <cstring>
#include <memory>

namespace {

// Lets Bitmap own a FreeImage bitmap, so each early return below unloads what was loaded or
// converted.
struct BitmapRelease {
    void operator()(FIBITMAP *bitmap) const { FreeImage_Unload(bitmap); }
};
using Bitmap = std::unique_ptr<FIBITMAP, BitmapRelease>;

// Row r counted from the top.
BYTE *row(FIBITMAP *bitmap, int r)
{
    // FreeImage stores the bottom row first: with a height of 100, row 0 is scanline 99 and row 99
    // is scanline 0.
    return FreeImage_GetScanLine(bitmap, static_cast<int>(FreeImage_GetHeight(bitmap)) - 1 - r);
}

// 1-bit rows pack eight pixels per byte with the leftmost in the high bit: x = 10 is byte 1, mask
// 0x20.
void setBit(BYTE *line, int x, bool on)
{
    const BYTE mask = static_cast<BYTE>(0x80 >> (x % 8));
    if (on)
        line[x / 8] |= mask;
    else
        line[x / 8] &= static_cast<BYTE>(~mask);
}

// Loads a page file in the format its name gives; null when it cannot be loaded or edited.
Bitmap loadForEdit(const QString &path, FREE_IMAGE_FORMAT &fif)
{
    // The format comes from the name, not the contents; a bitmap of a depth the edits do not
    // handle is unloaded below and null returned.
    const QByteArray name = path.toUtf8();
    fif = brvFormatFromFileName(name.constData());
    if (fif == FIF_UNKNOWN)
        return nullptr;
    Bitmap bitmap(FreeImage_Load(fif, name.constData(), 0));
    if (bitmap && !brvEditableBitmap(bitmap.get()))
        bitmap.reset();
    return bitmap;
}

} // namespace

bool correct_slide(int width, int height, int &x, int &y, int &w, int &h)
{
    // Rejects a rectangle lying wholly off the bitmap, then trims each side: on width 100, x =
    // -10, w = 30 becomes x = 0, w = 20, and x = 90, w = 30 becomes w = 10.
    if (x >= width || y >= height || x + w <= 0 || y + h <= 0)
        return false;
    if (x < 0) {
        w = x + w;
        x = 0;
    }
    if (y < 0) {
        h = y + h;
        y = 0;
    }
    if (x + w > width)
        w = width - x;
    if (y + h > height)
        h = height - y;
    return true;
}

bool brvEditableBitmap(FIBITMAP *bitmap)
{
    // Only standard bitmaps (FIT_BITMAP) pass; 16-bit, float and complex image types and null are
    // refused.
    if (!bitmap || FreeImage_GetImageType(bitmap) != FIT_BITMAP)
        return false;
    const unsigned bpp = FreeImage_GetBPP(bitmap);
    return bpp == 1 || bpp == 8 || bpp == 24 || bpp == 32;
}

bool brvFillRect(FIBITMAP *bitmap, int x, int y, int w, int h, int red, int green, int blue)
{
    if (!brvEditableBitmap(bitmap))
        return false;
    const int width = static_cast<int>(FreeImage_GetWidth(bitmap));
    const int height = static_cast<int>(FreeImage_GetHeight(bitmap));
    if (!correct_slide(width, height, x, y, w, h))
        return false;
    const unsigned bpp = FreeImage_GetBPP(bitmap);
    // Bytes per pixel from the packed row length: width 100 at 24 bits gives 300 / 100 = 3, at 32
    // bits 4. It is not used at 1 bit, where it would come out 0.
    const int step = static_cast<int>(FreeImage_GetLine(bitmap)) / width;
    for (int r = y; r < y + h; ++r) {
        BYTE *line = row(bitmap, r);
        for (int c = x; c < x + w; ++c) {
            if (bpp == 1) {
                // At 1 bit the colour arguments are ignored and the bit is cleared.
                setBit(line, c, false);
            } else if (bpp == 8) {
                line[c * step] = static_cast<BYTE>(blue);
            } else {
                BYTE *pixel = line + c * step;
                // FI_RGBA_* give FreeImage's byte order within a pixel; at 32 bits the fourth
                // byte, alpha, keeps its value.
                pixel[FI_RGBA_BLUE] = static_cast<BYTE>(blue);
                pixel[FI_RGBA_GREEN] = static_cast<BYTE>(green);
                pixel[FI_RGBA_RED] = static_cast<BYTE>(red);
            }
        }
    }
    return true;
}

void remove_blackboard(FIBITMAP *bitmap, int x, int y, int w, int h, bool white)
{
    if (!brvEditableBitmap(bitmap))
        return;
    const int width = static_cast<int>(FreeImage_GetWidth(bitmap));
    const int height = static_cast<int>(FreeImage_GetHeight(bitmap));
    if (!correct_slide(width, height, x, y, w, h))
        return;
    const int bpp = static_cast<int>(FreeImage_GetBPP(bitmap));
    const unsigned pitch = FreeImage_GetPitch(bitmap);
    const BYTE fill = white ? 255 : 0;
    // Walks every row: rows above or below the rectangle are filled whole, rows through it only
    // left and right of it.
    for (int r = 0; r < height; ++r) {
        BYTE *line = row(bitmap, r);
        const bool whole = r < y || r > y + h - 1;
        if (bpp == 1) {
            for (int c = 0; c < width; ++c) {
                if (whole || c < x || c >= x + w)
                    setBit(line, c, !white);
            }
        } else if (whole) {
            // The whole pitch, row padding included; at 32 bits the alpha bytes get the fill value
            // as well.
            std::memset(line, fill, pitch);
        } else {
            // Byte counts from bits: at 24 bits with x = 10 the left part is 30 bytes, and the
            // right part starts at byte 3 * (x + w).
            std::memset(line, fill, static_cast<size_t>(bpp * x / 8));
            std::memset(line + bpp * (x + w) / 8, fill, static_cast<size_t>(bpp * (width - x - w) / 8));
        }
    }
}

FIBITMAP *brvCutBitmap(FIBITMAP *bitmap, int top, int bottom, int left, int right)
{
    // 1-bit bitmaps are refused because the margins are cut in whole bytes.
    if (!brvEditableBitmap(bitmap) || FreeImage_GetBPP(bitmap) < 8)
        return nullptr;
    const int width = static_cast<int>(FreeImage_GetWidth(bitmap));
    const int height = static_cast<int>(FreeImage_GetHeight(bitmap));
    // Example: a 100 x 80 bitmap with left 10, right 5, top 0, bottom 20 gives 85 x 60.
    const int newWidth = width - left - right;
    const int newHeight = height - top - bottom;
    if (newWidth <= 0 || newHeight <= 0 || top < 0 || bottom < 0 || left < 0 || right < 0)
        return nullptr;
    // Depth recomputed from the row length, as in brvFillRect: 300 bytes for width 100 gives 24.
    const int bpp = static_cast<int>(FreeImage_GetLine(bitmap)) / width * 8;
    FIBITMAP *cut = FreeImage_Allocate(newWidth, newHeight, bpp);
    if (!cut)
        return nullptr;
    if (bpp == 8)
        std::memcpy(FreeImage_GetPalette(cut), FreeImage_GetPalette(bitmap), 256 * sizeof(RGBQUAD));
    FreeImage_CloneMetadata(cut, bitmap);
    for (int r = 0; r < newHeight; ++r)
        std::memcpy(row(cut, r), row(bitmap, top + r) + left * bpp / 8, static_cast<size_t>(newWidth * bpp / 8));
    return cut;
}

FIBITMAP *brvDeskewBitmap(FIBITMAP *bitmap, int angle)
{
    if (!brvEditableBitmap(bitmap))
        return nullptr;
    Bitmap wide;
    if (FreeImage_GetBPP(bitmap) == 1) {
        // wide owns the 24-bit copy and unloads it on return, after FreeImage_Rotate has made its
        // own result from it.
        wide.reset(FreeImage_ConvertTo24Bits(bitmap));
        if (!wide)
            return nullptr;
    }
    // FreeImage takes the background as the bytes of one pixel: for 8 bits the first of them.
    RGBQUAD white;
    white.rgbBlue = white.rgbGreen = white.rgbRed = 255;
    white.rgbReserved = 255;
    // The result is a new bitmap for the caller to unload; the input is left unchanged. The angle
    // is negated before it reaches FreeImage_Rotate.
    return FreeImage_Rotate(wide ? wide.get() : bitmap, -angle, &white);
}

bool brvSaveEditFile(FREE_IMAGE_FORMAT fif, FIBITMAP *bitmap, const QString &path, int *err)
{
    int error = 0;
    // A write lost when the file is closed (a full disk) must fail the edit, not leave a cut
    // edit file that a later save would put over the page.
    const bool saved = !path.isEmpty() && WorkFolderLock::stillHeld() && brvSaveBitmapChecked(fif, bitmap, path.toUtf8().constData(), 0, &error);
    if (!saved && !path.isEmpty())
        QFile::remove(path);
    if (err)
        *err = error;
    return saved;
}

namespace {
QString saveEdit(FREE_IMAGE_FORMAT fif, FIBITMAP *bitmap, const QString &editFile, EditSaveFailure *failure)
{
    int error = 0;
    if (brvSaveEditFile(fif, bitmap, editFile, &error))
        return editFile;
    // A format without edit files is no failed save: there was nothing to write.
    if (failure && !editFile.isEmpty())
        *failure = EditSaveFailure{editFile, error};
    return QString();
}
}

QString brvWipeWhiteFile(const QString &path, int x, int y, int w, int h, int red, int green, int blue,
                         EditSaveFailure *failure)
{
    FREE_IMAGE_FORMAT fif;
    Bitmap bitmap = loadForEdit(path, fif);
    if (!bitmap)
        return QString();
    // Clipped on copies first, so an off-page rectangle returns empty before any edit file name is
    // taken.
    int cx = x, cy = y, cw = w, ch = h;
    if (!correct_slide(static_cast<int>(FreeImage_GetWidth(bitmap.get())),
                       static_cast<int>(FreeImage_GetHeight(bitmap.get())), cx, cy, cw, ch))
        return QString();
    const QString editFile = brvNewEditFile(fif);
    brvFillRect(bitmap.get(), cx, cy, cw, ch, red, green, blue);
    return saveEdit(fif, bitmap.get(), editFile, failure);
}

QString brvClearSideFile(const QString &path, int x, int y, int w, int h, EditSaveFailure *failure)
{
    FREE_IMAGE_FORMAT fif;
    Bitmap bitmap = loadForEdit(path, fif);
    if (!bitmap)
        return QString();
    // No clip check comes first here: a rectangle wholly off the page leaves remove_blackboard
    // without change, and the unchanged page is still written as a new edit file.
    const QString editFile = brvNewEditFile(fif);
    remove_blackboard(bitmap.get(), x, y, w, h, true);
    return saveEdit(fif, bitmap.get(), editFile, failure);
}
