// Whether an image file still holds all the data its own structure announces. Decoders fill a
// JPEG that ends early with grey and take short TIFF strips or BMP pixel arrays without a word,
// so a page cut short behind the program's back would be shown, exported and even rewritten as
// a whole page; every reader of page files asks here first.
#pragma once

#include <QString>

// True when the file at `path` opens and ends before the data its structure announces: a JPEG
// without its end-of-image marker, a TIFF whose first directory or any strip or tile lies past
// the file's end, a BMP shorter than its pixel array. False for a complete file, a file that
// cannot be opened and a file of any other kind: their readers tell those faults themselves.
bool brvImageCutShort(const QString &path);
