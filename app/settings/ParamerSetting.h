// The generic option panel: a dialog with fixed rows for the scanner, mode, source and
// resolution and, on demand, one page of rows per option group of a SANE device, built from
// the device's own descriptors; every change is sent to the device at once.
#pragma once

#include <QDialog>
#include <QMap>
#include <QPointer>
#include <QString>
#include <sane/sane.h>

class QComboBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;
class QToolBox;
class QVBoxLayout;

// Process-wide maps of the panel's option widgets, empty at program start and never cleared.
extern QMap<int, QPointer<QComboBox>> scaner_option;    // option number -> string-list combo
extern QMap<int, QPointer<QSlider>> scaner_option_int;  // option number -> range slider
extern QMap<int, QPointer<QGridLayout>> sane_type_group; // group number -> that page's grid
extern QMap<QString, QString> scaner_map;               // SANE device name -> model

class ParamerSetting : public QDialog
{
    Q_OBJECT
public:
    explicit ParamerSetting(QWidget *parent = nullptr);
    ~ParamerSetting() override;

    QComboBox *getscaner();
    QWidget *getdetailWidget();

public slots:
    void update_ui(const char *s);
    void delete_scaner_source(QString name);
    void slotParamerSetting();
    void quitParamerSetting();
    void moresetting(bool enable);
    void getsetting(QString name);
    void set_string_option(QString text);
    void set_int_option(int value);
    void set_fix_option(int value);

private:
    SANE_Handle handle() const;
    void addRangeRow(QGridLayout *grid, int row, const QString &label, int minimum, int maximum,
                     int value, QSlider **slider);

    QWidget *baseWidget;
    QWidget *detailWidget;
    QLabel *scanerLabel;
    QComboBox *scanerList;
    QPushButton *moreButton;
    QPushButton *closeButton;
    QVBoxLayout *mainLayout;
    QComboBox *modeList;
    QComboBox *sourceList;
    QLabel *resolutionLabel;
    QSlider *resolutionSlider;
    QSpinBox *resolutionBox;
    QToolBox *toolBox = nullptr;
    QHBoxLayout *detailLayout;
    bool detailAdded = false;
    // A device opened by the panel itself; the process-wide handle is never replaced.
    SANE_Handle ownHandle = nullptr;
};
