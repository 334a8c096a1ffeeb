// Scan jobs: folder and page table checks, then sane_start / sane_get_parameters / sane_read
// page after page, each page handed to the saver through the page slot; a lost device is
// looked for and opened again.
#include "CScan.h"

#include "CSaveImage.h"
#include "HeldTempFile.h"
#include "PageTable.h"
#include "SaneOption.h"
#include "WorkFolderLock.h"
#include "globals.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {
// Status values that the scanner's backend passes through from the driver library.
const int kDriverMultiFeed = 3101;
const int kDriverSystemError = 2023;
// A backend that keeps answering "good" without data is given this many tries in a row.
const int kMaxEmptyReads = 1000;
const int kReadChunk = 64 * 1024;

bool startsWithWord(const char *text, const char *word)
{
    return text && strncasecmp(text, word, strlen(word)) == 0;
}

// Whole dots per inch of a resolution option, rounded: a fixed-point 299.99 is 300.
int readResolution(SANE_Handle handle, const char *name)
{
    const SANE_Int index = brvFindOption(handle, name);
    if (index < 0)
        return 0;
    const SANE_Option_Descriptor *desc = sane_get_option_descriptor(handle, index);
    SANE_Word word = 0;
    if (!desc || !brvOptionIsSingleWord(desc) || !brvReadOptionWord(handle, index, desc, &word))
        return 0;
    const int dpi = desc->type == SANE_TYPE_FIXED ? qRound(SANE_UNFIX(word)) : word;
    return dpi > 0 ? dpi : 0;
}

QString readSource(SANE_Handle handle)
{
    const SANE_Int index = brvFindOption(handle, "source");
    if (index < 0)
        return QString();
    const SANE_Option_Descriptor *desc = sane_get_option_descriptor(handle, index);
    QString text;
    if (!desc || desc->type != SANE_TYPE_STRING || !brvReadOptionText(handle, index, desc, &text))
        return QString();
    return text;
}

// The bytes one line of pixels needs; lines shorter than this would be read past their end.
long long neededBytesPerLine(const SANE_Parameters &page)
{
    const long long pixels = page.pixels_per_line;
    if (page.depth == 1)
        return (pixels + 7) / 8;
    return pixels * (page.format == SANE_FRAME_RGB ? 3 : 1);
}
}

CScan::CScan() = default;

void CScan::stop()
{
    BrvLocker lock(&scan_mutex);
    stopRequested = true;
    scan_mutex_wait.wakeAll();
}

void CScan::stopNow()
{
    stopNowRequested = true;
    stop();
}

bool CScan::busy() const
{
    return jobActive;
}

bool CScan::isFlatbedSource(const QString &source)
{
    return source.compare(QLatin1String("Flatbed"), Qt::CaseInsensitive) == 0
        || source == QStringLiteral("平板");
}

bool CScan::requestJob()
{
    BrvLocker lock(&scan_mutex);
    if (scanRequested || jobActive || stopRequested)
        return false;
    // No job runs, so the device is the GUI thread's to ask.
    Job next;
    next.device = device;
    next.folder = m_file_path;
    next.model = current_model;
    if (next.device) {
        next.flatbed = isFlatbedSource(readSource(next.device));
        const int both = readResolution(next.device, "resolution");
        next.dpiX = readResolution(next.device, "x-resolution");
        next.dpiY = readResolution(next.device, "y-resolution");
        if (next.dpiX == 0)
            next.dpiX = both;
        if (next.dpiY == 0)
            next.dpiY = both;
    }
    if (next.dpiX == 0)
        next.dpiX = resolution_cur;
    if (next.dpiY == 0)
        next.dpiY = resolution_cur;
    requested = next;
    jobActive = true;
    scanRequested = true;
    scan_mutex_wait.wakeAll();
    return true;
}

