// The claim on the work folder in process: a second claim of the folder is refused and calls
// the holder, however the folder is reached and whatever became of its hidden files; a folder
// that cannot be opened says why; a program that a holder started keeps no claim once the
// holder ended.
#include "WorkFolderLock.h"
#include "globals.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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
    if ((change == QLatin1String("hidden_readonly") || change == QLatin1String("folder_readonly")) && runsAsRoot())
        QSKIP("root writes into read-only files and folders (second_start_ways.sh runs this row as another user)");
    WorkFolderLock holder;
    QCOMPARE(holder.take(), WorkFolderLock::Claim::Taken);
    QSignalSpy called(&holder, &WorkFolderLock::called);

    const QString work = brvWorkFolder();
    const QStringList hidden = hiddenEntries(work);
    if (change.startsWith(QLatin1String("hidden_")) || change == QLatin1String("folder_readonly")) {
        for (const QString &entry : hidden) {
            QVERIFY2(removeEntry(entry), qPrintable(entry));
            if (change == QLatin1String("hidden_folder"))
                QVERIFY(QDir().mkdir(entry));
            if (change == QLatin1String("hidden_readonly")) {
                QFile file(entry);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.close();
                QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
            }
        }
        if (change == QLatin1String("folder_readonly"))
            QVERIFY(QFile::setPermissions(work, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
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
    QTest::newRow("a file in its place") << true;
    QTest::newRow("no permission to read it") << false;
}

// A start that cannot tell whether another run holds the folder takes no claim and says why.
void WorkFolderLockTest::folderThatCannotBeOpenedSaysWhy()
{
    QFETCH(bool, fileInItsPlace);
    const QString work = brvWorkFolder();
    if (fileInItsPlace) {
        QFile file(work.chopped(1));
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        if (runsAsRoot())
            QSKIP("root reads any folder");
        QVERIFY(QDir().mkpath(work));
        QVERIFY(QFile::setPermissions(work, QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    WorkFolderLock lock;
    QCOMPARE(lock.take(), WorkFolderLock::Claim::Unknown);
    QVERIFY(!lock.failure().isEmpty());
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

QTEST_GUILESS_MAIN(WorkFolderLockTest)
#include "tst_workfolderlock.moc"
