// Opening and creating the page table; the statements of each writer live with the writer.
#include "PageTable.h"

#include "FileErrors.h"
#include "HeldTempFile.h"
#include "WorkFolderLock.h"
#include "globals.h"

#include <QCoreApplication>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
const char *const kCreateTable =
    "CREATE TABLE IF NOT EXISTS scanimage(id INTEGER PRIMARY KEY AUTOINCREMENT,path VARCHAR(512),"
    "filename VARCHAR(512),type VARCHAR(16),resolution INTEGER, mark INTEGER);";
// Another connection (an earlier job, a list rewrite) may hold the file for a moment.
const int kBusyTimeoutMs = 5000;

// SQLite's own file layer, but taking an absolute file name as it is given. The page table of a
// held work folder is opened as "/proc/self/fd/N/scanimage.db", through the held folder; the
// plain layer would resolve that link to the folder's path at the open, and reach the table's
// journal ("scanimage.db-journal", made, synced and removed beside the table by its name) by
// that path, in whatever folder stands there by the time of the commit. Kept as given, the name
// reaches the held folder wherever it went, the table's and the journal's. Locks are taken on
// the files themselves, so connections that open the table by its plain path still see them.
const char *const kHeldVfsName = "brvscan-held";
sqlite3_vfs *plainVfs = nullptr;

int keptFullPathname(sqlite3_vfs *, const char *name, int size, char *out)
{
    if (name[0] != '/')
        return plainVfs->xFullPathname(plainVfs, name, size, out);
    sqlite3_snprintf(size, out, "%s", name);
    return int(strlen(name)) < size ? SQLITE_OK : SQLITE_CANTOPEN;
}

// Registered once, never as the default.
const char *heldVfs()
{
    static const bool registered = [] {
        plainVfs = sqlite3_vfs_find("unix");
        if (!plainVfs)
            return false;
        // Every other call goes to the plain layer; its own data stays as it is.
        static sqlite3_vfs held = *plainVfs;
        held.zName = kHeldVfsName;
        held.xFullPathname = keptFullPathname;
        return sqlite3_vfs_register(&held, 0) == SQLITE_OK;
    }();
    return registered ? kHeldVfsName : nullptr;
}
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
    // Through the folder held, when there is one (see heldVfs), by its path otherwise.
    QString file = brvPageTableFile();
    const char *vfs = nullptr;
    if (WorkFolderLock::heldFolder() >= 0 && (vfs = heldVfs())) {
        folder = brvOpenFolderHeld(brvWorkFolder());
        if (folder < 0) {
            openFailure = brvFileErrorText(errno);
            return false;
        }
        const QString through = brvPathThrough(folder, brvWorkFolder(), QStringLiteral("scanimage.db"));
        if (through.startsWith(QLatin1String("/proc/self/fd/"))) {
            file = through;
        } else {
            // Without /proc only the path is left.
            ::close(folder);
            folder = -1;
            vfs = nullptr;
        }
    }
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, flags, vfs) != SQLITE_OK) {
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

// SQLite's code, not its English text, tells the reasons a user meets and can act on; SQLite's
// own words stay for the rare rest. Every reason goes through brvFailureText, which first asks
// whether the work folder is still held. SQLite keeps the error number of its last failed system
// call, which belongs to this failure only when this failure was a file call's.
QString PageTable::lastError() const
{
    if (!db)
        return openFailure.isEmpty() ? brvFileErrorText(0) : openFailure;
    const auto tr = [](const char *text) { return QCoreApplication::translate("PageTable", text); };
    // The table's journal is made beside it: a work folder that takes no file keeps a table
    // that may be written from being changed all the same (read-only for SQLite, or its journal
    // not to be opened where the folder refuses even root).
    const auto folderOnlyToRead = [this] {
        return reachable(QStringLiteral("scanimage.db"), W_OK) && !reachable(QStringLiteral("."), W_OK | X_OK);
    };
    switch (sqlite3_errcode(db)) {
    case SQLITE_BUSY:
        // Locks are the file's: the holder past the wait may be another connection of this
        // program (an earlier job's, a list rewrite) as well as another program.
        return brvFailureText(0, tr("页面表被本程序的另一操作或其他程序占用"));
    case SQLITE_LOCKED:
        // A conflict inside this one connection: a statement of its own still reads the table.
        return brvFailureText(0, tr("页面表正被本程序的另一操作使用"));
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return brvFailureText(0, tr("页面表已损坏"));
    case SQLITE_FULL:
        return brvFileErrorText(ENOSPC);
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
        if (folderOnlyToRead())
            return brvFailureText(0, tr("工作文件夹为只读，页面表无法写入"));
        if (sqlite3_errcode(db) == SQLITE_READONLY)
            return brvFailureText(0, tr("页面表为只读"));
        return brvFailureText(sqlite3_system_errno(db), QString::fromUtf8(sqlite3_errmsg(db)));
    case SQLITE_IOERR:
        return brvFailureText(sqlite3_system_errno(db), QString::fromUtf8(sqlite3_errmsg(db)));
    default:
        return brvFailureText(0, QString::fromUtf8(sqlite3_errmsg(db)));
    }
}

bool PageTable::reachable(const QString &name, int mode) const
{
    if (folder >= 0)
        return ::faccessat(folder, QFile::encodeName(name).constData(), mode, AT_EACCESS) == 0;
    const QByteArray path = QFile::encodeName(brvWorkFolder() + name);
    return ::faccessat(AT_FDCWD, path.constData(), mode, AT_EACCESS) == 0;
}

void PageTable::close()
{
    if (db) {
        sqlite3_close(db);
        db = nullptr;
    }
    // Only once the connection is gone: its files are named through this folder.
    if (folder >= 0) {
        ::close(folder);
        folder = -1;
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
