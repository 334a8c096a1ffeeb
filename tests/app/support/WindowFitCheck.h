// Test support: checks that a fixed-size window holds its content at the font in use: every
// label, button, check box, group title and tab text whole in its widget, no widget squashed
// below its minimum size hint, no tab behind scroll arrows and no two widgets on top of each
// other. Every page of every tab widget is looked at in turn. Also sets the usual font.
#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTextDocument>
#include <QToolButton>
#include <QtMath>

namespace windowfit {

// The desktop's usual font, 9 points, for as long as it lives; the offscreen platform's own is
// 12 points, under which the fixed-size windows grow as they do at a larger font DPI.
class UsualFont
{
public:
    UsualFont() : offscreen(QApplication::font()) { QApplication::setFont(QFont(QStringLiteral("Sans Serif"), 9)); }
    ~UsualFont() { QApplication::setFont(offscreen); }
    UsualFont(const UsualFont &) = delete;
    UsualFont &operator=(const UsualFont &) = delete;

private:
    const QFont offscreen;
};

inline QString nameOf(const QWidget *w)
{
    return QStringLiteral("%1 (%2)").arg(w->objectName(), QString::fromLatin1(w->metaObject()->className()));
}

inline QString sizeText(QSize s)
{
    return QStringLiteral("%1x%2").arg(s.width()).arg(s.height());
}

// The extent of a label's text as it draws it: plain or rich, one line or wrapped at its width.
inline QSize labelTextExtent(const QLabel *label)
{
    const QRect inside = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
    const bool rich = label->textFormat() == Qt::RichText
                      || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    if (rich) {
        QTextDocument doc;
        doc.setDefaultFont(label->font());
        doc.setDocumentMargin(0);
        doc.setHtml(label->text());
        if (label->wordWrap())
            doc.setTextWidth(inside.width());
        return QSize(qCeil(label->wordWrap() ? doc.idealWidth() : doc.size().width()), qCeil(doc.size().height()));
    }
    const int flags = Qt::TextShowMnemonic | (label->wordWrap() ? Qt::TextWordWrap : 0);
    const QRect bound(0, 0, label->wordWrap() ? inside.width() : 100000, 100000);
    return label->fontMetrics().boundingRect(bound, flags, label->text()).size();
}

// Widgets that keep the place and size the form gave them, or at least the size: their parent
// does not lay them out, or they are fixed in size.
inline bool sizedByForm(const QWidget *w)
{
    return (w->parentWidget() && !w->parentWidget()->layout()) || w->minimumSize() == w->maximumSize();
}

// The height of the ink of a text: the form's rows are lower than a line of the font with its
// leading, and a text is whole when its glyphs are. Labels are measured by their ink too (a
// full-width colon ends in blank space).
inline int inkHeight(const QWidget *w, const QString &text)
{
    return w->fontMetrics().tightBoundingRect(text).height();
}

inline QString cutText(const QString &text, QSize need, QSize has)
{
    return QStringLiteral("text \"%1\" needs %2, has %3").arg(text, sizeText(need), sizeText(has));
}

// Why the widget's own text does not fit in it, or an empty string when it does.
inline QString textFault(const QWidget *w)
{
    const QFontMetrics fm = w->fontMetrics();
    if (auto *label = qobject_cast<const QLabel *>(w)) {
        if (label->text().isEmpty())
            return {};
        const QRect inside = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
        QSize text = labelTextExtent(label);
        if (!label->wordWrap() && !label->text().contains('\n') && !Qt::mightBeRichText(label->text())) {
            const QRect ink = label->fontMetrics().tightBoundingRect(label->text());
            text = QSize(ink.right() + 1, ink.height());
        }
        if (text.width() > inside.width() || text.height() > inside.height())
            return cutText(label->text(), text, inside.size());
        return {};
    }
    if (qobject_cast<const QCheckBox *>(w) || qobject_cast<const QRadioButton *>(w)) {
        const auto *button = static_cast<const QAbstractButton *>(w);
        const QSize need(w->sizeHint().width(), inkHeight(w, button->text()));
        if (!button->text().isEmpty() && (need.width() > w->width() || need.height() > w->height()))
            return cutText(button->text(), need, w->size());
        return {};
    }
    if (auto *button = qobject_cast<const QAbstractButton *>(w)) {
        if (button->text().isEmpty())
            return {};
        QSize need(fm.size(Qt::TextShowMnemonic, button->text()).width(), inkHeight(w, button->text()));
        if (!button->icon().isNull())
            need = QSize(need.width() + button->iconSize().width() + 4, qMax(need.height(), button->iconSize().height()));
        need.rwidth() += w->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, w);
        if (need.width() > w->width() || need.height() > w->height())
            return cutText(button->text(), need, w->size());
        return {};
    }
    if (auto *group = qobject_cast<const QGroupBox *>(w)) {
        const int need = fm.horizontalAdvance(group->title());
        if (need > w->width())
            return QStringLiteral("title \"%1\" needs %2 wide, has %3").arg(group->title()).arg(need).arg(w->width());
        return {};
    }
    if (auto *bar = qobject_cast<const QTabBar *>(w)) {
        for (QToolButton *arrow : bar->findChildren<QToolButton *>())
            if (arrow->isVisibleTo(bar))
                return QStringLiteral("tabs behind scroll arrows: %1 wide for %2").arg(bar->width()).arg(bar->sizeHint().width());
        for (int i = 0; i < bar->count(); ++i) {
            const QRect tab = bar->tabRect(i);
            if (fm.horizontalAdvance(bar->tabText(i)) > tab.width() || tab.right() >= bar->width())
                return QStringLiteral("tab \"%1\" cut: %2 wide at %3").arg(bar->tabText(i)).arg(tab.width()).arg(tab.x());
        }
    }
    return {};
}

