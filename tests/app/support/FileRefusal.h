// Test support: a file or folder that the system refuses to this process for a scope, root
// included, so that the cases of a file that cannot be written, made, removed or opened run in
// a root run as in any other. Without root its permissions refuse it; root, whom permissions do
// not stop, is refused by the immutable flag (no write to the file, no entry made in or removed
// from the folder) or by a watch of the file system that denies every open of it (fanotify).
// The system's error then is EPERM where permissions give EACCES. made() is false where neither
// could be set up, and a case that needs the refusal fails on it rather than passing unseen.
#pragma once

#include <QFile>
#include <QString>
#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

// Sets or clears the immutable flag of `path`, which stops root too from writing a file or
// making or removing an entry in a folder; false where the file system or the caller's rights
// refuse it.
inline bool setImmutable(const QString &path, bool on)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// Keeps every user of this process from writing to `path` while it lives: by its permissions,
// and for root by the immutable flag.
class Unwritable
{
public:
    explicit Unwritable(const QString &path) : path(path), kept(QFile::permissions(path))
    {
        if (::geteuid() == 0)
            immutable = setImmutable(path, true);
        else
            permissions = QFile::setPermissions(path, kept & ~(QFile::WriteOwner | QFile::WriteUser
                                                                 | QFile::WriteGroup | QFile::WriteOther));
    }
    ~Unwritable()
    {
        if (immutable)
            setImmutable(path, false);
        if (permissions)
            QFile::setPermissions(path, kept);
    }
    Unwritable(const Unwritable &) = delete;
    Unwritable &operator=(const Unwritable &) = delete;
    bool made() const { return immutable || permissions; }

private:
    QString path;
    QFile::Permissions kept;
    bool immutable = false;
    bool permissions = false;
};

// Keeps every user of this process from opening `path`, a file or a folder, to read or write
// while it lives: by its permissions, and for root by a fanotify watch whose own thread denies
// each open of it. Closing the watch lets every open through again.
class Unopenable
{
public:
    explicit Unopenable(const QString &path) : path(path), kept(QFile::permissions(path))
    {
        if (::geteuid() != 0) {
            permissions = QFile::setPermissions(path, kept & ~(QFile::ReadOwner | QFile::ReadUser | QFile::ReadGroup
                                                               | QFile::ReadOther | QFile::WriteOwner | QFile::WriteUser
                                                               | QFile::WriteGroup | QFile::WriteOther));
            return;
        }
        watch = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC | O_LARGEFILE);
        stop = ::eventfd(0, EFD_CLOEXEC);
        if (watch < 0 || stop < 0
            || ::fanotify_mark(watch, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ONDIR, AT_FDCWD,
                               QFile::encodeName(path).constData())
                   != 0) {
            closeIfOpen(watch);
            closeIfOpen(stop);
            return;
        }
        denying = std::thread([this] { denyOpens(); });
    }
    ~Unopenable()
    {
        if (denying.joinable()) {
            const eventfd_t one = 1;
            ::eventfd_write(stop, one);
            denying.join();
        }
        closeIfOpen(watch);
        closeIfOpen(stop);
        if (permissions)
            QFile::setPermissions(path, kept);
    }
    Unopenable(const Unopenable &) = delete;
    Unopenable &operator=(const Unopenable &) = delete;
    bool made() const { return permissions || denying.joinable(); }

private:
    static void closeIfOpen(int &fd)
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    // Answers each open of the path with a denial until told to stop; an open waits for its
    // answer, so none gets through unanswered.
    void denyOpens()
    {
        alignas(fanotify_event_metadata) char events[4096];
        for (;;) {
            pollfd waits[2] = {{watch, POLLIN, 0}, {stop, POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (waits[1].revents != 0)
                return;
            const ssize_t got = ::read(watch, events, sizeof events);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return;
            ssize_t left = got;
            for (auto *event = reinterpret_cast<fanotify_event_metadata *>(events); FAN_EVENT_OK(event, left);
                 event = FAN_EVENT_NEXT(event, left)) {
                if (event->fd < 0)
                    continue;
                const fanotify_response denial{event->fd, FAN_DENY};
                ssize_t written;
                do
                    written = ::write(watch, &denial, sizeof denial);
                while (written < 0 && errno == EINTR);
                ::close(event->fd);
            }
        }
    }

    QString path;
    QFile::Permissions kept;
    bool permissions = false;
    int watch = -1;
    int stop = -1;
    std::thread denying;
};
