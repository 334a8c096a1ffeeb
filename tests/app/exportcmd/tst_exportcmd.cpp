// The main window's export commands on real page files: the first free name of an export of
// all pages, the folder messages, the after-export choices, a cancelled export and the save of
// a pending edit before an export.
#include "FileSizeLimit.h"
#include "ModalAnswerer.h"
#include "PageTable.h"
#include "ProgressDialog.h"
#include "SelFormatOutput.h"
#include "SetParam.h"
#include "globals.h"
#include "scaner.h"
#include "ui_scaner.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTranslator>
#include <QtTest>
#include <atomic>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

// Fills a save dialog as a user does: its folder, its kind and a name typed into its name field.
static void typeInto(QFileDialog *dialog, const QString &folder, const QString &name, const QString &filter)
{
    dialog->setDirectory(folder);
    dialog->selectNameFilter(filter);
    auto *edit = dialog->findChild<QLineEdit *>("fileNameEdit");
    QVERIFY(edit);
    edit->setText(name);
    static_cast<QDialog *>(dialog)->accept();
}

// Answers the save dialog with a typed name the first time it shows and closes it every later
// time, counting how often it showed: a refused name brings the dialog back.
struct SaveDialogTyper {
    QTimer timer;
    int shown = 0;
    SaveDialogTyper(const QString &folder, const QString &name, const QString &filter)
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this, folder, name, filter] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            if (++shown > 1)
                dialog->reject();
            else
                typeInto(dialog, folder, name, filter);
        });
        timer.start();
    }
};

class ExportCommandTest : public QObject
{
    Q_OBJECT
    TestEnvironment *env = nullptr;
    scaner *window = nullptr;
    QString pages;

