// Renaming a finished file into place so that it survives a crash or power loss: either the
// old file or the complete new one is found afterwards, never a name without its data.
#pragma once

#include <QString>

// Flushes `from` to disk, renames it over `to` and flushes the folder of `to` so the rename
// itself is on disk. Both paths must be on one file system. Returns false, with the error number
// in `error` when given, if any step fails: before the rename `to` is untouched and `from` is
// left for the caller to remove; when only the folder flush fails, `to` already holds the new file.
bool brvDurableRename(const QString &from, const QString &to, int *error = nullptr);

// As brvDurableRename, but an existing entry named `to` is never replaced: the rename fails with
// EEXIST instead, also when that entry appeared a moment before. Where the file system refuses
// such a rename, `from` is linked as `to` and then unlinked, which refuses an existing `to` too.
bool brvDurableRenameNoReplace(const QString &from, const QString &to, int *error = nullptr);
