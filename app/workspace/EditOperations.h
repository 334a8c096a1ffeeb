// The pixel work of the page edits on FreeImage bitmaps and page files: filling a rectangle,
// clearing everything outside one, cropping, turning by a free angle, and the wipe-white and
// clear-border edits that write their result as a new edit file. Bitmaps of 1, 8, 24 and 32 bits
// per pixel are edited; other depths are left alone. Rows are counted from the top; FreeImage
// keeps them bottom-up, so row r is scanline height - 1 - r.
#pragma once

#include <FreeImage.h>
#include <QString>

// Clips the rectangle (x, y, w, h) to a bitmap of the given size, writing the clipped values
// back; false when nothing of it lies on the bitmap.
bool correct_slide(int width, int height, int &x, int &y, int &w, int &h);

// True for the bitmaps the edits work on: standard bitmaps of 1, 8, 24 or 32 bits per pixel.
bool brvEditableBitmap(FIBITMAP *bitmap);

// Fills the rectangle, clipped to the bitmap, with a colour: 1 bit clears the bits (white),
// 8 bits take the blue value, 24 and 32 bits blue, green and red (32 bits keep their alpha).
// False when nothing of the rectangle lies on the bitmap or its depth is not edited.
bool brvFillRect(FIBITMAP *bitmap, int x, int y, int w, int h, int red, int green, int blue);

// Fills everything outside the rectangle, clipped to the bitmap, with white (bits cleared,
// bytes 255) or, with white false, black. A rectangle off the bitmap changes nothing.
void remove_blackboard(FIBITMAP *bitmap, int x, int y, int w, int h, bool white);

// A new bitmap holding the bitmap without the given margins (pixels), with its depth, palette
// and resolution; null when nothing would remain or the depth is below 8 bits.
FIBITMAP *brvCutBitmap(FIBITMAP *bitmap, int top, int bottom, int left, int right);

// The bitmap turned clockwise by angle degrees on a grown canvas with white corners; 1-bit
// bitmaps are turned as 24-bit copies. Null when FreeImage cannot turn it.
FIBITMAP *brvDeskewBitmap(FIBITMAP *bitmap, int angle);

// Saves the bitmap in the format to the path; a partly written file does not stay behind. On a
// failure *err, when given, holds the system's error number (0 when none explains it).
bool brvSaveEditFile(FREE_IMAGE_FORMAT fif, FIBITMAP *bitmap, const QString &path, int *err = nullptr);

// An edit file whose save failed, so the user can be told why the edit did not happen.
struct EditSaveFailure {
    QString path;
    int error = 0;
};

// Wipe white on the page file at path: writes a new edit file with the rectangle filled and
// returns its path; empty when nothing was written, with *failure filled when the save failed.
QString brvWipeWhiteFile(const QString &path, int x, int y, int w, int h, int red, int green, int blue,
                         EditSaveFailure *failure = nullptr);

// Clear border on the page file at path: writes a new edit file in which only the rectangle
// keeps its pixels and returns its path; empty when nothing was written, with *failure filled
// when the save failed.
QString brvClearSideFile(const QString &path, int x, int y, int w, int h, EditSaveFailure *failure = nullptr);
