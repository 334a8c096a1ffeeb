// The generic option panel against the fixture backend: rows built from the descriptors the
// device reports, values sent at once by option number, and the scanner list slots.
#include "ParamerSetting.h"
#include "SettingsTestSupport.h"

#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QToolBox>
#include <QtTest>

namespace {

// Option numbers in the trailing comments count the fixture's lines from 1. Option 7's current
// value, Medium, is not in its list. Option 15 has no descriptor, and option 16 has no name.
const QStringList panelOptions = {
    "group;Scan mode",                                           // 1: no page of its own
    "option;mode;string;list=Color|Gray;value=Gray;size=16",     // 2
    "option;source;string;list=Flatbed|ADF;value=ADF;size=16",   // 3
    "option;resolution;int;range=75,600,25;value=150",           // 4
    "group;Geometry",                                            // 5
    "option;thickness;fixed;range=0,10.5,0;value=2.75",          // 6
    "option;paper;string;list=Thin|Thick;value=Medium;size=16",  // 7
    "option;steps;int;range=-5,5,1;value=3",                     // 8
    "option;flags;int;size=8;range=0,9,1",                       // 9: array, no row
    "option;gamma;int;words=1,2,3",                              // 10: word list, no row
    "group;Scan mode",                                           // 11: stays on Geometry
    "option;late;int;range=0,9,1;value=4",                       // 12
    "group;Enhancement",                                         // 13
    "option;speed;string;list=Slow|Fast;value=Fast;size=16",     // 14
    "nodescriptor",                                              // 15
    "option;-;int;range=0,1,1",                                  // 16: no name
};

} // namespace

// One SaneFixture serves every test. It is created in initTestCase, so its environment variables
// and sane_init come before any panel is built. Deleting it closes the global device and calls
// sane_exit.
class tst_ParamerSetting : public QObject
{
    Q_OBJECT
    SaneFixture *sane = nullptr;

private slots:
    // Must run before any test: the fixture backend is found only through the variables set here.
    void initTestCase() { sane = new SaneFixture; }
    // Tests opened later in the run may leave the global device open; the fixture's destructor
    // closes it.
    void cleanupTestCase() { delete sane; }

    void buildsRowsFromTheDescriptors();
    void sendsChangesByOptionNumber();
    void opensItsOwnDeviceWithoutReplacingTheOpenOne();
    void scannerListSlots();
};

// The panel is built from the open fixture device. The widget maps are keyed by option number, so
// the indices used below follow the numbering of panelOptions.
void tst_ParamerSetting::buildsRowsFromTheDescriptors()
{
    QVERIFY(sane->openFixture(panelOptions));
    const SANE_Handle open = device;
    ParamerSetting panel(nullptr);
    QCOMPARE(panel.windowTitle(), QStringLiteral("ParamerSetting Dialog"));
    panel.getsetting(QStringLiteral("FX-100"));
    // The model is the one already open, so the panel is expected to reuse the global handle
    // rather than open its own.
    QCOMPARE(device, open);
    QVERIFY(panel.getdetailWidget()->isHidden());

    auto *mode = scaner_option.value(2).data();
    QVERIFY(mode);
    QCOMPARE(mode->count(), 2);
    QCOMPARE(mode->currentText(), QStringLiteral("Gray"));
    QCOMPARE(scaner_option.value(3)->currentText(), QStringLiteral("ADF"));
    // Medium is not one of option 7's entries, so the combo is expected to fall back to its first
    // entry, Thin.
    QCOMPARE(scaner_option.value(7)->currentText(), QStringLiteral("Thin"));
    // String rows are expected to have a fixed width of 100 pixels, whatever their texts.
    QCOMPARE(scaner_option.value(7)->width(), 100);

    QSlider *resolution = scaner_option_int.value(4);
    QVERIFY(resolution);
    QCOMPARE(resolution->minimum(), 75);
    QCOMPARE(resolution->maximum(), 600);
    QCOMPARE(resolution->singleStep(), 25);
    QCOMPARE(resolution->value(), 150);

    QSlider *thickness = scaner_option_int.value(6);
    QVERIFY(thickness);
    QCOMPARE(thickness->minimum(), 0);
    QCOMPARE(thickness->maximum(), 10);
    // Fixed-point values are shown truncated to whole numbers: range 0..10.5 becomes 0..10, and
    // 2.75 becomes 2.
    QCOMPARE(thickness->value(), 2);
    QCOMPARE(scaner_option_int.value(8)->minimum(), -5);
    // Array options such as 9 (size 8) and word-list options such as 10 get no slider at all.
    QVERIFY(!scaner_option_int.contains(9));
    QVERIFY(!scaner_option_int.contains(10));

    auto *toolBox = panel.getdetailWidget()->findChild<QToolBox *>();
    QVERIFY(toolBox);
    // Only Geometry and Enhancement get pages; the leading Scan mode group does not.
    QCOMPARE(toolBox->count(), 2);
    QCOMPARE(toolBox->itemText(0), QStringLiteral("Geometry"));
    QCOMPARE(toolBox->itemText(1), QStringLiteral("Enhancement"));
    // A repeated group title opens no new page, so option 12 lands on the Geometry page.
    QCOMPARE(scaner_option_int.value(12)->parentWidget(), toolBox->widget(0));

    // Toggles the detail area to visible, and the single push button's text changes with it.
    panel.slotParamerSetting();
    QVERIFY(!panel.getdetailWidget()->isHidden());
    QCOMPARE(panel.findChild<QPushButton *>()->text(), QStringLiteral("折叠设置"));
    // An empty model name hides the detail area again.
    panel.getsetting(QString());
    QVERIFY(panel.getdetailWidget()->isHidden());
}

