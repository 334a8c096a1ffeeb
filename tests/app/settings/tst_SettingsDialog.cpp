// The settings dialog's own behaviour, without a device unless a range must come from one:
// the name check and its messages, presets, paper sizes, power timers, start number limits,
// cancel, close, restore defaults, the command-line file type rule and the getters.
#include "SetParam.h"
#include "SettingsTestSupport.h"
#include "WindowFitCheck.h"

#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QtTest>

namespace {

// Looks up a descendant widget by object name and aborts the whole run with qFatal when none
// matches, so a renamed widget in the form stops the tests with its name instead of a null
// dereference later.
template <typename T> T *child(QWidget *w, const char *name)
{
    T *c = w->findChild<T *>(QLatin1String(name));
    if (!c)
        qFatal("no widget %s", name);
    return c;
}

} // namespace

// Every test slot shares one SaneFixture, made in initTestCase and deleted in cleanupTestCase;
// slots that need device ranges go through openedDialog, the rest build a bare SetParam with no
// device.
class tst_SettingsDialog : public QObject
{
    Q_OBJECT
    SaneFixture *sane = nullptr;

    // Clears the stored settings, loads the full option set into the fixture and opens it as model
    // FX-100, which is also the settings group the model keys are read from and written to. It
    // returns nullptr when the fixture cannot be opened, so callers QVERIFY the result; the caller
    // owns the dialog.
    SetParam *openedDialog()
    {
        sane->removeSettings();
        if (!sane->openFixture(fullDeviceOptions()))
            return nullptr;
        auto *d = new SetParam(nullptr);
        d->opendevice("brvopt:fixture", QStringLiteral("FX-100"));
        d->show();
        return d;
    }

private slots:
    void initTestCase()
    {
        Q_INIT_RESOURCE(resources);
        sane = new SaneFixture;
    }
    void cleanupTestCase() { delete sane; }
    // test and ofdpath are globals that commandLineModeHoldsOfd sets, so they are cleared after
    // every slot to keep command-line mode from reaching the next test; the device is closed here
    // too, so each openedDialog starts fresh.
    void cleanup()
    {
        test.clear();
        ofdpath.clear();
        sane->closeDevice();
    }

    void formAsBuilt();
    void nameCheck_data();
    void nameCheck();
    void okRefusesForbiddenNames_data();
    void okRefusesForbiddenNames();
    void resolutionPresetsKeepToTheDeviceRange();
    void paperSizes_data();
    void paperSizes();
    void croppingEnablesTheSizeWidgets();
    void modeDecidesWhatCanBeSet_data();
    void modeDecidesWhatCanBeSet();
    void powerTimersKeepOffAfterSaving_data();
    void powerTimersKeepOffAfterSaving();
    void startNumberLimits_data();
    void startNumberLimits();
    void storedPositionsAreRestored_data();
    void storedPositionsAreRestored();
    void restoreDefaultsThenCancel();
    void escapeOnlyHides();
    void commandLineModeHoldsOfd();
    void nameAndImageGetters();
    void exportGettersAndSetter();
    void pageCountIsSharedAtOnce();
    void exportFolderChooser();
};

// The size the dialog's form is given: the dialog's own, or where the screen's area is too small
// for it (the offscreen screen is 800x600) that of its content, which scrolls within the dialog.
static QSize formSize(const QWidget *dialog)
{
    // Only a direct child named brvScreenFit counts. When it exists the dialog must itself fit the
    // screen's available area; if it does not, an invalid QSize is returned so that any size
    // comparison fails.
    if (auto *scroll = dialog->findChild<QScrollArea *>(QStringLiteral("brvScreenFit"), Qt::FindDirectChildrenOnly)) {
        const QSize area = dialog->screen()->availableGeometry().size();
        return dialog->width() <= area.width() && dialog->height() <= area.height() ? scroll->widget()->minimumSize() : QSize();
    }
    return dialog->size();
}

