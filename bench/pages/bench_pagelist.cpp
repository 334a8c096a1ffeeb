// Page list benchmark: 500 A4 300-dpi colour JPEG pages with their rows go into the main
// window's list as the page saver announces them (thumbnails decoded at thumbnail size), then
// 250 of them are deleted from the list and table, then 100 are moved to the front by a real
// drag (Qt's own drag loop of the minimal platform, whatever platform the caller chose: the
// offscreen platform ends every drag at once) with the table rewrite that follows. The
// pages are real-sized scans, each one different (about 1.8 MB of JPEG each). The yardstick is
// what making a thumbnail needs at the least: QImageReader decoding the same files straight to
// the thumbnail size, run before and after the list, so both find the files equally cached.
// Files live in a temporary folder that is removed at the end.
//
// Then a batch rotation of 40 A4 600-dpi colour JPEG pages, the shown page among them, through
// the rotate command as the user gives it: the rotation's own time (command to the closing of
// its progress box) beside the time the window then cannot answer (the box closing to the first
// event the window handles after it).
//
//   bench_pagelist [--pages N] [--rotate-pages N]
#include "CommonProgressDlg.h"
#include "PageTable.h"
#include "PictureBox.h"
#include "globals.h"
#include "scaner.h"
#include "ui_scaner.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QListWidget>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <cstdio>

namespace {

// A scanned text page: paper with grain, lines of word-like blocks that differ from page to
// page, and a stamp whose place and colour change, so every file is its own and JPEG has the
// work (and the size) of a real scan.
QImage makePage(int number, const QImage &grain, int scale = 1)
{
    QImage page = grain.copy((number * 37) % 64, (number * 53) % 64, 2480 * scale, 3508 * scale);
    QPainter painter(&page);
    painter.scale(scale, scale);
    const int margin = 200 + (number * 13) % 100;
    for (int y = 320 + number % 30; y < 3200; y += 60) {
        for (int x = margin; x < 2480 - margin; x += 37 * 7) {
            const int words = (x / 37 + y / 60 + number) % 5 + 2;
            painter.fillRect(x, y, std::min(37 * words, 2480 - margin - x), 26,
                             QColor(30 + number % 40, 30 + number % 40, 45));
        }
    }
    painter.setBrush(QColor(200 + number % 50, 40 + (number * 7) % 80, 60));
    painter.drawEllipse(QPoint(1700 + (number * 31) % 400, 2800 + (number * 17) % 400), 200, 200);
    return page;
}

// Paper grain larger than a page, so each page takes its own part of it.
QImage makeGrain(int scale = 1)
{
    QImage grain(2480 * scale + 64, 3508 * scale + 64, QImage::Format_RGB32);
    quint32 state = 12345;
    for (int y = 0; y < grain.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(grain.scanLine(y));
        for (int x = 0; x < grain.width(); ++x) {
            state = state * 1664525u + 1013904223u;
            const int v = 214 + int((state >> 16) % 42);
            line[x] = qRgb(v, v, v - 4);
        }
    }
    return grain;
}

// Decodes every file at the thumbnail size the list uses, as QImageReader does it at its best.
double scaledDecode(const QStringList &files, qint64 *checksum)
{
    QElapsedTimer clock;
    clock.start();
    for (const QString &file : files) {
        QImageReader reader(file);
        const QSize size = reader.size();
        reader.setScaledSize(QSize(std::max(1, int(double(size.width()) / size.height() * 100.0)), 100));
        *checksum += reader.read().width();
    }
    return clock.nsecsElapsed() / 1e9;
}

double seconds(const QElapsedTimer &clock) { return clock.nsecsElapsed() / 1e9; }

// Notes when the batch rotation's progress box closes and when the window next handles an
// event of its own: the time between is the time the window cannot answer the user.
class BoxCloseWatch : public QObject
{
public:
    BoxCloseWatch(QWidget *box, const QElapsedTimer &clock, QEventLoop &done)
        : clock(clock), done(done)
    {
        box->installEventFilter(this);
    }
    double closed = -1;
    double answered = -1;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Hide && closed < 0) {
            closed = seconds(clock);
            QTimer::singleShot(0, this, [this] {
                answered = seconds(clock);
                done.quit();
            });
        }
        return false;
    }

