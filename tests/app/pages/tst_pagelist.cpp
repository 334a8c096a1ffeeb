// The page list against real page files and a real page table: deleting and clearing pages
// (ids, row order, item texts, which files remain), the same operations under faults on the
// table file, showing a page, the shown page's number and edit history while items go, and the
// list's context menu.
#include "FileRefusal.h"
#include "PageFixture.h"
#include "PictureBox.h"
#include "SetParam.h"
#include "WindowFitCheck.h"
#include "imagemagick.h"

#include <QBuffer>
#include <QCheckBox>
#include <QMenu>
#include <QScopeGuard>
#include <QStatusBar>
#include <random>

class PageListTest : public PageWindowTest
{
    Q_OBJECT

    QString status() const { return pageStatus(window); }
    void setAutoSave(bool on)
    {
        window->getsetparam()->findChild<QCheckBox *>("checkBox_autosave")->setChecked(on);
    }
    static QByteArray contents(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Shows the page and turns it left: its edit is pending; gives the edit's bytes.
    QByteArray editPage(int page)
    {
        show(page);
        window->on_transfer_left_triggered();
        return contents(window->workingImagePath());
    }
    // Points the page's row at another file.
    static void setRowFile(int page, const QString &file)
    {
        PageTable table;
        QVERIFY(table.open());
        sqlite3_stmt *stmt = nullptr;
        QCOMPARE(sqlite3_prepare_v2(table.handle(), "update scanimage set filename = ? where id = ?;", -1, &stmt,
                                    nullptr),
                 SQLITE_OK);
        const QByteArray name = file.toUtf8();
        sqlite3_bind_text(stmt, 1, name.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(stmt, 2, page);
        QCOMPARE(sqlite3_step(stmt), SQLITE_DONE);
        sqlite3_finalize(stmt);
    }
    // Why a text of the status bar is not shown whole and apart from the others, if it is not.
    QStringList statusBarFaults() const
    {
        QStatusBar *bar = window->form()->statusBar;
        settleLayout(window);
        QStringList faults;
        QList<QLabel *> labels;
        for (QLabel *label : bar->findChildren<QLabel *>()) {
            if (!label->isVisibleTo(window))
                continue;
            const QString fault = windowfit::textFault(label);
            if (!fault.isEmpty())
                faults << windowfit::nameOf(label) + ": " + fault;
            labels << label;
        }
        for (int i = 0; i < labels.size(); ++i)
            for (int j = i + 1; j < labels.size(); ++j)
                if (windowfit::paintedRect(labels[i], window).intersects(windowfit::paintedRect(labels[j], window)))
                    faults << windowfit::nameOf(labels[i]) + " overlaps " + windowfit::nameOf(labels[j]);
        // The bar draws a message of its own from 6 pixels in up to 2 pixels before its first
        // permanent widget.
        const QString message = bar->currentMessage();
        if (!message.isEmpty()) {
            const int room = window->statusLabelWidget()->x() - 2 - 6;
            const int need = bar->fontMetrics().horizontalAdvance(message);
            if (need > room)
                faults << QStringLiteral("message \"%1\" needs %2 wide, has %3").arg(message).arg(need).arg(room);
        }
        if (!window->rect().contains(QRect(bar->mapTo(window, QPoint()), bar->size())))
            faults << QStringLiteral("status bar outside the window");
        return faults;
    }
    // The page's edit is still the shown one, pending, and its file is as it was.
    void verifyEditPending(const PageSet &pages, int oldPage, const QByteArray &before)
    {
        QVERIFY(window->shownPage() > 0);
        QCOMPARE(list->item(window->shownPage() - 1)->toolTip(), pages.file(oldPage));
        QCOMPARE(undolist, QStringList({pages.file(oldPage)}));
        QVERIFY(window->workingImagePath() != pages.file(oldPage));
        QVERIFY(window->form()->save->isEnabled());
        QCOMPARE(window->getpicturebox()->image().size(), QSize(56, 40));
        QCOMPARE(contents(pages.file(oldPage)), before);
    }

    // Deletes the selected pages as a user does: a right click on `page` (one of them), then
    // "删除图片" in the list's context menu; the question is answered with `answer`.
    QList<SeenBox> deleteThroughMenu(int page, const QString &answer)
    {
        window->show();
        if (!QTest::qWaitForWindowExposed(window))
            return {};
        QListWidgetItem *item = list->item(page - 1);
        list->scrollToItem(item);
        const QList<QListWidgetItem *> selected = list->selectedItems();
        bool selectionKept = false;
        QTimer::singleShot(100, window, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            selectionKept = list->selectedItems() == selected;
            for (QAction *action : menu->actions())
                if (action->text() == QStringLiteral("删除图片"))
                    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        });
        ModalAnswerer boxes(answer);
        QTest::mouseClick(list->viewport(), Qt::RightButton, {}, list->visualItemRect(item).center());
        window->hide();
        if (!selectionKept)
            return {};
        return boxes.seen;
    }

private slots:
    void initTestCase() { openWindow(); }
    void cleanupTestCase() { closeWindow(); }
    void init() { clearPages(); }

    void deletePages_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<PageMap>("sameFile");
        QTest::addColumn<int>("shown");
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QList<int>>("remaining");     // old page numbers in new order
        QTest::addColumn<QList<int>>("filesGone");
        QTest::addColumn<QList<int>>("tempsGone");
        QTest::newRow("shown middle page of five, with its file")
            << 5 << PageMap{} << 3 << QList<int>{3} << "删除" << QList<int>{1, 2, 4, 5}
            << QList<int>{3} << QList<int>{3};
        QTest::newRow("two pages from the list only")
            << 5 << PageMap{} << 1 << QList<int>{4, 2} << "不删除" << QList<int>{1, 3, 5}
            << QList<int>{} << QList<int>{2, 4};
        QTest::newRow("every page")
            << 3 << PageMap{} << 2 << QList<int>{1, 2, 3} << "删除" << QList<int>{}
            << QList<int>{1, 2, 3} << QList<int>{1, 2, 3};
        QTest::newRow("cancel")
            << 4 << PageMap{} << 2 << QList<int>{2} << "取消" << QList<int>{1, 2, 3, 4}
            << QList<int>{} << QList<int>{};
        QTest::newRow("file still named by a remaining page stays")
            << 4 << PageMap{{4, 2}} << 1 << QList<int>{2} << "删除" << QList<int>{1, 3, 4}
            << QList<int>{} << QList<int>{};
        QTest::newRow("file named by two deleted pages goes")
            << 4 << PageMap{{4, 2}} << 1 << QList<int>{2, 4} << "删除" << QList<int>{1, 3}
            << QList<int>{2} << QList<int>{2};
    }
    void deletePages()
    {
        QFETCH(int, count);
        QFETCH(PageMap, sameFile);
        QFETCH(int, shown);
        QFETCH(QList<int>, selected);
        QFETCH(QString, answer);
        QFETCH(QList<int>, remaining);
        QFETCH(QList<int>, filesGone);
        QFETCH(QList<int>, tempsGone);
        const PageSet pages = makePages(window, folder, count, sameFile);
        show(shown);
        QCOMPARE(window->shownPage(), shown);
        select(selected);
        ModalAnswerer boxes(answer);
        window->deleteImage();
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen[0].title, QStringLiteral("删除提示"));
        QCOMPARE(boxes.seen[0].text, QStringLiteral("是否删除源文件"));
        QCOMPARE(boxes.seen[0].buttons, (QStringList{"删除", "不删除", "取消"}));
        QCOMPARE(boxes.seen[0].defaultButton, QStringLiteral("删除"));

