// Entry of brvscan: UTF-8 text, Qt's own Chinese translation, SANE, then the scanner list.
#include "Devicelist.h"
#include "WindowFit.h"
#include "globals.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTextCodec>
#include <QTranslator>
#include <sane/sane.h>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(resources);
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    QTranslator translator;
    if (translator.load(QStringLiteral("qt_zh_CN"), QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&translator);
    sane_init(nullptr, nullptr);
    if (argc == 3) {
        test = QString::fromUtf8(argv[1]);
        ofdpath = QString::fromUtf8(argv[2]);
    }
    Devicelist list;
    brvPlaceOnScreen(&list);
    return app.exec();
}
