// The claim on the work folder in process: a second claim of the folder is refused and calls
// the holder, however the folder is reached and whatever became of its hidden files, and one
// that ends without calling (killed, crashed) raises nothing; a folder held by another program
// of the user is named so; a folder that cannot be opened or locked says why; a program that a
// holder started keeps no claim once the holder ended; the folder is the user's alone, and
// another user can neither hold it, call its holder nor stand in for it; without a usable HOME
// there is no work folder.
#include "FileRefusal.h"
#include "WorkFolderLock.h"
#include "globals.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {
// The error the next flock calls fail with; 0 lets them through to the kernel.
int flockFailure = 0;
}

// Stands in for the C library's flock, so that a test can have the file system refuse locks.
extern "C" int flock(int fd, int operation)
{
    if (flockFailure != 0) {
        errno = flockFailure;
        return -1;
    }
    return int(::syscall(SYS_flock, fd, operation));
}

namespace {
// How long another user's process waits for the holder's answer or the test's word.
const int kOtherUserWaitMs = 20000;
// How long a step of another process of the user (its start, its end, the holder's answer to
// it) is waited for.
const int kOtherProcessWaitMs = 20000;
const uid_t kNobody = 65534;

bool runsAsRoot()
{
    return ::geteuid() == 0;
}

QStringList hiddenEntries(const QString &folder)
{
    QStringList found;
    for (const QString &name : QDir(folder).entryList(QDir::Hidden | QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        if (name.startsWith(QLatin1Char('.')))
            found << folder + name;
    return found;
}

bool removeEntry(const QString &path)
{
    return QFileInfo(path).isDir() && !QFileInfo(path).isSymLink() ? QDir(path).removeRecursively()
                                                                   : QFile::remove(path);
}

mode_t folderMode(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : mode_t(-1);
}

// The call name a holder of `folder` listens on: anyone who can look at the folder can work it out.
QByteArray callName(const QString &folder)
{
    struct stat info;
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0)
        return QByteArray();
    return QByteArray("brvscan-") + QByteArray::number(qulonglong(info.st_dev), 16) + '-'
        + QByteArray::number(qulonglong(info.st_ino), 16);
}

sockaddr_un abstractAddress(const QByteArray &name, socklen_t *length)
{
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    memcpy(where.sun_path + 1, name.constData(), size_t(name.size()));
    *length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(name.size()));
    return where;
}

bool readableWithin(int fd, int ms)
{
    pollfd one{fd, POLLIN, 0};
    return ::poll(&one, 1, ms) == 1;
}

// The sockets this process holds open: the holder's listener and the connections it took.
int openSockets()
{
    int count = 0;
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : descriptors.entryList(QDir::System | QDir::NoDotAndDotDot))
        if (QFile::symLinkTarget(descriptors.filePath(fd)).contains(QLatin1String("socket:[")))
            ++count;
    return count;
}

QByteArray commandOf(pid_t pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    return comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray();
}

