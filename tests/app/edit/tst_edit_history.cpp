// The edit history as files: edit file names in the cache folder, the undo and redo lists, the
// move of an edit over its page file and the removal of the cache folder.
#include "FileSizeLimit.h"
#include "EditHistory.h"
#include "globals.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

// Each test runs with HOME set to a fresh folder inside one temporary folder that lives for the
// whole run. The undo and redo lists are globals, so init empties them before every test.
class EditHistoryTest : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    // The HOME of the running test: init sets it and some tests change it. The name holds a space
    // and a non-ASCII letter, so paths must survive the trip through UTF-8.
    QString home;

    // QVERIFY in this helper records the failure and returns from the helper only, so the calling
    // test goes on.
    static void touch(const QString &path, const QByteArray &content = "x")
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    // A file that cannot be opened reads as empty, so a missing file compares equal to an empty
    // one.
    static QByteArray contents(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    void init()
    {
        home = dir.path() + QStringLiteral("/home ü");
        // The temporary folder is shared by all tests, so files left by an earlier test are
        // removed. Otherwise they would hold edit numbers and shift the names a test expects.
        QDir(home).removeRecursively();
        QVERIFY(QDir().mkpath(home));
        qputenv("HOME", home.toUtf8());
        // Both lists are globals and outlive a test, so each test starts with both empty.
        undolist.clear();
        redolist.clear();
    }

    // The expected first edit name for each format. PNG gets an empty name: no edit file is made
    // for it.
    void patternPerFormat_data()
    {
        QTest::addColumn<int>("fif");
        QTest::addColumn<QString>("first");
        QTest::newRow("jpeg") << int(FIF_JPEG) << QStringLiteral("cache_0.jpg");
        QTest::newRow("bmp") << int(FIF_BMP) << QStringLiteral("cache_0.bmp");
        QTest::newRow("tiff") << int(FIF_TIFF) << QStringLiteral("cache_0.tif");
        QTest::newRow("png has no edit files") << int(FIF_PNG) << QString();
    }
    void patternPerFormat()
    {
        QFETCH(int, fif);
        QFETCH(QString, first);
        // Asking for a name also sets brv_cache and makes the cache folder and this run's folder,
        // which the next checks rely on.
        const QString name = brvNewEditFile(FREE_IMAGE_FORMAT(fif));
        QCOMPARE(brv_cache, home + QStringLiteral("/brivane_cache"));
        QVERIFY(QFileInfo(brv_cache).isDir());
        // Each run keeps its edit files in a folder of its own, named after its process.
        QCOMPARE(brvOwnEditFolder(), brv_cache + QStringLiteral("/brvscan-") + QString::number(::getpid()));
        QVERIFY(QFileInfo(brvOwnEditFolder()).isDir());
        QCOMPARE(name, first.isEmpty() ? QString() : brvOwnEditFolder() + QLatin1Char('/') + first);
    }

    // A number is free while no file of that name exists; the call only names a file and does not
    // create it. The lowest free number is taken, not one past the highest: with 0 and 1 present
    // the answer is 2, and once 0 is removed the answer is 0 again.
    void numbersAreTakenUntilTheirFilesGo()
    {
        const QString cache = brvOwnEditFolder() + QLatin1Char('/');
        // Nothing is written by the call, so until the file is touched the same name would come
        // back.
        QCOMPARE(brvNewEditFile(FIF_JPEG), cache + "cache_0.jpg");
        touch(cache + "cache_0.jpg");
        touch(cache + "cache_1.jpg");
        QCOMPARE(brvNewEditFile(FIF_JPEG), cache + "cache_2.jpg");
        // Numbers count per extension: another format's files do not occupy them.
        QCOMPARE(brvNewEditFile(FIF_BMP), cache + "cache_0.bmp");
        QFile::remove(cache + "cache_0.jpg");
        QCOMPARE(brvNewEditFile(FIF_JPEG), cache + "cache_0.jpg");
        // A dangling link occupies its number: no edit is written through it.
        QVERIFY(::symlink(qPrintable(dir.path() + "/elsewhere.jpg"), qPrintable(cache + "cache_0.jpg")) == 0);
        // Number 0 is the link and number 1 is the file touched above, so 2 is the first free
        // number.
        QCOMPARE(brvNewEditFile(FIF_JPEG), cache + "cache_2.jpg");
    }

    // cacheformat is a global pattern. Its run of three hashes gives three zero-padded digits.
    void digitCountFollowsTheRunOfHashes()
    {
        const QString saved = cacheformat;
        cacheformat = QStringLiteral("cache_###");
        const QString name = brvNewEditFile(FIF_JPEG);
        // The pattern is put back before the comparison, so a failing check does not leave the
        // changed pattern to later tests.
        cacheformat = saved;
        QCOMPARE(name, brvOwnEditFolder() + QStringLiteral("/cache_000.jpg"));
    }

    // The home path holds printf-style markers, and the expected name keeps them as written. The
    // home folder is used as text, not as a format.
    void percentInTheHomeFolderStaysPlain()
    {
        home = dir.path() + QStringLiteral("/a%d%s%n");
        QVERIFY(QDir().mkpath(home));
        qputenv("HOME", home.toUtf8());
        QCOMPARE(brvNewEditFile(FIF_BMP), home + QStringLiteral("/brivane_cache/brvscan-%1/cache_0.bmp").arg(::getpid()));
    }

    void unsetHomeMakesNoCacheAtTheRoot()
    {
        // Both an unset HOME and an empty one must give no cache format, no edit name and an empty
        // brv_cache.
        for (bool unset : {true, false}) {
            if (unset)
                qunsetenv("HOME");
            else
                qputenv("HOME", QByteArray());
            QCOMPARE(GetCacheFormat(FIF_JPEG), QString());
            QCOMPARE(brvNewEditFile(FIF_JPEG), QString());
            QVERIFY(brv_cache.isEmpty());
        }
        // Neither case may fall back to making the cache folder at the root of the file system.
        QVERIFY(!QFileInfo::exists(QStringLiteral("/brivane_cache")));
    }

    void undoAndRedoWalkTheLists()
    {
        // From the page p, edits e1 and e2, then undo twice and redo twice.
        brvRecordEditStep("p", "e1");
        // A step from "from" to "to" appends "from" to the undo list and replaces the redo list
        // with "to". The last entry of the redo list is the file now shown.
        brvRecordEditStep("e1", "e2");
        QCOMPARE(undolist, QStringList({"p", "e1"}));
        QCOMPARE(redolist, QStringList({"e2"}));
        // Redo with a single entry has nothing ahead and returns empty. Undo moves the last undo
        // entry to the end of the redo list and returns it. Redo moves the last redo entry back to
        // the undo list and returns the new last entry: from redo {e2, e1, p} it moves p and
        // returns e1.
        QCOMPARE(brv_Redo(), QString());
        QCOMPARE(brv_Undo(), QStringLiteral("e1"));
        QCOMPARE(brv_Undo(), QStringLiteral("p"));
        QCOMPARE(brv_Undo(), QString());
        QVERIFY(undolist.isEmpty());
        QCOMPARE(redolist, QStringList({"e2", "e1", "p"}));
        QCOMPARE(brv_Redo(), QStringLiteral("e1"));
        QCOMPARE(brv_Redo(), QStringLiteral("e2"));
        QCOMPARE(undolist, QStringList({"p", "e1"}));
        QCOMPARE(redolist, QStringList({"e2"}));
        // One undo and a new edit: e2 can no longer be reached.
        QCOMPARE(brv_Undo(), QStringLiteral("e1"));
        // After the undo, undo is {p} and redo is {e2, e1}. The new step appends e1 and replaces
        // redo with {e3}, so e2 is dropped.
        brvRecordEditStep("e1", "e3");
        QCOMPARE(undolist, QStringList({"p", "e1"}));
        QCOMPARE(redolist, QStringList({"e3"}));
    }

    void undoRemovesEveryEqualEntry()
    {
        // Undo takes the last entry, "p", and removes every equal entry from the undo list,
        // leaving {"a"}. Only one "p" goes onto the redo list.
        undolist = QStringList({"p", "a", "p"});
        QCOMPARE(brv_Undo(), QStringLiteral("p"));
        QCOMPARE(undolist, QStringList({"a"}));
        QCOMPARE(redolist, QStringList({"p"}));
    }

    void moveReplacesThePage_data()
    {
        QTest::addColumn<QString>("pageFolder");
        QTest::addColumn<bool>("otherFileSystem");
        QTest::addColumn<bool>("boundMount");
        // Each row is the folder of the page, whether it must lie on another device than HOME, and
        // whether it is a second mount.
        QTest::newRow("same file system") << dir.path() + QStringLiteral("/pages") << false << false;
        // /dev/shm is a separate file system where it exists: the move becomes a copy.
        QTest::newRow("other file system") << QStringLiteral("/dev/shm/brv-edit-test-%1").arg(::getpid()) << true
                                           << false;
        // A folder of the same file system mounted a second time: one device number, yet the
        // kernel refuses a rename from one mount to the other.
        QTest::newRow("another mount of the same file system") << dir.path() + QStringLiteral("/bound") << false
                                                               << true;
    }
    void moveReplacesThePage()
    {
        QFETCH(QString, pageFolder);
        QFETCH(bool, otherFileSystem);
        QFETCH(bool, boundMount);
        const QString source = dir.path() + QStringLiteral("/bound source");
        bool mounted = false;
        // The guard runs at every exit, including QSKIP and failed checks. It detaches the mount
        // before removing, so the removal of the page folder does not reach into the source
        // through the mount.
        const auto removeFolder = qScopeGuard([&] {
            if (mounted)
                ::umount2(pageFolder.toUtf8().constData(), MNT_DETACH);
            QDir(pageFolder).removeRecursively();
            QDir(source).removeRecursively();
        });
        // The result is checked only after the skip decisions, so a missing /dev/shm skips the row
        // instead of failing it.
        bool made = QDir().mkpath(pageFolder);
        if (boundMount) {
            if (::geteuid() != 0)
                QSKIP("mounting a folder a second time needs root");
            QVERIFY(made && QDir().mkpath(source));
            mounted = ::mount(source.toUtf8().constData(), pageFolder.toUtf8().constData(), nullptr, MS_BIND,
                              nullptr) == 0;
            QVERIFY2(mounted, strerror(errno));
        }
        // The device numbers decide whether the page lies on another file system. A second mount
        // of the same file system shares the number, so apart is false for it.
        struct stat homeInfo, pageInfo;
        QVERIFY(::stat(home.toUtf8().constData(), &homeInfo) == 0);
        const bool apart = made && ::stat(pageFolder.toUtf8().constData(), &pageInfo) == 0
            && pageInfo.st_dev != homeInfo.st_dev;
        if (otherFileSystem && !apart)
            QSKIP("no second file system");
        QVERIFY2(made, qPrintable(pageFolder));
        // The row's expectation must hold: the same-file-system rows must really share the device
        // with HOME.
        QCOMPARE(apart, otherFileSystem);
        const QString page = pageFolder + QStringLiteral("/page 1.jpg");
        const QString edit = home + QStringLiteral("/cache_0.jpg");
        touch(page, "old page");
        // The page gets a mode of its own, and the check at the end shows the moved edit takes the
        // page's mode, not the mode it was written with.
        QVERIFY(::chmod(page.toUtf8().constData(), 0640) == 0);
        touch(edit, "edited page");
        QCOMPARE(brvMoveEditFile(edit, page), EditMove::Moved);
        QCOMPARE(contents(page), QByteArray("edited page"));
        QVERIFY(!QFileInfo::exists(edit));
        // Hidden files are listed too, so no temporary file may be left beside the page after the
        // move or copy.
        QCOMPARE(QDir(pageFolder).entryList(QDir::Files | QDir::Hidden), QStringList({"page 1.jpg"}));
        struct stat st;
        QVERIFY(::stat(page.toUtf8().constData(), &st) == 0);
        QCOMPARE(int(st.st_mode & 0777), 0640);
    }

    void moveWithNothingToMoveOrNowhereToGo()
    {
        const QString page = dir.path() + QStringLiteral("/kept.jpg");
        touch(page, "page");
        // A missing edit is NothingToMove and leaves the page as it was.
        QCOMPARE(brvMoveEditFile(home + QStringLiteral("/gone.jpg"), page), EditMove::NothingToMove);
        QCOMPARE(contents(page), QByteArray("page"));
        const QString edit = home + QStringLiteral("/cache_5.jpg");
        touch(edit, "edit");
        // A target in a folder that does not exist is Failed, and the edit stays where it was.
        QCOMPARE(brvMoveEditFile(edit, dir.path() + QStringLiteral("/missing folder/p.jpg")), EditMove::Failed);
        QCOMPARE(contents(edit), QByteArray("edit"));
    }

    // A move that fails tells the system's reason: a missing edit, a missing folder, and a copy
    // onto another file system that cannot be written (the file size limit stands in for a full
    // disk) leave the page as it was and nothing beside it.
    void failedMovesTellWhy()
    {
        int error = 0;
        const QString page = dir.path() + QStringLiteral("/kept.jpg");
        touch(page, "page");
        // The optional third argument receives the errno of the failed step.
        QCOMPARE(brvMoveEditFile(home + QStringLiteral("/gone.jpg"), page, &error), EditMove::NothingToMove);
        QCOMPARE(error, ENOENT);
        const QString edit = home + QStringLiteral("/cache_0.jpg");
        // 200000 bytes is more than the 100000-byte limit set below, so the copy onto the other
        // file system runs past the limit.
        touch(edit, QByteArray(200000, 'e'));
        error = 0;
        QCOMPARE(brvMoveEditFile(edit, dir.path() + QStringLiteral("/missing folder/p.jpg"), &error), EditMove::Failed);
        QCOMPARE(error, ENOENT);

        const QString other = QStringLiteral("/dev/shm/brv-edit-full-%1").arg(::getpid());
        struct stat homeInfo, otherInfo;
        if (!QDir().mkpath(other) || ::stat(home.toUtf8().constData(), &homeInfo) != 0
            || ::stat(other.toUtf8().constData(), &otherInfo) != 0 || homeInfo.st_dev == otherInfo.st_dev)
            QSKIP("no second file system");
        const QString otherPage = other + QStringLiteral("/page.jpg");
        touch(otherPage, "page");
        error = 0;
        // The variable starts as Moved, so the later check for Failed shows that the call set it.
        EditMove move = EditMove::Moved;
        {
            // The block bounds the object's lifetime to the one move, so the checks and the
            // cleanup below run after it is gone.
            FileSizeLimit small(100000);
            QVERIFY(small.isLowered());
            move = brvMoveEditFile(edit, otherPage, &error);
        }
        QCOMPARE(move, EditMove::Failed);
        // EFBIG is the errno of a write past the file size limit.
        QCOMPARE(error, EFBIG);
        QCOMPARE(contents(otherPage), QByteArray("page"));
        // Only the old page remains: no partial copy or temporary file is left in the folder.
        QCOMPARE(QDir(other).entryList(QDir::Files | QDir::Hidden), QStringList({"page.jpg"}));
        QDir(other).removeRecursively();
    }

    void removalNeverFollowsLinks()
    {
        const QString outside = dir.path() + QStringLiteral("/outside");
        QVERIFY(QDir().mkpath(outside + QStringLiteral("/inner")));
        touch(outside + QStringLiteral("/keep.txt"));
        const QString tree = home + QStringLiteral("/brivane_cache");
        QVERIFY(QDir().mkpath(tree + QStringLiteral("/sub/deeper")));
        touch(tree + QStringLiteral("/cache_0.jpg"));
        touch(tree + QStringLiteral("/sub/deeper/cache_1.bmp"));
        // There are three kinds of link: one to a folder outside, one to a file outside from a
        // subfolder, and one that points nowhere. Each must be removed as a link, and nothing is
        // removed through it.
        QVERIFY(::symlink(qPrintable(outside), qPrintable(tree + "/link-to-folder")) == 0);
        QVERIFY(::symlink(qPrintable(outside + "/keep.txt"), qPrintable(tree + "/sub/link-to-file")) == 0);
        QVERIFY(::symlink("/nowhere", qPrintable(tree + "/dangling")) == 0);
        remove_dir(tree);
        QVERIFY(!QFileInfo::exists(tree));
        QVERIFY(QFileInfo(outside + QStringLiteral("/keep.txt")).isFile());
        QVERIFY(QFileInfo(outside + QStringLiteral("/inner")).isDir());

        // A link given as the folder itself goes, its target stays.
        QVERIFY(::symlink(qPrintable(outside), qPrintable(tree)) == 0);
        remove_dir(tree);
        // QFileInfo::exists follows links, so isSymLink shows that the link itself is gone.
        QVERIFY(!QFileInfo(tree).isSymLink());
        QVERIFY(QFileInfo(outside + QStringLiteral("/keep.txt")).isFile());

        // A folder that does not exist is just passed to the call: it must return without harm.
        remove_dir(home + QStringLiteral("/never existed"));
    }

    void removalLeavesOtherFileTypes()
    {
        const QString tree = home + QStringLiteral("/brivane_cache");
        QVERIFY(QDir().mkpath(tree));
        const QString fifo = tree + QStringLiteral("/pipe");
        // A FIFO is neither a file, a folder nor a link, so remove_dir leaves it. The folder then
        // stays too, because it is not empty.
        QVERIFY(::mkfifo(fifo.toUtf8().constData(), 0600) == 0);
        remove_dir(tree);
        QVERIFY(QFileInfo::exists(fifo));
        ::unlink(fifo.toUtf8().constData());
        // With the FIFO gone, a second call removes the now-empty tree.
        remove_dir(tree);
        QVERIFY(!QFileInfo::exists(tree));
    }
};

// The test needs no GUI, so the main function makes no QApplication.
QTEST_GUILESS_MAIN(EditHistoryTest)
#include "tst_edit_history.moc"
