// Draws the main window after a wipe-white edit of a page, its status bar at the window's first
// size and at its narrowest, and the deskew window opened from the main window, to PNG files
// for a look by eye; not a test of its own. Uses a private HOME.
#include "EditFixtures.h"
#include "PictureBox.h"
#include "globals.h"
#include "imagemagick.h"
#include "scaner.h"
#include "ui_scaner.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QListWidgetItem>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

namespace {
// A page that looks like a scanned letter: a heading, lines of "text" and a dark stamp.
QString makeLetter(const QString &folder)
{
    QImage page(1240, 1754, QImage::Format_RGB888);
    page.fill(QColor(250, 250, 246));
    QPainter painter(&page);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(30, 30, 30));
    painter.drawRect(120, 140, 700, 48);
    for (int line = 0; line < 34; ++line)
        painter.drawRect(120, 260 + line * 40, 1000 - (line % 5) * 90, 14);
    painter.setBrush(QColor(160, 20, 20));
    painter.drawEllipse(QPoint(930, 1500), 130, 130);
    painter.end();
    // Named as the page saver names a page: date, time and eight random digits.
    const QString path = folder + QStringLiteral("/20261215103000-48213077.jpg");
    page.save(path, "JPG", 92);
    return path;
}

void settle(QApplication &app)
{
    for (int i = 0; i < 20; ++i) {
        app.processEvents();
        QThread::msleep(20);
    }
}
}

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("BRVSCAN_PACKAGE_DIR", (home.path() + QStringLiteral("/pkg")).toUtf8());
    QDir().mkpath(home.path() + QStringLiteral("/pkg/files/appdata"));
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(resources);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out);

    scaner window;
    window.resize(1200, 800);
    window.show();
    const QString page = makeLetter(home.path());
    auto *item = new QListWidgetItem(QStringLiteral("00001"));
    item->setToolTip(page);
    item->setIcon(QIcon(QPixmap(page).scaled(70, 100)));
    window.form()->listWidget->addItem(item);
    item->setSelected(true);
    window.setListWidgetCurrentIndex(item);
    settle(app);

    // Wipe the heading and the first lines white: the user's drag over the page, then Delete.
    window.form()->ripewight->trigger();
    PictureBox *viewer = window.getpicturebox();
    dragOverPage(viewer, QPointF(100, 120), QPointF(1000, 340));
    settle(app);
    window.grab().save(out + QStringLiteral("/main-selecting.png"));
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(viewer, &del);
    settle(app);
    window.grab().save(out + QStringLiteral("/main-after-wipe.png"));
    // The status bar at the window's first size and at its narrowest.
    for (int width : {1075, 740}) {
        window.resize(width, 804);
        settle(app);
        window.form()->statusBar->grab().save(out + QStringLiteral("/statusbar-%1.png").arg(width));
    }

    window.form()->correct->trigger();
    window.deskewWindow()->setrotate(8);
    settle(app);
    window.deskewWindow()->grab().save(out + QStringLiteral("/deskew-window.png"));
    std::printf("working image %s\nwritten to %s\n", qPrintable(window.workingImagePath()), qPrintable(out));
    window.deskewWindow()->hide();
    window.stopWorkers();
    return 0;
}