void tst_SettingsDialog::formAsBuilt()
{
    {
        // The usual-font check runs in its own block, so usualFont and the dialog built under it
        // are gone before the second dialog is made at the larger font.
        const windowfit::UsualFont usualFont;
        SetParam usual(nullptr);
        QCOMPARE(formSize(&usual), QSize(450, 650));
    }
    // At the larger font in use here the window grows, and stays fixed at what it grew to.
    SetParam d(nullptr);
    QVERIFY(formSize(&d).width() >= 450 && formSize(&d).height() >= 650);
    // Equal minimum and maximum sizes mean the window cannot be resized.
    QCOMPARE(d.minimumSize(), d.size());
    QCOMPARE(d.maximumSize(), d.size());
    QCOMPARE(d.windowTitle(), QStringLiteral("首选项"));
    auto *tabs = child<QTabWidget>(&d, "tabWidget");
    QCOMPARE(tabs->currentIndex(), 0);
    const QStringList titles = {"基础设置", "自动彩色侦测", "图像增强", "导出设置", "系统"};
    const QStringList pages = {"tab", "tab_5", "tab_2", "tab_4", "tab_3"};
    // titles and pages each hold five entries, so more than five tabs would index past their ends.
    for (int i = 0; i < tabs->count(); ++i) {
        QCOMPARE(tabs->tabText(i), titles[i]);
        QCOMPARE(tabs->widget(i)->objectName(), pages[i]);
    }
    QVERIFY(child<QCheckBox>(&d, "autormgray")->isChecked());
    QVERIFY(child<QCheckBox>(&d, "autormgray")->isHidden());
    QCOMPARE(child<QComboBox>(&d, "image_num_length")->currentText(), QStringLiteral("4"));
    QCOMPARE(child<QComboBox>(&d, "saveas_num_length")->currentText(), QStringLiteral("4"));
    QCOMPARE(child<QPushButton>(&d, "sure")->size(), QSize(71, 28));
    QVERIFY(!child<QCheckBox>(&d, "saveas_number")->isEnabled());
    QVERIFY(!child<QWidget>(&d, "start_number")->isEnabled());

    // Pairs that follow each other.
    child<QSpinBox>(&d, "br_y_box")->setValue(42);
    QCOMPARE(child<QSlider>(&d, "br_y")->value(), 42);
    child<QScrollBar>(&d, "acd_sensitivity_front")->setValue(60);
    QCOMPARE(child<QSpinBox>(&d, "acd_sensitivity_front_value")->value(), 60);
    child<QSpinBox>(&d, "acd_sensitivity_front_value")->setValue(10);
    // The pairing runs only from the scroll bar to the spin box: setting the box to 10 leaves the
    // bar at 60.
    QCOMPARE(child<QScrollBar>(&d, "acd_sensitivity_front")->value(), 60);
    child<QCheckBox>(&d, "start_num_checkBox")->setChecked(true);
    QVERIFY(child<QWidget>(&d, "start_number")->isEnabled());
    QVERIFY(child<QWidget>(&d, "start_num_checkBox_tip")->isEnabled());
    // The first click must clear image_number; after the second, image_number_2 is checked and
    // image_widget is disabled.
    child<QCheckBox>(&d, "image_number_2")->click();
    QVERIFY(!child<QCheckBox>(&d, "image_number")->isChecked());
    child<QCheckBox>(&d, "image_number_2")->click();
    QVERIFY(child<QCheckBox>(&d, "image_number_2")->isChecked());
    QVERIFY(!child<QWidget>(&d, "image_widget")->isEnabled());
}

void tst_SettingsDialog::nameCheck_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("subfolder");
    QTest::addColumn<QString>("fragment"); // empty: passes
    // Each refusal reports the offending character wrapped in double quotes. The prefix list
    // forbids "/" but the subfolder list does not, so "2024/jan" passes as two folder levels while
    // "." and ":" are still refused inside folder names.
    QTest::newRow("empty prefix") << "" << false << "";
    QTest::newRow("plain prefix") << "扫描_2024-01" << false << "";
    QTest::newRow("comma then tilde reports tilde") << "a,b~c" << false << "\"~\"";
    QTest::newRow("full stop") << "x.y" << false << "\".\"";
    QTest::newRow("solidus in prefix") << "a/b" << false << "\"/\"";
    QTest::newRow("reverse solidus") << "a\\b" << false << "\"\\\"";
    QTest::newRow("quotation mark") << "a\"b" << false << "\"\"\"";
    QTest::newRow("two folder levels") << "2024/jan" << true << "";
    QTest::newRow("folder with full stop") << "../up" << true << "\".\"";
    QTest::newRow("folder with colon before solidus") << "a/b:c" << true << "\":\"";
}