void CScan::run()
{
    for (;;) {
        {
            BrvLocker lock(&scan_mutex);
            while (!scanRequested && !stopRequested)
                lock.wait(scan_mutex_wait);
            if (stopRequested) {
                scanRequested = false;
                jobActive = false;
                brvSyncRelease(this);
                return;
            }
            scanRequested = false;
            job = requested;
        }
        runJob();
    }
}

// The folder is made whether or not it looked missing a moment ago: a scan folder in the work
// folder is then made through the folder held, never at the path of a work folder that went
// since the check.
bool CScan::folderIsUsable(const QString &folder, QString *behindLink)
{
    return mkMutiDir(folder, behindLink) == folder && QFileInfo(folder).isDir()
        && access(folder.toUtf8().constData(), W_OK | X_OK) == 0;
}

void CScan::waitForPageInFlight()
{
    if (!pageInFlight)
        return;
    while (sem_wait(&mutex) != 0 && errno == EINTR) {
    }
    pageInFlight = false;
}

bool CScan::saverFailed() const
{
    BrvLocker lock(&scan_mutex_save);
    return !pageSaveFailure.isEmpty();
}

// A page the saver could not save ends the job with its own message, whatever ended the job
// otherwise; the pages saved before it stay.
void CScan::endJob(bool normal)
{
    if (job.device)
        sane_cancel(job.device);
    waitForPageInFlight();
    QString failure;
    {
        BrvLocker lock(&scan_mutex_save);
        failure.swap(pageSaveFailure);
    }
    firstImage = false;
    if (!failure.isEmpty()) {
        emit sign_save_failed(inFlightNumber, failure);
    } else if (normal) {
        emit test_progress(false);
    }
    jobActive = false;
}

void CScan::emitStatus(SANE_Status status)
{
    msleep(5);
    switch (static_cast<int>(status)) {
    case SANE_STATUS_UNSUPPORTED: emit sane_status_unsupported(); break;
    case SANE_STATUS_CANCELLED: emit sane_status_cancelled(); break;
    case SANE_STATUS_DEVICE_BUSY: emit sane_status_device_busy(); break;
    case SANE_STATUS_INVAL: emit sane_status_inval(); break;
    case SANE_STATUS_EOF: emit sane_status_eof(); break;
    case SANE_STATUS_JAMMED: emit sane_status_jammed(); break;
    case SANE_STATUS_NO_DOCS: emit sane_status_no_docs(); break;
    case SANE_STATUS_COVER_OPEN: emit sane_status_cover_open(); break;
    case SANE_STATUS_NO_MEM: emit sane_status_no_mem(); break;
    case SANE_STATUS_ACCESS_DENIED: emit sane_status_access_denied(); break;
    case kDriverMultiFeed:
    case -kDriverMultiFeed: emit sane_status_overlap(); break;
    default: emit sane_status_io_error(); break;
    }
}

