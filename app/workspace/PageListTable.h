// The page list's rewrites of the page table "scanimage": removing rows and putting rows in a
// new order. Each rewrite is one transaction that gives the remaining rows the ids 1..n again,
// so the ids keep matching the list positions; a rewrite that fails leaves the table as it was.
#pragma once

#include "PageTable.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

class PageListTable
{
public:
    // Without a table file there is nothing to rewrite: both rewrites then succeed at once.
    // Deletes the rows with the given ids and renumbers the rest in their order. `files` are
    // the page files the caller means to delete afterwards; on success `stillNamed` receives
    // those of them that a remaining row still names (they must stay on disk).
    bool removeRows(const QList<int> &ids, const QStringList &files, QSet<QString> *stillNamed);
    // Rebuilds the table from the rows with the given ids, in that order, with ids 1..n.
    bool reorderRows(const QList<int> &ids);
    // Reads every row in id order; an absent table file gives no rows.
    bool readRows(QList<PageRow> *rows);
    // Why the last rewrite or read failed, in the user's words (PageTable::lastError).
    QString lastError() const { return error; }

private:
    bool noTable();
    bool begin(PageTable &table);
    bool finish(PageTable &table, bool ok);
    // Runs one statement with its integer values bound in order.
    bool run(PageTable &table, const char *sql, const QList<int> &values = {});
    bool fail(PageTable &table);

    QString error;
};
