// The main window's page edits: edit steps with undo, redo and save, wiping white, clearing the
// border, rotating and deskewing the shown page, and batch rotation of selected pages. The pixel
// work and the edit files live in EditOperations and EditHistory; this file keeps the window's
// side: the working image path, the viewer, the action states and the status label.
#include "scaner.h"

#include "EditHistory.h"
#include "EditOperations.h"
#include "FileErrors.h"
#include "MessageBoxes.h"
#include "PageImageFile.h"
#include "PageThumbnail.h"
#include "PictureBox.h"
#include "SelFormatOutput.h"
#include "SetParam.h"
#include "imagemagick.h"
#include "ui_scaner.h"

#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>

void scaner::updateEditActions()
{
    ui->save->setEnabled(!undolist.isEmpty());
    ui->undo->setEnabled(!undolist.isEmpty());
    ui->redo->setEnabled(redolist.size() >= 2);
}

void scaner::showEditFile(const QString &path)
{
    workImagePath = path;
    QImage image = brvPageImage(path);
    picturebox->setImage(image);
    showPageStatus();
    updateEditActions();
}

void scaner::on_undo_triggered()
{
    const QString path = brv_Undo();
    if (!path.isEmpty() && QFileInfo::exists(path))
        showEditFile(path);
    else
        updateEditActions();
}

void scaner::on_redo_triggered()
{
    const QString path = brv_Redo();
    if (!path.isEmpty() && QFileInfo::exists(path))
        showEditFile(path);
    else
        updateEditActions();
}

void scaner::on_save_triggered()
{
    if (workImagePath != pageFilePath) {
        // A vanished edit file is a failed save too: the page does not hold the edit.
        int error = 0;
        const EditMove move = brvMoveEditFile(workImagePath, pageFilePath, &error);
        if (move != EditMove::Moved) {
            tellSaveFailed(move == EditMove::NothingToMove ? workImagePath : pageFilePath, error);
            return;
        }
        brvRemoveOwnEditFiles();
        workImagePath = pageFilePath;
    }
    brvDropEditHistory();
    updateEditActions();
    showPageStatus();
    if (rememberedItem) {
        const QImage thumb = brvPageThumbnail(workImagePath, brvRewrittenThumbnailHeight);
        rememberedItem->setIcon(thumb.isNull() ? QIcon() : QIcon(QPixmap::fromImage(thumb)));
    }
}

void scaner::tellSaveFailed(const QString &file, int error)
{
    QMessageBox box(QMessageBox::Warning, tr("错误"),
                    tr("文件保存失败（%1）：%2").arg(brvFileErrorText(error), file), QMessageBox::Ok);
    box.exec();
}

void scaner::tellUnreadable(const QString &path)
{
    QMessageBox::critical(this, tr("提示"),
                          tr("无法读取图像文件（%1）：%2").arg(brvImageUnreadableReason(path), path));
}

bool scaner::shownPageReadable()
{
    if (workImagePath.isEmpty())
        return false;
    if (brvImageReadable(workImagePath))
        return true;
    tellUnreadable(workImagePath);
    return false;
}

void scaner::reportRotationFailures()
{
    const QList<RotationFailure> failures = saveas->lastRotationFailures();
    if (failures.isEmpty())
        return;
    QStringList lines{tr("以下页面未能旋转：")};
    for (const RotationFailure &failure : failures)
        lines << tr("第%1页（%2）：%3").arg(failure.page.number).arg(failure.reason, failure.page.path);
    QMessageBox::critical(this, tr("提示"), lines.join(QLatin1Char('\n')));
}

void scaner::startAreaEdit(int mode)
{
    if (!workImagePath.isEmpty()) {
        if (!shownPageReadable())
            return;
        ui->action_2->setChecked(false);
        on_action_2_toggled(false);
        picturebox->setRipewhiteEnable(mode, false);
    }
    statusLabel->setText(tr("Delete键确认"));
}

void scaner::on_ripewight_triggered()
{
    startAreaEdit(PictureBox::EditWipeWhite);
}

void scaner::on_clearblackline_triggered()
{
    startAreaEdit(PictureBox::EditClearBorder);
}

void scaner::getselectedRect(QRect rect, int mode)
{
    if (mode == PictureBox::EditNone) {
        statusLabel->setText(tr("就绪"));
        return;
    }
    const int w = rect.width();
    const int h = rect.height();
    if (w > 4 || h > 4) {
        // The file may have gone or been damaged since the selection began.
        if (!shownPageReadable()) {
            statusLabel->setText(tr("就绪"));
            return;
        }
        bool saved = true;
        if (mode == PictureBox::EditWipeWhite)
            saved = brv_WipeWhite(workImagePath, rect.left(), rect.top(), w, h, 255, 255, 255);
        else if (mode == PictureBox::EditClearBorder)
            saved = brv_ClearSide(workImagePath, rect.left(), rect.top(), w, h);
        statusLabel->setText(saved ? tr("完成") : tr("就绪"));
        return;
    }
    QMessageBox::information(nullptr, tr("提示"),
                             tr("请选择一个不小于 %1x%2 的区域")
                                 .arg(5, 0, 10, QLatin1Char(' '))
                                 .arg(5, 0, 10, QLatin1Char(' ')),
                             QMessageBox::Ok);
}

bool scaner::brv_WipeWhite(const QString &path, int x, int y, int w, int h, int red, int green, int blue)
{
    EditSaveFailure failure;
    return recordAreaEdit(path, brvWipeWhiteFile(path, x, y, w, h, red, green, blue, &failure), failure);
}

bool scaner::brv_ClearSide(const QString &path, int x, int y, int w, int h)
{
    EditSaveFailure failure;
    return recordAreaEdit(path, brvClearSideFile(path, x, y, w, h, &failure), failure);
}