private:
    const QElapsedTimer &clock;
    QEventLoop &done;
};

struct RotationFigures
{
    double rotation = 0;
    double unanswered = 0;
    bool checked = false;
};

// Rotates `count` 600-dpi pages left, all selected and the first one shown, and checks that
// every thumbnail and the viewer show them turned.
RotationFigures rotateBatch(scaner &window, const QString &folder, int count)
{
    const QImage grain = makeGrain(2);
    QStringList files;
    for (int i = 1; i <= count; ++i) {
        files << folder + QString::asprintf("large%04d.jpg", i);
        makePage(i, grain, 2).save(files.last(), "JPEG", 75);
    }
    window.brv_ClearList(BRV_DELETE_FROM_LIST);
    QListWidget *list = window.form()->listWidget;
    for (int i = 1; i <= count; ++i)
        window.add_listweight(i, files[i - 1], i == 1);
    list->selectAll();

    RotationFigures figures;
    QEventLoop done;
    QElapsedTimer clock;
    BoxCloseWatch watch(window.findChild<CommonProgressDlg *>(), clock, done);
    QTimer::singleShot(0, [&] {
        clock.start();
        window.form()->transfer_left->trigger();
    });
    QTimer::singleShot(600000, &done, &QEventLoop::quit);
    done.exec();
    if (watch.answered < 0)
        return figures;
    figures.rotation = watch.closed;
    figures.unanswered = watch.answered - watch.closed;
    figures.checked = true;
    for (int i = 0; i < list->count(); ++i) {
        const QList<QSize> sizes = list->item(i)->icon().availableSizes();
        figures.checked = figures.checked && !sizes.isEmpty() && sizes.first() == QSize(212, 150);
    }
    figures.checked = figures.checked && window.getpicturebox()->image().size() == QSize(7016, 4960);
    return figures;
}

