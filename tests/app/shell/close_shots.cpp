// Closes the main window with a page whose edit is pending, without automatic saving, and saves
// the question about the edit to PNG files (the box alone, and the screen with the window behind
// it) for a look by eye under a real X server; not a test of its own:
//   xvfb-run -a -s "-screen 0 1366x768x24" env QT_QPA_PLATFORM=xcb [QT_FONT_DPI=144] ./close_shots OUTDIR
#include "SetParam.h"
#include "scaner.h"
#include "ui_scaner.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QMessageBox>
#include <QScreen>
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
    const QString out = args.size() > 1 ? args[1] : QStringLiteral(".");
    QDir().mkpath(out);

    scaner window;
    window.getsetparam()->findChild<QCheckBox *>(QStringLiteral("checkBox_autosave"))->setChecked(false);
    window.show();
    QImage page(600, 840, QImage::Format_RGB32);
    page.fill(Qt::white);
    for (int y = 80; y < 760; y += 40)
        page.scanLine(y)[0] = 0;
    for (int i = 1; i <= 3; ++i) {
        const QString file = home.path() + QStringLiteral("/page%1.jpg").arg(i);
        page.save(file);
        window.add_listweight(i, file, i == 1);
    }
    window.form()->transfer_left->trigger();

    int seen = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box->property("answered").toBool())
            return;
        box->setProperty("answered", true);
        app.processEvents();
        ++seen;
        box->grab().save(QStringLiteral("%1/close-question-%2.png").arg(out).arg(seen));
        QApplication::primaryScreen()->grabWindow(0).save(QStringLiteral("%1/close-screen-%2.png").arg(out).arg(seen));
        std::printf("%d: %s | %s\n", seen, qPrintable(box->windowTitle()), qPrintable(box->text()));
        // The first box keeps the pages; the second, about the edit, is cancelled.
        const QString answer = seen == 1 ? QStringLiteral("不清空") : QStringLiteral("取消");
        for (QAbstractButton *button : box->buttons())
            if (button->text() == answer)
                button->click();
    });
    poll.start(200);
    window.close();
    std::printf("window %s; written to %s\n", window.isVisible() ? "stays open" : "closed", qPrintable(out));
    window.stopWorkers();
    return 0;
}
