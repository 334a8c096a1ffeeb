// Sizes a fixed-size window for the font in use (see WindowFit.h). The forms are drawn for the
// usual font; at 120 or 144 dpi their texts and fields grow while the places and sizes the forms
// give them do not, so texts are cut and layouts squeeze rows into slivers.
#include "WindowFit.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <QtMath>

namespace {

bool fixedInSize(const QWidget *w)
{
    return w->minimumSize() == w->maximumSize() && w->maximumWidth() < QWIDGETSIZE_MAX
           && w->maximumHeight() < QWIDGETSIZE_MAX;
}

int inkHeight(const QWidget *w, const QString &text)
{
    return w->fontMetrics().tightBoundingRect(text).height();
}

// What a widget's own text, icon or rows need at the font in use; an invalid size when it has
// nothing of its own to hold. A text needs room for its glyphs: the forms give their rows less
// than a line of the font with its leading, and a full-width colon ends in blank space.
QSize contentNeed(const QWidget *w)
{
    if (w->layout())
        return w->minimumSizeHint();
    const QStyle *style = w->style();
    const int frame = 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, w);
    if (auto *button = qobject_cast<const QPushButton *>(w)) {
        // Measured by text and margins: the style would ask 80 pixels of any button with a
        // text, more than the forms give their short-texted buttons at any font.
        if (button->text().isEmpty())
            return {};
        QSize text(w->fontMetrics().size(Qt::TextShowMnemonic, button->text()).width(), inkHeight(w, button->text()));
        if (!button->icon().isNull())
            text = QSize(text.width() + button->iconSize().width() + 4,
                         qMax(text.height(), button->iconSize().height()));
        const int margin = style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, w);
        return QSize(text.width() + margin + frame, text.height() + frame);
    }
    if (auto *label = qobject_cast<const QLabel *>(w)) {
        if (label->text().isEmpty())
            return {};
        if (label->wordWrap())
            return QSize(w->width(), label->heightForWidth(w->width()));
        if (label->text().contains(QLatin1Char('\n')) || Qt::mightBeRichText(label->text()))
            return label->sizeHint();
        const QRect ink = w->fontMetrics().tightBoundingRect(label->text());
        const QMargins margins = label->contentsMargins();
        return QSize(ink.right() + 1 + margins.left() + margins.right() + 2 * label->margin(),
                     ink.height() + margins.top() + margins.bottom() + 2 * label->margin());
    }
    if (qobject_cast<const QCheckBox *>(w) || qobject_cast<const QRadioButton *>(w))
        return QSize(w->sizeHint().width(),
                     qMax(inkHeight(w, static_cast<const QAbstractButton *>(w)->text()),
                          style->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, w)));
    const QSize hint = w->minimumSizeHint();
    if (!hint.isValid())
        return {};
    if (qobject_cast<const QLineEdit *>(w) || qobject_cast<const QComboBox *>(w)
        || qobject_cast<const QAbstractSpinBox *>(w))
        return QSize(hint.width(), inkHeight(w, QStringLiteral("国Ag")) + frame);
    return QSize(hint.width(), 0);
}

// The factor by which a widget at a fixed place must grow to hold its content.
qreal growth(const QWidget *w)
{
    const QSize need = contentNeed(w);
    if (!need.isValid() || w->width() <= 0 || w->height() <= 0)
        return 1.0;
    return qMax(qreal(need.width()) / w->width(), qreal(need.height()) / w->height());
}

// Widgets of the form that their parent does not lay out: they sit at the place and size the
// form gave them. The parts of a compound widget (a list's viewport, a spin box's field) are
// placed by the compound itself.
bool placedByForm(const QWidget *w, const QWidget *window)
{
    const QWidget *parent = w->parentWidget();
    if (!parent || parent->layout())
        return false;
    for (const QWidget *p = parent; p != window; p = p->parentWidget()) {
        const QMetaObject *kind = p->metaObject();
        if (kind != &QWidget::staticMetaObject && kind != &QGroupBox::staticMetaObject
            && kind != &QFrame::staticMetaObject)
            return false;
    }
    return true;
}

QRect scaled(const QRect &r, qreal factor)
{
    const int left = qRound(r.left() * factor);
    const int top = qRound(r.top() * factor);
    return QRect(left, top, qRound((r.left() + r.width()) * factor) - left,
                 qRound((r.top() + r.height()) * factor) - top);
}

