// The main window's page list: scanning into the list, showing a page, deleting and clearing
// pages, the list's context menu, and the shown page's state while items come and go.
#include "scaner.h"

#include "CSaveImage.h"
#include "CScan.h"
#include "EditHistory.h"
#include "FileErrors.h"
#include "HeldTempFile.h"
#include "MessageBoxes.h"
#include "PageListTable.h"
#include "PageTable.h"
#include "PageThumbnail.h"
#include "PictureBox.h"
#include "QMyListWidget.h"
#include "SetParam.h"
#include "WorkFolderLock.h"
#include "ui_scaner.h"

#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace {
QListWidgetItem *makePageItem(int number, const QString &path)
{
    auto *item = new QListWidgetItem;
    item->setText(QString::asprintf("%05d", number));
    const QImage thumb = brvPageThumbnail(path, brvListThumbnailHeight);
    if (!thumb.isNull())
        item->setIcon(QIcon(QPixmap::fromImage(thumb)));
    item->setToolTip(path);
    item->setTextAlignment(Qt::AlignCenter);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsEnabled);
    item->setSizeHint(QSize(100, 100));
    return item;
}

// A page file that could not be removed: the page's number when it went, the path, errno.
struct KeptFile {
    int page;
    QString path;
    int error;
};

// Removes the file at `path` when there is one; a file that stays is added to `kept`. Through
// the page's folder held: a folder put at the work folder's path since its check loses nothing.
void removePageFile(int page, const QString &path, QList<KeptFile> *kept)
{
    const int error = brvRemoveHeld(path);
    if (error != 0 && error != ENOENT)
        kept->append({page, path, error});
}

// The pages left the list as asked; the user learns which of their files are still there.
void tellFilesKept(QWidget *parent, QList<KeptFile> kept)
{
    if (kept.isEmpty())
        return;
    std::stable_sort(kept.begin(), kept.end(), [](const KeptFile &a, const KeptFile &b) { return a.page < b.page; });
    QStringList lines{scaner::tr("以下文件未能删除：")};
    for (const KeptFile &file : kept)
        lines << scaner::tr("第%1页（%2）：%3").arg(file.page).arg(brvFileErrorText(file.error), file.path);
    QMessageBox::critical(parent, scaner::tr("提示"), lines.join(QLatin1Char('\n')));
}

// Asks whether the pages' files go with them: the first of `buttons` deletes the files, the
// second keeps them, the third (or closing the box) does nothing; false when nothing is done.
bool askDeleteMode(QWidget *parent, const QString &title, const QString &text,
                   const QStringList &buttons, _BRV_DELETE_IMAGE *mode)
{
    const int answer = brvAsk(parent, QMessageBox::Question, title, text, buttons, 0, 2);
    if (answer == 0)
        *mode = BRV_DELETE_WITH_FILES;
    else if (answer == 1)
        *mode = BRV_DELETE_FROM_LIST;
    else
        return false;
    return true;
}
} // namespace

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
    case SCANMODE_APPEND_AFTER:
        // The shown page keeps its number only while nothing lands in front of it; the
        // current item need not be the shown one (arrow keys move it without showing).
        if (shownItem)
            showPage = ui->listWidget->row(shownItem) + 1;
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