// A process of the user nobody, for what another local user can do. It reports once it is set
// up and ends when the test closes its side of the pipe (or after kOtherUserWaitMs).
class OtherUser
{
public:
    // `act` runs in the child as nobody and returns true once set up; `then`, when given, runs
    // after the report, is handed the test's side of the word and gives the child's exit
    // status. Only system calls there.
    bool start(const std::function<bool()> &act, const std::function<int(int)> &then = {})
    {
        int up[2], down[2];
        if (::pipe2(up, O_CLOEXEC) != 0 || ::pipe2(down, O_CLOEXEC) != 0)
            return false;
        pid = ::fork();
        if (pid == 0) {
            ::close(up[0]);
            ::close(down[1]);
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0 || !act())
                ::_exit(1);
            ::write(up[1], "r", 1);
            if (then)
                ::_exit(then(down[0]));
            readableWithin(down[0], kOtherUserWaitMs);
            ::_exit(0);
        }
        ::close(up[1]);
        ::close(down[0]);
        word = down[1];
        char ready = 0;
        const bool ok = pid > 0 && readableWithin(up[0], kOtherUserWaitMs) && ::read(up[0], &ready, 1) == 1;
        ::close(up[0]);
        return ok;
    }
    // True once the child ended with status 0.
    bool endedWell()
    {
        int status = 0;
        return pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid && (pid = -1, WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Gives the child the word to end and waits for it: true when it ended with status 0.
    bool endNowWell() { return endNow() == 0; }
    // Gives the child the word to end and waits for it: its exit status, -1 when it did not exit.
    int endNow()
    {
        ::close(word);
        word = -1;
        int status = 0;
        const bool ended = pid > 0 && ::waitpid(pid, &status, 0) == pid;
        pid = -1;
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ~OtherUser()
    {
        if (word >= 0)
            ::close(word);
        if (pid > 0)
            ::waitpid(pid, nullptr, 0);
    }

private:
    pid_t pid = -1;
    int word = -1;
};

} // namespace

class WorkFolderLockTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void secondClaimIsRefusedAndCallsTheHolder_data();
    void secondClaimIsRefusedAndCallsTheHolder();
    void folderThatCannotBeOpenedSaysWhy_data();
    void folderThatCannotBeOpenedSaysWhy();
    void programTheHolderStartedKeepsNoClaim();
    void folderHeldByAnotherProgramOfTheUser();
    void secondStartThatEndsWithoutCallingRaisesNothing_data();
    void secondStartThatEndsWithoutCallingRaisesNothing();
    void refusedLockSaysWhyAndIsNeverTakenAsHeld_data();
    void refusedLockSaysWhyAndIsNeverTakenAsHeld();
    void folderIsTheUsersAlone_data();
    void folderIsTheUsersAlone();
    void anotherUsersFolderIsNamedSoThoughItCannotBeOpened_data();
    void anotherUsersFolderIsNamedSoThoughItCannotBeOpened();
    void otherUserCanNeitherHoldNorCallNorStandIn_data();
    void otherUserCanNeitherHoldNorCallNorStandIn();
    void noUsableHomeMakesNoFolder_data();
    void noUsableHomeMakesNoFolder();

private:
    QByteArray startTmpdir;
    QScopedPointer<QTemporaryDir> base;
    QByteArray home;
    QByteArray tmpdir;
};

void WorkFolderLockTest::initTestCase()
{
    startTmpdir = qgetenv("TMPDIR");
}

void WorkFolderLockTest::init()
{
    base.reset(new QTemporaryDir);
    QVERIFY(base->isValid());
    home = QFile::encodeName(base->filePath(QStringLiteral("home")));
    tmpdir = QFile::encodeName(base->filePath(QStringLiteral("tmp")));
    QVERIFY(QDir().mkpath(QFile::decodeName(home)));
    QVERIFY(QDir().mkpath(QFile::decodeName(tmpdir)));
    qputenv("HOME", home);
    qputenv("TMPDIR", tmpdir);
}

