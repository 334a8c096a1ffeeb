// Reordering pages by dragging them within the list, with real drags: the minimal platform runs
// Qt's own drag loop, so presses, moves and releases of the test mouse drive the drag, its drop
// and its outcome as on a desktop. Covers the drag threshold, the order after a drop on a page
// and on empty space, drags that must change nothing (rubber band, foreign drop, a drop taken by
// another window, a busy page table, a work folder that moved) and the shown page's edit when a
// drag moves it or shows another page.
#include "PageFixture.h"
#include "PictureBox.h"
#include "SetParam.h"
#include "WorkFolderLock.h"

#include <QCheckBox>
#include <QMimeData>
#include <QScopeGuard>
#include <QStatusBar>
#include <atomic>

// A window of another program that takes every drop as a move.
class MoveSink : public QWidget
{
public:
    MoveSink() { setAcceptDrops(true); }
    int drops = 0;

protected:
    void dragEnterEvent(QDragEnterEvent *e) override { e->setDropAction(Qt::MoveAction); e->accept(); }
    void dragMoveEvent(QDragMoveEvent *e) override { e->setDropAction(Qt::MoveAction); e->accept(); }
    void dropEvent(QDropEvent *e) override
    {
        ++drops;
        e->setDropAction(Qt::MoveAction);
        e->accept();
    }
};

// Notes when a drag enters the list: the sign that the press and move started one.
class DragWatch : public QObject
{
public:
    explicit DragWatch(QWidget *viewport) : viewport(viewport) { viewport->installEventFilter(this); }
    ~DragWatch() override { viewport->removeEventFilter(this); }
    bool entered = false;
    bool finished = false;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::DragEnter)
            entered = true;
        return false;
    }

private:
    QWidget *viewport;
};

class PageDragTest : public PageWindowTest
{
    Q_OBJECT

    QPoint centre(int page) const { return list->visualItemRect(list->item(page - 1)).center(); }
    QPoint emptySpace() const
    {
        return QPoint(list->viewport()->width() / 2, list->viewport()->height() - 5);
    }
    // Presses at `from`, moves to `via` and, when that starts a drag, finishes it over `to` on
    // `target`; true when a drag ran.
    bool drag(QPoint from, QPoint via, QWidget *target, QPoint to)
    {
        DragWatch watch(list->viewport());
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, from);
        QTimer finish;
        connect(&finish, &QTimer::timeout, [&] {
            if (!watch.entered || watch.finished)
                return;
            watch.finished = true;
            QTest::mouseMove(target, to);
            QTest::mouseRelease(target, Qt::LeftButton, {}, to);
        });
        finish.start(10);
        QTest::mouseMove(list->viewport(), via);
        finish.stop();
        if (!watch.entered)
            QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, via);
        QApplication::processEvents();
        return watch.entered;
    }
    QStringList filesOf(const PageSet &pages, const QList<int> &order)
    {
        QStringList files;
        for (int page : order)
            files << pages.file(page);
        return files;
    }
    void verifyOrder(const PageSet &pages, const QList<int> &order)
    {
        const QStringList files = filesOf(pages, order);
        QCOMPARE(itemFiles(list), files);
        QCOMPARE(itemTexts(list), numbered(order.size()));
        const Rows rows = readTable();
        QCOMPARE(rows.files, files);
        QList<int> ids;
        for (int i = 1; i <= order.size(); ++i)
            ids << i;
        QCOMPARE(rows.ids, ids);
    }