void tst_SettingsDialog::nameCheck()
{
    QFETCH(QString, text);
    QFETCH(bool, subfolder);
    QFETCH(QString, fragment);
    QString got;
    // The same check serves both fields; only the forbidden set passed in differs, and got is
    // compared only when the text is refused.
    const bool ok = SetParam::fileNameFormatIsEnabled(
        text, subfolder ? SetParam::subfolderForbidden() : SetParam::namePrefixForbidden(), got);
    QCOMPARE(ok, fragment.isEmpty());
    if (!ok)
        QCOMPARE(got, fragment);
}

void tst_SettingsDialog::okRefusesForbiddenNames_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("exportPrefix");
    QTest::addColumn<QString>("exportSuffix");
    QTest::addColumn<QString>("message"); // empty: accepted
    QTest::addColumn<int>("tab");         // shown after a refusal
    // The last column is the tab the dialog switches to after a refusal: 4 for the naming fields,
    // 3 for the export fields. The rows also fix the order: prefix before folder, naming before
    // export. The folder is checked even while its field is disabled.
    QTest::newRow("prefix") << "IMG,~" << "" << "File" << "" << "文件名字不能含有\"~\"" << 4;
    QTest::newRow("disabled folder field") << "IMG" << "a*b" << "File" << "" << "文件夹名字不能含有\"*\"" << 4;
    QTest::newRow("prefix checked first") << "I.M" << "a*b" << "File" << "" << "文件名字不能含有\".\"" << 4;
    QTest::newRow("both empty") << "" << "" << "" << "" << "" << 0;
    QTest::newRow("folder levels") << "IMG" << "x/y" << "File" << "" << "" << 0;
    QTest::newRow("export prefix leaves the folder") << "IMG" << "" << "../../x" << "" << "文件名字不能含有\"/\"" << 3;
    QTest::newRow("export suffix") << "IMG" << "" << "File" << "a/b" << "文件名字不能含有\"/\"" << 3;
    QTest::newRow("naming checked before export") << "I~" << "" << "x/" << "" << "文件名字不能含有\"~\"" << 4;
    QTest::newRow("export names accepted") << "IMG" << "" << "扫描" << "_副本" << "" << 0;
}

void tst_SettingsDialog::okRefusesForbiddenNames()
{
    QFETCH(QString, prefix);
    QFETCH(QString, folder);
    QFETCH(QString, exportPrefix);
    QFETCH(QString, exportSuffix);
    QFETCH(QString, message);
    QFETCH(int, tab);
    // Removing the stored settings first means the absence check on a refusal shows that this
    // click stored nothing.
    sane->removeSettings();
    SetParam d(nullptr);
    d.show();
    child<QLineEdit>(&d, "name_before")->setText(prefix);
    child<QLineEdit>(&d, "creat_floder_str")->setText(folder);
    child<QLineEdit>(&d, "saveas_name_before")->setText(exportPrefix);
    child<QLineEdit>(&d, "saveas_name_after")->setText(exportSuffix);
    // The answerer is armed before the click so it can dismiss the modal box that OK may open;
    // seen counts how many boxes appeared.
    BoxAnswerer box;
    box.arm();
    QTest::mouseClick(child<QPushButton>(&d, "sure"), Qt::LeftButton);
    QSettings s(sane->settingsFile(), QSettings::IniFormat);
    // An accepted OK hides the dialog, stores the prefix under ImageNameFormat and makes the
    // export names available from getExportFormat. A refused one keeps the dialog open on the tab
    // holding the bad field and stores nothing.
    if (message.isEmpty()) {
        QCOMPARE(box.seen, 0);
        QVERIFY(!d.isVisible());
        QCOMPARE(s.value("ImageNameFormat/name_before").toString(), prefix);
        QString gotPrefix, gotSuffix, gotFolder;
        int digits = 0;
        d.getExportFormat(gotPrefix, digits, gotSuffix, gotFolder);
        QCOMPARE(gotPrefix, exportPrefix);
        QCOMPARE(gotSuffix, exportSuffix);
    } else {
        QCOMPARE(box.seen, 1);
        QCOMPARE(box.text, message);
        QCOMPARE(box.title, QStringLiteral("提示"));
        QCOMPARE(box.icon, QMessageBox::Information);
        QVERIFY(d.isVisible());
        QCOMPARE(child<QTabWidget>(&d, "tabWidget")->currentIndex(), tab);
        QVERIFY(!s.contains("ImageNameFormat/name_before"));
    }
}

