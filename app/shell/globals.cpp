// Definitions of the process-wide values of brvscan and the paths derived from the package
// folder and the home folder.
//
// The locks and conditions on which the scan thread, the page saver and the export thread wait
// are made once and never destroyed: exit may come while those threads wait (Qt calls it when
// the connection to the X server breaks), and glibc's pthread_cond_destroy, which a destructor
// run by exit would call, waits for the threads blocked on the condition, so the process would
// never end.
#include "globals.h"

#include <QDir>
#include <QSettings>

std::atomic<SANE_Handle> device{nullptr};
QString current_model;
QString test;
QString ofdpath;
QString m_file_path;

std::atomic<bool> firstImage{false};
std::atomic<bool> saveimageend{true};
SANE_Parameters params{};
unsigned char *data = nullptr;
int totalsize = 0;
QString pagefolder;
QString pageSaveFailure;
int pagedpi_x = 0;
int pagedpi_y = 0;
bool pageReady = false;
QMutex &scan_mutex_save = *new QMutex;
QWaitCondition &scan_mutex_wait_save = *new QWaitCondition;
sem_t mutex;

bool scanRequested = false;
QMutex &scan_mutex = *new QMutex;
QWaitCondition &scan_mutex_wait = *new QWaitCondition;

std::atomic<bool> cancel_scan{false};
std::atomic<bool> reopendev{false};
std::atomic<int> page_to_scan{0};
std::atomic<int> resolution_cur{0};

QMutex &mutex_saveas = *new QMutex;
QWaitCondition &saveas_mutex_wait = *new QWaitCondition;

QString brv_cache;
QString cacheformat = QStringLiteral("cache_#");
QStringList undolist;
QStringList redolist;

namespace {
struct SemaphoreInit {
    SemaphoreInit() { sem_init(&mutex, 0, 0); }
} semaphoreInit;
}

bool brvCommandLineMode()
{
    return !test.isEmpty() && !ofdpath.isEmpty();
}

QString brvPackageDir()
{
    const QByteArray env = qgetenv("BRVSCAN_PACKAGE_DIR");
    return env.isEmpty() ? QString::fromUtf8(BRVSCAN_PACKAGE_DIR_DEFAULT) : QString::fromUtf8(env);
}

QString brvSettingsFile()
{
    return brvPackageDir() + QStringLiteral("/files/appdata/brivane.ini");
}

QSettings *brvOpenSettings(QObject *parent)
{
    auto *settings = new QSettings(brvSettingsFile(), QSettings::IniFormat, parent);
    settings->setIniCodec("UTF-8");
    return settings;
}

QString brvWorkFolder()
{
    return QString::fromUtf8(qgetenv("HOME")) + QStringLiteral("/brivanescan/");
}

QString brvPageTableFile()
{
    return brvWorkFolder() + QStringLiteral("scanimage.db");
}

void brvResetPageSemaphore()
{
    while (sem_trywait(&mutex) == 0) {
    }
}
