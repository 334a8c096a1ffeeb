// Why a file could not be read or written, in the user's words: the system's error number turned
// into a short Chinese reason for the messages of the scan, the viewer and the edits.
#pragma once

#include <QString>

// The reason for the error number `err` (errno); a number without a reason of its own gives the
// system's text. 0, for a failure the system did not explain, gives "原因不明".
QString brvFileErrorText(int err);

// True when the file at `path` opens, its header tells an image's size and it is not cut short
// (brvImageCutShort).
bool brvImageReadable(const QString &path);

// Why the image file at `path` could not be read: from errno when it cannot be opened, else that
// it is cut short, else that its content is damaged or not an image.
QString brvImageUnreadableReason(const QString &path);
