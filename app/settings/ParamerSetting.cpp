// The generic option panel: fixed rows, the detail pages built from a device's option
// descriptors, and the slots that send a widget's new value to its option.
#include "ParamerSetting.h"

#include "SaneOption.h"
#include "globals.h"

#include <QComboBox>
#include <QDebug>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QToolBox>
#include <QVBoxLayout>
#include <limits>

// Each map is keyed by SANE option number. getsetting writes an entry again on each run, replacing
// the older widget at that number. The QPointer turns null once its widget is destroyed, so a
// stale entry matches no sender.
QMap<int, QPointer<QComboBox>> scaner_option;
QMap<int, QPointer<QSlider>> scaner_option_int;
QMap<int, QPointer<QGridLayout>> sane_type_group;
QMap<QString, QString> scaner_map;

namespace {

// A two-way link between slider and spin box. Each side's valueChanged sets the other, and
// setValue emits nothing when the value is unchanged, which ends the round trip after one step.
// Each widget also clamps the value to its own range.
void pairSliderAndBox(QSlider *slider, QSpinBox *box)
{
    QObject::connect(slider, &QSlider::valueChanged, box, &QSpinBox::setValue);
    QObject::connect(box, QOverload<int>::of(&QSpinBox::valueChanged), slider, &QSlider::setValue);
}

// Linear search by value that maps the widget that emitted a signal back to its option number.
// Null entries are skipped, and the result is -1 when there is no sender (a direct call) or the
// widget is not in the map.
template <typename Widget>
int optionOf(const QMap<int, QPointer<Widget>> &map, const QObject *sender)
{
    if (!sender)
        return -1;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        if (it.value() && it.value() == sender)
            return it.key();
    return -1;
}

// Result of the sender lookup: a number of -1 or a null desc means there is nothing to set.
struct SenderOption {
    SANE_Handle handle = nullptr;
    int number = -1;
    const SANE_Option_Descriptor *desc = nullptr;
};

// The option the changed widget `sender` stands for on the device `h`; `desc` stays null unless
// the option is there with the type the widget sets.
template <typename Widget>
SenderOption senderOption(const QMap<int, QPointer<Widget>> &map, const QObject *sender,
                          SANE_Handle h, SANE_Value_Type type)
{
    SenderOption option{h, optionOf(map, sender), nullptr};
    if (option.number < 0 || !h)
        return option;
    // The descriptor is fetched from the device on every change. Checking its type keeps an int
    // slot from writing an option the device describes as fixed, and the reverse.
    const SANE_Option_Descriptor *desc = sane_get_option_descriptor(h, option.number);
    if (desc && desc->type == type)
        option.desc = desc;
    return option;
}

} // namespace

// detailWidget starts without a parent and hidden. getsetting puts it into mainLayout, and until
// then the destructor must delete it.
ParamerSetting::ParamerSetting(QWidget *parent) : QDialog(parent)
{
    baseWidget = new QWidget(this);
    detailWidget = new QWidget;
    detailWidget->hide();
    detailLayout = new QHBoxLayout(detailWidget);
    scanerLabel = new QLabel(tr("扫描仪:"), baseWidget);
    scanerList = new QComboBox(baseWidget);
    scanerList->setFixedWidth(150);
    moreButton = new QPushButton(tr("更多设置"), baseWidget);
    closeButton = new QPushButton(tr("关闭"), baseWidget);
    mainLayout = new QVBoxLayout(this);
    // With a fixed size constraint the dialog follows its layout's size hint, so showing or hiding
    // the detail pages grows or shrinks the window.
    mainLayout->setSizeConstraint(QLayout::SetFixedSize);
    mainLayout->setSpacing(10);
    modeList = new QComboBox(baseWidget);
    sourceList = new QComboBox(baseWidget);
    resolutionLabel = new QLabel(QStringLiteral("resolution:"), baseWidget);
    resolutionSlider = new QSlider(Qt::Horizontal, baseWidget);
    resolutionBox = new QSpinBox(baseWidget);
    pairSliderAndBox(resolutionSlider, resolutionBox);

    auto *grid = new QGridLayout;
    grid->addWidget(scanerLabel, 0, 0);
    grid->addWidget(scanerList, 0, 1, 1, 13);
    grid->addWidget(new QLabel(QStringLiteral("mode:"), baseWidget), 1, 0);
    grid->addWidget(modeList, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("source:"), baseWidget), 2, 0);
    grid->addWidget(sourceList, 2, 1);
    grid->addWidget(resolutionLabel, 3, 0);
    grid->addWidget(resolutionSlider, 3, 1);
    grid->addWidget(resolutionBox, 3, 2);
    grid->addWidget(moreButton, 4, 1);
    grid->addWidget(closeButton, 4, 2);
    auto *baseLayout = new QVBoxLayout(baseWidget);
    baseLayout->addLayout(grid);
    baseLayout->addStretch();
    mainLayout->addWidget(baseWidget);

    setWindowTitle(QStringLiteral("ParamerSetting Dialog"));
    connect(moreButton, &QPushButton::clicked, this, &ParamerSetting::slotParamerSetting);
    connect(closeButton, &QPushButton::clicked, this, &ParamerSetting::quitParamerSetting);
}

