// From the scanner to the exported file: SANE's test scanner scans three different pages through
// the real scan thread and page saver into the list, and the export commands write them into a
// PDF and a TIFF file. The pages must come out in list order and at the size of the paper.
#include "ExportFixtures.h"
#include "MainWindowSupport.h"
#include "ProgressDialog.h"
#include "SaneTestSupport.h"
#include "CScan.h"
#include "Schedule.h"
#include "SelFormatOutput.h"
#include "SetParam.h"
#include "globals.h"
#include "scaner.h"
#include "ui_scaner.h"

#include <QCheckBox>
#include <QImage>
#include <QtTest>
#include <vector>

namespace {

// A6 paper, 105 x 148 mm, scanned at 50 dpi: 297.6 x 419.5 points.
constexpr int paperWidthMm = 105;
constexpr int paperHeightMm = 148;
const QSizeF paperPoints(paperWidthMm / 25.4 * 72, paperHeightMm / 25.4 * 72);

// Averages qGray over every pixel, from 0 for black to 255 for white. A null image, such as a
// render that pdftoppm never wrote, returns -1 before the division, so there is no division by
// zero.
double meanGrey(const QImage &image)
{
    if (image.isNull())
        return -1;
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            sum += qGray(image.pixel(x, y));
    return sum / (double(image.width()) * image.height());
}

// Reads every page of the TIFF by stepping through its directories with TIFFReadDirectory and
// gives one mean grey per page, in file order. A file that cannot be opened gives an empty list,
// which the page-count check then rejects.
QList<double> tiffPageGreys(const QString &file)
{
    QList<double> greys;
    TIFF *tif = TIFFOpen(file.toUtf8().constData(), "r");
    if (!tif)
        return greys;
    do {
        uint32_t w = 0, h = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        // The pixel count is computed in size_t, so width times height cannot overflow an int.
        std::vector<uint32_t> raster(size_t(w) * h);
        double sum = 0;
        // TIFFReadRGBAImage returns 1 on success. On any other result the sum stays 0, and the
        // page counts as black.
        if (TIFFReadRGBAImage(tif, w, h, raster.data(), 0) == 1)
            for (uint32_t p : raster)
                sum += qGray(int(TIFFGetR(p)), int(TIFFGetG(p)), int(TIFFGetB(p)));
        // A page of zero width or height gives 0/0, which is NaN. NaN fails every comparison in
        // the grey check.
        greys << sum / (double(w) * h);
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return greys;
}

} // namespace

class ScanToExportTest : public QObject
{
    Q_OBJECT
    TestEnvironment *env = nullptr;
    scaner *window = nullptr;

    // Looked up on each call, because the dialog is a child that the main window owns.
    ProgressDialog *progress() const { return window->findChild<ProgressDialog *>(); }

    // One job of one page with the scanner's picture set to `picture`.
    void scanOnePage(const QByteArray &picture)
    {
        // Only the picture changes between pages. Mode, resolution and area stay as initTestCase
        // set them.
        setSaneOption("test-picture", picture);
        ModalAnswerer answer(QStringLiteral("OK"));
        // Limits the job to one page before the scan command starts.
        page_to_scan = 1;
        const int before = window->form()->listWidget->count();
        window->on_scan_action_triggered();
        // The list count alone is not enough. The scan thread must be idle, the page saver must
        // have finished and the schedule window must be hidden before the next job may start.
        QVERIFY(waitUntil([&] {
            return window->form()->listWidget->count() == before + 1 && !window->getscanthread()->busy()
                   && saveimageend && !window->getschedule()->isVisible();
        }));
    }

