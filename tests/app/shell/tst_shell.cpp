// The application shell in process: scanner discovery and choice, the searching and
// no-scanner dialog, the main window's scan folder, view toggles, help, close questions, the
// shown page's pending edit at closing, and every fixed-size window of the application at the
// font in use.
#include "CScan.h"
#include "CSimpleThread.h"
#include "Devicelist.h"
#include "ModalAnswerer.h"
#include "Schedule.h"
#include "SelFormatOutput.h"
#include "PageTable.h"
#include "SetParam.h"
#include "WindowFitCheck.h"
#include "about.h"
#include "globals.h"
#include "nodev.h"
#include "scaner.h"
#include "ui_scaner.h"

#include <QCheckBox>
#include <QDockWidget>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QtTest>

namespace {

// Reads a whole file into memory. A file that cannot be opened gives an empty array, the same as
// an empty file, so comparisons made with it cannot tell the two apart.
QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Closes the main window as a user does: by 文件 -> 退出, or by its close button. False when the
// menu has no 退出.
bool closeWindow(scaner &window, bool byMenu)
{
    // The close-button path calls close(), which sends the window a close event. It needs no
    // lookup, so it always reports success.
    if (!byMenu) {
        window.close();
        return true;
    }
    // Only the form's menu_1 is searched, matching by the Chinese text. The first match is
    // triggered and the search stops. A menu without it returns false, so the caller's QVERIFY
    // fails rather than the test going on with the window still open.
    for (QAction *action : window.form()->menu_1->actions()) {
        if (action->text() == QStringLiteral("退出")) {
            action->trigger();
            return true;
        }
    }
    return false;
}

} // namespace

// Each test builds its windows on its own stack and ends their workers before they are destroyed.
// The state shared between tests is the environment and the globals device, current_model and
// m_file_path, and cleanup() releases the device after every test.
class ShellTest : public QObject
{
    Q_OBJECT
    TestEnvironment *env = nullptr;

    // The first and last column where the black text covers a tenth of a pixel or more of the
    // button's grey.
    static QPair<int, int> inkColumns(const QImage &image)
    {
        // Pixel (0,0) is taken as the button's background. A pixel counts as ink when its grey is
        // below nine tenths of it. For example, a background grey of 200 gives a limit of 180, so
        // a pixel of 179 is ink and one of 180 is not.
        const int visible = qGray(image.pixel(0, 0)) * 9 / 10;
        // Both ends start out of range. An image without ink returns (width, -1), whose negative
        // span then fails the width comparisons of the callers.
        int left = image.width(), right = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qGray(image.pixel(x, y)) < visible) {
                    left = qMin(left, x);
                    right = qMax(right, x);
                }
        return qMakePair(left, right);
    }

    // Returns the first push button anywhere under the window with exactly this text, or nullptr
    // when there is none, for the caller's QVERIFY to catch.
    static QPushButton *scanToButton(scaner &window)
    {
        for (QPushButton *candidate : window.findChildren<QPushButton *>())
            if (candidate->text() == QStringLiteral("扫描到:"))
                return candidate;
        return nullptr;
    }

    // Closes any SANE handle a test left open and clears the global. Each test's Devicelist then
    // opens a scanner anew, and checks such as QVERIFY(!device) start from null.
    void forgetDevice()
    {
        if (device)
            sane_close(device);
        device = nullptr;
    }

