// The settings dialog against real SANE devices: what the device step reads from a device,
// the values each device receives and in which order, the settings file as the device step
// stamps and loads it, and SANE's own test scanner through libsane.
#include "SetParam.h"
#include "SettingsTestSupport.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QtTest>
#include <functional>
#include <unistd.h>

namespace {

// Values the device step sends to the full fixture device, in order. Tests edit this list by
// index: 0 mode, 1 source, 2 resolution, 4 autocropdeskew, 5–8 crop adjustments, 9 color-register,
// 10 brightness, 11 contrast, 13 threshold, 15 rotate. The resolution of 200 is the dialog's
// preset, not the device's 300. Powersaving arrives as Enable although the device holds "enable".
QStringList openingValues()
{
    return {"mode=Color", "source=Automatic", "resolution=200", "ultrasonic=Disable",
            "autocropdeskew=1", "crop-adjust-top=-1", "crop-adjust-bottom=-1",
            "crop-adjust-left=-2", "crop-adjust-right=0", "color-register=0", "brightness=0",
            "contrast=0", "blank-page-removal=0", "blank-page-threshold=50",
            "auto-orientation-mode=Quick", "rotate=None", "powersaving=Enable",
            "powersaving-time=20", "poweroff=Disable", "poweroff-time=240"};
}

// Removes count entries starting at from and then inserts with at from; a count of 0 is a pure
// insertion. Example: replaced(base, 4, 5, {a, b, c}) drops autocropdeskew and the four crop
// adjustments and puts a, b, c at indices 4–6.
QStringList replaced(QStringList list, int from, int count, const QStringList &with)
{
    // Removing at the same index each time takes consecutive entries, since later ones shift down.
    for (int i = 0; i < count; ++i)
        list.removeAt(from);
    for (int i = 0; i < with.size(); ++i)
        list.insert(from + i, with[i]);
    return list;
}

// Looks a widget up by object name. A missing one stops the whole run with its name, instead of a
// null pointer crashing a later call.
template <typename T> T *child(QWidget *w, const char *name)
{
    T *c = w->findChild<T *>(QLatin1String(name));
    if (!c)
        qFatal("no widget %s", name);
    return c;
}

// Upper-cases the name field of option lines only, so group lines and nodescriptor pass unchanged.
QStringList upperCaseNames(QStringList options)
{
    for (QString &o : options) {
        QStringList f = o.split(';');
        // Needs at least three fields, so a bare "option;x" is also left as it is.
        if (f.size() > 2 && f[0] == "option")
            f[1] = f[1].toUpper();
        o = f.join(';');
    }
    return options;
}

} // namespace

// Tests against the fixture device, SANE's test device and the settings file.
class tst_SettingsDevice : public QObject
{
    Q_OBJECT
    SaneFixture *sane = nullptr;

private slots:
    void initTestCase() { sane = new SaneFixture; }
    void cleanupTestCase() { delete sane; }
    // Runs before each test, so every test starts with no device open, no settings file (a first
    // start) and the reopen flag cleared.
    void init()
    {
        sane->closeDevice();
        sane->removeSettings();
        reopendev = false;
    }

    void sendsEverySettingInOrder();
    void readsListsRangesAndCurrentValues();
    void choosesTheSourceEntry_data();
    void choosesTheSourceEntry();
    void sourceWordsWithoutTextShowTheWord();
    void a3FollowsTheWidthInTheOptionsOwnUnits_data();
    void a3FollowsTheWidthInTheOptionsOwnUnits();
    void reopenSendsAgainThenSetsTheFlag();
    void okWithoutDeviceStoresAndSendsNothing();
    void recordedResolutionIsTheOneSent();
    void testScannerThroughLibsane();

    void firstStartStampsAllGroups();
    void secondStartLoadsTheUsersValues();
    void oldStampRewritesModelGroupsButKeepsSharedOnes();
    void handEditedValues();
    void unwritableFileIsReportedOnStderr();
};

