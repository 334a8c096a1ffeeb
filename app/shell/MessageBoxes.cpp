// Message boxes answered by button index.
#include "MessageBoxes.h"

#include <QPushButton>

int brvAsk(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
           const QStringList &buttons, int defaultIndex, int escapeIndex)
{
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    QList<QPushButton *> added;
    for (const QString &label : buttons)
        added.append(box.addButton(label, QMessageBox::ActionRole));
    if (defaultIndex >= 0 && defaultIndex < added.size())
        box.setDefaultButton(added[defaultIndex]);
    if (escapeIndex >= 0 && escapeIndex < added.size())
        box.setEscapeButton(added[escapeIndex]);
    else
        box.setEscapeButton(static_cast<QAbstractButton *>(nullptr));
    // Without an escape button Qt would map Escape to the only or the rejecting button.
    box.exec();
    const int index = added.indexOf(static_cast<QPushButton *>(box.clickedButton()));
    return index >= 0 ? index : escapeIndex;
}
