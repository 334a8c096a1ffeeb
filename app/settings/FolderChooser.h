// The folder chooser of the settings dialog and of the export settings dialog: a file dialog,
// child of its dialog, that lists folders only. The file dialog is made when the user first
// opens the chooser: one costs a file-system model with a thread of its own and, when it goes,
// a rewrite of Qt's own settings file with two flushes to disk, which a dialog whose chooser is
// never opened should not pay.
#pragma once

#include <QString>

class QFileDialog;
class QWidget;

class FolderChooser
{
public:
    explicit FolderChooser(QWidget *parent);

    FolderChooser(const FolderChooser &) = delete;
    FolderChooser &operator=(const FolderChooser &) = delete;

    // Runs the chooser modally with the window title `title`, in the detail view; returns the
    // chosen folder with "/" appended, or an empty text when the user cancelled.
    QString choose(const QString &title);

private:
    QWidget *m_parent;
    QFileDialog *m_dialog = nullptr; // a child of m_parent once made
};