// Notes when a drag enters the list: the drag loop runs and can take the drop.
class DragEnterWatch : public QObject
{
public:
    explicit DragEnterWatch(QWidget *viewport) { viewport->installEventFilter(this); }
    bool entered = false;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::DragEnter)
            entered = true;
        return false;
    }
};

}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "minimal");
    int pages = 500;
    int rotatePages = 40;
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "--pages") == 0)
            pages = std::max(4, atoi(argv[i + 1]));
        if (qstrcmp(argv[i], "--rotate-pages") == 0)
            rotatePages = std::max(2, atoi(argv[i + 1]));
    }
    const int deleted = pages / 2;
    const int moved = std::max(1, pages / 5);

    QTemporaryDir dir;
    qputenv("HOME", dir.path().toUtf8());
    qputenv("BRVSCAN_PACKAGE_DIR", dir.path().toUtf8());
    QApplication app(argc, argv);
    const QString folder = dir.path() + QStringLiteral("/scans/");
    QDir().mkpath(folder);
    QDir().mkpath(brvWorkFolder());

    const QImage grain = makeGrain();
    QStringList files;
    qint64 totalBytes = 0;
    for (int i = 1; i <= pages; ++i) {
        files << folder + QString::asprintf("page%04d.jpg", i);
        makePage(i, grain).save(files.last(), "JPEG", 75);
        totalBytes += QFileInfo(files.last()).size();
    }
    {
        PageTable table;
        table.open();
        table.create();
        table.exec("BEGIN;");
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(table.handle(),
                           "insert into scanimage(path,filename,type,resolution,mark) values(?,?,?,?,?);",
                           -1, &stmt, nullptr);
        const QByteArray path = folder.toUtf8();
        for (int i = 0; i < pages; ++i) {
            const QByteArray name = files[i].toUtf8();
            sqlite3_reset(stmt);
            sqlite3_bind_text(stmt, 1, path.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(stmt, 2, name.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(stmt, 3, "jpg", -1, SQLITE_STATIC);
            sqlite3_bind_int(stmt, 4, 300);
            sqlite3_bind_int(stmt, 5, i + 1);
            sqlite3_step(stmt);
        }
        sqlite3_finalize(stmt);
        table.exec("COMMIT;");
    }
    qint64 checksum = 0;
    const double referenceBefore = scaledDecode(files, &checksum);

    scaner window;
    window.setGeometry(0, 0, 700, 900);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    QListWidget *list = window.form()->listWidget;

    QElapsedTimer clock;
    clock.start();
    for (int i = 1; i <= pages; ++i)
        window.add_listweight(i, files[i - 1], i == 1);
    const double addTime = seconds(clock);

    list->clearSelection();
    for (int i = 1; i < pages && list->selectedItems().size() < deleted; i += 2)
        list->item(i)->setSelected(true);
    clock.restart();
    window.brv_DeleteImage(BRV_DELETE_FROM_LIST);
    const double deleteTime = seconds(clock);
    const int left = list->count();

    // Every other page from page 2 on, dragged onto page 1.
    list->clearSelection();
    for (int i = 1; i < list->count() && list->selectedItems().size() < moved; i += 2)
        list->item(i)->setSelected(true);
    const int selectedForMove = list->selectedItems().size();
    const QString movedFirst = list->item(1)->toolTip();
    const QString movedLast = list->selectedItems().last()->toolTip();
    const QPoint from = list->visualItemRect(list->item(1)).center();
    const QPoint to = list->visualItemRect(list->item(0)).center();
    DragEnterWatch watch(list->viewport());
    bool dropped = false;
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, from);
    QTimer release;
    QObject::connect(&release, &QTimer::timeout, [&] {
        if (!watch.entered || dropped)
            return;
        dropped = true;
        QTest::mouseMove(list->viewport(), to);
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, to);
    });
    clock.restart();
    release.start(1);
    // Returns when the drag that this move starts has ended.
    QTest::mouseMove(list->viewport(), from + QPoint(0, 60));
    release.stop();
    const double moveTime = seconds(clock);
    const bool movedOk = list->count() == left && list->item(0)->toolTip() == movedFirst
        && list->item(selectedForMove - 1)->toolTip() == movedLast
        && list->item(selectedForMove)->toolTip() == files[0];

    const double referenceAfter = scaledDecode(files, &checksum);
    const double referenceTime = std::min(referenceBefore, referenceAfter);

    std::printf("pages: %d different A4 300-dpi colour JPEG files, %.2f MB each on average\n", pages,
                totalBytes / 1048576.0 / pages);
    std::printf("add %d pages to the list              %8.3f s  %7.2f ms/page\n", pages, addTime,
                addTime * 1000 / pages);
    std::printf("  reference: QImageReader, scaled size %8.3f s  %7.2f ms/page  (list / reference: %.2fx)\n",
                referenceTime, referenceTime * 1000 / pages, addTime / referenceTime);
    std::printf("delete %d pages (list and table)  %8.3f s  (%d pages left)\n", deleted,
                deleteTime, left);
    std::printf("move %d pages by a drag           %8.3f s  (%s)\n", selectedForMove, moveTime,
                movedOk ? "order checked" : dropped ? "ORDER WRONG" : "NO DRAG");
    const RotationFigures rotation = rotateBatch(window, folder, rotatePages);
    std::printf("rotate %d A4 600-dpi pages left          %8.3f s  %7.2f ms/page\n", rotatePages,
                rotation.rotation, rotation.rotation * 1000 / rotatePages);
    std::printf("  window not answering after the box  %8.3f s  (%s)\n", rotation.unanswered,
                rotation.checked ? "thumbnails and viewer checked" : "ROTATION NOT SEEN");
    window.stopWorkers();
    return movedOk && rotation.checked && checksum > 0 ? 0 : 1;
}
