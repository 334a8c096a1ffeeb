// The main window's page list: scanning into the list, showing a page, deleting and clearing
// pages, the list's context menu.
#include "scaner.h"

#include "CSaveImage.h"
#include "CScan.h"
#include "MessageBoxes.h"
#include "PageTable.h"
#include "PictureBox.h"
#include "QMyListWidget.h"
#include "SetParam.h"
#include "ui_scaner.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMenu>
#include <QMessageBox>
#include <cmath>

namespace {
QListWidgetItem *makePageItem(int number, const QString &path)
{
    auto *item = new QListWidgetItem;
    item->setText(QString::asprintf("%05d", number));
    QImageReader reader(path);
    const QSize size = reader.size();
    if (size.isValid() && size.height() > 0) {
        const int width = static_cast<int>(std::trunc(double(size.width()) / size.height() * 100.0));
        reader.setScaledSize(QSize(std::max(width, 1), 100));
    }
    const QImage thumb = reader.read();
    if (!thumb.isNull())
        item->setIcon(QIcon(QPixmap::fromImage(thumb)));
    item->setToolTip(path);
    item->setTextAlignment(Qt::AlignCenter);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsEnabled);
    item->setSizeHint(QSize(100, 100));
    return item;
}
}

void scaner::on_scan_action_triggered()
{
    listScanMode = SCANMODE_APPEND_END;
    StartScanimage(SCANMODE_APPEND_END);
}

void scaner::insertscan()
{
    listScanMode = SCANMODE_INSERT_BEFORE;
    StartScanimage(SCANMODE_INSERT_BEFORE);
}

void scaner::addscan()
{
    listScanMode = SCANMODE_APPEND_AFTER;
    StartScanimage(SCANMODE_APPEND_AFTER);
}

void scaner::StartScanimage(SCANMODE mode)
{
    if (!device) {
        QMessageBox::critical(nullptr, tr("提示"), tr("没有可用的扫描仪，请连接扫描仪"));
        return;
    }
    // The saver's options must not change under a page of the previous job.
    if (scan->busy() || !saveimageend)
        return;
    bool subfolder, date, time, overwrite;
    QString subfolderName, prefix;
    int digits, start;
    setparam->getNameFormat(subfolder, subfolderName, prefix, date, time, digits, start, overwrite);
    if (start >= 1 && setparam->showWarning()) {
        const int answer = brvAsk(this, QMessageBox::Information, tr("起始流水号提示"),
                                  tr("当前起始流水号:%1").arg(start), {tr("确认扫描"), tr("取消重设")}, 1, -1);
        if (answer != 0)
            return;
    }
    bool removeGrey, blackBorder;
    int fileType, correction, borderWidth, resolution;
    setparam->getImageConfig(removeGrey, fileType, correction, blackBorder, borderWidth, resolution);
    if (start == 0 && ui->listWidget->count() == 0)
        start = -1;
    saveimage->SetFilenameFormat(subfolder, subfolderName, prefix, date, time, digits, start, overwrite);
    saveimage->SetImageConfig(removeGrey, fileType, correction, blackBorder, borderWidth, resolution);
    if (mode != SCANMODE_APPEND_END)
        saveimage->setCurrentIndex(ui->listWidget->currentRow());
    saveimage->setScanMode(mode);
    ui->listWidget->clearSelection();
    brvResetPageSemaphore();
    scan->requestJob();
}

void scaner::renumberItems()
{
    for (int i = 0; i < ui->listWidget->count(); ++i)
        ui->listWidget->item(i)->setText(QString::asprintf("%05d", i + 1));
}

void scaner::add_listweight(int row, QString path, bool first)
{
    QListWidgetItem *item = makePageItem(row, path);
    const int at = std::max(row, 0);
    if (at >= ui->listWidget->count())
        ui->listWidget->addItem(item);
    else
        ui->listWidget->insertItem(at, item);
    switch (listScanMode) {
    case SCANMODE_APPEND_END:
        if (first) {
            if (QListWidgetItem *current = ui->listWidget->currentItem())
                current->setSelected(false);
            ui->listWidget->setCurrentItem(item);
            ui->listWidget->clearSelection();
            item->setSelected(true);
            showPage = 0;
            on_listWidget_itemClicked(item);
        }
        break;
    case SCANMODE_INSERT_BEFORE:
        ++showPage;
        renumberItems();
        break;
    case SCANMODE_APPEND_AFTER:
        renumberItems();
        break;
    }
}