void WorkFolderLockTest::cleanup()
{
    if (base)
        QFile::setPermissions(base->filePath(QStringLiteral("home/brivanescan")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    base.reset();
    flockFailure = 0;
    if (startTmpdir.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", startTmpdir);
}

void WorkFolderLockTest::secondClaimIsRefusedAndCallsTheHolder_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("as the holder took it") << QString();
    QTest::newRow("hidden files removed") << QStringLiteral("hidden_removed");
    QTest::newRow("hidden files replaced by folders") << QStringLiteral("hidden_folder");
    QTest::newRow("hidden files replaced by read-only files") << QStringLiteral("hidden_readonly");
    QTest::newRow("hidden files removed, folder read-only") << QStringLiteral("folder_readonly");
    QTest::newRow("HOME a symbolic link") << QStringLiteral("home_symlink");
    QTest::newRow("HOME ending with a slash") << QStringLiteral("home_slash");
    QTest::newRow("another TMPDIR") << QStringLiteral("other_tmpdir");
    QTest::newRow("sockets of the temporary folder removed") << QStringLiteral("sockets_removed");
}

void WorkFolderLockTest::secondClaimIsRefusedAndCallsTheHolder()
{
    QFETCH(QString, change);
    WorkFolderLock holder;
    QCOMPARE(holder.take(), WorkFolderLock::Claim::Taken);
    QSignalSpy called(&holder, &WorkFolderLock::called);

    const QString work = brvWorkFolder();
    const QStringList hidden = hiddenEntries(work);
    // Writable again at the row's end, before the clean-up removes the folder.
    std::vector<std::unique_ptr<Unwritable>> readOnly;
    if (change.startsWith(QLatin1String("hidden_")) || change == QLatin1String("folder_readonly")) {
        for (const QString &entry : hidden) {
            QVERIFY2(removeEntry(entry), qPrintable(entry));
            if (change == QLatin1String("hidden_folder"))
                QVERIFY(QDir().mkdir(entry));
            if (change == QLatin1String("hidden_readonly")) {
                QFile file(entry);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.close();
                readOnly.emplace_back(new Unwritable(entry));
                QVERIFY2(readOnly.back()->made(), qPrintable(entry));
            }
        }
        if (change == QLatin1String("folder_readonly")) {
            readOnly.emplace_back(new Unwritable(work));
            QVERIFY2(readOnly.back()->made(), "the work folder could not be made read-only");
        }
    } else if (change == QLatin1String("home_symlink")) {
        const QString link = base->filePath(QStringLiteral("link"));
        QVERIFY(QFile::link(QFile::decodeName(home), link));
        qputenv("HOME", QFile::encodeName(link));
    } else if (change == QLatin1String("home_slash")) {
        qputenv("HOME", home + '/');
    } else if (change == QLatin1String("other_tmpdir")) {
        const QString other = base->filePath(QStringLiteral("othertmp"));
        QVERIFY(QDir().mkpath(other));
        qputenv("TMPDIR", QFile::encodeName(other));
    } else if (change == QLatin1String("sockets_removed")) {
        QDirIterator sockets(QFile::decodeName(tmpdir), QDir::System | QDir::Hidden | QDir::Files);
        while (sockets.hasNext()) {
            const QString path = sockets.next();
            struct stat info;
            if (::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISSOCK(info.st_mode))
                QVERIFY2(QFile::remove(path), qPrintable(path));
        }
    }

    WorkFolderLock second;
    QCOMPARE(second.take(), WorkFolderLock::Claim::HeldElsewhere);
    second.callHolder();
    QTRY_COMPARE_WITH_TIMEOUT(called.count(), 1, 10000);
}

void WorkFolderLockTest::folderThatCannotBeOpenedSaysWhy_data()
{
    QTest::addColumn<bool>("fileInItsPlace");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a file in its place") << true << QStringLiteral("同名的文件已存在");
    QTest::newRow("no permission to read it") << false << QStringLiteral("没有访问权限");
}

// A start that cannot tell whether another run holds the folder takes no claim and says why.
void WorkFolderLockTest::folderThatCannotBeOpenedSaysWhy()
{
    QFETCH(bool, fileInItsPlace);
    QFETCH(QString, reason);
    const QString work = brvWorkFolder();
    std::unique_ptr<Unopenable> unreadable;
    if (fileInItsPlace) {
        QFile file(work.chopped(1));
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QDir().mkpath(work));
        unreadable.reset(new Unopenable(work));
        QVERIFY2(unreadable->made(), "the work folder could not be made unreadable");
    }
    WorkFolderLock lock;
    QCOMPARE(lock.take(), WorkFolderLock::Claim::Unknown);
    QVERIFY2(lock.failure().contains(reason), qPrintable(lock.failure()));
}

// The holder ends while a program it started (as the help viewer) still runs: the program
// holds neither the claim nor the call address, so a new start takes the claim and is called.
void WorkFolderLockTest::programTheHolderStartedKeepsNoClaim()
{
    QProcess holderRun;
    holderRun.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    holderRun.start(QCoreApplication::applicationDirPath() + QStringLiteral("/claim_holder"),
                    {QStringLiteral("sleep"), QStringLiteral("600")});
    QVERIFY(holderRun.waitForFinished(60000));
    QCOMPARE(holderRun.exitStatus(), QProcess::NormalExit);
    QCOMPARE(holderRun.exitCode(), 0);
    bool ok = false;
    const pid_t program = pid_t(holderRun.readAllStandardOutput().trimmed().toLongLong(&ok));
    QVERIFY(ok && program > 0);
    const auto endProgram = qScopeGuard([program] { ::kill(program, SIGKILL); });
    QCOMPARE(::kill(program, 0), 0);

    WorkFolderLock next;
    QCOMPARE(next.take(), WorkFolderLock::Claim::Taken);
    QSignalSpy called(&next, &WorkFolderLock::called);
    WorkFolderLock second;
    QCOMPARE(second.take(), WorkFolderLock::Claim::HeldElsewhere);
    second.callHolder();
    QTRY_COMPARE_WITH_TIMEOUT(called.count(), 1, 10000);
}

// A program of the user's that is no brvscan (a backup or sync tool) holds an flock on the
// folder: no brvscan answers for it, so the start names another program, not a run whose window
// cannot be called.
void WorkFolderLockTest::folderHeldByAnotherProgramOfTheUser()
{
    const QByteArray work = QFile::encodeName(brvWorkFolder().chopped(1));
    QVERIFY(QDir().mkpath(QFile::decodeName(work)));
    int failed[2];
    QCOMPARE(::pipe2(failed, O_CLOEXEC), 0);
    // The child locks the folder and becomes sleep; its side of the pipe closes with the exec.
    const pid_t program = ::fork();
    if (program == 0) {
        const int fd = ::open(work.constData(), O_RDONLY | O_DIRECTORY);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::execl("/bin/sleep", "sleep", "600", static_cast<char *>(nullptr));
        ::write(failed[1], "f", 1);
        ::_exit(1);
    }
    ::close(failed[1]);
    const auto endProgram = qScopeGuard([program] {
        ::kill(program, SIGKILL);
        ::waitpid(program, nullptr, 0);
    });
    QVERIFY(program > 0);
    char word = 0;
    const bool execed = readableWithin(failed[0], kOtherProcessWaitMs) && ::read(failed[0], &word, 1) == 0;
    ::close(failed[0]);
    QVERIFY2(execed, "the other program neither locked the folder nor started");
    // The close-on-exec descriptors go a moment before the process takes the new name.
    QVERIFY2(QTest::qWaitFor([program] { return commandOf(program) == "sleep"; }, kOtherProcessWaitMs),
             commandOf(program).constData());

    WorkFolderLock lock;
    QCOMPARE(lock.take(), WorkFolderLock::Claim::HeldByOther);
}

void WorkFolderLockTest::secondStartThatEndsWithoutCallingRaisesNothing_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("killed while its box shows") << QStringLiteral("kill");
    QTest::newRow("crashed while its box shows") << QStringLiteral("crash");
    QTest::newRow("ended without calling") << QStringLiteral("end");
}

