// Page thumbnails (see PageThumbnail.h).
#include "PageThumbnail.h"

#include <QImageReader>
#include <algorithm>
#include <cmath>

QImage brvPageThumbnail(const QString &path, int height)
{
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    if (size.isValid() && size.height() > 0) {
        const int width = static_cast<int>(std::trunc(double(size.width()) / size.height() * height));
        reader.setScaledSize(QSize(std::max(width, 1), height));
        return reader.read();
    }
    // A format that tells its size only by decoding: decoded whole, then scaled.
    const QImage whole = reader.read();
    if (whole.isNull() || whole.height() == 0)
        return QImage();
    const int width = static_cast<int>(std::trunc(double(whole.width()) / whole.height() * height));
    return whole.scaled(std::max(width, 1), height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}
