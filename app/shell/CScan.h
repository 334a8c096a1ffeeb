// The scan thread: runs scan jobs over SANE and hands each page to the page saver.
#pragma once

#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <sane/sane.h>

class CScan : public QThread
{
    Q_OBJECT
public:
    CScan();

    void stop();
    // As stop(), and a running job ends at its next read as a cancel ends it: the page being
    // read is dropped, the page the saver holds is left to the saver, no further sheet is fed.
    void stopNow();
    // Finds the chosen scanner again after it was lost and opens it anew.
    bool reopendevice();
    // True from a job request until the job has ended.
    bool busy() const;
    // Records a job request and wakes the thread; false when a job is requested or running.
    // Called on the GUI thread: the job takes its own copy of the device, the scan folder, the
    // model and the device's source and resolutions, so later changes reach only later jobs.
    bool requestJob();
    // True when the device word or its shown text names the flatbed: such a job without a
    // page limit scans one page.
    static bool isFlatbedSource(const QString &source);

signals:
    void test_progress(bool show);
    void sign_scanNum(int count);
    void sign_invalid_path();
    // The scan folder cannot be used for a reason of its own, which the text tells.
    void sign_folder_refused(QString text);
    void mopendevice(const char *name, QString model);
    // The page table could not be prepared for the job; the text says why.
    void sign_table_failed(QString text);
    // The device delivers a frame that brvscan cannot write (single colour channels, 16 bits).
    void sign_unsupported_frame(int format, int depth);
    // The device announces lines shorter than its pixels need; such a page is not written.
    void sign_bad_frame(int pixelsPerLine, int bytesPerLine, int depth);
    // The saver could not save the job's page `page` (counted from 1 over the whole job), so
    // the job ended there; `why` is the saver's reason.
    void sign_save_failed(int page, QString why);
    void sane_status_unsupported();
    void sane_status_cancelled();
    void sane_status_device_busy();
    void sane_status_inval();
    void sane_status_eof();
    void sane_status_jammed();
    void sane_status_overlap();
    void sane_status_no_docs();
    void sane_status_cover_open();
    void sane_status_io_error();
    void sane_status_no_mem();
    void sane_status_access_denied();

protected:
    void run() override;

private:
    enum class PageResult { HandedOver, Ended };
    struct Job
    {
        SANE_Handle device = nullptr;
        QString folder;
        QString model;
        bool flatbed = false;
        int dpiX = 0;
        int dpiY = 0;
    };
    void runJob();
    // `*behindLink`: see brvMakeFolderPath.
    bool folderIsUsable(const QString &folder, QString *behindLink);
    PageResult readPage(int &pageCounter);
    void waitForPageInFlight();
    // True once the saver has failed a page of this job; it takes no further sheet then.
    bool saverFailed() const;
    void emitStatus(SANE_Status status);
    void endJob(bool normal);

    bool stopRequested = false;          // guarded by scan_mutex
    std::atomic<bool> stopNowRequested{false};
    Job requested;                       // guarded by scan_mutex
    Job job;                             // the scan thread's own copy of the running job
    std::atomic<bool> jobActive{false};
    bool pageInFlight = false;
    int jobPages = 0;                    // pages handed over in this job, reopens included
    int inFlightNumber = 0;              // the job's number of the page in flight
    QByteArray reopenedName;
};
