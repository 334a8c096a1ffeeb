// The edit cache folder, the undo and redo lists and the save move of the shown page's edits
// (see EditHistory.h).
#include "EditHistory.h"

#include "DurableFile.h"
#include "TempFiles.h"
#include "WorkFolderLock.h"
#include "globals.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool somethingAt(const QByteArray &path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}

// Keeps errno in *error and fails.
bool failWith(int *error)
{
    *error = errno;
    return false;
}

// Writes a whole buffer; false on any failure, with errno telling why.
bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Copies the edit file into a fresh temporary file beside the page file and renames it over
// the page file, both through the page's folder held (the temporary file is made in the folder
// it opened, wherever that folder goes meanwhile). The temporary file takes the page file's
// permissions, or those a new file gets.
bool copyOver(const QByteArray &from, const QString &pageFile, int *error)
{
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return failWith(error);
    HeldTempFile temporary = brvCreateTempFileFor(pageFile);
    if (temporary.isNull()) {
        *error = errno;
        ::close(in);
        return false;
    }
    const QString target = temporary.beside(QFileInfo(pageFile).fileName());
    const int out = ::open(QFile::encodeName(temporary.path()).constData(), O_WRONLY | O_CLOEXEC);
    if (out < 0) {
        *error = errno;
        ::close(in);
        temporary.remove();
        return false;
    }
    struct stat st;
    mode_t mode;
    if (::stat(QFile::encodeName(target).constData(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    bool ok = ::fchmod(out, mode) == 0 || failWith(error);
    char buffer[65536];
    while (ok) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = failWith(error);
            break;
        }
        ok = writeAll(out, buffer, static_cast<size_t>(n)) || failWith(error);
    }
    ::close(in);
    if (::close(out) != 0 && ok)
        ok = failWith(error);
    if (!ok || !brvDurableRename(temporary.path(), target, error)) {
        temporary.remove();
        return false;
    }
    return true;
}

void removeAt(int dirFd, const char *name)
{
    struct stat st;
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            std::fprintf(stderr, "get directory stat error: %s\n", std::strerror(errno));
        return;
    }
    if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
        ::unlinkat(dirFd, name, 0);
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "unknow file type!: %s\n", std::strerror(errno));
        return;
    }
    // O_NOFOLLOW: a folder swapped for a link after the check is not entered.
    const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "get directory stat error: %s\n", std::strerror(errno));
        return;
    }
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    // The names are taken first: removing entries while reading the folder may skip some.
    QList<QByteArray> entries;
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            entries << QByteArray(entry->d_name);
    }
    for (const QByteArray &entry : entries)
        removeAt(::dirfd(dir), entry.constData());
    ::closedir(dir);
    ::unlinkat(dirFd, name, AT_REMOVEDIR);
}

QString cacheFolder()
{
    const QByteArray home = qgetenv("HOME");
    return home.isEmpty() ? QString() : QString::fromUtf8(home) + QStringLiteral("/brivane_cache");
}

// Removes the edit files among `paths` that neither list names any more. Only files of this
// run's edit folder: the page file, which starts the undo list, is never one of them.
void removeUnlisted(const QStringList &paths)
{
    const QString folder = brvOwnEditFolder();
    if (folder.isEmpty())
        return;
    const QString own = folder + QLatin1Char('/');
    for (const QString &path : paths) {
        if (path.startsWith(own) && !undolist.contains(path) && !redolist.contains(path))
            ::unlink(path.toUtf8().constData());
    }
}

// Whether a process with this id runs (one we may not signal runs too, as far as we can tell);
// this process itself does not count: a folder under its id was left by an earlier run.
bool runs(pid_t pid)
{
    if (pid == ::getpid())
        return false;
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// The names that the edit file pattern makes: cacheformat's prefix, digits, an edit extension.
QRegularExpression editFileName()
{
    const int first = cacheformat.indexOf(QLatin1Char('#'));
    const QString prefix = first >= 0 ? cacheformat.left(first) : cacheformat;
    return QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(prefix)
                              + QStringLiteral("\\d+\\.(jpg|bmp|tif)$"));
}

} // namespace

QString brvOwnEditFolder()
{
    const QString cache = cacheFolder();
    return cache.isEmpty() ? QString() : cache + QStringLiteral("/brvscan-") + QString::number(::getpid());
}

QString GetCacheFormat(FREE_IMAGE_FORMAT fif)
{
    brv_cache = cacheFolder();
    if (brv_cache.isEmpty() || !WorkFolderLock::stillHeld())
        return QString();
    const QByteArray folder = brv_cache.toUtf8();
    if (!somethingAt(folder))
        ::mkdir(folder.constData(), 0775);
    const QString own = brvOwnEditFolder();
    const QByteArray ownFolder = own.toUtf8();
    if (!somethingAt(ownFolder))
        ::mkdir(ownFolder.constData(), 0775);

    QString extension;
    switch (fif) {
    case FIF_JPEG: extension = QStringLiteral(".jpg"); break;
    case FIF_BMP: extension = QStringLiteral(".bmp"); break;
    case FIF_TIFF: extension = QStringLiteral(".tif"); break;
    default: return QString();
    }
    const int first = cacheformat.indexOf(QLatin1Char('#'));
    QString prefix = cacheformat;
    int digits = 1;
    if (first >= 0) {
        prefix = cacheformat.left(first);
        digits = 0;
        while (first + digits < cacheformat.size() && cacheformat.at(first + digits) == QLatin1Char('#'))
            ++digits;
    }
    // The home folder is outside input to the pattern: a "%" in it must stay a plain character.
    auto literal = [](QString text) { return text.replace(QLatin1Char('%'), QStringLiteral("%%")); };
    return literal(own) + QLatin1Char('/') + literal(prefix) + QStringLiteral("%0")
        + QString::number(digits) + QLatin1Char('d') + extension;
}

