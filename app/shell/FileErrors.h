// Why a file could not be read or written, in the user's words: the system's error number turned
// into a short Chinese reason for the messages of the scan, the viewer and the edits.
#pragma once

#include <QString>

// Why a read, write, rename or delete failed: the reason for the error number `err` (errno),
// or, when the system gave none (0), the library's own text `otherwise` (SQLite's), or
// "原因不明" when that is empty too; a number without a reason of its own gives the system's text.
// A failure is often the first sign that the work folder went (SQLite finds its file moved
// before anything else looks): every failure asks WorkFolderLock::stillHeld() first, so that the
// folder's loss is told, and the program ends, before any message of this failure is shown.
QString brvFailureText(int err, const QString &otherwise);
// brvFailureText with no text of a library.
QString brvFileErrorText(int err);

// True when the file at `path` opens, its header tells an image's size and it is not cut short
// (brvImageCutShort).
bool brvImageReadable(const QString &path);

// Why the image file at `path` could not be read: from errno when it cannot be opened, else that
// it is cut short, else that its content is damaged or not an image.
QString brvImageUnreadableReason(const QString &path);
