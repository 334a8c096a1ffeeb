// Scanner choice: the list of models found by discovery, re-search, and opening the chosen
// scanner through SANE before the main window (or, on the command line, the settings dialog)
// takes over.
#include "Devicelist.h"

#include "CSimpleThread.h"
#include "DisplayLoss.h"
#include "HeldTempFile.h"
#include "SetParam.h"
#include "WorkFolderLock.h"
#include "globals.h"
#include "nodev.h"
#include "scaner.h"
#include "WindowFit.h"

#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>

namespace {
// How long the end at the display's loss waits for the workers: far more than a large page
// takes to be written and synced on a slow disk, and still an end for a worker that hangs.
const int kDisplayLossWaitMs = 15000;
}

Devicelist::Devicelist(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Devicelist"));
    setWindowTitle(tr("扫描仪列表"));
    devicelist = new QListWidget(this);
    devicelist->setObjectName(QStringLiteral("devicelist"));
    devicelist->setGeometry(20, 30, 171, 131);
    pushButton = new QPushButton(tr("重新搜索"), this);
    pushButton->setObjectName(QStringLiteral("pushButton"));
    pushButton->setGeometry(220, 30, 80, 21);
    select = new QPushButton(tr("选定"), this);
    select->setObjectName(QStringLiteral("select"));
    select->setGeometry(220, 110, 80, 21);
    cancel = new QPushButton(tr("关闭"), this);
    cancel->setObjectName(QStringLiteral("cancel"));
    cancel->setGeometry(220, 150, 80, 21);
    QMetaObject::connectSlotsByName(this);
    brvFixSizeForFont(this, QSize(330, 210));

    thread = new CSimpleThread;
    mainwindow = new scaner;
    nodevDlg = new nodev(this);
    connect(thread, &CSimpleThread::searchdev, nodevDlg, &nodev::searchdev_or_error);
    connect(thread, &CSimpleThread::showdevlist, this, &Devicelist::showdevicelist);
    thread->start(QThread::InheritPriority);
    brvSetDisplayLossStop([this] { mainwindow->stopWorkersNow(kDisplayLossWaitMs); });
}

// Every way out of the program passes here: the discovery pass and the main window's
// workers are stopped and joined before the process ends.
Devicelist::~Devicelist()
{
    brvSetDisplayLossStop(nullptr);
    thread->wait();
    delete thread;
    mainwindow->stopWorkers();
}

void Devicelist::showdevicelist(QStringList names, QStringList models)
{
    // Each row keeps its own device name: two scanners of one model share the shown text.
    for (int i = 0; i < names.size() && i < models.size(); ++i) {
        auto *row = new QListWidgetItem(models[i], devicelist);
        row->setData(Qt::UserRole, names[i]);
    }
    if (devicelist->count() == 1)
        on_select_clicked();
    else
        show();
}

void Devicelist::on_select_clicked()
{
    if (mainwindow->isVisible())
        return;
    if (devicelist->count() == 0) {
        QMessageBox::critical(nullptr, tr("提示"), tr("没有可用的扫描仪"));
        return;
    }
    if (!devicelist->currentItem())
        devicelist->setCurrentRow(0);
    const QString model = devicelist->currentItem()->text();
    if (model.isEmpty()) {
        QMessageBox::critical(nullptr, tr("提示"), tr("没有可用的扫描仪"));
        return;
    }
    const QString chosen = devicelist->currentItem()->data(Qt::UserRole).toString();
    current_model = model;
    if (!WorkFolderLock::stillHeld())
        return;
    brvRemoveHeld(brvPageTableFile());
    // A folder that went while its table was removed is told now, not at the first scan.
    if (!WorkFolderLock::stillHeld())
        return;

    if (device)
        sane_close(device);
    device = nullptr;
    openedName = chosen.toUtf8();
    SANE_Handle handle = nullptr;
    const SANE_Status status = sane_open(openedName.constData(), &handle);
    if (status != SANE_STATUS_GOOD) {
        QMessageBox::critical(nullptr, tr("提示"),
                              tr("打开失败（错误码：%1），请更换或重新插拔USB后点击重新搜索，然后选定")
                                  .arg(QString::fromUtf8(sane_strstatus(status))));
        show();
        return;
    }
    device = handle;
    brvPlaceOnScreen(mainwindow);
    connect(this, &Devicelist::mopendevice, mainwindow->getsetparam(), &SetParam::opendevice,
            Qt::UniqueConnection);
    if (brvCommandLineMode())
        mainwindow->interfaces_clicked();
    else
        mainwindow->show();
    close();
    emit mopendevice(openedName.constData(), model);
}

void Devicelist::on_pushButton_clicked()
{
    devicelist->clear();
    if (thread->isFinished() || !thread->isRunning())
        thread->start(QThread::InheritPriority);
}

void Devicelist::on_cancel_clicked()
{
    close();
}
