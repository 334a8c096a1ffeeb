// The faults another program can put on the page table file for a while: an exclusive lock, a
// reader holding its lock until commit time, a file that SQLite may only read.
#pragma once

#include "globals.h"

#include <QFile>
#include <QMetaType>
#include <sqlite3.h>

enum class TableFault { None, ExclusiveLock, ReaderAtCommit, ReadOnly };

// Puts a fault on the page table file for its lifetime.
class FaultOnTable
{
public:
    explicit FaultOnTable(TableFault fault) : fault(fault)
    {
        if (fault == TableFault::ReadOnly) {
            setWriteVersion(3);  // SQLite treats a file with a newer write version as read-only
            return;
        }
        if (fault == TableFault::None)
            return;
        sqlite3_open(brvPageTableFile().toUtf8().constData(), &db);
        if (fault == TableFault::ExclusiveLock) {
            sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr);
        } else {
            sqlite3_exec(db, "BEGIN; SELECT count(*) FROM scanimage;", nullptr, nullptr, nullptr);
        }
    }
    ~FaultOnTable()
    {
        if (db) {
            sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
            sqlite3_close(db);
        }
        if (fault == TableFault::ReadOnly)
            setWriteVersion(1);
    }

private:
    static void setWriteVersion(char version)
    {
        QFile file(brvPageTableFile());
        file.open(QIODevice::ReadWrite);
        file.seek(18);
        file.write(&version, 1);
    }
    TableFault fault;
    sqlite3 *db = nullptr;
};
Q_DECLARE_METATYPE(TableFault)