private slots:
    // The test environment is created before sane_init, so its scanner configuration already
    // exists when SANE starts.
    void initTestCase()
    {
        Q_INIT_RESOURCE(resources);
        env = new TestEnvironment({"brvfix"});
        env->useBrvfix();
        sane_init(nullptr, nullptr);
    }
    // Runs after every test function and after every data row, so no test inherits an open device
    // from the one before.
    void cleanup()
    {
        forgetDevice();
    }

    void oneScannerIsOpenedAtOnce()
    {
        // One scanner in the script. An empty page table file is also left in the work folder,
        // which opening the scanner must delete (checked below).
        env->brvfix("device fix:0 Velorn ModelX\n");
        QDir().mkpath(brvWorkFolder());
        QFile stale(brvPageTableFile());
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        // With a single scanner found, the list opens it at once and never shows itself.
        Devicelist list;
        QVERIFY(waitUntil([&] { return list.mainWindow()->isVisible(); }));
        QVERIFY(!list.isVisible());
        QVERIFY(device);
        QCOMPARE(current_model, QStringLiteral("ModelX"));
        QVERIFY(!QFileInfo::exists(brvPageTableFile()));
        QVERIFY(env->brvfixLog().contains("open fix:0"));
        list.mainWindow()->hide();
    }

    void failedOpenShowsTheStatusAndTheList()
    {
        // The script's open line makes opening the device fail. The expected message below carries
        // the text of that status.
        env->brvfix("device fix:0 Velorn ModelX\nopen 4\n");
        // Answers each modal box shown while it lives by pressing the button named OK. It records
        // each box's title, text, buttons and default button in seen.
        ModalAnswerer answer("OK");
        Devicelist list;
        QVERIFY(waitUntil([&] { return list.isVisible(); }));
        QCOMPARE(answer.seen.size(), 1);
        QCOMPARE(answer.seen[0].title, QStringLiteral("提示"));
        QCOMPARE(answer.seen[0].text, QStringLiteral("打开失败（错误码：Invalid argument），请更换或重新插拔USB后点击重新搜索，然后选定"));
        QVERIFY(!device);
        QVERIFY(!list.mainWindow()->isVisible());
        auto *rows = list.findChild<QListWidget *>("devicelist");
        QCOMPARE(rows->count(), 1);
        QCOMPARE(rows->item(0)->text(), QStringLiteral("ModelX"));

        // The script loses its failing open, and the search button runs discovery again. Once the
        // thread finishes with one row, the single scanner opens by itself and the main window
        // shows.
        env->brvfix("device fix:0 Velorn ModelX\n");
        list.findChild<QPushButton *>("pushButton")->click();
        QVERIFY(waitUntil([&] { return list.discoveryThread()->isFinished() && rows->count() == 1; }));
        QVERIFY(waitUntil([&] { return list.mainWindow()->isVisible(); }));
        QVERIFY(device);
        list.mainWindow()->hide();
    }

    void twoScannersOfOneModelOpenTheLastName()
    {
        // Three devices, two of one model, listed in this order. With more than one, the list is
        // shown and the searching dialog stays hidden.
        env->brvfix("device fix:b Velorn Same\ndevice fix:a Velorn Same\ndevice fix:c Velorn Other\n");
        Devicelist list;
        QVERIFY(waitUntil([&] { return list.isVisible(); }));
        auto *rows = list.findChild<QListWidget *>("devicelist");
        QCOMPARE(rows->count(), 3);
        QVERIFY(list.searchDialog()->isHidden());
        list.findChild<QPushButton *>("select")->click();   // no row chosen: the first one
        QVERIFY(list.mainWindow()->isVisible());
        QVERIFY(env->brvfixLog().contains("open fix:b"));
        QVERIFY(!list.isVisible());
        // A second click while the main window is showing must not open again: the log still holds
        // a single open.
        list.findChild<QPushButton *>("select")->click();   // the main window shows: nothing happens
        QCOMPARE(env->brvfixLog().count("open "), 1);
        list.mainWindow()->hide();
    }

    // Two scanners of one model: each row opens its own device.
    void eachRowOpensItsOwnScanner()
    {
        // The rows follow the script's order, so row 1 is fix:a. Both rows share the model Same,
        // so opening fix:a and not fix:b shows that the choice goes by device, not by model.
        env->brvfix("device fix:b Velorn Same\ndevice fix:a Velorn Same\n");
        Devicelist list;
        QVERIFY(waitUntil([&] { return list.isVisible(); }));
        auto *rows = list.findChild<QListWidget *>("devicelist");
        QCOMPARE(rows->count(), 2);
        rows->setCurrentRow(1);
        list.findChild<QPushButton *>("select")->click();
        QVERIFY(list.mainWindow()->isVisible());
        QVERIFY(env->brvfixLog().contains("open fix:a"));
        QVERIFY(!env->brvfixLog().contains("open fix:b"));
        QCOMPARE(current_model, QStringLiteral("Same"));
        list.mainWindow()->hide();
    }

    void noScannerShowsTheMessageThenAnEmptyListAfterAFind()
    {
        // An empty script finds no scanner. processEvents gives pending events a turn so the
        // outcome of discovery is on screen before the dialog's parts are checked.
        env->brvfix("");
        Devicelist list;
        QVERIFY(waitUntil([&] { return list.discoveryThread()->isFinished(); }));
        QApplication::processEvents();
        nodev *dlg = list.searchDialog();
        QVERIFY(dlg->isVisible());
        QVERIFY(dlg->findChild<QWidget *>("error")->isVisible());
        QVERIFY(dlg->findChild<QWidget *>("error_sure")->isVisible());
        QVERIFY(!dlg->findChild<QWidget *>("searching")->isVisible());
        QVERIFY(!list.isVisible());

        // A search that finds two scanners shows the list. A later search that finds none leaves
        // the list empty while the no-scanner dialog stays hidden, and choosing from the empty
        // list brings up a message box instead of opening anything.
        env->brvfix("device fix:0 Velorn A\ndevice fix:1 Velorn B\n");
        list.on_pushButton_clicked();
        QVERIFY(waitUntil([&] { return list.isVisible(); }));
        env->brvfix("");
        list.on_pushButton_clicked();
        QVERIFY(waitUntil([&] { return list.discoveryThread()->isFinished(); }));
        QApplication::processEvents();
        QVERIFY(!dlg->isVisible());
        QCOMPARE(list.findChild<QListWidget *>("devicelist")->count(), 0);
        ModalAnswerer answer("OK");
        list.on_select_clicked();
        QCOMPARE(answer.seen.size(), 1);
        QCOMPARE(answer.seen[0].text, QStringLiteral("没有可用的扫描仪"));

        // The dialog's error_sure button hides it.
        static_cast<QPushButton *>(dlg->findChild<QWidget *>("error_sure"))->click();
        QVERIFY(!dlg->isVisible());
    }

    void scanFolderFromTheSettingsFile()
    {
        {
            scaner window;
            // The default scan folder lies under the test's home directory and ends with a slash.
            QCOMPARE(window.scanFolderField()->text(), env->home() + "/brivanescan/");
            QCOMPARE(m_file_path, env->home() + "/brivanescan/");
            // The chosen path is given without a trailing slash. The window stores it with one and
            // shows it as the field's tooltip.
            window.solt_pwd_text(env->home() + "/chosen");
            QCOMPARE(m_file_path, env->home() + "/chosen/");
            QCOMPARE(window.scanFolderField()->toolTip(), env->home() + "/chosen/");
            window.stopWorkers();
        }
        {
            // The inner block destroys the QSettings, which writes the value to the file before
            // the next window reads it. The value has no trailing slash and comes back with one.
            QSettings ini(brvSettingsFile(), QSettings::IniFormat);
            ini.setValue("ImagePath/imagepath", env->home() + "/by-hand");
        }
        scaner window;
        QCOMPARE(m_file_path, env->home() + "/by-hand/");
        window.stopWorkers();
    }

    // Every reader and writer of the settings file speaks UTF-8: a Chinese scan folder and name
    // prefix survive the settings dialog writing the file and the next start.
    void chineseSettingsSurviveEveryWriter()
    {
        // A Chinese folder name. chopped(1) drops the trailing slash, which solt_pwd_text adds
        // back.
        const QString folder = env->home() + QStringLiteral("/扫描文件/");
        {
            scaner window;
            window.solt_pwd_text(folder.chopped(1));
            // The caller owns the returned QSettings, and deleting it writes it out. This happens
            // before writeConfig writes the same file, so the check below shows that the dialog's
            // writer keeps what another writer stored.
            QSettings *ini = brvOpenSettings();
            ini->setValue("ImagePath/imagepath", folder);
            delete ini;
            SetParam *settingsDialog = window.getsetparam();
            settingsDialog->findChild<QLineEdit *>("name_before")->setText(QStringLiteral("合同"));
            settingsDialog->writeConfig(QStringLiteral("ModelX"));
            window.stopWorkers();
        }
        // The raw bytes must contain the UTF-8 encoding of both strings. A writer that escapes or
        // re-encodes non-ASCII text fails here, even if it could read its own output back.
        QFile raw(brvSettingsFile());
        QVERIFY(raw.open(QIODevice::ReadOnly));
        const QByteArray bytes = raw.readAll();
        QVERIFY(bytes.contains(folder.toUtf8()));
        QVERIFY(bytes.contains(QStringLiteral("合同").toUtf8()));
        scaner window;
        QCOMPARE(m_file_path, folder);
        bool subfolder, date, time, overwrite;
        QString subfolderName, prefix;
        int digits, start;
        // Loads the model's stored settings into the dialog. getNameFormat then returns them
        // through its out-parameters, and only the name prefix is checked.
        window.getsetparam()->loadConfig(QStringLiteral("ModelX"));
        window.getsetparam()->getNameFormat(subfolder, subfolderName, prefix, date, time, digits, start, overwrite);
        QCOMPARE(prefix, QStringLiteral("合同"));
        window.stopWorkers();
        // Removes the settings file so the tests after this one start from the defaults.
        QFile::remove(brvSettingsFile());
    }

    // Every text of the about dialog fits its label.
    void aboutTextsFit()
    {
        // The dialog is shown so its labels get their laid-out sizes. At least six labels are
        // required, so a dialog whose labels went missing cannot pass with nothing to check.
        about dialog;
        dialog.show();
        const QList<QLabel *> labels = dialog.findChildren<QLabel *>();
        QVERIFY(labels.size() >= 6);
        for (QLabel *label : labels) {
            if (label->text().isEmpty())
                continue;
            QVERIFY2(label->sizeHint().width() <= label->width() && label->sizeHint().height() <= label->height(),
                     qPrintable(label->objectName() + QStringLiteral(": ") + label->text()));
        }
    }

    // The "扫描到:" button keeps its size and shows its whole text: its ink keeps clear of both
    // edges and is as wide as the same text drawn where nothing cuts it.
    void scanToButtonShowsItsWholeText()
    {
        // The window is sized and shown so the layout gives the button the width it really has on
        // screen.
        scaner window;
        window.resize(1200, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QPushButton *button = scanToButton(window);
        QVERIFY(button);
        // The form caps the button at 50x24, and its width must stay within that cap.
        QCOMPARE(button->maximumSize(), QSize(50, 24));
        QVERIFY(button->width() <= 50);
        // The same button with room to spare shows how wide the uncut text is.
        QPushButton roomy(button->text());
        roomy.setStyleSheet(button->styleSheet());
        roomy.setFont(button->font());
        roomy.resize(150, button->height());
        roomy.ensurePolished();
        const QPair<int, int> whole = inkColumns(roomy.grab().toImage());
        const QImage shot = button->grab().toImage();
        const QPair<int, int> shown = inkColumns(shot);
        const QString where = QString("ink %1..%2 of %3 pixels; uncut %4 wide")
                                  .arg(shown.first).arg(shown.second).arg(shot.width()).arg(whole.second - whole.first + 1);
        // Leaves at least one clear column on each side. In a 50-pixel shot the ink may span
        // columns 1 to 48.
        QVERIFY2(shown.first >= 1 && shown.second <= shot.width() - 2, qPrintable(where));
        // One pixel of slack for rendering differences. If the uncut ink spans columns 10 to 40,
        // the shown ink must span at least 29 columns.
        QVERIFY2(shown.second - shown.first >= whole.second - whole.first - 1, qPrintable(where));
        window.stopWorkers();
    }

    // The button holds its text with its padding at the font in use, also at a larger font
    // DPI (the test runs again under QT_FONT_DPI), and 50 pixels wide where those suffice.
    void scanToButtonHoldsItsTextAtTheFontInUse()
    {
        scaner window;
        // The guard ends the workers on every way out, including a QVERIFY that returns early.
        const auto stop = qScopeGuard([&] { window.stopWorkers(); });
        window.resize(1200, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QPushButton *button = scanToButton(window);
        QVERIFY(button);
        // The style sheet's padding: 2 pixels on the left, 1 on the right.
        const int needed = button->fontMetrics().horizontalAdvance(button->text()) + 3;
        const QString where = QString("button %1 wide, text and padding %2").arg(button->width()).arg(needed);
        QVERIFY2(button->width() >= needed, qPrintable(where));
        QVERIFY2(button->width() <= qMax(50, needed), qPrintable(where));
        QPushButton roomy(button->text());
        roomy.setStyleSheet(button->styleSheet());
        roomy.setFont(button->font());
        // The copy is 100 pixels wider than needed, so nothing cuts its text.
        roomy.resize(needed + 100, button->height());
        roomy.ensurePolished();
        const QPair<int, int> whole = inkColumns(roomy.grab().toImage());
        const QImage shot = button->grab().toImage();
        const QPair<int, int> shown = inkColumns(shot);
        const QString ink = QString("ink %1..%2 of %3 pixels; uncut %4 wide")
                                .arg(shown.first).arg(shown.second).arg(shot.width()).arg(whole.second - whole.first + 1);
        QVERIFY2(shown.first >= 1 && shown.second <= shot.width() - 2, qPrintable(ink));
        QVERIFY2(shown.second - shown.first >= whole.second - whole.first - 1, qPrintable(ink));
    }

    // Each fixed-size window of the application holds its texts whole and its fields usable
    // at the font in use (the test runs again under QT_FONT_DPI); at the usual 96 dpi it keeps
    // the size of its form unless that cannot hold its content. The font is the desktop's usual
    // one.
    void fixedSizeWindowsHoldTheirContentAtTheFontInUse_data()
    {
        // The first column is the object name of the window, or a name this test resolves itself.
        // The second is the size its form was designed at.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("designed");
        QTest::newRow("settings") << "SetParam" << QSize(450, 650);
        QTest::newRow("export settings") << "ExportSetting" << QSize(335, 347);
        QTest::newRow("scan progress") << "Schedule" << QSize(277, 154);
        QTest::newRow("export progress") << "ProgressDialog" << QSize(482, 271);
        QTest::newRow("batch progress") << "CommonProgressDlg" << QSize(400, 65);
        QTest::newRow("about") << "about" << QSize(362, 235);
        QTest::newRow("deskew") << "imagemagick" << QSize(917, 716);
        QTest::newRow("scanner list") << "Devicelist" << QSize(330, 210);
        // Names the same dialog as the next row, switched to its searching state before it is
        // checked.
        QTest::newRow("searching") << "nodev searching" << QSize(355, 114);
        QTest::newRow("no scanner") << "nodev" << QSize(355, 114);
    }
    void fixedSizeWindowsHoldTheirContentAtTheFontInUse()
    {
        QFETCH(QString, name);
        QFETCH(QSize, designed);
        const windowfit::UsualFont usualFont;
        // An empty script ends discovery with no scanner. Every window is then reached through the
        // list or its main window.
        env->brvfix("");
        Devicelist list;
        QVERIFY(waitUntil([&] { return list.discoveryThread()->isFinished(); }));
        QApplication::processEvents();
        scaner *window = list.mainWindow();
        QWidget *shown = nullptr;
        // The list itself and its search dialog are used directly, and the progress window comes
        // through its getter. Every other row looks for a child of the main window with that
        // object name.
        if (name == "Devicelist")
            shown = &list;
        else if (name.startsWith("nodev"))
            shown = list.searchDialog();
        else if (name == "Schedule")
            shown = window->getschedule();
        else
            shown = window->findChild<QWidget *>(name);
        QVERIFY(shown);
        // Puts the dialog into the state this row is named for before it is shown.
        if (name == "nodev searching")
            list.searchDialog()->searchdev_or_error(true, false);
        shown->show();
        QVERIFY(QTest::qWaitForWindowExposed(shown));
        // Hides the window even when a check returns early, so the next row does not find it still
        // showing.
        const auto hide = qScopeGuard([&] { shown->hide(); });
        // Each fault is printed as a warning so the log says what is wrong. The failure message
        // itself carries only the count and the DPI.
        const QStringList faults = windowfit::faultsOf(shown);
        for (const QString &fault : faults)
            qWarning().noquote() << fault;
        QVERIFY2(faults.isEmpty(), qPrintable(QString("%1 faults at %2 dpi").arg(faults.size()).arg(shown->logicalDpiY())));
        // The window must have a fixed size (minimum equal to maximum) and actually be at that
        // size.
        QCOMPARE(shown->minimumSize(), shown->maximumSize());
        QCOMPARE(shown->size(), shown->minimumSize());
        // A dialog larger than the screen (the offscreen screen is 800x600) holds its form in a
        // scroll area within the screen's area.
        QWidget *form = shown;
        // Only a direct child scroll area with this object name counts. Its widget is then the
        // form, and the window holding it must fit within the screen's available area.
        if (auto *scroll = shown->findChild<QScrollArea *>(QStringLiteral("brvScreenFit"), Qt::FindDirectChildrenOnly)) {
            form = scroll->widget();
            const QSize area = shown->screen()->availableGeometry().size();
            QVERIFY(shown->width() <= area.width() && shown->height() <= area.height());
        }
        // The size held is the window's own size, or, for a scrolled form, the form's minimum
        // size.
        const QSize held = form == shown ? shown->size() : form->minimumSize();
        QVERIFY(held.width() >= designed.width() && held.height() >= designed.height());
        // At 96 dpi, any growth beyond the design must be needed. The form is shrunk back to its
        // design, where faults must appear, and then restored. For example, the settings dialog
        // holding 450x700 is set to 450x650, and no fault there fails the row.
        if (shown->logicalDpiY() == 96 && held != designed) {
            form->setFixedSize(designed);
            QVERIFY2(!windowfit::faultsOf(shown).isEmpty(), qPrintable(QString("grew to %1x%2 at the usual font without need").arg(held.width()).arg(held.height())));
            form->setFixedSize(held);
        }
    }

    void viewToggles()
    {
        // action_hide hides the toolbar and the dock, and action_all shows them along with
        // view_edit. The dock can be neither moved, floated nor closed. Choosing automatic zoom
        // unchecks the 50 zoom.
        scaner window;
        window.show();
        Ui::scaner *ui = window.form();
        QVERIFY(ui->toolBar->isVisible());
        QVERIFY(!ui->view_edit->isVisible());
        ui->action_hide->trigger();
        QVERIFY(!ui->toolBar->isVisible());
        QVERIFY(!ui->dockWidget->isVisible());
        ui->action_all->trigger();
        QVERIFY(ui->toolBar->isVisible());
        QVERIFY(ui->view_edit->isVisible());
        QVERIFY(ui->dockWidget->isVisible());
        QCOMPARE(ui->dockWidget->features(), QDockWidget::NoDockWidgetFeatures);
        ui->action50->trigger();
        ui->action_autozoom->trigger();
        QVERIFY(!ui->action50->isChecked());
        window.stopWorkers();
    }

    // Every progress signal of the export thread reaches the window's slot of that name;
    // disconnect() only succeeds for a connection that was made.
    void exportProgressSignalsReachTheWindow()
    {
        // disconnect() returns true only for a connection that existed, so each line proves that
        // connection was made. The window receives none of these signals afterwards, which nothing
        // later in the test needs.
        scaner window;
        SelFormatOutput *thread = window.getexportthread();
        QVERIFY(QObject::disconnect(thread, &SelFormatOutput::progress_convert_show, &window, &scaner::progress_convert_show));
        QVERIFY(QObject::disconnect(thread, &SelFormatOutput::progress_convert_index, &window, &scaner::progress_convert_index));
        QVERIFY(QObject::disconnect(thread, &SelFormatOutput::progress_convert_remaintime, &window,
                                    &scaner::progress_convert_remaintime));
        QVERIFY(QObject::disconnect(thread, &SelFormatOutput::progress_convert_opt, &window, &scaner::progress_convert_opt));
        QVERIFY(QObject::disconnect(thread, &SelFormatOutput::progress_convert_imagename, &window,
                                    &scaner::progress_convert_imagename));
        QVERIFY(QObject::disconnect(thread, &SelFormatOutput::progress_convert_time, &window, &scaner::progress_convert_time));
        window.stopWorkers();
    }

    void helpNamesWhatIsMissing()
    {
        scaner window;
        ModalAnswerer answer("OK");
        // The test environment has no help file, so asking for help shows the failure message.
        window.on_help_triggered();
        QCOMPARE(answer.seen.size(), 1);
        QCOMPARE(answer.seen[0].text, QStringLiteral("加载帮助文件失败"));
        window.stopWorkers();
    }

    void closeQuestions()
    {
        {
            scaner window;
            window.show();
            // With no answer the box gets Escape and stays open. The timer then clicks its last
            // button, and the window staying visible shows that this button declines the close.
            ModalAnswerer answer;   // Escape: the box has no escape button and stays
            // Bound to the window: the timer must not outlive this block and press a button of
            // the next box.
            QTimer::singleShot(300, &window, [&] {
                if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
                    box->buttons().last()->click();
            });
            window.close();
            QVERIFY(window.isVisible());
            QCOMPARE(answer.seen[0].title, QStringLiteral("关闭提示"));
            QCOMPARE(answer.seen[0].text, QStringLiteral("是否确认关闭"));
            QCOMPARE(answer.seen[0].defaultButton, QStringLiteral("否"));
            window.stopWorkers();
        }
        scaner window;
        window.show();
        // A small page file is placed in the list, so closing asks whether to clear the pages.
        const QString page = env->home() + "/page.jpg";
        QImage(10, 10, QImage::Format_RGB32).save(page);
        window.add_listweight(1, page, true);
        QFile::remove(brvPageTableFile());
        {
            // Answering 取消 keeps the window open. Answering 不清空 then closes it, ends the scan
            // thread and leaves the page file on disk.
            ModalAnswerer answer("取消");
            window.close();
            QVERIFY(window.isVisible());
            QCOMPARE(answer.seen[0].text, QStringLiteral("是否清空图片并退出"));
            QCOMPARE(answer.seen[0].buttons, (QStringList{"清空", "不清空", "取消"}));
            QCOMPARE(answer.seen[0].defaultButton, QStringLiteral("清空"));
        }
        ModalAnswerer answer("不清空");
        window.close();
        QVERIFY(!window.isVisible());
        QVERIFY(window.getscanthread()->isFinished());
        QVERIFY(QFileInfo::exists(page));
    }

    // Closing and keeping the pages leaves the shown page: with automatic saving its pending
    // edit is saved before the program ends, and a save that fails keeps the window open with
    // the reason (closing without automatic saving asks first, see below).
    void closingSavesThePendingEdit_data()
    {
        QTest::addColumn<bool>("autoSave");
        QTest::addColumn<bool>("saveFails");
        QTest::addColumn<bool>("byMenu");           // 文件 -> 退出 instead of the close button
        QTest::newRow("saving automatically") << true << false << false;
        QTest::newRow("saving automatically, by the menu") << true << false << true;
        QTest::newRow("saving automatically, the save fails first") << true << true << false;
    }
    void closingSavesThePendingEdit()
    {
        QFETCH(bool, autoSave);
        QFETCH(bool, saveFails);
        QFETCH(bool, byMenu);
        scaner window;
        window.show();
        // Automatic saving is set in the settings dialog before the page is edited.
        window.getsetparam()->findChild<QCheckBox *>(QStringLiteral("checkBox_autosave"))->setChecked(autoSave);
        const QString folder = env->home() + "/close";
        QVERIFY(QDir().mkpath(folder));
        const QString page = folder + "/page.jpg";
        QImage image(30, 20, QImage::Format_RGB32);
        image.fill(Qt::darkGray);
        QVERIFY(image.save(page));
        QFile::remove(brvPageTableFile());
        window.add_listweight(1, page, true);
        // Applies an edit to the shown page. An enabled save action marks the edit as pending, and
        // its bytes are held in the working image file, read below as edit.
        window.form()->transfer_left->trigger();
        QVERIFY(window.form()->save->isEnabled());
        const QByteArray before = contents(page);
        const QByteArray edit = contents(window.workingImagePath());
        if (saveFails) {
            // Moving the folder away makes saving the page fail. It is moved back as soon as
            // close() returns, so the second close can save.
            QVERIFY(QDir().rename(folder, folder + ".away"));
            ModalAnswerer answer("不清空");
            window.close();
            QVERIFY(QDir().rename(folder + ".away", folder));
            QVERIFY(window.isVisible());
            QVERIFY(!window.getscanthread()->isFinished());
            // Two boxes: the question about clearing the pages, then the error naming the page
            // that could not be saved. No pending-edit question comes between them, since saving
            // is automatic.
            QCOMPARE(answer.seen.size(), 2);
            QCOMPARE(answer.seen[1].title, QStringLiteral("错误"));
            QCOMPARE(answer.seen[1].text, QStringLiteral("文件保存失败（文件或文件夹不存在）：") + page);
            QVERIFY(window.form()->save->isEnabled());
            QCOMPARE(contents(page), before);
        }
        ModalAnswerer answer("不清空");
        QVERIFY(closeWindow(window, byMenu));
        QVERIFY(!window.isVisible());
        QVERIFY(window.getscanthread()->isFinished());
        QCOMPARE(answer.seen.size(), 1);
        // With automatic saving, the page file must now hold the bytes of the edit.
        QCOMPARE(contents(page), autoSave ? edit : before);
        QDir(folder).removeRecursively();
    }

    // Without automatic saving, closing with the pages kept asks about the shown page's pending
    // edit: "保存" saves it and closes, "不保存" drops it with its edit file and closes, "取消"
    // (or Escape) keeps the window open with the edit; a save that fails keeps the window open
    // with the reason. Clearing the pages at closing takes the edit with its page unasked.
    void closingAsksAboutAPendingEdit_data()
    {
        // The answers are given in order, one to each box that appears. The page column names what
        // the page file holds afterwards.
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<bool>("byMenu");          // 文件 -> 退出 instead of the close button
        QTest::addColumn<bool>("saveFails");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QString>("page");         // the page file afterwards: edit, before, gone
        // Each of the four answers is tried both with the close button and through the menu.
        for (bool byMenu : {false, true}) {
            const char *suffix = byMenu ? ", by the menu" : "";
            QTest::addRow("保存%s", suffix) << QStringList{"不清空", "保存"} << byMenu << false << true << "edit";
            QTest::addRow("不保存%s", suffix) << QStringList{"不清空", "不保存"} << byMenu << false << true << "before";
            QTest::addRow("取消%s", suffix) << QStringList{"不清空", "取消"} << byMenu << false << false << "before";
            // Clearing the pages takes a single answer: no question about the edit follows, and
            // the page file is deleted.
            QTest::addRow("清空%s", suffix) << QStringList{"清空"} << byMenu << false << true << "gone";
        }
        // An empty answer stands for Escape, which keeps the window open like 取消.
        QTest::newRow("Escape") << QStringList{"不清空", ""} << false << false << false << "before";
        // Three answers: to the clearing question, to the pending-edit question, then OK to the
        // error box.
        QTest::newRow("保存, the save fails") << QStringList{"不清空", "保存", "OK"} << false << true << false
                                            << "before";
    }
    void closingAsksAboutAPendingEdit()
    {
        QFETCH(QStringList, answers);
        QFETCH(bool, byMenu);
        QFETCH(bool, saveFails);
        QFETCH(bool, closes);
        QFETCH(QString, page);
        scaner window;
        const auto stop = qScopeGuard([&] { window.stopWorkers(); });
        window.show();
        window.getsetparam()->findChild<QCheckBox *>(QStringLiteral("checkBox_autosave"))->setChecked(false);
        const QString folder = env->home() + "/close";
        QVERIFY(QDir().mkpath(folder));
        const auto removeFolder = qScopeGuard([&] { QDir(folder).removeRecursively(); });
        QFile::remove(brvPageTableFile());
        // The work folder and page table are created first, so the two pages can be stored in the
        // table before the window lists them.
        QVERIFY(QDir().mkpath(brvWorkFolder()));
        PageTable table;
        QVERIFY(table.open() && table.create());
        QStringList files;
        for (int n = 1; n <= 2; ++n) {
            files << folder + QStringLiteral("/page%1.jpg").arg(n);
            QImage image(30, 20, QImage::Format_RGB32);
            image.fill(n == 1 ? Qt::darkGray : Qt::darkBlue);
            QVERIFY(image.save(files.last()));
            sqlite3_stmt *stmt = nullptr;
            QCOMPARE(sqlite3_prepare_v2(table.handle(), "insert into scanimage(path,filename,type,resolution,mark)"
                                        " values(?,?,'jpg',200,?);", -1, &stmt, nullptr), SQLITE_OK);
            // The byte arrays stay alive until the insert runs. The path column gets the folder,
            // and the filename column gets the full file path.
            const QByteArray path = folder.toUtf8(), name = files.last().toUtf8();
            sqlite3_bind_text(stmt, 1, path.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(stmt, 2, name.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(stmt, 3, n);
            QCOMPARE(sqlite3_step(stmt), SQLITE_DONE);
            sqlite3_finalize(stmt);
            window.add_listweight(n, files.last(), n == 1);
        }
        table.close();
        QListWidget *list = window.form()->listWidget;
        // Only the second row is selected and clicked, so page 2 is the one shown. That is why the
        // question below names 第2页.
        list->setCurrentItem(list->item(1));
        list->clearSelection();
        list->item(1)->setSelected(true);
        window.on_listWidget_itemClicked(list->item(1));
        QCOMPARE(window.shownPage(), 2);
        window.form()->transfer_left->trigger();
        QVERIFY(window.form()->save->isEnabled());
        const QString editFile = window.workingImagePath();
        const QByteArray before = contents(files[1]);
        const QByteArray edit = contents(editFile);
        // Moving the folder away before closing makes the requested save fail.
        if (saveFails)
            QVERIFY(QDir().rename(folder, folder + ".away"));
        {
            ModalAnswerer answer(answers);
            QVERIFY(closeWindow(window, byMenu));
            if (saveFails)
                QVERIFY(QDir().rename(folder + ".away", folder));
            // Every answer must have been used by exactly one box, and no box may appear beyond
            // them.
            QCOMPARE(answer.seen.size(), answers.size());
            if (answers.size() > 1) {
                QCOMPARE(answer.seen[1].title, QStringLiteral("关闭提示"));
                QCOMPARE(answer.seen[1].text, QStringLiteral("第2页的修改尚未保存，是否保存？"));
                QCOMPARE(answer.seen[1].buttons, (QStringList{"保存", "不保存", "取消"}));
                QCOMPARE(answer.seen[1].defaultButton, QStringLiteral("保存"));
            }
            if (saveFails) {
                QCOMPARE(answer.seen[2].title, QStringLiteral("错误"));
                QCOMPARE(answer.seen[2].text, QStringLiteral("文件保存失败（文件或文件夹不存在）：") + files[1]);
            }
        }
        // A window that closed is hidden and its scan thread has ended. One that stayed open keeps
        // the thread running.
        QCOMPARE(window.isVisible(), !closes);
        QCOMPARE(window.getscanthread()->isFinished(), closes);
        if (page == "gone")
            QVERIFY(!QFileInfo::exists(files[1]));
        else
            QCOMPARE(contents(files[1]), page == "edit" ? edit : before);
        // The edit file exists only while the window stays open. Every way of closing removes it.
        QCOMPARE(QFileInfo::exists(editFile), !closes);
        // The kept window must still hold the edit: page 2 shown, the same working file, and save
        // and undo enabled.
        if (!closes) {
            QCOMPARE(window.shownPage(), 2);
            QCOMPARE(window.workingImagePath(), editFile);
            QVERIFY(window.form()->save->isEnabled());
            QVERIFY(window.form()->undo->isEnabled());
        }
    }
};

QTEST_MAIN(ShellTest)
#include "tst_shell.moc"