void tst_SettingsDialog::resolutionPresetsKeepToTheDeviceRange()
{
    QScopedPointer<SetParam> d(openedDialog());
    QVERIFY(d);
    auto *presets = child<QComboBox>(d.data(), "resolution_gengel_slide");
    auto *slider = child<QSlider>(d.data(), "resolution");
    // While a preset is in use the slider is disabled and only the preset list sets the
    // resolution.
    QVERIFY(!slider->isEnabled());
    QVERIFY(presets->isEnabled());
    // The preset is clamped to the device range, so the slider and spin box both read 100.
    presets->setCurrentIndex(0); // 75 lies below the device's 100
    QCOMPARE(slider->value(), 100);
    QCOMPARE(child<QSpinBox>(d.data(), "resolution_box")->value(), 100);
    presets->setCurrentIndex(4);
    QCOMPARE(slider->value(), 600);
    // The preset radio button cannot be switched off.
    child<QRadioButton>(d.data(), "resolution_gengel")->click();
    QVERIFY(child<QRadioButton>(d.data(), "resolution_gengel")->isChecked());
}

void tst_SettingsDialog::paperSizes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("A4") << "A4" << 210 << 297;
    QTest::newRow("a4 in lower case") << "a4" << 210 << 297;
    QTest::newRow("A5") << "A5" << 148 << 210;
    QTest::newRow("A6") << "A6" << 105 << 148;
    // A3 is larger than the device allows, so both sides are clamped to the fixture's maxima of
    // 215 and 355.
    QTest::newRow("A3 kept within the device") << "A3" << 215 << 355;
    // Each row starts from A5 (set just before), so an unknown name is seen to leave A5's 148 by
    // 210 in place.
    QTest::newRow("unknown text changes nothing") << "Letter" << 148 << 210;
}

void tst_SettingsDialog::paperSizes()
{
    QFETCH(QString, text);
    QFETCH(int, width);
    QFETCH(int, height);
    QScopedPointer<SetParam> d(openedDialog());
    QVERIFY(d);
    d->set_pagesize(QStringLiteral("A5"));
    d->set_pagesize(text);
    QCOMPARE(child<QSlider>(d.data(), "br_x")->value(), width);
    QCOMPARE(child<QSlider>(d.data(), "br_y")->value(), height);
    QCOMPARE(child<QSpinBox>(d.data(), "br_x_box")->value(), width);
}

void tst_SettingsDialog::croppingEnablesTheSizeWidgets()
{
    QScopedPointer<SetParam> d(openedDialog());
    QVERIFY(d);
    auto *crop = child<QComboBox>(d.data(), "cropdeskewonoff");
    auto *size = child<QWidget>(d.data(), "image_set_widget");
    auto *pagesize = child<QComboBox>(d.data(), "pagesize");
    // With a fixed-size crop mode selected the size widgets stay disabled until crop index 0 is
    // chosen; the width slider stays off while a page size preset drives it.
    QVERIFY(!size->isEnabled());
    crop->setCurrentIndex(0);
    QVERIFY(size->isEnabled());
    QVERIFY(pagesize->isEnabled());
    QVERIFY(!child<QSlider>(d.data(), "br_x")->isEnabled()); // preset on
    pagesize->setCurrentIndex(1);
    // Page size index 1 gives 148, the width paperSizes expects for A5.
    QCOMPARE(child<QSlider>(d.data(), "br_x")->value(), 148);
    crop->setCurrentIndex(1);
    QVERIFY(!pagesize->isEnabled());
}

void tst_SettingsDialog::modeDecidesWhatCanBeSet_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("detection");
    QTest::addColumn<bool>("colorCorrection");
    QTest::addColumn<bool>("redhead");
    QTest::addColumn<bool>("brightness");
    // Colour allows colour correction, red handling and brightness; grey and black-and-white allow
    // none of them; only automatic colour detection enables the detection groups, and it keeps
    // colour correction and brightness but not red handling.
    QTest::newRow("彩色") << 0 << false << true << true << true;
    QTest::newRow("灰度") << 1 << false << false << false << false;
    QTest::newRow("黑白") << 2 << false << false << false << false;
    QTest::newRow("自动彩色侦测") << 3 << true << true << false << true;
}

