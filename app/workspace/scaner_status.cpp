// The main window's status bar text about the page shown: what the viewer shows of it now.
#include "scaner.h"

#include "PictureBox.h"

#include <QFileInfo>
#include <QLabel>

// The page's own name, also while an edit of it is pending; the width and height of the image
// in the viewer; the size of the file the viewer shows, which for a pending edit is the edit's
// file, the one a save puts in the page's place. A file that cannot be read still tells its
// bytes.
void scaner::showPageStatus()
{
    if (!shownItem) {
        statusText.clear();
        pageStatusLabel->clear();
        return;
    }
    const QSize image = picturebox->image().size();
    const qint64 size = QFileInfo(workImagePath).size();
    const bool large = size > 1000000;
    const QString amount = QString::number(large ? size / 1000000.0 : size / 1000.0, 'f', 1);
    const QString format = large ? tr("文件名：%1，宽：%2，高：%3，分辨率：%4，文件大小：%5 MB（%6字节）")
                                 : tr("文件名：%1，宽：%2，高：%3，分辨率：%4，文件大小：%5 KB（%6字节）");
    // One arg() call fills every field at once: a file name holding "%1" stays as it is.
    statusText = format.arg(QFileInfo(pageFilePath).fileName(), QString::number(image.width()),
                            QString::number(image.height()), resolutionText, amount, QString::number(size));
    pageStatusLabel->setText(statusText);
}
