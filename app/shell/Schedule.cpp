// Scan progress: opened modally for each job, counts the pages read, cancels on request and
// tells the user why a job ended when a status needs their attention.
#include "Schedule.h"

#include "globals.h"
#include "ui_Schedule.h"
#include "WindowFit.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>

Schedule::Schedule(QWidget *parent) : QDialog(parent), ui(new Ui::Schedule)
{
    ui->setupUi(this);
    // size() is the form's designed size. It is read after setupUi, so the texts the fit measures
    // are already set.
    brvFixSizeForFont(this, size());
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
}

Schedule::~Schedule()
{
    delete ui;
}

// With show false the dialog is hidden and scanningFlag cleared. With show true the page count is
// reset to 0, the cancel button is shown and the dialog waits one second in a local event loop
// before opening modally. exec() blocks until the dialog is hidden by cancel, an end message or a
// later call with false.
void Schedule::test_view_progress(bool show)
{
    if (!show) {
        hide();
        scanningFlag = false;
        return;
    }
    scanningFlag = true;
    ui->label_2->setText(QStringLiteral("0"));
    ui->scanning->show();
    ui->pushButton_2->show();
    // Signals of a job that ends within this second are delivered here; the dialog then
    // is not opened at all.
    QEventLoop pause;
    QTimer::singleShot(1000, &pause, &QEventLoop::quit);
    // User input is held back during the wait, so no click can reach the dialog before it has
    // opened. If a slot run here cleared scanningFlag, exec() is skipped.
    pause.exec(QEventLoop::ExcludeUserInputEvents);
    if (scanningFlag)
        exec();
}

void Schedule::solt_scanNum(int count)
{
    ui->label_2->setText(QString::number(count));
}

void Schedule::on_pushButton_2_clicked()
{
    // cancel_scan is set before the dialog hides. Clearing scanningFlag lets a later close or
    // reject through, and hide() makes the running exec() return.
    cancel_scan = true;
    scanningFlag = false;
    hide();
}

// While a job runs, the window's close button does nothing; only the cancel button ends the
// dialog.
void Schedule::closeEvent(QCloseEvent *event)
{
    if (scanningFlag)
        event->ignore();
    else
        event->accept();
}

// Escape, which reaches reject(), is refused the same way during a scan.
void Schedule::reject()
{
    if (!scanningFlag)
        QDialog::reject();
}

// The dialog is hidden before the box opens, so exec() returns first. The box has no parent, so it
// stands alone on screen.
void Schedule::endWithMessage(const QString &text)
{
    hide();
    scanningFlag = false;
    QMessageBox::critical(nullptr, tr("提示"), text);
}

void Schedule::solt_invalid_path()
{
    // This slot and solt_table_failed show their box but leave the progress dialog and
    // scanningFlag as they are.
    QMessageBox::critical(nullptr, tr("提示"), tr("无效路径或没有写入权限，请重新选择文件保存路径"));
}

void Schedule::solt_table_failed(QString text)
{
    QMessageBox::critical(nullptr, tr("提示"), tr("无法创建页面表：%1").arg(text));
}

void Schedule::solt_unsupported_frame(int format, int depth)
{
    endWithMessage(tr("扫描仪送来的图像格式无法保存（帧格式 %1，位深 %2），请在设置中选择黑白、灰度或彩色")
                       .arg(format).arg(depth));
}

void Schedule::solt_bad_frame(int pixelsPerLine, int bytesPerLine, int depth)
{
    endWithMessage(tr("扫描仪送来的图像行长度有误（每行 %1 像素、位深 %2，却只有 %3 字节），该页无法保存")
                       .arg(pixelsPerLine).arg(depth).arg(bytesPerLine));
}

void Schedule::solt_save_failed(int page, QString why)
{
    endWithMessage(tr("第%1页未能保存，扫描已停止：%2").arg(page).arg(why));
}

// Each status slot ends the job with its own fixed message through endWithMessage.
void Schedule::solt_sane_status_unsupported() { endWithMessage(tr("操作不支持")); }
void Schedule::solt_sane_status_cancelled() { endWithMessage(tr("操作被取消")); }
void Schedule::solt_sane_status_device_busy() { endWithMessage(tr("设备忙；稍后再试")); }
void Schedule::solt_sane_status_inval() { endWithMessage(tr("数据是无效的")); }
void Schedule::solt_sane_status_eof() { endWithMessage(tr("没有可用数据")); }
void Schedule::solt_sane_status_jammed() { endWithMessage(tr("文档进纸器卡住")); }
void Schedule::sane_status_overlap() { endWithMessage(tr("重叠进纸")); }
void Schedule::solt_sane_status_no_docs() { endWithMessage(tr("请放入需要扫描的纸张")); }
void Schedule::solt_sane_status_cover_open() { endWithMessage(tr("扫描仪盖打开")); }
void Schedule::solt_sane_status_io_error() { endWithMessage(tr("设备已拔出，请重新插入")); }
void Schedule::solt_sane_status_no_mem() { endWithMessage(tr("内存出错")); }
void Schedule::solt_sane_status_access_denied() { endWithMessage(tr("访问资源一直不存在")); }