// Table-driven. Each case starts without a settings file, opens the fixture with its options and
// runs the device step. With no action, the log of the device step itself is compared. With an
// action, the log is cleared first, so only what setAllParam sends after the action counts.
void tst_SettingsDevice::sendsEverySettingInOrder()
{
    const QStringList full = fullDeviceOptions();
    const QStringList base = openingValues();
    using Action = std::function<void(SetParam &)>;
    struct Case
    {
        const char *name;
        QStringList options;
        Action action; // null: check what the device step sends
        QStringList expected;
    };
    // The device is expected to get back the names in the case the device reports them, here in
    // capitals.
    const QStringList upperBase = [&] {
        QStringList l;
        for (const QString &v : base)
            l << v.section('=', 0, 0).toUpper() + '=' + v.section('=', 1);
        return l;
    }();
    // In "fixed size A4", index 0 of cropdeskewonoff turns automatic cropping off. br-x and br-y
    // are then expected in place of the four crop adjustments. With five paper sources, the crop
    // adjustments are not sent at all.
    const QList<Case> cases = {
        {"device step", full, nullptr, base},
        {"fixed size A4", full,
         [](SetParam &d) { child<QComboBox>(&d, "cropdeskewonoff")->setCurrentIndex(0); },
         replaced(base, 4, 5, {"br-x=210", "br-y=297", "autocropdeskew=0"})},
        {"five paper sources",
         withOption(full, "option;source;",
                    "option;source;string;list=Automatic|Flatbed|ADF Front|ADF Back|ADF Duplex;size=32"),
         nullptr, replaced(base, 5, 4, {})},
        {"automatic colour detection", full,
         [](SetParam &d) {
             // Index 3 is Auto Detection. The six auto-colour values are then expected right after
             // color-register (index 10 after mode was replaced). Both sensitivities arrive as 37.
             child<QComboBox>(&d, "mode")->setCurrentIndex(3);
             child<QComboBox>(&d, "acd_nocolor_mode_back")->setCurrentIndex(1);
             child<QComboBox>(&d, "acd_mode_front")->setCurrentIndex(1);
         },
         replaced(replaced(base, 0, 1, {"mode=Auto Detection"}), 10, 0,
                  {"auto-color-front-noncolor-mode=BW", "auto-color-front-sensitivity=37",
                   "auto-color-front-mode=Ignore Paper Color", "auto-color-back-noncolor-mode=Gray",
                   "auto-color-back-sensitivity=37", "auto-color-back-mode=Normal"})},
        {"names in capitals", upperCaseNames(full), nullptr, upperBase},
        {"fixed-point resolution without quantum",
         withOption(full, "option;resolution;", "option;resolution;fixed;range=50,1200,0;value=75"),
         nullptr, base},
        {"word-list resolution below the preset",
         withOption(full, "option;resolution;", "option;resolution;int;words=300,150,600"),
         [](SetParam &d) { child<QComboBox>(&d, "resolution_gengel_slide")->setCurrentIndex(0); },
         replaced(base, 2, 1, {"resolution=150"})},
        {"words without display text",
         withOption(withOption(full, "option;mode;", "option;mode;string;list=Color|Halftone;size=32"),
                    "option;rotate;", "option;rotate;string;list=None|Upside;size=16"),
         [](SetParam &d) {
             child<QComboBox>(&d, "mode")->setCurrentIndex(1);
             child<QComboBox>(&d, "auto_rotate")->setCurrentIndex(1);
         },
         replaced(replaced(base, 0, 1, {"mode=Halftone"}), 15, 1, {"rotate=Upside"})},
        {"option of three words",
         withOption(full, "option;blank-page-threshold;",
                    "option;blank-page-threshold;int;range=0,100,1;size=12"),
         nullptr, replaced(base, 13, 1, {"blank-page-threshold=50,50,50"})},
        {"lists without a current entry",
         withOption(withOption(full, "option;source;", "option;source;string;list=ADF Back|ADF Duplex"),
                    "option;rotate;", "option;rotate;string;list=90|180"),
         nullptr, replaced(replaced(replaced(base, 15, 1, {}), 5, 4, {}), 1, 1, {})},
        {"odd descriptors",
         withOption(QStringList{"nodescriptor", "option;-;int"} + full, "option;contrast;",
                    "option;contrast;button"),
         nullptr, replaced(base, 11, 1, {})},
    };
    // Each case builds its own dialog, so no widget state carries over between cases.
    for (const Case &c : cases) {
        sane->removeSettings();
        QVERIFY2(sane->openFixture(c.options), c.name);
        SetParam dialog(nullptr);
        dialog.opendevice("brvopt:fixture", QStringLiteral("FX-100"));
        // Cases with an action compare only what setAllParam sends afterwards.
        if (c.action) {
            sane->clearLog();
            c.action(dialog);
            dialog.setAllParam();
        }
        const QStringList got = sane->received();
        // On a mismatch the message names the case and shows both lists, joined with " | ".
        QVERIFY2(got == c.expected, qPrintable(QStringLiteral("%1:\n got  %2\n want %3")
                                                   .arg(c.name, got.join(" | "),
                                                        c.expected.join(" | "))));
    }
}