    // Runs an export of every page through the main window and waits for its end handling.
    void exportAll(const QString &filter, const QString &name)
    {
        // Counts progress_convert_show(false). Exactly one means this export has ended, and
        // runEnding() false means its end handling has also run.
        int ended = 0;
        QMetaObject::Connection end = connect(window->getexportthread(), &SelFormatOutput::progress_convert_show,
                                              this, [&ended](bool show, int) { ended += !show; });
        // PDF goes through the main window's command and its export settings. Any other kind hands
        // every list item straight to the export thread with a full file name.
        if (filter == SelFormatOutput::pdfFilter()) {
            window->getsetparam()->findChild<QCheckBox *>("saveas_recheck")->setChecked(false);
            // A digit count of 0 gives no serial number, so the file is exactly out/scan.pdf.
            window->getsetparam()->setExportFormat(name, 0, QString(), env->home() + "/out/", 0);
            window->exportImageAsOfdAndPdf(BRV_IMAGE_MULTI_PDF);
        } else {
            QList<QListWidgetItem *> all;
            for (int i = 0; i < window->form()->listWidget->count(); ++i)
                all << window->form()->listWidget->item(i);
            window->getexportthread()->setNameFilter(filter);
            window->getexportthread()->setFilename(env->home() + "/out/" + name);
            window->getexportthread()->setWidgetItem(all);
        }
        QVERIFY(waitUntil([&] { return ended == 1 && !progress()->runEnding(); }, 60000));
        // The lambda holds a reference to the local counter, so it must not run after this
        // function returns.
        disconnect(end);
    }

private slots:
    void initTestCase()
    {
        fixtures::startWatchdog();
        Q_INIT_RESOURCE(resources);
        env = new TestEnvironment({"test"});
        // The SANE test backend is configured with a single device, which openSaneDevice opens as
        // test:0.
        env->writeSaneFile("test.conf", "number_of_devices 1\n");
        QDir().mkpath(env->home() + "/out");
        sane_init(nullptr, nullptr);
        window = new scaner;
        current_model = "ModelX";
        openSaneDevice("test:0");
        // A failed open has already failed the test, so the options are not set.
        if (QTest::currentTestFailed())
            return;
        setSaneOption("mode", "Gray");
        setSaneOption("resolution", "50");
        setSaneOption("tl-x", "0");
        setSaneOption("tl-y", "0");
        // The test backend measures the scan area in millimetres, so the area spans exactly the A6
        // sheet.
        setSaneOption("br-x", QByteArray::number(paperWidthMm));
        setSaneOption("br-y", QByteArray::number(paperHeightMm));
    }
    // Each test function is a step of its own for the watchdog.
    void init() { fixtures::watchdogStep(fixtures::currentStep()); }

    void cleanupTestCase()
    {
        // The workers are stopped before the device is closed and SANE is shut down.
        window->stopWorkers();
        closeSaneDevice();
        sane_exit();
    }

    void scannedPagesKeepTheirOrderAndPaperSize()
    {
        // Dark, light and in between: each page tells which one it is.
        for (const QByteArray &picture : {QByteArray("Solid black"), QByteArray("Solid white"), QByteArray("Grid")}) {
            scanOnePage(picture);
            if (QTest::currentTestFailed())
                return;
        }
        QCOMPARE(window->form()->listWidget->count(), 3);

        exportAll(SelFormatOutput::pdfFilter(), "scan");
        exportAll(SelFormatOutput::tiffFilter(), "scan");
        const QString pdf = env->home() + "/out/scan.pdf";
        const QString tiff = env->home() + "/out/scan.tiff";

        // Both files must hold three pages, each within 1 point of A6 in both directions. The
        // message names the file kind, the page and its size.
        for (const auto &[kind, sizes] : {std::make_pair(QString("pdf"), fixtures::pdfPageSizes(pdf)),
                                          std::make_pair(QString("tiff"), fixtures::tiffPageSizes(tiff))}) {
            QCOMPARE(sizes.size(), 3);
            for (int i = 0; i < 3; ++i)
                QVERIFY2(qAbs(sizes[i].width() - paperPoints.width()) < 1
                             && qAbs(sizes[i].height() - paperPoints.height()) < 1,
                         qPrintable(QString("%1 page %2: %3 x %4").arg(kind).arg(i + 1)
                                        .arg(sizes[i].width()).arg(sizes[i].height())));
        }

        QList<double> pdfGreys;
        for (int page = 1; page <= 3; ++page) {
            const QString prefix = env->home() + QString("/out/render%1").arg(page);
            // Renders one page at a time in grey at the scan's 50 dpi. -singlefile makes the
            // output prefix.pgm with no page suffix.
            fixtures::run("pdftoppm", {"-gray", "-r", "50", "-f", QString::number(page), "-l",
                                       QString::number(page), "-singlefile", pdf, prefix});
            pdfGreys << meanGrey(QImage(prefix + ".pgm"));
        }
        for (const QList<double> &greys : {pdfGreys, tiffPageGreys(tiff)}) {
            QCOMPARE(greys.size(), 3);
            // Checks the order of the pages: page 1 below 30, page 2 above 225, and the grid page
            // at least 30 away from both.
            QVERIFY2(greys[0] < 30 && greys[1] > 225 && greys[2] > greys[0] + 30 && greys[2] < greys[1] - 30,
                     qPrintable(QString("%1 %2 %3").arg(greys[0]).arg(greys[1]).arg(greys[2])));
        }
    }
};

QTEST_MAIN(ScanToExportTest)
#include "tst_scan_to_export.moc"
