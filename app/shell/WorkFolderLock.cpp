// One running brvscan per work folder (see WorkFolderLock.h).
//
// The claim is an flock on the work folder itself, opened read-only: it needs no write access
// and no file that a clean-up could remove or a user could spoil, it holds for the folder by
// whatever path the folder is reached, and the kernel drops it when its holder dies in any way
// (kill -9, a crash; after a power loss no lock survives the reboot), so no process id is
// guessed at. Whatever is opened here is close-on-exec, so that a program the window starts
// (the help viewer) holds neither the claim nor the call address after brvscan ended.
//
// The folder holds the user's scanned documents and is private (0700): no other user can open
// it, so none can hold its flock and keep the user from starting.
//
// The holder listens for calls on an abstract local socket named after the folder's device and
// inode: no socket file lives in a temporary folder that TMPDIR moves or a cleaner empties, and
// a second start reaching the folder by another path finds the same name. Abstract names have no
// permissions, so each side checks the other's user (SO_PEERCRED): the holder answers and is
// raised only by its own user, and a start calls only a holder of its own user.
#include "WorkFolderLock.h"

#include "FileErrors.h"
#include "globals.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSocketNotifier>
#include <QTextStream>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// The holder answers at once from its event loop; one that is stuck is not waited for long.
const int kCallWaitMs = 2000;
// What a call sends once the caller's box is closed.
const char kCall = 'c';

// The folder this process holds (see stillHeld()); the identity is written before `holding`.
std::atomic<bool> holding{false};
std::atomic<unsigned long long> heldDevice{0};
std::atomic<unsigned long long> heldInode{0};
std::atomic<bool> folderLost{false};
std::atomic<int> heldDescriptor{-1};

std::function<void()> &lostHandler()
{
    static auto *handler = new std::function<void()>;
    return *handler;
}

QString tr(const char *text)
{
    return QCoreApplication::translate("WorkFolderLock", text);
}

QString lockErrorText(int err)
{
    switch (err) {
    case ENOLCK:
    case EINVAL:
    case EOPNOTSUPP:
    case EBADF:
        return tr("文件系统不支持文件锁");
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

bool sameUser(int connection)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

// HOME must name a folder: without it the work folder would land at the root of the file
// system or wherever a relative path leads.
bool homeUsable(QString *why)
{
    const QByteArray home = qgetenv("HOME");
    if (home.isEmpty()) {
        *why = tr("环境变量 HOME 未设置");
        return false;
    }
    const QString shown = QFile::decodeName(home);
    if (!home.startsWith('/')) {
        *why = tr("环境变量 HOME 不是绝对路径：%1").arg(shown);
        return false;
    }
    struct stat info;
    if (::stat(home.constData(), &info) != 0) {
        *why = tr("%1（%2）").arg(brvFileErrorText(errno), shown);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        *why = tr("%1 不是文件夹").arg(shown);
        return false;
    }
    return true;
}

// The process holding an flock on the folder, from the kernel's list of locks; 0 when none is
// listed (a holder in another process namespace).
pid_t flockHolder(unsigned long long device, unsigned long long inode)
{
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return 0;
    const QString wanted = QString::asprintf("%02x:%02x:%llu", major(device), minor(device), inode);
    QTextStream lines(&locks);
    QString line;
    while (lines.readLineInto(&line)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 08:02:5678 0 EOF"; a waiter's line has "->" after the number.
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.size() >= 6 && fields[1] == QLatin1String("FLOCK") && fields[5] == wanted)
            return pid_t(fields[4].toLong());
    }
    return 0;
}

QByteArray commandOf(pid_t pid)
{
    QFile comm(pid > 0 ? QStringLiteral("/proc/%1/comm").arg(pid) : QStringLiteral("/proc/self/comm"));
    return comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray();
}

// A process of this user that runs this program.
bool isOwnRun(pid_t pid)
{
    struct stat info;
    if (pid <= 0 || ::stat(QStringLiteral("/proc/%1").arg(pid).toUtf8().constData(), &info) != 0
        || info.st_uid != ::geteuid())
        return false;
    const QByteArray command = commandOf(pid);
    return !command.isEmpty() && command == commandOf(0);
}

// Whether process `pid` holds the socket that listens on the abstract name `address`: the
// kernel's list of local sockets gives the listening socket's inode, and the process's open
// descriptors name the sockets it holds.
bool listensOn(pid_t pid, const QByteArray &address)
{
    QFile sockets(QStringLiteral("/proc/net/unix"));
    if (!sockets.open(QIODevice::ReadOnly))
        return false;
    const QString wanted = QLatin1Char('@') + QString::fromLatin1(address);
    // Flags with __SO_ACCEPTCON: the socket listens.
    const uint listening = 0x10000;
    QSet<QString> inodes;
    QTextStream lines(&sockets);
    QString line;
    while (lines.readLineInto(&line)) {
        // "Num: RefCount Protocol Flags Type St Inode Path"
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        bool ok = false;
        if (fields.size() >= 8 && fields[7] == wanted && (fields[3].toUInt(&ok, 16) & listening) && ok)
            inodes.insert(QStringLiteral("socket:[%1]").arg(fields[6]));
    }
    if (inodes.isEmpty())
        return false;
    const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &fd : descriptors.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[64];
        const ssize_t size = ::readlink(QFile::encodeName(descriptors.filePath(fd)).constData(), target, sizeof target);
        if (size > 0 && inodes.contains(QString::fromLatin1(target, int(size))))
            return true;
    }
    return false;
}
} // namespace

