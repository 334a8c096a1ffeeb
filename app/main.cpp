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
#include <QThread>
#include <cstdio>
#include <sane/sane.h>
#include <unistd.h>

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

// The work folder's path no longer names the folder this run holds: another start may already
// work there. The workers stop where every page is whole; what they reported since is about
// the lost folder and is dropped; nothing more is written or removed by that path.
void endAtWorkFolderLoss()
{
    static bool ending = false;
    if (ending)
        return;
    ending = true;
    brvStopWorkersForEnd();
    QCoreApplication::removePostedEvents(nullptr, QEvent::MetaCall);
    QMessageBox::critical(nullptr, QObject::tr("提示"),
                          QObject::tr("工作文件夹已被移走、替换或删除：\n%1\n程序将退出，不再在该路径下写入或删除任何文件。"
                                      "已扫描的页面留在该文件夹被移到的位置。")
                              .arg(brvWorkFolder()),
                          QMessageBox::Ok);
    std::fflush(stdout);
    _exit(1);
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
    case WorkFolderLock::Claim::HeldUncallable:
        QMessageBox::information(nullptr, QObject::tr("提示"),
                                 QObject::tr("布瑞文扫描应用软件已在运行，但无法将其窗口调到前面，请在任务栏中找到已打开的窗口"),
                                 QMessageBox::Ok);
        return 1;
    case WorkFolderLock::Claim::HeldByOther:
        QMessageBox::critical(nullptr, QObject::tr("提示"),
                              QObject::tr("另一个程序正在占用工作文件夹：\n%1\n为免影响其中的页面，程序将退出。")
                                  .arg(brvWorkFolder()),
                              QMessageBox::Ok);
        return 1;
    case WorkFolderLock::Claim::Foreign:
        QMessageBox::critical(nullptr, QObject::tr("提示"),
                              QObject::tr("工作文件夹属于其他用户：\n%1\n程序不能在其中保存页面，将退出。")
                                  .arg(brvWorkFolder()),
                              QMessageBox::Ok);
        return 1;
    case WorkFolderLock::Claim::NoHome:
        QMessageBox::critical(nullptr, QObject::tr("提示"),
                              QObject::tr("无法确定用户的主文件夹，因而没有工作文件夹。\n原因：%1\n程序将退出。")
                                  .arg(workFolder.failure()),
                              QMessageBox::Ok);
        return 1;
    case WorkFolderLock::Claim::Unknown:
        QMessageBox::critical(nullptr, QObject::tr("提示"),
                              QObject::tr("无法确认是否已有布瑞文扫描应用软件在使用工作文件夹：\n%1\n原因：%2\n"
                                          "为免影响其中的页面，程序将退出。")
                                  .arg(brvWorkFolder(), workFolder.failure()),
                              QMessageBox::Ok);
        return 1;
    }
    WorkFolderLock::setFolderLostHandler([] {
        if (QThread::currentThread() == qApp->thread())
            endAtWorkFolderLoss();
        else
            QMetaObject::invokeMethod(qApp, endAtWorkFolderLoss, Qt::QueuedConnection);
    });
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