// Why a widget is too small to be used, or an empty string. Labels and buttons are judged by
// their texts alone (the style asks 80 pixels of any push button with a text, more than the
// forms give their short-texted buttons). A layout gives each widget at least its minimum size
// hint while it has room; a widget the form places or sizes itself is usable while it is as wide
// as that hint and high enough for a line of its text within its frame.
inline QString squashFault(const QWidget *w)
{
    if (qobject_cast<const QPushButton *>(w) || qobject_cast<const QLabel *>(w))
        return {};
    const QSize hint = w->minimumSizeHint();
    if (!hint.isValid())
        return {};
    QSize need = hint;
    if (sizedByForm(w)) {
        need.setHeight(0);
        if (qobject_cast<const QLineEdit *>(w) || qobject_cast<const QComboBox *>(w) || qobject_cast<const QAbstractSpinBox *>(w))
            need.setHeight(inkHeight(w, QStringLiteral("国Ag")) + 2 * w->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, w));
        else if (auto *button = qobject_cast<const QAbstractButton *>(w))
            need.setHeight(qMax(inkHeight(w, button->text()), w->style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, w)));
    }
    if (w->width() < need.width() || w->height() < need.height())
        return QStringLiteral("squashed to %1 below %2").arg(sizeText(w->size()), sizeText(need));
    return {};
}

// Controls that show something of their own; containers around them are not compared.
inline bool isControl(const QWidget *w)
{
    return qobject_cast<const QLabel *>(w) || qobject_cast<const QAbstractButton *>(w)
           || qobject_cast<const QLineEdit *>(w) || qobject_cast<const QComboBox *>(w)
           || qobject_cast<const QAbstractSpinBox *>(w) || qobject_cast<const QAbstractSlider *>(w)
           || qobject_cast<const QProgressBar *>(w) || qobject_cast<const QAbstractItemView *>(w);
}

inline bool inside(const QWidget *w, const QWidget *ancestor)
{
    for (const QWidget *p = w; p; p = p->parentWidget())
        if (p == ancestor)
            return true;
    return false;
}

// The part of a control that it paints with content: a label's text where its alignment puts
// it, the whole widget for every other control.
inline QRect paintedRect(const QWidget *w, const QWidget *window)
{
    QRect r = w->rect();
    if (auto *label = qobject_cast<const QLabel *>(w)) {
        if (label->text().isEmpty() && label->pixmap(Qt::ReturnByValue).isNull() && !label->movie())
            return {};
        if (!label->text().isEmpty()) {
            const QSize text = labelTextExtent(label).boundedTo(label->contentsRect().size());
            r = QStyle::alignedRect(label->layoutDirection(), QStyle::visualAlignment(label->layoutDirection(), label->alignment()),
                                    text, label->contentsRect());
        }
    }
    if (qobject_cast<const QCheckBox *>(w) || qobject_cast<const QRadioButton *>(w))
        r.setWidth(qMin(r.width(), w->sizeHint().width()));
    return QRect(w->mapTo(window, r.topLeft()), r.size());
}

// Adds the faults of what the window shows now, each once.
inline void checkShown(QWidget *window, QStringList &faults, const QString &where)
{
    QStringList found;
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QList<QWidget *> controls;
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (!w->isVisibleTo(window) || w->window() != window)
            continue;
        const QString text = textFault(w);
        if (!text.isEmpty())
            found << nameOf(w) + ": " + text;
        const QString squash = squashFault(w);
        if (!squash.isEmpty())
            found << nameOf(w) + ": " + squash;
        if (isControl(w))
            controls << w;
    }
    for (int i = 0; i < controls.size(); ++i) {
        const QRect a = paintedRect(controls[i], window);
        for (int j = i + 1; j < controls.size(); ++j) {
            if (inside(controls[i], controls[j]) || inside(controls[j], controls[i]))
                continue;
            const QRect b = paintedRect(controls[j], window);
            if (a.intersects(b))
                found << nameOf(controls[i]) + " overlaps " + nameOf(controls[j]);
        }
    }
    for (const QString &fault : found)
        if (!faults.contains(fault) && !faults.contains(where + fault))
            faults << where + fault;
}

// Every fault of the shown window, each tab page shown in turn; leaves each tab widget on the
// page it was on.
inline QStringList faultsOf(QWidget *window)
{
    QStringList faults;
    const QList<QTabWidget *> tabs = window->findChildren<QTabWidget *>();
    checkShown(window, faults, QString());
    const QStringList whole = faults;
    for (QTabWidget *tab : tabs) {
        const int was = tab->currentIndex();
        for (int i = 0; i < tab->count(); ++i) {
            tab->setCurrentIndex(i);
            QStringList page = whole;
            checkShown(window, page, QStringLiteral("[%1] ").arg(tab->tabText(i)));
            for (const QString &fault : page.mid(whole.size()))
                faults << fault;
        }
        tab->setCurrentIndex(was);
    }
    return faults;
}

} // namespace windowfit