// The second start connects at once and calls only once its box is closed: a connection that
// ends without the call is no call, however it ended.
void WorkFolderLockTest::secondStartThatEndsWithoutCallingRaisesNothing()
{
    QFETCH(QString, end);
    // The holder is this process under the helper's name, so that the helper, a start of the
    // same program, takes it for a run of its own.
    char ownName[16] = {};
    QCOMPARE(::prctl(PR_GET_NAME, ownName), 0);
    QCOMPARE(::prctl(PR_SET_NAME, "claim_holder"), 0);
    const auto nameBack = qScopeGuard([&ownName] { ::prctl(PR_SET_NAME, ownName); });
    WorkFolderLock holder;
    QCOMPARE(holder.take(), WorkFolderLock::Claim::Taken);
    QSignalSpy called(&holder, &WorkFolderLock::called);
    const int idle = openSockets();

    QProcess second;
    second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    second.start(QCoreApplication::applicationDirPath() + QStringLiteral("/claim_holder"), {QStringLiteral("second")});
    const auto endSecond = qScopeGuard([&second] {
        second.kill();
        second.waitForFinished(kOtherProcessWaitMs);
    });
    QVERIFY2(QTest::qWaitFor([&second] { return second.canReadLine(); }, kOtherProcessWaitMs), "the second start said nothing");
    QCOMPARE(second.readLine().trimmed().toInt(), int(WorkFolderLock::Claim::HeldElsewhere));
    QVERIFY2(QTest::qWaitFor([idle] { return openSockets() == idle + 1; }, kOtherProcessWaitMs),
             "the holder did not take the second start's connection");

    if (end == QLatin1String("kill"))
        second.kill();
    else
        second.write(end.toLatin1() + '\n');
    QVERIFY2(second.waitForFinished(kOtherProcessWaitMs), "the second start did not end");
    QVERIFY2(QTest::qWaitFor([idle] { return openSockets() == idle; }, kOtherProcessWaitMs),
             "the holder kept the ended connection");
    QCOMPARE(called.count(), 0);

    // The next start that calls still brings the window up.
    WorkFolderLock next;
    QCOMPARE(next.take(), WorkFolderLock::Claim::HeldElsewhere);
    next.callHolder();
    QTRY_COMPARE_WITH_TIMEOUT(called.count(), 1, kOtherProcessWaitMs);
}

