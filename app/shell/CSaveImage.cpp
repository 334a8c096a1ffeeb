// Page saver: naming, page table rows and the page image writer (tone tables, border,
// 1-bit BMP writer, FreeImage for JPEG, BMP and TIFF).
#include "CSaveImage.h"

#include "CheckedSave.h"
#include "FreeImageNames.h"
#include "DurableFile.h"
#include "FileErrors.h"
#include "HeldTempFile.h"
#include "PageTable.h"
#include "TempFiles.h"
#include "WorkFolderLock.h"

#include <FreeImage.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

int arrGamma_color[256];
int arrGamma_gray[256];

namespace {

// Limits a tone value to the byte range 0..255 so it can index and fill the tone tables.
int clampByte(int v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// Every step is rounded to single precision before the next one: a double computation gives
// other table entries.
int toneStretch(int u)
{
    // Example: u = 0 gives 0 + 128 = 128; u = 100 gives 155 + 128 = 283, clamped to 255; u = -128
    // gives -198.4 + 128 = -70.4, truncated to -70 and clamped to 0.
    const float product = static_cast<float>(u) * 1.55f;
    const float sum = product + 128.0f;
    return clampByte(static_cast<int>(std::trunc(sum)));
}

bool fileExists(const QString &path)
{
    return QFileInfo::exists(path);
}

// A subfolder name must stay inside the scan folder.
bool subfolderIsSafe(const QString &name)
{
    // An absolute name would replace the scan folder when it is appended to it.
    if (name.startsWith(QLatin1Char('/')))
        return false;
    const QStringList parts = name.split(QLatin1Char('/'));
    // Only a whole ".." component is refused: "a/../b" fails, while "a..b" passes.
    return !parts.contains(QStringLiteral(".."));
}

void put32(unsigned char *p, uint32_t v)
{
    // Little-endian byte order, as the BMP header fields need, whatever the host order.
    p[0] = v & 0xff;
    p[1] = (v >> 8) & 0xff;
    p[2] = (v >> 16) & 0xff;
    p[3] = (v >> 24) & 0xff;
}

void put16(unsigned char *p, uint16_t v)
{
    p[0] = v & 0xff;
    p[1] = (v >> 8) & 0xff;
}

// Runs work(first, last) over the rows 0..lines-1 in a few even slices, one per thread, when
// the page is large enough to pay for the threads.
void brvSplitRows(int lines, size_t pixels, const std::function<void(int, int)> &work)
{
    // hardware_concurrency may report 0, so at least one core is assumed.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const int slices = pixels < 1000000 ? 1 : static_cast<int>(std::min(4u, cores));
    std::vector<std::thread> helpers;
    // Example: 3000 lines with 4 slices gives a step of 750, so helpers take 750..1500, 1500..2250
    // and 2250..3000 while this thread does 0..750; a page under a million pixels gets a single
    // slice and no helper threads.
    const int step = (lines + slices - 1) / slices;
    for (int first = step; first < lines; first += step)
        helpers.emplace_back(work, first, std::min(lines, first + step));
    // The calling thread does the first slice itself, then waits for every helper, so work has
    // finished on all rows when this returns.
    work(0, std::min(lines, step));
    for (std::thread &helper : helpers)
        helper.join();
}

unsigned dotsPerMetre(int dpi)
{
    // Example: 300 dpi / 0.0254 = 11811.02, rounded to 11811 pixels per metre; an unknown or
    // negative resolution records 0.
    return dpi > 0 ? static_cast<unsigned>(std::lround(dpi / 0.0254)) : 0;
}

// Bytes one source line of the page needs at the given bits per pixel.
long long lineBytes(int pixelsPerLine, int bitsPerPixel)
{
    // Rounded up to whole bytes: 2481 pixels at 1 bit need (2481 + 7) / 8 = 310 bytes.
    return (static_cast<long long>(pixelsPerLine) * bitsPerPixel + 7) / 8;
}

} // namespace

// Once per process: the saver thread and anything else that needs the tables may ask at the
// same time, and the values never change.
void brvComputeToneTables()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (int j = 0; j < 256; ++j) {
            // Example for the colour table: j = 127 gives t = 127 and toneStretch(-1) = 126; j = 0
            // gives t = -22, which maps to 0; j = 255 gives t = 277, capped at 255, and
            // toneStretch(127) clamps to 255.
            const float product = static_cast<float>(j - 127) * 0.17647059f;
            const float sum = product + static_cast<float>(j);
            const int t = static_cast<int>(std::trunc(sum));
            arrGamma_color[j] = t < 0 ? 0 : toneStretch(std::min(t, 255) - 128);
        }
        // The grey table shifts each input up by 15 before the stretch: k = 113 maps to
        // toneStretch(0) = 128, and k = 0 maps to toneStretch(-113), clamped to 0.
        for (int k = 0; k < 256; ++k)
            arrGamma_gray[k] = toneStretch(std::min(k + 15, 255) - 128);
    });
}

