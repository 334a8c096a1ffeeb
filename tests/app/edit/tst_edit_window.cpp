// The main window's edit commands on real page files: edit steps with undo, redo and save, the
// selection messages, rotations, the deskew window, and batch rotation on the export thread.
#include "EditFixtures.h"
#include "CommonProgressDlg.h"
#include "EditHistory.h"
#include "FileSizeLimit.h"
#include "MainWindowSupport.h"
#include "PictureBox.h"
#include "SetParam.h"
#include "globals.h"
#include "imagemagick.h"
#include "scaner.h"
#include "ui_scaner.h"

#include <QCheckBox>
#include <QDirIterator>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QtTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class EditWindowTest : public QObject
{
    Q_OBJECT
    TestEnvironment *env = nullptr;
    scaner *window = nullptr;
    Ui::scaner *ui = nullptr;

    QString pages() const { return env->dir.path() + QStringLiteral("/pages"); }
    QString cache() const { return env->home() + QStringLiteral("/brivane_cache"); }
    // This run's own edit files.
    QString cacheFile(const QString &name) const
    {
        return cache() + QStringLiteral("/brvscan-%1/").arg(::getpid()) + name;
    }

    QListWidgetItem *addPage(const QString &name, int width, int height, int bpp)
    {
        const QString path = pages() + QLatin1Char('/') + name;
        if (!writePage(path, width, height, bpp))
            return nullptr;
        auto *item = new QListWidgetItem(QString::asprintf("%05d", ui->listWidget->count() + 1));
        item->setToolTip(path);
        ui->listWidget->addItem(item);
        return item;
    }
    void showPage(QListWidgetItem *item)
    {
        ui->listWidget->clearSelection();
        item->setSelected(true);
        window->setListWidgetCurrentIndex(item);
    }
    void checkActions(bool save, bool undo, bool redo)
    {
        QCOMPARE(ui->save->isEnabled(), save);
        QCOMPARE(ui->undo->isEnabled(), undo);
        QCOMPARE(ui->redo->isEnabled(), redo);
    }
    static QByteArray contents(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static QSize iconSize(QListWidgetItem *item)
    {
        const QList<QSize> sizes = item->icon().availableSizes();
        return sizes.isEmpty() ? QSize() : sizes.first();
    }
    void setAutoSave(bool on)
    {
        auto *box = window->getsetparam()->findChild<QCheckBox *>(QStringLiteral("checkBox_autosave"));
        QVERIFY(box);
        box->setChecked(on);
    }

private slots:
    void initTestCase()
    {
        Q_INIT_RESOURCE(resources);
        env = new TestEnvironment;
        QVERIFY(QDir().mkpath(pages()));
        window = new scaner;
        ui = window->form();
    }
    void cleanupTestCase()
    {
        closeMainWindow(window, env);
    }
    void init()
    {
        window->brv_ClearList(BRV_DELETE_WITH_FILES);
        remove_dir(cache());
        QDir(pages()).removeRecursively();
        QVERIFY(QDir().mkpath(pages()));
        setAutoSave(false);
        window->getpicturebox()->setRipewhiteEnable(PictureBox::EditNone, false);
    }

    void editsStepBackAndForth()
    {
        QListWidgetItem *item = addPage("p.bmp", 40, 30, 24);
        showPage(item);
        const QString p = item->toolTip();
        QCOMPARE(window->workingImagePath(), p);
        checkActions(false, false, false);

        window->getselectedRect(QRect(2, 2, 10, 10), PictureBox::EditWipeWhite);
        const QString e1 = cacheFile("cache_0.bmp");
        QCOMPARE(window->workingImagePath(), e1);
        QCOMPARE(window->statusLabelWidget()->text(), QStringLiteral("完成"));
        checkActions(true, true, false);
        window->getselectedRect(QRect(5, 5, 20, 20), PictureBox::EditClearBorder);
        const QString e2 = cacheFile("cache_1.bmp");
        QCOMPARE(window->workingImagePath(), e2);
        {
            // The second edit started from the first: the wiped corner inside the kept area
            // stays white, the rest of the kept area keeps the page.
            LoadedPage edited(e2);
            QVERIFY(edited.isWhite(6, 6) && edited.isWhite(11, 11) && edited.isWhite(30, 3));
            QVERIFY(edited.isPattern(12, 12) && edited.isPattern(24, 24));
            QVERIFY(edited.isWhite(25, 25));
        }

        window->on_undo_triggered();
        window->on_undo_triggered();
        QCOMPARE(window->workingImagePath(), p);
        QVERIFY(undolist.isEmpty());
        QCOMPARE(redolist, QStringList({e2, e1, p}));
        checkActions(false, false, true);
        window->on_undo_triggered();
        QCOMPARE(window->workingImagePath(), p);

        window->on_redo_triggered();
        window->on_redo_triggered();
        QCOMPARE(window->workingImagePath(), e2);
        QCOMPARE(undolist, QStringList({p, e1}));
        QCOMPARE(redolist, QStringList({e2}));
        checkActions(true, true, false);

        window->on_undo_triggered();
        QCOMPARE(window->workingImagePath(), e1);
        window->getselectedRect(QRect(30, 20, 5, 5), PictureBox::EditWipeWhite);
        const QString e3 = cacheFile("cache_2.bmp");
        QCOMPARE(window->workingImagePath(), e3);
        QCOMPARE(undolist, QStringList({p, e1}));
        QCOMPARE(redolist, QStringList({e3}));
        // Nothing reaches the second edit any more: its file went with it.
        QVERIFY(!QFileInfo::exists(e2));
        QVERIFY(QFileInfo::exists(e1));
        checkActions(true, true, false);

        const QByteArray saved = contents(e3);
        window->on_save_triggered();
        QCOMPARE(contents(p), saved);
        QCOMPARE(window->workingImagePath(), p);
        QVERIFY(undolist.isEmpty() && redolist.isEmpty());
        QVERIFY(!QFileInfo::exists(cache()));
        checkActions(false, false, false);
        QCOMPARE(iconSize(item), QSize(200, 150));
    }

    // The page's folder lies on another file system, so the save is a copy that a full disk
    // stops: the click on another page must not drop the edit that could not be saved.
    void anAutomaticSaveThatFailsKeepsTheEditShown()
    {
        const QString other = QStringLiteral("/dev/shm/brv-autosave-%1").arg(::getpid());
        struct stat homeInfo, otherInfo;
        if (!QDir().mkpath(other) || ::stat(env->home().toUtf8().constData(), &homeInfo) != 0
            || ::stat(other.toUtf8().constData(), &otherInfo) != 0 || homeInfo.st_dev == otherInfo.st_dev)
            QSKIP("no second file system");
        const auto cleanUp = qScopeGuard([&] {
            window->brv_ClearList(BRV_DELETE_WITH_FILES);
            QDir(other).removeRecursively();
        });
        setAutoSave(true);
        QList<QListWidgetItem *> items;
        for (int i = 0; i < 2; ++i) {
            const QString path = other + QStringLiteral("/page%1.bmp").arg(i);
            QVERIFY(writePage(path, 40, 30, 24));
            auto *item = new QListWidgetItem(QString::asprintf("%05d", i + 1));
            item->setToolTip(path);
            ui->listWidget->addItem(item);
            items << item;
        }
        // A click selects the item alone, makes it current and then reports the click.
        const auto click = [this](QListWidgetItem *item) {
            ui->listWidget->setCurrentItem(item);
            emit ui->listWidget->itemClicked(item);
        };
        click(items[0]);
        QCOMPARE(window->workingImagePath(), items[0]->toolTip());
        ui->transfer_left->trigger();
        const QString edit = cacheFile("cache_0.bmp");
        QCOMPARE(window->workingImagePath(), edit);
        const QByteArray page = contents(items[0]->toolTip());
        const QByteArray rotated = contents(edit);

        {
            FileSizeLimit full(1000);
            QVERIFY(full.isLowered());
            ModalAnswerer answer(QStringLiteral("OK"));
            click(items[1]);
            QCOMPARE(answer.seen.size(), 1);
            QCOMPARE(answer.seen[0].title, QStringLiteral("错误"));
            QCOMPARE(answer.seen[0].text,
                     QStringLiteral("文件保存失败（文件超出系统允许的大小）：") + items[0]->toolTip());
        }
        // The rotated page is still the one shown, and the list says so.
        QCOMPARE(window->workingImagePath(), edit);
        QCOMPARE(window->getpicturebox()->image().size(), QSize(30, 40));
        QCOMPARE(undolist, QStringList({items[0]->toolTip()}));
        checkActions(true, true, false);
        QCOMPARE(ui->listWidget->selectedItems(), QList<QListWidgetItem *>({items[0]}));
        QCOMPARE(ui->listWidget->currentItem(), items[0]);
        QCOMPARE(contents(items[0]->toolTip()), page);

        // A click on the shown page keeps the edit; once there is room, the switch saves it.
        click(items[0]);
        QCOMPARE(window->workingImagePath(), edit);
        click(items[1]);
        QCOMPARE(contents(items[0]->toolTip()), rotated);
        QCOMPARE(window->workingImagePath(), items[1]->toolTip());
        QCOMPARE(ui->listWidget->selectedItems(), QList<QListWidgetItem *>({items[1]}));
        checkActions(false, false, false);
    }

    void undoToAVanishedFileKeepsTheViewer()
    {
        showPage(addPage("p.bmp", 20, 20, 8));
        window->getselectedRect(QRect(0, 0, 5, 5), PictureBox::EditWipeWhite);
        window->getselectedRect(QRect(5, 5, 5, 5), PictureBox::EditWipeWhite);
        const QString e1 = cacheFile("cache_0.bmp");
        const QString e2 = cacheFile("cache_1.bmp");
        QFile::remove(e1);
        window->on_undo_triggered();
        QCOMPARE(window->workingImagePath(), e2);
        QCOMPARE(redolist, QStringList({e2, e1}));
        checkActions(true, true, true);
    }

    void saveOfALargePageRebuildsTheThumbnail()
    {
        QListWidgetItem *item = addPage("large.jpg", 2480, 3508, 24);
        showPage(item);
        window->on_save_triggered();
        QCOMPARE(iconSize(item), QSize(106, 150));
        checkActions(false, false, false);

        // Rotate left: a 3508 x 2480 JPEG edit file, shown; undo returns to the page.
        ui->transfer_left->trigger();
        const QString edit = cacheFile("cache_0.jpg");
        QCOMPARE(window->workingImagePath(), edit);
        QCOMPARE(FreeImage_GetFileType(edit.toUtf8().constData(), 0), FIF_JPEG);
        {
            LoadedPage rotated(edit);
            QCOMPARE(rotated.width(), 3508);
            QCOMPARE(rotated.height(), 2480);
        }
        window->on_undo_triggered();
        QCOMPARE(window->workingImagePath(), item->toolTip());
    }

    void failedSavesKeepTheHistory()
    {
        QListWidgetItem *item = addPage("p.bmp", 20, 20, 24);
        showPage(item);
        const QByteArray page = contents(item->toolTip());
        window->getselectedRect(QRect(0, 0, 8, 8), PictureBox::EditWipeWhite);
        const QString edit = window->workingImagePath();

        // The page's folder is gone: the move fails.
        QVERIFY(QDir().rename(pages(), pages() + QStringLiteral(".away")));
        {
            ModalAnswerer answer(QStringLiteral("OK"));
            window->on_save_triggered();
            QCOMPARE(answer.seen.size(), 1);
            QCOMPARE(answer.seen[0].title, QStringLiteral("错误"));
            QCOMPARE(answer.seen[0].text, QStringLiteral("文件保存失败（文件或文件夹不存在）：") + item->toolTip());
        }
        QVERIFY(QDir().rename(pages() + QStringLiteral(".away"), pages()));
        QCOMPARE(window->workingImagePath(), edit);
        QCOMPARE(undolist, QStringList({item->toolTip()}));
        QVERIFY(QFileInfo::exists(edit));
        checkActions(true, true, false);
        QCOMPARE(contents(item->toolTip()), page);

        // The edit file vanished: that is no successful save either.
        const QByteArray editBytes = contents(edit);
        QVERIFY(QFile::remove(edit));
        {
            ModalAnswerer answer(QStringLiteral("OK"));
            window->on_save_triggered();
            QCOMPARE(answer.seen.size(), 1);
            QCOMPARE(answer.seen[0].title, QStringLiteral("错误"));
            QCOMPARE(answer.seen[0].text, QStringLiteral("文件保存失败（文件或文件夹不存在）：") + edit);
        }
        QCOMPARE(window->workingImagePath(), edit);
        checkActions(true, true, false);
        QCOMPARE(contents(item->toolTip()), page);

        // Once the edit is back the save goes through.
        QFile back(edit);
        QVERIFY(back.open(QIODevice::WriteOnly));
        back.write(editBytes);
        back.close();
        window->on_save_triggered();
        QCOMPARE(contents(item->toolTip()), editBytes);
        checkActions(false, false, false);
    }

    void anEditThatCannotBeSavedSaysWhy_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("wipe white") << QStringLiteral("wipe");
        QTest::newRow("clear border") << QStringLiteral("clear");
        QTest::newRow("rotate") << QStringLiteral("rotate");
        QTest::newRow("deskew") << QStringLiteral("deskew");
    }
    void anEditThatCannotBeSavedSaysWhy()
    {
        QFETCH(QString, command);
        QListWidgetItem *item = addPage("p.bmp", 20, 20, 24);
        showPage(item);
        // The edit files' folder is a plain file: every edit file fails to open.
        remove_dir(cache());
        QFile blocker(cache());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        window->statusLabelWidget()->setText(QStringLiteral("Delete键确认"));
        {
            ModalAnswerer answer(QStringLiteral("OK"));
            if (command == QLatin1String("wipe"))
                window->getselectedRect(QRect(0, 0, 8, 8), PictureBox::EditWipeWhite);
            else if (command == QLatin1String("clear"))
                window->getselectedRect(QRect(2, 2, 8, 8), PictureBox::EditClearBorder);
            else if (command == QLatin1String("rotate"))
                ui->transfer_left->trigger();
            else
                window->mImagemagick(5);
            QCOMPARE(answer.seen.size(), 1);
            QCOMPARE(answer.seen[0].title, QStringLiteral("错误"));
            QCOMPARE(answer.seen[0].text, QStringLiteral("文件保存失败（路径中的文件夹不存在）：")
                                              + cacheFile(QStringLiteral("cache_0.bmp")));
        }
        if (command == QLatin1String("wipe") || command == QLatin1String("clear"))
            QCOMPARE(window->statusLabelWidget()->text(), QStringLiteral("就绪"));
        QCOMPARE(window->workingImagePath(), item->toolTip());
        QVERIFY(undolist.isEmpty());
        checkActions(false, false, false);
        QVERIFY(QFile::remove(cache()));
    }

    void selectionSizes_data()
    {
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("5 x 5") << QRect(1, 1, 5, 5) << true;
        QTest::newRow("5 x 1") << QRect(1, 1, 5, 1) << true;
        QTest::newRow("1 x 5") << QRect(1, 1, 1, 5) << true;
        QTest::newRow("4 x 4") << QRect(1, 1, 4, 4) << false;
        QTest::newRow("empty") << QRect(0, 0, 0, 0) << false;
    }
    void selectionSizes()
    {
        QFETCH(QRect, rect);
        QFETCH(bool, accepted);
        showPage(addPage("p.bmp", 20, 20, 1));
        ui->ripewight->trigger();
        ModalAnswerer answer(QStringLiteral("OK"));
        window->getselectedRect(rect, PictureBox::EditWipeWhite);
        if (accepted) {
            QVERIFY(answer.seen.isEmpty());
            QCOMPARE(window->workingImagePath(), cacheFile("cache_0.bmp"));
            QCOMPARE(window->statusLabelWidget()->text(), QStringLiteral("完成"));
        } else {
            QCOMPARE(answer.seen.size(), 1);
            QCOMPARE(answer.seen[0].title, QStringLiteral("提示"));
            QCOMPARE(answer.seen[0].text, QStringLiteral("请选择一个不小于 5x5 的区域"));
            QCOMPARE(window->workingImagePath(), pages() + QStringLiteral("/p.bmp"));
            QCOMPARE(window->statusLabelWidget()->text(), QStringLiteral("Delete键确认"));
            QVERIFY(!QFileInfo::exists(cacheFile("cache_0.bmp")));
        }
    }

    void areaCommandsEnterTheViewersEditMode()
    {
        PictureBox *viewer = window->getpicturebox();
        // Without a page: no edit mode, but the hint is shown.
        ui->clearblackline->setEnabled(true);
        ui->clearblackline->trigger();
        QCOMPARE(viewer->editMode(), int(PictureBox::EditNone));
        QCOMPARE(window->statusLabelWidget()->text(), QStringLiteral("Delete键确认"));

        showPage(addPage("p.bmp", 20, 20, 24));
        ui->action_2->setChecked(true);
        QVERIFY(viewer->dragFlag());
        ui->clearblackline->trigger();
        QVERIFY(!ui->action_2->isChecked());
        QVERIFY(!viewer->dragFlag());
        QCOMPARE(viewer->editMode(), int(PictureBox::EditClearBorder));

        // Delete at once sends the empty rectangle: refused with the size message.
        ModalAnswerer answer(QStringLiteral("OK"));
        QTest::keyClick(viewer, Qt::Key_Delete);
        QCOMPARE(answer.seen.size(), 1);
        QCOMPARE(answer.seen[0].text, QStringLiteral("请选择一个不小于 5x5 的区域"));
        QCOMPARE(viewer->editMode(), int(PictureBox::EditNone));

        // The right button leaves the mode: "就绪".
        ui->ripewight->trigger();
        QCOMPARE(viewer->editMode(), int(PictureBox::EditWipeWhite));
        window->getselectedRect(QRect(0, 0, -1, -1), PictureBox::EditNone);
        QCOMPARE(window->statusLabelWidget()->text(), QStringLiteral("就绪"));
    }

    // The whole road on screen: the action, a drag over the shown page, Delete.
    void dragAndDeleteWipesTheSelection()
    {
        window->resize(1000, 700);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QListWidgetItem *item = addPage("p.bmp", 200, 150, 8);
        showPage(item);
        PictureBox *viewer = window->getpicturebox();
        QVERIFY(waitUntil([&] { return viewer->zoomFactor() > 0; }));
        ui->ripewight->trigger();
        // Pixel centres, so the zoomed points land inside the pixels meant.
        dragOverPage(viewer, QPointF(40.5, 30.5), QPointF(120.5, 90.5));
        viewer->repaint();
        QTest::keyClick(viewer, Qt::Key_Delete);
        window->hide();

        QCOMPARE(window->workingImagePath(), cacheFile("cache_0.bmp"));
        QCOMPARE(viewer->editMode(), int(PictureBox::EditNone));
        LoadedPage edited(window->workingImagePath());
        for (QPoint p : {QPoint(40, 30), QPoint(80, 60), QPoint(119, 89)})
            QVERIFY(edited.isWhite(p.x(), p.y()));
        for (QPoint p : {QPoint(39, 30), QPoint(40, 29), QPoint(120, 60), QPoint(80, 90), QPoint(150, 120)})
            QVERIFY(edited.isPattern(p.x(), p.y()));
    }

    void rotationsTurnTheShownPage_data()
    {
        QTest::addColumn<int>("angle");
        QTest::newRow("left") << 90;
        QTest::newRow("right") << 270;
        QTest::newRow("180") << 180;
    }
    void rotationsTurnTheShownPage()
    {
        QFETCH(int, angle);
        QListWidgetItem *item = addPage("p.tif", 9, 5, 24);
        showPage(item);
        if (angle == 90)
            ui->transfer_left->trigger();
        else if (angle == 270)
            ui->transfer_right->trigger();
        else
            ui->transfer_180->trigger();
        QCOMPARE(window->workingImagePath(), cacheFile("cache_0.tif"));
        QCOMPARE(undolist, QStringList({item->toolTip()}));
        checkActions(true, true, false);
        LoadedPage source(item->toolTip());
        LoadedPage rotated(window->workingImagePath());
        // Counter-clockwise by the angle: where each source pixel lands, rows from the top.
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 9; ++x) {
                const QPoint to = angle == 90 ? QPoint(y, 8 - x)
                                : angle == 270 ? QPoint(4 - y, x)
                                               : QPoint(8 - x, 4 - y);
                QCOMPARE(rotated.rgb(to.x(), to.y()), source.rgb(x, y));
            }
        }
    }

    void deskewFromTheDeskewWindow_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("even") << 120 << 90;
        QTest::newRow("odd") << 121 << 87;
    }
    void deskewFromTheDeskewWindow()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        imagemagick *deskew = window->deskewWindow();
        // No page: no window.
        ui->correct->setEnabled(true);
        ui->correct->trigger();
        QVERIFY(!deskew->isVisible());

        QListWidgetItem *item = addPage("mono.bmp", width, height, 1);
        showPage(item);
        deskew->setrotate(12);
        ui->action_2->setChecked(true);
        ui->correct->trigger();
        QVERIFY(deskew->isVisible());
        QVERIFY(!ui->action_2->isChecked());
        QCOMPARE(deskew->rotation(), 0);
        QCOMPARE(sourceImage.size(), QSize(width, height));

        deskew->setrotate(5);
        deskew->findChild<QPushButton *>(QStringLiteral("sure"))->click();
        QVERIFY(!deskew->isVisible());
        const QString edit = cacheFile("cache_0.bmp");
        QCOMPARE(window->workingImagePath(), edit);
        checkActions(true, true, false);
        LoadedPage result(edit);
        QCOMPARE(result.bpp(), 24);
        // The turned canvas minus half its growth on each side: one pixel more where it grew
        // by an odd count.
        FIBITMAP *probe = FreeImage_Allocate(width, height, 24);
        FIBITMAP *turned = FreeImage_Rotate(probe, -5, nullptr);
        const int grownW = int(FreeImage_GetWidth(turned)) - width;
        const int grownH = int(FreeImage_GetHeight(turned)) - height;
        FreeImage_Unload(turned);
        FreeImage_Unload(probe);
        QCOMPARE(result.width(), width + grownW % 2);
        QCOMPARE(result.height(), height + grownH % 2);
        QVERIFY(result.isWhite(0, 0) && result.isWhite(result.width() - 1, 0));
        QVERIFY(result.isWhite(0, result.height() - 1));
        QVERIFY(result.isWhite(result.width() - 1, result.height() - 1));

        // "取消" records nothing.
        ui->correct->trigger();
        deskew->findChild<QPushButton *>(QStringLiteral("cancel"))->click();
        QVERIFY(!deskew->isVisible());
        QCOMPARE(undolist.size(), 1);
    }

    void deskewAtZeroRecordsACopy_data()
    {
        QTest::addColumn<int>("bpp");
        QTest::newRow("8 bit") << 8;
        QTest::newRow("24 bit") << 24;
    }
    void deskewAtZeroRecordsACopy()
    {
        QFETCH(int, bpp);
        QListWidgetItem *item = addPage("p.bmp", 17, 11, bpp);
        showPage(item);
        window->mImagemagick(0);
        QCOMPARE(window->workingImagePath(), cacheFile("cache_0.bmp"));
        QCOMPARE(undolist, QStringList({item->toolTip()}));
        LoadedPage copy(window->workingImagePath());
        QCOMPARE(copy.bpp(), bpp);
        for (int y = 0; y < 11; ++y)
            for (int x = 0; x < 17; ++x)
                QVERIFY(copy.isPattern(x, y));
    }

    void aFormatWithoutEditFilesRecordsNothing()
    {
        QListWidgetItem *item = addPage("p.png", 20, 20, 24);
        showPage(item);
        window->getselectedRect(QRect(0, 0, 10, 10), PictureBox::EditWipeWhite);
        ui->transfer_left->trigger();
        window->mImagemagick(5);
        QCOMPARE(window->workingImagePath(), item->toolTip());
        QVERIFY(undolist.isEmpty());
        checkActions(false, false, false);
        QCOMPARE(window->statusLabelWidget()->text(), QStringLiteral("完成"));
    }

    // Three pages selected: the export thread rewrites them, the history is not extended, and a
    // pending edit of the shown page among them is dropped or, with automatic saving, saved
    // first, so that it is never put back over the rotated page.
    void batchRotation_data()
    {
        QTest::addColumn<bool>("autoSave");
        QTest::newRow("pending edit dropped") << false;
        QTest::newRow("pending edit saved first") << true;
    }
    void batchRotation()
    {
        QFETCH(bool, autoSave);
        setAutoSave(autoSave);
        QList<QListWidgetItem *> items;
        for (int i = 0; i < 4; ++i)
            items << addPage(QStringLiteral("page%1.bmp").arg(i), 30, 20, 24);
        showPage(items[0]);
        window->getselectedRect(QRect(0, 0, 10, 10), PictureBox::EditWipeWhite);
        QCOMPARE(undolist.size(), 1);
        const QString edit = window->workingImagePath();
        const QByteArray untouched = contents(items[3]->toolTip());

        ui->listWidget->clearSelection();
        for (int i = 0; i < 3; ++i)
            items[i]->setSelected(true);
        ui->transfer_right->trigger();
        QVERIFY(waitUntil([&] {
            LoadedPage last(items[2]->toolTip());
            return last.bitmap && last.width() == 20 && !QApplication::activeModalWidget();
        }));
        QVERIFY(waitUntil([&] { return iconSize(items[2]) == QSize(100, 150); }));

        for (int i = 0; i < 3; ++i) {
            LoadedPage page(items[i]->toolTip());
            QCOMPARE(page.width(), 20);
            QCOMPARE(page.height(), 30);
            QCOMPARE(page.bpp(), 24);
            // Turned clockwise: the source's top-left pixel is now the top-right one.
            QCOMPARE(page.isWhite(19, 0), autoSave && i == 0);
        }
        QCOMPARE(contents(items[3]->toolTip()), untouched);
        QVERIFY(undolist.isEmpty() && redolist.isEmpty());
        QCOMPARE(window->workingImagePath(), items[0]->toolTip());
        checkActions(false, false, false);
        QVERIFY(QDir(pages()).entryList(QDir::Files | QDir::Hidden).size() == 4);
        // Saved into the page or dropped, the edit leaves no file behind.
        QVERIFY(!QFileInfo::exists(edit));
    }

    // The viewer follows the shown page, not the list's current item, and the thumbnails follow
    // the pages that were rotated, whatever the selection says when the batch ends.
    void batchRotationRefreshesTheShownAndTheRotatedPages()
    {
        QList<QListWidgetItem *> items;
        for (int i = 0; i < 4; ++i)
            items << addPage(QStringLiteral("page%1.bmp").arg(i), 30, 20, 24);
        // A control-click leaves the current item on a page other than the shown one.
        ui->listWidget->setCurrentItem(items[3]);
        ui->listWidget->clearSelection();
        items[1]->setSelected(true);
        window->on_listWidget_itemClicked(items[1]);
        QCOMPARE(window->getpicturebox()->image().size(), QSize(30, 20));

        ui->listWidget->clearSelection();
        for (int i = 0; i < 3; ++i)
            items[i]->setSelected(true);
        ui->transfer_left->trigger();
        // The selection changes before the batch is done.
        ui->listWidget->clearSelection();
        items[3]->setSelected(true);
        QVERIFY(waitUntil([&] { return !QApplication::activeModalWidget() && iconSize(items[2]) == QSize(100, 150); }));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(iconSize(items[i]), QSize(100, 150));
        QVERIFY(items[3]->icon().isNull());
        QCOMPARE(window->getpicturebox()->image().size(), QSize(20, 30));
    }

    // Pages of four sizes, some of them rotated: after the batch, each rotated item shows its
    // own page's thumbnail, also where its place in the list and in the batch differ, and the
    // others keep theirs.
    void batchRotationGivesEachPageItsOwnThumbnail_data()
    {
        QTest::addColumn<QList<int>>("rotated");    // rows
        QTest::newRow("rows 1 to 3") << QList<int>{0, 1, 2};
        QTest::newRow("rows 2 and 3") << QList<int>{1, 2};
        QTest::newRow("rows 1 and 3") << QList<int>{0, 2};
        QTest::newRow("rows 2 and 4") << QList<int>{1, 3};
    }
    void batchRotationGivesEachPageItsOwnThumbnail()
    {
        QFETCH(QList<int>, rotated);
        QList<QListWidgetItem *> items;
        for (int i = 0; i < 4; ++i)
            items << addPage(QStringLiteral("page%1.bmp").arg(i), 30, 20 + 10 * i, 24);
        ui->listWidget->clearSelection();
        for (int row : rotated)
            items[row]->setSelected(true);
        ui->transfer_left->trigger();
        QCOMPARE(window->statusLabelWidget()->text(), QStringLiteral("正在旋转..."));
        QVERIFY(waitUntil([&] {
            return !QApplication::activeModalWidget() && window->statusLabelWidget()->text() == QStringLiteral("就绪");
        }));
        for (int row = 0; row < 4; ++row) {
            // Turned left, a page of 30 x h is h wide and 30 high: 5h x 150 as a thumbnail.
            if (rotated.contains(row))
                QCOMPARE(iconSize(items[row]), QSize(5 * (20 + 10 * row), 150));
            else
                QVERIFY(items[row]->icon().isNull());
        }
    }

    // A page file that is a named pipe holds the rotation at that page until the test opens
    // the pipe: meanwhile the user tries to end the progress box.
    void theBatchBoxStaysUntilTheRotationEnds()
    {
        QList<QListWidgetItem *> items;
        for (int i = 0; i < 3; ++i)
            items << addPage(QStringLiteral("page%1.bmp").arg(i), 30, 20, 24);
        const QString gate = pages() + QStringLiteral("/page1.bmp");
        QVERIFY(QFile::remove(gate));
        QVERIFY(::mkfifo(gate.toUtf8().constData(), 0600) == 0);
        auto *box = window->findChild<CommonProgressDlg *>();
        QVERIFY(box);
        showPage(items[0]);
        ui->listWidget->clearSelection();
        for (QListWidgetItem *item : items)
            item->setSelected(true);

        bool tried = false;
        bool stayedAfterEscape = false;
        bool stayedAfterClose = false;
        QString statusWhileRunning;
        QTimer user;
        user.setInterval(10);
        connect(&user, &QTimer::timeout, [&] {
            if (!tried && box->isVisible()) {
                tried = true;
                QTest::keyClick(box, Qt::Key_Escape);
                stayedAfterEscape = box->isVisible();
                box->close();
                stayedAfterClose = box->isVisible();
                statusWhileRunning = window->statusLabelWidget()->text();
            }
            // Each open of the pipe by the rotation ends at once on an empty read.
            if (tried) {
                const int fd = ::open(gate.toUtf8().constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
            }
        });
        user.start();
        ModalAnswerer answer(QStringLiteral("OK"));
        // Whatever fails below, the rotation is let through to its end before the test ends.
        const auto letThrough = qScopeGuard([&] {
            tried = true;
            waitUntil([&] { return window->statusLabelWidget()->text() != QStringLiteral("正在旋转..."); });
        });
        ui->transfer_left->trigger();
        QCOMPARE(window->statusLabelWidget()->text(), QStringLiteral("正在旋转..."));
        QVERIFY(waitUntil([&] { return tried && !box->isVisible() && !QApplication::activeModalWidget(); }));
        QVERIFY(stayedAfterEscape);
        QVERIFY(stayedAfterClose);
        QCOMPARE(statusWhileRunning, QStringLiteral("正在旋转..."));
        QCOMPARE(window->statusLabelWidget()->text(), QStringLiteral("就绪"));
        // The pipe could not be rotated and is named; the pages around it were rotated.
        QCOMPARE(answer.seen.size(), 1);
        QVERIFY(answer.seen[0].text.contains(gate));
        for (int i : {0, 2}) {
            LoadedPage page(items[i]->toolTip());
            QCOMPARE(page.width(), 20);
        }
        QVERIFY(QFile::remove(gate));
    }

    // Every way in which an edit is dropped takes its edit files with it, those that redo would
    // reach too; a save takes this run's edit folder. The edit files of another brvscan that
    // runs at the same time stay, whatever this one does.
    void droppedAndSavedEditsTakeTheirFiles_data()
    {
        QTest::addColumn<QString>("route");
        QTest::newRow("another page shown") << "show";
        QTest::newRow("removed from the list") << "delete";
        QTest::newRow("deleted with its file") << "delete with file";
        QTest::newRow("list cleared") << "clear";
        QTest::newRow("saved") << "save";
    }
    void droppedAndSavedEditsTakeTheirFiles()
    {
        QFETCH(QString, route);
        const QString otherRun = cache() + QStringLiteral("/brvscan-%1").arg(::getppid());
        QVERIFY(QDir().mkpath(otherRun));
        const QString othersEdit = otherRun + QStringLiteral("/cache_0.bmp");
        {
            QFile file(othersEdit);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("x") == 1);
        }
        const auto removeOther = qScopeGuard([&] { remove_dir(otherRun); });
        QListWidgetItem *first = addPage("p1.bmp", 40, 30, 24);
        QListWidgetItem *second = addPage("p2.bmp", 40, 30, 24);
        showPage(first);
        window->getselectedRect(QRect(2, 2, 10, 10), PictureBox::EditWipeWhite);
        const QString e1 = window->workingImagePath();
        window->getselectedRect(QRect(5, 5, 20, 20), PictureBox::EditClearBorder);
        const QString e2 = window->workingImagePath();
        window->on_undo_triggered();
        QVERIFY(QFileInfo::exists(e1) && QFileInfo::exists(e2));
        {
            ModalAnswerer answer(QStringLiteral("OK"));
            if (route == "show") {
                showPage(second);
            } else if (route == "save") {
                window->on_save_triggered();
            } else if (route == "clear") {
                window->brv_ClearList(BRV_DELETE_FROM_LIST);
            } else {
                ui->listWidget->clearSelection();
                first->setSelected(true);
                window->brv_DeleteImage(route == "delete" ? BRV_DELETE_FROM_LIST : BRV_DELETE_WITH_FILES);
            }
        }
        QVERIFY(undolist.isEmpty());
        QVERIFY(!QFileInfo::exists(e1));
        QVERIFY(!QFileInfo::exists(e2));
        if (route == "save")
            QVERIFY(!QFileInfo::exists(cacheFile(QString())));
        QVERIFY(QFileInfo::exists(othersEdit));
    }

    // Starting a window removes what runs that were killed left in the edit cache folder: the
    // folders of runs that no longer exist (also one under this process's own id, which only an
    // earlier run can have left), and edit files that earlier versions kept directly in the
    // folder. A live run's folder and files of other names stay.
    void startRemovesTheEditFilesOfRunsThatEnded()
    {
        QFile pidMax(QStringLiteral("/proc/sys/kernel/pid_max"));
        QVERIFY(pidMax.open(QIODevice::ReadOnly));
        // Process ids stay below the limit: nothing runs under the limit itself.
        const int ended = pidMax.readAll().trimmed().toInt();
        QVERIFY(ended > 0);
        const auto put = [this](const QString &name) {
            const QString path = cache() + QLatin1Char('/') + name;
            QDir().mkpath(QFileInfo(path).path());
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
        };
        const QString endedRun = QStringLiteral("brvscan-%1").arg(ended);
        const QString earlierRun = QStringLiteral("brvscan-%1").arg(::getpid());
        const QString liveRun = QStringLiteral("brvscan-%1").arg(::getppid());
        for (const QString &name : {endedRun + "/cache_0.jpg", endedRun + "/cache_1.jpg", earlierRun + "/cache_7.bmp",
                                    liveRun + "/cache_0.jpg", QStringLiteral("cache_3.jpg"),
                                    QStringLiteral("cache_12.tif"), QStringLiteral("notes.txt")})
            QVERIFY(put(name));
        const auto removeLive = qScopeGuard([&] { remove_dir(cache()); });
        auto *next = new scaner;
        closeMainWindow(next, nullptr);
        QStringList left;
        QDirIterator it(cache(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            left << it.next().mid(cache().size() + 1);
        left.sort();
        QCOMPARE(left, QStringList({liveRun + "/cache_0.jpg", QStringLiteral("notes.txt")}));
        QVERIFY(!QFileInfo::exists(cache() + QLatin1Char('/') + endedRun));
        QVERIFY(!QFileInfo::exists(cache() + QLatin1Char('/') + earlierRun));
    }

    void batchRotationLeavesOtherPagesEditsPending()
    {
        QList<QListWidgetItem *> items;
        for (int i = 0; i < 3; ++i)
            items << addPage(QStringLiteral("page%1.bmp").arg(i), 30, 20, 24);
        showPage(items[0]);
        window->getselectedRect(QRect(0, 0, 10, 10), PictureBox::EditWipeWhite);
        const QString edit = window->workingImagePath();
        ui->listWidget->clearSelection();
        items[1]->setSelected(true);
        items[2]->setSelected(true);
        ui->transfer_180->trigger();
        QVERIFY(waitUntil([&] {
            LoadedPage last(items[2]->toolTip());
            return last.bitmap && last.isPattern(29, 19) == false && !QApplication::activeModalWidget();
        }));
        QCOMPARE(window->workingImagePath(), edit);
        QCOMPARE(undolist, QStringList({items[0]->toolTip()}));
        checkActions(true, true, false);
    }
};

QTEST_MAIN(EditWindowTest)
#include "tst_edit_window.moc"
