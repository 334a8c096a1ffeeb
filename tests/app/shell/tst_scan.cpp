// Scan jobs through real libsane: SANE's own test backend for pages (colour, 1 and 8 bits,
// chunked reads, unknown height, an emptying feeder) and the brvfix fixture backend for the
// statuses, open failures and the re-open path. Each case runs the real main window, scan
// thread, page saver and progress dialog, and records the message boxes shown.
#include "CSaveImage.h"
#include "CScan.h"
#include "FileRefusal.h"
#include "FileSizeLimit.h"
#include "ImageFileEnd.h"
#include "ModalAnswerer.h"
#include "PageTable.h"
#include "SaneTestSupport.h"
#include "Schedule.h"
#include "TableFault.h"
#include "globals.h"
#include "scaner.h"
#include "ui_scaner.h"

#include <QScopeGuard>
#include <QtTest>
#include <memory>

class ScanTest : public QObject
{
    Q_OBJECT
    TestEnvironment *env = nullptr;
    scaner *window = nullptr;
    QString folder;

    int rowCount()
    {
        PageTable t;
        sqlite3_stmt *s = nullptr;
        int n = -1;
        if (t.open() && sqlite3_prepare_v2(t.handle(), "select count(*) from scanimage", -1, &s, nullptr) == SQLITE_OK
            && sqlite3_step(s) == SQLITE_ROW)
            n = sqlite3_column_int(s, 0);
        sqlite3_finalize(s);
        return n;
    }
    // Runs one normal scan job to its end and returns the texts of the boxes shown; a job that
    // does not end fails the test.
    QStringList scan()
    {
        ModalAnswerer answer(QStringLiteral("OK"));
        window->StartScanimage(SCANMODE_APPEND_END);
        const bool ended = waitUntil([&] { return !window->getscanthread()->busy() && saveimageend
                                                   && !window->getschedule()->isVisible(); });
        if (!ended) {
            QTest::qFail("scan job did not end", __FILE__, __LINE__);
            cancel_scan = true;
            waitUntil([&] { return !window->getscanthread()->busy(); });
            return {QStringLiteral("scan job did not end")};
        }
        // The workers posted their last signals before the job ended: the boxes they open are
        // shown and answered while the posted events are delivered.
        waitUntil([] {
            QApplication::processEvents();
            return !QApplication::activeModalWidget();
        });
        QStringList texts;
        for (const SeenBox &box : answer.seen)
            texts << box.text;
        return texts;
    }

private slots:
    void initTestCase()
    {
        env = new TestEnvironment({"brvfix", "test"});
        env->writeSaneFile("test.conf", "number_of_devices 1\n");
        env->useBrvfix();
        folder = env->home() + "/brivanescan/";
        env->brvfix("device fix:0 Velorn ModelX\n");
        sane_init(nullptr, nullptr);
        window = new scaner;
        current_model = "ModelX";
    }
    void cleanupTestCase()
    {
        window->stopWorkers();
        closeSaneDevice();
        sane_exit();
    }
    void init()
    {
        page_to_scan = 0;
        window->brv_ClearList(BRV_DELETE_WITH_FILES);
    }

    void noDeviceRefusesTheScan()
    {
        if (device)
            sane_close(device);
        device = nullptr;
        ModalAnswerer answer(QStringLiteral("OK"));
        window->StartScanimage(SCANMODE_APPEND_END);
        QCOMPARE(answer.seen.size(), 1);
        QCOMPARE(answer.seen[0].text, QStringLiteral("没有可用的扫描仪，请连接扫描仪"));
        QVERIFY(!window->getscanthread()->busy());
    }

