// The main window: construction and wiring of every object of the application, the shell's
// own slots, and the page list slots that scanning needs.
#include "scaner.h"

#include "CSaveImage.h"
#include "CScan.h"
#include "CommonProgressDlg.h"
#include "EditHistory.h"
#include "ExportSetting.h"
#include "MessageBoxes.h"
#include "MyScrollArea.h"
#include "PageTable.h"
#include "ParamerSetting.h"
#include "PictureBox.h"
#include "ProgressDialog.h"
#include "QMyListWidget.h"
#include "Schedule.h"
#include "SelFormatOutput.h"
#include "SetParam.h"
#include "about.h"
#include "imagemagick.h"
#include "ui_scaner.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <algorithm>
#include <cmath>

namespace {
// The help document's file name; on_help_triggered looks for it in the package's entries/help
// folder, so the file in the package must carry exactly this name.
const char *const kHelpDocument = "BRVScaninux_0.1.0.pdf";

}

// The scan thread and the page saver are made here but started only at the end of the wiring, once
// their signals are connected, so a page or failure they report cannot go unheard. The export
// thread, by contrast, is started before its progress signals are connected.
scaner::scaner(QWidget *parent) : QMainWindow(parent), ui(new Ui::scaner)
{
    ui->setupUi(this);
    // The edits of a run that was killed can no longer be saved by anyone.
    brvRemoveStaleEditFiles();
    setWindowTitle(tr("布瑞文扫描应用软件"));
    setContextMenuPolicy(Qt::NoContextMenu);
    // The edit and save actions start disabled, as there is no page to act on yet.
    for (QAction *action : {ui->transfer_left, ui->transfer_right, ui->transfer_180, ui->ripewight,
                            ui->correct, ui->clearblackline, ui->save, ui->undo, ui->redo})
        action->setEnabled(false);
    ui->listWidget->setAcceptDrops(true);

    // Parented to the window, the settings object is deleted with it; brvOpenSettings gives it the
    // UTF-8 codec the other readers of the file use.
    settings = brvOpenSettings(this);
    ui->view_edit->hide();

    progressDlg = new ProgressDialog(this);
    commonDlg = new CommonProgressDlg(this);
    paramerSetting = new ParamerSetting(this);
    setparam = new SetParam(this);
    aboutDlg = new about(this);
    // Schedule and the three worker threads have no parent; the threads are ended by stopWorkers
    // or stopWorkersNow, not by the window's destructor.
    schedule = new Schedule;
    saveas = new SelFormatOutput;
    saveas->start(QThread::InheritPriority);
    scan = new CScan;
    saveimage = new CSaveImage;

    // The saver emits from its own thread; Qt queues these signals to the window's thread, so
    // add_listweight and showSaveFailure run on the GUI thread.
    connect(saveimage, &CSaveImage::scanAPage, this, &scaner::add_listweight);
    connect(saveimage, &CSaveImage::saveFailed, this, &scaner::showSaveFailure);

    QAction *scanAction = new QAction(tr("扫描"), this);
    QAction *preferences = new QAction(tr("首选项"), this);
    QAction *quitAction = new QAction(tr("退出"), this);
    ui->menu_1->addAction(scanAction);
    ui->menu_1->addAction(preferences);
    ui->menu_1->addAction(quitAction);
    connect(scanAction, &QAction::triggered, this, &scaner::on_scan_action_triggered);
    connect(preferences, &QAction::triggered, this, &scaner::interfaces_clicked);
    connect(quitAction, &QAction::triggered, this, &scaner::quit_clicked);
    // When the scan thread reports that it opened the device anew, the parameter dialog is told
    // through reopendevice.
    connect(scan, &CScan::mopendevice, setparam, &SetParam::reopendevice);
    connect(saveas, &SelFormatOutput::progress_convert_show, this, &scaner::progress_convert_show);
    connect(saveas, &SelFormatOutput::progress_convert_index, this, &scaner::progress_convert_index);
    connect(saveas, &SelFormatOutput::progress_convert_remaintime, this, &scaner::progress_convert_remaintime);
    connect(saveas, &SelFormatOutput::progress_convert_opt, this, &scaner::progress_convert_opt);
    connect(saveas, &SelFormatOutput::progress_convert_imagename, this, &scaner::progress_convert_imagename);
    connect(saveas, &SelFormatOutput::progress_convert_time, this, &scaner::progress_convert_time);
    // Cancelling in the progress dialog reaches the export thread object directly, not through a
    // job request.
    connect(progressDlg, &ProgressDialog::convert_cancled, saveas, &SelFormatOutput::cancel_convert);
    connect(scan, &CScan::test_progress, schedule, &Schedule::test_view_progress);
    connect(scan, &CScan::sign_scanNum, schedule, &Schedule::solt_scanNum);
    connect(scan, &CScan::sign_invalid_path, schedule, &Schedule::solt_invalid_path);
    // A refused scan folder is shown in a message box by the window itself; the other scan
    // failures go to the schedule dialog.
    connect(scan, &CScan::sign_folder_refused, this, &scaner::showSaveFailure);
    connect(scan, &CScan::sign_table_failed, schedule, &Schedule::solt_table_failed);
    connect(scan, &CScan::sign_unsupported_frame, schedule, &Schedule::solt_unsupported_frame);
    connect(scan, &CScan::sign_bad_frame, schedule, &Schedule::solt_bad_frame);
    connect(scan, &CScan::sign_save_failed, schedule, &Schedule::solt_save_failed);
    connect(scan, &CScan::sane_status_unsupported, schedule, &Schedule::solt_sane_status_unsupported);
    connect(scan, &CScan::sane_status_cancelled, schedule, &Schedule::solt_sane_status_cancelled);
    connect(scan, &CScan::sane_status_device_busy, schedule, &Schedule::solt_sane_status_device_busy);
    connect(scan, &CScan::sane_status_inval, schedule, &Schedule::solt_sane_status_inval);
    connect(scan, &CScan::sane_status_eof, schedule, &Schedule::solt_sane_status_eof);
    connect(scan, &CScan::sane_status_jammed, schedule, &Schedule::solt_sane_status_jammed);
    connect(scan, &CScan::sane_status_overlap, schedule, &Schedule::sane_status_overlap);
    connect(scan, &CScan::sane_status_no_docs, schedule, &Schedule::solt_sane_status_no_docs);
    connect(scan, &CScan::sane_status_cover_open, schedule, &Schedule::solt_sane_status_cover_open);
    connect(scan, &CScan::sane_status_io_error, schedule, &Schedule::solt_sane_status_io_error);
    connect(scan, &CScan::sane_status_no_mem, schedule, &Schedule::solt_sane_status_no_mem);
    connect(scan, &CScan::sane_status_access_denied, schedule, &Schedule::solt_sane_status_access_denied);

    // Both export actions start disabled while the page list is empty.
    connect(ui->action_saveas, &QAction::triggered, this, &scaner::saveas_ofd_tiff);
    ui->action_saveas->setEnabled(false);
    ui->action_saveAsPDF->setEnabled(false);

    scrollArea = new MyScrollArea(this);
    ui->horizontalLayout->addWidget(scrollArea);
    picturebox = new PictureBox(scrollArea);
    scrollArea->setStyleSheet(QStringLiteral("QScrollArea {background-color:rgb(245,245,245);;}"));
    scrollArea->viewport()->setStyleSheet(QStringLiteral("background-color:rgb(245,245,245);;"));
    scrollArea->setWidget(picturebox);
    // With a resizable widget the picture box follows the scroll area's size; PictureBox reports
    // scroll positions back through sendScrollBarValue.
    scrollArea->setWidgetResizable(true);
    picturebox->setBackground(QBrush(QColor(245, 245, 245)));
    picturebox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    picturebox->setFocusPolicy(Qt::StrongFocus);
    connect(picturebox, &PictureBox::sendScrollBarValue, scrollArea, &MyScrollArea::setScrollBar);
    connect(picturebox, &PictureBox::selected, this, &scaner::getselectedRect);

    pathEdit = new QLineEdit;
    pathEdit->setReadOnly(true);
    // The saved scan folder, made to end with "/" so page file names can be appended:
    // "/data/scans" becomes "/data/scans/"; an empty value falls back to "$HOME/brivanescan/", the
    // same path as brvWorkFolder().
    QString folder = settings->value(QStringLiteral("ImagePath/imagepath")).toString();
    if (folder.isEmpty())
        folder = QString::fromUtf8(qgetenv("HOME")) + QStringLiteral("/brivanescan/");
    else if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    m_file_path = folder;
    pathEdit->setText(m_file_path);
    pathEdit->setToolTip(m_file_path);

    connect(ui->zoomout, &QAction::triggered, picturebox, &PictureBox::zoomout);
    connect(ui->zoomin, &QAction::triggered, picturebox, &PictureBox::zoomin);
    connect(ui->autosize, &QAction::triggered, picturebox, &PictureBox::setautosize);
    connect(ui->setting, &QAction::triggered, this, &scaner::interfaces_clicked);

    // Qt's own dialog, not the desktop's; its fileSelected signal fires before exec() returns, so
    // solt_pwd_text has already set m_file_path when save_file_triggered stores it.
    fileDialog = new QFileDialog(this, QString(), QString(), QString());
    fileDialog->setOption(QFileDialog::DontUseNativeDialog);
    connect(fileDialog, &QFileDialog::fileSelected, this, &scaner::solt_pwd_text);
    deskew = new imagemagick(this);
    connect(deskew, &imagemagick::mimagemagick, this, &scaner::mImagemagick);

    scan->start(QThread::InheritPriority);
    saveimage->start(QThread::InheritPriority);

    // Giving the bottom-left corner to the left dock area lets the page list run down to the
    // status bar.
    setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);

    // Replaces the dock's title bar with a "scan to" button that opens the folder dialog, and the
    // read-only path, which gets the rest of the width (stretch 3).
    titleBar = new QWidget(this);
    titleBar->resize(300, 25);
    auto *titleLayout = new QHBoxLayout(titleBar);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->setSpacing(0);
    scanToButton = new QPushButton(tr("扫描到:"), titleBar);
    // Without padding the label fills the button to its edges, and the left stroke of "扫" in
    // the CJK font meets the edge as if cut off; the padding keeps it clear of the edges.
    scanToButton->setStyleSheet(QStringLiteral(
        "QPushButton{border:none;outline:none;padding:0px 1px 0px 2px;color:black;background-color:rgb(177,177,177);}"
        "QPushButton:hover{color:white;background-color:rgb(151,211,255);}"
        "QPushButton:checked{color:black;background-color:rgb(255,250,234);}"));
    // The label with the style sheet's 2 + 1 pixels of padding fits 50 pixels at the usual font
    // size only; at a larger font size or font DPI the button widens instead of cutting it.
    scanToButton->ensurePolished();
    // The +3 is the style sheet's left and right padding. A 60-pixel label gives 63, so the button
    // widens to 63; a 40-pixel label gives 43 and the 50-pixel minimum holds.
    const int labelWidth = scanToButton->fontMetrics().horizontalAdvance(scanToButton->text()) + 3;
    scanToButton->setMaximumSize(qMax(50, labelWidth), 24);
    titleLayout->addWidget(scanToButton);
    titleLayout->addWidget(pathEdit, 3);
    ui->dockWidget->setTitleBarWidget(titleBar);
    connect(scanToButton, &QPushButton::clicked, this, &scaner::save_file_triggered);

    // Exclusive, so exactly one zoom choice shows as checked at a time.
    zoomGroup = new QActionGroup(this);
    for (QAction *action : {ui->action25, ui->action50, ui->action75, ui->action100, ui->action150,
                            ui->action200, ui->action_autozoom, ui->action_real_size})
        zoomGroup->addAction(action);
    zoomGroup->setExclusive(true);
    // action_all and action_hide exclude each other; checking action_hide unchecks action_all,
    // whose toggled slot then hides the tool bar and the preview.
    showGroup = new QActionGroup(this);
    showGroup->addAction(ui->action_all);
    showGroup->addAction(ui->action_hide);
    showGroup->setExclusive(true);

    // The shown page's text takes a second line where the bar is too narrow for it (a large
    // font, a narrow window) instead of running under the label on its right; a file name is
    // never read as markup.
    pageStatusLabel = new QLabel(this);
    pageStatusLabel->setObjectName(QStringLiteral("pageStatusLabel"));
    pageStatusLabel->setTextFormat(Qt::PlainText);
    pageStatusLabel->setWordWrap(true);
    // Stretch 1 lets the page text take all free width, while the ready label is kept at the bar's
    // right edge as a permanent widget.
    ui->statusBar->addWidget(pageStatusLabel, 1);
    statusLabel = new QLabel(tr("就绪"), this);
    // The ink of a last glyph can reach a pixel past its advance: the indent on the right
    // keeps it inside the label.
    statusLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    statusLabel->setIndent(2);
    ui->statusBar->addPermanentWidget(statusLabel);

    contextMenu = new QMenu(this);
    // Builds one context menu entry with an icon from the resource folder, shown in the menu even
    // where the platform hides menu icons by default.
    auto entry = [this](const char *icon, const QString &text, const QString &tip) {
        QAction *action = contextMenu->addAction(
            QIcon(QStringLiteral(":/new/prefix1/picture/") + QLatin1String(icon)), text);
        action->setIconVisibleInMenu(true);
        action->setToolTip(tip);
        return action;
    };
    insertScanEntry = entry("insertscan.png", tr("插入扫描"), tr("在当前位置之前插入"));
    addScanEntry = entry("addscan.png", tr("追加扫描"), tr("在当前位置之后追加"));
    normalScanEntry = entry("normalscan.png", tr("正常扫描"), tr("在文件列表末尾追加扫描"));
    contextMenu->addSeparator();
    deleteEntry = entry("deleteimage.png", tr("删除图片"), tr("删除选中图片"));
    clearEntry = entry("clearimage.png", tr("清空图片"), tr("删除列表中的所有图片"));
    exportEntry = entry("saveas.png", tr("导出图片"), tr("导出选中图片"));
    connect(insertScanEntry, &QAction::triggered, this, &scaner::insertscan);
    connect(addScanEntry, &QAction::triggered, this, &scaner::addscan);
    connect(normalScanEntry, &QAction::triggered, this, &scaner::on_scan_action_triggered);
    connect(exportEntry, &QAction::triggered, this, &scaner::saveas_ofd_tiff);
    connect(clearEntry, &QAction::triggered, this, &scaner::clearImageList);
    connect(deleteEntry, &QAction::triggered, this, &scaner::deleteImage);
    // The list's own mouse-release signal opens the context menu, rather than Qt's context menu
    // request.
    connect(ui->listWidget, &QMyListWidget::myMouseReleaseEvent, this, &scaner::mycustomContextMenuRequested);
    connect(ui->listWidget, &QMyListWidget::setMyCurrentIndex, this, &scaner::setListWidgetCurrentIndex);

    exportSetting = new ExportSetting(this);
    watchPageItems();
}