void scaner::setPageActionsEnabled(bool enabled)
{
    for (QAction *action : {ui->transfer_left, ui->transfer_right, ui->transfer_180, ui->ripewight,
                            ui->correct, ui->clearblackline, ui->action_saveas, ui->action_saveAsPDF})
        action->setEnabled(enabled);
}

QString scaner::buildStatusText(const QString &path, const QImage &image) const
{
    const QFileInfo info(path);
    const qint64 size = image.isNull() ? 0 : info.size();
    const int width = image.isNull() ? 0 : image.width();
    const int height = image.isNull() ? 0 : image.height();
    const QString name = info.fileName();
    if (size > 1000000) {
        return tr("文件名：%1，宽：%2，高：%3，分辨率：%4，文件大小：%5 MB（%6字节）")
            .arg(name).arg(width).arg(height).arg(resolutionText)
            .arg(size / 1000000.0, 0, 'f', 1).arg(size);
    }
    return tr("文件名：%1，宽：%2，高：%3，分辨率：%4，文件大小：%5 KB（%6字节）")
        .arg(name).arg(width).arg(height).arg(resolutionText)
        .arg(size / 1000.0, 0, 'f', 1).arg(size);
}

void scaner::on_listWidget_itemClicked(QListWidgetItem *)
{
    const QList<QListWidgetItem *> selection = ui->listWidget->selectedItems();
    if (selection.size() != 1)
        return;
    QListWidgetItem *item = selection.first();
    const int n = ui->listWidget->row(item) + 1;
    if (n == showPage) {
        statusText = buildStatusText(workImagePath, QImage(workImagePath));
        ui->statusBar->showMessage(statusText);
        return;
    }
    showPage = n;
    rememberedItem = ui->listWidget->currentItem();
    // A page whose row is missing is still shown from its own file.
    workImagePath = pageFilePath = item->toolTip();
    PageTable table;
    if (table.open()) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(table.handle(), "select * from scanimage where id = ?;", -1, &stmt,
                               nullptr) == SQLITE_OK) {
            sqlite3_bind_int(stmt, 1, n);
            if (sqlite3_step(stmt) == SQLITE_ROW) {
                const PageRow row = brvReadPageRow(stmt);
                workImagePath = pageFilePath = row.filename;
                resolutionText = QString::number(row.resolution);
            }
        }
        sqlite3_finalize(stmt);
    }
    QImage image(workImagePath);
    statusText = buildStatusText(workImagePath, image);
    ui->statusBar->showMessage(statusText);
    picturebox->setImage(image);
    setPageActionsEnabled(true);
    for (QAction *action : {ui->save, ui->undo, ui->redo})
        action->setEnabled(false);
    undolist.clear();
    redolist.clear();
}

void scaner::setListWidgetCurrentIndex(QListWidgetItem *item)
{
    ui->listWidget->setCurrentItem(item);
    showPage = 0;
    on_listWidget_itemClicked(item);
}

void scaner::mycustomContextMenuRequested(const QPoint &pos)
{
    const bool onPage = ui->listWidget->itemAt(pos) != nullptr || showPage != 0;
    for (QAction *action : {insertScanEntry, addScanEntry, deleteEntry, clearEntry, exportEntry})
        action->setEnabled(onPage);
    contextMenu->exec(QCursor::pos());
}

void scaner::clearImageList()
{
    const int answer = brvAsk(this, QMessageBox::Question, tr("清空列表提示"), tr("是否清空源文件"),
                              {tr("清空"), tr("不清空"), tr("取消")}, 0, 2);
    if (answer == 0)
        brv_ClearList(BRV_DELETE_WITH_FILES);
    else if (answer == 1)
        brv_ClearList(BRV_DELETE_FROM_LIST);
}

void scaner::brv_ClearList(_BRV_DELETE_IMAGE mode)
{
    ui->listWidget->clear();
    rememberedItem = nullptr;
    picturebox->clearpaint();
    showPage = 0;
    {
        PageTable table;
        sqlite3_stmt *stmt = nullptr;
        if (table.open()
            && sqlite3_prepare_v2(table.handle(), "select * from scanimage;", -1, &stmt, nullptr)
                == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                const PageRow row = brvReadPageRow(stmt);
                if (mode == BRV_DELETE_WITH_FILES)
                    QFile::remove(row.filename);
                QFile::remove(row.filename + QStringLiteral(".temp"));
            }
        }
        sqlite3_finalize(stmt);
    }
    setPageActionsEnabled(false);
    QFile::remove(brvPageTableFile());
}

void scaner::deleteImage() {}
void scaner::brv_DeleteImage(_BRV_DELETE_IMAGE) {}