// Rnd8 reseeds this generator on every call, so this first seed does not decide any file name.
CSaveImage::CSaveImage() : random(std::random_device{}()) {}

void CSaveImage::SetFilenameFormat(bool subfolderFlag, QString subfolderName, QString prefix,
                                   bool date, bool time, int digits, int start, bool overwriteFlag)
{
    makeSubfolder = subfolderFlag;
    subfolder = subfolderName;
    namePrefix = prefix;
    addDate = date;
    addTime = time;
    digitCount = digits;
    startNumber = start;
    overwrite = overwriteFlag;
    // Cleared so that a new job reports an invalid subfolder name once more.
    subfolderRefusalReported = false;
}

void CSaveImage::SetImageConfig(bool, int fileTypeIndex, int correction, bool black,
                                int borderWidth, int resolution)
{
    // The first parameter is ignored; the remaining settings are only stored here and take effect
    // when the next page is written.
    setfiletype(fileTypeIndex);
    colorCorrection = correction;
    blackBorder = black;
    borderWidthMm = borderWidth;
    dpi = resolution;
    // Both axes start at the job resolution, and run() overrides them for each page that carries
    // its own resolution.
    dpiX = resolution;
    dpiY = resolution;
}

void CSaveImage::setPageResolution(int x, int y)
{
    dpiX = x;
    dpiY = y;
}

void CSaveImage::setfiletype(int index)
{
    if (brvCommandLineMode()) {
        // In command-line mode only two words are produced: indexes 0..4 map to "ofd" and any
        // other index to "doulayerofd".
        fileType = (index >= 0 && index <= 4) ? QStringLiteral("ofd") : QStringLiteral("doulayerofd");
        return;
    }
    static const char *const words[] = {"jpg", "bmp", "tiff", "pdf", "ofd", "doulayerofd"};
    // An index outside 0..5 falls back to "jpg".
    fileType = QString::fromLatin1(index >= 0 && index <= 5 ? words[index] : "jpg");
}

void CSaveImage::setCurrentIndex(int index)
{
    currentIndex = index;
}

void CSaveImage::setScanMode(SCANMODE mode)
{
    scanMode = mode;
}

void CSaveImage::stop()
{
    // Taken under the same mutex that run() waits on, so the flag cannot be set between its check
    // and its wait and the wake is never lost.
    BrvLocker lock(&scan_mutex_save);
    stopRequested = true;
    scan_mutex_wait_save.wakeAll();
}

QString CSaveImage::extension() const
{
    if (fileType == QLatin1String("pdf") || fileType == QLatin1String("ofd")
        || fileType == QLatin1String("doulayerofd")) {
        // These document types are assembled from pages stored as JPEG files, so their pages are
        // named and written with that extension.
        return QStringLiteral("jpg");
    }
    return fileType;
}

void CSaveImage::run()
{
    // Called here so the tables are ready before the first page; call_once makes repeat calls
    // cheap.
    brvComputeToneTables();
    for (;;) {
        unsigned char *buffer = nullptr;
        SANE_Parameters page{};
        int size = 0;
        QString scanFolder;
        {
            BrvLocker lock(&scan_mutex_save);
            // A page handed over together with the stop request is still saved.
            while (!pageReady && !stopRequested)
                lock.wait(scan_mutex_wait_save);
            if (!pageReady) {
                // Reached only when stop was requested and no page is pending.
                brvSyncRelease(this);
                return;
            }
            pageReady = false;
            saveimageend = false;
            // The shared page fields are copied under the lock, so the producer may hand over the
            // next page while this one is being written; the buffer comes from the producer and is
            // released here with free once the page is done.
            buffer = data;
            page = params;
            size = totalsize;
            scanFolder = pagefolder;
            if (pagedpi_x > 0 && pagedpi_y > 0)
                setPageResolution(pagedpi_x, pagedpi_y);
        }
        // Saving runs outside the lock, so the scanner is not blocked for the length of the
        // encode.
        const QString failure = savePage(buffer, page, size, scanFolder);
        free(buffer);
        if (!failure.isEmpty()) {
            BrvLocker lock(&scan_mutex_save);
            pageSaveFailure = failure;
        }
        // Posted after every page, saved or not, which gives the producer its page slot back; a
        // failure is left in pageSaveFailure for the scan thread to report.
        sem_post(&mutex);
        saveimageend = true;
    }
}