// Each edit is expected to reach the device at once, with the log keeping the order of the edits.
// The fixed-point thickness of 7 arrives as a whole number.
void tst_ParamerSetting::sendsChangesByOptionNumber()
{
    QVERIFY(sane->openFixture(panelOptions));
    ParamerSetting panel(nullptr);
    panel.getsetting(QStringLiteral("FX-100"));
    sane->clearLog();
    // Cleared after getsetting, so only the edits below are compared.
    scaner_option_int.value(6)->setValue(7);
    scaner_option_int.value(4)->setValue(300);
    scaner_option_int.value(8)->setValue(-2);
    emit scaner_option.value(14)->textActivated(QStringLiteral("Slow"));
    emit scaner_option.value(2)->textActivated(QStringLiteral("Color"));
    QCOMPARE(sane->received(), QStringList({"thickness=7", "resolution=300", "steps=-2",
                                            "speed=Slow", "mode=Color"}));

    // A slot reached without a known sender sets nothing.
    sane->clearLog();
    // Called directly, these slots have no sender widget to map to an option number. Option 5 is a
    // group, so it is not a settable value either.
    panel.set_int_option(5);
    panel.set_string_option(QStringLiteral("Gray"));
    QVERIFY(sane->received().isEmpty());
}

// With the global device closed, getsetting finds the device name for the model through scaner_map
// and opens a handle of its own. Edits still reach the fixture through that handle.
void tst_ParamerSetting::opensItsOwnDeviceWithoutReplacingTheOpenOne()
{
    sane->openFixture(panelOptions);
    sane->closeDevice();
    scaner_map.insert(QStringLiteral("brvopt:fixture"), QStringLiteral("FX-own"));
    ParamerSetting panel(nullptr);
    panel.getsetting(QStringLiteral("FX-own"));
    // The panel's own handle must not be stored in the global device.
    QCOMPARE(device, SANE_Handle(nullptr));
    sane->clearLog();
    scaner_option_int.value(8)->setValue(1);
    QCOMPARE(sane->received(), QStringList({"steps=1"}));

    // The fixture has no device of this name, so opening fails.
    scaner_map.insert(QStringLiteral("brvopt:absent"), QStringLiteral("FX-gone"));
    ParamerSetting failed(nullptr);
    failed.getsetting(QStringLiteral("FX-gone"));
    // A failed open leaves the tool box without pages instead of crashing.
    QCOMPARE(failed.getdetailWidget()->findChild<QToolBox *>()->count(), 0);
    // Cleared so the entries do not leak into later tests, which share the global map.
    scaner_map.clear();
}

// Covers the slots the scanner list drives. They need no open device.
void tst_ParamerSetting::scannerListSlots()
{
    ParamerSetting panel(nullptr);
    // A null list must leave the combo unchanged.
    panel.update_ui(nullptr);
    // Lines are split on newlines. The trailing empty line adds nothing, and the duplicate beta is
    // kept, giving 4 entries.
    panel.update_ui("alpha\nbeta\nbeta\ngamma\n");
    QComboBox *list = panel.getscaner();
    QCOMPARE(list->count(), 4);
    // Every entry with this text goes, so both beta entries are removed and gamma moves to index
    // 1.
    panel.delete_scaner_source(QStringLiteral("beta"));
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->itemText(1), QStringLiteral("gamma"));
    auto *more = panel.findChild<QPushButton *>();
    // moresetting(true) disables the more-settings button, and false enables it again.
    panel.moresetting(true);
    QVERIFY(!more->isEnabled());
    panel.moresetting(false);
    QVERIFY(more->isEnabled());
    panel.show();
    // Expected to hide the panel.
    panel.quitParamerSetting();
    QVERIFY(!panel.isVisible());
}

QTEST_MAIN(tst_ParamerSetting)
#include "tst_ParamerSetting.moc"