// Only the generated form is deleted here; the dialogs, menus and groups made with this window as
// parent go with it.
scaner::~scaner()
{
    delete ui;
}

// Idempotent through workersStopped. All three threads are asked to stop before any is waited on,
// so they wind down together; each join waits without limit.
void scaner::stopWorkers()
{
    if (workersStopped)
        return;
    workersStopped = true;
    scan->stop();
    saveimage->stop();
    saveas->stop();
    brvJoin(scan);
    brvJoin(saveimage);
    brvJoin(saveas);
}

// The three joins share one deadline of ms milliseconds. With ms 3000 and a scan thread that takes
// 1200 to end, the saver and the export thread get at most 1800 between them. workersStopped is
// set even when a thread outlives the deadline, so a later stopWorkers does nothing; true only
// when all three ended, or they had been stopped before.
bool scaner::stopWorkersNow(int ms)
{
    if (workersStopped)
        return true;
    workersStopped = true;
    const QDeadlineTimer deadline(ms);
    // Time left until the deadline, held at 0 once it has passed.
    const auto left = [&deadline] { return static_cast<unsigned long>(std::max<qint64>(0, deadline.remainingTime())); };
    saveas->stopNow();
    scan->stopNow();
    // The saver finishes the page the scan thread waits for; stopped while the scan thread
    // still runs, it could end before a page that then never gets saved.
    const bool scanEnded = brvJoin(scan, left());
    saveimage->stop();
    const bool saverEnded = brvJoin(saveimage, left());
    // The export join is the first operand, so it is waited on even when an earlier join ran out
    // of time.
    return brvJoin(saveas, left()) && saverEnded && scanEnded;
}

