// A process ends when exit is called while its worker threads wait for work: a forked child
// builds the main window, whose export thread, scan thread and page saver then wait on their
// conditions, and calls exit(1) once all three sleep there.
#include "scaner.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The names Qt gives the threads of these classes.
const char *const kWorkers[] = {"SelFormatOutput", "CScan", "CSaveImage"};

QByteArray taskFile(const QString &task, const char *name)
{
    QFile file(QStringLiteral("/proc/self/task/%1/%2").arg(task, QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

// True when a thread of each worker's name sleeps inside a futex wait.
bool workersWait()
{
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const char *worker : kWorkers) {
        bool waits = false;
        for (const QString &task : tasks) {
            if (taskFile(task, "comm") != worker)
                continue;
            const QByteArray stat = taskFile(task, "stat");
            const int state = stat.lastIndexOf(')') + 2;
            const QByteArray call = taskFile(task, "syscall").split(' ').value(0);
            waits = state > 1 && state < stat.size() && stat.at(state) == 'S'
                && call == QByteArray::number(SYS_futex);
        }
        if (!waits)
            return false;
    }
    return true;
}

// In the child: the main window and its workers, never destroyed, as in the program; tells the
// parent through `announce` just before exit(1), or ends with 2 when the workers never wait.
[[noreturn]] void childCallsExit(int announce)
{
    new scaner;
    QDeadlineTimer deadline(60000);
    while (!workersWait()) {
        if (deadline.hasExpired())
            _exit(2);
        QThread::msleep(10);
    }
    const char ready = 1;
    if (::write(announce, &ready, 1) != 1)
        _exit(3);
    exit(1);
}

} // namespace

class ExitWaitTest : public QObject
{
    Q_OBJECT
private slots:
    void exitEndsAProcessWhoseWorkersWait();
};

void ExitWaitTest::exitEndsAProcessWhoseWorkersWait()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    qputenv("HOME", home.path().toUtf8());
    qputenv("BRVSCAN_PACKAGE_DIR", home.path().toUtf8());
    int ends[2];
    QCOMPARE(::pipe(ends), 0);
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::close(ends[0]);
        childCallsExit(ends[1]);
    }
    ::close(ends[1]);
    auto reap = qScopeGuard([&] {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(ends[0]);
    });

    pollfd announced{ends[0], POLLIN, 0};
    char ready = 0;
    QVERIFY2(::poll(&announced, 1, 120000) == 1 && ::read(ends[0], &ready, 1) == 1,
             "the child's workers did not all wait within the time allowed");
    // The child may end on its own only after the announcement: exit was called then.
    QElapsedTimer sinceExit;
    sinceExit.start();
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && sinceExit.elapsed() < 3000)
        QThread::msleep(10);
    QVERIFY2(ended == child, qPrintable(QStringLiteral("the child still ran %1 ms after it called exit(1)")
                                            .arg(sinceExit.elapsed())));
    reap.dismiss();
    ::close(ends[0]);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 1);
}

QTEST_MAIN(ExitWaitTest)
#include "tst_exitwait.moc"
