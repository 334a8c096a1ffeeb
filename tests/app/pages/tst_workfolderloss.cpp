// The work folder moved or removed while the window runs: the claim held the folder, so a
// second start may already work at the old path. Whatever the window does next (a scanned page,
// a scan job, a page turned and saved, pages turned in the list, pages deleted, the list cleared
// with its files, the scanner chosen), it writes and removes nothing by that path, not even for
// a moment, says that the folder went, and its own pages stay where the folder went. The same
// holds for a folder swapped in the very moment between the folder's check and a step inside it,
// a folder made in the work folder included.
#include "CSaveImage.h"
#include "CScan.h"
#include "Devicelist.h"
#include "ExportNaming.h"
#include "FolderStepHook.h"
#include "HeldTempFile.h"
#include "PageFixture.h"
#include "SaneTestSupport.h"
#include "SaverHandOff.h"
#include "SetParam.h"
#include "WorkFolderLock.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QPushButton>
#include <QScopeGuard>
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
        // Relative, so that a folder compares equal wherever it was moved.
        state << QDir(folder).relativeFilePath(path) + QLatin1Char(' ')
                + QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex());
    }
    state.sort();
    return state;
}

// Every entry under `folder`, folders too, so that a folder made shows.
QStringList entriesUnder(const QString &folder)
{
    QStringList entries;
    QDirIterator all(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                     QDirIterator::Subdirectories);
    while (all.hasNext())
        entries << QDir(folder).relativeFilePath(all.next());
    entries.sort();
    return entries;
}

// What a second start makes in its work folder: its own page table and page files of the names
// of the window's pages (its claim is another process's, so the table is written here directly).
void fillAsSecondStart(const QString &folder)
{
    for (int page = 1; page <= 3; ++page) {
        QImage image(30, 30, QImage::Format_RGB32);
        image.fill(QColor(200, 10 * page, 0));
        QVERIFY(image.save(folder + QStringLiteral("/page%1.jpg").arg(page)));
    }
    sqlite3 *table = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(folder + QStringLiteral("/scanimage.db")).constData(), &table), SQLITE_OK);
    QCOMPARE(sqlite3_exec(table,
                          "create table scanimage(id integer primary key autoincrement,path varchar(512),"
                          "filename varchar(512),type varchar(16),resolution integer, mark integer);"
                          "insert into scanimage(path,filename,type,resolution,mark) values('a','b','jpg',300,1);",
                          nullptr, nullptr, nullptr),
             SQLITE_OK);
    sqlite3_close(table);
}

