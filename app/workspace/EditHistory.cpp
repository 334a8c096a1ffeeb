// The edit cache folder, the undo and redo lists and the save move of the shown page's edits
// (see EditHistory.h).
#include "EditHistory.h"

#include "DurableFile.h"
#include "globals.h"

#include <QFileInfo>
#include <cerrno>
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
// the page file. The temporary file takes the page file's permissions, or those a new file gets.
bool copyOver(const QByteArray &from, const QByteArray &to, int *error)
{
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return failWith(error);
    const QFileInfo target(QString::fromUtf8(to));
    QByteArray temp = (target.absolutePath() + QStringLiteral("/.") + target.fileName()
                       + QStringLiteral(".XXXXXX")).toUtf8();
    const int out = ::mkstemp(temp.data());
    if (out < 0) {
        *error = errno;
        ::close(in);
        return false;
    }
    struct stat st;
    mode_t mode;
    if (::stat(to.constData(), &st) == 0) {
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
    if (!ok || !brvDurableRename(QString::fromUtf8(temp), QString::fromUtf8(to), error)) {
        ::unlink(temp.constData());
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

} // namespace

QString GetCacheFormat(FREE_IMAGE_FORMAT fif)
{
    const QByteArray home = qgetenv("HOME");
    if (home.isEmpty()) {
        brv_cache.clear();
        return QString();
    }
    brv_cache = QString::fromUtf8(home) + QStringLiteral("/brivane_cache");
    const QByteArray folder = brv_cache.toUtf8();
    if (!somethingAt(folder))
        ::mkdir(folder.constData(), 0775);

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
    return literal(brv_cache) + QLatin1Char('/') + literal(prefix) + QStringLiteral("%0")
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
    undolist.append(source);
    redolist.clear();
    redolist.append(editFile);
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
    const QByteArray from = editFile.toUtf8();
    const QByteArray to = pageFile.toUtf8();
    if (!somethingAt(from)) {
        *error = ENOENT;
        return EditMove::NothingToMove;
    }
    // The edit takes the page's permissions before the page's name points at it.
    struct stat edit, page, folder;
    if (::stat(to.constData(), &page) == 0)
        ::chmod(from.constData(), page.st_mode & 07777);
    const QByteArray pageFolder = QFileInfo(pageFile).absolutePath().toUtf8();
    if (::stat(from.constData(), &edit) != 0 || ::stat(pageFolder.constData(), &folder) != 0) {
        *error = errno;
        return EditMove::Failed;
    }
    // A rename cannot cross file systems: the edit is copied beside the page instead.
    if (edit.st_dev == folder.st_dev)
        return brvDurableRename(editFile, pageFile, error) ? EditMove::Moved : EditMove::Failed;
    if (!copyOver(from, to, error))
        return EditMove::Failed;
    ::unlink(from.constData());
    return EditMove::Moved;
}

void remove_dir(const QString &path)
{
    removeAt(AT_FDCWD, path.toUtf8().constData());
}
