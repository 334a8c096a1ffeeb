// Temporary files tagged with their writer's process id (see TempFiles.h).
#include "TempFiles.h"

#include "ExportNaming.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString ownPid()
{
    return QString::number(::getpid());
}

// The names made above, with the writer's process id as the first capture.
const QList<QRegularExpression> &ourNames()
{
    static const QList<QRegularExpression> names = {
        QRegularExpression(QStringLiteral("^\\..*\\.brvscan-(\\d+)-\\d{8}\\.part$")),
        QRegularExpression(QStringLiteral("^\\.brvpage-(\\d+)-\\d{8}\\.[A-Za-z]+$")),
    };
    return names;
}

qlonglong writerOf(const QString &name)
{
    for (const QRegularExpression &pattern : ourNames()) {
        const QRegularExpressionMatch match = pattern.match(name);
        if (match.hasMatch()) {
            bool ok = false;
            const qlonglong pid = match.captured(1).toLongLong(&ok);
            return ok ? pid : 0;
        }
    }
    return 0;
}

// The longest file name the folder takes, in bytes.
long nameLimit(const QString &folder)
{
    const long limit = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    return limit > 0 ? limit : NAME_MAX;
}

// `name` shortened by whole characters until it takes at most `bytes` bytes on the disk.
QString withinBytes(QString name, long bytes)
{
    while (!name.isEmpty() && QFile::encodeName(name).size() > bytes)
        name.chop(name.size() >= 2 && name.at(name.size() - 1).isLowSurrogate() ? 2 : 1);
    return name;
}

} // namespace

HeldTempFile brvCreateTempFileFor(const QString &target)
{
    const QFileInfo info(target);
    const auto tag = [] { return QStringLiteral(".brvscan-%1-%2.part").arg(ownPid(), rand8()); };
    // The target's name is there for the eye only; the tag is what the clean-up reads, so a name
    // that nearly fills the folder's limit on its own is cut to leave room for the dot and the tag.
    const QString shown = withinBytes(info.fileName(), nameLimit(info.path()) - 1 - QFile::encodeName(tag()).size());
    return HeldTempFile::create(info.path(), [&] { return QStringLiteral(".%1%2").arg(shown, tag()); });
}

HeldTempFile brvCreatePageTempFile(const QString &folder, const QString &ext)
{
    return HeldTempFile::create(folder, [&] { return QStringLiteral(".brvpage-%1-%2.%3").arg(ownPid(), rand8(), ext); });
}

void brvRemoveStaleTempFiles(const QString &folder)
{
    // Listed and removed through the folder opened once (through the work folder held when it
    // lies in it): a folder put at its path meanwhile loses nothing.
    const int held = brvOpenFolderHeld(folder);
    if (held < 0)
        return;
    const int listed = ::openat(held, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(held);
    if (listed < 0)
        return;
    DIR *dir = ::fdopendir(listed);
    if (!dir) {
        ::close(listed);
        return;
    }
    QList<QByteArray> names;
    while (const dirent *entry = ::readdir(dir))
        names << QByteArray(entry->d_name);
    for (const QByteArray &name : names) {
        const qlonglong pid = writerOf(QFile::decodeName(name));
        if (pid <= 0 || pid > INT_MAX || pid == ::getpid())
            continue;
        struct stat st;
        if (::fstatat(::dirfd(dir), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)
            || st.st_uid != ::getuid())
            continue;
        // A process that still runs (or that we may not signal) may still be writing it.
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH)
            continue;
        ::unlinkat(::dirfd(dir), name.constData(), 0);
    }
    ::closedir(dir);
}
