// Shows the export settings dialog, with its after-export list open and closed, and the export
// progress dialog, and saves each to a PNG file for a look by eye; then runs an export of all
// pages through the main window, with a file taking the first free name while it runs, and
// saves its progress dialog as it ends. Not a test of its own. With --hold the windows stay up
// until the program is ended, so the whole screen can be taken (import -window root). Uses a
// private HOME and package folder.
#include "ExportSetting.h"
#include "ProgressDialog.h"
#include "SelFormatOutput.h"
#include "SetParam.h"
#include "globals.h"
#include "scaner.h"
#include "ui_scaner.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QListWidgetItem>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {
void exportEnd(QApplication &app, const QString &folder, const QString &out)
{
    scaner window;
    for (int i = 1; i <= 3; ++i) {
        const QString page = QStringLiteral("%1/p%2.jpg").arg(folder).arg(i);
        QImage image(400, 560, QImage::Format_RGB32);
        image.fill(QColor(200, 200 - 30 * i, 180));
        image.save(page);
        auto *item = new QListWidgetItem(QString::asprintf("%05d", i));
        item->setToolTip(page);
        window.form()->listWidget->addItem(item);
    }
    window.getsetparam()->findChild<QCheckBox *>(QStringLiteral("saveas_recheck"))->setChecked(false);
    window.getsetparam()->setExportFormat(QStringLiteral("File"), 4, QString(), folder + QLatin1Char('/'), 0);
    SelFormatOutput *thread = window.getexportthread();
    QObject::connect(thread, &SelFormatOutput::progress_convert_imagename, thread, [folder](const QString &) {
        QFile taken(folder + QStringLiteral("/File0001.pdf"));
        if (!taken.exists() && taken.open(QIODevice::WriteOnly))
            taken.write("another program's file");
    }, Qt::DirectConnection);
    auto *progress = window.findChild<ProgressDialog *>();
    bool drawn = false;
    QObject::connect(thread, &SelFormatOutput::progress_convert_show, &app, [&](bool show, int) {
        if (!show)
            QTimer::singleShot(300, progress, [&] {
                progress->grab().save(out + QStringLiteral("/progressdialog-end.png"));
                drawn = true;
            });
    });
    window.exportImageAsOfdAndPdf(BRV_IMAGE_MULTI_PDF);
    while (!drawn || progress->runEnding())
        app.processEvents(QEventLoop::AllEvents, 50);
    window.stopWorkers();
}
} // namespace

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
    exportEnd(app, home.path(), out);
    std::printf("written to %s\n", qPrintable(out));
    if (!args.contains("--hold"))
        return 0;
    return app.exec();
}