void CScan::runJob()
{
    cancel_scan = false;
    firstImage = true;
    jobPages = 0;
    inFlightNumber = 0;
    {
        BrvLocker lock(&scan_mutex_save);
        pageSaveFailure.clear();
    }
    const QString folder = job.folder;
    // Another start may work at the work folder's path now; the run ends without a page read.
    if (!WorkFolderLock::stillHeld()) {
        firstImage = false;
        jobActive = false;
        return;
    }
    // A folder held is there; only without a claim is it made, lest a folder be made by the path
    // of one that went since the check.
    if (WorkFolderLock::heldFolder() < 0)
        QDir().mkdir(brvWorkFolder());
    QString behindLink;
    if (!folderIsUsable(folder, &behindLink)) {
        // A work folder that went meanwhile was told as such, not as a bad scan folder.
        if (WorkFolderLock::stillHeld()) {
            if (behindLink.isEmpty())
                emit sign_invalid_path();
            else
                emit sign_folder_refused(brvBehindLinkText(folder, behindLink));
        }
        firstImage = false;
        jobActive = false;
        return;
    }
    {
        PageTable table;
        if (!table.open() || !table.create()) {
            emit sign_table_failed(table.lastError());
            firstImage = false;
            jobActive = false;
            return;
        }
    }
    emit test_progress(true);
    int pageCounter = 0;
    for (;;) {
        int limit = page_to_scan;
        if (limit == 0 && job.flatbed)
            limit = 1;
        // A page the saver could not save stops the job as a cancel does: the sheets not yet
        // fed stay in the feeder, and the disk that failed one page is not given the next.
        if ((limit != 0 && pageCounter >= limit) || saverFailed()) {
            endJob(true);
            return;
        }
        if (stopNowRequested) {
            endJob(false);
            return;
        }
        const SANE_Status status = job.device ? sane_start(job.device) : SANE_STATUS_IO_ERROR;
        if (cancel_scan) {
            cancel_scan = false;
            endJob(true);
            return;
        }
        switch (static_cast<int>(status)) {
        case SANE_STATUS_GOOD:
            if (readPage(pageCounter) == PageResult::Ended)
                return;
            continue;
        case SANE_STATUS_NO_DOCS:
            if (pageCounter > 0) {
                endJob(true);
                return;
            }
            break;
        case SANE_STATUS_IO_ERROR:
        case kDriverSystemError:
        case -kDriverSystemError:
            msleep(5);
            if (reopendevice()) {
                pageCounter = 0;
                continue;
            }
            emit sane_status_io_error();
            endJob(false);
            return;
        case SANE_STATUS_UNSUPPORTED:
        case SANE_STATUS_CANCELLED:
        case SANE_STATUS_DEVICE_BUSY:
        case SANE_STATUS_INVAL:
        case SANE_STATUS_EOF:
        case SANE_STATUS_JAMMED:
        case SANE_STATUS_COVER_OPEN:
        case SANE_STATUS_NO_MEM:
        case SANE_STATUS_ACCESS_DENIED:
        case kDriverMultiFeed:
        case -kDriverMultiFeed:
            break;
        default:
            endJob(true);
            return;
        }
        emitStatus(status);
        endJob(false);
        return;
    }
}

