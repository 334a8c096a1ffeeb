// Entry of brvscan: UTF-8 text, Qt's own Chinese translation, the claim on the work folder,
// SANE, then the scanner list.
#include "Devicelist.h"
#include "DisplayLoss.h"
#include "WindowFit.h"
#include "WorkFolderLock.h"
#include "globals.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTextCodec>
#include <QTranslator>
#include <sane/sane.h>

namespace {
// The windows this run shows, its modal box last so that it stays on top of its window.
void bringWindowsToFront()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = window->windowType();
        if (!window->isVisible() || type == Qt::Popup || type == Qt::ToolTip)
            continue;
        if (window->isMinimized())
            window->showNormal();
        window->raise();
        window->activateWindow();
    }
    if (QWidget *modal = QApplication::activeModalWidget()) {
        modal->raise();
        modal->activateWindow();
    }
}
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    brvEndAtDisplayLoss();
    Q_INIT_RESOURCE(resources);
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    QTranslator translator;
    if (translator.load(QStringLiteral("qt_zh_CN"), QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&translator);
    // Before anything reads or clears the page table or the edit cache: while one run holds
    // them, a second start would remove its table and write into its page files.
    WorkFolderLock workFolder;
    switch (workFolder.take()) {
    case WorkFolderLock::Claim::Taken:
        break;
    case WorkFolderLock::Claim::HeldElsewhere:
        QMessageBox::information(nullptr, QObject::tr("提示"),
                                 QObject::tr("布瑞文扫描应用软件已在运行，请使用已打开的窗口"),
                                 QMessageBox::Ok);
        workFolder.callHolder();
        return 1;
    case WorkFolderLock::Claim::Unknown:
        QMessageBox::critical(nullptr, QObject::tr("提示"),
                              QObject::tr("无法确认是否已有布瑞文扫描应用软件在使用工作文件夹：\n%1\n原因：%2\n"
                                          "为免影响其中的页面，程序将退出。")
                                  .arg(brvWorkFolder(), workFolder.failure()),
                              QMessageBox::Ok);
        return 1;
    }
    QObject::connect(&workFolder, &WorkFolderLock::called, &app, bringWindowsToFront);
    sane_init(nullptr, nullptr);
    if (argc == 3) {
        test = QString::fromUtf8(argv[1]);
        ofdpath = QString::fromUtf8(argv[2]);
    }
    Devicelist list;
    brvPlaceOnScreen(&list);
    return app.exec();
}
