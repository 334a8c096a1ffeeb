// The export progress dialogs and the export settings dialog: texts, counts, the remaining-time
// rule, the cancel and close paths, and the settings group the export settings dialog keeps.
#include "CommonProgressDlg.h"
#include "ExportFixtures.h"
#include "ExportSetting.h"
#include "ProgressDialog.h"
#include "WindowFitCheck.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>

namespace {

// Acts on the next modal widget of class T once it is up; polls, since it opens inside exec().
template <typename T>
void whenModal(std::function<void(T *)> act)
{
    // The timer is made on the heap and has no parent, so it outlives this call and keeps polling
    // every 10 ms from whatever event loop runs next, such as the exec() the caller enters right
    // after. It deletes itself only once a matching widget turns up.
    auto *timer = new QTimer;
    timer->setInterval(10);
    // The lambda copies `act`, so the callable stays valid after whenModal returns. Any locals it
    // captures by reference stay alive only because the caller is still blocked in exec() when it
    // runs.
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        // qobject_cast skips modal widgets of any other class. For example, whenModal<QMessageBox>
        // keeps waiting while the ExportSetting dialog is the active modal widget, and fires only
        // when that dialog's message box opens on top of it.
        if (T *widget = qobject_cast<T *>(QApplication::activeModalWidget())) {
            // The timer is stopped before `act` runs. `act` may click something that opens a
            // nested modal loop, and a still-running timer would fire inside that loop and act a
            // second time.
            timer->stop();
            timer->deleteLater();
            act(widget);
        }
    });
    timer->start();
}

// The first child button whose text matches exactly is clicked. When none matches, QFAIL records
// the failure and returns from this helper only, so the calling lambda goes on.
void clickButton(QWidget *box, const QString &text)
{
    for (QAbstractButton *button : box->findChildren<QAbstractButton *>())
        if (button->text() == text) {
            button->click();
            return;
        }
    QFAIL(qPrintable("no button " + text));
}

// A missing object name ends the whole test program through qFatal, so callers dereference the
// result without checking it, even inside timer lambdas where QFAIL could not stop the test.
template <typename T>
T *child(QWidget *parent, const char *name)
{
    T *widget = parent->findChild<T *>(name);
    if (!widget)
        qFatal("no widget %s", name);
    return widget;
}

} // namespace

// Every step works against a private package folder and HOME, and reads back the ExportSetting
// group from the ini file the dialogs keep there.
class TestExportDialogs : public QObject
{
    Q_OBJECT

private:
    // Set as BRVSCAN_PACKAGE_DIR in initTestCase; its files/appdata folder holds the ini file the
    // tests seed and read back.
    QTemporaryDir m_package;
    QTemporaryDir m_home;

    // cleanup() removes this file after every step and data row, so each one starts with no stored
    // group.
    QString iniFile() const { return m_package.path() + "/files/appdata/brivane.ini"; }

    // Reads every key of the ExportSetting group as a string. The map is empty when the file or
    // the group is absent. UTF-8 is set so that Chinese prefixes and suffixes round-trip.
    QMap<QString, QString> storedGroup()
    {
        QSettings settings(iniFile(), QSettings::IniFormat);
        settings.setIniCodec("UTF-8");
        settings.beginGroup("ExportSetting");
        QMap<QString, QString> values;
        for (const QString &key : settings.childKeys())
            values[key] = settings.value(key).toString();
        return values;
    }

    // The old group is removed first, so keys from an earlier seed cannot mix with the new ones.
    // QSettings writes the file when `settings` goes out of scope, which happens before the test
    // builds its dialog.
    void storeGroup(const QMap<QString, QString> &values)
    {
        QSettings settings(iniFile(), QSettings::IniFormat);
        settings.setIniCodec("UTF-8");
        settings.remove("ExportSetting");
        settings.beginGroup("ExportSetting");
        for (auto it = values.begin(); it != values.end(); ++it)
            settings.setValue(it.key(), it.value());
    }

private slots:
    // The watchdog starts first, so a hang in this set-up is also bounded and named. Both
    // variables are set before any dialog is built in the steps.
    void initTestCase()
    {
        fixtures::startWatchdog();
        QVERIFY(m_package.isValid() && m_home.isValid());
        qputenv("BRVSCAN_PACKAGE_DIR", m_package.path().toUtf8());
        qputenv("HOME", m_home.path().toUtf8());
        QDir().mkpath(m_package.path() + "/files/appdata");
    }

