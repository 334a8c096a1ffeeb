// Message boxes with fixed Chinese button texts whose answer is the index of the pressed button.
#pragma once

#include <QMessageBox>
#include <QStringList>

// Runs a modal box with the buttons in order; returns the index of the pressed button.
// escapeIndex -1 leaves Escape without effect.
int brvAsk(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
           const QStringList &buttons, int defaultIndex, int escapeIndex);
