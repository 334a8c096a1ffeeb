// Export naming and folder rules: rand8 and the default name, the folder maker, the export
// folder checks and the first free serial name.
#include "ExportNaming.h"
#include "FileRefusal.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

// Tests of the export naming helpers; every test works in the one temporary folder, which cleanup
// empties between test functions.
class TestExportNaming : public QObject
{
    Q_OBJECT

private:
    // The single folder every test writes into; initTestCase stops the run when it could not be
    // made.
    QTemporaryDir m_dir;

    // Joins with one "/", so a data row's "file/sub" lands below the temporary folder.
    QString path(const QString &name) const { return m_dir.path() + "/" + name; }

    // Makes an empty file, or empties an existing one, and fails the current test when it cannot
    // be opened for writing; the file closes when f leaves scope.
    void touch(const QString &file)
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // Removing the folder and making it again clears every file and made level a test left behind,
    // so each row starts from an empty folder.
    void cleanup()
    {
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
    }

    void rand8GivesEightDigitsThatVaryWithinASecond()
    {
        QSet<QString> seen;
        // Twenty draws; needing more than fifteen distinct values allows at most four repeats, so
        // chance collisions among eight-digit values do not fail the test.
        for (int i = 0; i < 20; ++i) {
            const QString digits = rand8();
            QVERIFY2(QRegularExpression("^[0-9]{8}$").match(digits).hasMatch(), qPrintable(digits));
            seen << digits;
        }
        // Reseeding from the clock made every name of one second the same.
        QVERIFY(seen.size() > 15);
    }

    void defaultNameIsDateTimeAndRandomDigits()
    {
        // The date and time fix the first fifteen characters as 20260309-170502; a dash and eight
        // random digits give 15 + 1 + 8 = 24.
        const QString name = brvDefaultExportName(QDateTime(QDate(2026, 3, 9), QTime(17, 5, 2)));
        QCOMPARE(name.size(), 24);
        QVERIFY2(QRegularExpression("^20260309-170502-[0-9]{8}$").match(name).hasMatch(), qPrintable(name));
    }

    void folderMaker_data()
    {
        QTest::addColumn<QString>("relative"); // below the temporary folder; "" for the cases below
        QTest::addColumn<QString>("absolute");
        QTest::addColumn<bool>("madeAsAsked");
        QTest::addColumn<bool>("existsAfter");
        // "." in the absolute column stands for the temporary folder itself, as folderMaker
        // resolves it.
        QTest::newRow("existing folder") << "" << "." << true << true;
        QTest::newRow("two missing levels with final slash") << "new/sub/" << "" << true << true;
        QTest::newRow("three missing levels") << "a/b/c" << "" << true << true;
        QTest::newRow("doubled slash") << "x//y" << "" << true << true;
        // A relative path and a folder that cannot be made below the root both come back as an
        // empty string, and no folder appears.
        QTest::newRow("relative path") << "" << "relative/folder" << false << false;
        QTest::newRow("missing folder below the root") << "" << "/brvscan-no-such-folder" << false << false;
        // Here the returned string equals the asked path although nothing can be made below the
        // regular file "file", so madeAsAsked and existsAfter part ways.
        QTest::newRow("below a regular file") << "file/sub" << "" << true << false;
    }

    void folderMaker()
    {
        QFETCH(QString, relative);
        QFETCH(QString, absolute);
        QFETCH(bool, madeAsAsked);
        QFETCH(bool, existsAfter);
        // Every row gets the regular file "file", so the row asking for a folder below it finds
        // one there.
        touch(path("file"));
        // An empty relative column picks the absolute one, with "." mapped to the temporary
        // folder; otherwise the relative path is taken below the temporary folder.
        const QString asked = relative.isEmpty() ? (absolute == "." ? m_dir.path() : absolute) : path(relative);
        const QString made = mkMutiDir_1(asked);
        // The returned string must equal the input exactly, so a path with a final slash or a
        // doubled slash has to come back unchanged.
        QCOMPARE(made == asked, madeAsAsked);
        if (!madeAsAsked)
            QVERIFY(made.isEmpty());
        // Checked apart from the return value: whether a folder exists on disk after the call.
        QCOMPARE(QFileInfo(asked).isDir(), existsAfter);
    }