void scaner::interfaces_clicked()
{
    setparam->show();
}

void scaner::quit_clicked()
{
    // Goes through closeEvent, so quitting from the menu asks the same questions as closing the
    // window.
    close();
}

void scaner::on_about_triggered()
{
    aboutDlg->show();
}

void scaner::on_help_triggered()
{
    // Both the document and xdg-open under /usr/bin must exist; each missing one has its own
    // message and nothing is started.
    const QString document = brvPackageDir() + QStringLiteral("/entries/help/") + QLatin1String(kHelpDocument);
    if (!QFileInfo::exists(document)) {
        QMessageBox::critical(nullptr, tr("提示"), tr("加载帮助文件失败"));
        return;
    }
    const QString viewer = QStringLiteral("/usr/bin") + QStringLiteral("/xdg-open");
    if (!QFileInfo::exists(viewer)) {
        QMessageBox::critical(nullptr, tr("提示"), tr("加载帮助阅读器组件失败"));
        return;
    }
    // QProcess::execute blocks the GUI thread until xdg-open itself exits.
    QProcess::execute(viewer, {document});
}

void scaner::save_file_triggered()
{
    fileDialog->setWindowTitle(tr("浏览文件夹"));
    fileDialog->setAcceptMode(QFileDialog::AcceptOpen);
    fileDialog->setFileMode(QFileDialog::Directory);
    fileDialog->setOption(QFileDialog::ShowDirsOnly);
    fileDialog->setViewMode(QFileDialog::Detail);
    // Only an accepted choice is saved, and synced at once; on cancel fileSelected never fires, so
    // m_file_path and the settings stay as they were.
    if (fileDialog->exec() == QDialog::Accepted) {
        settings->setValue(QStringLiteral("ImagePath/imagepath"), m_file_path);
        settings->sync();
    }
}

