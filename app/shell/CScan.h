// The scan thread: runs scan jobs over SANE and hands each page to the page saver.
#pragma once

#include <QString>
#include <QThread>
#include <atomic>
#include <sane/sane.h>

class CScan : public QThread
{
    Q_OBJECT
public:
    CScan();

    void stop();
    // Finds the chosen scanner again after it was lost and opens it anew.
    bool reopendevice();
    // True from a job request until the job has ended.
    bool busy() const;
    // Records a job request and wakes the thread; false when a job is requested or running.
    bool requestJob();

signals:
    void test_progress(bool show);
    void sign_scanNum(int count);
    void sign_invalid_path();
    void mopendevice(const char *name, QString model);
    // The page table could not be prepared for the job; the text says why.
    void sign_table_failed(QString text);
    // The device delivers a frame that brvscan cannot write (single colour channels, 16 bits).
    void sign_unsupported_frame(int format, int depth);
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
    void runJob();
    bool folderIsUsable(const QString &folder);
    PageResult readPage(int &pageCounter);
    void waitForPageInFlight();
    void emitStatus(SANE_Status status);
    void endJob(bool normal);

    bool stopRequested = false;          // guarded by scan_mutex
    std::atomic<bool> jobActive{false};
    bool pageInFlight = false;
    QByteArray reopenedName;
};
