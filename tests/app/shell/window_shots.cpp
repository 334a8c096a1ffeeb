// Shows every fixed-size window of the application side by side at the font in use and saves
// each (the settings dialog once per tab) to a PNG file for a look by eye; not a test of its own.
// With --hold the windows stay up until the program is ended, so the whole screen can be taken
// (import -window root). Uses a private HOME, package folder and an empty SANE configuration,
// so the scanner search finds nothing and the no-scanner message shows.
#include "CSimpleThread.h"
#include "Devicelist.h"
#include "Schedule.h"
#include "SetParam.h"
#include "imagemagick.h"
#include "nodev.h"
#include "scaner.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("BRVSCAN_PACKAGE_DIR", home.path().toUtf8());
    qputenv("SANE_CONFIG_DIR", home.path().toUtf8());
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(resources);
    const QStringList args = app.arguments();
    const QString out = args.size() > 1 && !args[1].startsWith("--") ? args[1] : QStringLiteral(".");
    QDir().mkpath(out);

    Devicelist list;
    while (!list.discoveryThread()->isFinished())
        app.processEvents(QEventLoop::AllEvents, 50);
    app.processEvents();
    scaner *window = list.mainWindow();
    const QList<QPair<QString, QWidget *>> shown = {
        {"setparam", static_cast<QWidget *>(window->getsetparam())},
        {"exportsetting", window->findChild<QWidget *>("ExportSetting")},
        {"progressdialog", window->findChild<QWidget *>("ProgressDialog")},
        {"schedule", static_cast<QWidget *>(window->getschedule())},
        {"commonprogress", window->findChild<QWidget *>("CommonProgressDlg")},
        {"about", window->findChild<QWidget *>("about")},
        {"devicelist", &list},
        {"nodev", list.searchDialog()},
        {"deskew", static_cast<QWidget *>(window->deskewWindow())},
    };
    // Left to right in rows as wide as the screen.
    const int screenWidth = QApplication::primaryScreen()->geometry().width();
    int x = 0, y = 0, rowHeight = 0;
    for (const auto &[name, widget] : shown) {
        widget->show();
        app.processEvents();
        const QSize outer = widget->frameGeometry().size();
        if (x > 0 && x + outer.width() > screenWidth) {
            x = 0;
            y += rowHeight;
            rowHeight = 0;
        }
        widget->move(x, y);
        x += outer.width();
        rowHeight = qMax(rowHeight, outer.height());
        std::printf("%s %dx%d\n", qPrintable(name), widget->width(), widget->height());
    }
    app.processEvents();
    for (const auto &[name, widget] : shown)
        widget->grab().save(QStringLiteral("%1/%2.png").arg(out, name));
    auto *tabs = window->getsetparam()->findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        app.processEvents();
        window->getsetparam()->grab().save(QStringLiteral("%1/setparam-tab%2.png").arg(out).arg(i));
    }
    tabs->setCurrentIndex(0);
    std::printf("written to %s\n", qPrintable(out));
    if (!args.contains(QStringLiteral("--hold")))
        return 0;
    return app.exec();
}