QString CSaveImage::pageFolder(const QString &scanFolder, QString *refusal)
{
    QString folder = scanFolder;
    if (!makeSubfolder || subfolder.isEmpty())
        return folder;
    if (!subfolderIsSafe(subfolder)) {
        // Reported once per job rather than once per page; pages then fall back to the scan
        // folder.
        if (!subfolderRefusalReported) {
            subfolderRefusalReported = true;
            emit saveFailed(tr("子文件夹名称“%1”无效，页面保存到扫描文件夹").arg(subfolder));
        }
        return folder;
    }
    folder += subfolder + QLatin1Char('/');
    QString behindLink;
    // When the missing folder lies behind a link, nothing is made, and the refusal text makes
    // savePage give up on the page.
    mkMutiDir(folder, &behindLink);
    if (!behindLink.isEmpty())
        *refusal = brvBehindLinkText(folder, behindLink);
    return folder;
}

QString CSaveImage::baseName(const QDateTime &now) const
{
    // The name is the prefix, then eight date digits when addDate is set, then six time digits
    // when addTime is set.
    QString base = namePrefix;
    if (addDate)
        base += now.toString(QStringLiteral("yyyyMMdd"));
    if (addTime)
        base += now.toString(QStringLiteral("hhmmss"));
    return base;
}

QString CSaveImage::Rnd8(int seed)
{
    // Adding seed to the current second gives each retry of freeRandomPath a different sequence
    // even within the same second.
    random.seed(static_cast<unsigned>(seed) + static_cast<unsigned>(::time(nullptr)));
    std::uniform_int_distribution<int> draw(0, 0x7fffffff);
    QString digits;
    for (int i = 0; i < 8; ++i)
        digits += QChar(QLatin1Char(static_cast<char>('0' + draw(random) % 10)));
    return digits;
}

QString CSaveImage::freeRandomPath(const QString &folder, const QString &base, const QString &ext)
{
    // Loops until some name is free; every attempt draws new digits because the seed changes.
    for (int seed = 0;; ++seed) {
        const QString candidate = folder + base + QLatin1Char('-') + Rnd8(seed) + QLatin1Char('.') + ext;
        if (!fileExists(candidate))
            return candidate;
    }
}

QString CSaveImage::freeCountedPath(const QString &path, const QString &ext)
{
    if (!fileExists(path))
        return path;
    // Cuts ".ext" off the end; example: with "scan0007.jpg" taken, the names tried are
    // "scan0007-001.jpg", then "scan0007-002.jpg" and so on.
    const QString stem = path.left(path.size() - ext.size() - 1);
    for (int k = 1;; ++k) {
        const QString candidate = stem + QString::asprintf("-%03d", k) + QLatin1Char('.') + ext;
        if (!fileExists(candidate))
            return candidate;
    }
}

