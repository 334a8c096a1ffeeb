// The main window: owns every dialog, the viewer and the three worker threads, and carries
// the shell's slots (views, zoom, scan folder, close, help, about) and the page list slots.
#pragma once

#include "globals.h"

#include <QMainWindow>
#include <QRect>

namespace Ui { class scaner; }
class QSettings;
class QActionGroup;
class QFileDialog;
class QLabel;
class QLineEdit;
class QListWidgetItem;
class QMenu;
class QPushButton;
class ProgressDialog;
class CommonProgressDlg;
class ParamerSetting;
class SetParam;
class about;
class Schedule;
class SelFormatOutput;
class CScan;
class CSaveImage;
class MyScrollArea;
class PictureBox;
class imagemagick;
class ExportSetting;
struct ExportResult;
struct EditSaveFailure;

class scaner : public QMainWindow
{
    Q_OBJECT
public:
    explicit scaner(QWidget *parent = nullptr);
    ~scaner() override;

    SetParam *getsetparam() const { return setparam; }
    Schedule *getschedule() const { return schedule; }
    CScan *getscanthread() const { return scan; }
    CSaveImage *getsaveimage() const { return saveimage; }
    SelFormatOutput *getexportthread() const { return saveas; }
    PictureBox *getpicturebox() const { return picturebox; }
    Ui::scaner *form() const { return ui; }
    QLineEdit *scanFolderField() const { return pathEdit; }
    QFileDialog *folderDialog() const { return fileDialog; }
    QMenu *listContextMenu() const { return contextMenu; }
    int shownPage() const { return showPage; }

    // Asks the three workers to stop and waits until they have ended; safe to call again.
    void stopWorkers();
    // Stops the workers at their next safe point, a running scan job or batch rotation
    // included: a page is left whole with its row, or not at all. Waits for them for up to
    // `ms` milliseconds in all; true when all three have ended.
    bool stopWorkersNow(int ms);
    void StartScanimage(SCANMODE mode);
    void brv_ClearList(_BRV_DELETE_IMAGE mode);
    void brv_DeleteImage(_BRV_DELETE_IMAGE mode);
    // Exports all pages (BRV_IMAGE_MULTI_PDF: one multi-page PDF file).
    void exportImageAsOfdAndPdf(_BRV_IMAGE_TYPE type);
    // BEGIN page list methods
    // Follows removals from the list, so that the shown page's state never outlives its item.
    void watchPageItems();
    void pageItemsAboutToGo(int first, int last);
    void forgetShownPage();
    void keepShownPageChosen();
    // END page list methods
    // BEGIN page edit methods
    // Edits of the shown page: each writes a new edit file from path and records an edit step.
    // False when the edit file could not be saved (the user has been told why).
    bool brv_WipeWhite(const QString &path, int x, int y, int w, int h, int red, int green, int blue);
    bool brv_ClearSide(const QString &path, int x, int y, int w, int h);
    // Counter-clockwise by a multiple of 90 degrees, else clockwise as a deskew, cropped back.
    void brv_Rotate(const QString &path, int angle);
    // Saves the bitmap without the margins (format: a FREE_IMAGE_FORMAT) to newPath and records
    // the step in the lists and the working image path; false when nothing was written.
    bool brv_Cut(int format, const QString &source, const QString &newPath, struct FIBITMAP *bitmap,
                 int top, int bottom, int left, int right);
    QString workingImagePath() const { return workImagePath; }
    QString pageImagePath() const { return pageFilePath; }
    QLabel *statusLabelWidget() const { return statusLabel; }
    imagemagick *deskewWindow() const { return deskew; }
    // END page edit methods

public slots:
    void interfaces_clicked();
    void quit_clicked();
    void on_about_triggered();
    void on_help_triggered();
    void save_file_triggered();
    void solt_pwd_text(QString folder);
    void on_action_2_toggled(bool on);
    void on_real_size_triggered();
    void on_action100_triggered();
    void on_action75_triggered();
    void on_action50_triggered();
    void on_action25_triggered();
    void on_action150_triggered();
    void on_action200_triggered();
    void on_action_autozoom_toggled(bool on);
    void on_action_real_size_toggled(bool on);
    void on_action_tool_toggled(bool on);
    void on_action_preview_toggled(bool on);
    void on_action_all_toggled(bool on);

    void showSaveFailure(QString text);

