// A hidden temporary file reached through the folder it was made in, not by that folder's path:
// once the folder is renamed, moved or replaced, its path names another folder, while a page
// half saved or a rotation cut short must still be written, renamed and removed where it is.
// Beside it, the other steps that reach the work folder through the folder held: opening a
// folder in it, removing a file, making a folder.
#pragma once

#include <QString>
#include <functional>

// Opens the folder `where` (O_PATH, close-on-exec): through the work folder held
// (WorkFolderLock::heldFolder()) when `where` is that folder or lies in it, level by level, so
// that a folder put at the work folder's path after its check is never reached; by its path
// otherwise. A link in the work folder is followed as its path would follow it: the user's own
// link takes the pages where the user keeps them. -1, with errno telling why, when it cannot.
int brvOpenFolderHeld(const QString &where);

// The path of `fileName` in the folder open as `folder`, through the kernel's link to the open
// folder; by `folderPath` where /proc is missing.
QString brvPathThrough(int folder, const QString &folderPath, const QString &fileName);

// Removes the file at `path` through its folder opened by brvOpenFolderHeld. 0 when it went,
// the error number otherwise.
int brvRemoveHeld(const QString &path);

// What a folder maker does with a path none of whose levels exists up to the root of the file
// system (or, for a relative path, up to its first level): the scan folder's maker makes every
// level, the export folder's refuses the path.
enum class FolderFromRoot { Make, Refuse };

// Makes the folder `path` with every level of it that is missing and returns the path made:
// `path` itself (a final "/" included) when every level is there, an empty text when `from`
// refuses it. Whether the folder now exists is for the caller to test.
// A folder that is the work folder held or lies in it (see brvOpenFolderHeld) is made through
// the folder held, one level at a time, never by its path; the work folder itself is never
// made. A link on the way is followed as brvOpenFolderHeld follows it, but no level is made
// behind one, where the link leads: the result is then empty, and `*behindLink` (when given)
// the link's path. The result is empty too when a level could not be made, or when the work
// folder went (WorkFolderLock::stillHeld() tells its loss), since a folder made where it went
// is no use to a caller that reaches it by its path next.
QString brvMakeFolderPath(const QString &path, FolderFromRoot from, QString *behindLink = nullptr);

// The two folder makers: the scan folder's (the page saver, the scan thread), which makes every
// level of a path none of whose levels exists, and the export folder's (the export settings, the
// export of all pages), which refuses such a path. Both return the path made, which their callers
// compare with the path asked for (see brvMakeFolderPath).
QString mkMutiDir(const QString &path, QString *behindLink = nullptr);
QString mkMutiDir_1(const QString &path, QString *behindLink = nullptr);

// Why the folder `folder` was not made: it is missing behind the link `link` (see
// brvMakeFolderPath), in the words of the boxes that refuse it.
QString brvBehindLinkText(const QString &folder, const QString &link);

class HeldTempFile
{
public:
    HeldTempFile() = default;
    ~HeldTempFile();
    HeldTempFile(HeldTempFile &&other) noexcept;
    HeldTempFile &operator=(HeldTempFile &&other) noexcept;
    HeldTempFile(const HeldTempFile &) = delete;
    HeldTempFile &operator=(const HeldTempFile &) = delete;

    // Holds the folder `where` open (brvOpenFolderHeld) and makes an empty file in it, of the first file name that
    // `candidate()` gives that is free (a few tries; an existing file is never replaced), with the
    // mode of a plainly created file. isNull() afterwards when the folder did not take it; errno
    // then tells why.
    static HeldTempFile create(const QString &where, const std::function<QString()> &candidate);

    bool isNull() const { return name.isEmpty(); }
    // The file's path through the folder held (the kernel's link to the open folder), for the
    // writers and the rename: it reaches this folder wherever it went, never the folder that
    // may stand at its old path now.
    QString path() const { return beside(name); }
    // The path, through the folder held, of the file `fileName` in it.
    QString beside(const QString &fileName) const;
    // Removes the file from the folder held, wherever that is now.
    void remove();

private:
    int folder = -1;
    QString folderPath;
    QString name;
};
