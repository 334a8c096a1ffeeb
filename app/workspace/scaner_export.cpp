// The main window's export commands: export of selected or all pages, export naming and the
// progress dialogs of an export or a batch rotation.
#include "scaner.h"

#include "CommonProgressDlg.h"
#include "ExportNaming.h"
#include "ExportSetting.h"
#include "PageThumbnail.h"
#include "PictureBox.h"
#include "ProgressDialog.h"
#include "SelFormatOutput.h"
#include "SetParam.h"
#include "ui_scaner.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <algorithm>

void scaner::saveas_ofd_tiff()
{
    QFileDialog dialog(nullptr, QString(), QString(), QString());
    // The dialog's own question names the typed text, which may still lack the extension that
    // makes it the file written; the question is asked below about that file.
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
    dialog.setNameFilters({tr("pdf多页"), tr("tiff多页")});
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setWindowTitle(tr("图片另存为"));
    dialog.selectFile(brvDefaultExportName());
    QString file;
    bool replaceConfirmed = false;
    for (;;) {
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return;
        // The dialog reads text in double quotes as a list of names and hands over only the
        // first of them: the export would go to another file than the one typed.
        const auto *typed = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (typed && typed->text().contains(QLatin1Char('"'))) {
            QMessageBox::critical(nullptr, tr("提示"), tr("文件名字不能含有%1").arg(QStringLiteral("\"\"\"")));
            return;
        }
        file = brvExportFileName(dialog.selectedFiles().first(),
                                 SelFormatOutput::extension(dialog.selectedNameFilter()));
        // A folder can never be replaced by the export: asking would only end in a failure
        // after every page was written.
        if (QFileInfo(file).isDir()) {
            QMessageBox::critical(nullptr, tr("提示"), brvExportNameIsFolderMessage(file));
            continue;
        }
        if (!brvPathExists(file))
            break;
        // Qt's own question and answers; "否" returns to the dialog, as it does there.
        const QString question = QFileDialog::tr("%1 already exists.\nDo you want to replace it?")
                                     .arg(QFileInfo(file).fileName());
        if (QMessageBox::warning(nullptr, dialog.windowTitle(), question, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No)
            == QMessageBox::Yes) {
            replaceConfirmed = true;
            break;
        }
    }
    const QString folder = QFileInfo(file).path();
    if (!brvPathExists(folder) || !brvPathWritable(folder)) {
        QMessageBox::critical(nullptr, tr("提示"), tr("无效路径或没有写入权限，请重新选择文件保存路径"));
        return;
    }
    if (!autoSavePendingEdit())
        return;
    exportAllMark = false;
    saveas->setNameFilter(dialog.selectedNameFilter());
    saveas->setOutputFile(file, replaceConfirmed);
    saveas->setWidgetItem(ui->listWidget->selectedItems());
}

void scaner::on_action_saveAsPDF_triggered()
{
    exportImageAsOfdAndPdf(BRV_IMAGE_MULTI_PDF);
}

void scaner::exportImageAsOfdAndPdf(_BRV_IMAGE_TYPE)
{
    if (!autoSavePendingEdit())
        return;
    QString prefix, suffix, folder;
    int digits = 0;
    setparam->getExportFormat(prefix, digits, suffix, folder);
    if (setparam->getIsOrNotRecheck()) {
        exportSetting->setExportFormat(prefix, digits, suffix, folder, setparam->getExportDelImageConfig());
        if (exportSetting->showCurrentSettingUI(3) != 1)
            return;
        exportSetting->getExportFormat(prefix, digits, suffix, folder);
        setparam->setExportFormat(prefix, digits, suffix, folder, exportSetting->getExportDelImageConfig());
    }
    const QString problem = brvExportFolderProblem(folder);
    if (!problem.isEmpty()) {
        QMessageBox::critical(nullptr, tr("提示"), problem);
        return;
    }
    const ExportSerialNaming serial{folder, prefix, digits, suffix};
    const ExportFreeName free = brvFirstFreeExportName(serial, ".pdf");
    if (!free.message.isEmpty()) {
        QMessageBox::critical(nullptr, tr("提示"), free.message);
        return;
    }
    exportAllMark = true;
    QList<QListWidgetItem *> all;
    for (int i = 0; i < ui->listWidget->count(); ++i)
        all << ui->listWidget->item(i);
    saveas->setNameFilter(tr("pdf多页"));
    saveas->setFilename(free.name, serial);
    saveas->setWidgetItem(all);
}