// Checks what the device step reads: display texts for known list words, slider and spin box
// ranges from the descriptors, and current values.
void tst_SettingsDevice::readsListsRangesAndCurrentValues()
{
    QVERIFY(sane->openFixture(fullDeviceOptions()));
    SetParam d(nullptr);
    d.opendevice("brvopt:fixture", QStringLiteral("FX-100"));
    QCOMPARE(d.windowTitle(), QStringLiteral("FX-100"));
    auto texts = [](QComboBox *b) {
        QStringList l;
        for (int i = 0; i < b->count(); ++i)
            l << b->itemText(i);
        return l;
    };
    QCOMPARE(texts(child<QComboBox>(&d, "mode")),
             QStringList({"彩色", "灰度", "黑白", "自动彩色侦测"}));
    QCOMPARE(texts(child<QComboBox>(&d, "source")),
             QStringList({"自动检测进纸器", "平板", "ADF正面"}));
    QCOMPARE(texts(child<QComboBox>(&d, "auto_rotate")),
             QStringList({"无", "90度", "180度", "270度", "自动旋转"}));
    QCOMPARE(texts(child<QComboBox>(&d, "rotate_mode")),
             QStringList({"快速", "全文本", "复杂模式"}));
    // br-x reaches only 215.9, below 297, so A3 is not offered.
    QCOMPARE(texts(child<QComboBox>(&d, "pagesize")), QStringList({"A6", "A5", "A4"}));

    struct Range
    {
        const char *slider;
        const char *box;
        int minimum, maximum, value;
    };
    // br-x and br-y keep the truncated device maxima (215, 355) and start at the A4 size of 210 ×
    // 297. poweroff_time is expected to start at 1 even though the device range starts at 0.
    const Range ranges[] = {
        {"resolution", "resolution_box", 100, 600, 200},
        {"br_x", "br_x_box", 0, 215, 210},
        {"br_y", "br_y_box", 0, 355, 297},
        {"brightness_slider", "brightness_slider_value", -100, 100, 0},
        {"contrast_slider", "contrast_slider_value", -50, 50, 0},
        {"blankpage_threshold", "spinBox", 0, 100, 50},
        {"powersaving_time", nullptr, 1, 500, 20},
        {"poweroff_time", nullptr, 1, 480, 240},
    };
    for (const Range &r : ranges) {
        auto *s = child<QAbstractSlider>(&d, r.slider);
        QVERIFY2(s->minimum() == r.minimum && s->maximum() == r.maximum && s->value() == r.value,
                 r.slider);
        if (r.box) {
            auto *b = child<QSpinBox>(&d, r.box);
            QVERIFY2(b->minimum() == r.minimum && b->maximum() == r.maximum, r.box);
        }
    }
    // Checked because the device reports powersaving as "enable".
    QVERIFY(child<QCheckBox>(&d, "powersaving")->isChecked());
    QVERIFY(!child<QCheckBox>(&d, "poweroff")->isChecked());
    QVERIFY(!child<QWidget>(&d, "image_set_widget")->isEnabled());
    QVERIFY(!child<QWidget>(&d, "rotate_mode")->isEnabled());
    // After a first start, the shared page_to_scan value is expected to be 0.
    QCOMPARE(page_to_scan.load(), 0);
}

// Order of preference for the shown source entry: Automatic anywhere in the list, else the first
// Flatbed, else ADF Front, else nothing.
void tst_SettingsDevice::choosesTheSourceEntry_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("current");
    QTest::newRow("automatic after flatbed") << "Flatbed|Automatic" << "自动检测进纸器";
    QTest::newRow("first flatbed") << "ADF Back|Flatbed|ADF Front" << "平板";
    QTest::newRow("front") << "ADF Back|ADF Front" << "ADF正面";
    QTest::newRow("none of them") << "ADF Back|ADF Duplex" << "";
    QTest::newRow("empty list") << "" << "";
}

