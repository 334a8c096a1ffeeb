// Process-wide values that the windows and worker threads of brvscan share: the open SANE
// device, the scan folder, the page slot handed from the scan thread to the page saver with
// its locks, and the edit history. They live for the whole process; the locks and conditions
// that the worker threads wait on outlive it (see globals.cpp).
#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>
#include <atomic>
#include <climits>
#include <sane/sane.h>
#include <semaphore.h>

enum SCANMODE { SCANMODE_INSERT_BEFORE = 0, SCANMODE_APPEND_AFTER = 1, SCANMODE_APPEND_END = 2 };
enum _BRV_DELETE_IMAGE { BRV_DELETE_FROM_LIST = 1, BRV_DELETE_WITH_FILES = 2 };
// What an export of all pages writes.
enum _BRV_IMAGE_TYPE { BRV_IMAGE_MULTI_PDF = 3 };

class QObject;
class QSettings;

// Written by the GUI thread and, when a lost scanner is opened anew, by the scan thread.
extern std::atomic<SANE_Handle> device;
extern QString current_model;
extern QString test;
extern QString ofdpath;
extern QString m_file_path;

// Qt's library is not instrumented for ThreadSanitizer, so it cannot see the order that a
// QMutex or a QWaitCondition gives between threads. The locker below tells it, and in every
// other build it is a plain QMutexLocker.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
inline void brvSyncAcquire(void *object) { __tsan_acquire(object); }
inline void brvSyncRelease(void *object) { __tsan_release(object); }
#else
inline void brvSyncAcquire(void *) {}
inline void brvSyncRelease(void *) {}
#endif

// The same for QThread::wait(): a worker whose run() ends with brvSyncRelease(this) is seen to
// have finished all its work once this returns true.
inline bool brvJoin(QThread *thread, unsigned long ms = ULONG_MAX)
{
    const bool ended = thread->wait(ms);
    if (ended)
        brvSyncAcquire(thread);
    return ended;
}

class BrvLocker
{
public:
    explicit BrvLocker(QMutex *mutex) : m(mutex)
    {
        m->lock();
        brvSyncAcquire(m);
    }
    ~BrvLocker()
    {
        brvSyncRelease(m);
        m->unlock();
    }
    BrvLocker(const BrvLocker &) = delete;
    BrvLocker &operator=(const BrvLocker &) = delete;
    // Waits on `condition`, which gives the mutex up meanwhile.
    void wait(QWaitCondition &condition)
    {
        brvSyncRelease(m);
        condition.wait(m);
        brvSyncAcquire(m);
    }

private:
    QMutex *m;
};

// Page slot: one page at a time travels from the scan thread to the page saver.
extern std::atomic<bool> firstImage;
extern std::atomic<bool> saveimageend;
extern SANE_Parameters params;
extern unsigned char *data;
extern int totalsize;
// The job the page belongs to: its scan folder and the resolution it was scanned at.
extern QString pagefolder;             // guarded by scan_mutex_save
extern int pagedpi_x;                  // guarded by scan_mutex_save
extern int pagedpi_y;                  // guarded by scan_mutex_save
extern bool pageReady;                 // guarded by scan_mutex_save
// Why the saver could not save the page it last took; set before it posts `mutex` for that
// page, taken and cleared by the scan thread, which then ends the job.
extern QString pageSaveFailure;        // guarded by scan_mutex_save
extern QMutex &scan_mutex_save;
extern QWaitCondition &scan_mutex_wait_save;
extern sem_t mutex;                    // posted by the saver once per finished page

// Job start: the GUI thread records a request under scan_mutex, the scan thread takes it.
extern bool scanRequested;             // guarded by scan_mutex
extern QMutex &scan_mutex;
extern QWaitCondition &scan_mutex_wait;

extern std::atomic<bool> cancel_scan;
extern std::atomic<bool> reopendev;
extern std::atomic<int> page_to_scan;
extern std::atomic<int> resolution_cur;

// Export thread requests.
extern QMutex &mutex_saveas;
extern QWaitCondition &saveas_mutex_wait;

// Edit history of the shown page.
extern QString brv_cache;
extern QString cacheformat;
extern QStringList undolist;
extern QStringList redolist;

// True when both command-line values are non-empty.
bool brvCommandLineMode();

// The package folder under /opt/apps; BRVSCAN_PACKAGE_DIR in the environment overrides the
// value the build was configured with.
QString brvPackageDir();
// "brivane.ini" in the package's appdata folder.
QString brvSettingsFile();
// The settings file in UTF-8, the one codec every reader and writer of it uses, so that
// folders and names in Chinese survive the next start.
QSettings *brvOpenSettings(QObject *parent = nullptr);
// The work folder "/brivanescan/" under HOME, ending with "/".
QString brvWorkFolder();
// "scanimage.db" in the work folder.
QString brvPageTableFile();

// Sets the page hand-over semaphore to 0 before a job; only called while no job runs.
void brvResetPageSemaphore();
