// Scanning into the list end to end: SANE's own test scanner, the real scan thread and page
// saver, and the three scan commands (at the end, before and after the current page). Checks
// where the new pages land among the items, that the rows follow the items, and which page is
// current and shown afterwards.
#include "CScan.h"
#include "PageFixture.h"
#include "SaneTestSupport.h"
#include "Schedule.h"

#include <memory>

class ScanIntoListTest : public PageWindowTest
{
    Q_OBJECT

    // Only a hang outlasts this: a job of a few pages takes seconds, also on a loaded machine.
    // It stays below QtTest's own limit of a test function (300 s), which ends the process
    // without a word on what was awaited.
    static constexpr int kJobMs = 120000;

    // Answers every message box from the start of a test function to its end, so that a box
    // that comes late (after the wait for its job) is answered and told, not left waiting.
    std::unique_ptr<ModalAnswerer> answer;

    bool jobEnded(int expected) const
    {
        return list->count() == expected && !window->getscanthread()->busy() && saveimageend
               && !window->getschedule()->isVisible();
    }
    QString jobState(int expected) const
    {
        const QWidget *modal = QApplication::activeModalWidget();
        return QString("after %1 s: %2 of %3 items, job %4, page saver %5, progress dialog %6, modal window %7")
            .arg(kJobMs / 1000).arg(list->count()).arg(expected)
            .arg(window->getscanthread()->busy() ? "running" : "ended")
            .arg(saveimageend ? "idle" : "saving")
            .arg(window->getschedule()->isVisible() ? "shown" : "hidden")
            .arg(modal ? modal->metaObject()->className() + QString(" \"%1\"").arg(modal->windowTitle()) : "none");
    }

    // Waits for the job's end; tells what was still awaited when it did not come. A job that
    // outlasts a second runs the progress dialog's modal loop inside this wait, where the wait's
    // own clock is not looked at; the deadline is a timer, which fires in that loop too, and
    // hides the dialog to end it.
    QString waitForJob(int expected)
    {
        QString missing;
        QTimer deadline;
        deadline.setSingleShot(true);
        connect(&deadline, &QTimer::timeout, this, [&] {
            missing = jobState(expected);
            window->getschedule()->hide();
        });
        deadline.start(kJobMs);
        while (!jobEnded(expected) && missing.isEmpty())
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        return missing;
    }

    // Runs one job of `pages` pages started by the command of `mode`.
    void scan(int mode, int pages)
    {
        page_to_scan = pages;
        const int expected = list->count() + pages;
        if (mode == SCANMODE_INSERT_BEFORE)
            window->insertscan();
        else if (mode == SCANMODE_APPEND_AFTER)
            window->addscan();
        else
            window->on_scan_action_triggered();
        // A job that never ends, or pages that never reach the list, fail the test.
        const QString missing = waitForJob(expected);
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        for (const SeenBox &box : answer->seen)
            QVERIFY2(box.title == QStringLiteral("起始流水号提示"), qPrintable(box.title + ": " + box.text));
    }

private slots:
    void initTestCase()
    {
        env = new TestEnvironment({"test"});
        env->writeSaneFile("test.conf", "number_of_devices 1\n");
        sane_init(nullptr, nullptr);
        window = new scaner;
        list = window->form()->listWidget;
        current_model = "ModelX";
        openSaneDevice("test:0");
        if (QTest::currentTestFailed())
            return;
        setSaneOption("mode", "Gray");
        setSaneOption("resolution", "25");
    }
    void cleanupTestCase()
    {
        window->stopWorkers();
        closeSaneDevice();
        sane_exit();
    }
    void init()
    {
        answer.reset(new ModalAnswerer(QStringLiteral("OK")));
        window->brv_ClearList(BRV_DELETE_WITH_FILES);
    }
    void cleanup()
    {
        QApplication::processEvents();
        for (const SeenBox &box : answer->seen)
            QVERIFY2(box.title == QStringLiteral("起始流水号提示"), qPrintable(box.title + ": " + box.text));
        answer.reset();
    }

    void pagesLandWhereTheCommandSays_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("shown");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("pages");
        QTest::addColumn<QList<int>>("newAt");
        QTest::addColumn<int>("currentAfter");
        QTest::addColumn<int>("shownAfter");
        QTest::newRow("at the end of two") << 2 << 1 << int(SCANMODE_APPEND_END) << 3
                                           << QList<int>{3, 4, 5} << 3 << 3;
        QTest::newRow("before page 3 of 5") << 5 << 3 << int(SCANMODE_INSERT_BEFORE) << 2
                                            << QList<int>{3, 4} << 5 << 5;
        QTest::newRow("after page 3 of 5") << 5 << 3 << int(SCANMODE_APPEND_AFTER) << 2
                                           << QList<int>{4, 5} << 3 << 3;
        QTest::newRow("before page 1 of 2") << 2 << 1 << int(SCANMODE_INSERT_BEFORE) << 1
                                            << QList<int>{1} << 2 << 2;
        QTest::newRow("after the last page") << 3 << 3 << int(SCANMODE_APPEND_AFTER) << 2
                                             << QList<int>{4, 5} << 3 << 3;
    }
    void pagesLandWhereTheCommandSays()
    {
        QFETCH(int, before);
        QFETCH(int, shown);
        QFETCH(int, mode);
        QFETCH(int, pages);
        QFETCH(QList<int>, newAt);
        QFETCH(int, currentAfter);
        QFETCH(int, shownAfter);
        scan(SCANMODE_APPEND_END, before);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(list->count(), before);
        QCOMPARE(window->shownPage(), 1);
        show(shown);
        const QStringList old = itemFiles(list);
        scan(mode, pages);
        if (QTest::currentTestFailed())
            return;

        const QStringList files = itemFiles(list);
        QCOMPARE(files.size(), before + pages);
        QCOMPARE(itemTexts(list), numbered(before + pages));
        QList<int> landed;
        QStringList kept;
        for (int i = 0; i < files.size(); ++i) {
            if (old.contains(files[i]))
                kept << files[i];
            else
                landed << i + 1;
        }
        QCOMPARE(landed, newAt);
        QCOMPARE(kept, old);
        const Rows rows = readTable();
        QCOMPARE(rows.files, files);
        QCOMPARE(rows.ids.last(), files.size());
        QCOMPARE(list->currentRow() + 1, currentAfter);
        QCOMPARE(window->shownPage(), shownAfter);
        for (int i = 0; i < list->count(); ++i)
            QVERIFY(!list->item(i)->icon().isNull());
    }
};

QTEST_MAIN(ScanIntoListTest)
#include "tst_scanintolist.moc"