// Only the source option differs from the full device in each row.
void tst_SettingsDevice::choosesTheSourceEntry()
{
    QFETCH(QString, list);
    QFETCH(QString, current);
    QVERIFY(sane->openFixture(withOption(fullDeviceOptions(), "option;source;",
                                         "option;source;string;list=" + list + ";size=32")));
    SetParam d(nullptr);
    d.opendevice("brvopt:fixture", QStringLiteral("FX-100"));
    QCOMPARE(child<QComboBox>(&d, "source")->currentText(), current);
    // The current index is expected to be -1 exactly when no entry could be chosen, including for
    // an empty list.
    QCOMPARE(child<QComboBox>(&d, "source")->currentIndex() >= 0, !current.isEmpty());
}

// A word with no known display text is shown as the word itself. Known words are still translated.
void tst_SettingsDevice::sourceWordsWithoutTextShowTheWord()
{
    QVERIFY(sane->openFixture(withOption(fullDeviceOptions(), "option;source;",
                                         "option;source;string;list=Document Table|Flatbed|ADF Front;size=32")));
    SetParam d(nullptr);
    d.opendevice("brvopt:fixture", QStringLiteral("FX-100"));
    auto *source = child<QComboBox>(&d, "source");
    QCOMPARE(source->count(), 3);
    // The word is also kept as item data, so it can be sent back unchanged.
    QCOMPARE(source->itemText(0), QStringLiteral("Document Table"));
    QCOMPARE(source->itemData(0).toString(), QStringLiteral("Document Table"));
    QCOMPARE(source->itemText(1), QStringLiteral("平板"));
    QCOMPARE(source->itemText(2), QStringLiteral("ADF正面"));
}

// The fourth page size, A3, is expected only when the width's maximum reaches 297 in the option's
// own units. A fixed 296.99 falls short, while a word list ending at 297 qualifies.
void tst_SettingsDevice::a3FollowsTheWidthInTheOptionsOwnUnits_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<int>("entries");
    QTest::newRow("fixed 215.9 mm") << "option;br-x;fixed;range=0,215.9,0" << 3;
    QTest::newRow("fixed 296.99 mm") << "option;br-x;fixed;range=0,296.99,0" << 3;
    QTest::newRow("fixed 297.0 mm") << "option;br-x;fixed;range=0,297,0" << 4;
    QTest::newRow("integer 296 mm") << "option;br-x;int;range=0,296,1" << 3;
    QTest::newRow("integer 297 mm") << "option;br-x;int;range=0,297,1" << 4;
    QTest::newRow("word list up to 297") << "option;br-x;int;words=210,297" << 4;
    // With no constraint on the width, nothing limits it, so A3 is offered.
    QTest::newRow("no constraint") << "option;br-x;fixed" << 4;
}

// Only the br-x option differs from the full device.
void tst_SettingsDevice::a3FollowsTheWidthInTheOptionsOwnUnits()
{
    QFETCH(QString, option);
    QFETCH(int, entries);
    QVERIFY(sane->openFixture(withOption(fullDeviceOptions(), "option;br-x;", option)));
    SetParam d(nullptr);
    d.opendevice("brvopt:fixture", QStringLiteral("FX-100"));
    QCOMPARE(child<QComboBox>(&d, "pagesize")->count(), entries);
}

// reopendevice sends the values again and then sets the shared reopen flag.
void tst_SettingsDevice::reopenSendsAgainThenSetsTheFlag()
{
    QVERIFY(sane->openFixture(fullDeviceOptions()));
    SetParam d(nullptr);
    d.opendevice("brvopt:fixture", QStringLiteral("FX-100"));
    sane->clearLog();
    child<QComboBox>(&d, "resolution_gengel_slide")->setCurrentIndex(3); // unconfirmed edit
    // The resolution edit made before the call, index 3, is expected to reach the device as 300.
    d.reopendevice();
    QCOMPARE(sane->received(), replaced(openingValues(), 2, 1, {"resolution=300"}));
    QVERIFY(reopendev.load());

    // Second part: with no device open, nothing can be sent, but the flag is still set.
    reopendev = false;
    sane->closeDevice();
    sane->clearLog();
    d.reopendevice();
    QVERIFY(reopendev.load());
    QVERIFY(sane->received().isEmpty());
}