bool scaner::recordAreaEdit(const QString &path, const QString &editFile, const EditSaveFailure &failure)
{
    if (!failure.path.isEmpty()) {
        tellSaveFailed(failure.path, failure.error);
        return false;
    }
    if (!editFile.isEmpty()) {
        brvRecordEditStep(path, editFile);
        showEditFile(editFile);
    }
    return true;
}

bool scaner::brv_Cut(int format, const QString &source, const QString &newPath, FIBITMAP *bitmap,
                     int top, int bottom, int left, int right)
{
    FIBITMAP *cut = brvCutBitmap(bitmap, top, bottom, left, right);
    if (!cut)
        return false;
    int error = 0;
    const bool saved = brvSaveEditFile(static_cast<FREE_IMAGE_FORMAT>(format), cut, newPath, &error);
    FreeImage_Unload(cut);
    if (!saved) {
        tellSaveFailed(newPath, error);
        return false;
    }
    brvRecordEditStep(source, newPath);
    workImagePath = newPath;
    return true;
}

void scaner::brv_Rotate(const QString &path, int angle)
{
    // The same rule as the batch rotation: a page is what its content says it is.
    const FREE_IMAGE_FORMAT fif = brvPageFormat(path);
    FIBITMAP *page = fif == FIF_UNKNOWN ? nullptr : FreeImage_Load(fif, path.toUtf8().constData(), 0);
    if (!page)
        return;
    const QString editFile = brvNewEditFile(fif);
    bool recorded = false;
    if (!editFile.isEmpty() && angle % 90 == 0) {
        FIBITMAP *rotated = FreeImage_Rotate(page, angle, nullptr);
        int error = 0;
        if (rotated && brvSaveEditFile(fif, rotated, editFile, &error)) {
            brvRecordEditStep(path, editFile);
            recorded = true;
        } else if (rotated) {
            tellSaveFailed(editFile, error);
        }
        if (rotated)
            FreeImage_Unload(rotated);
    } else if (!editFile.isEmpty()) {
        if (FIBITMAP *rotated = brvDeskewBitmap(page, angle)) {
            // Integer division truncates toward zero: an odd growth keeps one pixel more.
            const int dW = (static_cast<int>(FreeImage_GetWidth(rotated))
                            - static_cast<int>(FreeImage_GetWidth(page))) / 2;
            const int dH = (static_cast<int>(FreeImage_GetHeight(rotated))
                            - static_cast<int>(FreeImage_GetHeight(page))) / 2;
            recorded = brv_Cut(fif, path, editFile, rotated, dH, dH, dW, dW);
            FreeImage_Unload(rotated);
        }
    }
    FreeImage_Unload(page);
    if (recorded)
        showEditFile(editFile);
}

bool scaner::autoSavePendingEdit()
{
    if (!setparam->getAutoSaveImageConfig() || !ui->save->isEnabled())
        return true;
    on_save_triggered();
    // The failed save has said why. Showing another page would drop the edit; an export would
    // write the page without the edit the user believes saved, and the list's clearing after it
    // would drop the edit unasked.
    return !ui->save->isEnabled();
}

bool scaner::settlePendingEditAtClose()
{
    if (!ui->save->isEnabled())
        return true;
    if (setparam->getAutoSaveImageConfig())
        return autoSavePendingEdit();
    // Without automatic saving only a switch to another page drops an edit unasked; closing
    // is no such switch.
    const int answer = brvAsk(this, QMessageBox::Question, tr("关闭提示"),
                              tr("第%1页的修改尚未保存，是否保存？").arg(showPage),
                              {tr("保存"), tr("不保存"), tr("取消")}, 0, 2);
    if (answer == 0) {
        on_save_triggered();
        return !ui->save->isEnabled();
    }
    if (answer == 1) {
        workImagePath = pageFilePath;
        brvDropEditHistory();
        updateEditActions();
        return true;
    }
    return false;
}

void scaner::rotatePages(int angle)
{
    const QList<QListWidgetItem *> selection = ui->listWidget->selectedItems();
    if (selection.size() < 2) {
        if (shownPageReadable())
            brv_Rotate(workImagePath, angle);
        return;
    }
    // The batch rewrites page files behind the edit history: a pending edit of a page among
    // them is saved first (when the user saves automatically) or dropped, so that no later save
    // puts the unrotated edit back over the rotated page.
    bool shownAmongThem = false;
    for (QListWidgetItem *item : selection)
        shownAmongThem = shownAmongThem || item->toolTip() == pageFilePath;
    if (shownAmongThem) {
        if (!autoSavePendingEdit())
            return;
        // Not saved automatically: the edit is dropped.
        if (!undolist.isEmpty()) {
            workImagePath = pageFilePath;
            brvDropEditHistory();
            updateEditActions();
        }
    }
    batchMark = true;
    statusLabel->setText(tr("正在旋转..."));
    saveas->setRotate(angle);
    saveas->setWidgetItem(selection);
}

void scaner::on_transfer_left_triggered()
{
    rotatePages(90);
}

void scaner::on_transfer_right_triggered()
{
    rotatePages(270);
}

void scaner::on_transfer_180_triggered()
{
    rotatePages(180);
}

void scaner::on_correct_triggered()
{
    if (!shownPageReadable())
        return;
    ui->action_2->setChecked(false);
    on_action_2_toggled(false);
    deskew->setImage(workImagePath.toUtf8().constData());
    deskew->setrotate(0);
    deskew->show();
}

void scaner::mImagemagick(int angle)
{
    if (shownPageReadable())
        brv_Rotate(workImagePath, angle);
}
