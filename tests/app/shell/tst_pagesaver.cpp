// The page saver and its image writer on real files: page names, rows of "scanimage.db",
// announced list positions, pixels of the written images, and the failures it reports.
#include "CSaveImage.h"
#include "FreeImageNames.h"
#include "HeldTempFile.h"
#include "FileRefusal.h"
#include "FileSizeLimit.h"
#include "ModalAnswerer.h"
#include "SaverHandOff.h"
#include "PageTable.h"
#include "TableFault.h"
#include "WorkFolderLock.h"
#include "globals.h"

#include <FreeImage.h>
#include <tiffio.h>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>
#include <atomic>
#include <thread>
#include <vector>
#include <cerrno>
#include <memory>
#include <random>
#include <unistd.h>

struct SavedPage {
    int position;
    QString path;
};

// Each test slot runs against a fresh TestEnvironment and a running CSaveImage made in init() and
// torn down in cleanup(). Pages go in through handOver, which mirrors the scan thread. Results are
// read from three places: the scanAPage signal (position, full path, first-page flag), the rows of
// the page table, and the files left in folder.
class PageSaverTest : public QObject
{
    Q_OBJECT
    TestEnvironment *env = nullptr;
    // Created and started in init(), then stopped, joined and deleted in cleanup(), so no test
    // sees the settings another test gave it.
    CSaveImage *saver = nullptr;
    // Set to the environment's home plus "/scans/". The trailing slash lets file names be appended
    // directly, as in folder + "A0001.jpg". init() also copies it into the global m_file_path.
    QString folder;
    // Why each page handed over since the last clear was not saved.
    QStringList pageFailures;

    // Hands one page to the running saver the way the scan thread does and waits for it.
    void handOver(const SANE_Parameters &p, const QByteArray &bytes)
    {
        // handPageToSaver returns an empty string when the page was saved and the failure text
        // otherwise. It is given m_file_path as it stands at call time, so a test that changes
        // m_file_path sends its next page elsewhere.
        const QString failure = handPageToSaver(p, bytes, m_file_path);
        if (!failure.isEmpty())
            pageFailures << failure;
    }
    // An 8-bit grey frame marked as the last frame. bpl may exceed w to model padded lines, or
    // fall below it to model a page the writer must refuse (see
    // aFailedPageLeavesNothingAndKeepsThePosition).
    SANE_Parameters grey8(int w, int h, int bpl) { return {SANE_FRAME_GRAY, SANE_TRUE, bpl, w, h, 8}; }
    // An 8 x 4 page of 32 bytes, all of value 100. The line length equals the width, so there is
    // no padding.
    void greyPage() { handOver(grey8(8, 4, 8), QByteArray(32, char(100))); }

