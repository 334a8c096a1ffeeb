// One running brvscan per work folder (see WorkFolderLock.h).
//
// The claim is an flock on the work folder itself, opened read-only: it needs no write access
// and no file that a clean-up could remove or a user could spoil, it holds for the folder by
// whatever path the folder is reached, and the kernel drops it when its holder dies in any way
// (kill -9, a crash; after a power loss no lock survives the reboot), so no process id is
// guessed at. Whatever is opened here is close-on-exec, so that a program the window starts
// (the help viewer) holds neither the claim nor the call address after brvscan ended.
//
// The holder listens for calls on an abstract local socket named after the folder's device and
// inode: no socket file lives in a temporary folder that TMPDIR moves or a cleaner empties, and
// a second start reaching the folder by another path finds the same name.
#include "WorkFolderLock.h"

#include "FileErrors.h"
#include "globals.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// The holder answers at once from its event loop; one that is stuck is not waited for long.
const int kCallWaitMs = 2000;

QString lockErrorText(int err)
{
    switch (err) {
    case ENOLCK:
    case EINVAL:
    case EOPNOTSUPP:
    case EBADF:
        return QCoreApplication::translate("WorkFolderLock", "文件系统不支持文件锁");
    default:
        return brvFileErrorText(err);
    }
}

sockaddr_un callSocketAddress(const QByteArray &address, socklen_t *length)
{
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    // The leading zero byte puts the name in the abstract namespace.
    memcpy(where.sun_path + 1, address.constData(), size_t(address.size()));
    *length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(address.size()));
    return where;
}

void closeIfOpen(int fd)
{
    if (fd >= 0)
        ::close(fd);
}
} // namespace

WorkFolderLock::WorkFolderLock(QObject *parent) : QObject(parent) {}

// The call address goes before the claim, so that the next holder finds it free.
WorkFolderLock::~WorkFolderLock()
{
    delete calls;
    closeIfOpen(listener);
    closeIfOpen(folder);
}

WorkFolderLock::Claim WorkFolderLock::take()
{
    if (folder >= 0)
        return Claim::Taken;
    reason.clear();
    // Made before the folder is opened, the listening socket has the lower descriptor: the
    // kernel closes a dying process's descriptors in order, so the call address is free again
    // before the claim is.
    listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const Claim claim = lockFolder();
    if (claim == Claim::Taken) {
        listenForCalls();
    } else {
        closeIfOpen(listener);
        listener = -1;
    }
    return claim;
}

WorkFolderLock::Claim WorkFolderLock::lockFolder()
{
    const QString path = brvWorkFolder();
    QDir().mkpath(path);
    const int opened = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0) {
        const int err = errno;
        const QFileInfo standing(path.chopped(1));
        reason = brvFileErrorText(err == ENOTDIR && standing.exists() && !standing.isDir() ? EEXIST : err);
        return Claim::Unknown;
    }
    struct stat identity;
    if (::fstat(opened, &identity) != 0) {
        reason = brvFileErrorText(errno);
        ::close(opened);
        return Claim::Unknown;
    }
    callAddress = QByteArray("brvscan-") + QByteArray::number(qulonglong(identity.st_dev), 16) + '-'
        + QByteArray::number(qulonglong(identity.st_ino), 16);
    int locked;
    do {
        locked = ::flock(opened, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int err = errno;
        ::close(opened);
        if (err == EWOULDBLOCK)
            return Claim::HeldElsewhere;
        reason = lockErrorText(err);
        return Claim::Unknown;
    }
    folder = opened;
    return Claim::Taken;
}

// The connection itself is the call; the holder reads nothing from it.
void WorkFolderLock::callHolder()
{
    if (callAddress.isEmpty())
        return;
    const int caller = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (caller < 0)
        return;
    // A connect waits for room in the holder's queue no longer than this.
    const timeval wait{kCallWaitMs / 1000, (kCallWaitMs % 1000) * 1000};
    ::setsockopt(caller, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    socklen_t length;
    const sockaddr_un holder = callSocketAddress(callAddress, &length);
    ::connect(caller, reinterpret_cast<const sockaddr *>(&holder), length);
    ::close(caller);
}

// A holder that cannot listen (another program took the name) still holds the claim; it is
// only not called.
void WorkFolderLock::listenForCalls()
{
    if (listener < 0)
        return;
    socklen_t length;
    const sockaddr_un here = callSocketAddress(callAddress, &length);
    if (::bind(listener, reinterpret_cast<const sockaddr *>(&here), length) != 0 || ::listen(listener, 8) != 0)
        return;
    calls = new QSocketNotifier(listener, QSocketNotifier::Read);
    connect(calls, &QSocketNotifier::activated, this, &WorkFolderLock::answerCalls);
}

void WorkFolderLock::answerCalls()
{
    bool anyone = false;
    for (;;) {
        const int caller = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (caller < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        ::close(caller);
        anyone = true;
    }
    if (anyone)
        emit called();
}