private slots:
    void initTestCase()
    {
        openWindow();
        window->setGeometry(0, 0, 700, 900);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
    }
    void cleanupTestCase()
    {
        window->hide();
        closeWindow();
    }
    void init() { clearPages(); }

    void dragThreshold_data()
    {
        QTest::addColumn<QPoint>("offset");
        QTest::addColumn<bool>("starts");
        QTest::newRow("50 pixels") << QPoint(30, 20) << false;
        QTest::newRow("51 pixels") << QPoint(30, 21) << true;
    }
    void dragThreshold()
    {
        QFETCH(QPoint, offset);
        QFETCH(bool, starts);
        const PageSet pages = makePages(window, folder, 4);
        QCOMPARE(drag(centre(3), centre(3) + offset, list->viewport(), centre(1)), starts);
        verifyOrder(pages, starts ? QList<int>{3, 1, 2, 4} : QList<int>{1, 2, 3, 4});
    }

    void dropsReorder_data()
    {
        QTest::addColumn<QList<int>>("selected");   // in selection order
        QTest::addColumn<int>("pressed");
        QTest::addColumn<int>("onto");              // 0: empty space below the last page
        QTest::addColumn<QList<int>>("order");
        QTest::newRow("pages 4 and 2 onto page 1") << QList<int>{4, 2} << 2 << 1 << QList<int>{2, 4, 1, 3, 5};
        QTest::newRow("page 2 onto empty space") << QList<int>{2} << 2 << 0 << QList<int>{1, 3, 4, 5, 2};
        QTest::newRow("pages 1 and 3 onto page 5, page 3 pressed") << QList<int>{1, 3} << 3 << 5 << QList<int>{2, 4, 1, 3, 5};
        QTest::newRow("page 4 onto itself") << QList<int>{4} << 4 << 4 << QList<int>{1, 2, 3, 4, 5};
    }
    void dropsReorder()
    {
        QFETCH(QList<int>, selected);
        QFETCH(int, pressed);
        QFETCH(int, onto);
        QFETCH(QList<int>, order);
        const PageSet pages = makePages(window, folder, 5);
        select(selected);
        const QPoint to = onto ? centre(onto) : emptySpace();
        QVERIFY(onto || !list->itemAt(to));
        QVERIFY(drag(centre(pressed), centre(pressed) + QPoint(0, 60), list->viewport(), to));
        verifyOrder(pages, order);
        const int now = order.indexOf(pressed) + 1;
        QCOMPARE(list->currentRow(), now - 1);
        QCOMPARE(window->shownPage(), now);
        QVERIFY(pageStatus(window).contains(QFileInfo(pages.file(pressed)).fileName()));
    }

    void pressOnAnUnselectedPageDrawsARubberBand()
    {
        const PageSet pages = makePages(window, folder, 5);
        select({2, 4});
        QVERIFY(!drag(centre(3), centre(5), list->viewport(), centre(1)));
        verifyOrder(pages, {1, 2, 3, 4, 5});
        QVERIFY(list->selectedItems().size() > 1);
        QVERIFY(list->item(2)->isSelected());
    }

    void foreignDropChangesNothing()
    {
        const PageSet pages = makePages(window, folder, 3);
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, centre(2));   // armed
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(pages.file(1))});
        QDragEnterEvent enter(centre(1), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(list->viewport(), &enter);
        QDropEvent drop(centre(1), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(list->viewport(), &drop);
        QVERIFY(!drop.isAccepted());
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, centre(2));
        verifyOrder(pages, {1, 2, 3});
    }

    // The drag ends as a move, but in another window: our list inserted no copies, so it keeps
    // its pages.
    void dropTakenElsewhereRemovesNothing()
    {
        const PageSet pages = makePages(window, folder, 3);
        MoveSink sink;
        sink.setGeometry(750, 0, 200, 200);
        sink.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sink));
        QVERIFY(drag(centre(2), centre(2) + QPoint(0, 60), &sink, QPoint(100, 100)));
        QCOMPARE(sink.drops, 1);
        verifyOrder(pages, {1, 2, 3});
    }

    void busyTableLeavesTheOrder()
    {
        const PageSet pages = makePages(window, folder, 4);
        show(2);
        ModalAnswerer boxes(QStringLiteral("OK"));
        {
            FaultOnTable lock(TableFault::ExclusiveLock);
            QVERIFY(drag(centre(3), centre(3) + QPoint(0, 60), list->viewport(), centre(1)));
        }
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen[0].title, QStringLiteral("提示"));
        QCOMPARE(boxes.seen[0].text, QStringLiteral("无法更新页面表，页面顺序未改变：页面表被本程序的另一操作或其他程序占用"));
        verifyOrder(pages, {1, 2, 3, 4});
        QCOMPARE(window->shownPage(), 2);
    }

    // The work folder moved while the window runs, and a second start keeps its own page table
    // at the old path: a drag leaves that table alone, and the folder's loss is told.
    void dragOnceTheFolderMovedLeavesAnotherStartsTable()
    {
        const QString work = brvWorkFolder().chopped(1);
        const QString moved = env->home() + QStringLiteral("/moved");
        // Runs last: the next test finds the work folder with this window's table again.
        const auto back = qScopeGuard([&] {
            QDir(work).removeRecursively();
            QDir().rename(moved, work);
        });
        std::atomic<int> lost{0};
        WorkFolderLock::setFolderLostHandler([&lost] { ++lost; });
        const auto noHandler = qScopeGuard([] { WorkFolderLock::setFolderLostHandler(nullptr); });
        WorkFolderLock claim;
        QCOMPARE(claim.take(), WorkFolderLock::Claim::Taken);
        const PageSet pages = makePages(window, folder, 4);

        QVERIFY(QDir().rename(work, moved));
        QVERIFY(QDir().mkdir(work));
        // The second start's table: as many rows as this window lists, so a reorder would fit it.
        sqlite3 *table = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(brvPageTableFile()).constData(), &table), SQLITE_OK);
        QCOMPARE(sqlite3_exec(table,
                              "create table scanimage(id integer primary key autoincrement,path varchar(512),"
                              "filename varchar(512),type varchar(16),resolution integer, mark integer);"
                              "insert into scanimage(path,filename,type,resolution,mark) values('a','a1','jpg',300,1);"
                              "insert into scanimage(path,filename,type,resolution,mark) values('a','a2','jpg',300,2);"
                              "insert into scanimage(path,filename,type,resolution,mark) values('a','a3','jpg',300,3);"
                              "insert into scanimage(path,filename,type,resolution,mark) values('a','a4','jpg',300,4);",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(table);
        const auto contents = [](const QString &path) {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        const QByteArray theirs = contents(brvPageTableFile());

        {
            ModalAnswerer boxes(QStringLiteral("OK"));
            QVERIFY(drag(centre(3), centre(3) + QPoint(0, 60), list->viewport(), centre(1)));
        }
        QCOMPARE(contents(brvPageTableFile()), theirs);
        QCOMPARE(lost.load(), 1);
        QCOMPARE(itemFiles(list), pages.files);
    }

    // The shown page's item is replaced by its copy: the edit goes with the page. When the
    // page stays shown its edit stays pending, with or without automatic saving; when the drag
    // shows another page, the edit is saved as a click on that page would save it.
    void aDragKeepsOrSavesTheShownPagesEdit_data()
    {
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<int>("pressed");
        QTest::addColumn<int>("onto");              // 0: empty space below the last page
        QTest::addColumn<QList<int>>("order");
        QTest::addColumn<bool>("autoSave");
        QTest::addColumn<bool>("saved");            // page 2's file holds the edit afterwards
        for (bool autoSave : {true, false}) {
            const char *suffix = autoSave ? ", saving automatically" : ", saving by hand";
            QTest::addRow("the shown page 2 to the end%s", suffix)
                << QList<int>{2} << 2 << 0 << QList<int>{1, 3, 4, 2} << autoSave << false;
            QTest::addRow("the shown page 2 onto page 1%s", suffix)
                << QList<int>{2} << 2 << 1 << QList<int>{2, 1, 3, 4} << autoSave << false;
            QTest::addRow("pages 2 and 3 to the end, page 3 pressed%s", suffix)
                << QList<int>{2, 3} << 3 << 0 << QList<int>{1, 4, 2, 3} << autoSave << autoSave;
            QTest::addRow("page 3 onto page 1, in front of the shown page 2%s", suffix)
                << QList<int>{3} << 3 << 1 << QList<int>{3, 1, 2, 4} << autoSave << autoSave;
        }
    }
    void aDragKeepsOrSavesTheShownPagesEdit()
    {
        QFETCH(QList<int>, selected);
        QFETCH(int, pressed);
        QFETCH(int, onto);
        QFETCH(QList<int>, order);
        QFETCH(bool, autoSave);
        QFETCH(bool, saved);
        const PageSet pages = makePages(window, folder, 4);
        auto *autoSaveBox = window->getsetparam()->findChild<QCheckBox *>("checkBox_autosave");
        autoSaveBox->setChecked(autoSave);
        const auto autoSaveOff = qScopeGuard([autoSaveBox] { autoSaveBox->setChecked(false); });
        const auto contents = [](const QString &path) {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        const QByteArray before = contents(pages.file(2));
        show(2);
        window->on_transfer_left_triggered();
        const QByteArray edit = contents(window->workingImagePath());
        QVERIFY(window->form()->save->isEnabled());
        select(selected);
        QVERIFY(drag(centre(pressed), centre(pressed) + QPoint(0, 60), list->viewport(),
                     onto ? centre(onto) : emptySpace()));
        verifyOrder(pages, order);
        const int now = order.indexOf(pressed) + 1;
        QCOMPARE(window->shownPage(), now);
        QCOMPARE(list->currentRow(), now - 1);
        if (pressed == 2) {
            QCOMPARE(undolist, QStringList({pages.file(2)}));
            QVERIFY(window->form()->save->isEnabled());
            QCOMPARE(window->getpicturebox()->image().size(), QSize(56, 40));
            QCOMPARE(contents(pages.file(2)), before);
            window->on_save_triggered();
            QCOMPARE(contents(pages.file(2)), edit);
            QCOMPARE(list->item(now - 1)->icon().availableSizes().value(0).height(), 150);
        } else {
            QVERIFY(undolist.isEmpty());
            QVERIFY(!window->form()->save->isEnabled());
            QCOMPARE(window->workingImagePath(), pages.file(pressed));
            QCOMPARE(contents(pages.file(2)), saved ? edit : before);
        }
    }
};

QTEST_MAIN(PageDragTest)
#include "tst_pagedrag.moc"
