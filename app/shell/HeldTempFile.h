// A hidden temporary file reached through the folder it was made in, not by that folder's path:
// once the folder is renamed, moved or replaced, its path names another folder, while a page
// half saved or a rotation cut short must still be written, renamed and removed where it is.
#pragma once

#include <QString>
#include <functional>

// Opens the folder `where` (O_PATH, close-on-exec): through the work folder held
// (WorkFolderLock::heldFolder()) when `where` is that folder or lies in it, so that a folder put at
// the work folder's path after its check is never reached; by its path otherwise. -1, with errno
// telling why, when it cannot.
int brvOpenFolderHeld(const QString &where);

// The path of `fileName` in the folder open as `folder`, through the kernel's link to the open
// folder; by `folderPath` where /proc is missing.
QString brvPathThrough(int folder, const QString &folderPath, const QString &fileName);

// Removes the file at `path` through its folder opened by brvOpenFolderHeld. 0 when it went,
// the error number otherwise.
int brvRemoveHeld(const QString &path);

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
