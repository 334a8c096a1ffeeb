// The one way brvscan moves a finished file into place (pages, exports, rotations, edits).
#include "DurableFile.h"

#include "FolderStepHook.h"
#include "WorkFolderLock.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool fail(int *error, int err)
{
    if (error)
        *error = err;
    return false;
}

// Opens read-only: fsync on such a descriptor flushes the file's data on Linux, and a folder
// cannot be opened for writing at all.
bool syncPath(const QByteArray &path, int flags, int *err)
{
    int fd;
    do {
        fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *err = errno;
        return false;
    }
    bool ok = ::fsync(fd) == 0;
    if (!ok)
        *err = errno;
    ::close(fd);
    return ok;
}

bool moveNoReplace(const QByteArray &src, const QByteArray &dst)
{
    if (::renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
    if (::link(src.constData(), dst.constData()) != 0)
        return false;
    ::unlink(src.constData());
    return true;
}

bool durableMove(const QString &from, const QString &to, bool replace, int *error)
{
    // Every page file, rotation and saved edit passes here: none lands by the path of a work
    // folder that went. A folder swapped after this check is no matter: the callers name the
    // files inside the work folder through the folder held.
    if (!WorkFolderLock::stillHeld())
        return fail(error, ENOENT);
    const QByteArray src = QFile::encodeName(from);
    const QByteArray dst = QFile::encodeName(to);
    int err = 0;
    if (!syncPath(src, 0, &err))
        return fail(error, err);
    brvAtFolderStep(FolderStep::Rename);
    const bool moved = replace ? ::rename(src.constData(), dst.constData()) == 0 : moveNoReplace(src, dst);
    if (!moved)
        return fail(error, errno);
    const QString folder = QFileInfo(to).absolutePath();
    if (!syncPath(QFile::encodeName(folder), O_DIRECTORY, &err))
        return fail(error, err);
    return true;
}

}

bool brvDurableRename(const QString &from, const QString &to, int *error)
{
    return durableMove(from, to, true, error);
}

bool brvDurableRenameNoReplace(const QString &from, const QString &to, int *error)
{
    return durableMove(from, to, false, error);
}
