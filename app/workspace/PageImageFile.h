// Page image files as the export thread sees them: their format, loading them, their
// resolution, and the batch rotation of one page file in place.
#pragma once

#include <FreeImage.h>
#include <QString>

// The format of the page file: by its content, by its name when the content tells nothing.
FREE_IMAGE_FORMAT brvPageFormat(const QString &path);

// The page file loaded in the format brvPageFormat finds; null when it cannot be read. The
// caller unloads it. FreeImage fills a file cut short without a word: the export's writers ask
// brvImageCutShort before they load a page.
FIBITMAP *brvLoadPage(const QString &path);

// Dots per inch of a FreeImage resolution in dots per metre; 72 when the file has none. FreeImage
// keeps whole dots per metre, so a value within rounding of a whole dpi is taken as that dpi.
double brvDpiFromDotsPerMeter(unsigned dotsPerMeter);

// Rotates the page file at `path` counter-clockwise by `angle` degrees (FreeImage_Rotate, no
// background colour) and writes it back in its own format. The rotated page is written to a
// temporary file beside it that then replaces it, so a page that cannot be read or written
// stays exactly as it was, and so does a page cut short. Returns false in that case, with the
// reason in *reason when given.
bool brvRotatePageFile(const QString &path, int angle, QString *reason = nullptr);