void scaner::on_listWidget_itemClicked(QListWidgetItem *)
{
    const QList<QListWidgetItem *> selection = ui->listWidget->selectedItems();
    if (selection.size() != 1)
        return;
    QListWidgetItem *item = selection.first();
    if (item != rememberedItem && !autoSavePendingEdit()) {
        keepShownPageChosen();
        return;
    }
    const int n = ui->listWidget->row(item) + 1;
    // A delete or a drag that leaves the shown page shown asks to show it again: reading its
    // file would drop the history of its edits, so it stays as it is under its new number.
    const bool editsKept = item == shownItem && !(undolist.isEmpty() && redolist.isEmpty());
    if (n == showPage || editsKept) {
        showPage = n;
        showPageStatus();
        return;
    }
    showPage = n;
    shownItem = item;
    rememberedItem = ui->listWidget->currentItem();
    // A page whose row is missing is still shown from its own file, never as the page before.
    workImagePath = pageFilePath = item->toolTip();
    resolutionText.clear();
    PageTable table;
    if (table.open(false)) {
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
    QImage image = brvPageImage(workImagePath);
    picturebox->setImage(image);
    showPageStatus();
    setPageActionsEnabled(true);
    for (QAction *action : {ui->save, ui->undo, ui->redo})
        action->setEnabled(false);
    // Leaving a page without a save drops its edit, and its edit files with it.
    brvDropEditHistory();
    // The page stays chosen, so its actions can tell the same once the user tries them.
    if (image.isNull())
        tellUnreadable(workImagePath);
}

// The shown page's edit could not be saved: it stays shown, and the list points at it again,
// so that the user can save it once there is room.
void scaner::keepShownPageChosen()
{
    if (!shownItem)
        return;
    showPage = ui->listWidget->row(shownItem) + 1;
    ui->listWidget->setCurrentItem(shownItem);
    ui->listWidget->clearSelection();
    shownItem->setSelected(true);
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
    _BRV_DELETE_IMAGE mode;
    if (askDeleteMode(this, tr("清空列表提示"), tr("是否清空源文件"), {tr("清空"), tr("不清空"), tr("取消")},
                      &mode))
        brv_ClearList(mode);
}

void scaner::brv_ClearList(_BRV_DELETE_IMAGE mode)
{
    if (!WorkFolderLock::stillHeld())
        return;
    // The page files stay: the shown page is left as by a click on another page.
    if (mode == BRV_DELETE_FROM_LIST && !autoSavePendingEdit())
        return;
    // The rows name the files, so they are read before anything goes. Only the file deletes
    // need them: an unreadable table still lets the list and the table file go.
    PageListTable table;
    QList<PageRow> rows;
    const bool haveRows = table.readRows(&rows);
    ui->listWidget->clear();
    forgetShownPage();
    picturebox->clearpaint();
    QList<KeptFile> kept;
    for (const PageRow &row : rows) {
        if (mode == BRV_DELETE_WITH_FILES)
            removePageFile(row.id, row.filename, &kept);
        brvRemoveHeld(row.filename + QStringLiteral(".temp"));
    }
    setPageActionsEnabled(false);
    brvRemoveHeld(brvPageTableFile());
    if (!haveRows && mode == BRV_DELETE_WITH_FILES)
        QMessageBox::critical(this, tr("提示"), tr("无法读取页面表，源文件未删除：%1").arg(table.lastError()));
    tellFilesKept(this, kept);
}

void scaner::deleteImage()
{
    _BRV_DELETE_IMAGE mode;
    if (askDeleteMode(this, tr("删除提示"), tr("是否删除源文件"), {tr("删除"), tr("不删除"), tr("取消")}, &mode))
        brv_DeleteImage(mode);
}

// The table changes first, in one transaction; items and files follow only once it has
// committed, so a failure leaves list, table and files as they were.
void scaner::brv_DeleteImage(_BRV_DELETE_IMAGE mode)
{
    const QList<QListWidgetItem *> selection = ui->listWidget->selectedItems();
    if (selection.isEmpty() || !WorkFolderLock::stillHeld())
        return;
    QList<int> ids;
    QStringList files;
    for (QListWidgetItem *item : selection) {
        ids.append(item->text().toInt());
        files.append(item->toolTip());
    }
    // The shown page goes while its file stays: it is left as by a click on another page.
    if (selection.contains(shownItem) && shownFileOutlives(mode, selection) && !autoSavePendingEdit())
        return;
    PageListTable table;
    QSet<QString> stillNamed;
    if (!table.removeRows(ids, files, &stillNamed)) {
        QMessageBox::critical(this, tr("提示"), tr("无法更新页面表，图片未删除：%1").arg(table.lastError()));
        return;
    }
    for (int i = selection.size() - 1; i >= 0; --i)
        delete ui->listWidget->takeItem(ui->listWidget->row(selection[i]));
    QList<KeptFile> kept;
    QSet<QString> tried;
    for (int i = 0; i < files.size(); ++i) {
        const QString &file = files[i];
        // A file that two deleted pages name is tried, and named, once.
        if (stillNamed.contains(file) || tried.contains(file))
            continue;
        tried.insert(file);
        if (mode == BRV_DELETE_WITH_FILES)
            removePageFile(ids[i], file, &kept);
        brvRemoveHeld(file + QStringLiteral(".temp"));
    }
    showPage = 0;
    if (ui->listWidget->count() == 0) {
        picturebox->clearpaint();
        setPageActionsEnabled(false);
        tellFilesKept(this, kept);
        return;
    }
    renumberItems();
    // A page that stays is still the one the user works on: it keeps its edit, undo and redo
    // under its new number. Only when the shown page went does the first page take its place.
    QListWidgetItem *next = shownItem ? shownItem : ui->listWidget->item(0);
    if (shownItem) {
        showPage = ui->listWidget->row(shownItem) + 1;
        rememberedItem = shownItem;
    }
    ui->listWidget->setCurrentItem(next);
    ui->listWidget->clearSelection();
    next->setSelected(true);
    on_listWidget_itemClicked(next);
    tellFilesKept(this, kept);
}

// Whether the shown page's file stays once the items `leaving` are gone: the mode keeps the
// files, or a page that stays names the same file.
bool scaner::shownFileOutlives(_BRV_DELETE_IMAGE mode, const QList<QListWidgetItem *> &leaving) const
{
    if (mode == BRV_DELETE_FROM_LIST)
        return true;
    for (int i = 0; i < ui->listWidget->count(); ++i) {
        QListWidgetItem *item = ui->listWidget->item(i);
        if (!leaving.contains(item) && item->toolTip() == pageFilePath)
            return true;
    }
    return false;
}

void scaner::watchPageItems()
{
    connect(ui->listWidget, &QMyListWidget::pageItemReplaced, &pageItemsWatch,
            [this](QListWidgetItem *original, QListWidgetItem *copy) {
                if (shownItem == original)
                    shownItem = copy;
                if (rememberedItem == original)
                    rememberedItem = copy;
            });
    QAbstractItemModel *model = ui->listWidget->model();
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, &pageItemsWatch,
            [this](const QModelIndex &, int first, int last) { pageItemsAboutToGo(first, last); });
    connect(model, &QAbstractItemModel::modelAboutToBeReset, &pageItemsWatch,
            [this] { forgetShownPage(); });
}

void scaner::pageItemsAboutToGo(int first, int last)
{
    auto within = [&](QListWidgetItem *item) {
        const int row = item ? ui->listWidget->row(item) : -1;
        return row >= first && row <= last;
    };
    if (within(shownItem))
        forgetShownPage();
    else if (within(rememberedItem))
        rememberedItem = shownItem;
}

// The shown page's item is going: its pending edit must not be saved afterwards, neither onto
// a deleted page nor through an item that no longer exists.
void scaner::forgetShownPage()
{
    brvDropEditHistory();
    for (QAction *action : {ui->save, ui->undo, ui->redo})
        action->setEnabled(false);
    showPage = 0;
    shownItem = nullptr;
    rememberedItem = nullptr;
    workImagePath.clear();
    pageFilePath.clear();
    resolutionText.clear();
    showPageStatus();
}
