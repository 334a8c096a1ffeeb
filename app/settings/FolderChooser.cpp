// The folder chooser of the settings dialogs (see FolderChooser.h).
#include "FolderChooser.h"

#include <QFileDialog>

FolderChooser::FolderChooser(QWidget *parent) : m_parent(parent) {}

// The file dialog is made on the first call only and then reused, as a child of m_parent so that
// it is deleted with that widget; title, mode, options and view are set again on every call.
QString FolderChooser::choose(const QString &title)
{
    if (!m_dialog)
        m_dialog = new QFileDialog(m_parent, QString(), QString(), QString());
    m_dialog->setWindowTitle(title);
    m_dialog->setAcceptMode(QFileDialog::AcceptOpen);
    m_dialog->setFileMode(QFileDialog::Directory);
    m_dialog->setOption(QFileDialog::ShowDirsOnly, true);
    m_dialog->setViewMode(QFileDialog::Detail);
    if (m_dialog->exec() != QDialog::Accepted)
        return QString();
    const QStringList chosen = m_dialog->selectedFiles();
    if (chosen.isEmpty())
        return QString();
    // Example: choosing /home/u/scans returns "/home/u/scans/", so a file name can be appended
    // directly.
    return chosen.first() + QLatin1Char('/');
}