    // Page list (scaner_pages.cpp).
    void add_listweight(int row, QString path, bool first);
    void on_scan_action_triggered();
    void insertscan();
    void addscan();
    void on_listWidget_itemClicked(QListWidgetItem *item);
    void setListWidgetCurrentIndex(QListWidgetItem *item);
    void mycustomContextMenuRequested(const QPoint &pos);
    void clearImageList();
    void deleteImage();
    // BEGIN page list slots
    // END page list slots

    // Page edits (scaner_edit.cpp).
    void getselectedRect(QRect rect, int mode);
    void mImagemagick(int angle);
    // BEGIN page edit slots
    void on_save_triggered();
    void on_undo_triggered();
    void on_redo_triggered();
    void on_ripewight_triggered();
    void on_clearblackline_triggered();
    void on_correct_triggered();
    void on_transfer_left_triggered();
    void on_transfer_right_triggered();
    void on_transfer_180_triggered();
    // END page edit slots

    // Export (scaner_export.cpp).
    void saveas_ofd_tiff();
    void on_action_saveAsPDF_triggered();
    void progress_convert_show(bool show, int count);
    void progress_convert_index(int index);
    void progress_convert_remaintime(int us);
    void progress_convert_opt(QString text);
    void progress_convert_imagename(QString name);
    void progress_convert_time(QString text);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void setPageActionsEnabled(bool enabled);
    void renumberItems();
    // Saves the shown page's pending edit when the user saves automatically; false when that
    // save failed, so whatever would leave the edit (another page, an export, a removal from the
    // list, closing) must not go on.
    bool autoSavePendingEdit();
    // Settles the shown page's pending edit before the window closes with its pages kept: saved
    // automatically, or as the user answers; false when the window is to stay open.
    bool settlePendingEditAtClose();
    bool shownFileOutlives(_BRV_DELETE_IMAGE mode, const QList<QListWidgetItem *> &leaving) const;
    void afterExport(const ExportResult &result, bool allPages, int count);
    void refreshRotatedThumbnails();
    // Tells in the status bar the page shown as it is now, or nothing when no page is shown.
    void showPageStatus();

    Ui::scaner *ui;
    QSettings *settings;
    ProgressDialog *progressDlg;
    CommonProgressDlg *commonDlg;
    ParamerSetting *paramerSetting;
    SetParam *setparam;
    about *aboutDlg;
    Schedule *schedule;
    SelFormatOutput *saveas;
    CScan *scan;
    CSaveImage *saveimage;
    MyScrollArea *scrollArea;
    PictureBox *picturebox;
    QLineEdit *pathEdit;
    QFileDialog *fileDialog;
    imagemagick *deskew;
    QWidget *titleBar;
    QPushButton *scanToButton;
    QActionGroup *zoomGroup;
    QActionGroup *showGroup;
    QLabel *statusLabel;
    QLabel *pageStatusLabel;
    QMenu *contextMenu;
    QAction *insertScanEntry;
    QAction *addScanEntry;
    QAction *normalScanEntry;
    QAction *deleteEntry;
    QAction *clearEntry;
    QAction *exportEntry;
    ExportSetting *exportSetting;
    bool workersStopped = false;

    // Page workspace state.
    int showPage = 0;
    QString workImagePath;
    QString pageFilePath;
    QString resolutionText;
    QString statusText;
    QListWidgetItem *rememberedItem = nullptr;
    SCANMODE listScanMode = SCANMODE_APPEND_END;
    // A batch rotation runs on the export thread: its progress goes to the batch dialog.
    bool batchMark = false;
    // The running export covers every page of the list.
    bool exportAllMark = false;
    // BEGIN page list members
    // The item of the page in the viewer; none while no page is shown.
    QListWidgetItem *shownItem = nullptr;
    // Context of the list model connections: it goes before the widgets do, so the list's own
    // teardown reaches no half-destroyed window.
    QObject pageItemsWatch;
    // END page list members
    // BEGIN page edit members
    void showEditFile(const QString &path);
    void updateEditActions();
    void startAreaEdit(int mode);
    void rotatePages(int angle);
    // Tells the user that the image file at path cannot be read, and why.
    void tellUnreadable(const QString &path);
    // Tells the user that the file could not be saved, and the system's reason (errno).
    void tellSaveFailed(const QString &file, int error);
    // Records an area edit's file and shows it; tells the user and gives false when its save
    // failed. An edit that wrote nothing for another reason records nothing and is no failure.
    bool recordAreaEdit(const QString &path, const QString &editFile, const EditSaveFailure &failure);
    // True when the shown page's file can be read; otherwise tells the user, and the page
    // action that asked does nothing.
    bool shownPageReadable();
    // Names the pages the batch rotation that ended last could not rotate, and why.
    void reportRotationFailures();
    // END page edit members
};
