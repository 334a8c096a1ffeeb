// The settings dialog of brvscan: the working copy of the scan, naming and export settings,
// their storage per scanner model in the settings file, and their transfer to the open SANE
// device as options set by name. The scan and export commands read it through the getters.
#pragma once

#include "FolderChooser.h"

#include <QDialog>
#include <QString>
#include <QVector>
#include <sane/sane.h>

class QCloseEvent;
class QComboBox;
class QSettings;
namespace Ui {
class SetParam;
}

class SetParam : public QDialog
{
    Q_OBJECT
public:
    explicit SetParam(QWidget *parent = nullptr);
    ~SetParam() override;

    // Getters read the widgets as they stand; texts that name files pass the name check first.
    bool showWarning();
    void getNameFormat(bool &subfolder, QString &subfolderName, QString &prefix, bool &date,
                       bool &time, int &digits, int &startNumber, bool &overwrite);
    void getImageConfig(bool &removeGrey, int &fileType, int &colorCorrection, bool &blackBorder,
                        int &borderWidth, int &resolution);
    void getExportFormat(QString &prefix, int &digits, QString &suffix, QString &folder);
    void setExportFormat(QString prefix, int digits, QString suffix, QString folder,
                         int afterExport);
    bool getIsOrNotRecheck();
    int getExportDelImageConfig();
    bool getAutoSaveImageConfig();

    // Settings file.
    void writeConfig(QString model);
    void wirteDefaultConfig(QString model);
    void loadConfig(QString group);

    // Device options.
    void GetDeviceParamValue(QString model);
    void setAllParam();
    SANE_Status brv_SetParam(const char *name, const char *value);

    // True when `text` holds none of `forbidden`; otherwise `fragment` names the first
    // forbidden character, in the order of `forbidden`, between quotation marks.
    static bool fileNameFormatIsEnabled(const QString &text, const QString &forbidden,
                                        QString &fragment);
    static const QString &namePrefixForbidden();
    static const QString &subfolderForbidden();

public slots:
    void opendevice(const char *name, QString model);
    void reopendevice();
    void setsolution(int value);
    void set_resolution(const QString &text);
    void set_pagesize(const QString &text);

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void on_mode_currentIndexChanged(const QString &text);
    void on_source_currentIndexChanged(const QString &text);
    void on_page_to_scan_valueChanged(int value);
    void on_resolution_gengel_toggled(bool checked);
    void on_image_gengel_toggled(bool checked);
    void on_cropdeskewonoff_currentIndexChanged(int index);
    void on_filetype_currentIndexChanged(int index);
    void on_auto_rotate_currentIndexChanged(const QString &text);
    void on_powersaving_time_valueChanged(int value);
    void on_poweroff_time_valueChanged(int value);
    void on_image_num_length_currentIndexChanged(int index);
    void on_saveas_select_path_clicked();
    void on_sure_clicked();
    void on_cancel_clicked();
    void on_defaultconfig_clicked();

private:
    enum class KeyKind { Position, Number, Check, Text, Border };
    struct Key
    {
        const char *name;
        QWidget *widget;
        KeyKind kind;
        const QString *forbidden; // name check for texts that become file names, else null
    };

    void buildKeyTables();
    void writeKeys(const QVector<Key> &keys, bool onlyAbsent);
    void loadKeys(const QVector<Key> &keys);
    void syncSettings();
    void ensureCommandLineFileTypes();
    QString checkedText(const QString &text, const QString &forbidden,
                        const QString &fallback) const;

    Ui::SetParam *ui;
    QString mode_value;
    QString source_value;
    QString resolution_value;
    QString model_name;
    QSettings *settings;
    FolderChooser folder_dialog;
    int sentResolution = -1; // resolution last sent to the device, -1 before any
    QVector<Key> scanKeys;
    QVector<Key> nameKeys;
    QVector<Key> exportKeys;
};
