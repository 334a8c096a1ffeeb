// The settings dialog: construction, the settings file groups, the device step that reads the
// open scanner's options, the ordered transfer of all settings to the scanner, the handlers
// that keep dependent widgets in step, and the getters of the scan and export commands.
#include "SetParam.h"

#include "SaneOption.h"
#include "globals.h"
#include "ui_SetParam.h"
#include "WindowFit.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QSettings>
#include <cstdio>

namespace {

// Pairs a device word with the text shown for it in a list.
struct Pairing
{
    const char *word;
    const char *text;
};

// Words are matched without regard to case; a device word missing from these tables is shown as it
// is.
const Pairing modePairs[] = {
    {"Color", "彩色"}, {"Gray", "灰度"}, {"Lineart", "黑白"}, {"Auto Detection", "自动彩色侦测"}};
const Pairing sourcePairs[] = {{"Automatic", "自动检测进纸器"},
                               {"Flatbed", "平板"},
                               {"ADF Front", "ADF正面"},
                               {"ADF Back", "ADF反面"},
                               {"ADF Duplex", "ADF双面"}};
const Pairing rotatePairs[] = {{"None", "无"},
                               {"90", "90度"},
                               {"180", "180度"},
                               {"270", "270度"},
                               {"Auto Orientation", "自动旋转"}};
const Pairing orientationPairs[] = {
    {"Quick", "快速"}, {"Full text", "全文本"}, {"Complexity", "复杂模式"}};

// Indexed by list position in setAllParam: position 0 sends "BW". A position outside the table
// sends nothing.
const char *const autoNocolorWords[] = {"BW", "Gray"};
const char *const autoColorDetectionWords[] = {"Normal", "Ignore Paper Color"};

const QString groupNames = QStringLiteral("ImageNameFormat");
const QString groupExport = QStringLiteral("ExportSetting");
// Appended to a model name, it names the group "<model>default", which holds the values written by
// the device step.
const QString defaultSuffix = QStringLiteral("default");
const QString configVersion = QStringLiteral("config_version");
// Stored in each default group; a missing or different stamp makes wirteDefaultConfig write that
// group again.
const int configStamp = 103;

// The shown text of a device word: its paired text, or the word itself when it has none, so
// that no entry of a list is blank.
template <size_t N>
QString pairedText(const Pairing (&table)[N], const QString &word)
{
    // The first pair that matches wins.
    for (const Pairing &p : table)
        if (word.compare(QLatin1String(p.word), Qt::CaseInsensitive) == 0)
            return QString::fromUtf8(p.text);
    return word;
}

// Fills a device list: one entry per device word, showing its paired text and keeping the word.
template <size_t N>
void fillDeviceList(QComboBox *box, const QStringList &words, const Pairing (&table)[N])
{
    // The device word is kept as item data, so indexOfWord and entryWord work on device words
    // whatever text is shown.
    box->clear();
    for (const QString &word : words)
        box->addItem(pairedText(table, word), word);
}

// -1 when no entry carries the word.
int indexOfWord(const QComboBox *box, const char *word)
{
    for (int i = 0; i < box->count(); ++i)
        if (box->itemData(i).toString().compare(QLatin1String(word), Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QString entryWord(const QComboBox *box)
{
    const int i = box->currentIndex();
    // Empty when the list has no current entry.
    return i >= 0 ? box->itemData(i).toString() : QString();
}

template <size_t N>
const char *tableWord(const char *const (&table)[N], int position)
{
    // Null outside the table, which sendWord treats as "send nothing".
    return position >= 0 && position < static_cast<int>(N) ? table[position] : nullptr;
}

// Only the slider gets the step; box may be null, as for the power time sliders.
void applyRange(QAbstractSlider *slider, QSpinBox *box, const BrvOptionRange &range, int step)
{
    slider->setRange(range.minimum, range.maximum);
    slider->setSingleStep(step);
    if (box)
        box->setRange(range.minimum, range.maximum);
}

// While `on`, every choice made in `box` goes on to `slot` of `receiver`: connected once, however
// often it is turned on.
void followChoice(QComboBox *box, QObject *receiver, const char *slot, bool on)
{
    // String-based connect, for the QString overload of currentIndexChanged. UniqueConnection
    // means turning this on repeatedly connects once, and one disconnect removes it.
    if (on)
        QObject::connect(box, SIGNAL(currentIndexChanged(QString)), receiver, slot, Qt::UniqueConnection);
    else
        QObject::disconnect(box, SIGNAL(currentIndexChanged(QString)), receiver, slot);
}

} // namespace

// Static, so that a Key can keep a pointer to the set for as long as the program runs.
const QString &SetParam::namePrefixForbidden()
{
    static const QString set = QStringLiteral("~`!@#$%^&*\\{}[]|:;\"'/?.><,");
    return set;
}

const QString &SetParam::subfolderForbidden()
{
    // The same set as the prefix set except for '/', so a subfolder name may contain slashes.
    static const QString set = QStringLiteral("~`!@#$%^&*\\{}[]|:;\"'?.><,");
    return set;
}

// Reports the first forbidden character in the set's order, not in the text's order: with the
// prefix set, "a.b/" reports "/" quoted, since '/' comes before '.' in the set. Empty text passes.
bool SetParam::fileNameFormatIsEnabled(const QString &text, const QString &forbidden,
                                       QString &fragment)
{
    for (const QChar c : forbidden) {
        if (text.contains(c)) {
            fragment = QLatin1Char('"') + c + QLatin1Char('"');
            return false;
        }
    }
    return true;
}

// folder_dialog only records this dialog as parent; no file dialog is made until the user opens
// the chooser.
SetParam::SetParam(QWidget *parent) : QDialog(parent), ui(new Ui::SetParam), folder_dialog(this)
{
    ui->setupUi(this);
    brvFixSizeForFont(this, size());
    ui->tabWidget->setCurrentIndex(0);
    settings = brvOpenSettings(this);
    // autormgray is kept checked and out of view; getImageConfig reports its state.
    ui->autormgray->setChecked(true);
    ui->autormgray->hide();
    ui->add_bw_border->setId(ui->white_border, 0);
    ui->add_bw_border->setId(ui->black_border, 1);
    // A lone radio button can be clicked off; in an exclusive group of its own it stays on, so
    // the presets stay in force once the device step has chosen them.
    for (QAbstractButton *preset : {static_cast<QAbstractButton *>(ui->resolution_gengel),
                                    static_cast<QAbstractButton *>(ui->image_gengel)})
        (new QButtonGroup(this))->addButton(preset);

    // Slider and box follow each other as in the option panel. The resolution slider also
    // refreshes resolution_value through setsolution.
    connect(ui->resolution, &QSlider::valueChanged, ui->resolution_box, &QSpinBox::setValue);
    connect(ui->resolution_box, QOverload<int>::of(&QSpinBox::valueChanged), ui->resolution,
            &QSlider::setValue);
    connect(ui->resolution, &QSlider::valueChanged, this, &SetParam::setsolution);
    connect(ui->br_x, &QSlider::valueChanged, ui->br_x_box, &QSpinBox::setValue);
    connect(ui->br_x_box, QOverload<int>::of(&QSpinBox::valueChanged), ui->br_x,
            &QSlider::setValue);
    connect(ui->br_y, &QSlider::valueChanged, ui->br_y_box, &QSpinBox::setValue);
    connect(ui->br_y_box, QOverload<int>::of(&QSpinBox::valueChanged), ui->br_y,
            &QSlider::setValue);

    // The page saver only writes OFD in the command-line mode, so the list must be able to
    // show the OFD entry its file type rule selects.
    if (brvCommandLineMode())
        ensureCommandLineFileTypes();

    // The key tables hold widget pointers, so they must be built after setupUi.
    buildKeyTables();
}

SetParam::~SetParam()
{
    delete ui;
}

void SetParam::buildKeyTables()
{
    using K = KeyKind;
    // Each Key gives the settings key, its widget, how the value is stored and, for text, the
    // forbidden set. The keys are the file's own names, so renaming one loses the saved value.
    // "white_black_border" is stored from black_border: 1 means black.
    scanKeys = {
        {"mode", ui->mode, K::Position, nullptr},
        {"source", ui->source, K::Position, nullptr},
        {"resolution_gengel", ui->resolution_gengel, K::Check, nullptr},
        {"resolution_gengel_slide", ui->resolution_gengel_slide, K::Position, nullptr},
        {"resolution", ui->resolution, K::Number, nullptr},
        {"autocropdeskew", ui->cropdeskewonoff, K::Position, nullptr},
        {"image_gengel", ui->image_gengel, K::Check, nullptr},
        {"pagesize", ui->pagesize, K::Position, nullptr},
        {"br_x", ui->br_x, K::Number, nullptr},
        {"br_y", ui->br_y, K::Number, nullptr},
        {"pagenum", ui->page_to_scan, K::Number, nullptr},
        {"autormgray", ui->autormgray, K::Check, nullptr},
        {"filetype", ui->filetype, K::Position, nullptr},
        {"paper_type", ui->color_register, K::Position, nullptr},
        {"redhead", ui->redhead, K::Check, nullptr},
        {"acd_nocolor_mode_front", ui->acd_nocolor_mode_front, K::Position, nullptr},
        {"acd_sensitivity_front", ui->acd_sensitivity_front, K::Number, nullptr},
        {"acd_mode_front", ui->acd_mode_front, K::Position, nullptr},
        {"acd_nocolor_mode_back", ui->acd_nocolor_mode_back, K::Position, nullptr},
        {"acd_sensitivity_back", ui->acd_sensitivity_back, K::Number, nullptr},
        {"acd_mode_back", ui->acd_mode_back, K::Position, nullptr},
        {"brightness", ui->brightness_slider, K::Number, nullptr},
        {"contrast", ui->contrast_slider, K::Number, nullptr},
        {"auto_rotate", ui->auto_rotate, K::Position, nullptr},
        {"rotate_mode", ui->rotate_mode, K::Position, nullptr},
        {"remove_blankpage", ui->remove_blankpage, K::Check, nullptr},
        {"ultrasonic", ui->ultrasonic, K::Check, nullptr},
        {"blankpage_threshold", ui->blankpage_threshold, K::Number, nullptr},
        {"white_black_border", ui->black_border, K::Border, nullptr},
        {"bwboder_width", ui->bwboder_width, K::Number, nullptr},
        {"powersaving", ui->powersaving, K::Check, nullptr},
        {"powersaving_time", ui->powersaving_time, K::Number, nullptr},
        {"poweroff", ui->poweroff, K::Check, nullptr},
        {"poweroff_time", ui->poweroff_time, K::Number, nullptr},
    };
    // Naming keys go to the shared ImageNameFormat group. Their text values are checked against
    // the forbidden sets when loaded.
    nameKeys = {
        {"creat_subfloder_checkbox", ui->creat_chlid_floder, K::Check, nullptr},
        {"creat_subfloder", ui->creat_floder_str, K::Text, &subfolderForbidden()},
        {"name_before", ui->name_before, K::Text, &namePrefixForbidden()},
        {"image_date", ui->image_date, K::Check, nullptr},
        {"image_time", ui->image_time, K::Check, nullptr},
        {"image_number", ui->image_number, K::Check, nullptr},
        {"image_number_2", ui->image_number_2, K::Check, nullptr},
        {"image_num_length", ui->image_num_length, K::Position, nullptr},
        {"start_num_checkBox", ui->start_num_checkBox, K::Check, nullptr},
        {"start_number", ui->start_number, K::Number, nullptr},
        {"start_num_checkBox_tip", ui->start_num_checkBox_tip, K::Check, nullptr},
        {"image_cover", ui->image_cover, K::Check, nullptr},
        {"auto_save", ui->checkBox_autosave, K::Check, nullptr},
    };
    // Export keys go to the shared ExportSetting group; checkBox_delimg is stored by its list
    // position.
    exportKeys = {
        {"saveas_name_before", ui->saveas_name_before, K::Text, &namePrefixForbidden()},
        {"saveas_number", ui->saveas_number, K::Check, nullptr},
        {"saveas_num_length", ui->saveas_num_length, K::Position, nullptr},
        {"saveas_name_after", ui->saveas_name_after, K::Text, &namePrefixForbidden()},
        {"saveas_filepath", ui->saveas_filepath, K::Text, nullptr},
        {"checkBox_delimg", ui->checkBox_delimg, K::Position, nullptr},
    };
}

// ---- settings file -------------------------------------------------------------------------

void SetParam::writeKeys(const QVector<Key> &keys, bool onlyAbsent)
{
    // With onlyAbsent, keys already in the open group keep their values.
    for (const Key &key : keys) {
        const QString name = QLatin1String(key.name);
        if (onlyAbsent && settings->contains(name))
            continue;
        // Every value is written as text; loadKeys reads it back with toInt.
        QString value;
        switch (key.kind) {
        case KeyKind::Position:
            value = QString::number(static_cast<QComboBox *>(key.widget)->currentIndex());
            break;
        case KeyKind::Number:
            // A number widget may be a slider or a spin box; QSpinBox is not a QAbstractSlider, so
            // the cast chooses the branch.
            if (auto *slider = qobject_cast<QAbstractSlider *>(key.widget))
                value = QString::number(slider->value());
            else
                value = QString::number(static_cast<QSpinBox *>(key.widget)->value());
            break;
        case KeyKind::Check:
        case KeyKind::Border:
            // Border takes its state from black_border: "1" for black, "0" for white.
            value = static_cast<QAbstractButton *>(key.widget)->isChecked() ? QStringLiteral("1")
                                                                             : QStringLiteral("0");
            break;
        case KeyKind::Text:
            value = static_cast<QLineEdit *>(key.widget)->text();
            break;
        }
        // Written into whatever group the caller has opened.
        settings->setValue(name, value);
    }
}

void SetParam::loadKeys(const QVector<Key> &keys)
{
    for (const Key &key : keys) {
        const QString text = settings->value(QLatin1String(key.name)).toString();
        // A missing or empty value leaves the widget as it is, so values set before loading stay
        // in force. A text field saved empty is not cleared either.
        if (text.isEmpty())
            continue;
        // Text that is not a number reads as 0.
        const int number = text.toInt();
        switch (key.kind) {
        case KeyKind::Position: {
            // A position outside the list would leave the list showing nothing while the
            // device keeps the word sent before; treat it like a missing value.
            auto *box = static_cast<QComboBox *>(key.widget);
            if (number >= 0 && number < box->count())
                box->setCurrentIndex(number);
            break;
        }
        case KeyKind::Number:
            // setValue clamps to the widget's range: a saved 600 on a slider whose maximum is 300
            // becomes 300.
            if (auto *slider = qobject_cast<QAbstractSlider *>(key.widget))
                slider->setValue(number);
            else
                static_cast<QSpinBox *>(key.widget)->setValue(number);
            break;
        case KeyKind::Check:
            // Only "1" checks the box; any other number unchecks it.
            static_cast<QAbstractButton *>(key.widget)->setChecked(number == 1);
            break;
        case KeyKind::Border:
            (number != 0 ? ui->black_border : ui->white_border)->setChecked(true);
            break;
        case KeyKind::Text: {
            QString fragment;
            // A saved text containing a forbidden character is ignored, and the field keeps its
            // current text.
            if (key.forbidden && !fileNameFormatIsEnabled(text, *key.forbidden, fragment))
                break;
            static_cast<QLineEdit *>(key.widget)->setText(text);
            break;
        }
        }
    }
}

void SetParam::syncSettings()
{
    // sync writes to disk now; a failure is only reported on stderr, and the dialog carries on.
    settings->sync();
    if (settings->status() != QSettings::NoError)
        std::fprintf(stderr, "brvscan: cannot write the settings file %s\n",
                     qPrintable(settings->fileName()));
}

void SetParam::writeConfig(QString model)
{
    // Scan keys go under the model's own group; naming and export keys go to the shared groups.
    // All keys are overwritten.
    settings->beginGroup(model);
    writeKeys(scanKeys, false);
    settings->endGroup();
    settings->beginGroup(groupNames);
    writeKeys(nameKeys, false);
    settings->endGroup();
    settings->beginGroup(groupExport);
    writeKeys(exportKeys, false);
    settings->endGroup();
    syncSettings();
}

void SetParam::wirteDefaultConfig(QString model)
{
    settings->beginGroup(model + defaultSuffix);
    const QString stamp = settings->value(configVersion).toString();
    // The stamp is compared as a number: "103" matches.
    if (!stamp.isEmpty() && stamp.toInt() == configStamp) {
        settings->endGroup();
        return;
    }
    // When the default group is written, the model's own group is also overwritten with the
    // current widget values.
    settings->setValue(configVersion, QString::number(configStamp));
    writeKeys(scanKeys, false);
    settings->endGroup();
    // The naming and export groups belong to every model: a newly seen model only fills in
    // what is missing there and keeps what the user chose.
    settings->beginGroup(groupNames);
    writeKeys(nameKeys, true);
    settings->endGroup();
    settings->beginGroup(groupExport);
    writeKeys(exportKeys, true);
    settings->endGroup();
    settings->beginGroup(model);
    writeKeys(scanKeys, false);
    settings->endGroup();
    syncSettings();
}

void SetParam::loadConfig(QString group)
{
    // group is either the model name or the model name with the default suffix.
    settings->beginGroup(group);
    loadKeys(scanKeys);
    settings->endGroup();
    settings->beginGroup(groupNames);
    loadKeys(nameKeys);
    settings->endGroup();
    settings->beginGroup(groupExport);
    loadKeys(exportKeys);
    settings->endGroup();
}

// ---- device options ------------------------------------------------------------------------

void SetParam::opendevice(const char *, QString model)
{
    // Only the model is used; it also becomes the window title.
    model_name = model;
    setWindowTitle(model);
    GetDeviceParamValue(model);
}

void SetParam::reopendevice()
{
    // Sends every setting again when a device is open; the flag is set either way.
    if (device)
        setAllParam();
    reopendev = true;
}

void SetParam::GetDeviceParamValue(QString model)
{
    // With no device or no options, the function returns before the presets are set and before any
    // defaults are written or sent.
    const SANE_Int count = brvOptionCount(device);
    if (count == 0)
        return;

    for (SANE_Int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor *desc = sane_get_option_descriptor(device, i);
        // Options without a name are skipped. Names are compared in lower case, so "Mode" matches.
        if (!desc || !desc->name)
            continue;
        const QString name = QString::fromUtf8(desc->name).toLower();
        BrvOptionRange range;

        if (name == QLatin1String("mode")) {
            fillDeviceList(ui->mode, brvOptionStrings(desc), modePairs);
            // When the device lists no "Color", the list stays at its first entry, which an empty
            // combo makes current on its first addItem.
            const int at = indexOfWord(ui->mode, "Color");
            if (at >= 0)
                ui->mode->setCurrentIndex(at);
        } else if (name == QLatin1String("source")) {
            fillDeviceList(ui->source, brvOptionStrings(desc), sourcePairs);
            // The first of Automatic, Flatbed and ADF Front that the device offers is chosen. When
            // none is offered, setCurrentIndex(-1) leaves the list with no choice.
            int at = indexOfWord(ui->source, "Automatic");
            if (at < 0)
                at = indexOfWord(ui->source, "Flatbed");
            if (at < 0)
                at = indexOfWord(ui->source, "ADF Front");
            ui->source->setCurrentIndex(at);
        } else if (name == QLatin1String("rotate")) {
            fillDeviceList(ui->auto_rotate, brvOptionStrings(desc), rotatePairs);
            // Without a "None" word, the rotate list is left with no choice (-1).
            ui->auto_rotate->setCurrentIndex(indexOfWord(ui->auto_rotate, "None"));
        } else if (name == QLatin1String("auto-orientation-mode")) {
            fillDeviceList(ui->rotate_mode, brvOptionStrings(desc), orientationPairs);
            const int at = indexOfWord(ui->rotate_mode, "Quick");
            if (at >= 0)
                ui->rotate_mode->setCurrentIndex(at);
        } else if (name == QLatin1String("resolution")) {
            if (brvOptionRange(desc, &range))
                applyRange(ui->resolution, ui->resolution_box, range, range.step);
        } else if (name == QLatin1String("blank-page-threshold")) {
            if (brvOptionRange(desc, &range))
                applyRange(ui->blankpage_threshold, ui->spinBox, range, 1);
        } else if (name == QLatin1String("br-x")) {
            if (brvOptionRange(desc, &range)) {
                applyRange(ui->br_x, ui->br_x_box, range, 1);
                // Compared in the option's own units, so 296.9 mm never passes as 297.
                const SANE_Word a3Width = desc->type == SANE_TYPE_FIXED ? SANE_FIX(297.0) : 297;
                // Entry 3 goes only while the list has more than three entries, so a second device
                // step removes no further entry.
                if (range.rawMaximum < a3Width && ui->pagesize->count() > 3)
                    ui->pagesize->removeItem(3);
            }
        } else if (name == QLatin1String("br-y")) {
            if (brvOptionRange(desc, &range))
                applyRange(ui->br_y, ui->br_y_box, range, 1);
        } else if (name == QLatin1String("brightness")) {
            if (brvOptionRange(desc, &range))
                applyRange(ui->brightness_slider, ui->brightness_slider_value, range, 1);
        } else if (name == QLatin1String("contrast")) {
            if (brvOptionRange(desc, &range))
                applyRange(ui->contrast_slider, ui->contrast_slider_value, range, 1);
        } else if (name == QLatin1String("powersaving") || name == QLatin1String("poweroff")) {
            QString value;
            if (brvReadOptionText(device, i, desc, &value))
                (name == QLatin1String("powersaving") ? ui->powersaving : ui->poweroff)
                    ->setChecked(value.compare(QLatin1String("Enable"), Qt::CaseInsensitive)
                                 == 0);
        } else if (name == QLatin1String("powersaving-time")) {
            // 15 minutes unless a single-word read succeeds. The range is applied before setValue,
            // so the value is clamped to the device's range.
            int minutes = 15;
            SANE_Word word = 0;
            if (desc->size <= static_cast<SANE_Int>(sizeof(SANE_Word))
                && brvReadOptionWord(device, i, desc, &word))
                minutes = brvWordToUnits(desc->type, word);
            if (brvOptionRange(desc, &range))
                applyRange(ui->powersaving_time, nullptr, range, 1);
            ui->powersaving_time->setValue(minutes);
        } else if (name == QLatin1String("poweroff-time")) {
            if (brvOptionRange(desc, &range)) {
                // The device minimum is raised to 1 for the power-off time.
                range.minimum = 1;
                applyRange(ui->poweroff_time, nullptr, range, 1);
            }
        }
    }

    // Presets are set after the loop, in this order: wirteDefaultConfig stores them as the model's
    // defaults, loadConfig then lays the user's saved values over them, and setAllParam sends the
    // result.
    ui->pagesize->setCurrentIndex(2);
    ui->resolution_gengel_slide->setCurrentIndex(2);
    ui->resolution_gengel->setChecked(true);
    // pagesize gets its index before image_gengel is checked, so a toggle to checked copies that
    // size into br_x and br_y.
    ui->image_gengel->setChecked(true);
    ui->cropdeskewonoff->setCurrentIndex(1);
    // Crop and deskew start on (index 1), so the manual page area stays disabled.
    ui->image_set_widget->setEnabled(false);
    ui->filetype->setCurrentIndex(0);

    wirteDefaultConfig(model);
    loadConfig(model);
    setAllParam();
}

void SetParam::setAllParam()
{
    // Without a device nothing is sent.
    if (!device)
        return;
    const auto send = [this](const char *name, const QString &value) {
        // Each value goes by option name through brv_SetParam, which skips names the device lacks,
        // so one list serves models with fewer options. Statuses are ignored.
        brv_SetParam(name, value.toUtf8().constData());
    };
    const auto sendWord = [this](const char *name, const char *word) {
        // A null word, from a position outside its table, sends nothing.
        if (word)
            brv_SetParam(name, word);
    };
    const auto enable = [](const QAbstractButton *b) {
        return b->isChecked() ? QStringLiteral("Enable") : QStringLiteral("Disable");
    };
    const auto flag = [](const QAbstractButton *b) {
        return b->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    };
    const auto number = [](int v) { return QString::number(v); };

    // mode_value and source_value come from the change handlers, not from the lists at this
    // moment.
    if (ui->mode->currentIndex() >= 0)
        send("mode", mode_value);
    if (ui->source->currentIndex() >= 0)
        send("source", source_value);
    // resolution_value is empty until the slider first changes; until then the slider's value is
    // sent.
    send("resolution", resolution_value.isEmpty() ? number(ui->resolution->value())
                                                  : resolution_value);
    // getImageConfig reports this value instead of later slider edits.
    sentResolution = ui->resolution->value();
    resolution_cur = sentResolution;
    send("ultrasonic", enable(ui->ultrasonic));
    // With crop and deskew on, no page area is sent; the four crop adjustments are sent only when
    // the source list has exactly three entries.
    if (ui->cropdeskewonoff->currentIndex() != 0) {
        send("autocropdeskew", QStringLiteral("1"));
        if (ui->source->count() == 3) {
            send("crop-adjust-top", QStringLiteral("-1"));
            send("crop-adjust-bottom", QStringLiteral("-1"));
            send("crop-adjust-left", QStringLiteral("-2"));
            send("crop-adjust-right", QStringLiteral("0"));
        }
    } else {
        // Whole units, scaled by brvSetOptionText for fixed options: "210" becomes the word
        // 13762560.
        send("br-x", number(ui->br_x->value()));
        send("br-y", number(ui->br_y->value()));
        send("autocropdeskew", QStringLiteral("0"));
    }
    send("color-register", flag(ui->redhead));
    // The six auto-color options are sent only when the fourth entry of the mode list is chosen.
    if (ui->mode->currentIndex() == 3) {
        sendWord("auto-color-front-noncolor-mode",
                 tableWord(autoNocolorWords, ui->acd_nocolor_mode_front->currentIndex()));
        send("auto-color-front-sensitivity", number(ui->acd_sensitivity_front->value()));
        sendWord("auto-color-front-mode",
                 tableWord(autoColorDetectionWords, ui->acd_mode_front->currentIndex()));
        sendWord("auto-color-back-noncolor-mode",
                 tableWord(autoNocolorWords, ui->acd_nocolor_mode_back->currentIndex()));
        send("auto-color-back-sensitivity", number(ui->acd_sensitivity_back->value()));
        sendWord("auto-color-back-mode",
                 tableWord(autoColorDetectionWords, ui->acd_mode_back->currentIndex()));
    }
    send("brightness", number(ui->brightness_slider->value()));
    send("contrast", number(ui->contrast_slider->value()));
    send("blank-page-removal", flag(ui->remove_blankpage));
    send("blank-page-threshold", number(ui->blankpage_threshold->value()));
    // The device words of the rotate lists are sent, not their shown texts.
    if (ui->rotate_mode->currentIndex() >= 0)
        send("auto-orientation-mode", entryWord(ui->rotate_mode));
    if (ui->auto_rotate->currentIndex() >= 0)
        send("rotate", entryWord(ui->auto_rotate));
    send("powersaving", enable(ui->powersaving));
    send("powersaving-time", number(ui->powersaving_time->value()));
    send("poweroff", enable(ui->poweroff));
    send("poweroff-time", number(ui->poweroff_time->value()));
}

SANE_Status SetParam::brv_SetParam(const char *name, const char *value)
{
    // Without a device this reports success.
    if (!device)
        return SANE_STATUS_GOOD;
    SANE_Status countStatus = SANE_STATUS_GOOD;
    // A missing option returns the count's status, so it is no failure unless counting failed.
    const SANE_Int index = brvFindOption(device, name, &countStatus);
    if (index < 0)
        return countStatus;
    const SANE_Option_Descriptor *desc = sane_get_option_descriptor(device, index);
    if (!desc)
        return countStatus;
    const SANE_Status status = brvSetOptionText(device, index, desc, value);
    // A button or group option is reported with the count's status instead of as unsupported.
    return status == SANE_STATUS_UNSUPPORTED ? countStatus : status;
}

// ---- handlers ------------------------------------------------------------------------------

void SetParam::on_mode_currentIndexChanged(const QString &)
{
    // Any word other than Color, Gray or Lineart counts as auto detection. "Gray", for example,
    // turns off color_register, redhead, groupBox_bc and both auto-detection boxes.
    mode_value = entryWord(ui->mode);
    const bool color = mode_value.compare(QLatin1String("Color"), Qt::CaseInsensitive) == 0;
    const bool mono = mode_value.compare(QLatin1String("Gray"), Qt::CaseInsensitive) == 0
                      || mode_value.compare(QLatin1String("Lineart"), Qt::CaseInsensitive) == 0;
    const bool autoDetect = !color && !mono;
    ui->groupBox_front_autodetection->setEnabled(autoDetect);
    ui->groupBox_back_autodetection->setEnabled(autoDetect);
    ui->color_register->setEnabled(!mono);
    ui->redhead->setEnabled(color);
    ui->groupBox_bc->setEnabled(!mono);
}

void SetParam::on_source_currentIndexChanged(const QString &)
{
    // Clearing the list reports index -1; source_value then keeps its last word.
    if (ui->source->currentIndex() >= 0)
        source_value = entryWord(ui->source);
}

// Writes the process-wide page count on every change.
void SetParam::on_page_to_scan_valueChanged(int value)
{
    ::page_to_scan = value;
}

void SetParam::setsolution(int value)
{
    // Kept as text for setAllParam.
    resolution_value = QString::number(value);
}

// In preset mode the slider is disabled and the preset list drives it through set_resolution;
// turning the mode on applies the current preset at once.
void SetParam::on_resolution_gengel_toggled(bool checked)
{
    ui->resolution->setEnabled(!checked);
    ui->resolution_box->setEnabled(!checked);
    ui->resolution_gengel_slide->setEnabled(checked);
    followChoice(ui->resolution_gengel_slide, this, SLOT(set_resolution(QString)), checked);
    if (checked)
        set_resolution(ui->resolution_gengel_slide->currentText());
}

void SetParam::set_resolution(const QString &text)
{
    // "300" gives 300; text that is not a number gives 0, which the slider raises to its minimum.
    ui->resolution->setValue(text.toInt());
}

void SetParam::on_image_gengel_toggled(bool checked)
{
    // The page size presets work the same way: while on, the manual width and height are locked
    // and the size list drives them.
    for (QWidget *w : {static_cast<QWidget *>(ui->br_x), static_cast<QWidget *>(ui->br_x_box),
                       static_cast<QWidget *>(ui->br_y), static_cast<QWidget *>(ui->br_y_box)})
        w->setEnabled(!checked);
    ui->pagesize->setEnabled(checked);
    followChoice(ui->pagesize, this, SLOT(set_pagesize(QString)), checked);
    if (checked)
        set_pagesize(ui->pagesize->currentText());
}

void SetParam::set_pagesize(const QString &text)
{
    // Width and height in whole units, portrait: A4 gives 210 × 297. Unknown names leave br_x and
    // br_y as they are.
    static const struct {
        const char *name;
        int width;
        int height;
    } sizes[] = {{"A4", 210, 297}, {"A5", 148, 210}, {"A6", 105, 148}, {"A3", 297, 420}};
    for (const auto &s : sizes) {
        if (text.compare(QLatin1String(s.name), Qt::CaseInsensitive) == 0) {
            ui->br_x->setValue(s.width);
            ui->br_y->setValue(s.height);
            return;
        }
    }
}

void SetParam::on_cropdeskewonoff_currentIndexChanged(int index)
{
    // The manual page area is editable only while crop and deskew are off (index 0).
    ui->image_set_widget->setEnabled(index == 0);
}

void SetParam::ensureCommandLineFileTypes()
{
    static const char *const types[] = {"jpg", "bmp", "tiff", "pdf", "ofd"};
    // The item count is the index of the next type, so a list of three entries gains "pdf" and
    // "ofd".
    while (ui->filetype->count() < 5)
        ui->filetype->addItem(QLatin1String(types[ui->filetype->count()]));
}

void SetParam::on_filetype_currentIndexChanged(int index)
{
    // In the command-line mode only index 4 is accepted. The reset to 4 re-enters this handler,
    // which then returns at once.
    if (!brvCommandLineMode() || index >= 4)
        return;
    QMessageBox::critical(nullptr, tr("提示"), tr("当前模式仅支持ofd格式"), QMessageBox::Ok);
    ensureCommandLineFileTypes();
    ui->filetype->setCurrentIndex(4);
}

void SetParam::on_auto_rotate_currentIndexChanged(const QString &)
{
    // The orientation mode is editable only while the rotate word is Auto Orientation.
    ui->rotate_mode->setEnabled(
        entryWord(ui->auto_rotate).compare(QLatin1String("Auto Orientation"), Qt::CaseInsensitive)
        == 0);
}

void SetParam::on_powersaving_time_valueChanged(int value)
{
    ui->powersaving_value->setText(QString::number(value));
    // Power-off never comes before power saving: raising the saving time pushes the power-off time
    // up with it.
    if (value > ui->poweroff_time->value())
        ui->poweroff_time->setValue(value);
}

void SetParam::on_poweroff_time_valueChanged(int value)
{
    ui->poweroff_value->setText(QString::number(value));
    // A power-off time below the saving time is set back to it; the re-entrant call then passes
    // the check.
    if (value < ui->powersaving_time->value())
        ui->poweroff_time->setValue(ui->powersaving_time->value());
}

void SetParam::on_image_num_length_currentIndexChanged(int index)
{
    // maximum is 10^(index+1), with index kept to 0..4: index 2 gives 1000 and a largest start
    // number of 999; index -1 gives 9.
    int maximum = 1;
    for (int i = 0; i <= qBound(0, index, 4); ++i)
        maximum *= 10;
    ui->start_number->setMaximum(maximum - 1);
}

void SetParam::on_saveas_select_path_clicked()
{
    // Empty on cancel, and the field is left alone; a chosen folder ends in "/".
    const QString folder = folder_dialog.choose(tr("浏览文件夹"));
    if (folder.isEmpty())
        return;
    ui->saveas_filepath->setText(folder);
    ui->saveas_filepath->setToolTip(folder);
}

void SetParam::on_sure_clicked()
{
    QString fragment;
    // A name with a forbidden character keeps the dialog open; nothing is saved or sent.
    if (!fileNameFormatIsEnabled(ui->name_before->text(), namePrefixForbidden(), fragment)) {
        ui->tabWidget->setCurrentIndex(3);
        QMessageBox::information(nullptr, tr("提示"), tr("文件名字不能含有%1").arg(fragment),
                                 QMessageBox::Ok);
        ui->tabWidget->setCurrentIndex(4);
        return;
    }
    if (!fileNameFormatIsEnabled(ui->creat_floder_str->text(), subfolderForbidden(), fragment)) {
        ui->tabWidget->setCurrentIndex(3);
        QMessageBox::information(nullptr, tr("提示"), tr("文件夹名字不能含有%1").arg(fragment),
                                 QMessageBox::Ok);
        ui->tabWidget->setCurrentIndex(4);
        return;
    }
    // Prefix and suffix of exported files are checked here, where they are typed: a name that
    // fails would otherwise be replaced unseen at the next export.
    for (const QLineEdit *field : {ui->saveas_name_before, ui->saveas_name_after}) {
        if (!fileNameFormatIsEnabled(field->text(), namePrefixForbidden(), fragment)) {
            ui->tabWidget->setCurrentIndex(3);
            QMessageBox::information(nullptr, tr("提示"), tr("文件名字不能含有%1").arg(fragment),
                                     QMessageBox::Ok);
            return;
        }
    }
    // Hidden first, then saved, then sent. hide() sends no close event, so closeEvent does not
    // reload over the accepted values.
    hide();
    writeConfig(model_name);
    setAllParam();
}

void SetParam::on_cancel_clicked()
{
    // close() goes through closeEvent, which reloads the saved values and drops the edits.
    close();
}

void SetParam::on_defaultconfig_clicked()
{
    // Shows the default group's values in the widgets only; they are saved and sent once the user
    // confirms.
    loadConfig(model_name + defaultSuffix);
}

void SetParam::closeEvent(QCloseEvent *event)
{
    // Every close brings back the last saved values, so unconfirmed edits never last past the
    // dialog.
    loadConfig(model_name);
    event->accept();
}

// ---- getters -------------------------------------------------------------------------------

QString SetParam::checkedText(const QString &text, const QString &forbidden,
                              const QString &fallback) const
{
    QString fragment;
    // The fallback is returned when the text holds a forbidden character.
    return fileNameFormatIsEnabled(text, forbidden, fragment) ? text : fallback;
}

bool SetParam::showWarning()
{
    return ui->start_num_checkBox_tip->isChecked();
}

void SetParam::getNameFormat(bool &subfolder, QString &subfolderName, QString &prefix, bool &date,
                             bool &time, int &digits, int &startNumber, bool &overwrite)
{
    subfolder = ui->creat_chlid_floder->isChecked();
    subfolderName = checkedText(ui->creat_floder_str->text(), subfolderForbidden(), QString());
    // A prefix with a forbidden character becomes "IMAGE".
    prefix = checkedText(ui->name_before->text(), namePrefixForbidden(), QStringLiteral("IMAGE"));
    date = ui->image_date->isChecked();
    time = ui->image_time->isChecked();
    // Digits come from the list's text, e.g. "4" gives 4; 0 means no number.
    digits = ui->image_number->isChecked() ? ui->image_num_length->currentText().toInt() : 0;
    startNumber = ui->start_num_checkBox->isChecked() ? ui->start_number->value() : 0;
    overwrite = ui->image_cover->isChecked();
}

void SetParam::getImageConfig(bool &removeGrey, int &fileType, int &colorCorrection,
                              bool &blackBorder, int &borderWidth, int &resolution)
{
    removeGrey = ui->autormgray->isChecked();
    fileType = ui->filetype->currentIndex();
    colorCorrection = ui->color_register->currentIndex();
    blackBorder = ui->black_border->isChecked();
    borderWidth = ui->bwboder_width->value();
    // The scanner works at the resolution it was sent, not at an unconfirmed slider edit.
    resolution = sentResolution >= 0 ? sentResolution : ui->resolution->value();
}

void SetParam::getExportFormat(QString &prefix, int &digits, QString &suffix, QString &folder)
{
    // A prefix with a forbidden character becomes "File"; a suffix with one becomes empty.
    prefix = checkedText(ui->saveas_name_before->text(), namePrefixForbidden(),
                         QStringLiteral("File"));
    digits = ui->saveas_number->isChecked() ? ui->saveas_num_length->currentText().toInt() : 0;
    suffix = checkedText(ui->saveas_name_after->text(), namePrefixForbidden(), QString());
    folder = ui->saveas_filepath->text();
}

void SetParam::setExportFormat(QString prefix, int digits, QString suffix, QString folder,
                               int afterExport)
{
    ui->saveas_name_before->setText(prefix);
    ui->saveas_number->setChecked(digits > 0);
    // n digits selects entry n - 1; a count outside the list leaves it as it is.
    if (digits > 0 && digits <= ui->saveas_num_length->count())
        ui->saveas_num_length->setCurrentIndex(digits - 1);
    ui->saveas_name_after->setText(suffix);
    ui->saveas_filepath->setText(folder);
    // A value outside the list leaves the choice unchanged.
    if (afterExport >= 0 && afterExport < ui->checkBox_delimg->count())
        ui->checkBox_delimg->setCurrentIndex(afterExport);
}

bool SetParam::getIsOrNotRecheck()
{
    return ui->saveas_recheck->isChecked();
}

int SetParam::getExportDelImageConfig()
{
    // The list position itself is the setting.
    return ui->checkBox_delimg->currentIndex();
}

bool SetParam::getAutoSaveImageConfig()
{
    return ui->checkBox_autosave->isChecked();
}
