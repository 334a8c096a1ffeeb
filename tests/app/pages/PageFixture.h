// Test support for the page list: real page files and a real page table behind a main window,
// readers for the table's rows; the faults on the table file are in TableFault.h.
#pragma once

#include "MainWindowSupport.h"
#include "ModalAnswerer.h"
#include "PageTable.h"
#include "TableFault.h"
#include "globals.h"
#include "scaner.h"
#include "ui_scaner.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QtTest>
#include <memory>

using PageMap = QMap<int, int>;

// Every page gets its own grey level and resolution, so a file and a row name their page.
inline int pageResolution(int page) { return 100 + page; }

struct PageSet {
    QString folder;
    QStringList files;             // index 0 is page 1
    QString file(int page) const { return files[page - 1]; }
};

// Lays the window out for what it shows now, as its event loop would: the status bar takes a
// second line for a long text about the page shown, and the page list gives up that height.
inline void settleLayout(QWidget *window)
{
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    window->layout()->activate();
}

// Writes `count` pages as JPEG files with ".temp" companions, their rows in the page table and
// their items in the list (as scanned at the end); page 1 is shown. sameFile maps a page to an
// earlier page whose file it names as well.
inline PageSet makePages(scaner *window, const QString &folder, int count,
                         const PageMap &sameFile = {})
{
    {
        ModalAnswerer answer(QStringLiteral("OK"));
        window->on_scan_action_triggered();  // list scan mode: at the end (no scanner here)
    }
    QDir().mkpath(folder);
    QDir().mkpath(brvWorkFolder());
    PageSet set{folder, {}};
    PageTable table;
    if (!table.open() || !table.create())
        qFatal("page table");
    for (int page = 1; page <= count; ++page) {
        QString file = folder + QStringLiteral("/page%1.jpg").arg(page);
        if (sameFile.contains(page)) {
            file = set.file(sameFile[page]);
        } else {
            QImage image(40, 56, QImage::Format_RGB32);
            image.fill(QColor(page * 20, page * 20, page * 20));
            image.save(file);
            QFile temp(file + QStringLiteral(".temp"));
            temp.open(QIODevice::WriteOnly);
        }
        set.files << file;
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(table.handle(),
                           "insert into scanimage(path,filename,type,resolution,mark) values(?,?,?,?,?);",
                           -1, &stmt, nullptr);
        const QByteArray f = folder.toUtf8(), name = file.toUtf8();
        sqlite3_bind_text(stmt, 1, f.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 2, name.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 3, "jpg", -1, SQLITE_STATIC);
        sqlite3_bind_int(stmt, 4, pageResolution(page));
        sqlite3_bind_int(stmt, 5, page);
        if (sqlite3_step(stmt) != SQLITE_DONE)
            qFatal("insert row");
        sqlite3_finalize(stmt);
    }
    table.close();
    for (int page = 1; page <= count; ++page)
        window->add_listweight(page, set.file(page), page == 1);
    settleLayout(window);
    return set;
}

// The status bar's text about the page shown.
inline QString pageStatus(scaner *window)
{
    auto *label = window->form()->statusBar->findChild<QLabel *>(QStringLiteral("pageStatusLabel"));
    return label ? label->text() : QStringLiteral("(no page status label)");
}

// The main window and its page list over a private environment, for a test class's whole run;
// pages are chosen by their 1-based number in the list.
class PageWindowTest : public QObject
{
protected:
    TestEnvironment *env = nullptr;
    scaner *window = nullptr;
    QListWidget *list = nullptr;
    QString folder;

    void openWindow()
    {
        env = new TestEnvironment;
        folder = env->home() + "/scans";
        window = new scaner;
        list = window->form()->listWidget;
    }
    void closeWindow() { closeMainWindow(window, env); }
    // Every page goes with its file, and the edit history with them.
    void clearPages()
    {
        window->brv_ClearList(BRV_DELETE_WITH_FILES);
        undolist.clear();
        redolist.clear();
    }
    void select(const QList<int> &pages)
    {
        list->clearSelection();
        for (int page : pages)
            list->item(page - 1)->setSelected(true);
    }
    void show(int page)
    {
        list->setCurrentItem(list->item(page - 1));
        select({page});
        window->on_listWidget_itemClicked(list->item(page - 1));
    }
};

// The rows of the page table: ids and file names in id order.
struct Rows {
    QList<int> ids;
    QStringList files;
    QList<int> resolutions;
};
inline Rows readTable()
{
    Rows rows;
    PageTable table;
    sqlite3_stmt *stmt = nullptr;
    if (table.open()
        && sqlite3_prepare_v2(table.handle(), "select id,filename,resolution from scanimage order by id;",
                              -1, &stmt, nullptr) == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            rows.ids << sqlite3_column_int(stmt, 0);
            rows.files << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 1)));
            rows.resolutions << sqlite3_column_int(stmt, 2);
        }
    }
    sqlite3_finalize(stmt);
    return rows;
}

inline QStringList itemTexts(QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

inline QStringList itemFiles(QListWidget *list)
{
    QStringList files;
    for (int i = 0; i < list->count(); ++i)
        files << list->item(i)->toolTip();
    return files;
}

inline QStringList numbered(int count)
{
    QStringList texts;
    for (int i = 1; i <= count; ++i)
        texts << QString::asprintf("%05d", i);
    return texts;
}