    // Reads every row of scanimage in id order through a connection of its own. It gives an empty
    // list when the table cannot be opened or the statement cannot be prepared, so a test
    // expecting rows then fails on the count.
    QList<PageRow> rows()
    {
        QList<PageRow> out;
        PageTable t;
        sqlite3_stmt *s = nullptr;
        if (t.open() && sqlite3_prepare_v2(t.handle(), "select * from scanimage order by id", -1, &s, nullptr) == SQLITE_OK)
            while (sqlite3_step(s) == SQLITE_ROW)
                out << brvReadPageRow(s);
        // Finalizing a null statement is a no-op in SQLite, so this line also runs when prepare
        // was never reached.
        sqlite3_finalize(s);
        return out;
    }
    // Creates the table and n rows named P1.jpg to Pn.jpg, each with an empty file of that name on
    // disk. The filename column holds the full path and the path column the folder.
    void seedRows(int n)
    {
        PageTable t;
        QVERIFY(t.open() && t.create());
        // For n = 5 the marks are 10, 20, 30, 40, 50: the starting table that the marks in
        // insertModes_data extend.
        for (int i = 1; i <= n; ++i) {
            const QString f = folder + QStringLiteral("P%1.jpg").arg(i);
            QFile(f).open(QIODevice::WriteOnly);
            // The two-argument arg() fills %1 and %2 with folder and the file path; the following
            // arg() fills %3 with the mark.
            const QByteArray sql = QStringLiteral("insert into scanimage(path,filename,type,resolution,mark) values('%1','%2','jpg',300,%3)")
                                       .arg(folder, f).arg(i * 10).toUtf8();
            QVERIFY(t.exec(sql.constData()));
        }
    }
    // Writes `src` through the page writer and returns the file's bytes.
    QByteArray write(const QString &name, const QByteArray &src, int bpl, int w, int h, int bpp)
    {
        const QString path = folder + name;
        // The writer takes a writable buffer, so it is handed a copy and src stays as the caller
        // built it.
        QByteArray copy = src;
        // Any non-zero result makes this helper return an empty array, so callers test isEmpty()
        // for a failed write.
        if (saver->SaveImageFile_Autormgray(path.toUtf8().constData(), bpl, w, h, bpp,
                                            reinterpret_cast<unsigned char *>(copy.data()), copy.size()) != 0)
            return QByteArray();
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    // The four bytes of v in the machine's order. On little-endian machines this is the byte order
    // of BMP header fields.
    static QByteArray le32(quint32 v) { return QByteArray(reinterpret_cast<const char *>(&v), 4); }
    // A picture that tells every row and column apart: a mirrored or upside-down page differs.
    static void asymmetricPixel(int x, int y, int &r, int &g, int &b)
    {
        // On the 7 x 5 pages, x runs 0 to 6 and y runs 0 to 4. So r spans 60 to 180, g spans 80 to
        // 180, and b falls from 230 at (0,0) to 124 at (6,4). Every value fits in a byte, and the
        // grey page's r + 10y peaks at 220.
        r = 60 + 20 * x;
        g = 80 + 25 * y;
        b = 230 - 9 * x - 13 * y;
    }
    // Hidden files are listed so the .brvpage temporaries show up. Sorting by name lets two
    // listings be compared directly.
    QStringList allFiles() const
    {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    // Maps onto SetFilenameFormat as: no subfolder, no subfolder name, prefix, date, time, digit
    // count, start number, overwrite. The image settings are reset to the same values for every
    // call. A current value of -1 means no current row.
    void configure(int digits, int start, bool overwrite, SCANMODE mode, int current = -1,
                   const QString &prefix = QStringLiteral("A"), bool date = false, bool time = false)
    {
        saver->SetFilenameFormat(false, QString(), prefix, date, time, digits, start, overwrite);
        saver->SetImageConfig(false, 0, 0, false, 0, 300);
        saver->setScanMode(mode);
        saver->setCurrentIndex(current);
    }

private slots:
    // The globals m_file_path, resolution_cur, test and ofdpath are set before the saver thread
    // starts. test and ofdpath are cleared because fileTypeWords sets them and they change what
    // fileTypeWord answers. The work folder is made so the page table can be created inside it.
    void init()
    {
        env = new TestEnvironment;
        folder = env->home() + QStringLiteral("/scans/");
        QDir().mkpath(folder);
        QDir().mkpath(brvWorkFolder());
        m_file_path = folder;
        resolution_cur = 300;
        test.clear();
        ofdpath.clear();
        saver = new CSaveImage;
        saver->start();
    }
    // The thread is stopped and joined, failing after 10 seconds, before it is deleted. The
    // environment goes last because the saver works inside its home.
    void cleanup()
    {
        saver->stop();
        QVERIFY(brvJoin(saver, 10000));
        delete saver;
        delete env;
    }

    // Each pair is input then output. The pairs straddle both clipping edges: 58 gives 0 but 59
    // gives 2, and 197 gives 253 but 198 gives 255. Colour 128 maps to itself, while grey 113
    // already reaches 128.
    void toneTablesMatchTheirSinglePrecisionDefinition()
    {
        brvComputeToneTables();
        const QList<QPair<int, int>> color = {{58, 0}, {59, 2}, {76, 33}, {93, 64}, {110, 95}, {127, 126}, {128, 128}, {197, 253}, {198, 255}};
        for (auto [i, v] : color)
            QCOMPARE(arrGamma_color[i], v);
        const QList<QPair<int, int>> gray = {{31, 0}, {32, 2}, {113, 128}, {194, 253}, {195, 255}};
        for (auto [i, v] : gray)
            QCOMPARE(arrGamma_gray[i], v);
    }

    // Append-at-end mode on an empty table numbers pages from 1, and each mark equals the page's
    // number. The third signal argument is true only for the first page, because firstImage was
    // set just before it.
    void appendAtEndNamesAndRows()
    {
        configure(4, 0, false, SCANMODE_APPEND_END);
        firstImage = true;
        QSignalSpy spy(saver, &CSaveImage::scanAPage);
        greyPage();
        greyPage();
        QCOMPARE(spy.size(), 2);
        QCOMPARE(spy[0][0].toInt(), 1);
        QCOMPARE(spy[0][1].toString(), folder + "A0001.jpg");
        QCOMPARE(spy[0][2].toBool(), true);
        QCOMPARE(spy[1][0].toInt(), 2);
        QCOMPARE(spy[1][1].toString(), folder + "A0002.jpg");
        QCOMPARE(spy[1][2].toBool(), false);
        const auto r = rows();
        QCOMPARE(r.size(), 2);
        QCOMPARE(r[1].id, 2);
        QCOMPARE(r[1].mark, 2);
        QCOMPARE(r[1].path, folder);
        QCOMPARE(r[1].type, QStringLiteral("jpg"));
        QCOMPARE(r[1].resolution, 300);
        QVERIFY(QFileInfo::exists(folder + "A0002.jpg"));
    }

    // An empty A0005.jpg already exists. With overwrite off, the page gets the suffix -001 but
    // keeps mark 5. With overwrite on, the same number reuses A0005.jpg itself, and the non-zero
    // size shows the page replaced the empty file.
    void startNumberCollisionAndOverwrite()
    {
        QFile(folder + "A0005.jpg").open(QIODevice::WriteOnly);
        configure(4, 5, false, SCANMODE_APPEND_END);
        QSignalSpy spy(saver, &CSaveImage::scanAPage);
        greyPage();
        QCOMPARE(spy[0][1].toString(), folder + "A0005-001.jpg");
        QCOMPARE(rows()[0].mark, 5);
        configure(4, 5, true, SCANMODE_APPEND_END);
        greyPage();
        QCOMPARE(spy[1][1].toString(), folder + "A0005.jpg");
        QVERIFY(QFileInfo(folder + "A0005.jpg").size() > 0);
        QCOMPARE(rows()[1].mark, 5);
    }

    // A digit count of 0 gives "A-" and eight digits that differ between the two pages. The mark
    // still counts pages, so it is 2. With an empty prefix plus date and time, the name is eight
    // date digits, six time digits, and this third page's number in three digits.
    void randomAndDateTimeNames()
    {
        configure(0, 0, false, SCANMODE_APPEND_END);
        QSignalSpy spy(saver, &CSaveImage::scanAPage);
        greyPage();
        greyPage();
        QVERIFY(QRegularExpression("^A-\\d{8}\\.jpg$").match(QFileInfo(spy[0][1].toString()).fileName()).hasMatch());
        QVERIFY(spy[0][1] != spy[1][1]);
        QCOMPARE(rows()[1].mark, 2);
        configure(3, 0, false, SCANMODE_APPEND_END, -1, QString(), true, true);
        greyPage();
        QVERIFY(QRegularExpression("^\\d{8}\\d{6}003\\.jpg$").match(QFileInfo(spy[2][1].toString()).fileName()).hasMatch());
    }

    // Mode 0 rows insert before and mode 1 rows insert after; current is a zero-based row. In
    // "before page 4", current 3 is the row with mark 40. The new pages take mark 30, the mark of
    // the row in front. They are announced at 3 and 4 and are named A0030 and, on collision,
    // A0030-001. Before the first row the page takes that row's own mark, 10.
    void insertModes_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("current");
        QTest::addColumn<QList<int>>("positions");     // announced, per page
        QTest::addColumn<QList<int>>("marks");         // marks of the table in id order
        QTest::addColumn<QStringList>("names");        // file names of the new pages
        QTest::newRow("before page 4") << 0 << 3 << QList<int>{3, 4} << QList<int>{10, 20, 30, 30, 30, 40, 50} << QStringList{"A0030.jpg", "A0030-001.jpg"};
        QTest::newRow("before the first") << 0 << 0 << QList<int>{0} << QList<int>{10, 10, 20, 30, 40, 50} << QStringList{"A0010.jpg"};
        QTest::newRow("after the last") << 1 << 4 << QList<int>{5} << QList<int>{10, 20, 30, 40, 50, 50} << QStringList{"A0050.jpg"};
        QTest::newRow("before, no current row") << 0 << -1 << QList<int>{-1} << QList<int>{10, 10, 20, 30, 40, 50} << QStringList{"A0010.jpg"};
        QTest::newRow("after, no current row") << 1 << -1 << QList<int>{1} << QList<int>{10, 10, 20, 30, 40, 50} << QStringList{"A0010.jpg"};
        QTest::newRow("after page 2, two pages") << 1 << 1 << QList<int>{2, 3} << QList<int>{10, 20, 20, 20, 30, 40, 50} << QStringList{"A0020.jpg", "A0020-001.jpg"};
    }
    // One grey page is sent per expected position. The ids must run 1 to n without a gap, so an
    // inserted row pushes the later rows up, and the marks read in id order show where each page
    // went.
    void insertModes()
    {
        QFETCH(int, mode);
        QFETCH(int, current);
        QFETCH(QList<int>, positions);
        QFETCH(QList<int>, marks);
        QFETCH(QStringList, names);
        seedRows(5);
        configure(4, 0, false, SCANMODE(mode), current);
        QSignalSpy spy(saver, &CSaveImage::scanAPage);
        for (int i = 0; i < positions.size(); ++i)
            greyPage();
        QCOMPARE(spy.size(), positions.size());
        for (int i = 0; i < positions.size(); ++i) {
            QCOMPARE(spy[i][0].toInt(), positions[i]);
            QCOMPARE(QFileInfo(spy[i][1].toString()).fileName(), names[i]);
        }
        const auto r = rows();
        QList<int> got;
        for (int i = 0; i < r.size(); ++i) {
            QCOMPARE(r[i].id, i + 1);
            got << r[i].mark;
        }
        QCOMPARE(got, marks);
    }

    // The table has no row 2, or any row at all. So the page becomes row 1 with mark 1 and is
    // announced at 1, whatever current says.
    void emptyTableInInsertModeGivesFirstRow()
    {
        configure(4, 0, false, SCANMODE_INSERT_BEFORE, 2);
        QSignalSpy spy(saver, &CSaveImage::scanAPage);
        greyPage();
        QCOMPARE(spy[0][0].toInt(), 1);
        QCOMPARE(rows().size(), 1);
        QCOMPARE(rows()[0].mark, 1);
    }

    // Index 9 lies outside the named types and answers jpg. With test and ofdpath both set, index
    // 2 answers ofd instead of tiff, while index 5 stays doulayerofd. The page saved afterwards
    // still comes out as a jpg file with type jpg in its row.
    void fileTypeWords()
    {
        const QList<QPair<int, QString>> cases = {{0, "jpg"}, {1, "bmp"}, {2, "tiff"}, {3, "pdf"}, {4, "ofd"}, {5, "doulayerofd"}, {9, "jpg"}};
        for (auto [index, word] : cases) {
            saver->setfiletype(index);
            QCOMPARE(saver->fileTypeWord(), word);
        }
        test = "a";
        ofdpath = "b";
        saver->setfiletype(2);
        QCOMPARE(saver->fileTypeWord(), QStringLiteral("ofd"));
        saver->setfiletype(5);
        QCOMPARE(saver->fileTypeWord(), QStringLiteral("doulayerofd"));
        configure(4, 0, false, SCANMODE_APPEND_END);
        saver->SetImageConfig(false, 1, 0, false, 0, 300);
        QSignalSpy spy(saver, &CSaveImage::scanAPage);
        greyPage();
        QVERIFY(spy[0][1].toString().endsWith(".jpg"));
        QCOMPARE(rows()[0].type, QStringLiteral("jpg"));
    }

    // The subfolder "one/two" is made under folder, and the row's path ends in a slash. Each bad
    // subfolder (climbing out, absolute, or climbing out midway) still gets its page saved and
    // announced, but directly in folder, with one saveFailed signal each: three in all.
    void subfolders()
    {
        saver->SetFilenameFormat(true, QStringLiteral("one/two"), "A", false, false, 4, 0, false);
        saver->SetImageConfig(false, 0, 0, false, 0, 300);
        saver->setScanMode(SCANMODE_APPEND_END);
        QSignalSpy spy(saver, &CSaveImage::scanAPage);
        QSignalSpy failures(saver, &CSaveImage::saveFailed);
        greyPage();
        QCOMPARE(spy[0][1].toString(), folder + "one/two/A0001.jpg");
        QCOMPARE(rows()[0].path, folder + "one/two/");
        for (const QString bad : {"../escape", "/tmp/abs", "a/../../b"}) {
            saver->SetFilenameFormat(true, bad, "B", false, false, 4, 0, false);
            greyPage();
            QCOMPARE(QFileInfo(spy.last()[1].toString()).path() + "/", folder);
        }
        QCOMPARE(failures.size(), 3);
    }

    // A folder that does not exist: no signal, one failure, no row. Then another connection holds
    // the table exclusively. The page fails with the message that names the page table file, and
    // the image already written is not left in folder.
    void failuresLeaveTableAndFilesConsistent()
    {
        configure(4, 0, false, SCANMODE_APPEND_END);
        QSignalSpy spy(saver, &CSaveImage::scanAPage);
        pageFailures.clear();
        m_file_path = env->home() + "/missing/deeper/";
        greyPage();
        QCOMPARE(spy.size(), 0);
        QCOMPARE(pageFailures.size(), 1);
        QCOMPARE(rows().size(), 0);

        m_file_path = folder;
        {
            PageTable blocker;
            QVERIFY(blocker.open() && blocker.create());
            QVERIFY(blocker.exec("BEGIN EXCLUSIVE;"));
            sqlite3_busy_timeout(blocker.handle(), 0);
            QElapsedTimer t;
            t.start();
            greyPage();
            QVERIFY(blocker.exec("ROLLBACK;"));
        }
        QCOMPARE(spy.size(), 0);
        QCOMPARE(pageFailures.size(), 2);
        QCOMPARE(pageFailures[1], QStringLiteral("页面表被本程序的另一操作或其他程序占用（%1）").arg(brvPageTableFile()));
        QVERIFY(QDir(folder).entryList(QDir::Files).isEmpty());
    }

    // A page table that fails is named by what is known of the failure: a statement of the
    // connection's own still reading the table, another connection holding it past the wait
    // (this program's or another's: the locks cannot tell), a table file that is only to be
    // read, a table that may be written in a work folder that takes no file (the table's journal
    // cannot be made beside it). Each by the table's path and through the work folder held.
    void pageTableFailuresSayWhatIsKnown_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("held");
        // SQLite's codes for the fault: its journal is refused by a read-only folder, not to be
        // opened at all in a folder that refuses root too.
        QTest::addColumn<QList<int>>("codes");
        QTest::addColumn<QString>("reason");
        const struct {
            const char *fault;
            QList<int> codes;
            const char *reason;
        } cases[] = {
            {"a statement of its own reading", {SQLITE_LOCKED}, "页面表正被本程序的另一操作使用"},
            {"another connection holding it", {SQLITE_BUSY}, "页面表被本程序的另一操作或其他程序占用"},
            {"a file newer than SQLite writes", {SQLITE_READONLY}, "页面表为只读"},
            {"a file that may not be written", {SQLITE_READONLY}, "页面表为只读"},
            {"a work folder that takes no file", {SQLITE_READONLY, SQLITE_CANTOPEN}, "工作文件夹为只读，页面表无法写入"},
        };
        // All five faults run twice, by path and through the held work folder, giving ten rows.
        for (const bool held : {false, true}) {
            for (const auto &row : cases)
                QTest::addRow("%s, %s", row.fault, held ? "through the folder held" : "by its path")
                    << QString::fromLatin1(row.fault) << held << row.codes << QString::fromUtf8(row.reason);
        }
    }
    // With held set, the work-folder claim is taken first, so every PageTable below works through
    // the held folder. The setup writes two rows, so a reading statement has a row to stop on.
    void pageTableFailuresSayWhatIsKnown()
    {
        QFETCH(QString, fault);
        QFETCH(bool, held);
        QFETCH(QList<int>, codes);
        QFETCH(QString, reason);
        std::unique_ptr<WorkFolderLock> claim;
        if (held) {
            claim.reset(new WorkFolderLock);
            QCOMPARE(claim->take(), WorkFolderLock::Claim::Taken);
        }
        {
            PageTable setup;
            QVERIFY(setup.open() && setup.create());
            QVERIFY(setup.exec("INSERT INTO scanimage(path) VALUES('a'); INSERT INTO scanimage(path) VALUES('b');"));
        }
        std::unique_ptr<FaultOnTable> newer;
        std::unique_ptr<Unwritable> unwritable;
        if (fault == QLatin1String("a file newer than SQLite writes"))
            newer.reset(new FaultOnTable(TableFault::ReadOnly));
        else if (fault == QLatin1String("a file that may not be written"))
            unwritable.reset(new Unwritable(brvPageTableFile()));
        else if (fault == QLatin1String("a work folder that takes no file"))
            unwritable.reset(new Unwritable(brvWorkFolder()));
        // Stops the row when the helper could not make the file or folder unwritable, since the
        // change could then go through.
        QVERIFY2(!unwritable || unwritable->made(), "the file or folder could not be made unwritable");

        PageTable table;
        QVERIFY(table.open());
        PageTable other;
        sqlite3_stmt *reading = nullptr;
        // The guard finalizes the statement when the test function returns, including on an early
        // return from a failed check; when no statement was made the pointer stays null.
        const auto finish = qScopeGuard([&reading] { sqlite3_finalize(reading); });
        const char *change = "INSERT INTO scanimage(path) VALUES('c');";
        if (fault == QLatin1String("a statement of its own reading")) {
            // The SELECT is stepped once and left unfinished on the same connection. Dropping the
            // table from that connection is then refused with SQLITE_LOCKED. The other faults use
            // a plain insert as the change.
            QCOMPARE(sqlite3_prepare_v2(table.handle(), "SELECT * FROM scanimage;", -1, &reading, nullptr), SQLITE_OK);
            QCOMPARE(sqlite3_step(reading), SQLITE_ROW);
            change = "DROP TABLE scanimage;";
        } else if (fault == QLatin1String("another connection holding it")) {
            // A second connection holds an exclusive transaction, so the insert meets SQLITE_BUSY.
            QVERIFY(other.open() && other.exec("BEGIN EXCLUSIVE;"));
            // Told at once, not after the wait.
            sqlite3_busy_timeout(table.handle(), 0);
        }
        // Three checks in turn: the change must fail, the SQLite code must be one of those listed,
        // and lastError() must give the row's reason text.
        QVERIFY2(!table.exec(change), "the change went through");
        QVERIFY2(codes.contains(sqlite3_errcode(table.handle())), sqlite3_errmsg(table.handle()));
        QCOMPARE(table.lastError(), reason);
    }

