// The page table "scanimage.db": one row per page of the page list, ids equal to the list
// positions 1..n. Opens the file with a busy time-out and creates the table when missing.
#pragma once

#include <QString>
#include <sqlite3.h>

class PageTable
{
public:
    PageTable();
    ~PageTable();
    PageTable(const PageTable &) = delete;
    PageTable &operator=(const PageTable &) = delete;

    // Opens the page table file of the work folder; false when it cannot be opened. Readers
    // pass create = false, so that looking at pages never leaves an empty file behind.
    bool open(bool create = true);
    // Creates the table scanimage when it is missing.
    bool create();
    // Runs statements that carry no values (transaction control, schema changes).
    bool exec(const char *sql);
    sqlite3 *handle() const { return db; }
    // Why the last open or statement failed, in the user's words: the table held by another
    // connection (of this program or another), in use by a statement of this connection,
    // damaged, read-only or in a read-only work folder, the disk full, or the system's reason
    // for a failed file call (brvFailureText, which first asks whether the work folder is still
    // held).
    QString lastError() const;
    void close();

private:
    // True when the entry `name` of the work folder allows `mode` (faccessat's W_OK, X_OK).
    bool reachable(const QString &name, int mode) const;
    sqlite3 *db = nullptr;
    // The work folder held, opened for this connection, through which it reaches the table and
    // its journal; -1 when it is opened by its path.
    int folder = -1;
    QString openFailure;
};

// Reads one row of scanimage from a stepped statement (columns id, path, filename, type,
// resolution, mark in table order).
struct PageRow {
    int id = 0;
    QString path;
    QString filename;
    QString type;
    int resolution = 0;
    int mark = 0;
};
PageRow brvReadPageRow(sqlite3_stmt *stmt);