// Once added to mainLayout, detailWidget belongs to the dialog and Qt deletes it. Only the panel's
// own handle is closed here; the process-wide one is left open.
ParamerSetting::~ParamerSetting()
{
    if (!detailAdded)
        delete detailWidget;
    if (ownHandle)
        sane_close(ownHandle);
}

QComboBox *ParamerSetting::getscaner()
{
    return scanerList;
}

QWidget *ParamerSetting::getdetailWidget()
{
    return detailWidget;
}

SANE_Handle ParamerSetting::handle() const
{
    // Prefers the device the panel opened itself, otherwise the process-wide `device`, read
    // through load().
    return ownHandle ? ownHandle : device.load();
}

void ParamerSetting::update_ui(const char *s)
{
    if (!s)
        return;
    // `s` holds names separated by newlines, read as Latin-1. Empty pieces from doubled or
    // trailing newlines are dropped, so "a\nb\n" adds "a" and "b". Names already in the list are
    // added again.
    const QStringList names = QString::fromLatin1(s).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &name : names)
        scanerList->addItem(name);
}

void ParamerSetting::delete_scaner_source(QString name)
{
    // Walks backwards so that removing an entry does not shift the indices still to be visited.
    // Every entry with that text is removed.
    for (int i = scanerList->count() - 1; i >= 0; --i)
        if (scanerList->itemText(i) == name)
            scanerList->removeItem(i);
}

void ParamerSetting::slotParamerSetting()
{
    // Toggles the detail pages and relabels the button to match.
    if (detailWidget->isHidden()) {
        detailWidget->show();
        moreButton->setText(tr("折叠设置"));
    } else {
        detailWidget->hide();
        moreButton->setText(tr("更多设置"));
    }
}

void ParamerSetting::quitParamerSetting()
{
    // The detail pages go hidden with the dialog, so the next show starts with them folded.
    detailWidget->hide();
    hide();
}

void ParamerSetting::moresetting(bool enable)
{
    // Inverted: passing true disables the More button.
    moreButton->setEnabled(!enable);
}

// Builds one row of label, slider and spin box, parented to the grid's page, each at least 27 px
// high. The box takes the slider's value after the slider has clamped it, so an out-of-range
// current value shows clamped in both. The slider is returned for the caller to connect.
void ParamerSetting::addRangeRow(QGridLayout *grid, int row, const QString &label, int minimum,
                                 int maximum, int value, QSlider **slider)
{
    QWidget *page = grid->parentWidget();
    auto *name = new QLabel(label, page);
    auto *s = new QSlider(Qt::Horizontal, page);
    auto *box = new QSpinBox(page);
    for (QWidget *w : {static_cast<QWidget *>(name), static_cast<QWidget *>(s),
                       static_cast<QWidget *>(box)})
        w->setMinimumHeight(27);
    s->setRange(minimum, maximum);
    box->setRange(minimum, maximum);
    s->setSingleStep(1);
    s->setValue(value);
    box->setValue(s->value());
    pairSliderAndBox(s, box);
    grid->addWidget(name, row, 0);
    grid->addWidget(s, row, 1);
    grid->addWidget(box, row, 2);
    *slider = s;
}