    // Each test function is a step of its own for the watchdog.
    void init() { fixtures::watchdogStep(fixtures::currentStep()); }

    void cleanup() { QFile::remove(iniFile()); }

    // The rows pin the rule for the remaining time in microseconds. Whole seconds are rounded up
    // to a multiple of 5, with 5 as the floor. Examples: 5999999 gives 5 s, 6000000 gives 10 s,
    // 56000000 gives 60 s, shown as 1 min 0 s, and INT_MAX (2147 s) gives 2150 s, shown as 35 min
    // 50 s. Zero and negative values also give 5 s.
    void remainingTimeText_data()
    {
        QTest::addColumn<qint64>("us");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "  大约  5 秒";
        QTest::newRow("negative") << qint64(-7000000) << "  大约  5 秒";
        QTest::newRow("negative small") << qint64(-3000000) << "  大约  5 秒";
        QTest::newRow("just under 6 s") << qint64(5999999) << "  大约  5 秒";
        QTest::newRow("one second") << qint64(1000000) << "  大约  5 秒";
        QTest::newRow("6 s") << qint64(6000000) << "  大约  10 秒";
        QTest::newRow("55 s") << qint64(55000000) << "  大约  55 秒";
        QTest::newRow("56 s") << qint64(56000000) << "   1 分钟   0 秒";
        QTest::newRow("61 s") << qint64(61000000) << "   1 分钟   5 秒";
        QTest::newRow("largest") << qint64(2147483647) << "   35 分钟   50 秒";
        QTest::newRow("hours") << qint64(3723) * 1000000 << "   1 小时   2 分钟   5 秒";
    }

    void remainingTimeText()
    {
        QFETCH(qint64, us);
        QFETCH(QString, text);
        QCOMPARE(ProgressDialog::remainTimeText(us), text);
        // Only values that fit an int also go through setRemainTime. The hours row, at 3723000000,
        // checks the static text function alone.
        if (us >= INT_MIN && us <= INT_MAX) {
            ProgressDialog dialog;
            dialog.setRemainTime(int(us));
            QCOMPARE(child<QLabel>(&dialog, "remain_time")->text(), text);
            // The end of progress puts back the "calculating" text, whatever time was shown
            // before.
            dialog.setProgressEnd();
            QCOMPARE(child<QLabel>(&dialog, "remain_time")->text(), QString("正在计算..."));
        }
    }

    // Counts after setCount(10) and setProgressLabel(3): label "3/10", remaining "7" (10 - 3), and
    // the bar at 3.
    void progressDialogCountsPages()
    {
        ProgressDialog dialog;
        QCOMPARE(dialog.size(), QSize(482, 271));
        QCOMPARE(dialog.windowTitle(), QString("正在导出文件"));
        QCOMPARE(dialog.windowModality(), Qt::ApplicationModal);
        auto *label = child<QLabel>(&dialog, "progressLabel");
        auto *left = child<QLabel>(&dialog, "remain_index");
        auto *bar = child<QProgressBar>(&dialog, "progressBar");
        dialog.setCount(10);
        dialog.setProgressLabel(3);
        QCOMPARE(label->text(), QString("3/10"));
        QCOMPARE(left->text(), QString("7"));
        QCOMPARE(bar->value(), 3);
        dialog.setTitle("正在合成 x.pdf");
        dialog.setProgressFilename("p1.jpg");
        QCOMPARE(child<QLabel>(&dialog, "titleName")->text(), QString("正在合成 x.pdf"));
        QCOMPARE(child<QLabel>(&dialog, "filename")->text(), QString("p1.jpg"));
        // A new run's count leaves the last run's texts until its first page.
        dialog.setProgressLabel(10);
        // setCount only moves the bar's maximum. The label keeps "10/10" from the last run even
        // though the new count is 4.
        dialog.setCount(4);
        QCOMPARE(label->text(), QString("10/10"));
        QCOMPARE(bar->maximum(), 4);
        dialog.setValue(0);
        QCOMPARE(bar->value(), 0);
    }

