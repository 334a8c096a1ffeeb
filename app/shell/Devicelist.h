// The scanner list: starts discovery, shows the models found and opens the chosen scanner.
#pragma once

#include <QDialog>
#include <QStringList>

class QListWidget;
class QPushButton;
class CSimpleThread;
class scaner;
class nodev;

class Devicelist : public QDialog
{
    Q_OBJECT
public:
    explicit Devicelist(QWidget *parent = nullptr);
    ~Devicelist() override;

    scaner *mainWindow() const { return mainwindow; }
    nodev *searchDialog() const { return nodevDlg; }
    CSimpleThread *discoveryThread() const { return thread; }

signals:
    // Sent once the chosen scanner is open, with its SANE device name and shown model; the name
    // points into openedName.
    void mopendevice(const char *name, QString model);

public slots:
    // Adds one row per name and model pair; a single row is chosen at once, otherwise the dialog
    // is shown.
    void showdevicelist(QStringList names, QStringList models);
    void on_select_clicked();
    void on_pushButton_clicked();
    void on_cancel_clicked();

private:
    QListWidget *devicelist;
    QPushButton *pushButton;
    QPushButton *select;
    QPushButton *cancel;
    CSimpleThread *thread;
    scaner *mainwindow;
    nodev *nodevDlg;
    // The bytes of the device name opened last, kept alive for the pointer that mopendevice hands
    // on.
    QByteArray openedName;
};