void scaner::solt_pwd_text(QString folder)
{
    // The dialog gives the folder without a trailing slash: "/home/u/scans" becomes
    // "/home/u/scans/", the same form the constructor ensures.
    m_file_path = folder + QLatin1Char('/');
    pathEdit->setText(m_file_path);
    pathEdit->setToolTip(m_file_path);
}

void scaner::on_action_2_toggled(bool on)
{
    // Dragging the view and the picture box's mode 0 are switched together; the arrow cursor is
    // set only when turning on.
    scrollArea->setMouseMoveEnable(on);
    picturebox->setRipewhiteEnable(0, on);
    if (on)
        scrollArea->setCursor(Qt::ArrowCursor);
}

// Scale factors for the picture box, 1.0 being real size; real size and 100% give the same view.
void scaner::on_real_size_triggered() { picturebox->setrealsize(1.0); }
void scaner::on_action100_triggered() { picturebox->setrealsize(1.0); }
void scaner::on_action75_triggered() { picturebox->setrealsize(0.75); }
void scaner::on_action50_triggered() { picturebox->setrealsize(0.5); }
void scaner::on_action25_triggered() { picturebox->setrealsize(0.25); }
void scaner::on_action150_triggered() { picturebox->setrealsize(1.5); }
void scaner::on_action200_triggered() { picturebox->setrealsize(2.0); }