// With no device open, OK still saves the dialog's values to the settings file and closes the
// dialog.
void tst_SettingsDevice::okWithoutDeviceStoresAndSendsNothing()
{
    SetParam d(nullptr);
    d.show();
    child<QLineEdit>(&d, "name_before")->setText(QStringLiteral("SCAN"));
    // The click goes through the real button, so OK runs exactly as a user would trigger it.
    QTest::mouseClick(child<QPushButton>(&d, "sure"), Qt::LeftButton);
    QVERIFY(!d.isVisible());
    QSettings s(sane->settingsFile(), QSettings::IniFormat);
    QCOMPARE(s.value("ImageNameFormat/name_before").toString(), QStringLiteral("SCAN"));
    QVERIFY(sane->received().isEmpty());
}

// resolution_cur and getImageConfig report the resolution last confirmed with OK, not the one the
// preset combo shows.
void tst_SettingsDevice::recordedResolutionIsTheOneSent()
{
    QVERIFY(sane->openFixture(fullDeviceOptions()));
    SetParam d(nullptr);
    d.opendevice("brvopt:fixture", QStringLiteral("FX-100"));
    QCOMPARE(resolution_cur.load(), 200);
    child<QComboBox>(&d, "resolution_gengel_slide")->setCurrentIndex(4); // 600, not confirmed
    bool grey, black;
    int type, color, width, resolution;
    // Before OK, getImageConfig still returns the 200 recorded by the device step.
    d.getImageConfig(grey, type, color, black, width, resolution);
    QCOMPARE(resolution_cur.load(), 200);
    QCOMPARE(resolution, 200);
    // OK confirms the combo's index 4, which is recorded as 600.
    QTest::mouseClick(child<QPushButton>(&d, "sure"), Qt::LeftButton);
    d.getImageConfig(grey, type, color, black, width, resolution);
    QCOMPARE(resolution_cur.load(), 600);
    QCOMPARE(resolution, 600);
}

// SANE's test backend, configured by the fixture's test.conf with resolution 50–1200 and geometry
// 0–200, is driven through libsane for both of its devices.
void tst_SettingsDevice::testScannerThroughLibsane()
{
    // Settings are removed for each device, so both meet a first start.
    for (const char *name : {"test:0", "test:1"}) {
        sane->removeSettings();
        QVERIFY2(sane->openTestScanner(name), name);
        SetParam d(nullptr);
        d.opendevice(name, QStringLiteral("frontend-tester"));
        auto *res = child<QSlider>(&d, "resolution");
        QCOMPARE(res->minimum(), 50);
        QCOMPARE(res->maximum(), 1200);
        QCOMPARE(res->value(), 200);
        QCOMPARE(child<QSlider>(&d, "br_x")->maximum(), 200);
        QCOMPARE(child<QComboBox>(&d, "pagesize")->count(), 3);
        QCOMPARE(child<QComboBox>(&d, "source")->currentText(), QStringLiteral("平板"));

        // Option 0's value is the option count. The search starts at 1 and returns -1 when no
        // option is named resolution.
        const SANE_Int index = [] {
            SANE_Int count = 0;
            // Reads through the global device, which openTestScanner set.
            sane_control_option(device, 0, SANE_ACTION_GET_VALUE, &count, nullptr);
            for (SANE_Int i = 1; i < count; ++i) {
                const SANE_Option_Descriptor *o = sane_get_option_descriptor(device, i);
                if (o && o->name && QByteArray(o->name) == "resolution")
                    return i;
            }
            return -1;
        }();
        QVERIFY(index > 0);
        SANE_Word word = 0;
        QCOMPARE(sane_control_option(device, index, SANE_ACTION_GET_VALUE, &word, nullptr),
                 SANE_STATUS_GOOD);
        // The test backend's resolution is fixed-point, so the 200 the dialog sent is compared as
        // SANE_FIX(200).
        QCOMPARE(word, SANE_FIX(200));

        // The device keeps the scan mode it was sent.
        char mode[64] = {};
        // Finds mode by walking descriptors until one is null, which ends the option list.
        const SANE_Option_Descriptor *m = nullptr;
        SANE_Int mi = 1;
        // After the loop, mi is the index of mode, or the first index without a descriptor.
        for (; (m = sane_get_option_descriptor(device, mi)); ++mi)
            if (m->name && QByteArray(m->name) == "mode")
                break;
        // The value is read into a 64-byte buffer, so the descriptor's size must fit before
        // reading.
        QVERIFY(m && m->size <= int(sizeof mode));
        sane_control_option(device, mi, SANE_ACTION_GET_VALUE, mode, nullptr);
        QCOMPARE(QByteArray(mode), QByteArray("Color"));
    }
}