    void startStatusMessages_data()
    {
        QTest::addColumn<QByteArray>("starts");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("pages");
        const QList<QPair<QByteArray, QString>> table = {
            {"1", "操作不支持"}, {"2", "操作被取消"}, {"3", "设备忙；稍后再试"}, {"4", "数据是无效的"},
            {"5", "没有可用数据"}, {"6", "文档进纸器卡住"}, {"7", "请放入需要扫描的纸张"}, {"8", "扫描仪盖打开"},
            {"10", "内存出错"}, {"11", "访问资源一直不存在"}, {"3101", "重叠进纸"}, {"-3101", "重叠进纸"},
            {"0 0 6", "文档进纸器卡住"}, {"0 0 7", ""}, {"0 42", ""}};
        for (const auto &row : table)
            QTest::newRow(row.first.constData()) << row.first << row.second
                                                 << int(row.first.count("0 ") + (row.first == "0" ? 1 : 0));
    }
    void startStatusMessages()
    {
        QFETCH(QByteArray, starts);
        QFETCH(QString, message);
        QFETCH(int, pages);
        env->brvfix("device fix:0 Velorn ModelX\nframe 0 8 64 20 64\nstart " + starts + "\n");
        openSaneDevice("brvfix:fix:0");
        const QStringList shown = scan();
        QCOMPARE(shown, message.isEmpty() ? QStringList() : QStringList{message});
        QCOMPARE(window->form()->listWidget->count(), pages);
        QCOMPARE(rowCount(), pages);
        QVERIFY(env->brvfixLog().endsWith("cancel\n"));
    }

