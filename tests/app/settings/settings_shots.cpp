// Draws the five tabs of the settings dialog, and the generic option panel, to PNG files so
// that clipped or overlapping texts can be seen; not a test of its own. With a SANE device
// name as second argument the dialog is drawn after that device was opened, lists filled.
#include "ParamerSetting.h"
#include "SetParam.h"
#include "globals.h"

#include <QApplication>
#include <QDir>
#include <QTabWidget>
#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(resources);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out);
    SetParam dialog(nullptr);
    QString prefix = QStringLiteral("setparam");
    if (argc > 2) {
        SANE_Int version = 0;
        sane_init(&version, nullptr);
        SANE_Handle handle = nullptr;
        if (sane_open(argv[2], &handle) != SANE_STATUS_GOOD) {
            std::fprintf(stderr, "cannot open %s\n", argv[2]);
            return 1;
        }
        device = handle;
        dialog.opendevice(argv[2], QString::fromLocal8Bit(argv[2]));
        prefix = QStringLiteral("setparam-device");
    }
    dialog.show();
    auto *tabs = dialog.findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        app.processEvents();
        dialog.grab().save(QStringLiteral("%1/%2-tab%3.png").arg(out, prefix).arg(i));
    }
    ParamerSetting panel(nullptr);
    panel.show();
    app.processEvents();
    panel.grab().save(out + QStringLiteral("/paramersetting.png"));
    std::printf("written to %s\n", qPrintable(out));
    if (device) {
        sane_close(device);
        device = nullptr;
        sane_exit();
    }
    return 0;
}