// The journal of a transaction the second start had open in its table when it was cut short:
// whoever opens that table next plays it back, so it must stay as it is.
void leaveSecondStartsJournal(const QString &folder)
{
    const QString file = folder + QStringLiteral("/scanimage.db");
    sqlite3 *table = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(file).constData(), &table), SQLITE_OK);
    QCOMPARE(sqlite3_exec(table, "begin; delete from scanimage;", nullptr, nullptr, nullptr), SQLITE_OK);
    QFile journal(file + QStringLiteral("-journal"));
    QVERIFY(journal.open(QIODevice::ReadOnly));
    const QByteArray bytes = journal.readAll();
    journal.close();
    QVERIFY(!bytes.isEmpty());
    QCOMPARE(sqlite3_exec(table, "rollback;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(table);
    QVERIFY(journal.open(QIODevice::WriteOnly));
    QCOMPARE(journal.write(bytes), qint64(bytes.size()));
}

// The rows of the page table in `folder`, read by its path; -1 when it cannot be read.
int rowsIn(const QString &folder)
{
    sqlite3 *table = nullptr;
    int rows = -1;
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(folder + QStringLiteral("/scanimage.db")).constData(), &table,
                        SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK
        && sqlite3_prepare_v2(table, "select count(*) from scanimage;", -1, &stmt, nullptr) == SQLITE_OK
        && sqlite3_step(stmt) == SQLITE_ROW)
        rows = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_close(table);
    return rows;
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

// A swap planned for the moment a step inside the work folder is reached: the work folder moves
// to `went`, and at its path stands the folder `other` or a link to it, or nothing when `other`
// is empty.
struct PlannedSwap {
    QString work, went, other;
    bool link = false;
    FolderStep step = FolderStep::Rename;
    FolderWatch *watch = nullptr;
    // Set once it was done; the watch's changes up to there are the swap's own.
    std::atomic<bool> done{false};
    int ownChanges = 0;
    QString failure;
};
std::atomic<PlannedSwap *> plannedSwap{nullptr};

// The test hook at the steps inside the work folder: swaps the folder at the planned step, once.
void swapAtStep(FolderStep step)
{
    PlannedSwap *swap = plannedSwap.load();
    if (!swap || swap->step != step || swap->done)
        return;
    const QByteArray work = QFile::encodeName(swap->work);
    if (::rename(work.constData(), QFile::encodeName(swap->went).constData()) != 0)
        swap->failure = QStringLiteral("moving the work folder away: %1").arg(errno);
    else if (!swap->other.isEmpty()
             && (swap->link ? ::symlink(QFile::encodeName(swap->other).constData(), work.constData()) != 0
                            : ::rename(QFile::encodeName(swap->other).constData(), work.constData()) != 0))
        swap->failure = QStringLiteral("putting the other folder in its place: %1").arg(errno);
    swap->ownChanges = swap->watch->changes().size();
    swap->done = true;
}

// Arms a swap for its step; disarmed however the scope ends, a failed check's early return too.
class SwapArmed
{
public:
    explicit SwapArmed(PlannedSwap &swap) : swap(swap)
    {
        plannedSwap = &swap;
        brvFolderStepHook = swapAtStep;
    }
    ~SwapArmed() { disarm(); }
    void disarm()
    {
        brvFolderStepHook = nullptr;
        plannedSwap = nullptr;
    }
    // Disarms the swap and checks that it was made at its step and that the folder put in the
    // work folder's place got nothing: no change past the swap's own, its files as they were
    // (`otherBefore`) at the path or where the link there names it; with nothing put there, that
    // no folder was made again at the path.
    void verifyOtherGotNothing(const QStringList &otherBefore)
    {
        disarm();
        QVERIFY2(swap.done, "the step was never reached");
        QVERIFY2(swap.failure.isEmpty(), qPrintable(swap.failure));
        const QStringList changes = swap.watch->changes().mid(swap.ownChanges);
        QVERIFY2(changes.isEmpty(), qPrintable(changes.join(QLatin1String("\n"))));
        if (swap.other.isEmpty())
            QVERIFY2(!QFileInfo::exists(swap.work), "the work folder was made again at its path");
        else
            QCOMPARE(folderState(swap.link ? swap.other : swap.work), otherBefore);
    }

private:
    PlannedSwap &swap;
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

    // SANE's test scanner, grey at 25 dpi, for a job of one page.
    void openOnePageScanner()
    {
        openSaneDevice("test:0");
        if (QTest::currentTestFailed())
            return;
        setSaneOption("mode", "Gray");
        setSaneOption("resolution", "25");
        page_to_scan = 1;
    }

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
            openOnePageScanner();
            if (QTest::currentTestFailed())
                return;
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
            fillAsSecondStart(work);
            if (QTest::currentTestFailed())
                return;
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

    // The folder swapped in the very moment between the work folder's check and the step inside
    // it: making the temporary file of a scanned or turned page, renaming the scanned page (while
    // its row's table transaction is open), the saved edit or the turned page into place,
    // removing a deleted page, removing the last run's page table when the scanner is chosen. The other folder gets nothing, not even its page table's journal
    // made or removed, while the window's page is saved, turned or removed where its folder went
    // (a step begun goes on there), and the loss is told once a later step finds the folder gone.
    void aFolderSwappedAtTheStepGetsNothing_data()
    {
        QTest::addColumn<bool>("link");
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("step");
        // What became of the window's first page where its folder went.
        QTest::addColumn<QString>("firstPage");
        // The other folder's table has a journal left of a transaction cut short.
        QTest::addColumn<bool>("otherJournal");
        const struct {
            const char *command;
            FolderStep step;
            const char *stepName;
            const char *firstPage;
            bool otherJournal;
        } cases[] = {
            {"scan", FolderStep::OpenFolder, "temporary file", "as it was", false},
            {"scan", FolderStep::Rename, "rename", "as it was", false},
            {"scan", FolderStep::Rename, "rename, beside a journal", "as it was", true},
            {"turn and save", FolderStep::Rename, "rename", "turned", false},
            {"turn pages in the list", FolderStep::OpenFolder, "temporary file", "as it was", false},
            {"turn pages in the list", FolderStep::Rename, "rename", "turned", false},
            {"delete with files", FolderStep::Remove, "removal", "removed", false},
            {"choose the scanner", FolderStep::Remove, "page table's removal", "as it was", false},
        };
        for (const bool link : {false, true}) {
            for (const auto &row : cases)
                QTest::newRow(qPrintable(QStringLiteral("replaced by a %1, %2, at the %3")
                                             .arg(QLatin1String(link ? "link" : "folder"), QLatin1String(row.command),
                                                  QLatin1String(row.stepName))))
                    << link << QString::fromLatin1(row.command) << int(row.step) << QString::fromLatin1(row.firstPage)
                    << row.otherJournal;
        }
    }
    void aFolderSwappedAtTheStepGetsNothing()
    {
        QFETCH(bool, link);
        QFETCH(QString, command);
        QFETCH(int, step);
        QFETCH(QString, firstPage);
        QFETCH(bool, otherJournal);
        const QString work = brvWorkFolder().chopped(1);
        m_file_path = work + QLatin1Char('/');
        makePages(window, work, 3);
        show(1);
        const QString other = env->home() + QStringLiteral("/other");
        const QString went = env->home() + QStringLiteral("/elsewhere/brivanescan");
        QVERIFY(QDir().mkpath(other));
        QVERIFY(QDir().mkpath(env->home() + QStringLiteral("/elsewhere")));
        fillAsSecondStart(other);
        if (otherJournal)
            leaveSecondStartsJournal(other);
        if (QTest::currentTestFailed())
            return;
        if (command == QLatin1String("choose the scanner")) {
            chooser.reset(new Devicelist);
            QVERIFY2(waitUntil([this] { return chooser->isVisible(); }), "the scanner list did not show");
        }
        const QStringList otherBefore = folderState(other);
        FolderWatch watch({other});
        QVERIFY2(watch.failed.isEmpty(), qPrintable(watch.failed.join(QLatin1String(", "))));
        PlannedSwap swap;
        swap.work = work;
        swap.went = went;
        swap.other = other;
        swap.link = link;
        swap.step = FolderStep(step);
        swap.watch = &watch;
        SwapArmed armed(swap);
        {
            ModalAnswerer answer(QStringLiteral("OK"));
            if (command == QLatin1String("scan")) {
                firstImage = true;
                // Swapped at the rename, the page's save was begun: the page and its row are kept
                // where the folder went, its table and the table's journal reached through it.
                // Swapped before, the rename's own check finds the folder gone: the page is refused.
                const QString failure =
                    handPageToSaver({SANE_FRAME_GRAY, SANE_TRUE, 8, 8, 4, 8}, QByteArray(32, char(100)), m_file_path);
                QVERIFY2(failure.isEmpty() == (FolderStep(step) == FolderStep::Rename), qPrintable(failure));
            } else if (command == QLatin1String("turn and save")) {
                window->form()->transfer_left->trigger();
                window->on_save_triggered();
            } else if (command == QLatin1String("delete with files")) {
                select({1});
                window->brv_DeleteImage(BRV_DELETE_WITH_FILES);
            } else if (command == QLatin1String("choose the scanner")) {
                chooser->findChild<QPushButton *>(QStringLiteral("select"))->click();
            } else {
                // The batch runs on the export thread and ends with its box of pages not turned.
                select({1, 2});
                window->form()->transfer_left->trigger();
                QVERIFY2(waitUntil([&] { return !answer.seen.isEmpty(); }), "the batch did not end");
            }
            QApplication::processEvents();
        }
        // The other folder stands at the work folder's path now, or a link there names it.
        armed.verifyOtherGotNothing(otherBefore);
        if (QTest::currentTestFailed())
            return;
        // The window's pages where their folder went: the first turned or removed when the step
        // was begun, as it was when the loss stopped it before; no temporary file left there.
        const QSize upright(40, 56);
        const QString first = went + QStringLiteral("/page1.jpg");
        if (firstPage == QLatin1String("removed"))
            QVERIFY2(!QFileInfo::exists(first), "the deleted page stayed where its folder went");
        else
            QCOMPARE(QImage(first).size(), firstPage == QLatin1String("turned") ? upright.transposed() : upright);
        QCOMPARE(QImage(went + QStringLiteral("/page2.jpg")).size(), upright);
        const QStringList hidden = QDir(went).entryList(QDir::Files | QDir::Hidden).filter(QRegularExpression(QStringLiteral("^\\.")));
        QVERIFY2(hidden.isEmpty(), qPrintable(hidden.join(QLatin1String(", "))));
        // A journal left there would undo the table's last transaction at its next opening.
        QVERIFY2(!QFileInfo::exists(went + QStringLiteral("/scanimage.db-journal")), "the page table's journal stayed");
        if (command == QLatin1String("scan"))
            QCOMPARE(rowsIn(went), FolderStep(step) == FolderStep::Rename ? 4 : 3);
        if (command == QLatin1String("choose the scanner"))
            QVERIFY2(!QFileInfo::exists(went + QStringLiteral("/scanimage.db")),
                     "the last run's page table stayed where its folder went");
        QCOMPARE(lost.load(), 1);
    }

    // A folder made in the work folder, the work folder swapped in the very moment between its
    // check and the make: the scan folder at a scan's start (the work folder itself, or a folder
    // in it that is missing), the page's subfolder (创建子文件夹), the export folder. Nothing is made
    // in the folder that stands at the path now, nor at the path when nothing stands there: a
    // work folder that went is never made again. The loss is told, and nothing else.
    void aFolderIsMadeOnlyInTheFolderHeld_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("inside");
        QTest::addColumn<QString>("standing");
        const struct {
            const char *command;
            const char *inside;
            const char *name;
        } cases[] = {
            {"scan with the scanner", "", "a scan into the work folder"},
            {"scan with the scanner", "scans/new/", "a scan into a missing folder in it"},
            {"scan into a subfolder", "", "a page into its subfolder"},
            {"export", "exports/new/", "an export into a missing folder in it"},
        };
        for (const char *standing : {"nothing", "folder", "link"}) {
            for (const auto &row : cases)
                QTest::newRow(qPrintable(QStringLiteral("%1 at the path, %2")
                                             .arg(QLatin1String(standing), QLatin1String(row.name))))
                    << QString::fromLatin1(row.command) << QString::fromLatin1(row.inside)
                    << QString::fromLatin1(standing);
        }
    }
    void aFolderIsMadeOnlyInTheFolderHeld()
    {
        QFETCH(QString, command);
        QFETCH(QString, inside);
        QFETCH(QString, standing);
        const QString work = brvWorkFolder().chopped(1);
        const QString folder = work + QLatin1Char('/') + inside;
        m_file_path = command == QLatin1String("export") ? work + QLatin1Char('/') : folder;
        makePages(window, work, 2);
        show(1);
        if (command == QLatin1String("scan with the scanner")) {
            openOnePageScanner();
            if (QTest::currentTestFailed())
                return;
        } else if (command == QLatin1String("scan into a subfolder")) {
            window->getsaveimage()->SetFilenameFormat(true, QStringLiteral("one/two"), QStringLiteral("A"), false,
                                                      false, 4, 0, false);
        } else {
            window->getsetparam()->findChild<QCheckBox *>(QStringLiteral("saveas_recheck"))->setChecked(false);
            window->getsetparam()->setExportFormat(QStringLiteral("File"), 4, QString(), folder, 0);
        }
        const auto plainNames = qScopeGuard([this] {
            window->getsaveimage()->SetFilenameFormat(false, QString(), QString(), false, false, 0, 0, false);
        });
        const QString other = standing == QLatin1String("nothing") ? QString() : env->home() + QStringLiteral("/other");
        QVERIFY(QDir().mkpath(env->home() + QStringLiteral("/elsewhere")));
        if (!other.isEmpty()) {
            QVERIFY(QDir().mkpath(other));
            fillAsSecondStart(other);
            if (QTest::currentTestFailed())
                return;
        }
        // With nothing put at the path, a folder made again there shows in the home folder.
        const QStringList before = other.isEmpty() ? QStringList() : folderState(other);
        FolderWatch watch({other.isEmpty() ? env->home() : other});
        QVERIFY2(watch.failed.isEmpty(), qPrintable(watch.failed.join(QLatin1String(", "))));
        PlannedSwap swap;
        swap.work = work;
        swap.went = env->home() + QStringLiteral("/elsewhere/brivanescan");
        swap.other = other;
        swap.link = standing == QLatin1String("link");
        swap.step = FolderStep::MakeFolder;
        swap.watch = &watch;
        SwapArmed armed(swap);
        {
            ModalAnswerer answer(QStringLiteral("OK"));
            if (command == QLatin1String("scan with the scanner")) {
                window->on_scan_action_triggered();
                QVERIFY2(waitUntil([&] { return lost.load() > 0 && !window->getscanthread()->busy(); }, kJobMs),
                         "the scan job did not end");
            } else if (command == QLatin1String("scan into a subfolder")) {
                firstImage = true;
                // The page's temporary file is made where the folder went; its rename finds the
                // folder gone.
                QVERIFY(!handPageToSaver({SANE_FRAME_GRAY, SANE_TRUE, 8, 8, 4, 8}, QByteArray(32, char(100)),
                                         m_file_path)
                             .isEmpty());
            } else {
                window->exportImageAsOfdAndPdf(BRV_IMAGE_MULTI_PDF);
            }
            QApplication::processEvents();
        }
        armed.verifyOtherGotNothing(before);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(lost.load(), 1);
    }

    // A link in the work folder to a folder elsewhere is not followed when a folder is made
    // below it: the scan folder's and the export folder's makers refuse, and nothing is made
    // where the link leads.
    void aLinkInTheWorkFolderLeadsNoMakeOut()
    {
        const QString work = brvWorkFolder().chopped(1);
        const QString outside = env->home() + QStringLiteral("/outside");
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(QFile::link(outside, work + QStringLiteral("/scans")));
        const QString path = work + QStringLiteral("/scans/new/");
        QCOMPARE(mkMutiDir(path), QString());
        QCOMPARE(mkMutiDir_1(path), QString());
        QVERIFY2(QDir(outside).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 "a folder was made where the link leads");
        QCOMPARE(lost.load(), 0);
    }

    // A link the user put in the work folder is followed as its path would follow it, wherever
    // it leads (elsewhere, back into the work folder): a scan into a folder that is a link or
    // lies behind one puts its pages where the link leads, with rows naming them by the scan
    // folder's path. No level is made behind a link: a scan folder, a page's subfolder
    // (创建子文件夹) or an export folder missing there is refused with a box that names the link,
    // and nothing is made where it leads.
    void aLinkInTheWorkFolderIsFollowedButNothingIsMadeBehindIt_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("pagesIn");
        // Relative to the home folder; "brivanescan" is the work folder, "brivanescan/scans" the link.
        const struct {
            const char *name;
            const char *command;
            const char *target;
            QStringList existing;
            const char *folder;
            const char *pagesIn;
        } cases[] = {
            {"a scan into a link to a folder elsewhere", "scan", "outside", {"outside"}, "scans/", "outside"},
            {"a scan into a folder behind a link", "scan", "outside", {"outside/2024"}, "scans/2024/", "outside/2024"},
            {"a scan into a link back into the work folder", "scan", "brivanescan/real", {"brivanescan/real"}, "scans/", "brivanescan/real"},
            {"a scan into a subfolder behind a link", "scan into a subfolder", "outside", {"outside/sub"}, "scans/", "outside/sub"},
            {"a scan into a missing folder behind a link", "scan", "outside", {"outside"}, "scans/new/", ""},
            {"a scan into a link that leads nowhere", "scan", "gone", {}, "scans/", ""},
            {"a scan into a missing subfolder behind a link", "scan into a subfolder", "outside", {"outside"}, "scans/", ""},
            {"an export into a folder behind a link", "export", "outside", {"outside/2024"}, "scans/2024", "outside/2024"},
            {"an export into a missing folder behind a link", "export", "outside", {"outside"}, "scans/new/deeper", ""},
        };
        for (const auto &row : cases)
            QTest::newRow(row.name) << QString::fromLatin1(row.command) << QString::fromLatin1(row.target)
                                    << row.existing << QString::fromLatin1(row.folder) << QString::fromLatin1(row.pagesIn);
    }
    void aLinkInTheWorkFolderIsFollowedButNothingIsMadeBehindIt()
    {
        QFETCH(QString, command);
        QFETCH(QString, target);
        QFETCH(QStringList, existing);
        QFETCH(QString, folder);
        QFETCH(QString, pagesIn);
        const QString home = env->home() + QLatin1Char('/');
        const QString work = brvWorkFolder().chopped(1);
        const QString link = work + QStringLiteral("/scans");
        for (const QString &made : existing)
            QVERIFY(QDir().mkpath(home + made));
        QVERIFY(QFile::link(home + target, link));
        const QString asked = work + QLatin1Char('/') + folder;
        const QString subfolder = command == QLatin1String("scan into a subfolder") ? QStringLiteral("sub/") : QString();
        // Where the pages would go, seen through the link: nothing may be made there when refused.
        const QStringList before = entriesUnder(home + target);
        const auto plainNames = qScopeGuard([this] {
            window->getsaveimage()->SetFilenameFormat(false, QString(), QString(), false, false, 0, 0, false);
        });
        const QString refusal = brvBehindLinkText(asked + subfolder, link);

        if (command == QLatin1String("export")) {
            QCOMPARE(brvExportFolderProblem(asked), pagesIn.isEmpty() ? refusal : QString());
        } else if (!subfolder.isEmpty()) {
            m_file_path = asked;
            window->getsaveimage()->SetFilenameFormat(true, subfolder.chopped(1), QStringLiteral("A"), false, false,
                                                      4, 0, false);
            firstImage = true;
            QCOMPARE(handPageToSaver({SANE_FRAME_GRAY, SANE_TRUE, 8, 8, 4, 8}, QByteArray(32, char(100)), m_file_path),
                     pagesIn.isEmpty() ? refusal : QString());
        } else {
            m_file_path = asked;
            openOnePageScanner();
            if (QTest::currentTestFailed())
                return;
            ModalAnswerer answer(QStringLiteral("OK"));
            window->on_scan_action_triggered();
            QVERIFY2(waitUntil([&] { return !window->getscanthread()->busy() && saveimageend; }, kJobMs),
                     "the scan job did not end");
            QVERIFY2(waitUntil([&] {
                         QApplication::processEvents();
                         return !QApplication::activeModalWidget();
                     }),
                     "a box stayed open");
            QStringList boxes;
            for (const SeenBox &box : answer.seen)
                boxes << box.text;
            QCOMPARE(boxes, pagesIn.isEmpty() ? QStringList{refusal} : QStringList());
        }
        if (command != QLatin1String("export")) {
            const int pages = pagesIn.isEmpty() ? 0 : 1;
            // A scan refused at its start makes no table.
            QCOMPARE(qMax(rowsIn(work), 0), pages);
            QVERIFY2(waitUntil([&] {
                         QApplication::processEvents();
                         return list->count() == pages;
                     }),
                     qPrintable(QStringLiteral("%1 pages in the list").arg(list->count())));
            if (pages == 1) {
                // The row names the page by the scan folder's path, through the link, and the
                // page is where the link leads.
                const QString page = list->item(0)->toolTip();
                QVERIFY2(page.startsWith(asked + subfolder), qPrintable(page));
                const QString landed = home + pagesIn + QLatin1Char('/') + QFileInfo(page).fileName();
                QVERIFY2(QFileInfo(landed).isFile(), qPrintable(landed));
                QVERIFY2(QFileInfo(page).isFile(), qPrintable(page));
            }
        }
        if (pagesIn.isEmpty()) {
            QCOMPARE(entriesUnder(home + target), before);
            QCOMPARE(QFileInfo::exists(home + target), !existing.isEmpty());
        }
        QCOMPARE(lost.load(), 0);
    }

    // The page table of the work folder held is reached through that folder, its journal too,
    // and still takes its locks with every other connection: another of this process and another
    // program's that opens it by its path.
    void theTableThroughTheHeldFolderSharesItsLocks()
    {
        const QString work = brvWorkFolder().chopped(1);
        makePages(window, work, 1);
        PageTable ours;
        QVERIFY(ours.open());
        if (QFileInfo::exists(QStringLiteral("/proc/self/fd")))
            QVERIFY2(QByteArray(sqlite3_db_filename(ours.handle(), "main")).startsWith("/proc/self/fd/"),
                     sqlite3_db_filename(ours.handle(), "main"));
        PageTable second;
        QVERIFY(second.open());
        sqlite3 *theirs = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(brvPageTableFile()).constData(), &theirs), SQLITE_OK);
        const auto closeTheirs = qScopeGuard([theirs] { sqlite3_close(theirs); });
        // Who finds the table locked is told at once.
        for (sqlite3 *db : {ours.handle(), second.handle(), theirs})
            sqlite3_busy_timeout(db, 0);
        const auto rows = [](sqlite3 *db) {
            sqlite3_stmt *stmt = nullptr;
            int count = -1;
            if (sqlite3_prepare_v2(db, "select count(*) from scanimage;", -1, &stmt, nullptr) == SQLITE_OK
                && sqlite3_step(stmt) == SQLITE_ROW)
                count = sqlite3_column_int(stmt, 0);
            sqlite3_finalize(stmt);
            return count;
        };

        QVERIFY(ours.exec("BEGIN IMMEDIATE; INSERT INTO scanimage(path) VALUES('x');"));
        QVERIFY2(QFileInfo::exists(work + QStringLiteral("/scanimage.db-journal")), "the journal is not in the work folder");
        QCOMPARE(sqlite3_exec(second.handle(), "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_BUSY);
        QCOMPARE(sqlite3_exec(theirs, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_BUSY);
        QCOMPARE(rows(theirs), 1);
        QVERIFY(ours.exec("COMMIT;"));
        QVERIFY2(!QFileInfo::exists(work + QStringLiteral("/scanimage.db-journal")), "the journal stayed");
        QCOMPARE(rows(theirs), 2);
        QCOMPARE(rows(second.handle()), 2);

        QCOMPARE(sqlite3_exec(theirs, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
        QVERIFY(!ours.exec("BEGIN IMMEDIATE;"));
        QCOMPARE(sqlite3_errcode(ours.handle()), SQLITE_BUSY);
        QCOMPARE(sqlite3_exec(theirs, "ROLLBACK;", nullptr, nullptr, nullptr), SQLITE_OK);
        QVERIFY(second.exec("BEGIN IMMEDIATE; DELETE FROM scanimage WHERE path = 'x'; COMMIT;"));
        QCOMPARE(rows(ours.handle()), 1);
        QCOMPARE(lost.load(), 0);
    }
};

QTEST_MAIN(WorkFolderLossTest)
#include "tst_workfolderloss.moc"
