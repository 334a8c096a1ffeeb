// Shows the export settings dialog, with its after-export list open and closed, and the export
// progress dialog, and saves each to a PNG file for a look by eye; not a test of its own. With
// --hold the windows stay up until the program is ended, so the whole screen can be taken
// (import -window root). Uses a private HOME and package folder.
#include "ExportSetting.h"
#include "ProgressDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QTemporaryDir>
#include <cstdio>

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("BRVSCAN_PACKAGE_DIR", home.path().toUtf8());
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(resources);
    const QStringList args = app.arguments();
    const QString out = args.size() > 1 && !args[1].startsWith("--") ? args[1] : QStringLiteral(".");
    QDir().mkpath(out);

    ExportSetting settings(nullptr);
    settings.setExportFormat("File", 4, QString(), home.path() + "/", 1);
    settings.move(20, 20);
    settings.show();
    ProgressDialog progress(nullptr);
    progress.setCount(10);
    progress.setProgressLabel(3);
    progress.setTitle(QStringLiteral("正在导出 File0001.pdf"));
    progress.move(400, 20);
    progress.show();
    app.processEvents();
    settings.grab().save(out + "/exportsetting.png");
    progress.grab().save(out + "/progressdialog.png");
    auto *afterExport = settings.findChild<QComboBox *>("checkBox_delimg");
    afterExport->grab().save(out + "/exportsetting-afterexport.png");
    std::printf("written to %s\n", qPrintable(out));
    if (!args.contains("--hold"))
        return 0;
    return app.exec();
}