// An empty name only hides the pages. Any other name adds a new tool box to the detail layout and
// fills it with one page per option group.
void ParamerSetting::getsetting(QString name)
{
    if (name.isEmpty()) {
        detailWidget->hide();
        return;
    }
    toolBox = new QToolBox(detailWidget);
    detailLayout->addWidget(toolBox);

    // Only a device the panel opens itself is held here: the scan thread and the settings
    // dialog keep working with the process-wide handle.
    const QString saneName = scaner_map.key(name);
    if (!saneName.isEmpty()) {
        // Any device opened by an earlier call is closed first, so the panel holds at most one
        // handle.
        if (ownHandle) {
            sane_close(ownHandle);
            ownHandle = nullptr;
        }
        SANE_Handle opened = nullptr;
        if (sane_open(saneName.toUtf8().constData(), &opened) == SANE_STATUS_GOOD)
            ownHandle = opened;
        else
            qDebug() << "ParamerSetting: cannot open" << saneName;
    }

    // When a SANE name was found but could not be opened, h stays null and no rows are built; the
    // shared handle is used only when no name was found.
    const SANE_Handle h = (saneName.isEmpty() || ownHandle) ? handle() : nullptr;
    // Option 2 must be described before the options are counted; otherwise the count is 0 and the
    // loop builds nothing.
    const SANE_Int count = h && sane_get_option_descriptor(h, 2) ? brvOptionCount(h) : 0;
    qDebug() << "ParamerSetting: option count" << count;

    // row is the grid row on the current group page. It restarts at 1 on each new page, and
    // skipped descriptors and the "Scan mode" group still advance it.
    int row = 1;
    int groupNumber = 0;
    QGridLayout *grid = nullptr;
    // Option 0 is the option count itself, so the descriptors start at 1.
    for (SANE_Int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor *desc = sane_get_option_descriptor(h, i);
        if (!desc) {
            ++row;
            continue;
        }
        const QString optionName = QString::fromUtf8(desc->name ? desc->name : "");

        if (desc->type == SANE_TYPE_GROUP) {
            const QString title = QString::fromUtf8(desc->title ? desc->title : "");
            qDebug() << "ParamerSetting: group" << title;
            // The "Scan mode" group gets no page. Its mode, source and resolution go to the fixed
            // rows, while any other option in it lands on the previous group's page, or nowhere
            // when no page exists yet (grid is null).
            if (title != QLatin1String("Scan mode")) {
                ++groupNumber;
                auto *box = new QGroupBox;
                grid = new QGridLayout(box);
                grid->setSpacing(10);
                grid->setContentsMargins(0, 0, 0, 0);
                grid->setAlignment(Qt::AlignLeft);
                // tr looks up a translation of the device's group title and falls back to the
                // title itself.
                toolBox->addItem(box, tr(title.toUtf8().constData()));
                // Group numbers start at 1 and count only the pages made.
                sane_type_group[groupNumber] = grid;
                row = 1;
                continue;
            }
            ++row;
            continue;
        }

        if (desc->constraint_type == SANE_CONSTRAINT_STRING_LIST) {
            const QStringList words = brvOptionStrings(desc);
            QComboBox *box = nullptr;
            // mode and source reuse the fixed combos. Other string-list options get a labelled
            // combo, 100 px wide, on the current page.
            if (optionName == QLatin1String("mode"))
                box = modeList;
            else if (optionName == QLatin1String("source"))
                box = sourceList;
            else if (grid) {
                auto *page = grid->parentWidget();
                grid->addWidget(new QLabel(optionName, page), row, 0);
                box = new QComboBox(page);
                box->setFixedWidth(100);
                grid->addWidget(box, row, 1);
            }
            // Only string options are filled; brvOptionStrings gives an empty list for any other
            // type.
            if (box && desc->type == SANE_TYPE_STRING) {
                box->clear();
                box->addItems(words);
                QString current;
                brvReadOptionText(h, i, desc, &current);
                // When the current value is not in the list, or the read failed and left it empty,
                // indexOf gives -1 and the first entry is shown.
                box->setCurrentIndex(qMax(0, words.indexOf(current)));
                // Registered so that set_string_option can find the option number from the combo.
                // UniqueConnection keeps the reused fixed combos from being connected again on a
                // later run.
                scaner_option[i] = box;
                connect(box, &QComboBox::textActivated, this, &ParamerSetting::set_string_option,
                        Qt::UniqueConnection);
            }
        } else if (desc->constraint_type == SANE_CONSTRAINT_RANGE && desc->constraint.range
                   && brvOptionIsSingleWord(desc)
                   && (desc->type == SANE_TYPE_INT || desc->type == SANE_TYPE_FIXED)) {
            BrvOptionRange range;
            brvOptionRange(desc, &range);
            SANE_Word word = 0;
            brvReadOptionWord(h, i, desc, &word);
            // Fixed options become whole units by truncation. Example: SANE_FIX(215.9) is the word
            // 14149222, which divides by 65536 to 215.
            const int value = brvWordToUnits(desc->type, word);
            qDebug() << "ParamerSetting:" << optionName << range.minimum << range.maximum << value;
            // Only an int option named "resolution" drives the fixed resolution row; a fixed one
            // gets a row of its own on the page.
            if (desc->type == SANE_TYPE_INT && optionName == QLatin1String("resolution")) {
                resolutionSlider->setRange(range.minimum, range.maximum);
                resolutionBox->setRange(range.minimum, range.maximum);
                resolutionSlider->setSingleStep(range.step);
                // The device's quantum becomes the slider's single step; the spin box keeps a step
                // of 1.
                resolutionSlider->setValue(value);
                scaner_option_int[i] = resolutionSlider;
                connect(resolutionSlider, &QSlider::valueChanged, this,
                        &ParamerSetting::set_int_option, Qt::UniqueConnection);
            } else if (grid) {
                QSlider *slider = nullptr;
                addRangeRow(grid, row, optionName, range.minimum, range.maximum, value, &slider);
                scaner_option_int[i] = slider;
                // Int sliders send their value as the word itself; fixed sliders go to
                // set_fix_option, which scales back to a fixed word.
                if (desc->type == SANE_TYPE_INT)
                    connect(slider, &QSlider::valueChanged, this, &ParamerSetting::set_int_option);
                else
                    connect(slider, &QSlider::valueChanged, this, &ParamerSetting::set_fix_option);
            }
        }
        ++row;
    }

    // The detail widget is added to the dialog's layout only once, however often the pages are
    // rebuilt.
    if (!detailAdded) {
        mainLayout->addWidget(detailWidget);
        detailAdded = true;
    }
    detailWidget->hide();
}