    // Page files with their rows and list items, as a scan leaves them; in `pages` unless
    // another folder is given.
    void addPages(int n, QString folder = QString())
    {
        if (folder.isEmpty())
            folder = pages;
        QDir().mkpath(brvWorkFolder());
        PageTable table;
        QVERIFY(table.open() && table.create());
        for (int i = 1; i <= n; ++i) {
            const QString path = folder + QStringLiteral("p%1.jpg").arg(i);
            QImage image(40, 30, QImage::Format_RGB32);
            image.fill(QColor(10 * i, 100, 200));
            QVERIFY(image.save(path));
            sqlite3_stmt *stmt = nullptr;
            QCOMPARE(sqlite3_prepare_v2(table.handle(), "insert into scanimage(path,filename,type,resolution,mark) values(?,?,'jpg',300,?)", -1, &stmt, nullptr), SQLITE_OK);
            const QByteArray folderText = folder.toUtf8(), file = path.toUtf8();
            sqlite3_bind_text(stmt, 1, folderText.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(stmt, 2, file.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(stmt, 3, i);
            QCOMPARE(sqlite3_step(stmt), SQLITE_DONE);
            sqlite3_finalize(stmt);
            window->add_listweight(i, path, false);
        }
    }
    void exportSettings(const QString &folder, int afterExport, int digits = 4)
    {
        window->getsetparam()->findChild<QCheckBox *>("saveas_recheck")->setChecked(false);
        window->getsetparam()->setExportFormat("File", digits, QString(), folder, afterExport);
    }
    ProgressDialog *progress() const { return window->findChild<ProgressDialog *>(); }
    // Waits until the export has ended and its end handling (1.5 s of timers) has run; an
    // export that never ends fails the test.
    void waitForExportEnd(int expectedShowFalse)
    {
        QVERIFY(waitUntil([&] { return showFalse >= expectedShowFalse && !progress()->runEnding(); }));
    }
    // Answers the save dialog of an export of selected pages with `file` and the kind `filter`.
    void answerSaveDialog(const QString &file, const QString &filter)
    {
        QTimer::singleShot(200, [file, filter] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            dialog->selectNameFilter(filter);
            dialog->selectFile(file);
            static_cast<QDialog *>(dialog)->accept();
        });
    }
    // Answers the save dialog by typing `name` into its name field in `folder`, as a user does.
    void typeIntoSaveDialog(const QString &folder, const QString &name, const QString &filter)
    {
        QTimer::singleShot(200, [folder, name, filter] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            typeInto(dialog, folder, name, filter);
        });
    }
    // Everything handed to the export thread before runs ahead of this export of no pages, so
    // once it has ended no earlier export is still to come. It writes nothing and ends silently.
    void drainExportThread()
    {
        SelFormatOutput *thread = window->getexportthread();
        const QString nothing = env->home() + "/nothing.pdf";
        bool ended = false;
        const QMetaObject::Connection end = connect(thread, &SelFormatOutput::progress_convert_show, this,
                                                    [&](bool show, int) {
                                                        ended = ended || (!show && thread->lastExport().file == nothing);
                                                    });
        thread->setNameFilter(SelFormatOutput::pdfFilter());
        thread->setOutputFile(nothing);
        thread->setWidgetItem({});
        const bool drained = waitUntil([&] { return ended && !progress()->runEnding(); });
        disconnect(end);
        QVERIFY(drained);
        QVERIFY(!QFileInfo::exists(nothing));
    }
    static QByteArray contents(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    int showFalse = 0;
    // Holds the export thread at its first page, inside the progress dialog's modal loop, until
    // `release` is set.
    QMetaObject::Connection holdExportAtFirstPage(std::atomic<bool> &release)
    {
        return connect(window->getexportthread(), &SelFormatOutput::progress_convert_imagename, this,
                       [&release](const QString &) {
                           while (!release)
                               QThread::msleep(5);
                       }, Qt::DirectConnection);
    }
    static void clickYes(QMessageBox *box)
    {
        for (QAbstractButton *b : box->buttons())
            if (b->text() == "是")
                b->click();
    }

private slots:
    void initTestCase()
    {
        Q_INIT_RESOURCE(resources);
        env = new TestEnvironment;
        pages = env->home() + "/pages/";
        QDir().mkpath(pages);
        window = new scaner;
        connect(window->getexportthread(), &SelFormatOutput::progress_convert_show, this, [this](bool show, int) { showFalse += !show; });
    }
    void init()
    {
        window->brv_ClearList(BRV_DELETE_FROM_LIST);
        showFalse = 0;
    }
    void cleanupTestCase()
    {
        window->stopWorkers();
    }

    void allPagesTakeTheFirstFreeSerialName()
    {
        const QString out = env->home() + "/exp/";
        QDir().mkpath(out);
        QFile(out + "File0001.pdf").open(QIODevice::WriteOnly);
        QFile(out + "File0002.pdf").open(QIODevice::WriteOnly);
        addPages(3);
        exportSettings(out, 0);
        window->exportImageAsOfdAndPdf(BRV_IMAGE_MULTI_PDF);
        waitForExportEnd(1);
        QVERIFY(QFileInfo(out + "File0003.pdf").size() > 0);
        window->exportImageAsOfdAndPdf(BRV_IMAGE_MULTI_PDF);
        waitForExportEnd(2);
        QVERIFY(QFileInfo::exists(out + "File0004.pdf"));
        QCOMPARE(window->form()->listWidget->count(), 3);
    }

    void folderMessages_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << QString() << "请先设置需要保存的路径";
        QTest::newRow("not writable") << "/proc/sys/" << "无效路径或没有写入权限，请重新选择文件保存路径";
        QTest::newRow("relative") << "relative/folder/" << "无效路径或没有写入权限，请重新选择文件保存路径";
        QTest::newRow("below a file") << "/etc/hostname/sub/" << "无效路径或没有写入权限，请重新选择文件保存路径";
    }
    void folderMessages()
    {
        QFETCH(QString, folder);
        QFETCH(QString, message);
        addPages(1);
        exportSettings(folder, 0);
        ModalAnswerer answer("OK");
        window->exportImageAsOfdAndPdf(BRV_IMAGE_MULTI_PDF);
        QCOMPARE(answer.seen.size(), 1);
        QCOMPARE(answer.seen[0].text, message);
        QCOMPARE(showFalse, 0);
    }

    void missingFolderLevelsAreMade()
    {
        const QString out = env->home() + "/new/sub/";
        addPages(1);
        exportSettings(out, 0);
        window->exportImageAsOfdAndPdf(BRV_IMAGE_MULTI_PDF);
        waitForExportEnd(1);
        QVERIFY(QFileInfo::exists(out + "File0001.pdf"));
    }

    void afterExportOfAllPagesClearsTheListAndKeepsFiles()
    {
        addPages(3);
        exportSettings(env->home() + "/exp1/", 1);
        window->exportImageAsOfdAndPdf(BRV_IMAGE_MULTI_PDF);
        waitForExportEnd(1);
        QCOMPARE(window->form()->listWidget->count(), 0);
        for (int i = 1; i <= 3; ++i)
            QVERIFY(QFileInfo::exists(pages + QStringLiteral("p%1.jpg").arg(i)));
    }