    // Every click emits convert_cancled again, with no deduplication, and switches the title to
    // the cancelling text. The dialog stays open; only the run's own end hides it.
    void cancelButtonAsksTheThreadEachTimeAndStaysOpen()
    {
        ProgressDialog dialog;
        QSignalSpy cancelled(&dialog, &ProgressDialog::convert_cancled);
        dialog.show();
        auto *button = child<QPushButton>(&dialog, "cancleButton");
        QCOMPARE(button->focusPolicy(), Qt::NoFocus);
        button->click();
        button->click();
        QCOMPARE(cancelled.count(), 2);
        QCOMPARE(child<QLabel>(&dialog, "titleName")->text(), QString("正在取消..."));
        QVERIFY(dialog.isVisible());
    }

    void closingTheWindowAsksWhetherToCancel_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("visibleAfter");
        QTest::addColumn<int>("cancels");
        QTest::newRow("close, no") << false << "否" << true << 0;
        QTest::newRow("close, yes") << false << "是" << false << 1;
        QTest::newRow("escape, no") << true << "否" << true << 0;
        QTest::newRow("escape, yes") << true << "是" << false << 1;
    }

    // The answering handler is queued before close() or Escape, because the question box opens in
    // a nested loop inside that call. "否" keeps the dialog open with no cancel, and "是" hides it
    // with exactly one cancel.
    void closingTheWindowAsksWhetherToCancel()
    {
        QFETCH(bool, escape);
        QFETCH(QString, answer);
        QFETCH(bool, visibleAfter);
        QFETCH(int, cancels);
        ProgressDialog dialog;
        QSignalSpy cancelled(&dialog, &ProgressDialog::convert_cancled);
        QString question;
        bool escapeIgnored = false;
        whenModal<QMessageBox>([&](QMessageBox *box) {
            question = box->windowTitle() + "|" + box->text();
            // Neither Escape nor the box's own close ends it.
            QTest::keyClick(box, Qt::Key_Escape);
            // Still visible after Escape means the box ignored Escape; the test then answers
            // through the button.
            escapeIgnored = box->isVisible();
            clickButton(box, answer);
        });
        dialog.show();
        if (escape)
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else
            dialog.close();
        QCOMPARE(question, QString("提示|是否取消当前操作?"));
        QVERIFY(escapeIgnored);
        QCOMPARE(dialog.isVisible(), visibleAfter);
        QCOMPARE(cancelled.count(), cancels);
    }

    // Once its run has ended the dialog asks nothing on a close or Escape, since it hides on
    // its own; a run begun while the last one still ends asks again.
    void closingAfterTheRunHasEndedAsksNothing()
    {
        ProgressDialog dialog;
        QSignalSpy cancelled(&dialog, &ProgressDialog::convert_cancled);
        int questions = 0;
        // A timer that answers every box is used here instead of whenModal. It counts the boxes,
        // because this step needs to see that no box came, and later that exactly one came.
        QTimer answer;
        answer.setInterval(10);
        connect(&answer, &QTimer::timeout, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                ++questions;
                clickButton(box, "否");
            }
        });
        answer.start();
        dialog.setCount(3);
        dialog.show();
        // After endRun, close() and Escape ask nothing and the dialog stays visible until its end
        // timers hide it.
        dialog.endRun([] {});
        dialog.close();
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QCOMPARE(questions, 0);
        QVERIFY(dialog.isVisible());
        // A new count begins a new run while the last one is still ending, so close() asks again;
        // "否" keeps the dialog open.
        dialog.setCount(2);
        dialog.close();
        QCOMPARE(questions, 1);
        QVERIFY(dialog.isVisible());
        QCOMPARE(cancelled.count(), 0);
        // The step waits up to 10 s for the end to finish, so the dialog's timers do not outlive
        // the step.
        QVERIFY(QTest::qWaitFor([&] { return !dialog.runEnding(); }, 10000));
    }

    // The end of a run hides the dialog after its timers; a run begun meanwhile keeps its
    // dialog, and each run's follow-up still comes, in order.
    void endOfARunHidesOnlyItsOwnDialog()
    {
        ProgressDialog dialog;
        QStringList followUps;
        dialog.setCount(3);
        dialog.show();
        dialog.setProgressLabel(1);
        // The first run ends with one page done; runEnding() stays true until its timers hide the
        // dialog.
        dialog.endRun([&] { followUps << "first"; });
        QVERIFY(dialog.runEnding());
        // A second run begins before the first run's timers fire.
        dialog.setCount(5);
        dialog.setProgressLabel(2);
        // The first follow-up still comes, but the dialog stays up for the second run, with its
        // bar at 2 rather than reset.
        QVERIFY(QTest::qWaitFor([&] { return !followUps.isEmpty(); }, 10000));
        QVERIFY(dialog.isVisible());
        QCOMPARE(child<QProgressBar>(&dialog, "progressBar")->value(), 2);
        dialog.setRemainTime(61000000);
        // Ending the second run hides the dialog and resets the bar to 0 and the time text, after
        // the remaining time was set to 61 s.
        dialog.endRun([&] { followUps << "second"; });
        QVERIFY(QTest::qWaitFor([&] { return !dialog.runEnding(); }, 10000));
        QVERIFY(!dialog.isVisible());
        QCOMPARE(followUps, QStringList({"first", "second"}));
        QCOMPARE(child<QProgressBar>(&dialog, "progressBar")->value(), 0);
        QCOMPARE(child<QLabel>(&dialog, "remain_time")->text(), QString("正在计算..."));
    }

    // The batch dialog has a fixed 400×65 size, because its minimum and maximum equal it. Its bar
    // hides the percentage text, and the label shows "2/3".
    void batchDialogCountsPages()
    {
        CommonProgressDlg dialog;
        QCOMPARE(dialog.size(), QSize(400, 65));
        QCOMPARE(dialog.minimumSize(), QSize(400, 65));
        QCOMPARE(dialog.maximumSize(), QSize(400, 65));
        QCOMPARE(dialog.windowTitle(), QString("正在操作..."));
        auto *bar = child<QProgressBar>(&dialog, "progressBar");
        QVERIFY(!bar->isTextVisible());
        dialog.setCount(3);
        dialog.setProgressLabel(2);
        QCOMPARE(child<QLabel>(&dialog, "progressLabel")->text(), QString("2/3"));
        QCOMPARE(bar->value(), 2);
        dialog.setValue(0);
        QCOMPARE(bar->value(), 0);
    }

    // Each `stored` entry is "key=value" for the ExportSetting group. `digits` is the count
    // getExportFormat returns: the stored list position plus one, or 0 when the serial flag is not
    // 1. For example, saveas_num_length=5 gives 6, and "x" reads as 0 and gives 1. The form's own
    // start is prefix File, 4 digits, empty suffix, empty folder and after-export 0.
    void exportSettingsStartFromTheFormOrTheStoredGroup_data()
    {
        QTest::addColumn<QStringList>("stored"); // key=value
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<int>("digits");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("afterExport");
        QTest::newRow("no file") << QStringList() << "File" << 4 << "" << "" << 0;
        QTest::newRow("empty values keep the form") << QStringList({"saveas_name_before=", "saveas_number=", "saveas_num_length="})
                                                   << "File" << 4 << "" << "" << 0;
        QTest::newRow("stored values") << QStringList({"saveas_name_before=Doc", "saveas_number=1", "saveas_num_length=5",
                                                       "saveas_name_after=_a", "saveas_filepath=/data/exp/", "checkBox_delimg=2"})
                                       << "Doc" << 6 << "_a" << "/data/exp/" << 2;
        QTest::newRow("first position") << QStringList({"saveas_num_length=0"}) << "File" << 1 << "" << "" << 0;
        QTest::newRow("not a number counts as 0") << QStringList({"saveas_num_length=x"}) << "File" << 1 << "" << "" << 0;
        QTest::newRow("serial flag other than 1 turns it off") << QStringList({"saveas_number=2"}) << "File" << 0 << "" << "" << 0;
        QTest::newRow("positions outside the lists keep the form")
            << QStringList({"saveas_num_length=10", "checkBox_delimg=3"}) << "File" << 4 << "" << "" << 0;
        QTest::newRow("negative positions keep the form")
            << QStringList({"saveas_num_length=-1", "checkBox_delimg=-2"}) << "File" << 4 << "" << "" << 0;
        // Names containing "/" keep the form's names, yet the valid checkBox_delimg=1 in the same
        // group is still taken.
        QTest::newRow("names that leave the folder keep the form")
            << QStringList({"saveas_name_before=../../x", "saveas_name_after=a/b", "checkBox_delimg=1"})
            << "File" << 4 << "" << "" << 1;
    }

    void exportSettingsStartFromTheFormOrTheStoredGroup()
    {
        QFETCH(QStringList, stored);
        QFETCH(QString, prefix);
        QFETCH(int, digits);
        QFETCH(QString, suffix);
        QFETCH(QString, folder);
        QFETCH(int, afterExport);
        if (!stored.isEmpty()) {
            QMap<QString, QString> values;
            for (const QString &pair : stored)
                values[pair.section('=', 0, 0)] = pair.section('=', 1);
            storeGroup(values);
        }
        {
            const windowfit::UsualFont usualFont;
            ExportSetting usual;
            QCOMPARE(usual.size(), QSize(335, 347));
        }
        ExportSetting dialog;
        // Equal minimum and maximum sizes mean the dialog cannot be resized.
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
        QCOMPARE(dialog.windowTitle(), QString("导出设置"));
        QVERIFY(!child<QCheckBox>(&dialog, "saveas_number")->isEnabled());
        QVERIFY(child<QLineEdit>(&dialog, "saveas_filepath")->isReadOnly());
        QString p, s, f;
        // d starts at -1, so a getExportFormat that left it unset would fail the comparison.
        int d = -1;
        dialog.getExportFormat(p, d, s, f);
        QCOMPARE(p, prefix);
        QCOMPARE(d, digits);
        QCOMPARE(s, suffix);
        QCOMPARE(f, folder);
        QCOMPARE(dialog.getExportDelImageConfig(), afterExport);
    }

    // The after-export list draws its arrow inside its drop-down area, with room all round.
    void afterExportArrowFitsItsDropDown()
    {
        // Registers the program's resource file before the dialog is built and drawn.
        Q_INIT_RESOURCE(resources);
        ExportSetting dialog;
        dialog.show();
        auto *list = child<QComboBox>(&dialog, "checkBox_delimg");
        const QImage shot = list->grab().toImage();
        // Inside the list's frame and right of the drop-down area's own left border.
        const QRect dropDown(shot.width() - 20, 1, 19, shot.height() - 2);
        QRect ink;
        // `ink` grows to the bounding box of every pixel darker than grey 160 inside that area.
        for (int y = dropDown.top(); y <= dropDown.bottom(); ++y)
            for (int x = dropDown.left(); x <= dropDown.right(); ++x)
                if (qGray(shot.pixel(x, y)) < 160)
                    ink |= QRect(x, y, 1, 1);
        QVERIFY(!ink.isEmpty());
        // The arrow must keep 3 pixels clear on every side. For a 30-pixel-high shot, its ink must
        // lie within y 4 to 25 and x width-17 to width-5.
        QVERIFY2(dropDown.adjusted(3, 3, -3, -3).contains(ink),
                 qPrintable(QString("arrow drawn over %1,%2 %3x%4").arg(ink.x()).arg(ink.y()).arg(ink.width()).arg(ink.height())));
    }

    void setExportFormatAndCloseStoreTheGroup()
    {
        ExportSetting dialog;
        // The group keeps the list position, one less than the digit count: 4 digits are stored as
        // "3".
        dialog.setExportFormat("Scan", 4, "_x", "/data/exp/", 1);
        QVERIFY(child<QCheckBox>(&dialog, "saveas_number")->isChecked());
        QCOMPARE(child<QComboBox>(&dialog, "saveas_num_length")->currentText(), QString("4"));
        QCOMPARE(child<QLineEdit>(&dialog, "saveas_filepath")->toolTip(), QString("/data/exp/"));
        // Closing the window stores the group, as the comparison below shows.
        dialog.close();
        const QMap<QString, QString> expected = {{"saveas_name_before", "Scan"}, {"saveas_number", "1"},
                                                 {"saveas_num_length", "3"},     {"saveas_name_after", "_x"},
                                                 {"saveas_filepath", "/data/exp/"}, {"checkBox_delimg", "1"}};
        QCOMPARE(storedGroup(), expected);

        // No serial number: the box goes off and the digit list keeps what it showed.
        dialog.setExportFormat("Scan", 7, "", "/data/exp/", 0);
        // With the serial flag 0, the box goes off, the list still shows the 7 from the call
        // before, and getExportFormat reports 0 digits.
        dialog.setExportFormat("Scan", 0, "", "/data/exp/", 0);
        QVERIFY(!child<QCheckBox>(&dialog, "saveas_number")->isChecked());
        QCOMPARE(child<QComboBox>(&dialog, "saveas_num_length")->currentText(), QString("7"));
        QString p, s, f;
        int d = -1;
        dialog.getExportFormat(p, d, s, f);
        QCOMPARE(d, 0);
    }

    void confirmChecksTheFolder_data()
    {
        // "@" is replaced with the temporary folder below. Missing levels must be made one by one,
        // and a relative path or a path under a regular file must be refused with the invalid-path
        // message.
        QTest::addColumn<QString>("folder"); // "@" is a temporary folder
        QTest::addColumn<QString>("message"); // empty when the dialog is accepted
        const QString invalid = "无效路径或没有写入权限，请重新选择文件保存路径";
        QTest::newRow("existing writable") << "@/" << "";
        QTest::newRow("made level by level") << "@/new/sub/" << "";
        QTest::newRow("empty") << "" << "路径不能为空";
        QTest::newRow("below a regular file") << "@/file/sub/" << invalid;
        QTest::newRow("not makeable") << "relative/folder" << invalid;
    }

    void confirmChecksTheFolder()
    {
        QFETCH(QString, folder);
        QFETCH(QString, message);
        QTemporaryDir target;
        {
            // A regular file named "file" makes "@/file/sub/" impossible to create.
            QFile file(target.path() + "/file");
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        folder.replace("@", target.path());
        ExportSetting dialog;
        dialog.setExportFormat("Doc", 3, "", folder, 2);
        QString shown;
        bool stayedOpen = false;
        // The outer handler clicks confirm on the settings dialog. For a failing row, the inner
        // handler is queued before that click, so it catches the message box the click opens. It
        // then presses OK and, on the next event loop turn, records that the dialog stayed open
        // and cancels it.
        whenModal<ExportSetting>([&](ExportSetting *settings) {
            if (!message.isEmpty()) {
                whenModal<QMessageBox>([&shown, &stayedOpen, settings](QMessageBox *box) {
                    shown = box->windowTitle() + "|" + box->text();
                    box->button(QMessageBox::Ok)->click();
                    QTimer::singleShot(0, [&stayedOpen, settings] {
                        stayedOpen = settings->isVisible();
                        child<QPushButton>(settings, "export_cancel")->click();
                    });
                });
            }
            child<QPushButton>(settings, "export_sure")->click();
        });
        // exec returns 1 on an accepted confirm and 0 on cancel.
        const int result = dialog.showCurrentSettingUI(3);
        if (message.isEmpty()) {
            QCOMPARE(result, 1);
            QVERIFY(QFileInfo(folder).isDir());
            QCOMPARE(storedGroup().value("saveas_filepath"), folder);
            QCOMPARE(storedGroup().value("checkBox_delimg"), QString("2"));
        } else {
            QCOMPARE(result, 0);
            QCOMPARE(shown, "提示|" + message);
            QVERIFY(stayedOpen);
            // Cancel stores what the dialog shows.
            QCOMPARE(storedGroup().value("saveas_num_length"), QString("2"));
        }
    }

    // Prefix and suffix become part of the file name: a character the settings dialog refuses
    // in a name is refused here too, with its message, before anything is stored.
    void confirmChecksPrefixAndSuffix_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("message");
        QTest::newRow("prefix leaving the folder") << "../../x" << "" << "文件名字不能含有\"/\"";
        QTest::newRow("suffix with a dot") << "Doc" << ".old" << "文件名字不能含有\".\"";
        QTest::newRow("suffix with a quote") << "Doc" << "a'b" << "文件名字不能含有\"'\"";
        QTest::newRow("plain names") << "扫描" << "_页" << "";
    }
    void confirmChecksPrefixAndSuffix()
    {
        QFETCH(QString, prefix);
        QFETCH(QString, suffix);
        QFETCH(QString, message);
        QTemporaryDir target;
        ExportSetting dialog;
        dialog.setExportFormat(prefix, 3, suffix, target.path() + "/", 0);
        QString shown;
        whenModal<ExportSetting>([&](ExportSetting *settings) {
            if (!message.isEmpty()) {
                whenModal<QMessageBox>([&shown, settings](QMessageBox *box) {
                    shown = box->windowTitle() + "|" + box->text();
                    box->button(QMessageBox::Ok)->click();
                    // Escape after the message leaves the group unstored, so the stored prefix
                    // stays empty for each refused row.
                    QTimer::singleShot(0, [settings] { QTest::keyClick(settings, Qt::Key_Escape); });
                });
            }
            child<QPushButton>(settings, "export_sure")->click();
        });
        const int result = dialog.showCurrentSettingUI(3);
        QCOMPARE(result, message.isEmpty() ? 1 : 0);
        QCOMPARE(shown, message.isEmpty() ? QString() : "提示|" + message);
        // The plain Chinese prefix is accepted and stored as it is.
        QCOMPARE(storedGroup().value("saveas_name_before"), message.isEmpty() ? prefix : QString());
    }

    void escapeRejectsWithoutStoring()
    {
        ExportSetting dialog;
        dialog.setExportFormat("Esc", 2, "", "/x/", 0);
        // Escape rejects, returning 0, and cleanup has left no ini file, so the group read back is
        // empty.
        whenModal<ExportSetting>([](ExportSetting *settings) { QTest::keyClick(settings, Qt::Key_Escape); });
        QCOMPARE(dialog.showCurrentSettingUI(3), 0);
        QVERIFY(storedGroup().isEmpty());
    }

    void folderChooserShowsTheFolderWithASlash()
    {
        QTemporaryDir chosen;
        ExportSetting dialog;
        // Made when first opened, and then kept.
        QVERIFY(dialog.findChildren<QFileDialog *>().isEmpty());
        whenModal<QFileDialog>([&](QFileDialog *chooser) {
            QCOMPARE(chooser->windowTitle(), QString("浏览文件夹"));
            QCOMPARE(chooser->fileMode(), QFileDialog::Directory);
            chooser->setDirectory(chosen.path());
            // accept() is called through QDialog, where it is public. The virtual call still
            // reaches QFileDialog's own accept(), which takes the folder set just above.
            static_cast<QDialog *>(chooser)->accept();
        });
        child<QPushButton>(&dialog, "saveas_select_path")->click();
        auto *field = child<QLineEdit>(&dialog, "saveas_filepath");
        QCOMPARE(field->text(), chosen.path() + "/");
        QCOMPARE(field->toolTip(), chosen.path() + "/");

        // A cancelled chooser leaves the field as it was, and the same chooser object is reused,
        // so only one child exists.
        whenModal<QFileDialog>([](QFileDialog *chooser) { chooser->reject(); });
        child<QPushButton>(&dialog, "saveas_select_path")->click();
        QCOMPARE(field->text(), chosen.path() + "/");
        QCOMPARE(dialog.findChildren<QFileDialog *>().size(), 1);
    }
};

// QTEST_MAIN builds a QApplication, which the widget tests need.
QTEST_MAIN(TestExportDialogs)
#include "tst_export_dialogs.moc"