// ---- settings file ---------------------------------------------------------------------------

void tst_SettingsDevice::firstStartStampsAllGroups()
{
    // A first start writes the settings file with both model groups and the two shared groups,
    // stamped with config version 103.
    QVERIFY(sane->openFixture(fullDeviceOptions()));
    SetParam d(nullptr);
    d.opendevice("brvopt:fixture", QStringLiteral("FX-100"));
    QSettings s(sane->settingsFile(), QSettings::IniFormat);
    // Expected groups: FX-100, FX-100default, ImageNameFormat and ExportSetting.
    QCOMPARE(s.childGroups().size(), 4);
    QCOMPARE(s.value("FX-100default/config_version").toString(), QStringLiteral("103"));
    const QList<QPair<QString, QString>> expected = {
        {"mode", "0"}, {"source", "0"}, {"resolution_gengel", "1"},
        {"resolution_gengel_slide", "2"}, {"resolution", "200"}, {"autocropdeskew", "1"},
        {"image_gengel", "1"}, {"pagesize", "2"}, {"br_x", "210"}, {"br_y", "297"},
        {"pagenum", "0"}, {"autormgray", "1"}, {"filetype", "0"}, {"paper_type", "0"},
        {"redhead", "0"}, {"acd_nocolor_mode_front", "0"}, {"acd_sensitivity_front", "37"},
        {"acd_mode_front", "0"}, {"acd_nocolor_mode_back", "0"}, {"acd_sensitivity_back", "37"},
        {"acd_mode_back", "0"}, {"brightness", "0"}, {"contrast", "0"}, {"auto_rotate", "0"},
        {"rotate_mode", "0"}, {"remove_blankpage", "0"}, {"ultrasonic", "0"},
        {"blankpage_threshold", "50"}, {"white_black_border", "0"}, {"bwboder_width", "0"},
        {"powersaving", "1"}, {"powersaving_time", "20"}, {"poweroff", "0"},
        {"poweroff_time", "240"}};
    QCOMPARE(expected.size(), 34);
    // The model group and its default group are expected to hold the same 34 values.
    for (const QString &group : {QStringLiteral("FX-100"), QStringLiteral("FX-100default")}) {
        for (const auto &kv : expected)
            QVERIFY2(s.value(group + '/' + kv.first).toString() == kv.second,
                     qPrintable(group + '/' + kv.first));
    }
    // Shared groups must contain every key, even those with empty values, so contains() is checked
    // as well as the value.
    const QList<QPair<QString, QString>> shared = {
        {"ImageNameFormat/creat_subfloder_checkbox", "0"}, {"ImageNameFormat/creat_subfloder", ""},
        {"ImageNameFormat/name_before", "IMAGE"}, {"ImageNameFormat/image_date", "1"},
        {"ImageNameFormat/image_time", "0"}, {"ImageNameFormat/image_number", "1"},
        {"ImageNameFormat/image_number_2", "0"}, {"ImageNameFormat/image_num_length", "3"},
        {"ImageNameFormat/start_num_checkBox", "0"}, {"ImageNameFormat/start_number", "1"},
        {"ImageNameFormat/start_num_checkBox_tip", "1"}, {"ImageNameFormat/image_cover", "0"},
        {"ImageNameFormat/auto_save", "1"}, {"ExportSetting/saveas_name_before", "File"},
        {"ExportSetting/saveas_number", "1"}, {"ExportSetting/saveas_num_length", "3"},
        {"ExportSetting/saveas_name_after", ""}, {"ExportSetting/saveas_filepath", ""},
        {"ExportSetting/checkBox_delimg", "0"}};
    for (const auto &kv : shared) {
        QVERIFY2(s.contains(kv.first), qPrintable(kv.first));
        QVERIFY2(s.value(kv.first).toString() == kv.second, qPrintable(kv.first));
    }
}