void ParamerSetting::set_string_option(QString text)
{
    // The combo text sent is the device's own word, since these combos are filled straight from
    // the constraint list.
    const SenderOption option = senderOption(scaner_option, sender(), handle(), SANE_TYPE_STRING);
    if (option.desc)
        brvSetOptionText(option.handle, option.number, option.desc, text.toUtf8().constData());
}

void ParamerSetting::set_int_option(int value)
{
    // Sends the slider value as the option's word, unchanged.
    const SenderOption option = senderOption(scaner_option_int, sender(), handle(), SANE_TYPE_INT);
    if (option.desc)
        brvSetOptionWord(option.handle, option.number, option.desc, value);
}

void ParamerSetting::set_fix_option(int value)
{
    const SenderOption option = senderOption(scaner_option_int, sender(), handle(), SANE_TYPE_FIXED);
    if (!option.desc)
        return;
    // Whole units to a fixed word: 210 becomes 210 * 65536 = 13762560. Multiplying in long long
    // cannot overflow for an int, and the clamp keeps e.g. 40000 (2621440000) at the largest
    // SANE_Word instead of wrapping.
    const long long word = static_cast<long long>(value) * (1 << SANE_FIXED_SCALE_SHIFT);
    brvSetOptionWord(option.handle, option.number, option.desc,
                     static_cast<SANE_Word>(qBound<long long>(
                         std::numeric_limits<SANE_Word>::min(), word,
                         std::numeric_limits<SANE_Word>::max())));
}