    void afterExportOfSelectedPagesRemovesExactlyThose()
    {
        addPages(6);
        exportSettings(env->home() + "/exp2/", 2);
        QListWidget *list = window->form()->listWidget;
        list->item(1)->setSelected(true);
        list->item(4)->setSelected(true);
        QString target;
        QTimer::singleShot(200, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("图片另存为"));
            QCOMPARE(dialog->selectedFiles().first().section('/', -1).size(), 24);
            dialog->selectNameFilter("tiff多页");
            target = dialog->selectedFiles().first();
            static_cast<QDialog *>(dialog)->accept();
        });
        window->saveas_ofd_tiff();
        waitForExportEnd(1);
        QVERIFY(QFileInfo(target + ".tiff").size() > 0);
        QFile::remove(target + ".tiff");
        QCOMPARE(list->count(), 4);
        QVERIFY(!QFileInfo::exists(pages + "p2.jpg"));
        QVERIFY(!QFileInfo::exists(pages + "p5.jpg"));
        QVERIFY(QFileInfo::exists(pages + "p3.jpg"));
        QCOMPARE(list->item(1)->toolTip(), pages + "p3.jpg");
    }

    void failedExportRemovesNothing()
    {
        addPages(2);
        QFile::remove(pages + "p2.jpg");
        exportSettings(env->home() + "/exp3/", 2);
        ModalAnswerer answer("OK");
        window->exportImageAsOfdAndPdf(BRV_IMAGE_MULTI_PDF);
        waitForExportEnd(1);
        QCOMPARE(answer.seen.size(), 1);
        QVERIFY2(answer.seen[0].text.startsWith("无法读取图片"), qPrintable(answer.seen[0].text));
        QCOMPARE(window->form()->listWidget->count(), 2);
        QVERIFY(QFileInfo::exists(pages + "p1.jpg"));
        QVERIFY(!QFileInfo::exists(env->home() + "/exp3/File0001.pdf"));
    }

    // The chosen folder is checked before anything is handed to the export thread.
    void selectedPagesIntoAFolderThatCannotBeWritten()
    {
        addPages(2);
        exportSettings(env->home() + "/exp4/", 2);
        window->form()->listWidget->item(0)->setSelected(true);
        ModalAnswerer answer("OK");
        answerSaveDialog("/proc/sys/out", "pdf多页");
        window->saveas_ofd_tiff();
        QCOMPARE(answer.seen.size(), 1);
        QCOMPARE(answer.seen[0].text, QString("无效路径或没有写入权限，请重新选择文件保存路径"));
        QCoreApplication::processEvents();
        QCOMPARE(showFalse, 0);
        QCOMPARE(window->form()->listWidget->count(), 2);
    }

    // The name typed into the save dialog is the file written, or it is refused with a message:
    // the dialog reads text in double quotes as a list of names and hands over only the first.
    void theTypedNameIsTheFileOrRefused_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("file"); // empty: refused
        QTest::newRow("double quotes") << QString("it's \"q\" 文件") << QString();
        QTest::newRow("apostrophe and CJK") << QString("it's 文件") << QString("it's 文件.pdf");
        QTest::newRow("240 characters") << QString(240, 'n') << QString(240, 'n') + ".pdf";
    }
    void theTypedNameIsTheFileOrRefused()
    {
        QFETCH(QString, typed);
        QFETCH(QString, file);
        addPages(2);
        const QString out = env->home() + "/exp9/";
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        exportSettings(env->home() + "/exp4/", 0);
        window->form()->listWidget->item(0)->setSelected(true);
        ModalAnswerer answer("OK");
        typeIntoSaveDialog(out, typed, "pdf多页");
        window->saveas_ofd_tiff();
        if (file.isEmpty()) {
            QCOMPARE(answer.seen.size(), 1);
            QCOMPARE(answer.seen[0].text, QString("文件名字不能含有\"\"\""));
            QCoreApplication::processEvents();
            QCOMPARE(showFalse, 0);
            QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList());
        } else {
            waitForExportEnd(1);
            QCOMPARE(answer.seen.size(), 0);
            QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList({file}));
        }
        QCOMPARE(window->form()->listWidget->count(), 2);
    }

    // The file written is the one the save dialog asked about: a typed name that ends with the
    // kind's extension, in any case, is the file's name as it is; any other name gets the
    // extension before an existing file is looked for. A dialog shown again after "否" is left.
    void theReplaceQuestionIsAboutTheFileWritten_data()
    {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("asked");   // the file the question names; empty: no question
        QTest::addColumn<QString>("written"); // empty: nothing exported
        QTest::newRow("pdf typed with its extension") << QStringList() << "pdf多页" << "x.pdf" << "" << "" << "x.pdf";
        QTest::newRow("extension in capitals") << QStringList() << "pdf多页" << "Scan.PDF" << "" << "" << "Scan.PDF";
        QTest::newRow("the other kind's extension")
            << QStringList() << "tiff多页" << "x.pdf" << "" << "" << "x.pdf.tiff";
        QTest::newRow("existing tiff typed, 是")
            << QStringList({"t1.tiff"}) << "tiff多页" << "t1.tiff" << "是(&Y)" << "t1.tiff" << "t1.tiff";
        QTest::newRow("capitals beside the lower-case file")
            << QStringList({"t2.tiff"}) << "tiff多页" << "t2.TIFF" << "" << "" << "t2.TIFF";
        QTest::newRow("bare name of an existing pdf, 否")
            << QStringList({"p1.pdf"}) << "pdf多页" << "p1" << "否(&N)" << "p1.pdf" << "";
        QTest::newRow("bare name of an existing pdf, 是")
            << QStringList({"p1.pdf"}) << "pdf多页" << "p1" << "是(&Y)" << "p1.pdf" << "p1.pdf";
        QTest::newRow("a file of the bare name is another file")
            << QStringList({"p1"}) << "pdf多页" << "p1" << "是(&Y)" << "" << "p1.pdf";
        QTest::newRow("tif typed") << QStringList() << "tiff多页" << "t.tif" << "" << "" << "t.tif";
        QTest::newRow("existing tif typed, 是")
            << QStringList({"t.tif"}) << "tiff多页" << "t.tif" << "是(&Y)" << "t.tif" << "t.tif";
        QTest::newRow("tif in capitals") << QStringList() << "tiff多页" << "T.TIF" << "" << "" << "T.TIF";
        QTest::newRow("tif with the pdf kind") << QStringList() << "pdf多页" << "t.tif" << "" << "" << "t.tif.pdf";
    }
    void theReplaceQuestionIsAboutTheFileWritten()
    {
        QFETCH(QStringList, present);
        QFETCH(QString, filter);
        QFETCH(QString, typed);
        QFETCH(QString, answer);
        QFETCH(QString, asked);
        QFETCH(QString, written);
        // Qt's own texts as brvscan shows them.
        QTranslator qtChinese;
        QVERIFY(qtChinese.load("qt_zh_CN", QLibraryInfo::location(QLibraryInfo::TranslationsPath)));
        QCoreApplication::installTranslator(&qtChinese);
        const auto removeTranslator = qScopeGuard([&] { QCoreApplication::removeTranslator(&qtChinese); });
        addPages(2);
        const QString out = env->home() + "/exp10/";
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        const QByteArray old("old contents");
        for (const QString &name : present) {
            QFile file(out + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(old);
        }
        exportSettings(env->home() + "/exp4/", 0);
        window->form()->listWidget->item(0)->setSelected(true);
        ModalAnswerer answerer(answer);
        SaveDialogTyper typer(out, typed, filter);
        window->saveas_ofd_tiff();
        if (!written.isEmpty())
            waitForExportEnd(1);
        typer.timer.stop();
        QCoreApplication::processEvents();
        QStringList questions;
        for (const SeenBox &box : answerer.seen)
            questions << box.text;
        QCOMPARE(questions, asked.isEmpty() ? QStringList()
                                            : QStringList(QString("%1 已存在。\n您想要替换它吗？").arg(asked)));
        QCOMPARE(typer.shown, answer.startsWith("否") ? 2 : 1);
        QCOMPARE(showFalse, written.isEmpty() ? 0 : 1);
        QStringList expected = present;
        if (!written.isEmpty() && !expected.contains(written))
            expected << written;
        expected.sort();
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
        for (const QString &name : present) {
            QFile file(out + name);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll() == old, name != written);
        }
        if (!written.isEmpty()) {
            QFile file(out + written);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray head = file.read(4);
            QVERIFY2(head == "%PDF" || head == QByteArray("II*\0", 4) || head == QByteArray("MM\0*", 4), head.constData());
        }
        QCOMPARE(window->form()->listWidget->count(), 2);
    }

    // A typed name whose file is a folder is refused before anything is written, with a
    // message that names the folder; the save dialog comes back for another name.
    void aFolderUnderTheTypedNameIsRefused()
    {
        addPages(2);
        const QString out = env->home() + "/exp13/";
        QDir(out).removeRecursively();
        QVERIFY(QDir().mkpath(out + "dird.pdf"));
        exportSettings(env->home() + "/exp4/", BRV_DELETE_WITH_FILES);
        window->form()->listWidget->item(0)->setSelected(true);
        ModalAnswerer answer("OK");
        SaveDialogTyper typer(out, "dird", "pdf多页");
        window->saveas_ofd_tiff();
        typer.timer.stop();
        QCoreApplication::processEvents();
        QStringList messages;
        for (const SeenBox &box : answer.seen)
            messages << box.text;
        QCOMPARE(messages, QStringList(QString("%1dird.pdf 是一个文件夹，不能作为导出文件，请换一个文件名").arg(out)));
        QCOMPARE(typer.shown, 2);
        QCOMPARE(showFalse, 0);
        QVERIFY(QFileInfo(out + "dird.pdf").isDir());
        QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList({"dird.pdf"}));
        QCOMPARE(window->form()->listWidget->count(), 2);
        QVERIFY(QFileInfo::exists(pages + "p1.jpg"));
    }

    // The export's name was free when it began; a file that another program (or a second
    // brvscan) creates under it before the export ends is never replaced. An export of all
    // pages takes the next free serial name; without a serial number, and for selected pages
    // whose user was not asked, the export fails and says so. Nothing is removed from the list
    // after a failed export, and no temporary file is left.
    void aFileThatAppearsDuringTheExportIsNotReplaced_data()
    {
        QTest::addColumn<bool>("allPages");
        QTest::addColumn<int>("digits");
        QTest::addColumn<QString>("appears");
        QTest::addColumn<QString>("written"); // empty: the export fails
        QTest::addColumn<QString>("message"); // with "%1" for the folder
        QTest::newRow("all pages, serial") << true << 4 << "File0001.pdf" << "File0002.pdf" << "";
        QTest::newRow("all pages, no serial")
            << true << 0 << "File.pdf" << ""
            << "文件 %1File.pdf 已存在，请在导出设置中开启流水号或修改前缀、后缀";
        QTest::newRow("selected pages") << false << 4 << "sel.pdf" << "" << "无法写入文件 %1sel.pdf：同名的文件已存在";
    }
    void aFileThatAppearsDuringTheExportIsNotReplaced()
    {
        QFETCH(bool, allPages);
        QFETCH(int, digits);
        QFETCH(QString, appears);
        QFETCH(QString, written);
        QFETCH(QString, message);
        addPages(3);
        const QString out = env->home() + "/exp14/";
        QDir(out).removeRecursively();
        QVERIFY(QDir().mkpath(out));
        exportSettings(env->home() + "/exp14", BRV_DELETE_FROM_LIST, digits);
        window->form()->listWidget->item(1)->setSelected(true);
        const QByteArray other("another program's file");
        // Created on the export thread as it takes its first page: after the name was chosen
        // and before the file is complete.
        const QMetaObject::Connection create = connect(
            window->getexportthread(), &SelFormatOutput::progress_convert_imagename, this,
            [&](const QString &) {
                QFile file(out + appears);
                if (!file.exists() && file.open(QIODevice::WriteOnly))
                    file.write(other);
            },
            Qt::DirectConnection);
        const auto disconnectCreate = qScopeGuard([&] { disconnect(create); });
        ModalAnswerer answer("OK");
        if (allPages) {
            window->exportImageAsOfdAndPdf(BRV_IMAGE_MULTI_PDF);
        } else {
            typeIntoSaveDialog(out, "sel", "pdf多页");
            window->saveas_ofd_tiff();
        }
        waitForExportEnd(1);
        QCOMPARE(contents(out + appears), other);
        QStringList messages;
        for (const SeenBox &box : answer.seen)
            messages << box.text;
        QStringList files{appears};
        if (written.isEmpty()) {
            QCOMPARE(messages, QStringList(message.arg(out)));
            QCOMPARE(window->form()->listWidget->count(), 3);
        } else {
            QCOMPARE(messages, QStringList());
            QCOMPARE(contents(out + written).left(4), QByteArray("%PDF"));
            files << written;
            QCOMPARE(window->form()->listWidget->count(), 0);
        }
        files.sort();
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden, QDir::Name), files);
    }

    // The progress box names the file being written, also once the export of all pages has
    // moved on to the next free serial name, and its last state names the file written, with
    // all pages done and no time left, also after a press on its cancel button.
    void theProgressBoxNamesTheFileWritten_data()
    {
        QTest::addColumn<QString>("appears");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("name free") << QString()
                                   << QStringList{"准备中…", "正在合成 File0001.pdf", "已导出 File0001.pdf"};
        QTest::newRow("File0001.pdf appears")
            << "File0001.pdf"
            << QStringList{"准备中…", "正在合成 File0001.pdf", "正在合成 File0002.pdf", "已导出 File0002.pdf"};
    }
    void theProgressBoxNamesTheFileWritten()
    {
        QFETCH(QString, appears);
        QFETCH(QStringList, titles);
        addPages(3);
        const QString out = env->home() + "/exp15/";
        QDir(out).removeRecursively();
        QVERIFY(QDir().mkpath(out));
        exportSettings(out, 0);
        const QMetaObject::Connection create = connect(
            window->getexportthread(), &SelFormatOutput::progress_convert_imagename, this,
            [&](const QString &) {
                QFile file(out + appears);
                if (!appears.isEmpty() && !file.exists() && file.open(QIODevice::WriteOnly))
                    file.write("another program's file");
            },
            Qt::DirectConnection);
        const auto disconnectCreate = qScopeGuard([&] { disconnect(create); });
        const auto label = [this](const char *name) { return progress()->findChild<QLabel *>(name)->text(); };
        // Connected after the main window: each title is read once the box has taken it.
        QStringList shownTitles;
        const QMetaObject::Connection titled = connect(window->getexportthread(), &SelFormatOutput::progress_convert_opt,
                                                       this, [&](const QString &) { shownTitles << label("titleName"); });
        const auto disconnectTitled = qScopeGuard([&] { disconnect(titled); });
        QStringList atEnd;
        const QMetaObject::Connection ended = connect(
            window->getexportthread(), &SelFormatOutput::progress_convert_show, this, [&](bool show, int) {
                if (!show) {
                    atEnd << label("titleName") << label("progressLabel") << label("remain_index")
                          << label("remain_time") << QString::number(progress()->isVisible());
                    // Nothing is left to cancel: the box goes on naming the file written.
                    progress()->findChild<QPushButton *>("cancleButton")->click();
                    atEnd << label("titleName");
                }
            });
        const auto disconnectEnded = qScopeGuard([&] { disconnect(ended); });
        window->exportImageAsOfdAndPdf(BRV_IMAGE_MULTI_PDF);
        waitForExportEnd(1);
        QCOMPARE(shownTitles, titles);
        QCOMPARE(atEnd, QStringList({titles.last(), "3/3", "0", "  0 秒", "1", titles.last()}));
        QCOMPARE(contents(out + titles.last().mid(4)).left(4), QByteArray("%PDF"));
    }

    // A failed export says why: the page that cannot be read and its reason, or the file that
    // cannot be written and the system's reason, in the words of the scan's own messages.
    void aFailedExportNamesTheReason_data()
    {
        QTest::addColumn<bool>("allPages"); // else page 2 alone, as TIFF
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message"); // %1 the output file, %2 page 2's file
        QTest::newRow("page deleted") << true << "deleted" << "无法读取图片 %2：文件或文件夹不存在";
        QTest::newRow("page cut short, pdf") << true << "cut" << "无法读取图片 %2：文件不完整，已被截断";
        QTest::newRow("page cut short, tiff") << false << "cut" << "无法读取图片 %2：文件不完整，已被截断";
        QTest::newRow("disk full, pdf") << true << "full" << "无法写入文件 %1：文件超出系统允许的大小";
        QTest::newRow("disk full, tiff") << false << "full" << "无法写入文件 %1：文件超出系统允许的大小";
    }
    void aFailedExportNamesTheReason()
    {
        QFETCH(bool, allPages);
        QFETCH(QString, fault);
        QFETCH(QString, message);
        const QString out = env->home() + "/exp15/";
        QDir(out).removeRecursively();
        QVERIFY(QDir().mkpath(out));
        addPages(3);
        const QString page2 = pages + "p2.jpg";
        if (fault == "deleted") {
            QVERIFY(QFile::remove(page2));
        } else if (fault == "cut") {
            QImage noisy(300, 200, QImage::Format_RGB32);
            for (int y = 0; y < noisy.height(); ++y)
                for (int x = 0; x < noisy.width(); ++x)
                    noisy.setPixel(x, y, qRgb((x * 7 + y * 13) % 256, (x * y) % 256, (x ^ y) % 256));
            QVERIFY(noisy.save(page2, "JPEG"));
            QVERIFY(QFile::resize(page2, QFileInfo(page2).size() / 2));
        }
        exportSettings(env->home() + "/exp15", BRV_DELETE_WITH_FILES);
        window->form()->listWidget->item(1)->setSelected(true);
        ModalAnswerer answer("OK");
        {
            // Every page file is far larger than this, so the document cannot be written.
            std::unique_ptr<FileSizeLimit> full;
            if (fault == "full")
                full.reset(new FileSizeLimit(200));
            if (allPages) {
                window->exportImageAsOfdAndPdf(BRV_IMAGE_MULTI_PDF);
            } else {
                typeIntoSaveDialog(out, "sel", "tiff多页");
                window->saveas_ofd_tiff();
            }
            waitForExportEnd(1);
        }
        const QString output = out + (allPages ? "File0001.pdf" : "sel.tiff");
        QStringList messages;
        for (const SeenBox &box : answer.seen)
            messages << box.text;
        QCOMPARE(messages, QStringList(QString(message).replace("%1", output).replace("%2", page2)));
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(window->form()->listWidget->count(), 3);
        QCOMPARE(QFileInfo::exists(page2), fault != "deleted");
    }

    // The pages lie on another file system than the edit, so saving the edit is a copy that a
    // full disk stops. The message of the failed save says why nothing is exported: an export
    // would write the page without the edit the user believes saved, and the list's clearing
    // after it would drop the edit unasked. Once there is room, the same command saves and
    // exports the edited page.
    void anAutomaticSaveThatFailsStopsTheExport_data()
    {
        QTest::addColumn<bool>("allPages");
        QTest::newRow("selected pages") << false;
        QTest::newRow("all pages") << true;
    }
    void anAutomaticSaveThatFailsStopsTheExport()
    {
        QFETCH(bool, allPages);
        const QString other = QStringLiteral("/dev/shm/brv-exportsave-%1/").arg(::getpid());
        struct stat homeInfo, otherInfo;
        if (!QDir().mkpath(other) || ::stat(env->home().toUtf8().constData(), &homeInfo) != 0
            || ::stat(other.toUtf8().constData(), &otherInfo) != 0 || homeInfo.st_dev == otherInfo.st_dev)
            QSKIP("no second file system");
        auto *autoSave = window->getsetparam()->findChild<QCheckBox *>("checkBox_autosave");
        QVERIFY(autoSave);
        autoSave->setChecked(true);
        const auto cleanUp = qScopeGuard([&] {
            autoSave->setChecked(false);
            window->brv_ClearList(BRV_DELETE_FROM_LIST);
            QDir(other).removeRecursively();
        });
        addPages(2, other);
        QListWidget *list = window->form()->listWidget;
        const QString out = env->home() + (allPages ? "/exp11/" : "/exp12/");
        QVERIFY(QDir().mkpath(out));
        exportSettings(out, BRV_DELETE_FROM_LIST);
        const QString page = list->item(0)->toolTip();
        list->setCurrentItem(list->item(0));
        emit list->itemClicked(list->item(0));
        window->form()->transfer_left->trigger();
        const QString edit = window->workingImagePath();
        QVERIFY(edit != page);
        const QByteArray unrotated = contents(page);
        const QByteArray rotated = contents(edit);
        list->item(1)->setSelected(true);
        const auto exportPages = [&] {
            if (allPages) {
                window->exportImageAsOfdAndPdf(BRV_IMAGE_MULTI_PDF);
            } else {
                answerSaveDialog(out + "pages", "pdf多页");
                window->saveas_ofd_tiff();
            }
        };

        ModalAnswerer answer("OK");
        {
            FileSizeLimit full(100);
            QVERIFY(full.isLowered());
            exportPages();
        }
        drainExportThread();
        QCOMPARE(answer.seen.size(), 1);
        QCOMPARE(answer.seen[0].text, QStringLiteral("文件保存失败（文件超出系统允许的大小）：") + page);
        QCOMPARE(list->count(), 2);
        QCOMPARE(window->workingImagePath(), edit);
        QVERIFY(window->form()->save->isEnabled());
        QCOMPARE(contents(page), unrotated);
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(showFalse, 1);

        exportPages();
        waitForExportEnd(2);
        QCOMPARE(answer.seen.size(), 1);
        QCOMPARE(contents(page), rotated);
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden).size(), 1);
        QCOMPARE(list->count(), 0);
        QVERIFY(!window->form()->save->isEnabled());
    }

    // An export that ends while its close question is open takes the question with it: "是"
    // could no longer cancel anything, and the export's end runs as for any finished export.
    void anExportEndingDuringItsCloseQuestionClosesTheQuestion()
    {
        addPages(2);
        const QString out = env->home() + "/exp6/";
        exportSettings(out, BRV_DELETE_FROM_LIST);
        std::atomic<bool> release{false};
        QMetaObject::Connection hold = holdExportAtFirstPage(release);
        QPointer<QMessageBox> question;
        bool asked = false;
        bool closing = false;
        bool stayed = false;
        QTimer watch;
        watch.setInterval(10);
        connect(&watch, &QTimer::timeout, [&] {
            QWidget *modal = QApplication::activeModalWidget();
            if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                if (!asked) {
                    asked = box->text() == "是否取消当前操作?";
                    question = box;
                    release = true;
                } else if (box == question && showFalse == 1 && !progress()->runEnding()) {
                    // The export's end has fully run and the question is still up.
                    stayed = true;
                    clickYes(box);
                }
            } else if (modal == static_cast<QWidget *>(progress()) && !closing) {
                closing = true;
                QTimer::singleShot(0, modal, [modal] { modal->close(); });
            }
        });
        watch.start();
        window->exportImageAsOfdAndPdf(BRV_IMAGE_MULTI_PDF);
        waitForExportEnd(1);
        watch.stop();
        release = true;
        disconnect(hold);
        QVERIFY(asked);
        QVERIFY(!stayed);
        QVERIFY(!question);
        QVERIFY(!progress()->isVisible());
        QVERIFY(QFileInfo::exists(out + "File0001.pdf"));
        QCOMPARE(window->form()->listWidget->count(), 0);
    }

    // After the export's end, in the pause before the dialog hides, Escape or the window's
    // close asks nothing: no question is left over the main window once the dialog has gone,
    // and the after-export step runs as for any finished export.
    void closingAnEndedExportsDialogAsksNothing_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Escape") << true;
        QTest::newRow("window close") << false;
    }
    void closingAnEndedExportsDialogAsksNothing()
    {
        QFETCH(bool, escape);
        addPages(2);
        const QString out = env->home() + (escape ? "/exp7/" : "/exp8/");
        exportSettings(out, BRV_DELETE_FROM_LIST);
        bool closed = false;
        bool asked = false;
        bool outlived = false;
        QTimer watch;
        watch.setInterval(10);
        connect(&watch, &QTimer::timeout, [&] {
            QWidget *modal = QApplication::activeModalWidget();
            if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                asked = true;
                // Left open until the run's end has fully run, then answered so nothing hangs.
                if (!progress()->runEnding()) {
                    outlived = true;
                    box->done(0);
                }
            } else if (modal == static_cast<QWidget *>(progress()) && !closed && showFalse == 1
                       && progress()->runEnding()) {
                closed = true;
                QTimer::singleShot(0, modal, [modal, escape] {
                    if (escape)
                        QTest::keyClick(modal, Qt::Key_Escape);
                    else
                        modal->close();
                });
            }
        });
        watch.start();
        window->exportImageAsOfdAndPdf(BRV_IMAGE_MULTI_PDF);
        waitForExportEnd(1);
        QVERIFY(waitUntil([&] { return !asked || outlived; }));
        watch.stop();
        QVERIFY(closed);
        QVERIFY(!asked);
        QVERIFY(!outlived);
        QVERIFY(!progress()->isVisible());
        QVERIFY(QFileInfo(out + "File0001.pdf").size() > 0);
        QCOMPARE(window->form()->listWidget->count(), 0);
    }

    // Escape on the progress dialog asks before it cancels; the cancelled export's end then
    // leaves the dialog of the export that follows it alone.
    void cancelledExportLeavesTheNextExportsDialog()
    {
        addPages(3);
        exportSettings(env->home() + "/exp5/", 0);
        bool asked = false;
        bool escaped = false;
        // The export waits at its first page until the question is answered: an export that
        // ended first would take the question with it.
        std::atomic<bool> answered{false};
        QMetaObject::Connection holdFirst = holdExportAtFirstPage(answered);
        QTimer answer;
        answer.setInterval(10);
        connect(&answer, &QTimer::timeout, [&] {
            QWidget *modal = QApplication::activeModalWidget();
            if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                asked = box->text() == "是否取消当前操作?";
                clickYes(box);
                answered = true;
            } else if (modal == static_cast<QWidget *>(progress()) && !asked && !escaped) {
                // Sent from a timer of its own: the question's loop must let this one answer it.
                escaped = true;
                QTimer::singleShot(0, modal, [modal] { QTest::keyClick(modal, Qt::Key_Escape); });
            }
        });
        answer.start();
        window->exportImageAsOfdAndPdf(BRV_IMAGE_MULTI_PDF);
        const bool cancelled = waitUntil([&] { return asked && showFalse == 1 && !progress()->isVisible(); });
        answer.stop();
        answered = true;
        disconnect(holdFirst);
        QVERIFY(cancelled);
        QVERIFY(progress()->runEnding());

        // The next export holds at its first page until the first one's end has run; the
        // check runs inside the dialog's modal loop.
        std::atomic<bool> release{false};
        QMetaObject::Connection hold = holdExportAtFirstPage(release);
        bool checked = false;
        bool visibleAfterFirstEnd = false;
        QTimer check;
        check.setInterval(10);
        connect(&check, &QTimer::timeout, [&] {
            if (checked || showFalse != 1 || progress()->runEnding())
                return;
            checked = true;
            visibleAfterFirstEnd = progress()->isVisible();
            release = true;
        });
        check.start();
        window->exportImageAsOfdAndPdf(BRV_IMAGE_MULTI_PDF);
        waitForExportEnd(2);
        check.stop();
        release = true;
        disconnect(hold);
        QVERIFY(checked);
        QVERIFY(visibleAfterFirstEnd);
        QVERIFY(!progress()->isVisible());
        QVERIFY(QFileInfo::exists(env->home() + "/exp5/File0001.pdf"));
    }
};

QTEST_MAIN(ExportCommandTest)
#include "tst_exportcmd.moc"