void tst_SettingsDialog::modeDecidesWhatCanBeSet()
{
    QFETCH(int, index);
    QFETCH(bool, detection);
    QFETCH(bool, colorCorrection);
    QFETCH(bool, redhead);
    QFETCH(bool, brightness);
    QScopedPointer<SetParam> d(openedDialog());
    QVERIFY(d);
    // The mode is first moved to some other entry because QComboBox emits its change signal only
    // when the index really changes; without this, row 0 on a list already at 0 would test
    // nothing.
    child<QComboBox>(d.data(), "mode")->setCurrentIndex(index == 0 ? 1 : 0);
    child<QComboBox>(d.data(), "mode")->setCurrentIndex(index);
    QCOMPARE(child<QWidget>(d.data(), "groupBox_front_autodetection")->isEnabled(), detection);
    QCOMPARE(child<QWidget>(d.data(), "groupBox_back_autodetection")->isEnabled(), detection);
    QCOMPARE(child<QWidget>(d.data(), "color_register")->isEnabled(), colorCorrection);
    QCOMPARE(child<QWidget>(d.data(), "redhead")->isEnabled(), redhead);
    QCOMPARE(child<QWidget>(d.data(), "groupBox_bc")->isEnabled(), brightness);
}

void tst_SettingsDialog::powerTimersKeepOffAfterSaving_data()
{
    QTest::addColumn<int>("saving");
    QTest::addColumn<int>("off");
    QTest::addColumn<int>("expectedOff");
    // An off value of -1 means the off bar is not touched, so only the saving timer's push on it
    // is seen.
    QTest::newRow("saving pushes off up") << 300 << -1 << 300;
    QTest::newRow("off cannot go below saving") << 300 << 100 << 300;
    QTest::newRow("off above saving stays") << 100 << 400 << 400;
    // The saving bar accepts 500 and its label shows it, but the off bar stops at its maximum of
    // 480.
    QTest::newRow("saving beyond the off maximum") << 500 << 200 << 480;
}

void tst_SettingsDialog::powerTimersKeepOffAfterSaving()
{
    QFETCH(int, saving);
    QFETCH(int, off);
    QFETCH(int, expectedOff);
    QScopedPointer<SetParam> d(openedDialog());
    QVERIFY(d);
    auto *savingBar = child<QScrollBar>(d.data(), "powersaving_time");
    auto *offBar = child<QScrollBar>(d.data(), "poweroff_time");
    // The off timer starts at 240 with a freshly opened device.
    QCOMPARE(offBar->value(), 240);
    savingBar->setValue(saving);
    if (off >= 0)
        offBar->setValue(off);
    QCOMPARE(offBar->value(), expectedOff);
    QCOMPARE(child<QLabel>(d.data(), "poweroff_value")->text(), QString::number(expectedOff));
    QCOMPARE(child<QLabel>(d.data(), "powersaving_value")->text(), QString::number(saving));
}

void tst_SettingsDialog::startNumberLimits_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("value");
    // Index i of the digit list means i+1 digits, so the maximum start number is 10^(i+1)-1. From
    // index 4 on it stays at 99999. The value 150 set earlier is clamped by the spin box: to 9 for
    // one digit and to 99 for two.
    QTest::newRow("1 digit") << 0 << 9 << 9;
    QTest::newRow("2 digits lower 150") << 1 << 99 << 99;
    QTest::newRow("4 digits") << 3 << 9999 << 150;
    QTest::newRow("5 digits") << 4 << 99999 << 150;
    QTest::newRow("6 digits as 5") << 5 << 99999 << 150;
    QTest::newRow("10 digits as 5") << 9 << 99999 << 150;
}

void tst_SettingsDialog::startNumberLimits()
{
    QFETCH(int, index);
    QFETCH(int, maximum);
    QFETCH(int, value);
    SetParam d(nullptr);
    auto *start = child<QSpinBox>(&d, "start_number");
    start->setValue(150);
    child<QComboBox>(&d, "image_num_length")->setCurrentIndex(index);
    QCOMPARE(start->maximum(), maximum);
    QCOMPARE(start->minimum(), 1);
    QCOMPARE(start->value(), value);
}