// The desktop area that windows may take (panels and docks left out) on the screen the window
// is on, or is to appear on.
QRect availableArea(const QWidget *window)
{
    QScreen *screen = window->windowHandle() ? window->windowHandle()->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::screenAt(window->geometry().center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// The window manager's frame around the window: as it is once the window has been shown, and a
// title bar and border of the style's size before.
QMargins frameOf(const QWidget *window)
{
    if (window->windowHandle() && window->isVisible())
        return window->windowHandle()->frameMargins();
    const int border = window->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, window);
    const int title = window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window);
    return QMargins(border, title + border, border, border);
}

// The room the window itself (its frame left out) has on the screen; invalid without a screen.
QSize roomFor(const QWidget *window)
{
    const QRect area = availableArea(window);
    if (!area.isValid())
        return {};
    const QMargins frame = frameOf(window);
    return QSize(area.width() - frame.left() - frame.right(), area.height() - frame.top() - frame.bottom());
}

// Moves the window's content (its layout and the widgets placed in it) into a widget of `size`
// inside a scroll area that fills the window, and fixes the window at the content's size with
// scroll bars, bounded by `room`.
void scrollContent(QWidget *window, QSize size, QSize room)
{
    auto *content = new QWidget;
    if (QLayout *layout = window->layout())
        content->setLayout(layout);
    for (QObject *child : window->children()) {
        auto *w = qobject_cast<QWidget *>(child);
        if (!w || w->isWindow() || w == content)
            continue;
        const bool hidden = w->isHidden();
        w->setParent(content);
        w->setVisible(!hidden);
    }
    content->setMinimumSize(size);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("brvScreenFit"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);
    auto *frame = new QVBoxLayout(window);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(scroll);
    const int bar = window->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll);
    QSize fitted = size;
    if (fitted.height() > room.height())
        fitted.rwidth() += bar;
    if (fitted.width() > room.width())
        fitted.rheight() += bar;
    window->setFixedSize(fitted.boundedTo(room));
}

} // namespace

void brvPlaceOnScreen(QWidget *window)
{
    const QRect area = availableArea(window);
    if (!area.isValid())
        return;
    const QMargins frame = frameOf(window);
    window->resize(window->size().boundedTo(roomFor(window)).expandedTo(window->minimumSize()));
    // Centred by its own size; the frame, put at the window's place before it is first shown,
    // is then moved in as far as it would stand out at the right or the bottom.
    const QSize size = window->size();
    const int x = qMin((area.width() - size.width()) / 2, area.width() - size.width() - frame.left() - frame.right());
    const int y = qMin((area.height() - size.height()) / 2, area.height() - size.height() - frame.top() - frame.bottom());
    window->move(area.left() + qMax(0, x), area.top() + qMax(0, y));
}

void brvFixSizeForFont(QWidget *window, QSize designed)
{
    window->ensurePolished();
    QList<QWidget *> all;
    for (QWidget *w : window->findChildren<QWidget *>())
        if (w->window() == window)
            all << w;

    qreal factor = 1.0;
    for (QWidget *w : all)
        if (placedByForm(w, window))
            factor = qMax(factor, growth(w));
    if (factor > 1.0) {
        for (QWidget *w : all)
            if (placedByForm(w, window)) {
                const QRect place = scaled(w->geometry(), factor);
                if (fixedInSize(w))
                    w->setFixedSize(place.size());
                w->setGeometry(place);
            }
    }

    // Deepest first, so each container is measured with its grown contents. A hidden window's
    // layouts do not pass a change upwards by themselves.
    for (auto it = all.crbegin(); it != all.crend(); ++it) {
        QWidget *w = *it;
        if (w->layout()) {
            w->layout()->invalidate();
            w->updateGeometry();
        }
        if (fixedInSize(w) && !placedByForm(w, window)) {
            const QSize need = contentNeed(w);
            if (need.isValid())
                w->setFixedSize(w->minimumSize().expandedTo(need));
        }
    }

    QSize size(qRound(designed.width() * factor), qRound(designed.height() * factor));
    if (QLayout *layout = window->layout()) {
        layout->invalidate();
        size = size.expandedTo(layout->totalMinimumSize());
        window->setFixedSize(size);
        layout->activate();
        // Every tab in sight: a tab bar that would scroll hides tabs behind its arrows.
        int missing = 0;
        for (QWidget *w : all)
            if (auto *tabs = qobject_cast<QTabWidget *>(w); tabs && tabs->usesScrollButtons())
                missing = qMax(missing, tabs->tabBar()->sizeHint().width() - tabs->width());
        size.rwidth() += qMax(0, missing);
    }
    // A main window (the deskew window) draws on itself at the places of its form and keeps
    // its size.
    const QSize room = roomFor(window);
    if (room.isValid() && (size.width() > room.width() || size.height() > room.height())
        && !qobject_cast<QMainWindow *>(window))
        scrollContent(window, size, room);
    else
        window->setFixedSize(size);
}
