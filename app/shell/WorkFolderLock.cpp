// One running brvscan per work folder (see WorkFolderLock.h).
//
// The claim is an flock on a file in the work folder: the kernel drops it when its holder dies
// in any way (kill -9, a crash), and after a power loss no lock survives the reboot, so a
// leftover file never keeps a start out, and no process id is guessed at, which a process
// started after a reboot may have taken over. The file is opened close-on-exec, so that a
// program the window starts (the help viewer) does not hold the claim after brvscan ended.
#include "WorkFolderLock.h"

#include "globals.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
// The holder answers at once from its event loop; one that is stuck is not waited for long.
const int kCallWaitMs = 2000;
}

WorkFolderLock::WorkFolderLock(QObject *parent) : QObject(parent) {}

WorkFolderLock::~WorkFolderLock()
{
    if (fd >= 0)
        ::close(fd);
}

bool WorkFolderLock::take()
{
    if (fd >= 0)
        return true;
    QDir().mkpath(brvWorkFolder());
    const QByteArray file = QFile::encodeName(brvWorkFolder() + QStringLiteral(".brvscan.lock"));
    const int opened = ::open(file.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (opened < 0)
        return true;
    int locked;
    do {
        locked = ::flock(opened, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const bool notHeld = errno != EWOULDBLOCK;
        ::close(opened);
        return notHeld;
    }
    fd = opened;
    listenForCalls();
    return true;
}

// The connection itself is the call; the holder reads nothing from it.
void WorkFolderLock::callHolder()
{
    QLocalSocket socket;
    socket.connectToServer(callName(), QIODevice::WriteOnly);
    socket.waitForConnected(kCallWaitMs);
}

// A local socket name cannot hold a long work folder path, so the name carries its digest, and
// the user's id for a socket folder that users share.
QString WorkFolderLock::callName() const
{
    const QByteArray digest =
        QCryptographicHash::hash(QFile::encodeName(brvWorkFolder()), QCryptographicHash::Sha1).toHex();
    return QStringLiteral("brvscan-%1-%2").arg(::getuid()).arg(QString::fromLatin1(digest.left(16)));
}

void WorkFolderLock::listenForCalls()
{
    server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // Only the claim's holder listens, so a socket left there was left by a holder that died.
    QLocalServer::removeServer(callName());
    if (!server->listen(callName()))
        return;
    connect(server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *caller = server->nextPendingConnection())
            caller->deleteLater();
        emit called();
    });
}