    void colourPixelsToneTablesAndBorder_data()
    {
        QTest::addColumn<int>("correction");
        // Correction 0 maps 200, 100, 50 to 255, 76, 0; correction 1 maps them to 255, 107, 30.
        QTest::addColumn<QList<int>>("expected");     // outputs for the inputs 200, 100, 50
        QTest::newRow("text") << 0 << QList<int>{255, 76, 0};
        QTest::newRow("picture") << 1 << QList<int>{255, 107, 30};
    }
    void colourPixelsToneTablesAndBorder()
    {
        QFETCH(int, correction);
        QFETCH(QList<int>, expected);
        brvComputeToneTables();
        // 40 pixels take 120 bytes, so bpl 125 leaves five padding bytes of 0x11 per line. If the
        // writer read them as pixels, the colours in the middle would be off.
        const int w = 40, h = 30, bpl = w * 3 + 5;   // padded lines
        QByteArray src(bpl * h, char(0x11));
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                src[r * bpl + 3 * c] = char(200);
                src[r * bpl + 3 * c + 1] = char(100);
                src[r * bpl + 3 * c + 2] = char(50);
            }
        saver->SetImageConfig(false, 1, correction, true, 1, 254);   // 254 dpi, 1 mm: 10 pixels
        const QString path = folder + "c.bmp";
        QCOMPARE(saver->SaveImageFile_Autormgray(path.toUtf8().constData(), bpl, w, h, 24,
                                                  reinterpret_cast<unsigned char *>(src.data()), src.size()), 0);
        const QImage img(path);
        QCOMPARE(img.size(), QSize(w, h));
        // With w = 40 and h = 30, border pixels are rows 0 to 9 and 21 to 29, and columns 0 to 9
        // and 31 to 39. They must be black; every other pixel must carry the tone-mapped input.
        auto border = [&](int x, int y) { return y < 10 || y > h - 10 || x < 10 || x > w - 10; };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const QRgb p = img.pixel(x, y);
                if (border(x, y))
                    QCOMPARE(p & 0xffffff, 0u);
                else
                    QCOMPARE((QList<int>{qRed(p), qGreen(p), qBlue(p)}), expected);
            }
    }

    void greyPaddedLinesAreNotSheared()
    {
        brvComputeToneTables();
        // 13 pixels in 16-byte lines. A writer stepping 13 bytes per line would move the 255
        // diagonal three pixels per row, and the x == y check would catch it.
        const int w = 13, h = 7, bpl = 16;
        QByteArray src(bpl * h, char(0));
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                src[r * bpl + c] = char(c == r ? 255 : 128);
        saver->SetImageConfig(false, 2, 1, false, 5, 300);   // border ignored on grey pages
        const QString path = folder + "g.tiff";
        QCOMPARE(saver->SaveImageFile_Autormgray(path.toUtf8().constData(), bpl, w, h, 8,
                                                  reinterpret_cast<unsigned char *>(src.data()), src.size()), 0);
        const QImage img(path);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                QCOMPARE(qGray(img.pixel(x, y)), x == y ? 255 : 128);
    }

    void oneBitPages()
    {
        // Bits run from the most significant one, so 0x80 sets the leftmost pixel.
        const int w = 21, h = 12, bpl = 4;   // 21 pixels need 3 bytes; lines carry one more
        QByteArray src(bpl * h, char(0));
        for (int r = 0; r < h; ++r)
            src[r * bpl] = char(0x80);          // leftmost pixel black
        saver->SetImageConfig(false, 1, 0, false, 1, 254);
        const QString bmp = folder + "m.bmp";
        QCOMPARE(saver->SaveImageFile_Autormgray(bmp.toUtf8().constData(), bpl, w, h, 1,
                                                  reinterpret_cast<unsigned char *>(src.data()), src.size()), 0);
        QFile f(bmp);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray file = f.readAll();
        // 14 bytes of file header, 40 of info header and 8 of palette make 62, then 4 bytes per
        // row. Byte 28 holds the bits per pixel. The palette puts white first and black second, so
        // a set bit is black.
        QCOMPARE(file.size(), 62 + 4 * h);
        QCOMPARE(file.mid(0, 2), QByteArray("BM"));
        QCOMPARE(int(uchar(file[28])), 1);
        QCOMPARE(file.mid(54, 8), QByteArray("\xff\xff\xff\x00\x00\x00\x00\x00", 8));
        const QImage img(bmp);
        QCOMPARE(img.pixel(0, 5) & 0xffffff, 0u);
        QCOMPARE(img.pixel(1, 5) & 0xffffff, 0xffffffu);
        QCOMPARE(img.pixel(15, 0) & 0xffffff, 0xffffffu);   // no border on a 1-bit BMP

        const QString tiff = folder + "m.tiff";
        QCOMPARE(saver->SaveImageFile_Autormgray(tiff.toUtf8().constData(), bpl, w, h, 1,
                                                  reinterpret_cast<unsigned char *>(src.data()), src.size()), 0);
        FIBITMAP *dib = FreeImage_Load(FIF_TIFF, tiff.toUtf8().constData(), 0);
        QVERIFY(dib);
        // The 1-bit page is written to TIFF as 24-bit colour. That is how it can carry a white
        // border: 1 mm at 254 dpi is 10 pixels, which covers the black pixel at x = 0.
        QCOMPARE(FreeImage_GetBPP(dib), 24u);
        FreeImage_Unload(dib);
        const QImage t(tiff);
        QCOMPARE(t.pixel(15, 0) & 0xffffff, 0xffffffu);   // white border
        QCOMPARE(t.pixel(10, 5) & 0xffffff, 0xffffffu);
        QCOMPARE(t.pixel(0, 5) & 0xffffff, 0xffffffu);    // the black pixel lies in the border
    }

    // Byte-exact BMP output of a colour and a grey page: header, bottom-up rows, BGR order,
    // padding, and the resolution in pixels per metre (300 x 200 dpi).
    void bmpGoldenOutputs()
    {
        brvComputeToneTables();
        const int w = 7, h = 5;
        QByteArray colour(w * 3 * h, 0), grey(w * h, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int r, g, b;
                asymmetricPixel(x, y, r, g, b);
                colour[(y * w + x) * 3] = char(r);
                colour[(y * w + x) * 3 + 1] = char(g);
                colour[(y * w + x) * 3 + 2] = char(b);
                grey[y * w + x] = char(r + y * 10);
            }
        saver->SetImageConfig(false, 1, 0, false, 0, 300);
        saver->setPageResolution(300, 200);
        const int stride = 24;   // 21 bytes of pixels, padded to a multiple of four
        // File size 54 + 24 x 5 = 174, data offset 54, info size 40, and a positive height for
        // bottom-up rows. Then one plane, 24 bits, no compression and image size 0. The resolution
        // fields follow in pixels per metre: 300 / 0.0254 ≈ 11811 and 200 / 0.0254 ≈ 7874.
        const QByteArray header = QByteArray("BM") + le32(54 + stride * h) + le32(0) + le32(54) + le32(40)
            + le32(w) + le32(h) + QByteArray("\x01\x00\x18\x00", 4) + le32(0) + le32(0)
            + le32(11811) + le32(7874) + le32(0) + le32(0);
        QByteArray colourPixels, greyPixels;
        for (int y = h - 1; y >= 0; --y) {
            QByteArray c, g;
            for (int x = 0; x < w; ++x) {
                int r, gg, b;
                asymmetricPixel(x, y, r, gg, b);
                c += char(arrGamma_color[b]);
                c += char(arrGamma_color[gg]);
                c += char(arrGamma_color[r]);
                // The 8-bit grey page is expected as 24-bit pixels: three equal bytes, taken
                // through the colour tone table, with the same header as the colour page.
                const char v = char(arrGamma_color[uchar(grey[y * w + x])]);
                g += QByteArray(3, v);
            }
            colourPixels += c + QByteArray(stride - c.size(), 0);
            greyPixels += g + QByteArray(stride - g.size(), 0);
        }
        QCOMPARE(write("colour.bmp", colour, w * 3, w, h, 24), header + colourPixels);
        QCOMPARE(write("grey.bmp", grey, w, w, h, 8), header + greyPixels);

        // The own 1-bit writer: rows bottom-up, each padded to four bytes.
        const QByteArray mono("\xc0\x80\x40\x20\x10", 5);   // one byte per line, 7 pixels
        // File size 62 + 20 = 82, offset 62, 1 bit per pixel, and image size 4 x h = 20, followed
        // by the white-then-black palette.
        const QByteArray monoHeader = QByteArray("BM") + le32(62 + 4 * h) + le32(0) + le32(62) + le32(40)
            + le32(w) + le32(h) + QByteArray("\x01\x00\x01\x00", 4) + le32(0) + le32(4 * h)
            + le32(11811) + le32(7874) + le32(0) + le32(0) + QByteArray("\xff\xff\xff\x00\x00\x00\x00\x00", 8);
        QByteArray monoRows;
        // Each source line is one byte (bpl 1). It is written unchanged with three zero bytes
        // after it, bottom line first.
        for (int y = h - 1; y >= 0; --y)
            monoRows += mono.mid(y, 1) + QByteArray(3, 0);
        QCOMPARE(write("mono.bmp", mono, 1, w, h, 1), monoHeader + monoRows);
    }

    // JPEG and TIFF pages decoded: TIFF pixel for pixel, JPEG near the centre of each quadrant
    // of a picture whose four quadrants differ. Both record 300 x 200 dpi.
    void jpegAndTiffDecoded()
    {
        brvComputeToneTables();
        saver->SetImageConfig(false, 0, 0, false, 0, 300);
        saver->setPageResolution(300, 200);
        const int w = 7, h = 5;
        QByteArray small(w * 3 * h, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int r, g, b;
                asymmetricPixel(x, y, r, g, b);
                small[(y * w + x) * 3] = char(r);
                small[(y * w + x) * 3 + 1] = char(g);
                small[(y * w + x) * 3 + 2] = char(b);
            }
        QVERIFY(!write("small.tiff", small, w * 3, w, h, 24).isEmpty());
        const QImage tiff(folder + "small.tiff");
        QCOMPARE(tiff.size(), QSize(w, h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int r, g, b;
                asymmetricPixel(x, y, r, g, b);
                // TIFF is lossless, so each pixel must equal the tone-mapped input exactly.
                QCOMPARE(tiff.pixel(x, y) & 0xffffff,
                         qRgb(arrGamma_color[r], arrGamma_color[g], arrGamma_color[b]) & 0xffffff);
            }
        TIFF *t = TIFFOpen((folder + "small.tiff").toUtf8().constData(), "r");
        QVERIFY(t);
        float xres = 0, yres = 0;
        uint16_t unit = 0;
        TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres);
        TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres);
        // The defaulted read still yields a unit when the tag is absent; the TIFF default unit is
        // also inches.
        TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
        TIFFClose(t);
        QCOMPARE(unit, uint16_t(RESUNIT_INCH));
        QVERIFY2(qAbs(xres - 300) < 0.05 && qAbs(yres - 200) < 0.05, qPrintable(QStringLiteral("%1 x %2").arg(xres).arg(yres)));

        const int qw = 64, qh = 48;
        const QRgb quadrant[4] = {qRgb(230, 40, 40), qRgb(40, 230, 40), qRgb(40, 40, 230), qRgb(200, 200, 60)};
        QByteArray big(qw * 3 * qh, 0);
        for (int y = 0; y < qh; ++y)
            for (int x = 0; x < qw; ++x) {
                // Index 0 is top-left, 1 top-right, 2 bottom-left and 3 bottom-right.
                const QRgb c = quadrant[(y >= qh / 2) * 2 + (x >= qw / 2)];
                big[(y * qw + x) * 3] = char(qRed(c));
                big[(y * qw + x) * 3 + 1] = char(qGreen(c));
                big[(y * qw + x) * 3 + 2] = char(qBlue(c));
            }
        const QByteArray jpeg = write("big.jpg", big, qw * 3, qw, qh, 24);
        QCOMPARE(jpeg.mid(6, 5), QByteArray("JFIF\0", 5));
        // In the JFIF APP0 segment, byte 13 is the unit (1 = dots per inch). Bytes 14–15 and 16–17
        // are the big-endian densities: 0x012c = 300 and 0x00c8 = 200.
        QCOMPARE(jpeg.mid(13, 5), QByteArray("\x01\x01\x2c\x00\xc8", 5));   // dots per inch, 300, 200
        const QImage decoded(folder + "big.jpg");
        QCOMPARE(decoded.size(), QSize(qw, qh));
        for (int q = 0; q < 4; ++q) {
            // Samples each quadrant at its centre: x = 16 or 48 and y = 12 or 36. JPEG loss there
            // is allowed up to 8 per channel.
            const QRgb got = decoded.pixel((q % 2) * qw / 2 + qw / 4, (q / 2) * qh / 2 + qh / 4);
            const QRgb want = quadrant[q];
            for (auto [a, b] : {std::pair{qRed(got), arrGamma_color[qRed(want)]},
                                std::pair{qGreen(got), arrGamma_color[qGreen(want)]},
                                std::pair{qBlue(got), arrGamma_color[qBlue(want)]}})
                QVERIFY2(qAbs(a - b) <= 8, qPrintable(QStringLiteral("quadrant %1: %2 for %3").arg(q).arg(a).arg(b)));
        }
    }

    void linesShorterThanTheirPixelsAreRefused()
    {
        QByteArray src(100, char(7));
        // Ten pixels need 30 bytes at 24 bits, 10 at 8 bits and 2 at 1 bit; each bpl given is one
        // short. The 100-byte buffer covers bpl x 3 in every case, so only the line length can
        // cause the refusal, and no file may be created.
        for (auto [bpp, bpl] : {std::pair{24, 29}, std::pair{8, 9}, std::pair{1, 1}}) {
            const QString path = folder + QStringLiteral("short-%1.bmp").arg(bpp);
            QCOMPARE(saver->SaveImageFile_Autormgray(path.toUtf8().constData(), bpl, 10, 3, bpp,
                                                      reinterpret_cast<unsigned char *>(src.data()), src.size()), -1);
            QVERIFY(!QFileInfo::exists(path));
        }
    }

    // The disk fills just before the last bytes of a page file, which FreeImage would keep in
    // its stream until the close and report the cut file as written: the writer fails with the
    // system's error number.
    void aWriteLostAtCloseFailsThePage()
    {
        // Random bytes from a fixed seed compress poorly and give the same file size on every run.
        // The size must not be a multiple of 4096, so that rounding down cuts off its last bytes.
        QByteArray noise(300 * 300, '\0');
        std::mt19937 random(3);
        for (char &byte : noise)
            byte = char(random());
        QVERIFY(!write("whole.jpg", noise, 300, 300, 300, 8).isEmpty());
        const qint64 size = QFileInfo(folder + "whole.jpg").size();
        QVERIFY(size % 4096 != 0);
        QByteArray written;
        {
            // The limit is the size rounded down to 4096. A 70000-byte file, for example, gets
            // 69632, so its last 368 bytes cannot be written. A write past the file-size limit
            // fails with EFBIG.
            FileSizeLimit cut(rlim_t(size - size % 4096));
            QVERIFY(cut.isLowered());
            written = write("lost.jpg", noise, 300, 300, 300, 8);
        }
        QVERIFY(written.isEmpty());
        QCOMPARE(saver->lastWriteError(), EFBIG);
    }

    // A page that fails leaves no row and no file, not even a hidden one, and the next page of
    // the job lands where the failed one would have.
    void aFailedPageLeavesNothingAndKeepsThePosition()
    {
        seedRows(5);
        // Five seeded rows and append-after at row 1. The first page's bpl of 4 is below its width
        // of 8, so the writer refuses it.
        configure(4, 0, false, SCANMODE_APPEND_AFTER, 1);
        const QStringList before = allFiles();
        QSignalSpy spy(saver, &CSaveImage::scanAPage);
        pageFailures.clear();
        handOver(grey8(8, 4, 4), QByteArray(16, char(100)));   // lines shorter than their pixels
        QCOMPARE(pageFailures.size(), 1);
        QCOMPARE(spy.size(), 0);
        QCOMPARE(allFiles(), before);
        QCOMPARE(rows().size(), 5);
        greyPage();
        QCOMPARE(spy.size(), 1);
        // The refused page changed nothing, so the next page goes where it would have: announced
        // at 2, stored as the third row by id. The row's filename column is the full announced
        // path.
        QCOMPARE(spy[0][0].toInt(), 2);
        QCOMPARE(rows()[2].filename, spy[0][1].toString());
        QStringList after = QStringList(before) << QFileInfo(spy[0][1].toString()).fileName();
        after.sort();
        QCOMPARE(allFiles(), after);
    }

    // With overwrite on, a page whose row cannot be recorded leaves the file that an earlier
    // row names as it was.
    void overwriteKeepsTheEarlierFileWhenTheRowFails()
    {
        configure(4, 5, true, SCANMODE_APPEND_END);
        QSignalSpy spy(saver, &CSaveImage::scanAPage);
        pageFailures.clear();
        greyPage();
        QCOMPARE(spy.size(), 1);
        QFile first(folder + "A0005.jpg");
        QVERIFY(first.open(QIODevice::ReadOnly));
        const QByteArray kept = first.readAll();
        first.close();
        configure(4, 5, true, SCANMODE_APPEND_END);
        {
            PageTable blocker;
            QVERIFY(blocker.open() && blocker.create());
            QVERIFY(blocker.exec("BEGIN EXCLUSIVE;"));
            // The same number with overwrite on aims this page at A0005.jpg while the table is
            // held. The old content must survive, and the listing, hidden files included, must
            // show no temporary left over.
            handOver(grey8(8, 4, 8), QByteArray(32, char(220)));
            QVERIFY(blocker.exec("ROLLBACK;"));
        }
        QCOMPARE(pageFailures.size(), 1);
        QCOMPARE(rows().size(), 1);
        QVERIFY(first.open(QIODevice::ReadOnly));
        QCOMPARE(first.readAll(), kept);
        QCOMPARE(allFiles(), QStringList{"A0005.jpg"});
    }

    // A page that cannot be renamed into place (its name is taken by a folder) leaves no row
    // and no temporary file.
    void aPageThatCannotBeRenamedIntoPlaceLeavesNoRow()
    {
        configure(4, 5, true, SCANMODE_APPEND_END);
        // A folder with a child now takes the page's name, so renaming the temporary file onto it
        // fails. The folder itself is not listed among files, so the listing must be empty.
        QVERIFY(QDir(folder).mkpath(QStringLiteral("A0005.jpg/inside")));
        QSignalSpy spy(saver, &CSaveImage::scanAPage);
        pageFailures.clear();
        greyPage();
        QCOMPARE(pageFailures.size(), 1);
        QCOMPARE(spy.size(), 0);
        QCOMPARE(rows().size(), 0);
        QCOMPARE(allFiles(), QStringList());
        greyPage();
        QCOMPARE(pageFailures.size(), 2);
        QCOMPARE(rows().size(), 0);
    }

    // A run killed while it writes a page leaves the page's hidden temporary file, named with
    // its process id; the first page of the next job into that folder removes it, and keeps
    // the temporary files of processes that still run.
    void temporaryPagesOfKilledRunsGo()
    {
        QStringList leftovers;
        qint64 killedPid = 0;
        // Each attempt starts the helper and waits until a .brvpage file appears or the helper
        // ends, then kills it. It retries, up to 50 times, when the kill landed while no temporary
        // file existed.
        for (int attempt = 0; attempt < 50 && leftovers.isEmpty(); ++attempt) {
            QProcess run;
            run.setProcessChannelMode(QProcess::ForwardedChannels);
            run.start(QCoreApplication::applicationDirPath() + "/savepages_until_killed", {folder});
            QVERIFY(run.waitForStarted(10000));
            killedPid = run.processId();
            QVERIFY(QTest::qWaitFor([&] {
                return !allFiles().filter(QRegularExpression("^\\.brvpage")).isEmpty()
                    || run.state() == QProcess::NotRunning;
            }, 120000));
            run.kill();
            QVERIFY(run.waitForFinished(10000));
            QCOMPARE(run.exitStatus(), QProcess::CrashExit);
            leftovers = allFiles().filter(QRegularExpression("^\\.brvpage"));
        }
        QCOMPARE(leftovers.size(), 1);
        QVERIFY2(leftovers[0].startsWith(QStringLiteral(".brvpage-%1-").arg(killedPid)), qPrintable(leftovers[0]));

        QProcess running;
        running.start("sleep", {"30"});
        QVERIFY(running.waitForStarted(10000));
        // The temporaries to keep: one named with the pid of a running sleep, one with this test's
        // own pid, and one with no pid in its name. Only the killed run's file may go.
        const QStringList kept = {QStringLiteral(".brvpage-%1-12345678.jpg").arg(running.processId()),
                                  QStringLiteral(".brvpage-%1-12345678.bmp").arg(QCoreApplication::applicationPid()),
                                  QStringLiteral(".brvpage-Ab12Cd.jpg")};
        for (const QString &name : kept)
            QVERIFY(QFile(folder + name).open(QIODevice::WriteOnly));
        configure(4, 0, false, SCANMODE_APPEND_END);
        // Marks the next page as the first of a job, which is when leftovers in the folder are
        // cleared.
        firstImage = true;
        greyPage();
        running.kill();
        running.waitForFinished(10000);
        QVERIFY(!QFile::exists(folder + leftovers[0]));
        for (const QString &name : kept)
            QVERIFY2(QFile::exists(folder + name), qPrintable(name));
    }

    void formatsFromNamesOnSeveralThreads()
    {
        // The saver, the export and the viewer ask at once; every answer is its own name's.
        const std::pair<const char *, FREE_IMAGE_FORMAT> names[] = {
            {"/a/p.jpg", FIF_JPEG}, {"/a/p.bmp", FIF_BMP}, {"/a/p.tif", FIF_TIFF}, {"/a/p.png", FIF_PNG}};
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        // Four threads make 2000 lookups each, offset by t, so different formats are asked for at
        // the same moment. Any mismatch is counted.
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t]() {
                for (int i = 0; i < 2000; ++i) {
                    const auto &name = names[(t + i) % 4];
                    if (brvFormatFromFileName(name.first) != name.second)
                        ++wrong;
                }
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        QCOMPARE(wrong.load(), 0);
    }

    void mkMutiDirMakesEveryLevel()
    {
        const QString path = env->home() + "/x/y/z/";
        // The path comes back unchanged. A second call on a folder that now exists gives the same
        // answer.
        QCOMPARE(mkMutiDir(path), path);
        QVERIFY(QDir(path).exists());
        QCOMPARE(mkMutiDir(path), path);
    }

    void stopFinishesThePageItHolds()
    {
        configure(4, 0, false, SCANMODE_APPEND_END);
        QSignalSpy spy(saver, &CSaveImage::scanAPage);
        // The page is placed in the shared globals under the save mutex without waking the saver's
        // condition. stop() must still make the saver save it before the thread ends.
        auto *buffer = static_cast<unsigned char *>(calloc(32, 1));
        {
            BrvLocker lock(&scan_mutex_save);
            data = buffer;
            params = grey8(8, 4, 8);
            totalsize = 32;
            pagefolder = m_file_path;
            pageReady = true;
        }
        saver->stop();
        QVERIFY(brvJoin(saver, 10000));
        QCOMPARE(spy.size(), 1);
        // This wait returns once the saver has posted the semaphore for the page; saveimageend
        // must be set by then.
        sem_wait(&mutex);
        QVERIFY(saveimageend);
    }
};

QTEST_MAIN(PageSaverTest)
#include "tst_pagesaver.moc"
