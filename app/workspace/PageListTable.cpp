// Page table rewrites of the page list, each in one transaction: the rows are rebuilt through
// the table "tmp" so that SQLite gives them the ids 1..n anew. Values are always bound.
#include "PageListTable.h"

#include "globals.h"

#include <QFileInfo>

// Pages listed while no table file exists (it was deleted after they were scanned) have no rows
// to rewrite; opening the file would only leave an empty one behind.
bool PageListTable::noTable()
{
    // Every public method calls this first, so clearing here makes lastError describe only the
    // current call, including one that returns true early because there is no table file.
    error.clear();
    return !QFileInfo::exists(brvPageTableFile());
}

// Keeps the first recorded error, so a later failing step or ROLLBACK does not overwrite the
// message of the step that went wrong. It always returns false, so it fits both `return
// fail(table)` and an && chain such as `table.create() || fail(table)`.
bool PageListTable::fail(PageTable &table)
{
    if (error.isEmpty())
        error = table.lastError();
    return false;
}

// Prepares, binds and steps the statement once. A step that yields a row also counts as success.
// Values are positional: values[0] fills the first `?`, so `{id}` fits a statement with one
// placeholder.
bool PageListTable::run(PageTable &table, const char *sql, const QList<int> &values)
{
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(table.handle(), sql, -1, &stmt, nullptr) != SQLITE_OK)
        return fail(table);
    for (int i = 0; i < values.size(); ++i)
        sqlite3_bind_int(stmt, i + 1, values[i]);
    const int rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
        // The handle's message is taken before finalize, and it overwrites any earlier error
        // rather than going through fail.
        error = table.lastError();
        sqlite3_finalize(stmt);
        return false;
    }
    sqlite3_finalize(stmt);
    return true;
}

// Takes the write lock at once, so that a busy file fails before anything has changed.
bool PageListTable::begin(PageTable &table)
{
    error.clear();
    if (!table.open())
        return fail(table);
    if (!table.exec("BEGIN IMMEDIATE;"))
        return fail(table);
    // The create step runs after BEGIN, so whatever it changes belongs to the transaction. The
    // rollback on its failure undoes it and releases the write lock.
    if (!table.create()) {
        fail(table);
        table.exec("ROLLBACK;");
        return false;
    }
    return true;
}

// This is the single exit of every rewrite. It commits only when all steps succeeded. Otherwise,
// or when COMMIT itself fails, it records the first error and rolls back, so the rows and their
// ids stay as they were before begin.
bool PageListTable::finish(PageTable &table, bool ok)
{
    if (ok && table.exec("COMMIT;"))
        return true;
    fail(table);
    table.exec("ROLLBACK;");
    return false;
}

bool PageListTable::removeRows(const QList<int> &ids, const QStringList &files,
                               QSet<QString> *stillNamed)
{
    // The set is cleared up front so that a failed removal hands back no names. It is filled only
    // after the commit.
    if (stillNamed)
        stillNamed->clear();
    if (noTable())
        return true;
    PageTable table;
    if (!begin(table))
        return false;
    bool ok = true;
    // An id with no row deletes nothing and is no error. The loop stops at the first statement
    // that fails.
    for (int id : ids) {
        ok = run(table, "delete from scanimage where id = ?;", {id});
        if (!ok)
            break;
    }
    QSet<QString> named;
    if (ok) {
        // The count runs inside the same transaction after the deletes, so it sees only the
        // remaining rows. For example, if rows 1 and 2 both name a.jpg and only id 1 is removed,
        // a.jpg counts 1 and goes into `named`.
        sqlite3_stmt *stmt = nullptr;
        ok = sqlite3_prepare_v2(table.handle(), "select count(*) from scanimage where filename = ?;",
                                -1, &stmt, nullptr) == SQLITE_OK;
        for (int i = 0; ok && i < files.size(); ++i) {
            const QByteArray file = files[i].toUtf8();
            // The statement is reset before each new binding so it can be stepped again.
            sqlite3_reset(stmt);
            sqlite3_bind_text(stmt, 1, file.constData(), -1, SQLITE_TRANSIENT);
            // count(*) always yields exactly one row, so anything but SQLITE_ROW is a failure.
            ok = sqlite3_step(stmt) == SQLITE_ROW;
            if (ok && sqlite3_column_int(stmt, 0) > 0)
                named.insert(files[i]);
        }
        if (!ok)
            fail(table);
        sqlite3_finalize(stmt);
    }
    // The rows are copied into tmp in id order, then back into a freshly created scanimage in
    // tmp's insertion order, which hands out the ids 1..n anew. For example, remaining ids 1, 3
    // and 4 become 1, 2 and 3.
    ok = ok && run(table, "drop table if exists tmp;")
        && run(table, "create table tmp as select path,filename,type,resolution,mark from scanimage "
                      "order by id;")
        && run(table, "drop table if exists scanimage;") && (table.create() || fail(table))
        && run(table, "insert into scanimage(path,filename,type,resolution,mark) select path,"
                      "filename,type,resolution,mark from tmp order by rowid;");
    if (!finish(table, ok))
        return false;
    // The names are handed over only once the commit succeeded.
    if (stillNamed)
        *stillNamed = named;
    return true;
}

bool PageListTable::reorderRows(const QList<int> &ids)
{
    if (noTable())
        return true;
    PageTable table;
    if (!begin(table))
        return false;
    bool ok = run(table, "drop table if exists tmp;")
        && run(table, "create table tmp(path VARCHAR(512),filename VARCHAR(512),type VARCHAR(16),"
                      "resolution INTEGER,mark INTEGER);");
    // Rows are copied in the order of `ids`. An id with no row copies nothing, so the rebuilt
    // table lacks it, and an id listed twice yields two rows.
    for (int i = 0; ok && i < ids.size(); ++i)
        ok = run(table, "insert into tmp(path,filename,type,resolution,mark) select path,filename,"
                        "type,resolution,mark from scanimage where id = ?;", {ids[i]});
    // This step is reached only if every copy succeeded. The new scanimage then numbers tmp's rows
    // 1..n in the order they were inserted.
    ok = ok && run(table, "drop table if exists scanimage;") && (table.create() || fail(table))
        && run(table, "insert into scanimage(path,filename,type,resolution,mark) select path,"
                      "filename,type,resolution,mark from tmp order by rowid;")
        && run(table, "drop table tmp;");
    return finish(table, ok);
}

bool PageListTable::readRows(QList<PageRow> *rows)
{
    rows->clear();
    if (noTable())
        return true;
    PageTable table;
    // A read needs no transaction, only an open file.
    if (!table.open())
        return fail(table);
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(table.handle(), "select * from scanimage order by id;", -1, &stmt,
                           nullptr) != SQLITE_OK) {
        // A file that never received the table holds no pages.
        const bool noTable = QString::fromUtf8(sqlite3_errmsg(table.handle())).startsWith(
            QStringLiteral("no such table"));
        // Any other prepare error is a real failure. A missing table gives true with no rows.
        if (!noTable)
            fail(table);
        return noTable;
    }
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
        rows->append(brvReadPageRow(stmt));
    sqlite3_finalize(stmt);
    // A step that ends in an error rather than SQLITE_DONE drops the rows already read, so the
    // caller never gets a partial list.
    if (rc != SQLITE_DONE) {
        rows->clear();
        return fail(table);
    }
    return true;
}