WorkFolderLock::WorkFolderLock(QObject *parent) : QObject(parent) {}

// The call address goes before the claim, so that the next holder finds it free.
WorkFolderLock::~WorkFolderLock()
{
    delete calls;
    closeIfOpen(listener);
    closeIfOpen(answered);
    if (folder >= 0) {
        holding = false;
        heldDescriptor = -1;
        ::close(folder);
    }
}

WorkFolderLock::Claim WorkFolderLock::take()
{
    if (folder >= 0)
        return Claim::Taken;
    reason.clear();
    if (!homeUsable(&reason))
        return Claim::NoHome;
    // Made before the folder is opened, the listening socket has the lower descriptor: the
    // kernel closes a dying process's descriptors in order, so the call address is free again
    // before the claim is.
    listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    Claim claim = lockFolder();
    if (claim == Claim::Taken) {
        listenForCalls();
        return claim;
    }
    closeIfOpen(listener);
    listener = -1;
    if (claim == Claim::HeldElsewhere)
        claim = heldBy();
    return claim;
}

WorkFolderLock::Claim WorkFolderLock::lockFolder()
{
    const QString path = brvWorkFolder();
    const QByteArray name = QFile::encodeName(path.chopped(1));
    ::mkdir(name.constData(), 0700);
    // Another user's folder is named so before it is opened: kept private by its owner, it
    // would not open at all, and the start would only say that it may not be read. The entry
    // is looked at without following it; a link is followed only when it is the user's own.
    // The open folder's owner is checked again below, and only that check lets it be taken.
    struct stat entry;
    if (::lstat(name.constData(), &entry) == 0) {
        struct stat target;
        if (entry.st_uid != ::geteuid()
            || (S_ISLNK(entry.st_mode) && ::stat(name.constData(), &target) == 0 && target.st_uid != ::geteuid()))
            return Claim::Foreign;
    }
    const int opened = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
    if (identity.st_uid != ::geteuid()) {
        ::close(opened);
        return Claim::Foreign;
    }
    if ((identity.st_mode & 077) != 0 && ::fchmod(opened, identity.st_mode & 07700) != 0) {
        reason = brvFileErrorText(errno);
        ::close(opened);
        return Claim::Unknown;
    }
    folderDevice = identity.st_dev;
    folderInode = identity.st_ino;
    callAddress = QByteArray("brvscan-") + QByteArray::number(folderDevice, 16) + '-'
        + QByteArray::number(folderInode, 16);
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
    heldDevice = folderDevice;
    heldInode = folderInode;
    folderLost = false;
    heldDescriptor = folder;
    holding = true;
    return Claim::Taken;
}

// The claim is held: by a run of this user that listens for calls, by one whose call name
// another program took, or by another program. A socket on the name that is not the holder's is
// never connected to: its owner would learn the caller's process and user.
WorkFolderLock::Claim WorkFolderLock::heldBy()
{
    const pid_t holderPid = flockHolder(folderDevice, folderInode);
    if (!isOwnRun(holderPid))
        return Claim::HeldByOther;
    if (!listensOn(holderPid, callAddress))
        return Claim::HeldUncallable;
    const int caller = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (caller < 0)
        return Claim::HeldUncallable;
    // A connect waits for room in the holder's queue no longer than this.
    const timeval wait{kCallWaitMs / 1000, (kCallWaitMs % 1000) * 1000};
    ::setsockopt(caller, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    socklen_t length;
    const sockaddr_un holder = callSocketAddress(callAddress, &length);
    // The credentials are those of the process that listens on the name, should it have
    // changed hands since it was looked at.
    if (::connect(caller, reinterpret_cast<const sockaddr *>(&holder), length) == 0 && sameUser(caller)) {
        answered = caller;
        return Claim::HeldElsewhere;
    }
    ::close(caller);
    return Claim::HeldUncallable;
}

void WorkFolderLock::callHolder()
{
    if (answered < 0)
        return;
    ::send(answered, &kCall, 1, MSG_NOSIGNAL);
    ::close(answered);
    answered = -1;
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
    for (;;) {
        const int caller = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (caller < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (!sameUser(caller)) {
            ::close(caller);
            continue;
        }
        takeCall(caller);
    }
}

// The caller shows its box first and calls once it is closed, so that the window comes up
// after the box is gone; a caller that ends without calling only closes the connection.
void WorkFolderLock::takeCall(int caller)
{
    auto *call = new QSocketNotifier(caller, QSocketNotifier::Read, this);
    connect(call, &QSocketNotifier::activated, this, [this, call, caller] {
        char what = 0;
        const ssize_t got = ::recv(caller, &what, 1, 0);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        call->setEnabled(false);
        call->deleteLater();
        ::close(caller);
        if (got == 1 && what == kCall)
            emit called();
    });
}

bool WorkFolderLock::stillHeld()
{
    if (!holding)
        return true;
    if (folderLost)
        return false;
    struct stat now;
    const QByteArray path = QFile::encodeName(brvWorkFolder());
    if (::stat(path.constData(), &now) == 0 && now.st_dev == heldDevice && now.st_ino == heldInode)
        return true;
    if (!folderLost.exchange(true) && lostHandler())
        lostHandler()();
    return false;
}

int WorkFolderLock::heldFolder()
{
    return heldDescriptor;
}

void WorkFolderLock::setFolderLostHandler(std::function<void()> handler)
{
    lostHandler() = std::move(handler);
}