void WorkFolderLockTest::refusedLockSaysWhyAndIsNeverTakenAsHeld_data()
{
    QTest::addColumn<int>("error");
    QTest::newRow("ENOLCK") << ENOLCK;
    QTest::newRow("EINVAL") << EINVAL;
    QTest::newRow("EOPNOTSUPP") << EOPNOTSUPP;
}

void WorkFolderLockTest::refusedLockSaysWhyAndIsNeverTakenAsHeld()
{
    QFETCH(int, error);
    flockFailure = error;
    WorkFolderLock lock;
    QCOMPARE(lock.take(), WorkFolderLock::Claim::Unknown);
    QCOMPARE(lock.failure(), QStringLiteral("文件系统不支持文件锁"));
    flockFailure = 0;
    WorkFolderLock next;
    QCOMPARE(next.take(), WorkFolderLock::Claim::Taken);
}

void WorkFolderLockTest::folderIsTheUsersAlone_data()
{
    QTest::addColumn<int>("made");    // the folder's mode before the start; -1: no folder
    QTest::addColumn<bool>("foreign");
    QTest::newRow("made at the start") << -1 << false;
    QTest::newRow("the user's, others may look in") << 0755 << false;
    QTest::newRow("the user's, others may write") << 0777 << false;
    QTest::newRow("the user's, group may look in") << 0750 << false;
    QTest::newRow("another user's") << 0755 << true;
}

// The folder holds the user's scanned documents: it is made private, one of the user's that
// others can open becomes private, and another user's is left alone and refused.
void WorkFolderLockTest::folderIsTheUsersAlone()
{
    QFETCH(int, made);
    QFETCH(bool, foreign);
    if (foreign && !runsAsRoot())
        QSKIP("only root can give a folder to another user");
    const QString work = brvWorkFolder().chopped(1);
    if (made >= 0) {
        QVERIFY(QDir().mkdir(work));
        QCOMPARE(::chmod(QFile::encodeName(work).constData(), mode_t(made)), 0);
        if (foreign)
            QCOMPARE(::chown(QFile::encodeName(work).constData(), kNobody, kNobody), 0);
    }
    WorkFolderLock lock;
    if (foreign) {
        QCOMPARE(lock.take(), WorkFolderLock::Claim::Foreign);
        QCOMPARE(folderMode(work), mode_t(made));
        return;
    }
    QCOMPARE(lock.take(), WorkFolderLock::Claim::Taken);
    QCOMPARE(folderMode(work), mode_t(0700));
}

