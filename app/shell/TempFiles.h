// Hidden temporary files beside the files they will become: an export or a rotated page
// before its rename, a page before the page saver renames it into place. Each name carries the
// id of the process that writes it, so that a later run can tell the leftovers of a process
// that was killed from the files of one still at work, and remove them.
#pragma once

#include "HeldTempFile.h"

#include <QString>

// Creates an empty file ".<name>.brvscan-<pid>-<8 digits>.part" beside `target`, with the mode
// of a plainly created file, held through its folder; null when the folder does not take it.
// <name> is the target's file name, cut short by whole characters when the whole would pass the
// folder's limit on the length of a name in bytes.
HeldTempFile brvCreateTempFileFor(const QString &target);

// Creates an empty page file ".brvpage-<pid>-<8 digits>.<ext>" in `folder` (which ends with
// "/"); the extension stays last because the page writer takes the format from it. Null when
// the folder does not take it (errno then tells why).
HeldTempFile brvCreatePageTempFile(const QString &folder, const QString &ext);

// Removes from `folder` the files made by the two functions above that belong to this user
// and to processes that no longer run.
void brvRemoveStaleTempFiles(const QString &folder);
