// Temporary files kept by their folder's descriptor (see HeldTempFile.h).
#include "HeldTempFile.h"

#include "FolderStepHook.h"
#include "WorkFolderLock.h"
#include "globals.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {
const int kNameTries = 100;
}

int brvOpenFolderHeld(const QString &where)
{
    // O_PATH: a folder the user may write but not list still takes files.
    const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    const int work = WorkFolderLock::heldFolder();
    const QString folder = QDir::cleanPath(QFileInfo(where).absoluteFilePath());
    const QString workPath = QDir::cleanPath(brvWorkFolder());
    if (work >= 0) {
        if (folder == workPath)
            return ::openat(work, ".", flags);
        if (folder.startsWith(workPath + QLatin1Char('/')))
            return ::openat(work, QFile::encodeName(folder.mid(workPath.size() + 1)).constData(), flags);
    }
    return ::open(QFile::encodeName(where).constData(), flags);
}

int brvRemoveHeld(const QString &path)
{
    const QFileInfo file(path);
    brvAtFolderStep(FolderStep::Remove);
    const int folder = brvOpenFolderHeld(file.absolutePath());
    if (folder < 0)
        return errno;
    const int removed = ::unlinkat(folder, QFile::encodeName(file.fileName()).constData(), 0);
    const int err = removed == 0 ? 0 : errno;
    ::close(folder);
    return err;
}

QString brvPathThrough(int folder, const QString &folderPath, const QString &fileName)
{
    if (folder < 0)
        return QString();
    // Without /proc (a bare container) only the path is left.
    static const bool linksShown = ::access("/proc/self/fd", X_OK) == 0;
    if (!linksShown)
        return folderPath + QLatin1Char('/') + fileName;
    return QStringLiteral("/proc/self/fd/%1/%2").arg(folder).arg(fileName);
}

HeldTempFile::~HeldTempFile()
{
    if (folder >= 0)
        ::close(folder);
}

HeldTempFile::HeldTempFile(HeldTempFile &&other) noexcept
    : folder(other.folder), folderPath(std::move(other.folderPath)), name(std::move(other.name))
{
    other.folder = -1;
    other.name.clear();
}

HeldTempFile &HeldTempFile::operator=(HeldTempFile &&other) noexcept
{
    if (this != &other) {
        if (folder >= 0)
            ::close(folder);
        folder = other.folder;
        folderPath = std::move(other.folderPath);
        name = std::move(other.name);
        other.folder = -1;
        other.name.clear();
    }
    return *this;
}

HeldTempFile HeldTempFile::create(const QString &where, const std::function<QString()> &candidate)
{
    HeldTempFile made;
    made.folderPath = where;
    // Whoever called checked that the work folder is still held just before.
    brvAtFolderStep(FolderStep::OpenFolder);
    made.folder = brvOpenFolderHeld(where);
    if (made.folder < 0)
        return made;
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
        const QString fileName = candidate();
        const int fd = ::openat(made.folder, QFile::encodeName(fileName).constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            made.name = fileName;
            return made;
        }
        if (errno != EEXIST)
            break;
    }
    const int err = errno;
    ::close(made.folder);
    made.folder = -1;
    errno = err;
    return made;
}

QString HeldTempFile::beside(const QString &fileName) const
{
    return brvPathThrough(folder, folderPath, fileName);
}

void HeldTempFile::remove()
{
    if (folder >= 0 && !name.isEmpty())
        ::unlinkat(folder, QFile::encodeName(name).constData(), 0);
}