// A stored list position is restored whatever the list shows before, position 0 included.
void tst_SettingsDialog::storedPositionsAreRestored_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("widget");
    QTest::addColumn<int>("shown");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("restored");
    // The shown column moves the list somewhere else first, so restoring position 0 is a real
    // change. A stored value that is not a number restores 0, and a position past the last entry
    // leaves the list where it was.
    QTest::newRow("naming, position 0") << "ImageNameFormat/image_num_length" << "image_num_length" << 3 << "0" << 0;
    QTest::newRow("export, position 0") << "ExportSetting/saveas_num_length" << "saveas_num_length" << 5 << "0" << 0;
    QTest::newRow("model, position 0") << "FX-100/pagesize" << "pagesize" << 2 << "0" << 0;
    QTest::newRow("last entry") << "ImageNameFormat/image_num_length" << "image_num_length" << 3 << "9" << 9;
    QTest::newRow("not a number counts as 0") << "ExportSetting/saveas_num_length" << "saveas_num_length" << 3 << "x" << 0;
    QTest::newRow("beyond the list keeps the entry shown") << "FX-100/pagesize" << "pagesize" << 2 << "4" << 2;
}

void tst_SettingsDialog::storedPositionsAreRestored()
{
    QFETCH(QString, key);
    QFETCH(QString, widget);
    QFETCH(int, shown);
    QFETCH(QString, stored);
    QFETCH(int, restored);
    sane->removeSettings();
    {
        // The settings object is scoped so its value is written out before the dialog reads the
        // file.
        QSettings s(sane->settingsFile(), QSettings::IniFormat);
        s.setValue(key, stored);
    }
    SetParam d(nullptr);
    auto *list = child<QComboBox>(&d, qPrintable(widget));
    list->setCurrentIndex(shown);
    // loadConfig reads the naming and export groups as well as the group named after the model
    // passed in.
    d.loadConfig(QStringLiteral("FX-100"));
    QCOMPARE(list->currentIndex(), restored);
}

void tst_SettingsDialog::restoreDefaultsThenCancel()
{
    QScopedPointer<SetParam> d(openedDialog());
    QVERIFY(d);
    auto *presets = child<QComboBox>(d.data(), "resolution_gengel_slide");
    auto *prefix = child<QLineEdit>(d.data(), "name_before");
    // The first OK stores preset index 3, which the cancel check below reads as 300, along with
    // the prefix MINE. OK hides the dialog, so it is shown again, and the fixture log is cleared
    // so received() covers only what follows.
    presets->setCurrentIndex(3);
    prefix->setText(QStringLiteral("MINE"));
    QTest::mouseClick(child<QPushButton>(d.data(), "sure"), Qt::LeftButton);
    d->show();
    sane->clearLog();

    presets->setCurrentIndex(4);
    prefix->setText(QStringLiteral("EDIT"));
    // Restore defaults keeps the dialog open and resets the resolution to 200, but leaves the name
    // prefix at its stored MINE.
    QTest::mouseClick(child<QPushButton>(d.data(), "defaultconfig"), Qt::LeftButton);
    QVERIFY(d->isVisible());
    QCOMPARE(child<QSlider>(d.data(), "resolution")->value(), 200);
    QCOMPARE(prefix->text(), QStringLiteral("MINE"));

    // Cancel goes back to the last stored state, 300, sends nothing to the device and leaves the
    // stored resolution untouched.
    QTest::mouseClick(child<QPushButton>(d.data(), "cancel"), Qt::LeftButton);
    QVERIFY(!d->isVisible());
    QCOMPARE(child<QSlider>(d.data(), "resolution")->value(), 300);
    QCOMPARE(presets->currentText(), QStringLiteral("300"));
    QVERIFY(sane->received().isEmpty());
    QSettings s(sane->settingsFile(), QSettings::IniFormat);
    QCOMPARE(s.value("FX-100/resolution").toString(), QStringLiteral("300"));
}