void WorkFolderLockTest::anotherUsersFolderIsNamedSoThoughItCannotBeOpened_data()
{
    QTest::addColumn<QString>("standing");
    QTest::addColumn<int>("claim");
    QTest::newRow("another user's private folder") << QStringLiteral("folder") << int(WorkFolderLock::Claim::Foreign);
    QTest::newRow("the user's link to another user's private folder")
        << QStringLiteral("own_link") << int(WorkFolderLock::Claim::Foreign);
    QTest::newRow("another user's link to the user's folder")
        << QStringLiteral("foreign_link") << int(WorkFolderLock::Claim::Foreign);
    QTest::newRow("the user's link to the user's folder") << QStringLiteral("own_link_own") << int(WorkFolderLock::Claim::Taken);
}

// A folder its owner keeps private cannot be opened by anyone else: the start names it as
// another user's all the same, not as one it may not read. A link in the folder's place that
// another user made is not followed; one of the user's own leads to the user's folder as ever.
void WorkFolderLockTest::anotherUsersFolderIsNamedSoThoughItCannotBeOpened()
{
    QFETCH(QString, standing);
    QFETCH(int, claim);
    if (!runsAsRoot())
        QSKIP("acting as another user needs root");
    // The start runs as nobody in a home it can reach; the other user is root.
    for (const QString &reachable : {base->path(), QFile::decodeName(home)})
        QCOMPARE(::chmod(QFile::encodeName(reachable).constData(), 0755), 0);
    const QByteArray work = QFile::encodeName(brvWorkFolder().chopped(1));
    const QByteArray elsewhere = QFile::encodeName(base->filePath(QStringLiteral("elsewhere")));
    if (standing == QLatin1String("folder")) {
        QCOMPARE(::mkdir(work.constData(), 0700), 0);
    } else {
        QCOMPARE(::mkdir(elsewhere.constData(), 0700), 0);
        if (standing != QLatin1String("own_link"))
            QCOMPARE(::chown(elsewhere.constData(), kNobody, kNobody), 0);
        QCOMPARE(::symlink(elsewhere.constData(), work.constData()), 0);
        if (standing != QLatin1String("foreign_link"))
            QCOMPARE(::lchown(work.constData(), kNobody, kNobody), 0);
    }
    OtherUser start;
    QVERIFY(start.start([] { return true; },
                        [](int) {
                            WorkFolderLock lock;
                            return int(lock.take());
                        }));
    QCOMPARE(start.endNow(), claim);
    if (standing == QLatin1String("folder"))
        QCOMPARE(folderMode(QFile::decodeName(work)), mode_t(0700));
}

void WorkFolderLockTest::otherUserCanNeitherHoldNorCallNorStandIn_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("holds an flock on the folder") << QStringLiteral("flock");
    QTest::newRow("calls the holder") << QStringLiteral("call");
    QTest::newRow("took the call name first") << QStringLiteral("name");
}

