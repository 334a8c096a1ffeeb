// Opening and creating the page table; the statements of each writer live with the writer.
#include "PageTable.h"

#include "FileErrors.h"
#include "WorkFolderLock.h"
#include "globals.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {
const char *const kCreateTable =
    "CREATE TABLE IF NOT EXISTS scanimage(id INTEGER PRIMARY KEY AUTOINCREMENT,path VARCHAR(512),"
    "filename VARCHAR(512),type VARCHAR(16),resolution INTEGER, mark INTEGER);";
// Another connection (an earlier job, a list rewrite) may hold the file for a moment.
const int kBusyTimeoutMs = 5000;
}

PageTable::PageTable() = default;

PageTable::~PageTable()
{
    close();
}

bool PageTable::open(bool create)
{
    close();
    openFailure.clear();
    // The table of a work folder that went is another start's now.
    if (!WorkFolderLock::stillHeld()) {
        openFailure = brvFileErrorText(ENOENT);
        return false;
    }
    const QByteArray file = brvPageTableFile().toUtf8();
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(file.constData(), &db, flags, nullptr) != SQLITE_OK) {
        openFailure = lastError();
        // A file that cannot be opened for writing is tried again read-only, and that try's
        // error is kept: a file that may not be made in the folder reads as missing. The folder
        // then tells why.
        if (create && db && sqlite3_system_errno(db) == ENOENT) {
            const QByteArray folder = QFile::encodeName(brvWorkFolder());
            if (::faccessat(AT_FDCWD, folder.constData(), W_OK | X_OK, AT_EACCESS) != 0 && errno != ENOENT)
                openFailure = brvFileErrorText(errno);
        }
        close();
        return false;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    return true;
}

bool PageTable::create()
{
    return exec(kCreateTable);
}

bool PageTable::exec(const char *sql)
{
    return db && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// SQLite's own English text only where the system gave no reason.
QString PageTable::lastError() const
{
    if (!db)
        return openFailure.isEmpty() ? brvFileErrorText(0) : openFailure;
    return brvFailureText(sqlite3_system_errno(db), QString::fromUtf8(sqlite3_errmsg(db)));
}

void PageTable::close()
{
    if (db) {
        sqlite3_close(db);
        db = nullptr;
    }
}

PageRow brvReadPageRow(sqlite3_stmt *stmt)
{
    PageRow row;
    row.id = sqlite3_column_int(stmt, 0);
    row.path = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 1)));
    row.filename = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 2)));
    row.type = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 3)));
    row.resolution = sqlite3_column_int(stmt, 4);
    row.mark = sqlite3_column_int(stmt, 5);
    return row;
}