void tst_SettingsDialog::escapeOnlyHides()
{
    QScopedPointer<SetParam> d(openedDialog());
    QVERIFY(d);
    sane->clearLog();
    child<QSpinBox>(d.data(), "page_to_scan")->setValue(3);
    // Escape hides the dialog without reverting anything: the spin box and the shared page_to_scan
    // both keep 3.
    QTest::keyClick(d.data(), Qt::Key_Escape);
    QVERIFY(!d->isVisible());
    QCOMPARE(child<QSpinBox>(d.data(), "page_to_scan")->value(), 3);
    QCOMPARE(page_to_scan.load(), 3);
    QVERIFY(sane->received().isEmpty());
    d->show();
    d->close(); // a close reloads the stored value
    // openedDialog removed the settings, so the reloaded page count is 0.
    QCOMPARE(page_to_scan.load(), 0);
}

void tst_SettingsDialog::commandLineModeHoldsOfd()
{
    // Setting both globals puts the dialog in command-line mode, in which only the ofd type may be
    // chosen.
    test = QStringLiteral("a");
    ofdpath = QStringLiteral("/tmp/out.ofd");
    SetParam d(nullptr);
    auto *type = child<QComboBox>(&d, "filetype");
    BoxAnswerer box;
    box.arm();
    // Choosing another type shows one critical box and puts the list back on index 4; the image
    // getter then reports 4 too.
    type->setCurrentIndex(1);
    QCOMPARE(box.seen, 1);
    QCOMPARE(box.text, QStringLiteral("当前模式仅支持ofd格式"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(type->currentIndex(), 4);
    QCOMPARE(type->currentText(), QStringLiteral("ofd"));
    bool grey, black;
    int fileType, color, width, resolution;
    d.getImageConfig(grey, fileType, color, black, width, resolution);
    QCOMPARE(fileType, 4);
}

void tst_SettingsDialog::nameAndImageGetters()
{
    SetParam d(nullptr);
    bool subfolder, date, time, overwrite;
    QString folder, prefix;
    int digits, start;
    // A new dialog with no device gives prefix IMAGE, date on, four digits and start 0.
    d.getNameFormat(subfolder, folder, prefix, date, time, digits, start, overwrite);
    QCOMPARE(prefix, QStringLiteral("IMAGE"));
    QVERIFY(!subfolder && date && !time && !overwrite);
    QCOMPARE(digits, 4);
    QCOMPARE(start, 0);
    QVERIFY(d.showWarning());
    QVERIFY(d.getAutoSaveImageConfig());

    child<QCheckBox>(&d, "creat_chlid_floder")->setChecked(true);
    child<QLineEdit>(&d, "creat_floder_str")->setText(QStringLiteral("../../etc"));
    // A folder that climbs upward yields an empty folder, and a prefix with "/" falls back to
    // IMAGE; checking image_number_2 makes the reported digit count 0, and the start number is
    // reported only with its checkbox on.
    child<QLineEdit>(&d, "name_before")->setText(QStringLiteral("a/b"));
    child<QCheckBox>(&d, "image_number_2")->setChecked(true);
    child<QCheckBox>(&d, "start_num_checkBox")->setChecked(true);
    child<QSpinBox>(&d, "start_number")->setValue(12);
    d.getNameFormat(subfolder, folder, prefix, date, time, digits, start, overwrite);
    QVERIFY(subfolder);
    QCOMPARE(folder, QString()); // never a path that climbs out of the scan folder
    QCOMPARE(prefix, QStringLiteral("IMAGE"));
    QCOMPARE(digits, 0);
    QCOMPARE(start, 12);

    // Choosing the black border button makes black true, and the border width spin box supplies
    // width.
    child<QRadioButton>(&d, "black_border")->setChecked(true);
    child<QSpinBox>(&d, "bwboder_width")->setValue(7);
    child<QComboBox>(&d, "color_register")->setCurrentIndex(1);
    child<QComboBox>(&d, "filetype")->setCurrentIndex(2);
    bool grey, black;
    int fileType, color, width, resolution;
    d.getImageConfig(grey, fileType, color, black, width, resolution);
    QVERIFY(grey && black);
    QCOMPARE(fileType, 2);
    QCOMPARE(color, 1);
    QCOMPARE(width, 7);
}

void tst_SettingsDialog::exportGettersAndSetter()
{
    SetParam d(nullptr);
    QString prefix, suffix, folder;
    int digits = -1;
    // The defaults are prefix File, four digits, recheck on and an after-export choice of 0.
    d.getExportFormat(prefix, digits, suffix, folder);
    QCOMPARE(prefix, QStringLiteral("File"));
    QCOMPARE(digits, 4);
    QVERIFY(d.getIsOrNotRecheck());
    QCOMPARE(d.getExportDelImageConfig(), 0);

    struct Case
    {
        const char *prefix;
        int digits;
        const char *suffix;
        int after;
        const char *wantPrefix;
        int wantDigits;
        const char *wantSuffix;
        int wantAfter;
    };
    // Valid values come back as given, including zero digits and an empty suffix. A prefix with
    // "../" falls back to File, a suffix with ":" becomes empty, and an after-export value of 7
    // becomes 1. The folder is returned as passed in every case.
    const Case cases[] = {
        {"Pre", 6, "Suf", 2, "Pre", 6, "Suf", 2},
        {"Pre", 0, "", 1, "Pre", 0, "", 1},
        {"../x", 3, "a:b", 7, "File", 3, "", 1},
    };
    for (const Case &c : cases) {
        d.setExportFormat(QString::fromUtf8(c.prefix), c.digits, QString::fromUtf8(c.suffix),
                          QStringLiteral("/srv/out/"), c.after);
        d.getExportFormat(prefix, digits, suffix, folder);
        QCOMPARE(prefix, QString::fromUtf8(c.wantPrefix));
        QCOMPARE(digits, c.wantDigits);
        QCOMPARE(suffix, QString::fromUtf8(c.wantSuffix));
        QCOMPARE(folder, QStringLiteral("/srv/out/"));
        QCOMPARE(d.getExportDelImageConfig(), c.wantAfter);
    }
}

void tst_SettingsDialog::pageCountIsSharedAtOnce()
{
    SetParam d(nullptr);
    // page_to_scan changes with each edit of the spin box, with no OK needed, and 10000 is within
    // the box's range.
    child<QSpinBox>(&d, "page_to_scan")->setValue(10000);
    QCOMPARE(page_to_scan.load(), 10000);
    child<QSpinBox>(&d, "page_to_scan")->setValue(1);
    QCOMPARE(page_to_scan.load(), 1);
}

// The export folder button shows the chosen folder with "/" in the field and its tool tip; a
// cancelled choice changes nothing. The chooser is made when first opened and then kept: a
// file dialog costs a thread while it lives and two flushes to disk when it goes.
void tst_SettingsDialog::exportFolderChooser()
{
    QTemporaryDir chosen;
    SetParam d(nullptr);
    // No chooser exists before the button is first clicked.
    QVERIFY(d.findChildren<QFileDialog *>().isEmpty());
    // click() blocks while the chooser runs modally, so the answer has to come from a timer
    // polling every 10 ms for the active modal QFileDialog. The timer is stopped and queued for
    // deletion before it acts, so it answers only once.
    auto answer = [](std::function<void(QFileDialog *)> act) {
        auto *poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, [poll, act] {
            if (auto *chooser = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
                poll->deleteLater();
                poll->stop();
                act(chooser);
            }
        });
        poll->start(10);
    };
    QString title;
    answer([&](QFileDialog *chooser) {
        title = chooser->windowTitle();
        chooser->setDirectory(chosen.path());
        static_cast<QDialog *>(chooser)->accept();
    });
    // The chooser's window title and its accepted folder are read back after the blocking click
    // returns.
    child<QPushButton>(&d, "saveas_select_path")->click();
    QCOMPARE(title, QStringLiteral("浏览文件夹"));
    auto *field = child<QLineEdit>(&d, "saveas_filepath");
    QCOMPARE(field->text(), chosen.path() + "/");
    QCOMPARE(field->toolTip(), chosen.path() + "/");
    // The second opening is rejected, and the field must keep the folder chosen the first time.
    answer([](QFileDialog *chooser) { chooser->reject(); });
    child<QPushButton>(&d, "saveas_select_path")->click();
    QCOMPARE(field->text(), chosen.path() + "/");
    QCOMPARE(d.findChildren<QFileDialog *>().size(), 1);
}

// QTEST_MAIN supplies main, which creates the application object and runs every private slot in
// turn.
QTEST_MAIN(tst_SettingsDialog)
#include "tst_SettingsDialog.moc"