void scaner::progress_convert_show(bool show, int count)
{
    if (batchMark) {
        if (show) {
            commonDlg->setCount(count);
            commonDlg->exec();
            return;
        }
        commonDlg->hide();
        batchMark = false;
        commonDlg->setValue(0);
        refreshRotatedThumbnails();
        statusLabel->setText(tr("就绪"));
        reportRotationFailures();
        return;
    }
    if (show) {
        progressDlg->setCount(count);
        progressDlg->exec();
        return;
    }
    // The result is taken at once: a later request would replace it.
    const ExportResult result = saveas->lastExport();
    const bool allPages = exportAllMark;
    progressDlg->endRun([this, result, allPages, count] { afterExport(result, allPages, count); });
}

void scaner::afterExport(const ExportResult &result, bool allPages, int count)
{
    if (result.cancelled)
        return;
    // A failed export also ends as -1; only the user's cancel ends silently.
    if (!result.succeeded) {
        if (!result.message.isEmpty())
            QMessageBox::critical(nullptr, tr("提示"), result.message);
        return;
    }
    if (count == -1)
        return;
    const int choice = setparam->getExportDelImageConfig();
    if (choice != BRV_DELETE_FROM_LIST && choice != BRV_DELETE_WITH_FILES)
        return;
    if (allPages) {
        exportAllMark = false;
        brv_ClearList(_BRV_DELETE_IMAGE(choice));
        return;
    }
    // Exactly the exported pages are removed, whatever the selection shows now.
    ui->listWidget->clearSelection();
    bool any = false;
    for (int i = 0; i < ui->listWidget->count(); ++i) {
        QListWidgetItem *item = ui->listWidget->item(i);
        for (const ExportPage &page : result.pages) {
            if (item->text().toInt() == page.number && item->toolTip() == page.path) {
                item->setSelected(true);
                any = true;
            }
        }
    }
    if (any)
        brv_DeleteImage(_BRV_DELETE_IMAGE(choice));
}

void scaner::refreshRotatedThumbnails()
{
    // The rotated pages are the request's own, whatever the list selects by now; their
    // thumbnails were made on the export thread, so only the shown page is decoded here.
    const QList<ExportPage> rotated = saveas->lastRotation();
    const QList<QImage> thumbnails = saveas->lastRotationThumbnails();
    for (int i = 0; i < ui->listWidget->count(); ++i) {
        QListWidgetItem *item = ui->listWidget->item(i);
        const auto page = std::find_if(rotated.begin(), rotated.end(), [item](const ExportPage &page) {
            return item->text().toInt() == page.number && item->toolTip() == page.path;
        });
        if (page == rotated.end())
            continue;
        if (item == shownItem && showPage != 0) {
            QImage image = brvPageImage(item->toolTip());
            picturebox->setImage(image);
            showPageStatus();
        }
        const QImage &thumb = thumbnails.value(int(page - rotated.begin()));
        item->setIcon(thumb.isNull() ? QIcon() : QIcon(QPixmap::fromImage(thumb)));
    }
}

void scaner::progress_convert_index(int index)
{
    if (batchMark)
        commonDlg->setProgressLabel(index);
    else
        progressDlg->setProgressLabel(index);
}

void scaner::progress_convert_remaintime(int us)
{
    progressDlg->setRemainTime(us);
}

void scaner::progress_convert_opt(QString text)
{
    progressDlg->setTitle(text);
}

void scaner::progress_convert_imagename(QString name)
{
    progressDlg->setProgressFilename(name);
}

void scaner::progress_convert_time(QString) {}