QString brvFirstFreeEditFile(const QString &pattern)
{
    if (pattern.isEmpty())
        return QString();
    const QByteArray format = pattern.toUtf8();
    for (int n = 0;; ++n) {
        const QString name = QString::asprintf(format.constData(), n);
        if (!somethingAt(name.toUtf8()))
            return name;
    }
}

QString brvNewEditFile(FREE_IMAGE_FORMAT fif)
{
    return brvFirstFreeEditFile(GetCacheFormat(fif));
}

void brvRecordEditStep(const QString &source, const QString &editFile)
{
    const QStringList unreachable = redolist;
    undolist.append(source);
    redolist.clear();
    redolist.append(editFile);
    removeUnlisted(unreachable);
}

void brvDropEditHistory()
{
    const QStringList dropped = undolist + redolist;
    undolist.clear();
    redolist.clear();
    removeUnlisted(dropped);
}

void brvRemoveOwnEditFiles()
{
    const QString own = brvOwnEditFolder();
    if (own.isEmpty() || !WorkFolderLock::stillHeld())
        return;
    remove_dir(own);
    // Fails while another run keeps its folder there, which is as it should be.
    ::rmdir(QFile::encodeName(cacheFolder()).constData());
}

void brvRemoveStaleEditFiles()
{
    const QString cache = cacheFolder();
    if (cache.isEmpty() || !WorkFolderLock::stillHeld())
        return;
    const QRegularExpression runFolder(QStringLiteral("^brvscan-(\\d{1,10})$"));
    const QRegularExpression editFile = editFileName();
    const QDir dir(cache);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        const QRegularExpressionMatch match = runFolder.match(name);
        if (match.hasMatch()) {
            const qlonglong pid = match.captured(1).toLongLong();
            if (entry.isDir() && !entry.isSymLink() && pid > 0 && pid <= INT_MAX && !runs(pid_t(pid)))
                remove_dir(entry.filePath());
        } else if ((!entry.isDir() || entry.isSymLink()) && editFile.match(name).hasMatch()) {
            // Earlier versions kept the edit files of every run here, side by side.
            ::unlink(QFile::encodeName(entry.filePath()).constData());
        }
    }
    ::rmdir(QFile::encodeName(cache).constData());
}

QString brv_Undo()
{
    if (undolist.isEmpty())
        return QString();
    const QString path = undolist.last();
    redolist.append(path);
    undolist.removeAll(path);
    return path;
}

QString brv_Redo()
{
    if (redolist.size() < 2)
        return QString();
    const QString last = redolist.last();
    undolist.append(last);
    redolist.removeAll(last);
    return redolist.isEmpty() ? QString() : redolist.last();
}

EditMove brvMoveEditFile(const QString &editFile, const QString &pageFile, int *error)
{
    int ignored = 0;
    if (!error)
        error = &ignored;
    if (!WorkFolderLock::stillHeld()) {
        *error = ENOENT;
        return EditMove::Failed;
    }
    const QByteArray from = editFile.toUtf8();
    if (!somethingAt(from)) {
        *error = ENOENT;
        return EditMove::NothingToMove;
    }
    // From the check on, the page is reached through its folder held, never by its path: a
    // folder put at the work folder's path meanwhile gets nothing, and the page is saved where
    // the user's folder went.
    const QFileInfo page(pageFile);
    const int folder = brvOpenFolderHeld(page.absolutePath());
    if (folder < 0) {
        *error = errno;
        return EditMove::Failed;
    }
    const QString target = brvPathThrough(folder, page.absolutePath(), page.fileName());
    // The edit takes the page's permissions before the page's name points at it.
    struct stat edit, shown, where;
    if (::fstatat(folder, QFile::encodeName(page.fileName()).constData(), &shown, 0) == 0)
        ::chmod(from.constData(), shown.st_mode & 07777);
    EditMove result = EditMove::Failed;
    if (::stat(from.constData(), &edit) != 0 || ::fstat(folder, &where) != 0) {
        *error = errno;
    } else {
        // A rename cannot cross file systems, nor two mounts of one file system (which share
        // its device number): the edit is then copied beside the page instead.
        bool copy = edit.st_dev != where.st_dev;
        if (!copy && brvDurableRename(editFile, target, error))
            result = EditMove::Moved;
        else if (!copy)
            copy = *error == EXDEV;
        if (copy && copyOver(from, pageFile, error)) {
            ::unlink(from.constData());
            result = EditMove::Moved;
        }
    }
    ::close(folder);
    return result;
}

void remove_dir(const QString &path)
{
    removeAt(AT_FDCWD, path.toUtf8().constData());
}
