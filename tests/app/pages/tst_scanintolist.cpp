// Scanning into the list end to end: SANE's own test scanner, the real scan thread and page
// saver, and the three scan commands (at the end, before and after the current page). Checks
// where the new pages land among the items, that the rows follow the items, and which page is
// current and shown afterwards.
#include "CScan.h"
#include "PageFixture.h"
#include "SaneTestSupport.h"
#include "Schedule.h"

class ScanIntoListTest : public PageWindowTest
{
    Q_OBJECT

    // Runs one job of `pages` pages started by the command of `mode`.
    void scan(int mode, int pages)
    {
        ModalAnswerer answer(QStringLiteral("OK"));
        page_to_scan = pages;
        const int expected = list->count() + pages;
        if (mode == SCANMODE_INSERT_BEFORE)
            window->insertscan();
        else if (mode == SCANMODE_APPEND_AFTER)
            window->addscan();
        else
            window->on_scan_action_triggered();
        // A job that never ends, or pages that never reach the list, fail the test.
        QVERIFY(waitUntil([&] {
            return list->count() == expected && !window->getscanthread()->busy() && saveimageend
                   && !window->getschedule()->isVisible();
        }));
        QVERIFY(answer.seen.isEmpty() || answer.seen[0].title == QStringLiteral("起始流水号提示"));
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
        window->brv_ClearList(BRV_DELETE_WITH_FILES);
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