// Values confirmed with OK in a first dialog must come back in a second one, and the second start
// must leave the file untouched.
void tst_SettingsDevice::secondStartLoadsTheUsersValues()
{
    QVERIFY(sane->openFixture(fullDeviceOptions()));
    {
        SetParam d(nullptr);
        d.opendevice("brvopt:fixture", QStringLiteral("FX-100"));
        // Index 3 is the 300 preset; page_to_scan is set to 5.
        child<QComboBox>(&d, "resolution_gengel_slide")->setCurrentIndex(3);
        child<QSpinBox>(&d, "page_to_scan")->setValue(5);
        QTest::mouseClick(child<QPushButton>(&d, "sure"), Qt::LeftButton);
    }
    // The file's bytes after OK, before the second start reads them.
    const QByteArray before = [&] {
        QFile f(sane->settingsFile());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    // Reopened so the fixture log starts empty for the second dialog.
    QVERIFY(sane->openFixture(fullDeviceOptions()));
    SetParam d(nullptr);
    d.opendevice("brvopt:fixture", QStringLiteral("FX-100"));
    QFile f(sane->settingsFile());
    f.open(QIODevice::ReadOnly);
    // A file that is already stamped is loaded, not rewritten.
    QCOMPARE(f.readAll(), before);
    QCOMPARE(child<QSlider>(&d, "resolution")->value(), 300);
    QCOMPARE(page_to_scan.load(), 5);
    QVERIFY(sane->received().contains("resolution=300"));
}

// A file stamped with an older version gets both model groups reset to their defaults. Values in
// the shared groups are kept, and their missing keys are added with defaults.
void tst_SettingsDevice::oldStampRewritesModelGroupsButKeepsSharedOnes()
{
    {
        // Scoped so that QSettings writes the file when it is destroyed, before the dialog reads
        // it.
        QSettings s(sane->settingsFile(), QSettings::IniFormat);
        s.setValue("FX-100default/config_version", "102");
        s.setValue("FX-100default/resolution", "600");
        s.setValue("FX-100/resolution", "300");
        s.setValue("ImageNameFormat/name_before", "MINE");
        s.setValue("ExportSetting/saveas_name_after", "END");
    }
    // The settings file exists here, so this is not a first start; only its stamp is older.
    QVERIFY(sane->openFixture(fullDeviceOptions()));
    SetParam d(nullptr);
    d.opendevice("brvopt:fixture", QStringLiteral("FX-100"));
    QSettings s(sane->settingsFile(), QSettings::IniFormat);
    QCOMPARE(s.value("FX-100default/config_version").toString(), QStringLiteral("103"));
    // Both model groups are reset from 600 and 300 to the default 200.
    QCOMPARE(s.value("FX-100default/resolution").toString(), QStringLiteral("200"));
    QCOMPARE(s.value("FX-100/resolution").toString(), QStringLiteral("200"));
    // The user's shared value survives the rewrite.
    QCOMPARE(s.value("ImageNameFormat/name_before").toString(), QStringLiteral("MINE"));
    // A shared key that was missing is added with its default.
    QCOMPARE(s.value("ImageNameFormat/image_num_length").toString(), QStringLiteral("3"));
    QCOMPARE(s.value("ExportSetting/saveas_name_after").toString(), QStringLiteral("END"));
    QCOMPARE(child<QLineEdit>(&d, "name_before")->text(), QStringLiteral("MINE"));

    // A second model meets the shared groups as they are.
    QVERIFY(sane->openFixture(fullDeviceOptions(), QStringLiteral("FX-200")));
    // Its own groups are stamped fresh, while the shared value written above is left alone.
    SetParam other(nullptr);
    other.opendevice("brvopt:fixture", QStringLiteral("FX-200"));
    QSettings s2(sane->settingsFile(), QSettings::IniFormat);
    QCOMPARE(s2.value("FX-200default/config_version").toString(), QStringLiteral("103"));
    QCOMPARE(s2.value("ImageNameFormat/name_before").toString(), QStringLiteral("MINE"));
}

// Hand-edited values that are out of range, not numbers or not allowed in a file name fall back to
// defaults. A subfolder path with a slash is kept as it is.
void tst_SettingsDevice::handEditedValues()
{
    // The first dialog only stamps the file, so the edits below change real keys.
    QVERIFY(sane->openFixture(fullDeviceOptions()));
    {
        SetParam first(nullptr);
        first.opendevice("brvopt:fixture", QStringLiteral("FX-100"));
    }
    {
        // Written through QSettings so the file stays valid INI. Scoped so it is written before
        // the next open.
        QSettings s(sane->settingsFile(), QSettings::IniFormat);
        const QList<QPair<QString, QString>> edits = {
            {"FX-100/white_black_border", "2"}, {"FX-100/redhead", "2"},
            {"FX-100/pagenum", "abc"},          {"FX-100/pagesize", "3"},
            {"FX-100/filetype", "-1"},          {"FX-100/auto_rotate", "9"},
            {"FX-100/resolution", "5000"},      {"FX-100/mode", ""},
            {"ImageNameFormat/name_before", "../up"},
            {"ImageNameFormat/creat_subfloder", "a/b"},
            {"ExportSetting/saveas_name_after", "x:y"},
        };
        for (const auto &kv : edits)
            s.setValue(kv.first, kv.second);
    }
    // Reopened so the received log starts empty again.
    QVERIFY(sane->openFixture(fullDeviceOptions()));
    SetParam d(nullptr);
    d.opendevice("brvopt:fixture", QStringLiteral("FX-100"));
    // The edited white_black_border of 2 is expected to select black_border.
    QVERIFY(child<QRadioButton>(&d, "black_border")->isChecked());
    QVERIFY(!child<QCheckBox>(&d, "redhead")->isChecked());
    QCOMPARE(child<QSpinBox>(&d, "page_to_scan")->value(), 0);
    // A3 is not offered for this device, so the edited index 3 falls back to A4.
    QCOMPARE(child<QComboBox>(&d, "pagesize")->currentText(), QStringLiteral("A4"));
    QCOMPARE(child<QComboBox>(&d, "filetype")->currentIndex(), 0);
    QCOMPARE(child<QComboBox>(&d, "auto_rotate")->currentIndex(), 0);
    QCOMPARE(child<QComboBox>(&d, "mode")->currentIndex(), 0);
    // A name prefix containing "../" is replaced by the default IMAGE.
    QCOMPARE(child<QLineEdit>(&d, "name_before")->text(), QStringLiteral("IMAGE"));
    // A subfolder path with a slash is kept.
    QCOMPARE(child<QLineEdit>(&d, "creat_floder_str")->text(), QStringLiteral("a/b"));
    // A suffix with a colon is cleared.
    QCOMPARE(child<QLineEdit>(&d, "saveas_name_after")->text(), QString());
    // Loaded without a check, the slider keeps it within the device's range.
    QCOMPARE(child<QSlider>(&d, "resolution")->value(), 600);
    // The resolution of 5000 is loaded unchecked; the slider clamps it to 600, and 600 is what the
    // device gets.
    QVERIFY(sane->received().contains("resolution=600"));
    QVERIFY(sane->received().contains("rotate=None"));
}

void tst_SettingsDevice::unwritableFileIsReportedOnStderr()
{
    // A folder in place of the file cannot be written, even by root.
    QDir().mkpath(sane->settingsFile());
    // stderr is redirected to this file for the duration of the dialog.
    const QString errPath = sane->path("stderr.txt");
    // Flushed first, so output already buffered is not written into the capture file.
    fflush(stderr);
    // The saved descriptor restores the real stderr afterwards.
    const int saved = dup(2);
    FILE *err = fopen(errPath.toUtf8().constData(), "w");
    // After dup2, descriptor 2 writes to the capture file.
    dup2(fileno(err), 2);
    {
        QVERIFY(sane->openFixture(fullDeviceOptions()));
        SetParam d(nullptr);
        d.opendevice("brvopt:fixture", QStringLiteral("FX-100"));
        // A settings file that cannot be written does not stop the device step from sending every
        // opening value.
        QCOMPARE(sane->received().size(), openingValues().size());
    }
    // Flushed before descriptor 2 is switched back, so the message lands in the capture file.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    fclose(err);
    // Removes the folder so tests run later can write the settings file again.
    QDir(sane->settingsFile()).removeRecursively();
    QFile f(errPath);
    f.open(QIODevice::ReadOnly);
    // The dialog is expected to report the failed write on stderr.
    QVERIFY(f.readAll().contains("cannot write the settings file"));
}

QTEST_MAIN(tst_SettingsDevice)
#include "tst_SettingsDevice.moc"