// Reads one started page into a zero-filled buffer and hands it to the saver. A page whose
// height is not known in advance grows its buffer as data arrives.
CScan::PageResult CScan::readPage(int &pageCounter)
{
    waitForPageInFlight();
    if (saverFailed()) {
        endJob(true);
        return PageResult::Ended;
    }
    SANE_Parameters page{};
    SANE_Status status = sane_get_parameters(job.device, &page);
    if (status != SANE_STATUS_GOOD || page.bytes_per_line <= 0) {
        emitStatus(status != SANE_STATUS_GOOD ? status : SANE_STATUS_INVAL);
        endJob(false);
        return PageResult::Ended;
    }
    const bool supported = (page.format == SANE_FRAME_GRAY && (page.depth == 1 || page.depth == 8))
        || (page.format == SANE_FRAME_RGB && page.depth == 8);
    if (!supported) {
        msleep(5);
        emit sign_unsupported_frame(page.format, page.depth);
        endJob(false);
        return PageResult::Ended;
    }
    if (page.pixels_per_line <= 0 || page.bytes_per_line < neededBytesPerLine(page)) {
        msleep(5);
        emit sign_bad_frame(page.pixels_per_line, page.bytes_per_line, page.depth);
        endJob(false);
        return PageResult::Ended;
    }
    const bool heightKnown = page.lines > 0;
    const size_t bpl = static_cast<size_t>(page.bytes_per_line);
    size_t capacity = heightKnown ? bpl * static_cast<size_t>(page.lines) : bpl * 64;
    unsigned char *buffer = capacity <= INT_MAX ? static_cast<unsigned char *>(calloc(capacity, 1)) : nullptr;
    auto outOfMemory = [&]() {
        free(buffer);
        msleep(5);
        emit sane_status_no_mem();
        endJob(false);
        return PageResult::Ended;
    };
    if (!buffer)
        return outOfMemory();

    static unsigned char spare[kReadChunk];
    size_t filled = 0;
    int emptyReads = 0;
    for (;;) {
        if (filled == capacity && !heightKnown) {
            const size_t grown = capacity * 2;
            unsigned char *bigger = grown <= INT_MAX ? static_cast<unsigned char *>(realloc(buffer, grown)) : nullptr;
            if (!bigger)
                return outOfMemory();
            memset(bigger + capacity, 0, grown - capacity);
            buffer = bigger;
            capacity = grown;
        }
        if (stopNowRequested) {
            free(buffer);
            endJob(false);
            return PageResult::Ended;
        }
        const bool full = filled == capacity;
        unsigned char *target = full ? spare : buffer + filled;
        const SANE_Int room = full ? kReadChunk : static_cast<SANE_Int>(std::min<size_t>(capacity - filled, INT_MAX));
        SANE_Int length = 0;
        status = sane_read(job.device, target, room, &length);
        if (status == SANE_STATUS_GOOD || status == SANE_STATUS_EOF) {
            if (!full && length > 0)
                filled += static_cast<size_t>(length);
            if (status == SANE_STATUS_EOF)
                break;
            emptyReads = length > 0 ? 0 : emptyReads + 1;
            if (emptyReads < kMaxEmptyReads)
                continue;
            status = SANE_STATUS_IO_ERROR;
        }
        free(buffer);
        // The feeder ran empty between pages: the pages before were the whole job.
        if (status == SANE_STATUS_NO_DOCS && pageCounter > 0) {
            endJob(true);
            return PageResult::Ended;
        }
        emitStatus(status);
        endJob(false);
        return PageResult::Ended;
    }
    if (!heightKnown) {
        page.lines = static_cast<SANE_Int>(filled / bpl);
        if (page.lines == 0) {
            free(buffer);
            emitStatus(SANE_STATUS_EOF);
            endJob(false);
            return PageResult::Ended;
        }
    }
    {
        BrvLocker lock(&scan_mutex_save);
        data = buffer;
        params = page;
        totalsize = static_cast<int>(bpl * static_cast<size_t>(page.lines));
        pagefolder = job.folder;
        pagedpi_x = job.dpiX;
        pagedpi_y = job.dpiY;
        pageReady = true;
        saveimageend = false;
        scan_mutex_wait_save.wakeAll();
    }
    pageInFlight = true;
    inFlightNumber = ++jobPages;
    ++pageCounter;
    emit sign_scanNum(pageCounter);
    return PageResult::HandedOver;
}

bool CScan::reopendevice()
{
    const SANE_Device **list = nullptr;
    if (sane_get_devices(&list, SANE_TRUE) != SANE_STATUS_GOOD || !list)
        return false;
    const QByteArray model = job.model.toUtf8();
    const SANE_Device *found = nullptr;
    for (int i = 0; list[i] && !found; ++i) {
        const bool ourVendor = startsWithWord(list[i]->vendor, "Velorn")
            || startsWithWord(list[i]->vendor, "Brivane");
        if (ourVendor && list[i]->model && model == list[i]->model)
            found = list[i];
    }
    if (!found)
        return false;
    reopenedName = QByteArray(found->name ? found->name : "");
    if (job.device)
        sane_close(job.device);
    job.device = nullptr;
    device = nullptr;
    SANE_Handle handle = nullptr;
    if (sane_open(reopenedName.constData(), &handle) != SANE_STATUS_GOOD)
        return false;
    job.device = handle;
    device = handle;
    reopendev = false;
    emit mopendevice(reopenedName.constData(), job.model);
    for (int check = 0; check < 100 && !stopNowRequested; ++check) {
        if (reopendev) {
            reopendev = false;
            return true;
        }
        msleep(100);
    }
    return true;
}