    void deviceLostAndNotFoundAgain_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::newRow("io error") << QByteArray("9");
        QTest::newRow("system error") << QByteArray("2023");
        QTest::newRow("system error, negative") << QByteArray("-2023");
    }
    void deviceLostAndNotFoundAgain()
    {
        QFETCH(QByteArray, status);
        env->brvfix("device fix:0 Other ModelX\nstart 0 " + status + "\n");
        openSaneDevice("brvfix:fix:0");
        QCOMPARE(scan(), QStringList{"设备已拔出，请重新插入"});
        QCOMPARE(window->form()->listWidget->count(), 1);
    }

    void deviceLostAndOpenedAgain()
    {
        env->brvfix("device fix:0 Velorn ModelX\nframe 0 8 64 20 64\nstart 0 9 0 0\n");
        openSaneDevice("brvfix:fix:0");
        QSignalSpy counts(window->getscanthread(), &CScan::sign_scanNum);
        QCOMPARE(scan(), QStringList());
        QCOMPARE(window->form()->listWidget->count(), 3);
        QList<int> reported;
        for (const auto &c : counts)
            reported << c[0].toInt();
        QCOMPARE(reported, (QList<int>{1, 1, 2}));
        QVERIFY(env->brvfixLog().contains("close\nopen fix:0\n"));
    }

    void noPaperAfterAPageIsTheEndOfTheJob()
    {
        env->brvfix("device fix:0 Velorn ModelX\nframe 0 8 64 20 64\nstart 0 0 0\nread 5 7\n");
        openSaneDevice("brvfix:fix:0");
        QCOMPARE(scan(), QStringList());
        QCOMPARE(window->form()->listWidget->count(), 1);
        QCOMPARE(rowCount(), 1);
    }

    void framesWithShortLinesAreRefused()
    {
        env->brvfix("device fix:0 Velorn ModelX\nframe 1 8 30 20 60\nstart 0\n");
        openSaneDevice("brvfix:fix:0");
        const QStringList shown = scan();
        QCOMPARE(shown.size(), 1);
        QVERIFY(shown[0].startsWith("扫描仪送来的图像行长度有误"));
        QCOMPARE(rowCount(), 0);
        QCOMPARE(window->form()->listWidget->count(), 0);
    }

    // The job keeps the folder it started with, whatever the window chooses meanwhile.
    void theJobKeepsItsFolder()
    {
        env->brvfix("device fix:0 Velorn ModelX\nframe 0 8 64 20 64\nstart 0 0 0\n");
        openSaneDevice("brvfix:fix:0");
        page_to_scan = 3;
        QSignalSpy pages(window->getsaveimage(), &CSaveImage::scanAPage);
        const QString saved = m_file_path;
        const QMetaObject::Connection moving = connect(
            window->getsaveimage(), &CSaveImage::scanAPage, window,
            [&] { window->solt_pwd_text(env->home() + "/elsewhere"); }, Qt::QueuedConnection);
        const QStringList shown = scan();
        disconnect(moving);
        window->solt_pwd_text(saved.chopped(1));
        QCOMPARE(shown, QStringList());
        QCOMPARE(pages.size(), 3);
        for (const auto &page : pages)
            QVERIFY(page[1].toString().startsWith(saved));
    }

    void readFailuresEndTheJobWithTheirMessage()
    {
        env->brvfix("device fix:0 Velorn ModelX\nframe 0 8 64 20 64\nstart 0 0 0\nread 6\n");
        openSaneDevice("brvfix:fix:0");
        QCOMPARE(scan(), QStringList{"文档进纸器卡住"});
        QCOMPARE(window->form()->listWidget->count(), 0);
    }

    void unsupportedFramesAreNotWritten()
    {
        env->brvfix("device fix:0 Velorn ModelX\nframe 2 8 64 20 64\nstart 0 0\n");
        openSaneDevice("brvfix:fix:0");
        const QStringList shown = scan();
        QCOMPARE(shown.size(), 1);
        QVERIFY(shown[0].startsWith("扫描仪送来的图像格式无法保存"));
        QCOMPARE(rowCount(), 0);
    }

    void unknownHeightGrowsThePage()
    {
        env->brvfix("device fix:0 Velorn ModelX\nframe 1 8 30 -1 90\nstart 0\n");
        openSaneDevice("brvfix:fix:0");
        QCOMPARE(scan(), QStringList());
        QCOMPARE(window->form()->listWidget->count(), 1);
        const QImage page(window->form()->listWidget->item(0)->toolTip());
        QCOMPARE(page.size(), QSize(30, 37));
    }

    void pageLimit()
    {
        env->brvfix("device fix:0 Velorn ModelX\nframe 0 8 64 20 64\nstart 0 0 0\n");
        openSaneDevice("brvfix:fix:0");
        page_to_scan = 1;
        QCOMPARE(scan(), QStringList());
        QCOMPARE(window->form()->listWidget->count(), 1);
        QVERIFY(env->brvfixLog().endsWith("start 0\nread_end\ncancel\n"));
    }

    // The first-start settings: the flatbed and no page limit scan one page, recorded in its
    // file at the resolution it was scanned at.
    void flatbedWithoutALimitScansOnePage()
    {
        openSaneDevice("test:0");
        setSaneOption("mode", "Color");
        setSaneOption("resolution", "50");
        QCOMPARE(page_to_scan.load(), 0);
        QCOMPARE(scan(), QStringList());
        QCOMPARE(window->form()->listWidget->count(), 1);
        const QImage page(window->form()->listWidget->item(0)->toolTip());
        QCOMPARE(qRound(page.dotsPerMeterX() * 0.0254), 50);
        QCOMPARE(qRound(page.dotsPerMeterY() * 0.0254), 50);
    }

    void unwritableFolder()
    {
        env->brvfix("device fix:0 Velorn ModelX\nstart 0\n");
        openSaneDevice("brvfix:fix:0");
        const QString saved = m_file_path;
        m_file_path = "/proc/brvscan-cannot-be-made/";
        QCOMPARE(scan(), QStringList{"无效路径或没有写入权限，请重新选择文件保存路径"});
        m_file_path = saved;
        QVERIFY(!env->brvfixLog().contains("start"));
    }

    // A page table that cannot be opened or made, the work folder still in place, stops the
    // job before the scanner starts, with the reason in the box: a damaged file or one that
    // another program holds past the wait for it, said so in the user's words; the system's
    // reason for a folder in the file's place, a file that may not be opened or a work folder
    // that takes no file (refused to root too, see FileRefusal.h).
    void tableThatCannotBeOpenedIsNamedWithItsReason_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a damaged file") << "damaged" << "页面表已损坏";
        QTest::newRow("held by another program") << "held" << "页面表被本程序的另一操作或其他程序占用";
        QTest::newRow("a folder in the file's place") << "folder" << "同名的文件夹已存在";
        QTest::newRow("no permission") << "permission" << "没有访问权限";
        // Pages go to another folder; the table cannot be made in the work folder.
        QTest::newRow("no permission to make it") << "read-only folder" << "没有访问权限";
    }
    void tableThatCannotBeOpenedIsNamedWithItsReason()
    {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        env->brvfix("device fix:0 Velorn ModelX\nstart 0\n");
        openSaneDevice("brvfix:fix:0");
        const QString file = brvPageTableFile();
        QFile::remove(file);
        QVERIFY(QDir().mkpath(brvWorkFolder()));
        const QString scanFolder = m_file_path;
        const QString elsewhere = env->home() + "/elsewhere/";
        std::unique_ptr<FaultOnTable> held;
        std::unique_ptr<Unwritable> unwritable;
        std::unique_ptr<Unopenable> unopenable;
        const auto restore = qScopeGuard([&] {
            held.reset();
            unwritable.reset();
            unopenable.reset();
            m_file_path = scanFolder;
            if (QFileInfo(file).isDir())
                QDir(file).removeRecursively();
            else
                QFile::remove(file);
        });
        if (fault == "read-only folder") {
            QVERIFY(QDir().mkpath(elsewhere));
            m_file_path = elsewhere;
            unwritable.reset(new Unwritable(brvWorkFolder()));
            QVERIFY2(unwritable->made(), "the work folder could not be made unwritable");
        } else if (fault == "held") {
            held.reset(new FaultOnTable(TableFault::ExclusiveLock));
        } else if (fault == "folder") {
            QVERIFY(QDir().mkpath(file + "/inside"));
        } else {
            QFile table(file);
            QVERIFY(table.open(QIODevice::WriteOnly));
            QCOMPARE(table.write(QByteArray(4096, 'x')), qint64(4096));
            table.close();
            if (fault == "permission") {
                unopenable.reset(new Unopenable(file));
                QVERIFY2(unopenable->made(), "the page table could not be made unopenable");
            }
        }
        QCOMPARE(scan(), QStringList{QStringLiteral("无法创建页面表：%1").arg(reason)});
        QVERIFY(!env->brvfixLog().contains("start"));
    }

    // The disk fills while a sheet is read (the fixture lowers the file size limit then, so the
    // page's file cannot be written): the job stops there as a cancel does, one message names
    // that page of the job and the system's reason, and the pages before stay with their rows.
    void aPageThatCannotBeSavedEndsTheJob_data()
    {
        QTest::addColumn<int>("failing");
        QTest::addColumn<int>("sheets");
        QTest::newRow("fourth of ten") << 4 << 10;
        QTest::newRow("last of three") << 3 << 3;
    }
    void aPageThatCannotBeSavedEndsTheJob()
    {
        QFETCH(int, failing);
        QFETCH(int, sheets);
        QByteArray starts;
        for (int i = 0; i < sheets; ++i)
            starts += " 0";
        // Pages of 400 x 300 noisy grey pixels need far more than the limit; the page table
        // stays well below it.
        env->brvfix("device fix:0 Velorn ModelX\nframe 0 8 400 300 400\nstart" + starts + "\nfsize "
                    + QByteArray::number(failing) + " 60000\n");
        openSaneDevice("brvfix:fix:0");
        QStringList texts;
        {
            // The fixture lowers the limit while it hands over the failing page.
            FileSizeLimit restored;
            texts = scan();
        }
        QCOMPARE(texts, QStringList{QStringLiteral("第%1页未能保存，扫描已停止：文件超出系统允许的大小（%2）")
                                        .arg(failing).arg(folder)});
        QCOMPARE(window->form()->listWidget->count(), failing - 1);
        QCOMPARE(rowCount(), failing - 1);
        for (int i = 0; i < failing - 1; ++i)
            QVERIFY(QFileInfo(window->form()->listWidget->item(i)->toolTip()).size() > 60000);
        QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        files.removeAll(QStringLiteral("scanimage.db"));
        QCOMPARE(files.size(), failing - 1);
        // At most the sheet started while the failing page was saved follows it, and is cancelled.
        const QString log = env->brvfixLog();
        QVERIFY2(log.count("start 0") <= std::min(failing + 1, sheets), qPrintable(log));
        QVERIFY(log.endsWith("cancel\n"));
    }

    // SANE's own virtual scanner, shaped by test.conf, through the same path.
    void testBackendPages_data()
    {
        QTest::addColumn<QList<QByteArrayList>>("options");
        QTest::addColumn<int>("pages");
        QTest::addColumn<QSize>("size");
        QTest::newRow("colour, emptying feeder")
            << QList<QByteArrayList>{{"mode", "Color"}, {"resolution", "25"}, {"source", "Automatic Document Feeder"}} << 10 << QSize(78, 98);
        QTest::newRow("1 bit, chunked reads")
            << QList<QByteArrayList>{{"mode", "Gray"}, {"depth", "1"}, {"resolution", "50"}, {"read-limit", "1"}, {"read-limit-size", "97"}} << 2 << QSize(157, 196);
        QTest::newRow("grey, unknown height")
            << QList<QByteArrayList>{{"mode", "Gray"}, {"resolution", "50"}, {"hand-scanner", "1"}} << 2 << QSize(216, -1);
    }
    void testBackendPages()
    {
        QFETCH(QList<QByteArrayList>, options);
        QFETCH(int, pages);
        QFETCH(QSize, size);
        openSaneDevice("test:0");
        for (const QByteArrayList &option : options)
            setSaneOption(option[0].constData(), option[1]);
        page_to_scan = pages == 10 ? 0 : pages;
        QCOMPARE(scan(), QStringList());
        QCOMPARE(window->form()->listWidget->count(), pages);
        QCOMPARE(rowCount(), pages);
        const QImage last(window->form()->listWidget->item(pages - 1)->toolTip());
        QCOMPARE(last.width(), size.width());
        if (size.height() > 0)
            QCOMPARE(last.height(), size.height());
        else
            QVERIFY(last.height() > 0);
    }

    // Last, as it stops the window's workers for good. Stopped at once while the feeder's third
    // sheet is being read, as at the display's loss, the workers end at its next read: the
    // sheets before it are saved whole with their rows, it is dropped (neither read to its end
    // nor saved), and the sheets not yet fed stay in the feeder.
    void workersStoppedNowDropThePageBeingRead()
    {
        const QString held = env->home() + "/held";
        env->brvfix("device fix:0 Velorn ModelX\nframe 0 8 400 300 400\nstart 0 0 0 0 0 0\nhold 3 "
                    + held.toUtf8() + "\n");
        openSaneDevice("brvfix:fix:0");
        // Checked from a timer, as the job's progress dialog holds the test in its own loop;
        // a job stopped at once ends without a word, so the dialog, once open, is closed here.
        bool stopped = false;
        bool ended = false;
        QTimer poll;
        connect(&poll, &QTimer::timeout, [&] {
            if (stopped || !QFile::exists(held) || !window->getschedule()->isVisible())
                return;
            stopped = true;
            // The stop is in before the held read returns.
            window->getscanthread()->stopNow();
            QFile::remove(held);
            ended = window->stopWorkersNow(60000);
            window->getschedule()->hide();
        });
        poll.start(20);
        ModalAnswerer answer(QStringLiteral("OK"));
        window->StartScanimage(SCANMODE_APPEND_END);
        QVERIFY2(waitUntil([&] { return stopped; }, 120000), qPrintable(env->brvfixLog()));
        QVERIFY(ended);
        QVERIFY(window->getscanthread()->isFinished());
        QVERIFY(window->getsaveimage()->isFinished());

        PageTable table;
        QVERIFY(table.open());
        sqlite3_stmt *s = nullptr;
        QCOMPARE(sqlite3_prepare_v2(table.handle(), "select filename from scanimage order by id", -1, &s, nullptr), SQLITE_OK);
        QStringList rows;
        while (sqlite3_step(s) == SQLITE_ROW)
            rows << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
        sqlite3_finalize(s);
        QCOMPARE(rows.size(), 2);
        for (const QString &row : rows) {
            QVERIFY2(!brvImageCutShort(row), qPrintable(row));
            QCOMPARE(QImage(row).size(), QSize(400, 300));
        }
        QStringList files;
        for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
            QVERIFY2(!name.startsWith('.'), qPrintable(name + " is left"));
            if (name.endsWith(".jpg"))
                files << folder + name;
        }
        rows.sort();
        QCOMPARE(files, rows);
        const QString log = env->brvfixLog();
        QCOMPARE(log.count("read_end"), 2);
        QCOMPARE(log.count("start 0"), 3);
        QVERIFY2(log.endsWith("cancel\n"), qPrintable(log));
    }
};

QTEST_MAIN(ScanTest)
#include "tst_scan.moc"
