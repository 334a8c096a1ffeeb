// Page images for the screen: a page file decoded whole for the viewer, or straight to the size
// of its thumbnail, the one way the page list, a save and a batch rotation make them. A page
// file cut short (brvImageCutShort) decodes to nothing, as an unreadable one does.
#pragma once

#include <QImage>
#include <QString>

// Height of the thumbnail a page gets as it goes into the list, and of the one it gets anew
// once its file was rewritten (an edit saved, a batch rotation).
constexpr int brvListThumbnailHeight = 100;
constexpr int brvRewrittenThumbnailHeight = 150;

// The page file at `path` as a thumbnail `height` pixels high and trunc(width / height ×
// `height`) pixels wide, ignoring the aspect ratio; null when the file cannot be read. The
// decoder works at that size where the format lets it (JPEG decodes at a fraction of its size),
// so a 600-dpi page never sits in memory whole. Safe on any thread.
QImage brvPageThumbnail(const QString &path, int height);

// The page file at `path` decoded whole; null when the file cannot be read or is cut short.
QImage brvPageImage(const QString &path);
