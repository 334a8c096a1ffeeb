// The edit history of the shown page as files: the edit cache folder under the home folder with
// its numbered edit files, the undo and redo lists (process-wide, see globals.h), the move of the
// last edit file over the page file when the user saves, and the removal of the cache folder.
// Everything here runs in the GUI thread.
#pragma once

#include <FreeImage.h>
#include <QString>

// Makes sure the edit cache folder (brv_cache, "brivane_cache" under HOME) and this process's
// edit folder in it exist, and yields the printf-style name pattern of edit files of the given
// format in the process's edit folder, with cacheformat's run of "#" as the number field: ".jpg"
// for FIF_JPEG, ".bmp" for FIF_BMP, ".tif" for FIF_TIFF. Any other format, or a HOME that is
// unset or empty, yields an empty pattern: no edit file is made then, rather than one in a
// folder at the root of the file system.
QString GetCacheFormat(FREE_IMAGE_FORMAT fif);

// This process's edit folder, "brvscan-<process id>" in the edit cache folder under HOME. Every
// running brvscan keeps its edit files in a folder of its own, so that a save, a dropped edit or
// the end of one run never touches the pending edits of another run of the same user; a run
// that was killed is told from a live one by its process id. Empty when HOME is unset or empty.
QString brvOwnEditFolder();

// The pattern filled with 0, 1, 2, … until nothing is at the resulting path (a dangling link
// counts as something, so no edit is ever written through a link). Empty for an empty pattern.
QString brvFirstFreeEditFile(const QString &pattern);

// A fresh edit file name for a page of the given format; empty when there is none.
QString brvNewEditFile(FREE_IMAGE_FORMAT fif);

// Records an edit step in the lists: the source goes onto the undo list, and the redo list
// restarts with the new edit file, which is then the shown one. The edit files that redo could
// have reached are removed: nothing reaches them any more.
void brvRecordEditStep(const QString &source, const QString &editFile);

// Ends the shown page's history without a save: its edit files go, and both lists are emptied.
// The page file, which the undo list may name, is never touched.
void brvDropEditHistory();

// This run's edit folder with everything in it, and the edit cache folder when nothing else is
// left in it: after a save, which ends every history, and at the end of a run.
void brvRemoveOwnEditFiles();

// At start: removes the edit folders of runs that no longer run (a folder under this process's
// own id can only be left by an earlier run), and edit files that earlier versions kept
// directly in the edit cache folder. The folders of live runs stay as they are.
void brvRemoveStaleEditFiles();

// Steps the lists back: the last undo path moves to the redo list (every equal entry leaves the
// undo list) and is returned. Empty, with nothing changed, when the undo list is empty.
QString brv_Undo();

// Steps the lists forward: with two or more redo paths, the last one moves to the undo list
// (every equal entry leaves the redo list) and the new last redo path is returned. Otherwise
// empty, with nothing changed.
QString brv_Redo();

enum class EditMove {
    Moved,         // the page file now holds the edit and the edit file is gone
    NothingToMove, // no edit file at that path: the page file stays as it was
    Failed         // the page file stays as it was and the edit file is still there
};

// Replaces the page file by the edit file. Within one file system that is a rename; across file
// systems the edit is copied into a temporary file in the page's own folder, which is renamed
// over the page file, and only then is the edit file removed. Either way the page file is at no
// moment missing or partly written. A failed move leaves its error number in *error when given.
EditMove brvMoveEditFile(const QString &editFile, const QString &pageFile, int *error = nullptr);

// Deletes the folder tree at path. Links are removed themselves; nothing they point to is ever
// touched or entered. Failures are reported on the standard error stream only.
void remove_dir(const QString &path);
