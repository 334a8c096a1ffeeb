// Page thumbnails (see PageThumbnail.h).
#include "PageThumbnail.h"

#include "ImageFileEnd.h"

#include <QImageReader>
#include <algorithm>
#include <cmath>

QImage brvPageThumbnail(const QString &path, int height)
{
    // For example, a 2480×3508 page at height 100 gives trunc(2480/3508×100) = trunc(70.69) = 70,
    // so the thumbnail is 70×100. A very tall, narrow page still gets width 1.
    const auto thumbnailSize = [height](const QSize &page) {
        const int width = static_cast<int>(std::trunc(double(page.width()) / page.height() * height));
        return QSize(std::max(width, 1), height);
    };
    if (brvImageCutShort(path))
        return QImage();
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    // When the header yields a usable size, setScaledSize lets the decoder produce the small image
    // directly, without the full-size page in memory.
    if (size.isValid() && size.height() > 0) {
        reader.setScaledSize(thumbnailSize(size));
        return reader.read();
    }
    // A format that tells its size only by decoding: decoded whole, then scaled.
    const QImage whole = reader.read();
    if (whole.isNull() || whole.height() == 0)
        return QImage();
    return whole.scaled(thumbnailSize(whole.size()), Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

QImage brvPageImage(const QString &path)
{
    if (brvImageCutShort(path))
        return QImage();
    return QImage(path);
}
