// The export settings dialog (see ExportSetting.h).
#include "ExportSetting.h"

#include "ExportNaming.h"
#include "SetParam.h"
#include "globals.h"
#include "ui_ExportSetting.h"
#include "WindowFit.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QMessageBox>
#include <QSettings>

namespace {

// The settings group read at construction and written at every close.
const char exportGroup[] = "ExportSetting";

void critical(const QString &text)
{
    QMessageBox::critical(nullptr, QCoreApplication::translate("ExportSetting", "提示"), text,
                          QMessageBox::Ok);
}

// True when `text` names a file without leaving the export folder; the same rule and message
// as the naming of the settings dialog.
bool nameAllowed(const QString &text)
{
    QString fragment;
    // fragment receives the forbidden part so the message can quote it.
    if (SetParam::fileNameFormatIsEnabled(text, SetParam::namePrefixForbidden(), fragment))
        return true;
    QMessageBox::information(nullptr, QCoreApplication::translate("ExportSetting", "提示"),
                             QCoreApplication::translate("ExportSetting", "文件名字不能含有%1").arg(fragment),
                             QMessageBox::Ok);
    return false;
}

bool storedNameAllowed(const QString &text)
{
    QString fragment;
    // Same rule without a message box: stored values are checked silently while loading.
    return SetParam::fileNameFormatIsEnabled(text, SetParam::namePrefixForbidden(), fragment);
}

// Read as the settings dialog reads the same keys: text that is not a number counts as 0. A
// stored position outside the list would leave it showing nothing; it counts as missing.
void setStoredIndex(QComboBox *box, const QString &value)
{
    // Text that is not a number gives 0, the first entry.
    const int index = value.toInt();
    if (index >= 0 && index < box->count())
        box->setCurrentIndex(index);
}

} // namespace

ExportSetting::ExportSetting(QWidget *parent)
    : QDialog(parent), ui(new Ui::ExportSetting), m_folderChooser(this)
{
    ui->setupUi(this);
    // Default digit count entry, set before loadConfig so a stored position replaces it.
    ui->saveas_num_length->setCurrentIndex(3);
    brvFixSizeForFont(this, QSize(335, 347));
    m_settings = brvOpenSettings(this);
    loadConfig(exportGroup);
}

ExportSetting::~ExportSetting()
{
    delete ui;
}

void ExportSetting::loadConfig(QString group)
{
    m_settings->beginGroup(group);
    QString value = m_settings->value("saveas_name_before").toString();
    // A stored prefix that breaks the name rule is dropped silently and the field keeps its form
    // value.
    if (!value.isEmpty() && storedNameAllowed(value))
        ui->saveas_name_before->setText(value);
    value = m_settings->value("saveas_number").toString();
    // Only "1" checks the box; any other non-empty stored value unchecks it.
    if (!value.isEmpty())
        ui->saveas_number->setChecked(value.toInt() == 1);
    value = m_settings->value("saveas_num_length").toString();
    if (!value.isEmpty())
        setStoredIndex(ui->saveas_num_length, value);
    value = m_settings->value("saveas_name_after").toString();
    if (!value.isEmpty() && storedNameAllowed(value))
        ui->saveas_name_after->setText(value);
    value = m_settings->value("saveas_filepath").toString();
    if (!value.isEmpty())
        ui->saveas_filepath->setText(value);
    value = m_settings->value("checkBox_delimg").toString();
    if (!value.isEmpty())
        setStoredIndex(ui->checkBox_delimg, value);
    m_settings->endGroup();
}

void ExportSetting::writeConfig(const QString &group)
{
    m_settings->beginGroup(group);
    m_settings->setValue("saveas_name_before", ui->saveas_name_before->text());
    m_settings->setValue("saveas_number", ui->saveas_number->isChecked() ? "1" : "0");
    // Positions, not texts, are stored, as loadConfig reads them back.
    m_settings->setValue("saveas_num_length", QString::number(ui->saveas_num_length->currentIndex()));
    m_settings->setValue("saveas_name_after", ui->saveas_name_after->text());
    m_settings->setValue("saveas_filepath", ui->saveas_filepath->text());
    m_settings->setValue("checkBox_delimg", QString::number(ui->checkBox_delimg->currentIndex()));
    m_settings->endGroup();
}

void ExportSetting::setExportFormat(QString prefix, int digits, QString suffix, QString folder,
                                    int afterExport)
{
    ui->saveas_name_before->setText(prefix);
    ui->saveas_number->setChecked(digits > 0);
    // Digit count d selects entry d - 1; a count beyond the list leaves the selection as it was
    // while the box is still checked.
    if (digits > 0 && digits <= ui->saveas_num_length->count())
        ui->saveas_num_length->setCurrentIndex(digits - 1);
    ui->saveas_name_after->setText(suffix);
    ui->saveas_filepath->setText(folder);
    // An out-of-range choice keeps the current one.
    if (afterExport >= 0 && afterExport < ui->checkBox_delimg->count())
        ui->checkBox_delimg->setCurrentIndex(afterExport);
}

void ExportSetting::getExportFormat(QString &prefix, int &digits, QString &suffix, QString &folder)
{
    prefix = ui->saveas_name_before->text();
    // The count is the text of the chosen entry, not its position; unchecked gives 0, which
    // brvSerialFormat turns into no serial at all.
    digits = ui->saveas_number->isChecked() ? ui->saveas_num_length->currentText().toInt() : 0;
    suffix = ui->saveas_name_after->text();
    folder = ui->saveas_filepath->text();
}

int ExportSetting::getExportDelImageConfig()
{
    return ui->checkBox_delimg->currentIndex();
}

int ExportSetting::showCurrentSettingUI(int type)
{
    Q_UNUSED(type);
    // Only accept() in on_export_sure_clicked makes exec() return Accepted; closing any other way
    // yields 0.
    return exec() == QDialog::Accepted ? 1 : 0;
}

void ExportSetting::on_saveas_select_path_clicked()
{
    const QString folder = m_folderChooser.choose(tr("浏览文件夹"));
    // An empty result, the chooser cancelled, keeps the old folder.
    if (folder.isEmpty())
        return;
    ui->saveas_filepath->setText(folder);
    ui->saveas_filepath->setToolTip(ui->saveas_filepath->text());
}

void ExportSetting::on_saveas_filepath_textChanged(QString text)
{
    // Keeps the full path readable when it is longer than the field.
    ui->saveas_filepath->setToolTip(text);
}

void ExportSetting::on_export_sure_clicked()
{
    // Prefix and suffix become part of the file name: they must not lead out of the folder.
    if (!nameAllowed(ui->saveas_name_before->text()) || !nameAllowed(ui->saveas_name_after->text()))
        return;
    const QString path = ui->saveas_filepath->text();
    if (path.isEmpty()) {
        critical(tr("路径不能为空"));
        return;
    }
    // brvExportFolderProblem makes a missing folder, so the folder exists once the dialog is
    // confirmed.
    const QString problem = brvExportFolderProblem(path);
    if (!problem.isEmpty()) {
        critical(problem);
        return;
    }
    accept();
    close();
}

void ExportSetting::on_export_cancel_clicked()
{
    // Goes through closeEvent, so the fields are stored even when the dialog is cancelled.
    close();
}

void ExportSetting::closeEvent(QCloseEvent *event)
{
    // Every close event writes the fields, whether the user confirmed, cancelled or used the
    // window button.
    writeConfig(exportGroup);
    // Accepting the event lets the dialog hide, which ends a running exec().
    event->accept();
}