        QStringList expectedFiles;
        QList<int> expectedResolutions;
        for (int page : remaining) {
            expectedFiles << pages.file(page);
            expectedResolutions << pageResolution(page);
        }
        const Rows rows = readTable();
        QList<int> ids;
        for (int i = 1; i <= remaining.size(); ++i)
            ids << i;
        QCOMPARE(rows.ids, ids);
        QCOMPARE(rows.files, expectedFiles);
        QCOMPARE(rows.resolutions, expectedResolutions);
        QCOMPARE(itemTexts(list), numbered(remaining.size()));
        QCOMPARE(itemFiles(list), expectedFiles);
        QVERIFY(QFileInfo::exists(brvPageTableFile()));
        for (int page = 1; page <= count; ++page) {
            if (sameFile.contains(page))
                continue;
            QCOMPARE(QFileInfo::exists(pages.file(page)), !filesGone.contains(page));
            QCOMPARE(QFileInfo::exists(pages.file(page) + ".temp"), !tempsGone.contains(page));
        }
        if (answer == "取消") {
            QCOMPARE(window->shownPage(), shown);
        } else if (remaining.isEmpty()) {
            QCOMPARE(window->shownPage(), 0);
            QVERIFY(!window->getpicturebox()->hasImage());
            QVERIFY(!window->form()->transfer_left->isEnabled());
            QVERIFY(!window->form()->action_saveAsPDF->isEnabled());
        } else {
            QCOMPARE(window->shownPage(), 1);
            QCOMPARE(list->currentRow(), 0);
            QVERIFY(status().contains(QFileInfo(pages.file(remaining[0])).fileName()));
            QVERIFY(status().contains(QString::number(pageResolution(remaining[0]))));
        }
    }

    // Pages listed after their table file went (a scanner choice deletes it) still go.
    void deleteWithoutTableFile()
    {
        const PageSet pages = makePages(window, folder, 3);
        QVERIFY(QFile::remove(brvPageTableFile()));
        select({2});
        window->brv_DeleteImage(BRV_DELETE_WITH_FILES);
        QCOMPARE(itemFiles(list), (QStringList{pages.file(1), pages.file(3)}));
        QCOMPARE(itemTexts(list), numbered(2));
        QVERIFY(!QFileInfo::exists(pages.file(2)));
        QVERIFY(QFileInfo::exists(pages.file(3)));
    }

    void clearList_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("filesGo");
        QTest::addColumn<bool>("cleared");
        QTest::newRow("with files") << "清空" << true << true;
        QTest::newRow("list only") << "不清空" << false << true;
        QTest::newRow("cancel") << "取消" << false << false;
    }
    void clearList()
    {
        QFETCH(QString, answer);
        QFETCH(bool, filesGo);
        QFETCH(bool, cleared);
        const PageSet pages = makePages(window, folder, 3);
        ModalAnswerer boxes(answer);
        window->clearImageList();
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen[0].title, QStringLiteral("清空列表提示"));
        QCOMPARE(boxes.seen[0].text, QStringLiteral("是否清空源文件"));
        QCOMPARE(boxes.seen[0].buttons, (QStringList{"清空", "不清空", "取消"}));
        QCOMPARE(list->count(), cleared ? 0 : 3);
        QCOMPARE(QFileInfo::exists(brvPageTableFile()), !cleared);
        QCOMPARE(window->shownPage(), cleared ? 0 : 1);
        QCOMPARE(window->getpicturebox()->hasImage(), !cleared);
        QCOMPARE(window->form()->correct->isEnabled(), !cleared);
        for (const QString &file : pages.files) {
            QCOMPARE(QFileInfo::exists(file), !filesGo);
            QCOMPARE(QFileInfo::exists(file + ".temp"), !cleared);
        }
    }

    // A failing table rewrite changes nothing: list, rows and files stay, and a message says so.
    void faultsLeaveEverythingAsItWas_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<TableFault>("fault");
        QTest::newRow("delete, exclusive lock") << "delete" << TableFault::ExclusiveLock;
        QTest::newRow("delete, reader at commit") << "delete" << TableFault::ReaderAtCommit;
        QTest::newRow("delete, read-only") << "delete" << TableFault::ReadOnly;
    }
    void faultsLeaveEverythingAsItWas()
    {
        QFETCH(QString, operation);
        QFETCH(TableFault, fault);
        const PageSet pages = makePages(window, folder, 4);
        show(2);
        select({2, 3});
        const Rows before = readTable();
        {
            FaultOnTable faulty(fault);
            ModalAnswerer boxes(QStringLiteral("OK"));
            if (operation == "delete")
                window->brv_DeleteImage(BRV_DELETE_WITH_FILES);
            else
                window->brv_ClearList(BRV_DELETE_WITH_FILES);
            QCOMPARE(boxes.seen.size(), 1);
            QCOMPARE(boxes.seen[0].title, QStringLiteral("提示"));
        }
        const Rows after = readTable();
        QCOMPARE(after.ids, before.ids);
        QCOMPARE(after.files, before.files);
        QCOMPARE(itemTexts(list), numbered(4));
        QCOMPARE(itemFiles(list), pages.files);
        for (const QString &file : pages.files) {
            QVERIFY(QFileInfo::exists(file));
            QVERIFY(QFileInfo::exists(file + ".temp"));
        }
        QCOMPARE(window->shownPage(), 2);
        QVERIFY(window->getpicturebox()->hasImage());
    }

    // Only the file deletes need the rows: the list and the table file go all the same, the
    // files stay and a message says so when they were to go too.
    void clearWithAnUnreadableTableStillClears_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("mode");
        QTest::newRow("locked, with files") << "lock" << int(BRV_DELETE_WITH_FILES);
        QTest::newRow("not a database, with files") << "garbage" << int(BRV_DELETE_WITH_FILES);
        QTest::newRow("locked, list only") << "lock" << int(BRV_DELETE_FROM_LIST);
    }
    void clearWithAnUnreadableTableStillClears()
    {
        QFETCH(QString, fault);
        QFETCH(int, mode);
        const PageSet pages = makePages(window, folder, 3);
        show(2);
        std::unique_ptr<FaultOnTable> lock;
        if (fault == "lock") {
            lock.reset(new FaultOnTable(TableFault::ExclusiveLock));
        } else {
            QFile table(brvPageTableFile());
            QVERIFY(table.open(QIODevice::WriteOnly | QIODevice::Truncate));
            table.write(QByteArray(4096, 'x'));
        }
        ModalAnswerer boxes(QStringLiteral("OK"));
        window->brv_ClearList(_BRV_DELETE_IMAGE(mode));
        lock.reset();
        QCOMPARE(list->count(), 0);
        QCOMPARE(window->shownPage(), 0);
        QVERIFY(!window->getpicturebox()->hasImage());
        QVERIFY(!window->form()->correct->isEnabled());
        QVERIFY(!QFileInfo::exists(brvPageTableFile()));
        for (const QString &file : pages.files)
            QVERIFY(QFileInfo::exists(file));
        QCOMPARE(boxes.seen.size(), mode == BRV_DELETE_WITH_FILES ? 1 : 0);
        if (!boxes.seen.isEmpty())
            QVERIFY(boxes.seen[0].text.startsWith(QStringLiteral("无法读取页面表，源文件未删除")));
    }

    // A page table that cannot be read or written for a reason of its own, the work folder still
    // in place, is named with that reason in the box: in the user's words where the file is
    // damaged, only to be read, or held by another program past the wait for it; the system's
    // where the file cannot be opened. A folder in the file's place stops root too; so do a file
    // that may not be opened or written and a folder that takes no file (see FileRefusal.h).
    void tableThatCannotBeOpenedIsNamedWithItsReason_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        for (const char *operation : {"delete", "clear"}) {
            QTest::addRow("%s, a damaged file", operation) << operation << "damaged" << "页面表已损坏";
            QTest::addRow("%s, a folder in the file's place", operation) << operation << "folder" << "同名的文件夹已存在";
            QTest::addRow("%s, no permission", operation) << operation << "permission" << "没有访问权限";
            QTest::addRow("%s, held by another program", operation) << operation << "held" << "页面表被本程序的另一操作或其他程序占用";
        }
        QTest::addRow("delete, newer than SQLite writes") << "delete" << "read-only" << "页面表为只读";
        QTest::addRow("delete, a read-only file") << "delete" << "read-only file" << "页面表为只读";
        // The table's journal cannot be made beside it.
        QTest::addRow("delete, a read-only folder") << "delete" << "read-only folder" << "工作文件夹为只读，页面表无法写入";
    }
    void tableThatCannotBeOpenedIsNamedWithItsReason()
    {
        QFETCH(QString, operation);
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        const PageSet pages = makePages(window, folder, 3);
        show(1);
        select({2});
        const QString file = brvPageTableFile();
        std::unique_ptr<FaultOnTable> faulty;
        std::unique_ptr<Unopenable> unopenable;
        std::unique_ptr<Unwritable> unwritable;
        // The next test starts from a list cleared through a table that opens, or from none.
        const auto restore = qScopeGuard([&] {
            faulty.reset();
            unopenable.reset();
            unwritable.reset();
            if (QFileInfo(file).isDir())
                QDir(file).removeRecursively();
            else if (fault == "damaged")
                QFile::remove(file);
        });
        if (fault == "damaged") {
            QFile table(file);
            QVERIFY(table.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(table.write(QByteArray(4096, 'x')), qint64(4096));
        } else if (fault == "folder") {
            QVERIFY(QFile::remove(file));
            QVERIFY(QDir().mkpath(file + "/inside"));
        } else if (fault == "permission") {
            unopenable.reset(new Unopenable(file));
            QVERIFY2(unopenable->made(), "the page table could not be made unopenable");
        } else if (fault.startsWith("read-only ")) {
            unwritable.reset(new Unwritable(fault == "read-only file" ? file : brvWorkFolder()));
            QVERIFY2(unwritable->made(), "the page table or work folder could not be made unwritable");
        } else {
            faulty.reset(new FaultOnTable(fault == "held" ? TableFault::ExclusiveLock : TableFault::ReadOnly));
        }
        ModalAnswerer boxes(QStringList{operation == "delete" ? "删除" : "清空", "OK"});
        if (operation == "delete")
            window->deleteImage();
        else
            window->clearImageList();
        QCOMPARE(boxes.seen.size(), 2);
        QCOMPARE(boxes.seen[1].title, QStringLiteral("提示"));
        QCOMPARE(boxes.seen[1].text, (operation == "delete" ? QStringLiteral("无法更新页面表，图片未删除：%1")
                                                            : QStringLiteral("无法读取页面表，源文件未删除：%1"))
                                         .arg(reason));
        for (const QString &page : pages.files)
            QVERIFY(QFileInfo::exists(page));
    }

    // A page file that cannot be removed is named with the reason, in one message; its page
    // leaves the list and the table all the same, as the user asked, and the other files go.
    // A folder in a page file's place cannot be removed as a file by anyone, nor can a file be
    // removed from a folder made read-only (see FileRefusal.h).
    void filesThatCannotBeRemovedAreNamed_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("blocker");
        for (const char *operation : {"delete", "clear"}) {
            QTest::addRow("%s, a folder in the file's place", operation) << operation << "folder";
            QTest::addRow("%s, a read-only folder", operation) << operation << "read-only";
        }
    }
    void filesThatCannotBeRemovedAreNamed()
    {
        QFETCH(QString, operation);
        QFETCH(QString, blocker);
        const PageSet pages = makePages(window, folder, 4);
        show(1);
        QString reason;
        QList<int> kept;             // pages whose files stay
        std::unique_ptr<Unwritable> readOnly;
        const auto restore = qScopeGuard([&] {
            readOnly.reset();
            for (int page : {2, 4}) {
                if (QFileInfo(pages.file(page)).isDir())
                    QDir(pages.file(page)).removeRecursively();
            }
        });
        if (blocker == "folder") {
            for (int page : {2, 4}) {
                QVERIFY(QFile::remove(pages.file(page)));
                QVERIFY(QDir().mkpath(pages.file(page) + "/inside"));
            }
            reason = QStringLiteral("同名的文件夹已存在");
            kept = {2, 4};
        } else {
            readOnly.reset(new Unwritable(folder));
            QVERIFY2(readOnly->made(), "the page folder could not be made read-only");
            reason = QStringLiteral("没有访问权限");
            kept = operation == "delete" ? QList<int>{2, 3, 4} : QList<int>{1, 2, 3, 4};
        }
        ModalAnswerer boxes(QStringList{operation == "delete" ? "删除" : "清空", "OK"});
        if (operation == "delete") {
            select({4, 2, 3});
            window->deleteImage();
        } else {
            window->clearImageList();
        }
        QCOMPARE(boxes.seen.size(), 2);
        QCOMPARE(boxes.seen[1].title, QStringLiteral("提示"));
        QStringList lines{QStringLiteral("以下文件未能删除：")};
        for (int page : kept)
            lines << QStringLiteral("第%1页（%2）：%3").arg(page).arg(reason, pages.file(page));
        QCOMPARE(boxes.seen[1].text, lines.join('\n'));

        const QStringList left = operation == "delete" ? QStringList{pages.file(1)} : QStringList{};
        QCOMPARE(itemFiles(list), left);
        QCOMPARE(itemTexts(list), numbered(left.size()));
        if (operation == "delete") {
            QCOMPARE(readTable().files, left);
            QCOMPARE(window->shownPage(), 1);
        } else {
            QVERIFY(!QFileInfo::exists(brvPageTableFile()));
        }
        for (int page = 1; page <= 4; ++page) {
            const bool asked = operation == "clear" || page != 1;
            QCOMPARE(QFileInfo::exists(pages.file(page)), !asked || kept.contains(page));
        }
    }

    // A file name is shown as it is, whatever it holds that looks like a place holder.
    void statusTextKeepsFileNamesAsTheyAre()
    {
        const PageSet pages = makePages(window, folder, 2);
        const QString odd = folder + QStringLiteral("/a%1b%2c%L3.jpg");
        QVERIFY(QFile::copy(pages.file(2), odd));
        {
            PageTable table;
            QVERIFY(table.open());
            sqlite3_stmt *stmt = nullptr;
            QCOMPARE(sqlite3_prepare_v2(table.handle(), "update scanimage set filename = ? where id = 2;", -1,
                                        &stmt, nullptr), SQLITE_OK);
            const QByteArray name = odd.toUtf8();
            sqlite3_bind_text(stmt, 1, name.constData(), -1, SQLITE_TRANSIENT);
            QCOMPARE(sqlite3_step(stmt), SQLITE_DONE);
            sqlite3_finalize(stmt);
        }
        show(2);
        QVERIFY2(status().startsWith(QStringLiteral("文件名：a%1b%2c%L3.jpg，宽：40，高：56，分辨率：102，文件大小：")),
                 qPrintable(status()));
        QVERIFY(status().endsWith(QString("字节）")));
        QFile::remove(odd);
    }

    void pageWithoutRowIsShownFromItsOwnFile()
    {
        const PageSet pages = makePages(window, folder, 3);
        show(2);
        {
            PageTable table;
            table.open();
            table.exec("delete from scanimage where id = 3;");
        }
        show(3);
        QCOMPARE(window->shownPage(), 3);
        QVERIFY(status().startsWith("文件名：page3.jpg，宽：40，高：56，分辨率：，"));
    }

    // A page whose file went or was damaged behind the program's back shows no other page in
    // its place: the viewer is empty, one message names the file and why, and every action on
    // the page is refused with that message. A batch rotation names the pages it could not turn
    // and leaves their files as they are. A JPEG cut to half its length decodes with a grey
    // lower half and no error, so it is one of these pages too, never shown or rewritten whole.
    void anUnreadablePageShowsNoOtherPage_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("reason");
        QTest::newRow("file deleted") << "deleted" << "文件或文件夹不存在";
        QTest::newRow("random bytes") << "random" << "文件已损坏或不是图像文件";
        QTest::newRow("cut to half its length") << "cut" << "文件不完整，已被截断";
    }
    void anUnreadablePageShowsNoOtherPage()
    {
        QFETCH(QString, damage);
        QFETCH(QString, reason);
        const PageSet pages = makePages(window, folder, 4);
        show(1);
        QVERIFY(window->getpicturebox()->hasImage());
        std::mt19937 random(26);
        QMap<int, QByteArray> damaged;
        for (int page : {2, 4}) {
            QFile file(pages.file(page));
            if (damage == "deleted") {
                QVERIFY(file.remove());
                continue;
            }
            QByteArray bytes(5000, '\0');
            for (char &byte : bytes)
                byte = char(random() % 200);
            if (damage == "cut") {
                // Enough picture after the headers that the half left still decodes to a page.
                QImage noisy(200, 280, QImage::Format_RGB32);
                for (int y = 0; y < noisy.height(); ++y)
                    for (int x = 0; x < noisy.width(); ++x)
                        noisy.setPixel(x, y, qRgb(int(random() % 256), 128, 64));
                QBuffer whole;
                QVERIFY(whole.open(QIODevice::WriteOnly) && noisy.save(&whole, "JPEG"));
                bytes = whole.data().left(whole.data().size() / 2);
            }
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(bytes);
            damaged[page] = bytes;
        }
        const auto message = [&](int page) {
            return QStringLiteral("无法读取图像文件（%1）：%2").arg(reason, pages.file(page));
        };
        Ui::scaner *ui = window->form();
        {
            ModalAnswerer answer(QStringLiteral("OK"));
            show(2);
            QCOMPARE(window->shownPage(), 2);
            QVERIFY(!window->getpicturebox()->hasImage());
            for (QAction *action : {ui->transfer_left, ui->transfer_right, ui->transfer_180, ui->ripewight,
                                    ui->clearblackline, ui->correct}) {
                QVERIFY(action->isEnabled());
                action->trigger();
            }
            QCOMPARE(answer.seen.size(), 7);
            for (const SeenBox &box : answer.seen)
                QCOMPARE(box.text, message(2));
        }
        QVERIFY(undolist.isEmpty());
        QCOMPARE(window->getpicturebox()->editMode(), int(PictureBox::EditNone));
        QVERIFY(!window->deskewWindow()->isVisible());

        ModalAnswerer answer(QStringLiteral("OK"));
        select({1, 2, 3, 4});
        ui->transfer_left->trigger();
        QVERIFY(waitUntil([&] { return !answer.seen.isEmpty(); }));
        QCOMPARE(answer.seen.size(), 1);
        QCOMPARE(answer.seen[0].text, QStringLiteral("以下页面未能旋转：\n第2页（%1）：%2\n第4页（%1）：%3")
                                          .arg(reason, pages.file(2), pages.file(4)));
        for (int page : {1, 3})
            QCOMPARE(QImage(pages.file(page)).size(), QSize(56, 40));
        for (int page : damaged.keys()) {
            QFile file(pages.file(page));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), damaged[page]);
            QVERIFY(ui->listWidget->item(page - 1)->icon().isNull());
        }
    }

    void statusTextSizeForms_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<QString>("tail");
        QTest::newRow("exactly 1000000") << 1000000 << "文件大小：1000.0 KB（1000000字节）";
        QTest::newRow("one more") << 1000001 << "文件大小：1.0 MB（1000001字节）";
    }
    void statusTextSizeForms()
    {
        QFETCH(int, bytes);
        QFETCH(QString, tail);
        const PageSet pages = makePages(window, folder, 2);
        QFile file(pages.file(2));
        QVERIFY(file.open(QIODevice::Append));
        file.write(QByteArray(bytes - int(file.size()), '\0'));  // trailing bytes after the image
        file.close();
        show(2);
        QVERIFY2(status().endsWith(tail), qPrintable(status()));
    }

    // The status bar tells the page shown as it is now, whatever changed it: the page's own
    // name, the size of the image in the viewer and the bytes of the file that holds it (a
    // pending edit's file, which a save puts in the page's place); nothing once no page is
    // shown. Page 2 (40 x 56) is shown first, then the steps run in order.
    void statusBarTellsTheShownPageAsItIsNow_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QSize>("image"); // invalid: no page shown
        QTest::newRow("turned left") << QStringList{"left"} << QSize(56, 40);
        QTest::newRow("turned left, clicked again") << QStringList{"left", "click"} << QSize(56, 40);
        QTest::newRow("turned left, undone") << QStringList{"left", "undo"} << QSize(40, 56);
        QTest::newRow("turned left, undone, redone") << QStringList{"left", "undo", "redo"} << QSize(56, 40);
        QTest::newRow("turned left, saved") << QStringList{"left", "save"} << QSize(56, 40);
        QTest::newRow("pages 2 and 3 turned left") << QStringList{"batch"} << QSize(56, 40);
        QTest::newRow("wiped") << QStringList{"wipe"} << QSize(40, 56);
        QTest::newRow("wiped, then pages 2 and 3 turned left")
            << QStringList{"wipe", "batch"} << QSize(56, 40);
        QTest::newRow("unreadable, 5000 bytes") << QStringList{"damage"} << QSize(0, 0);
        QTest::newRow("every page deleted") << QStringList{"delete all"} << QSize();
        QTest::newRow("every page deleted, files kept") << QStringList{"delete all from list"} << QSize();
        QTest::newRow("list cleared") << QStringList{"clear"} << QSize();
        QTest::newRow("turned left, list cleared") << QStringList{"left", "clear"} << QSize();
    }
    void statusBarTellsTheShownPageAsItIsNow()
    {
        QFETCH(QStringList, steps);
        QFETCH(QSize, image);
        const PageSet pages = makePages(window, folder, 3);
        Ui::scaner *ui = window->form();
        const auto contextEntry = [&](const QString &text) {
            for (QAction *action : window->listContextMenu()->actions())
                if (action->text() == text)
                    return action;
            return static_cast<QAction *>(nullptr);
        };
        ModalAnswerer answer(QStringLiteral("OK"));
        if (steps.first() == "damage") {
            QFile file(pages.file(2));
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QByteArray(5000, '\x5a'));
        } else {
            // A page of many colours: an edit of it differs from it in bytes, so a size read
            // from the page file instead of the edit's shows.
            QImage varied(40, 56, QImage::Format_RGB32);
            for (int y = 0; y < varied.height(); ++y)
                for (int x = 0; x < varied.width(); ++x)
                    varied.setPixel(x, y, qRgb(x * 6, y * 4, (x * y) % 256));
            QVERIFY(varied.save(pages.file(2)));
        }
        show(2);
        for (const QString &step : steps) {
            if (step == "left")
                ui->transfer_left->trigger();
            else if (step == "click")
                show(2);
            else if (step == "undo")
                ui->undo->trigger();
            else if (step == "redo")
                ui->redo->trigger();
            else if (step == "save")
                ui->save->trigger();
            else if (step == "wipe")
                window->getselectedRect(QRect(0, 0, 10, 10), PictureBox::EditWipeWhite);
            else if (step == "batch") {
                select({2, 3});
                ui->transfer_left->trigger();
                QVERIFY(waitUntil([&] {
                    return !QApplication::activeModalWidget() && window->statusLabelWidget()->text() == "就绪";
                }));
            } else if (step.startsWith("delete all")) {
                select({1, 2, 3});
                answer.answer = step.endsWith("from list") ? "不删除" : "删除";
                contextEntry("删除图片")->trigger();
            } else if (step == "clear") {
                answer.answer = "清空";
                contextEntry("清空图片")->trigger();
            }
        }
        if (!image.isValid()) {
            QCOMPARE(status(), QString());
            return;
        }
        // What the viewer shows is the file the size is read from.
        const QString shownFile = window->workingImagePath();
        QCOMPARE(window->getpicturebox()->image().size(), image);
        const qint64 bytes = QFileInfo(shownFile).size();
        QVERIFY(bytes > 0);
        if (shownFile != pages.file(2))
            QVERIFY2(bytes != QFileInfo(pages.file(2)).size(), "the edit shown has the page file's size");
        QCOMPARE(status(), QStringLiteral("文件名：page2.jpg，宽：%1，高：%2，分辨率：102，文件大小：%3 KB（%4字节）")
                               .arg(image.width())
                               .arg(image.height())
                               .arg(QString::number(bytes / 1000.0, 'f', 1))
                               .arg(bytes));
        if (steps.contains("save") || steps.contains("batch"))
            QCOMPARE(shownFile, pages.file(2));
    }

    // The status bar's texts are whole and apart at the font in use (the test runs again under
    // QT_FONT_DPI): a page named as the saver names pages, with a width and height of four
    // digits (as any scan of A4 at 150 dpi or more) and over 1 MB, in the window at its first
    // size and at its narrowest, with each text of the label at the right.
    void statusBarHoldsItsTextsAtTheFontInUse_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("first size") << 1075;
        QTest::newRow("narrowest") << 740;
    }
    void statusBarHoldsItsTextsAtTheFontInUse()
    {
        QFETCH(int, width);
        const windowfit::UsualFont usualFont;
        makePages(window, folder, 1);
        const QString file = folder + QStringLiteral("/20261215103000-48213077.jpg");
        {
            QImage page(1000, 1414, QImage::Format_RGB32);
            page.fill(QColor(240, 240, 236));
            QVERIFY(page.save(file));
            QFile padded(file);
            QVERIFY(padded.open(QIODevice::Append));
            padded.write(QByteArray(1534567 - int(padded.size()), '\0'));
        }
        setRowFile(1, file);
        const auto away = qScopeGuard([&] {
            window->getselectedRect(QRect(), PictureBox::EditNone);
            window->hide();
            QFile::remove(file);
        });
        window->resize(width, 804);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->setListWidgetCurrentIndex(list->item(0));
        QCOMPARE(status(), QStringLiteral("文件名：20261215103000-48213077.jpg，宽：1000，高：1414，分辨率：101，"
                                          "文件大小：1.5 MB（1534567字节）"));
        for (const char *label : {"就绪", "Delete键确认"}) {
            if (QString(label) == "就绪")
                window->getselectedRect(QRect(), PictureBox::EditNone);
            else
                window->form()->ripewight->trigger();
            QCOMPARE(window->statusLabelWidget()->text(), QString(label));
            const QStringList faults = statusBarFaults();
            for (const QString &fault : faults)
                qWarning().noquote() << fault;
            QVERIFY2(faults.isEmpty(), qPrintable(QString("%1 faults at %2 dpi, window %3 wide")
                                                      .arg(faults.size())
                                                      .arg(window->logicalDpiY())
                                                      .arg(window->width())));
        }
    }

    void selectionOfTwoShowsNothing()
    {
        makePages(window, folder, 3);
        const QString before = status();
        select({2, 3});
        window->on_listWidget_itemClicked(list->item(2));
        QCOMPARE(window->shownPage(), 1);
        QCOMPARE(status(), before);
    }

    // The shown page keeps its number while pages arrive in front of it or behind it, also
    // when the current item is not the shown one.
    void shownNumberFollowsArrivingPages_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("shown");
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("shownAfter");
        QTest::newRow("before the shown page") << 0 << 3 << 3 << 5;
        QTest::newRow("after the shown page") << 1 << 3 << 3 << 3;
        QTest::newRow("before a current page behind the shown one") << 0 << 2 << 4 << 2;
        QTest::newRow("after a current page in front of the shown one") << 1 << 4 << 1 << 6;
    }
    void shownNumberFollowsArrivingPages()
    {
        QFETCH(int, mode);
        QFETCH(int, shown);
        QFETCH(int, current);
        QFETCH(int, shownAfter);
        const PageSet pages = makePages(window, folder, 5);
        show(shown);
        list->setCurrentItem(list->item(current - 1));
        {
            ModalAnswerer answer(QStringLiteral("OK"));
            mode == 0 ? window->insertscan() : window->addscan();  // no scanner: only the mode
        }
        const QString extra = folder + "/extra.jpg";
        QImage(8, 8, QImage::Format_RGB32).save(extra);
        // As the page saver announces them: in front of the current page, or behind it.
        const int at = mode == 0 ? current - 1 : current;
        window->add_listweight(at, extra, true);
        window->add_listweight(at + 1, extra, false);
        QCOMPARE(itemTexts(list), numbered(7));
        QCOMPARE(window->shownPage(), shownAfter);
        QCOMPARE(list->item(shownAfter - 1)->toolTip(), pages.file(shown));
        QCOMPARE(list->currentItem()->toolTip(), pages.file(current));
    }

    // Pages that a scan puts in front of the shown page or behind it leave it shown with its
    // edit pending; the first page of a scan at the end is shown, which saves the edit as a
    // click on it would.
    void arrivingPagesKeepOrSaveTheShownPagesEdit_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("at");                 // the row the saver announces
        QTest::newRow("inserted in front") << "insert" << 0;
        QTest::newRow("appended behind") << "add" << 2;
        QTest::newRow("scanned at the end") << "end" << 3;
    }
    void arrivingPagesKeepOrSaveTheShownPagesEdit()
    {
        QFETCH(QString, command);
        QFETCH(int, at);
        const PageSet pages = makePages(window, folder, 3);
        setAutoSave(true);
        const auto autoSaveOff = qScopeGuard([this] { setAutoSave(false); });
        const QByteArray before = contents(pages.file(2));
        const QByteArray edit = editPage(2);
        {
            ModalAnswerer answer(QStringLiteral("OK"));   // no scanner: only the mode is set
            if (command == "insert")
                window->insertscan();
            else if (command == "add")
                window->addscan();
            else
                window->on_scan_action_triggered();
        }
        const QString extra = folder + "/extra.jpg";
        QImage(8, 8, QImage::Format_RGB32).save(extra);
        window->add_listweight(at, extra, true);
        if (command == "end") {
            QCOMPARE(window->shownPage(), 4);
            QVERIFY(undolist.isEmpty());
            QCOMPARE(contents(pages.file(2)), edit);
        } else {
            QCOMPARE(window->shownPage(), command == "insert" ? 3 : 2);
            verifyEditPending(pages, 2, before);
        }
    }

    // A pending edit of a page whose item goes is dropped: no later save writes it back.
    void editOfAGonePageIsDropped_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("delete") << "delete";
        QTest::newRow("clear") << "clear";
    }
    void editOfAGonePageIsDropped()
    {
        QFETCH(QString, operation);
        const PageSet pages = makePages(window, folder, 3);
        window->getsetparam()->findChild<QCheckBox *>("checkBox_autosave")->setChecked(true);
        show(2);
        window->on_transfer_left_triggered();
        QVERIFY(window->form()->save->isEnabled());
        QCOMPARE(undolist.size(), 1);
        if (operation == "delete")
            window->brv_DeleteImage(BRV_DELETE_WITH_FILES);
        else
            window->brv_ClearList(BRV_DELETE_WITH_FILES);
        QVERIFY(!QFileInfo::exists(pages.file(2)));
        QVERIFY(undolist.isEmpty());
        QVERIFY(!window->form()->save->isEnabled());
        QVERIFY(!window->form()->undo->isEnabled());
        QVERIFY(!window->form()->redo->isEnabled());
        window->on_save_triggered();
        QVERIFY(!QFileInfo::exists(pages.file(2)));
        window->getsetparam()->findChild<QCheckBox *>("checkBox_autosave")->setChecked(false);
    }

    // A delete that leaves the shown page in the list leaves it shown, wherever it lands, and
    // its edit pending, with or without automatic saving.
    void aDeleteOfOtherPagesKeepsTheShownPagesEdit_data()
    {
        QTest::addColumn<int>("shown");
        QTest::addColumn<QList<int>>("deleted");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("autoSave");
        QTest::addColumn<int>("shownAfter");    // old number of the page shown afterwards
        QTest::addColumn<bool>("saved");        // the edited page's file holds the edit
        for (bool autoSave : {true, false}) {
            const char *suffix = autoSave ? ", saving automatically" : ", saving by hand";
            QTest::addRow("page 2 shown, page 1 deleted with its file%s", suffix)
                << 2 << QList<int>{1} << "删除" << autoSave << 2 << false;
            QTest::addRow("page 2 shown, page 1 deleted from the list%s", suffix)
                << 2 << QList<int>{1} << "不删除" << autoSave << 2 << false;
            QTest::addRow("page 1 shown, page 3 deleted%s", suffix)
                << 1 << QList<int>{3} << "删除" << autoSave << 1 << false;
            QTest::addRow("page 3 shown, page 1 deleted%s", suffix)
                << 3 << QList<int>{1} << "删除" << autoSave << 3 << false;
        }
    }
    void aDeleteOfOtherPagesKeepsTheShownPagesEdit()
    {
        QFETCH(int, shown);
        QFETCH(QList<int>, deleted);
        QFETCH(QString, answer);
        QFETCH(bool, autoSave);
        QFETCH(int, shownAfter);
        QFETCH(bool, saved);
        const PageSet pages = makePages(window, folder, 3);
        setAutoSave(autoSave);
        const auto autoSaveOff = qScopeGuard([this] { setAutoSave(false); });
        const QByteArray before = contents(pages.file(shown));
        const QByteArray edit = editPage(shown);
        select(deleted);
        {
            ModalAnswerer boxes(answer);
            window->deleteImage();
            QCOMPARE(boxes.seen.size(), 1);
        }
        QVERIFY(window->shownPage() > 0);
        QCOMPARE(list->item(window->shownPage() - 1)->toolTip(), pages.file(shownAfter));
        if (shownAfter == shown) {
            verifyEditPending(pages, shown, before);
            window->on_save_triggered();
        } else {
            QVERIFY(undolist.isEmpty());
            QVERIFY(!window->form()->save->isEnabled());
            QCOMPARE(window->workingImagePath(), pages.file(shownAfter));
        }
        QCOMPARE(contents(pages.file(shown)), shownAfter == shown || saved ? edit : before);
    }

    // A delete of other pages through the list's context menu leaves the shown page shown under
    // its new number, with its edit, undo and redo as they were; nothing is saved, not even with
    // automatic saving, until the user leaves the page.
    void aDeleteThroughTheMenuLeavesTheShownPageShown_data()
    {
        QTest::addColumn<int>("shown");
        QTest::addColumn<QList<int>>("deleted");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("autoSave");
        for (bool autoSave : {false, true}) {
            const char *suffix = autoSave ? ", saving automatically" : ", saving by hand";
            for (const char *answer : {"删除", "不删除"})
                QTest::addRow("page 5 shown, page 2 %s%s", answer, suffix)
                    << 5 << QList<int>{2} << answer << autoSave;
            QTest::addRow("page 2 shown, page 4 deleted%s", suffix) << 2 << QList<int>{4} << "删除" << autoSave;
            QTest::addRow("page 5 shown, pages 1 and 3 deleted%s", suffix)
                << 5 << QList<int>{1, 3} << "删除" << autoSave;
            QTest::addRow("page 3 shown, pages 1, 4 and 5 deleted%s", suffix)
                << 3 << QList<int>{1, 4, 5} << "不删除" << autoSave;
        }
    }
    void aDeleteThroughTheMenuLeavesTheShownPageShown()
    {
        QFETCH(int, shown);
        QFETCH(QList<int>, deleted);
        QFETCH(QString, answer);
        QFETCH(bool, autoSave);
        const PageSet pages = makePages(window, folder, 5);
        setAutoSave(autoSave);
        const auto autoSaveOff = qScopeGuard([this] { setAutoSave(false); });
        const QByteArray before = contents(pages.file(shown));
        // Turned left twice and back once: undo and redo both have somewhere to go.
        show(shown);
        window->on_transfer_left_triggered();
        const QString firstEdit = window->workingImagePath();
        window->on_transfer_left_triggered();
        const QString secondEdit = window->workingImagePath();
        window->on_undo_triggered();
        const QStringList undoBefore = undolist, redoBefore = redolist;
        QCOMPARE(undoBefore, QStringList{pages.file(shown)});
        QCOMPARE(redoBefore, (QStringList{secondEdit, firstEdit}));

        select(deleted);
        const QList<SeenBox> boxes = deleteThroughMenu(deleted.first(), answer);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, QStringLiteral("是否删除源文件"));

        QCOMPARE(list->count(), 5 - deleted.size());
        int number = shown;
        for (int page : deleted)
            number -= page < shown ? 1 : 0;
        QCOMPARE(window->shownPage(), number);
        QListWidgetItem *item = list->item(number - 1);
        QCOMPARE(item->toolTip(), pages.file(shown));
        QCOMPARE(list->currentItem(), item);
        QCOMPARE(list->selectedItems(), QList<QListWidgetItem *>{item});
        QCOMPARE(window->workingImagePath(), firstEdit);
        QCOMPARE(window->pageImagePath(), pages.file(shown));
        QCOMPARE(undolist, undoBefore);
        QCOMPARE(redolist, redoBefore);
        QVERIFY(window->form()->save->isEnabled());
        QVERIFY(window->form()->undo->isEnabled());
        QVERIFY(window->form()->redo->isEnabled());
        QCOMPARE(window->getpicturebox()->image().size(), QSize(56, 40));
        QCOMPARE(contents(pages.file(shown)), before);
        for (int page : deleted)
            QCOMPARE(QFileInfo::exists(pages.file(page)), answer == "不删除");

        // Redo still reaches the second turn; leaving the page saves it only automatically.
        window->on_redo_triggered();
        QCOMPARE(window->workingImagePath(), secondEdit);
        QCOMPARE(window->getpicturebox()->image().size(), QSize(40, 56));
        const QByteArray edit = contents(secondEdit);
        show(number == 1 ? 2 : 1);
        QCOMPARE(contents(pages.file(shown)), autoSave ? edit : before);
    }

    // The shown page leaves the list but its file stays: with automatic saving its edit goes
    // into the file first, and a save that fails keeps the page listed with its edit; without,
    // the edit is dropped as a click on another page drops it.
    void removingTheShownPageFromTheListSavesItsEdit_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("autoSave");
        QTest::addColumn<bool>("saveFails");
        for (const char *operation : {"delete", "clear"}) {
            QTest::addRow("%s, saving automatically", operation) << operation << true << false;
            QTest::addRow("%s, the save fails", operation) << operation << true << true;
            QTest::addRow("%s, saving by hand", operation) << operation << false << false;
        }
    }
    void removingTheShownPageFromTheListSavesItsEdit()
    {
        QFETCH(QString, operation);
        QFETCH(bool, autoSave);
        QFETCH(bool, saveFails);
        const PageSet pages = makePages(window, folder, 3);
        setAutoSave(autoSave);
        const auto autoSaveOff = qScopeGuard([this] { setAutoSave(false); });
        const QByteArray before = contents(pages.file(2));
        const QByteArray edit = editPage(2);
        const QString away = folder + ".away";
        // The pages' folder is gone while the list is changed: the save cannot move the edit.
        if (saveFails)
            QVERIFY(QDir().rename(folder, away));
        const auto folderBack = qScopeGuard([&] {
            if (saveFails)
                QDir().rename(away, folder);
        });
        {
            // The question is answered by keeping the files, the failure by its only button.
            ModalAnswerer boxes(operation == "delete" ? "不删除" : "不清空");
            if (operation == "delete") {
                select({2});
                window->deleteImage();
            } else {
                window->clearImageList();
            }
            QCOMPARE(boxes.seen.size(), saveFails ? 2 : 1);
            if (saveFails) {
                QCOMPARE(boxes.seen[1].title, QStringLiteral("错误"));
                QCOMPARE(boxes.seen[1].text, QStringLiteral("文件保存失败（文件或文件夹不存在）：") + pages.file(2));
            }
        }
        if (saveFails) {
            QVERIFY(QDir().rename(away, folder));
            saveFails = false;
            QCOMPARE(itemFiles(list), pages.files);
            QCOMPARE(window->shownPage(), 2);
            verifyEditPending(pages, 2, before);
            return;
        }
        QCOMPARE(list->count(), operation == "delete" ? 2 : 0);
        QVERIFY(undolist.isEmpty());
        QVERIFY(!window->form()->save->isEnabled());
        QCOMPARE(contents(pages.file(2)), autoSave ? edit : before);
    }

    void contextMenuEntries_data()
    {
        QTest::addColumn<bool>("pages");
        QTest::newRow("empty space, no page shown") << false;
        QTest::newRow("empty space, a page shown") << true;
    }
    void contextMenuEntries()
    {
        QFETCH(bool, pages);
        if (pages)
            makePages(window, folder, 2);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        const QPoint at(list->viewport()->width() - 3, list->viewport()->height() - 3);
        QVERIFY(!list->itemAt(at));
        QMap<QString, bool> states;
        QTimer::singleShot(100, [&] {
            if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
                for (QAction *action : menu->actions())
                    if (!action->isSeparator())
                        states[action->text()] = action->isEnabled();
                menu->close();
            }
        });
        QTest::mouseClick(list->viewport(), Qt::RightButton, {}, at);
        QCOMPARE(states.size(), 6);
        QCOMPARE(states["正常扫描"], true);
        for (const char *entry : {"插入扫描", "追加扫描", "删除图片", "清空图片", "导出图片"})
            QCOMPARE(states[entry], pages);
        window->hide();
    }
};

QTEST_MAIN(PageListTest)
#include "tst_pagelist.moc"
