// Page list benchmark: 500 A4 300-dpi colour JPEG pages with their rows go into the main
// window's list as the page saver announces them (thumbnails decoded at thumbnail size), then
// 250 of them are deleted from the list and table, then 100 are moved to the front by a real
// drag (Qt's own drag loop of the minimal platform) with the table rewrite that follows. The
// yardstick is a plain full decode of the same files scaled to the thumbnail size afterwards.
// Files live in a temporary folder that is removed at the end.
//
//   bench_pagelist [--pages N]
#include "PageTable.h"
#include "globals.h"
#include "scaner.h"
#include "ui_scaner.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cstdio>

namespace {

// A text page: paper, lines of word-like blocks and a red stamp, so JPEG has realistic work.
QImage makePage()
{
    QImage page(2480, 3508, QImage::Format_RGB32);
    page.fill(QColor(250, 250, 248));
    QPainter painter(&page);
    for (int y = 320; y < 3200; y += 60) {
        for (int x = 250; x < 2230; x += 37 * 7) {
            const int words = (x / 37 + y / 60) % 5 + 2;
            painter.fillRect(x, y, 37 * words, 26, QColor(40, 40, 45));
        }
    }
    painter.setBrush(QColor(220, 60, 60));
    painter.drawEllipse(QPoint(1900, 3000), 200, 200);
    return page;
}

double seconds(const QElapsedTimer &clock) { return clock.nsecsElapsed() / 1e9; }

}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "minimal");
    int pages = 500;
    for (int i = 1; i + 1 < argc; ++i)
        if (qstrcmp(argv[i], "--pages") == 0)
            pages = std::max(4, atoi(argv[i + 1]));
    const int deleted = pages / 2;
    const int moved = pages / 5;

    QTemporaryDir dir;
    qputenv("HOME", dir.path().toUtf8());
    qputenv("BRVSCAN_PACKAGE_DIR", dir.path().toUtf8());
    QApplication app(argc, argv);
    const QString folder = dir.path() + QStringLiteral("/scans/");
    QDir().mkpath(folder);
    QDir().mkpath(brvWorkFolder());

    const QString first = folder + QStringLiteral("page0001.jpg");
    makePage().save(first, "JPEG", 75);
    QStringList files{first};
    for (int i = 2; i <= pages; ++i) {
        files << folder + QString::asprintf("page%04d.jpg", i);
        QFile::copy(first, files.last());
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
    const qint64 fileBytes = QFileInfo(first).size();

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
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, from);
    QTimer release;
    QObject::connect(&release, &QTimer::timeout, [&] {
        release.stop();
        QTest::mouseMove(list->viewport(), to);
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, to);
    });
    clock.restart();
    release.start(0);
    QTest::mouseMove(list->viewport(), from + QPoint(0, 60));
    const double moveTime = seconds(clock);
    const bool movedOk = list->count() == left && list->item(0)->toolTip() == movedFirst
        && list->item(selectedForMove - 1)->toolTip() == movedLast
        && list->item(selectedForMove)->toolTip() == files[0];

    clock.restart();
    qint64 checksum = 0;
    for (const QString &file : files) {
        const QImage full(file);
        const int width = static_cast<int>(double(full.width()) / full.height() * 100.0);
        checksum += full.scaled(width, 100, Qt::IgnoreAspectRatio, Qt::FastTransformation).width();
    }
    const double referenceTime = seconds(clock);

    std::printf("pages: %d A4 300-dpi colour JPEG files of %lld bytes\n", pages,
                static_cast<long long>(fileBytes));
    std::printf("add %d pages to the list          %8.3f s  %7.2f ms/page\n", pages, addTime,
                addTime * 1000 / pages);
    std::printf("  reference: plain decode + scale %8.3f s  %7.2f ms/page  (x%.1f)\n",
                referenceTime, referenceTime * 1000 / pages, referenceTime / addTime);
    std::printf("delete %d pages (list and table)  %8.3f s  (%d pages left)\n", deleted,
                deleteTime, left);
    std::printf("move %d pages by a drag           %8.3f s  (%s)\n", selectedForMove, moveTime,
                movedOk ? "order checked" : "ORDER WRONG");
    window.stopWorkers();
    return movedOk && checksum > 0 ? 0 : 1;
}
