// The work folder moved or removed while the window runs: the claim held the folder, so a
// second start may already work at the old path. Whatever the window does next (a scanned page,
// a scan job, a page turned and saved, pages turned in the list, pages deleted, the list cleared
// with its files, the scanner chosen), it writes and removes nothing by that path, not even for
// a moment, says that the folder went, and its own pages stay where the folder went.
#include "CSaveImage.h"
#include "CScan.h"
#include "Devicelist.h"
#include "PageFixture.h"
#include "SaneTestSupport.h"
#include "SaverHandOff.h"
#include "WorkFolderLock.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QPushButton>
#include <atomic>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// Every file under `folder` with a digest of its bytes, so that any write or removal shows.
QStringList folderState(const QString &folder)
{
    QStringList state;
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        state << path + QLatin1Char(' ')
                + QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex());
    }
    state.sort();
    return state;
}

// Hands one grey page to the window's page saver the way the scan thread does and waits for it.
void handOverPage()
{
    handPageToSaver({SANE_FRAME_GRAY, SANE_TRUE, 8, 8, 4, 8}, QByteArray(32, char(100)), m_file_path);
}

// Notes every entry made, written, renamed or removed directly in the folders given while it
// lives, so that a file written and removed again shows as well as one left behind.
class FolderWatch
{
public:
    explicit FolderWatch(const QStringList &folders)
    {
        fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        for (const QString &folder : folders) {
            const int watch = ::inotify_add_watch(fd, QFile::encodeName(folder).constData(), kChanges);
            if (watch < 0)
                failed << folder;
            else
                names[watch] = folder;
        }
    }
    ~FolderWatch() { ::close(fd); }
    // The folders that could not be watched.
    QStringList failed;
    // What was changed so far, one "folder/entry: change" each.
    QStringList changes()
    {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0)
                break;
            for (ssize_t at = 0; at < got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                seen << QStringLiteral("%1/%2: %3")
                            .arg(names.value(event->wd), QFile::decodeName(event->len ? event->name : ""), what(event->mask));
                at += ssize_t(sizeof(inotify_event)) + event->len;
            }
        }
        return seen;
    }

private:
    static constexpr uint32_t kChanges = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM
        | IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;
    static QString what(uint32_t mask)
    {
        const QList<QPair<uint32_t, const char *>> kinds = {
            {IN_CREATE, "made"}, {IN_MODIFY, "written"}, {IN_CLOSE_WRITE, "closed after writing"},
            {IN_ATTRIB, "attributes changed"}, {IN_MOVED_FROM, "renamed away"}, {IN_MOVED_TO, "renamed here"},
            {IN_DELETE, "removed"}, {IN_DELETE_SELF, "folder removed"}, {IN_MOVE_SELF, "folder moved"},
            {IN_Q_OVERFLOW, "too many changes to list"}};
        QStringList found;
        for (const auto &kind : kinds)
            if (mask & kind.first)
                found << QLatin1String(kind.second);
        return found.join(QLatin1String(", "));
    }
    int fd = -1;
    QMap<int, QString> names;
    QStringList seen;
};

} // namespace

class WorkFolderLossTest : public PageWindowTest
{
    Q_OBJECT
    WorkFolderLock *claim = nullptr;
    // The page saver's thread may be the one to find the folder gone.
    std::atomic<int> lost{0};
    // A scan job ends at its start here; one that does not end within this has hung.
    static constexpr int kJobMs = 60000;
    // Chooses the scanner in the row that needs it.
    std::unique_ptr<Devicelist> chooser;

private slots:
    void initTestCase()
    {
        openWindow();
        // SANE's test scanner, twice, so that the scanner list waits for a choice.
        env->writeSaneFile("dll.conf", "test\n");
        env->writeSaneFile("test.conf", "number_of_devices 2\n");
        sane_init(nullptr, nullptr);
        WorkFolderLock::setFolderLostHandler([this] { ++lost; });
    }
    void cleanupTestCase()
    {
        WorkFolderLock::setFolderLostHandler(nullptr);
        closeWindow();
        sane_exit();
    }
    void init()
    {
        QDir(env->home()).removeRecursively();
        QVERIFY(QDir().mkpath(env->home()));
        claim = new WorkFolderLock;
        QCOMPARE(claim->take(), WorkFolderLock::Claim::Taken);
        lost = 0;
    }
    void cleanup()
    {
        if (chooser)
            chooser->mainWindow()->hide();
        chooser.reset();
        closeSaneDevice();
        delete claim;
        claim = nullptr;
        clearPages();
    }