void scaner::on_action_autozoom_toggled(bool on)
{
    // Only the action being checked acts; the one unchecked by the exclusive group does nothing.
    if (on)
        picturebox->setautosize();
}

void scaner::on_action_real_size_toggled(bool on)
{
    if (on)
        picturebox->setrealsize(1.0);
}

void scaner::on_action_tool_toggled(bool on)
{
    ui->toolBar->setVisible(on);
    ui->view_edit->setVisible(on);
}

void scaner::on_action_preview_toggled(bool on)
{
    ui->dockWidget->setVisible(on);
}

void scaner::on_action_all_toggled(bool on)
{
    // Checking the two actions fires their own toggled slots, which show or hide the tool bar, the
    // edit view and the page list dock.
    ui->action_tool->setChecked(on);
    ui->action_preview->setChecked(on);
}

void scaner::closeEvent(QCloseEvent *event)
{
    // With pages listed: "clear" removes the pages with their files; "keep" closes only when the
    // pending edit is settled; any other answer keeps the window. With no pages, only "yes"
    // closes.
    if (ui->listWidget->count() > 0) {
        const int answer = brvAsk(this, QMessageBox::Question, tr("关闭提示"), tr("是否清空图片并退出"),
                                  {tr("清空"), tr("不清空"), tr("取消")}, 0, 2);
        if (answer == 0) {
            brv_ClearList(BRV_DELETE_WITH_FILES);
        } else if (answer != 1 || !settlePendingEditAtClose()) {
            // A failed save has said why; the window stays, with the edit, for another try.
            event->ignore();
            return;
        }
    } else {
        const int answer = brvAsk(this, QMessageBox::Information, tr("关闭提示"), tr("是否确认关闭"),
                                  {tr("是"), tr("否")}, 1, -1);
        if (answer != 0) {
            event->ignore();
            return;
        }
    }
    // The three worker threads are ended, waiting without limit, before the edit files go and
    // before the close is accepted.
    stopWorkers();
    // Every edit of this run has been saved or dropped by now.
    brvRemoveOwnEditFiles();
    event->accept();
}

void scaner::showSaveFailure(QString text)
{
    // Shows the text as given, for the saver's failures and for a scan folder that was refused.
    QMessageBox::critical(nullptr, tr("提示"), text);
}