    void exportFolderChecks_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("message");
        // The one message expected for every folder that cannot be made or written into.
        const QString invalid = "无效路径或没有写入权限，请重新选择文件保存路径";
        QTest::newRow("empty") << "" << "请先设置需要保存的路径";
        // "@" is replaced by the temporary folder's path before the check; an empty expected
        // message means the folder is accepted.
        QTest::newRow("existing") << "@/" << "";
        QTest::newRow("made level by level") << "@/new/sub/" << "";
        QTest::newRow("below a regular file") << "@/file/sub/" << invalid;
        QTest::newRow("relative") << "nowhere/export" << invalid;
    }

    void exportFolderChecks()
    {
        QFETCH(QString, folder);
        QFETCH(QString, message);
        touch(path("file"));
        folder.replace("@", m_dir.path());
        QCOMPARE(brvExportFolderProblem(folder), message);
        // An accepted folder must exist afterwards, so the check itself makes the missing levels.
        if (message.isEmpty())
            QVERIFY(QFileInfo(folder).isDir());
    }

    void unwritableFolderIsRefused()
    {
        QVERIFY(QDir().mkpath(path("locked")));
        const Unwritable locked(path("locked"));
        QVERIFY2(locked.made(), "the folder could not be made unwritable");
        // Both the unwritable folder and a missing folder below it are refused with the same
        // message, and the missing one must not be made.
        QCOMPARE(brvExportFolderProblem(path("locked")), QString("无效路径或没有写入权限，请重新选择文件保存路径"));
        QCOMPARE(brvExportFolderProblem(path("locked/new")), QString("无效路径或没有写入权限，请重新选择文件保存路径"));
        QVERIFY(!QFileInfo::exists(path("locked/new")));
    }

    void serialFormat_data()
    {
        QTest::addColumn<int>("digits");
        QTest::addColumn<QString>("format");
        // Zero digits give an empty format, meaning no serial; otherwise a zero-padded printf
        // field as wide as the digit count.
        QTest::newRow("none") << 0 << "";
        QTest::newRow("one") << 1 << "%01d";
        QTest::newRow("four") << 4 << "%04d";
        QTest::newRow("ten") << 10 << "%010d";
    }

    void serialFormat()
    {
        QFETCH(int, digits);
        QFETCH(QString, format);
        QCOMPARE(brvSerialFormat(digits), format);
    }

    void firstFreeName_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<int>("digits");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("name"); // without the folder; empty when none is free
        QTest::newRow("first") << QStringList() << "File" << 4 << "" << "File0001";
        QTest::newRow("after two taken") << QStringList({"File0001.pdf", "File0002.pdf"}) << "File" << 4 << "" << "File0003";
        // Serials are tried from 1 upward, so the free 0001 is chosen before anything after the
        // taken 0002.
        QTest::newRow("gap is used") << QStringList({"File0002.pdf"}) << "File" << 4 << "" << "File0001";
        // Only a .pdf file counts as taken; the TIFF of the same serial does not block it.
        QTest::newRow("other extension does not count") << QStringList({"File0001.tiff"}) << "File" << 4 << "" << "File0001";
        // The suffix follows the serial: a01_x.pdf is taken, so the answer is a02_x.
        QTest::newRow("suffix") << QStringList({"a01_x.pdf"}) << "a" << 2 << "_x" << "a02_x";
        // With serials 1 to 9 taken at one digit, 10 still comes back, since a printf width is
        // only a minimum.
        QTest::newRow("beyond the digits") << QStringList({"F1.pdf", "F2.pdf", "F3.pdf", "F4.pdf", "F5.pdf", "F6.pdf", "F7.pdf", "F8.pdf", "F9.pdf"})
                                           << "F" << 1 << "" << "F10";
        QTest::newRow("no serial, free") << QStringList() << "Scan" << 0 << "_end" << "Scan_end";
        // Without a serial the prefix plus suffix is the only candidate; once Scan.pdf exists
        // nothing is free.
        QTest::newRow("no serial, taken") << QStringList({"Scan.pdf"}) << "Scan" << 0 << "" << "";
    }

    void firstFreeName()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, prefix);
        QFETCH(int, digits);
        QFETCH(QString, suffix);
        QFETCH(QString, name);
        for (const QString &file : existing)
            touch(path(file));
        // The folder as the folder chooser gives it, with its final "/".
        const QString folder = m_dir.path() + "/";
        const ExportFreeName free = brvFirstFreeExportName(folder, prefix, digits, suffix);
        if (name.isEmpty()) {
            QVERIFY(free.name.isEmpty());
            QVERIFY(free.file.isEmpty());
            // A taken name leaves name and file empty, and the message holds the text 已存在.
            QVERIFY(free.message.contains("已存在"));
        } else {
            // Both are built as folder + "/" + name, so with the folder's final "/" the expected
            // strings hold a doubled slash; the absolute-path comparison below checks they still
            // name the file in the temporary folder.
            QCOMPARE(free.name, folder + "/" + name);
            QCOMPARE(free.file, folder + "/" + name + ".pdf");
            QVERIFY(free.message.isEmpty());
            QCOMPARE(QFileInfo(free.file).absoluteFilePath(), QFileInfo(path(name + ".pdf")).absoluteFilePath());
        }
    }
};

QTEST_GUILESS_MAIN(TestExportNaming)
#include "tst_export_naming.moc"
