// The export settings dialog "导出设置": naming, target folder and the after-export choice of an
// export of all pages. It keeps the group ExportSetting of the settings file up to date on its
// own: read once at construction, written at every close.
#pragma once

#include "FolderChooser.h"

#include <QDialog>
#include <QString>

namespace Ui {
class ExportSetting;
}
class QSettings;

class ExportSetting : public QDialog
{
    Q_OBJECT
public:
    explicit ExportSetting(QWidget *parent = nullptr);
    ~ExportSetting() override;

    void loadConfig(QString group);
    void setExportFormat(QString prefix, int digits, QString suffix, QString folder, int afterExport);
    void getExportFormat(QString &prefix, int &digits, QString &suffix, QString &folder);
    int getExportDelImageConfig();
    // Runs the dialog; 1 when it was confirmed with a usable folder, 0 otherwise. `type` is the
    // export kind (3: one multi-page PDF file); every kind shows the same fields.
    int showCurrentSettingUI(int type);

public slots:
    void on_saveas_select_path_clicked();
    void on_saveas_filepath_textChanged(QString text);
    void on_export_sure_clicked();
    void on_export_cancel_clicked();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void writeConfig(const QString &group);

    Ui::ExportSetting *ui;
    FolderChooser m_folderChooser;
    QSettings *m_settings;
};