void WorkFolderLockTest::otherUserCanNeitherHoldNorCallNorStandIn()
{
    QFETCH(QString, way);
    if (!runsAsRoot())
        QSKIP("acting as another user needs root");
    // As the folder of an earlier version: open to others, in a home they can reach.
    for (const QString &reachable : {base->path(), QFile::decodeName(home)})
        QCOMPARE(::chmod(QFile::encodeName(reachable).constData(), 0755), 0);
    const QString work = brvWorkFolder().chopped(1);
    QVERIFY(QDir().mkdir(work));
    QCOMPARE(::chmod(QFile::encodeName(work).constData(), 0755), 0);
    const QByteArray workName = QFile::encodeName(work);
    const QByteArray name = callName(work);
    OtherUser other;

    if (way == QLatin1String("flock")) {
        QVERIFY(other.start([&workName] {
            const int fd = ::open(workName.constData(), O_RDONLY | O_DIRECTORY);
            return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        }));
        WorkFolderLock lock;
        QCOMPARE(lock.take(), WorkFolderLock::Claim::HeldByOther);
        QCOMPARE(folderMode(work), mode_t(0700));
        return;
    }

    if (way == QLatin1String("call")) {
        WorkFolderLock holder;
        QCOMPARE(holder.take(), WorkFolderLock::Claim::Taken);
        QSignalSpy called(&holder, &WorkFolderLock::called);
        // Connects and calls, then ends once the holder has dealt with the connection.
        int fd = -1;
        QVERIFY(other.start(
            [&name, &fd] {
                fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                socklen_t length;
                const sockaddr_un where = abstractAddress(name, &length);
                if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&where), length) != 0)
                    return false;
                return ::send(fd, "c", 1, MSG_NOSIGNAL) == 1;
            },
            [&fd](int) {
                char answer = 0;
                while (readableWithin(fd, kOtherUserWaitMs) && ::recv(fd, &answer, 1, 0) == 1) {
                }
                return 0;
            }));
        QVERIFY(QTest::qWaitFor([&other] { return other.endedWell(); }, kOtherUserWaitMs));
        QCOMPARE(called.count(), 0);
        // The holder's own user still calls it.
        WorkFolderLock second;
        QCOMPARE(second.take(), WorkFolderLock::Claim::HeldElsewhere);
        second.callHolder();
        QTRY_COMPARE_WITH_TIMEOUT(called.count(), 1, kOtherUserWaitMs);
        return;
    }

    // Listens on the holder's name, as a holder would; ends with status 2 once anyone connects.
    int fd = -1;
    QVERIFY(other.start(
        [&name, &fd] {
            fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            socklen_t length;
            const sockaddr_un where = abstractAddress(name, &length);
            return fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr *>(&where), length) == 0 && ::listen(fd, 8) == 0;
        },
        [&fd](int word) {
            pollfd both[2] = {{fd, POLLIN, 0}, {word, POLLIN, 0}};
            ::poll(both, 2, kOtherUserWaitMs);
            return (both[0].revents & POLLIN) ? 2 : 0;
        }));
    WorkFolderLock holder;
    QCOMPARE(holder.take(), WorkFolderLock::Claim::Taken);
    WorkFolderLock second;
    QCOMPARE(second.take(), WorkFolderLock::Claim::HeldUncallable);
    second.callHolder();
    QVERIFY2(other.endNowWell(), "the second start connected to the other user's socket");
}

void WorkFolderLockTest::noUsableHomeMakesNoFolder_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("HOME unset") << QStringLiteral("unset");
    QTest::newRow("HOME empty") << QStringLiteral("empty");
    QTest::newRow("HOME a relative path") << QStringLiteral("relative");
    QTest::newRow("HOME missing") << QStringLiteral("missing");
    QTest::newRow("HOME a file") << QStringLiteral("file");
}

void WorkFolderLockTest::noUsableHomeMakesNoFolder()
{
    QFETCH(QString, way);
    const QString atRoot = QStringLiteral("/brivanescan");
    const bool rootHadOne = QFileInfo::exists(atRoot);
    const QString missing = base->filePath(QStringLiteral("missing"));
    const QString file = base->filePath(QStringLiteral("file"));
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(base->path()));
    const auto back = qScopeGuard([&before] { QDir::setCurrent(before); });
    if (way == QLatin1String("unset")) {
        qunsetenv("HOME");
    } else if (way == QLatin1String("empty")) {
        qputenv("HOME", QByteArray());
    } else if (way == QLatin1String("relative")) {
        qputenv("HOME", "home");
    } else if (way == QLatin1String("missing")) {
        qputenv("HOME", QFile::encodeName(missing));
    } else {
        QFile plain(file);
        QVERIFY(plain.open(QIODevice::WriteOnly));
        qputenv("HOME", QFile::encodeName(file));
    }
    WorkFolderLock lock;
    const WorkFolderLock::Claim claim = lock.take();
    const bool madeAtRoot = !rootHadOne && QFileInfo::exists(atRoot);
    if (madeAtRoot)
        QDir().rmdir(atRoot);
    QCOMPARE(claim, WorkFolderLock::Claim::NoHome);
    QVERIFY(!lock.failure().isEmpty());
    QVERIFY(!madeAtRoot);
    QVERIFY(!QFileInfo::exists(base->filePath(QStringLiteral("home/brivanescan"))));
    QVERIFY(!QFileInfo::exists(missing));
}

QTEST_GUILESS_MAIN(WorkFolderLockTest)
#include "tst_workfolderlock.moc"