bool CSaveImage::appendRow(sqlite3 *db, const QString &folder, const QString &path, int mark)
{
    sqlite3_stmt *stmt = nullptr;
    const char *sql =
        "INSERT INTO scanimage(path, filename, type, resolution, mark) VALUES(?, ?, ?, ?, ?);";
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK)
        return false;
    // The path column holds the folder and the filename column the full file path; type is the
    // page extension and resolution is the global resolution_cur.
    const QByteArray f = folder.toUtf8(), p = path.toUtf8(), t = extension().toUtf8();
    sqlite3_bind_text(stmt, 1, f.constData(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, p.constData(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 3, t.constData(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(stmt, 4, resolution_cur);
    sqlite3_bind_int(stmt, 5, mark);
    const bool ok = sqlite3_step(stmt) == SQLITE_DONE;
    sqlite3_finalize(stmt);
    return ok;
}

int CSaveImage::insertscan(sqlite3 *db, int p, const char *path, const char *filename, char *type,
                           int mark)
{
    // BEGIN IMMEDIATE takes the write lock up front, so the rebuild cannot fail halfway because
    // another writer arrived; on failure the rollback leaves the table unchanged.
    if (sqlite3_exec(db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) != SQLITE_OK)
        return 1;
    if (!insertRows(db, p, path, filename, type, mark)
        || sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
        return 1;
    }
    return 0;
}

// The table rebuilt with the new row at position p, inside the caller's transaction.
bool CSaveImage::insertRows(sqlite3 *db, int p, const char *path, const char *filename, char *type,
                            int mark)
{
    // Binds the value only when the statement has a parameter, so the same helper runs both plain
    // and numbered statements.
    auto run = [db](const char *sql, int value) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK)
            return false;
        if (sqlite3_bind_parameter_count(stmt) > 0)
            sqlite3_bind_int(stmt, 1, value);
        const bool ok = sqlite3_step(stmt) == SQLITE_DONE;
        sqlite3_finalize(stmt);
        return ok;
    };
    // Example with p = 3 and ids 1..5: tmp receives ids 1 and 2, then the new row, then ids 3..5
    // (id > 2); scanimage is then recreated from tmp, so the ids run 1..6 and the new row becomes
    // id 3.
    bool ok = run("drop table if exists tmp;", 0)
        && run("create table tmp as select path,filename,type,resolution,mark from scanimage "
               "where id < ?;", p);
    if (ok) {
        sqlite3_stmt *stmt = nullptr;
        ok = sqlite3_prepare_v2(db,
                                "INSERT INTO tmp(path, filename, type, resolution, mark) "
                                "VALUES(?, ?, ?, ?, ?);",
                                -1, &stmt, nullptr) == SQLITE_OK;
        if (ok) {
            sqlite3_bind_text(stmt, 1, path, -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(stmt, 2, filename, -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(stmt, 3, type, -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(stmt, 4, resolution_cur);
            sqlite3_bind_int(stmt, 5, mark);
            ok = sqlite3_step(stmt) == SQLITE_DONE;
        }
        sqlite3_finalize(stmt);
    }
    const bool rebuilt = ok
        && run("INSERT INTO tmp(path, filename, type, resolution, mark) SELECT path, filename, "
               "type, resolution, mark FROM scanimage where id > ?;", p - 1)
        && run("drop table if exists scanimage;", 0)
        && run("CREATE TABLE IF NOT EXISTS scanimage(id INTEGER PRIMARY KEY AUTOINCREMENT, "
               "path VARCHAR(512),filename VARCHAR(512), type VARCHAR(16), resolution INTEGER, "
               "mark INTEGER);", 0)
        && run("INSERT INTO scanimage(path, filename, type, resolution, mark) SELECT path, "
               "filename, type, resolution, mark FROM tmp;", 0)
        && run("drop table if exists tmp;", 0);
    // The error message is printed only when a step after the new row's insert fails.
    if (ok && !rebuilt)
        printf("%s\n", sqlite3_errmsg(db));
    return rebuilt;
}

// Names the page, writes it to a hidden temporary file beside its final name and then, in one
// table transaction, records its row and renames the file into place. A page that fails at any
// step leaves neither a row nor a file behind, a row never names a missing or half-written
// file, and the job's insert position and serial number move on only once the page is in.
QString CSaveImage::savePage(unsigned char *buffer, const SANE_Parameters &page, int size,
                             const QString &scanFolder)
{
    // Checked before any file is touched, so a page is never written into a work folder that moved
    // away.
    if (!WorkFolderLock::stillHeld())
        return tr("工作文件夹已被移走或删除（%1）").arg(brvWorkFolder());
    // A folder held is there; only without a claim is it made, lest a folder be made by the path
    // of one that went since the check.
    if (WorkFolderLock::heldFolder() < 0)
        QDir().mkdir(brvWorkFolder());
    PageTable table;
    const auto tableFailure = [&table] { return tr("%1（%2）").arg(table.lastError(), brvPageTableFile()); };
    if (!table.open() || !table.create())
        return tableFailure();
    sqlite3 *db = table.handle();
    const QDateTime now = QDateTime::currentDateTime();
    QString refusal;
    const QString folder = pageFolder(scanFolder, &refusal);
    if (!refusal.isEmpty())
        return refusal;
    const QString base = baseName(now);
    const QString ext = extension();
    QString path;
    // Without digits the name gets eight random digits; the numbered branches below set path when
    // digitCount is at least 1.
    if (digitCount <= 0)
        path = freeRandomPath(folder, base, ext);

    auto serialPath = [&](int serial) {
        // Example: digitCount 4 and serial 7 give folder + base + "0007." + ext.
        return folder + base + QString::number(serial).rightJustified(digitCount, QLatin1Char('0'))
            + QLatin1Char('.') + ext;
    };

    int serial = 1;
    int position = 1;
    bool append = true;
    // nextIndex and nextStart are worked on as copies and written back only after COMMIT, so a
    // failed page leaves the job's position and numbering where they were.
    int insertAt = 0;                    // table position of the new row when not appended
    int nextIndex = currentIndex;
    int nextStart = startNumber;
    sqlite3_stmt *stmt = nullptr;
    if (scanMode == SCANMODE_APPEND_END) {
        int lastId = 0;
        int lastMark = 0;
        bool haveRow = false;
        // Reads the row with the highest id; an empty table leaves haveRow false.
        if (sqlite3_prepare_v2(db, "select * from scanimage order by id desc limit 0,1;", -1,
                               &stmt, nullptr) == SQLITE_OK
            && sqlite3_step(stmt) == SQLITE_ROW) {
            const PageRow row = brvReadPageRow(stmt);
            lastId = row.id;
            lastMark = row.mark;
            haveRow = true;
        }
        sqlite3_finalize(stmt);
        if (startNumber >= 1)
            serial = nextStart++;
        else
            serial = haveRow ? lastMark + 1 : 1;
        position = lastId + 1;
        if (digitCount >= 1)
            path = overwrite ? serialPath(serial) : freeCountedPath(serialPath(serial), ext);
    } else {
        if (scanMode == SCANMODE_APPEND_AFTER)
            ++nextIndex;
        bool haveRow = false;
        PageRow row;
        // Sorting on "id = ?" puts the row whose id matches first; without a match, some other row
        // is returned, so haveRow is true whenever the table has rows.
        if (sqlite3_prepare_v2(db, "select * from scanimage order by id = ? desc limit 0,1", -1,
                               &stmt, nullptr) == SQLITE_OK) {
            sqlite3_bind_int(stmt, 1, nextIndex);
            if (sqlite3_step(stmt) == SQLITE_ROW) {
                row = brvReadPageRow(stmt);
                haveRow = true;
            }
        }
        sqlite3_finalize(stmt);
        if (haveRow) {
            serial = row.mark;
            if (scanMode == SCANMODE_INSERT_BEFORE) {
                position = nextIndex;
                append = false;
                // The new row's table position is one past nextIndex, and nextIndex also moves on
                // by one, so the next page lands after this one.
                insertAt = nextIndex + 1;
                ++nextIndex;
            } else {
                // In the other modes the new row goes in just after the found row, and position
                // reports that row's id.
                position = row.id;
                append = false;
                insertAt = row.id + 1;
            }
        }
        if (digitCount >= 1)
            path = freeCountedPath(serialPath(serial), ext);
    }

    // The first page of a job clears what killed runs left in its folder: a page's hidden
    // temporary file is as large as the page and would otherwise stay for ever.
    if (firstImage)
        brvRemoveStaleTempFiles(folder);
    const auto fileFailure = [&folder](int err) { return tr("%1（%2）").arg(brvFileErrorText(err), folder); };
    // Written, renamed into place and on failure removed through its folder: should the folder go
    // meanwhile, nothing of the page stays there and nothing lands in what now stands at its path.
    HeldTempFile temporary = brvCreatePageTempFile(folder, ext);
    if (temporary.isNull())
        return fileFailure(errno);
    // Grey frames keep their depth (1 or 8 bits); every other frame format is handled as 24-bit
    // colour.
    const int bitsPerPixel = page.format == SANE_FRAME_GRAY ? page.depth : 24;
    if (SaveImageFile_Autormgray(QFile::encodeName(temporary.path()).constData(), page.bytes_per_line,
                                 page.pixels_per_line, page.lines, bitsPerPixel, buffer, size) != 0) {
        // Removed through the held temporary file, so no partial page stays behind.
        temporary.remove();
        return fileFailure(writeError);
    }
    // Checked before the rename replaces it, because a commit failure below may delete the new
    // file only when nothing was at that path before.
    const bool existed = fileExists(path);
    // The row is added inside an open transaction and the file renamed before COMMIT, so a row is
    // never visible without its file.
    bool recorded = table.exec("BEGIN IMMEDIATE;");
    if (recorded) {
        if (append) {
            recorded = appendRow(db, folder, path, serial);
        } else {
            const QByteArray f = folder.toUtf8(), p = path.toUtf8();
            QByteArray t = ext.toUtf8();
            recorded = insertRows(db, insertAt, f.constData(), p.constData(), t.data(), serial);
        }
    }
    if (!recorded) {
        const QString why = tableFailure();
        table.exec("ROLLBACK;");
        temporary.remove();
        return why;
    }
    int renameError = 0;
    // The rename goes by file name beside the held temporary file, so the page lands in the same
    // folder that the temporary file was written to.
    if (!brvDurableRename(temporary.path(), temporary.beside(QFileInfo(path).fileName()), &renameError)) {
        const QString why = fileFailure(renameError);
        table.exec("ROLLBACK;");
        temporary.remove();
        return why;
    }
    if (!table.exec("COMMIT;")) {
        const QString why = tableFailure();
        table.exec("ROLLBACK;");
        // A page that replaced a file stays: the row that names that file still needs it.
        if (!existed)
            QFile::remove(temporary.beside(QFileInfo(path).fileName()));
        return why;
    }
    table.close();
    // Reached only after COMMIT, so the next page's insert position and serial number advance just
    // for pages that are in.
    currentIndex = nextIndex;
    startNumber = nextStart;
    // firstImage is passed before being cleared, so the receiver can tell the job's first page.
    emit scanAPage(position, path, firstImage);
    firstImage = false;
    return QString();
}

int CSaveImage::SaveImageFileAsBMP(const char *path, int bytesPerLine, int width, int height,
                                   int, unsigned char *buffer, int)
{
    // BMP rows are padded to 4 bytes: 2480 pixels give (2480 + 31) / 32 = 78 words, that is 312
    // bytes.
    const uint32_t stride = ((static_cast<uint32_t>(width) + 31) / 32) * 4;
    FILE *f = fopen(path, "wb");
    if (!f) {
        writeError = errno;
        return -1;
    }
    unsigned char header[62] = {};
    header[0] = 'B';
    header[1] = 'M';
    // The 62 header bytes are the 14-byte file header, the 40-byte info header and two 4-byte
    // palette entries, which is why the pixel data starts at offset 62.
    put32(header + 2, 54 + 8 + stride * height);
    put32(header + 10, 62);
    put32(header + 14, 40);
    put32(header + 18, width);
    put32(header + 22, height);
    // One plane and 1 bit per pixel; the compression field stays zero from the header's
    // initialisation, which means uncompressed.
    put16(header + 26, 1);
    put16(header + 28, 1);
    put32(header + 34, stride * height);
    put32(header + 38, dotsPerMetre(dpiX));
    put32(header + 42, dotsPerMetre(dpiY));
    header[54] = header[55] = header[56] = 255;  // palette entry 0: white; entry 1 stays black
    bool ok = fwrite(header, 1, sizeof header, f) == sizeof header;
    std::vector<unsigned char> row(stride, 0);
    const size_t copy = std::min<size_t>(stride, static_cast<size_t>(bytesPerLine));
    // A positive height means the file stores its lines bottom-up, so the source is read from its
    // last line backwards.
    for (int y = height - 1; ok && y >= 0; --y) {
        // Cleared every line so that the pad bytes beyond the copied source bytes are zero.
        std::fill(row.begin(), row.end(), 0);
        memcpy(row.data(), buffer + static_cast<size_t>(y) * bytesPerLine, copy);
        ok = fwrite(row.data(), 1, stride, f) == stride;
    }
    // Only the first error is kept: a later fclose failure does not overwrite an earlier write
    // error.
    if (!ok)
        writeError = errno;
    if (fclose(f) != 0 && ok) {
        writeError = errno;
        ok = false;
    }
    if (!ok) {
        // The partial file is removed, so a failed call leaves nothing at path.
        remove(path);
        return -1;
    }
    return 0;
}

void CSaveImage::paintBorder24(unsigned char *bits, unsigned pitch, int width, int height,
                               bool bottomUp, const unsigned char colour[3]) const
{
    // Example: 300 dpi with a 5 mm border gives 300 / 25.4 * 5 = 59.05, truncated to 59 pixels; a
    // width of 0 mm paints nothing.
    const int px = static_cast<int>(std::trunc(dpi / 25.4 * borderWidthMm));
    if (px <= 0)
        return;
    const auto paint = [&](unsigned char *line, int from, int to) {
        for (int c = std::max(from, 0); c < std::min(to, width); ++c)
            memcpy(line + 3 * c, colour, 3);
    };
    // Rows inside the border only touch their two edges.
    for (int r = 0; r < height; ++r) {
        // With bottomUp, r counts lines from the top of the page while the memory rows run from
        // the bottom.
        unsigned char *line = bits + static_cast<size_t>(bottomUp ? height - 1 - r : r) * pitch;
        // Lines in the top px or bottom band are painted across the full width; every other line
        // only gets its left and right edges.
        if (r < px || r > height - px) {
            paint(line, 0, width);
        } else {
            paint(line, 0, px);
            paint(line, width - px + 1, width);
        }
    }
}

void CSaveImage::recordResolution(FIBITMAP *dib) const
{
    FreeImage_SetDotsPerMeterX(dib, dotsPerMetre(dpiX));
    FreeImage_SetDotsPerMeterY(dib, dotsPerMetre(dpiY));
}

// Every page file carries the resolution it was scanned at, so that exports keep the paper's
// size: JPEG density, BMP pixels per metre, TIFF resolution.
bool CSaveImage::saveBitmap(FIBITMAP *dib, const char *path)
{
    recordResolution(dib);
    // Returns false when the format check or the write fails, leaving the error number in
    // writeError.
    return brvSaveBitmapChecked(brvFormatFromFileName(path), dib, path, 0, &writeError);
}

int CSaveImage::SaveImageFile_Autormgray(const char *path, int bytesPerLine, int pixelsPerLine,
                                         int lines, int bitsPerPixel, unsigned char *buffer, int size)
{
    writeError = 0;
    // Refuses lines shorter than their pixels need and a buffer smaller than all lines need,
    // before any file is opened; writeError stays 0 in that case.
    if (pixelsPerLine <= 0 || lines <= 0 || bytesPerLine < lineBytes(pixelsPerLine, bitsPerPixel)
        || size < static_cast<long long>(bytesPerLine) * lines)
        return -1;
    const FREE_IMAGE_FORMAT fif = brvFormatFromFileName(path);
    // All three channels get the same value: black for a black border, otherwise white.
    const unsigned char colour[3] = {static_cast<unsigned char>(blackBorder ? 0 : 255),
                                     static_cast<unsigned char>(blackBorder ? 0 : 255),
                                     static_cast<unsigned char>(blackBorder ? 0 : 255)};
    if (bitsPerPixel == 1) {
        // A 1-bit page bound for BMP is written directly and keeps its single bit per pixel.
        if (fif == FIF_BMP)
            return SaveImageFileAsBMP(path, bytesPerLine, pixelsPerLine, lines, 1, buffer, size);
        // For other formats the page is first written as a 1-bit BMP to a private temporary file,
        // which FreeImage then loads, widens to 24 bits, borders and encodes; the temporary file
        // is removed whether or not this succeeds.
        QByteArray temp = (QDir::tempPath() + QStringLiteral("/brvscan-page-XXXXXX")).toUtf8();
        const int fd = mkstemp(temp.data());
        if (fd < 0) {
            writeError = errno;
            return -1;
        }
        close(fd);
        int result = -1;
        if (SaveImageFileAsBMP(temp.constData(), bytesPerLine, pixelsPerLine, lines, 1, buffer, size) == 0) {
            FIBITMAP *mono = FreeImage_Load(FIF_BMP, temp.constData(), BMP_DEFAULT);
            if (mono) {
                FIBITMAP *rgb = FreeImage_ConvertTo24Bits(mono);
                if (rgb) {
                    paintBorder24(FreeImage_GetBits(rgb), FreeImage_GetPitch(rgb), pixelsPerLine,
                                  lines, true, colour);
                    result = saveBitmap(rgb, path) ? 0 : -1;
                    FreeImage_Unload(rgb);
                }
                FreeImage_Unload(mono);
            }
        }
        remove(temp.constData());
        return result;
    }
    if (bitsPerPixel == 8) {
        FIBITMAP *grey = FreeImage_Allocate(pixelsPerLine, lines, 8);
        if (!grey)
            return -1;
        for (int k = 0; k < lines; ++k) {
            // FreeImage scan lines run bottom-up, so source line k goes to line lines-1-k.
            BYTE *dst = FreeImage_GetScanLine(grey, lines - 1 - k);
            const unsigned char *src = buffer + static_cast<size_t>(k) * bytesPerLine;
            for (int i = 0; i < pixelsPerLine; ++i)
                dst[i] = static_cast<BYTE>(arrGamma_color[src[i]]);
        }
        FIBITMAP *rgb = FreeImage_ConvertTo24Bits(grey);
        FreeImage_Unload(grey);
        if (!rgb)
            return -1;
        const bool saved = saveBitmap(rgb, path);
        FreeImage_Unload(rgb);
        return saved ? 0 : -1;
    }
    if (bitsPerPixel != 24)
        return -1;
    // The pass over the page costs as much as a good part of the JPEG encoding: its pixels go
    // to a buffer the saver keeps from page to page (a fresh 25 MB image costs its clearing
    // and first touch every time), byte tables stay in the first-level cache, and the rows
    // are split between a few threads. The image object itself lives for this page only.
    const size_t pitch = (static_cast<size_t>(pixelsPerLine) * 3 + 3) / 4 * 4;
    // Kept across pages, so a page of the same size reuses the memory without a fresh allocation.
    colourPixels.resize(pitch * static_cast<size_t>(lines));
    BYTE *bits = colourPixels.data();
    // With copySource FALSE, FreeImage only wraps colourPixels instead of copying them, so the
    // vector must not be resized or freed until rgb is unloaded; topdown FALSE makes row 0 the
    // bottom line.
    FIBITMAP *rgb = FreeImage_ConvertFromRawBitsEx(FALSE, bits, FIT_BITMAP, pixelsPerLine, lines,
                                                   static_cast<int>(pitch), 24, FI_RGBA_RED_MASK,
                                                   FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK, FALSE);
    if (!rgb)
        return -1;
    // colorCorrection 1 selects the grey table; any other value selects the colour table.
    const int *table = colorCorrection == 1 ? arrGamma_gray : arrGamma_color;
    unsigned char tone[256];
    // Narrowed to a 256-byte local copy, so every thread reads a small table.
    for (int i = 0; i < 256; ++i)
        tone[i] = static_cast<unsigned char>(table[i]);
    // Example: 2481 pixels take 7443 bytes, the pitch rounds up to 7444, and one pad byte per line
    // is zeroed.
    const size_t padding = pitch - static_cast<size_t>(pixelsPerLine) * 3;
    const auto convert = [&](int first, int last) {
        for (int r = first; r < last; ++r) {
            BYTE *dst = bits + static_cast<size_t>(lines - 1 - r) * pitch;
            const unsigned char *src = buffer + static_cast<size_t>(r) * bytesPerLine;
            for (int c = 0; c < pixelsPerLine; ++c, dst += 3, src += 3) {
                dst[FI_RGBA_RED] = tone[src[0]];
                dst[FI_RGBA_GREEN] = tone[src[1]];
                dst[FI_RGBA_BLUE] = tone[src[2]];
            }
            memset(dst, 0, padding);
        }
    };
    // The slices write disjoint rows of bits, so the threads need no locking.
    brvSplitRows(lines, static_cast<size_t>(pixelsPerLine) * lines, convert);
    paintBorder24(FreeImage_GetBits(rgb), FreeImage_GetPitch(rgb), pixelsPerLine, lines, true, colour);
    const bool saved = saveBitmap(rgb, path);
    FreeImage_Unload(rgb);
    return saved ? 0 : -1;
}
