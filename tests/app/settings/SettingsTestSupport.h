// Shared set-up of the settings tests: a SANE configuration owned by the test that names the
// fixture backend "brvopt" and SANE's own "test" backend, the fixture's option file and the
// log of values it received, a temporary package folder for the settings file, and a helper
// that answers the next modal box.
#pragma once

#include "globals.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <sane/sane.h>

// Options of a full fixture device: every option name the settings dialog sends.
inline QStringList fullDeviceOptions()
{
    return {
        "group;Scan mode",
        "option;mode;string;list=Color|Gray|Lineart|Auto Detection;value=Color;size=32",
        "option;source;string;list=Automatic|Flatbed|ADF Front;value=Automatic;size=32",
        "option;resolution;int;range=100,600,1;value=300",
        "option;ultrasonic;string;value=Disable;size=128",
        "option;autocropdeskew;bool",
        "option;crop-adjust-top;int",
        "option;crop-adjust-bottom;int",
        "option;crop-adjust-left;int",
        "option;crop-adjust-right;int",
        "group;Geometry",
        "option;br-x;fixed;range=0,215.9,0",
        "option;br-y;fixed;range=0,355.6,0",
        "option;color-register;bool",
        "option;auto-color-front-noncolor-mode;string;size=16",
        "option;auto-color-front-sensitivity;int;range=1,99,1",
        "option;auto-color-front-mode;string;size=32",
        "option;auto-color-back-noncolor-mode;string;size=16",
        "option;auto-color-back-sensitivity;int;range=1,99,1",
        "option;auto-color-back-mode;string;size=32",
        "group;Enhancement",
        "option;brightness;fixed;range=-100,100,1",
        "option;contrast;int;range=-50,50,1",
        "option;blank-page-removal;bool",
        "option;blank-page-threshold;int;range=0,100,1;value=50",
        "option;auto-orientation-mode;string;list=Quick|Full text|Complexity;value=Quick",
        "option;rotate;string;list=None|90|180|270|Auto Orientation;value=None",
        "option;powersaving;string;value=enable;size=16",
        "option;powersaving-time;int;range=1,500,1;value=20",
        "option;poweroff;string;value=Disable;size=16",
        "option;poweroff-time;int;range=0,480,1;value=240",
    };
}

// Replaces the option line that starts with `prefix` (e.g. "option;source;").
inline QStringList withOption(QStringList options, const QString &prefix, const QString &line)
{
    for (QString &o : options)
        if (o.startsWith(prefix)) {
            o = line;
            return options;
        }
    options << line;
    return options;
}

class SaneFixture
{
public:
    SaneFixture()
    {
        QDir(dir.path()).mkpath(QStringLiteral("sane"));
        QDir(dir.path()).mkpath(QStringLiteral("package/files/appdata"));
        writeFile(QStringLiteral("sane/dll.conf"), QStringLiteral("brvopt\ntest\n"));
        writeFile(QStringLiteral("sane/test.conf"),
                  QStringLiteral("number_of_devices 2\nresolution_min 50.0\nresolution_max 1200.0\n"
                                 "resolution_quant 1.0\nresolution 75.0\ngeometry_min 0.0\n"
                                 "geometry_max 200.0\ngeometry_quant 1.0\nbr_x 80.0\nbr_y 100.0\n"));
        qputenv("SANE_CONFIG_DIR", path(QStringLiteral("sane")).toUtf8());
        qputenv("BRVOPT_CONFIG", path(QStringLiteral("fixture.conf")).toUtf8());
        qputenv("BRVOPT_LOG", path(QStringLiteral("received.log")).toUtf8());
        qputenv("BRVSCAN_PACKAGE_DIR", path(QStringLiteral("package")).toUtf8());
        qputenv("HOME", dir.path().toUtf8());
        SANE_Int version = 0;
        sane_init(&version, nullptr);
    }
    ~SaneFixture()
    {
        closeDevice();
        sane_exit();
    }

    QString path(const QString &name) const { return dir.path() + QLatin1Char('/') + name; }
    QString settingsFile() const { return brvSettingsFile(); }

    void writeFile(const QString &name, const QString &text) const
    {
        QFile f(path(name));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(text.toUtf8());
    }

    // Opens the fixture device with `options` as its option set, as the scanner list does.
    bool openFixture(const QStringList &options, const QString &model = QStringLiteral("FX-100"))
    {
        closeDevice();
        writeFile(QStringLiteral("fixture.conf"),
                  QStringLiteral("device;fixture;%1\n").arg(model) + options.join('\n') + '\n');
        clearLog();
        return openAsTheDevice("brvopt:fixture");
    }
    bool openTestScanner(const char *name = "test:0")
    {
        closeDevice();
        return openAsTheDevice(name);
    }
    static bool openAsTheDevice(const char *name)
    {
        SANE_Handle handle = nullptr;
        if (sane_open(name, &handle) != SANE_STATUS_GOOD)
            return false;
        device = handle;
        return true;
    }
    void closeDevice()
    {
        if (device)
            sane_close(device);
        device = nullptr;
    }

    // Values the fixture device received since the last clear, in order, as "name=value".
    QStringList received() const
    {
        QFile f(path(QStringLiteral("received.log")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    void clearLog() const { QFile::remove(path(QStringLiteral("received.log"))); }
    void removeSettings() const { QFile::remove(brvSettingsFile()); }

private:
    QTemporaryDir dir;
};

// Answers the next modal message box with its first button and keeps its text.
class BoxAnswerer : public QObject
{
public:
    QString text;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int seen = 0;

    void arm()
    {
        polls = 0;
        QTimer::singleShot(0, this, [this] { poll(); });
    }

private:
    int polls = 0;
    void poll()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) {
            if (++polls < 300)
                QTimer::singleShot(10, this, [this] { poll(); });
            return;
        }
        ++seen;
        text = box->text();
        title = box->windowTitle();
        icon = box->icon();
        box->buttons().first()->click();
    }
};
