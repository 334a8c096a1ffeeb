// Temporary files kept by their folder's descriptor (see HeldTempFile.h).
#include "HeldTempFile.h"

#include "FolderStepHook.h"
#include "WorkFolderLock.h"
#include "globals.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const int kNameTries = 100;
// O_PATH: a folder the user may write but not list still takes files.
const int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Where `where` lies in the work folder held: true, with the levels below the work folder in
// `inside` (empty for the work folder itself), when a claim is held and `where` is that folder
// or lies in it.
bool inHeldFolder(const QString &where, QString *inside)
{
    if (WorkFolderLock::heldFolder() < 0)
        return false;
    const QString folder = QDir::cleanPath(QFileInfo(where).absoluteFilePath());
    const QString workPath = QDir::cleanPath(brvWorkFolder());
    if (folder == workPath) {
        inside->clear();
        return true;
    }
    if (!folder.startsWith(workPath + QLatin1Char('/')))
        return false;
    *inside = folder.mid(workPath.size() + 1);
    return true;
}

// Opens the folder `inside` of the work folder held, level by level. A level that is a link is
// followed, wherever it leads: a link the user put in the work folder takes the pages where the
// user keeps them, as the path does. With `make`, a missing level is made, but only in a folder
// reached without a link: a link may lead anywhere, and nothing is made where it leads. -1,
// with errno telling why, when a level cannot be opened or made; `*link` then names the levels
// up to the first link passed (empty when none was).
int openLevelsHeld(const QString &inside, bool make, QString *link)
{
    link->clear();
    QString walked;
    int at = ::openat(WorkFolderLock::heldFolder(), ".", kFolderFlags);
    for (const QString &level : inside.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (at < 0)
            break;
        walked += (walked.isEmpty() ? QString() : QStringLiteral("/")) + level;
        const QByteArray name = QFile::encodeName(level);
        int next = ::openat(at, name.constData(), kFolderFlags | O_NOFOLLOW);
        if (next < 0 && errno == ENOENT && make && link->isEmpty()
            && (::mkdirat(at, name.constData(), 0777) == 0 || errno == EEXIST))
            next = ::openat(at, name.constData(), kFolderFlags | O_NOFOLLOW);
        // Not a folder of its own: a link, or no folder at all.
        if (next < 0 && errno == ENOTDIR) {
            next = ::openat(at, name.constData(), kFolderFlags);
            const int err = errno;
            struct stat entry;
            if (link->isEmpty()
                && (next >= 0 || (::fstatat(at, name.constData(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode))))
                *link = walked;
            errno = err;
        }
        const int err = errno;
        ::close(at);
        errno = err;
        at = next;
    }
    return at;
}

bool entryExists(const QString &path)
{
    struct stat entry;
    return ::lstat(QFile::encodeName(path).constData(), &entry) == 0;
}

QString makeByPath(const QString &path, FolderFromRoot from)
{
    if (entryExists(path))
        return path;
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    // Above is only the root, or, for a relative path, the current folder.
    if (slash <= 0 && from == FolderFromRoot::Refuse)
        return QString();
    if (slash < 0) {
        QDir().mkpath(path);
        return path;
    }
    const QString parent = path.left(slash);
    const QString last = path.mid(slash + 1);
    // An empty parent is the root, which is there.
    const QString made = parent.isEmpty() ? QString() : makeByPath(parent, from);
    if (!parent.isEmpty() && made.isEmpty())
        return QString();
    if (!last.isEmpty())
        QDir(made.isEmpty() ? QStringLiteral("/") : made).mkpath(last);
    return made + QLatin1Char('/') + last;
}
} // namespace

int brvOpenFolderHeld(const QString &where)
{
    QString inside;
    if (inHeldFolder(where, &inside)) {
        QString link;
        return openLevelsHeld(inside, false, &link);
    }
    return ::open(QFile::encodeName(where).constData(), kFolderFlags);
}

QString brvMakeFolderPath(const QString &path, FolderFromRoot from, QString *behindLink)
{
    if (behindLink)
        behindLink->clear();
    // Whoever called checked that the work folder is still held just before.
    brvAtFolderStep(FolderStep::MakeFolder);
    QString inside;
    if (!inHeldFolder(path, &inside))
        return makeByPath(path, from);
    QString link;
    const int made = openLevelsHeld(inside, true, &link);
    if (made < 0) {
        if (behindLink && !link.isEmpty())
            *behindLink = QDir::cleanPath(brvWorkFolder()) + QLatin1Char('/') + link;
        return QString();
    }
    ::close(made);
    if (!WorkFolderLock::stillHeld())
        return QString();
    return path;
}

QString mkMutiDir(const QString &path, QString *behindLink)
{
    return brvMakeFolderPath(path, FolderFromRoot::Make, behindLink);
}

QString mkMutiDir_1(const QString &path, QString *behindLink)
{
    return brvMakeFolderPath(path, FolderFromRoot::Refuse, behindLink);
}

QString brvBehindLinkText(const QString &folder, const QString &link)
{
    return QCoreApplication::translate("HeldTempFile",
                                       "文件夹 %1 不存在：它在符号链接 %2 所指之处，程序不经符号链接新建文件夹，"
                                       "请先建好该文件夹或重新选择文件保存路径")
        .arg(folder, link);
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