    void nothingIsWrittenOrRemovedByThePathOnceTheFolderWent_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("command");
        for (const char *change : {"renamed", "moved away and replaced", "removed"}) {
            for (const char *command : {"scan", "scan with the scanner", "turn and save", "turn pages in the list",
                                        "delete with files", "clear with files", "choose the scanner"})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(change), QLatin1String(command))))
                    << QString::fromLatin1(change) << QString::fromLatin1(command);
        }
    }
    void nothingIsWrittenOrRemovedByThePathOnceTheFolderWent()
    {
        QFETCH(QString, change);
        QFETCH(QString, command);
        const QString work = brvWorkFolder().chopped(1);
        m_file_path = work + QLatin1Char('/');
        makePages(window, work, 3);
        show(1);
        if (command == QLatin1String("scan with the scanner")) {
            openSaneDevice("test:0");
            if (QTest::currentTestFailed())
                return;
            setSaneOption("mode", "Gray");
            setSaneOption("resolution", "25");
            page_to_scan = 1;
        } else if (command == QLatin1String("choose the scanner")) {
            chooser.reset(new Devicelist);
            QVERIFY2(waitUntil([this] { return chooser->isVisible(); }), "the scanner list did not show");
        }

        const QString went = env->home() + QStringLiteral("/elsewhere/brivanescan");
        if (change == QLatin1String("removed")) {
            QVERIFY(QDir(work).removeRecursively());
        } else {
            QVERIFY(QDir().mkpath(env->home() + QStringLiteral("/elsewhere")));
            QVERIFY(QDir().rename(work, change == QLatin1String("renamed") ? env->home() + QStringLiteral("/moved") : went));
        }
        // What a second start made at the old path: its own table and page files of the same
        // names (its claim is another process's, so the table is written here directly).
        if (change != QLatin1String("removed")) {
            QVERIFY(QDir().mkdir(work));
            for (int page = 1; page <= 3; ++page) {
                QImage image(30, 30, QImage::Format_RGB32);
                image.fill(QColor(200, 10 * page, 0));
                QVERIFY(image.save(work + QStringLiteral("/page%1.jpg").arg(page)));
            }
            sqlite3 *table = nullptr;
            QCOMPARE(sqlite3_open(QFile::encodeName(brvPageTableFile()).constData(), &table), SQLITE_OK);
            QCOMPARE(sqlite3_exec(table,
                                  "create table scanimage(id integer primary key autoincrement,path varchar(512),"
                                  "filename varchar(512),type varchar(16),resolution integer, mark integer);"
                                  "insert into scanimage(path,filename,type,resolution,mark) values('a','b','jpg',300,1);",
                                  nullptr, nullptr, nullptr),
                     SQLITE_OK);
            sqlite3_close(table);
        }
        const QStringList before = folderState(work);
        const QStringList home = folderState(env->home());
        FolderWatch watch(change == QLatin1String("removed") ? QStringList{env->home()}
                                                              : QStringList{env->home(), work});
        QVERIFY2(watch.failed.isEmpty(), qPrintable(watch.failed.join(QLatin1String(", "))));

        {
            ModalAnswerer answer(QStringLiteral("OK"));
            if (command == QLatin1String("scan")) {
                firstImage = true;
                handOverPage();
            } else if (command == QLatin1String("scan with the scanner")) {
                window->on_scan_action_triggered();
                QVERIFY2(waitUntil([&] { return lost.load() > 0 && !window->getscanthread()->busy(); }, kJobMs),
                         "the scan job did not end");
            } else if (command == QLatin1String("choose the scanner")) {
                chooser->findChild<QPushButton *>(QStringLiteral("select"))->click();
            } else if (command == QLatin1String("turn and save")) {
                window->form()->transfer_left->trigger();
                window->on_save_triggered();
            } else if (command == QLatin1String("turn pages in the list")) {
                // The batch runs on the export thread and ends with its box of pages not turned.
                select({1, 2});
                window->form()->transfer_left->trigger();
                QVERIFY(waitUntil([&] { return !answer.seen.isEmpty(); }));
            } else if (command == QLatin1String("delete with files")) {
                select({1});
                window->brv_DeleteImage(BRV_DELETE_WITH_FILES);
            } else {
                window->brv_ClearList(BRV_DELETE_WITH_FILES);
            }
            // What the workers reported on the way shows while its boxes are answered.
            QApplication::processEvents();
        }

        QVERIFY2(watch.changes().isEmpty(), qPrintable(watch.changes().join(QLatin1String("\n"))));
        if (change == QLatin1String("removed"))
            QVERIFY2(!QFileInfo::exists(work), "the work folder was made again");
        else
            QCOMPARE(folderState(work), before);
        QCOMPARE(folderState(env->home()), home);
        // A removed folder took its pages with it: the page that cannot be read to be turned
        // tells of the loss too.
        QCOMPARE(lost.load(), 1);
    }
};

QTEST_MAIN(WorkFolderLossTest)
#include "tst_workfolderloss.moc"
