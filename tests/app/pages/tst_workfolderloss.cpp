// The work folder moved or removed while the window runs: the claim held the folder, so a
// second start may already work at the old path. Whatever the window does next (a scanned page,
// a page turned and saved, pages deleted, the list cleared with its files), it writes and
// removes nothing by that path, says that the folder went, and its own pages stay where the
// folder went.
#include "CSaveImage.h"
#include "PageFixture.h"
#include "SaverHandOff.h"
#include "WorkFolderLock.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <atomic>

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

} // namespace

class WorkFolderLossTest : public PageWindowTest
{
    Q_OBJECT
    WorkFolderLock *claim = nullptr;
    // The page saver's thread may be the one to find the folder gone.
    std::atomic<int> lost{0};

private slots:
    void initTestCase()
    {
        openWindow();
        WorkFolderLock::setFolderLostHandler([this] { ++lost; });
    }
    void cleanupTestCase()
    {
        WorkFolderLock::setFolderLostHandler(nullptr);
        closeWindow();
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
        delete claim;
        claim = nullptr;
        clearPages();
    }

    void nothingIsWrittenOrRemovedByThePathOnceTheFolderWent_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("command");
        for (const char *change : {"renamed", "moved away and replaced", "removed"}) {
            for (const char *command : {"scan", "turn and save", "turn pages in the list", "delete with files", "clear with files"})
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

        {
            ModalAnswerer answer(QStringLiteral("OK"));
            if (command == QLatin1String("scan")) {
                firstImage = true;
                handOverPage();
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
        }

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
