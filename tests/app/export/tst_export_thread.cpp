// The export thread end to end: PDF and TIFF files checked with poppler-utils, libtiff and
// FreeImage; the signal sequence; cancel and failures leaving no file and no removed page; the
// batch rotation of page files; and the request hand-over with stop.
#include "FileSizeLimit.h"
#include "ExportFixtures.h"
#include "ImageFileEnd.h"
#include "PageThumbnail.h"
#include "SelFormatOutput.h"
#include "TempFiles.h"
#include "globals.h"

#include <QDir>
#include <QImage>
#include <QSet>
#include <QListWidgetItem>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <climits>
#include <cstdio>
#include <jpeglib.h>
#include <tiffio.h>
#include <vector>

using fixtures::Kind;
using fixtures::pdfPageSizes;
using fixtures::run;
using fixtures::tiffPageSizes;

namespace {

// One page of a test export: the number and file its list item gets, and what fixtures::writePage
// is given to make the file. Rows used only to build items, such as missing pages or pages sharing
// one file, are never written, so their size fields are zero.
struct Page
{
    // Becomes the item's five-digit text; the PDF test expects the exported pages sorted by it
    // rather than kept in list order.
    int number;
    // Relative to the temporary folder; items() puts the full path in the item's tool tip.
    QString file;
    FREE_IMAGE_FORMAT fif;
    Kind kind;
    // A dpi of 0 writes the page without a resolution; the PDF test then expects one point per
    // pixel, so 100 x 60 pixels make a 100 x 60 point page.
    unsigned width, height, dpi;
    // FreeImage save flags, such as TIFF_LZW for a TIFF page.
    int flags;
};

// A colour JPEG as libjpeg writes it with a restart marker after every row of blocks (a marker
// FreeImage and Qt never ask for); with enough rows every one of RST0 to RST7 occurs.
bool writeJpegWithRestartEachRow(const QString &path, unsigned width, unsigned height)
{
    FILE *out = fopen(QFile::encodeName(path).constData(), "wb");
    if (!out)
        return false;
    jpeg_compress_struct jpeg{};
    jpeg_error_mgr errors{};
    // The error manager must be set before jpeg_create_compress, which uses it.
    jpeg.err = jpeg_std_error(&errors);
    jpeg_create_compress(&jpeg);
    jpeg_stdio_dest(&jpeg, out);
    jpeg.image_width = width;
    jpeg.image_height = height;
    jpeg.input_components = 3;
    jpeg.in_color_space = JCS_RGB;
    jpeg_set_defaults(&jpeg);
    // One row of blocks per restart interval: a restart marker follows each row of blocks, cycling
    // through RST0 to RST7.
    jpeg.restart_in_rows = 1;
    jpeg_start_compress(&jpeg, TRUE);
    // One scanline buffer of width x 3 samples, refilled and reused for every row.
    std::vector<JSAMPLE> line(width * 3);
    while (jpeg.next_scanline < height) {
        const unsigned y = jpeg.next_scanline;
        for (unsigned x = 0; x < width; ++x) {
            // Red varies with x and y, green is its complement and blue follows the row, so
            // neighbouring blocks hold different data.
            line[x * 3] = JSAMPLE((x * 7 + y * 3) & 0xFF);
            line[x * 3 + 1] = JSAMPLE(255 - line[x * 3]);
            line[x * 3 + 2] = JSAMPLE(y & 0xFF);
        }
        JSAMPROW row = line.data();
        jpeg_write_scanlines(&jpeg, &row, 1);
    }
    jpeg_finish_compress(&jpeg);
    jpeg_destroy_compress(&jpeg);
    // The buffered bytes reach the file only on fclose, so its result decides success.
    return fclose(out) == 0;
}

// The restart markers (0xFFD0 to 0xFFD7) a JPEG file holds, each once.
QSet<int> restartMarkers(const QByteArray &bytes)
{
    QSet<int> found;
    for (int i = 0; i + 1 < bytes.size(); ++i) {
        // Bytes are read as unsigned so the comparisons with 0xFF and 0xD0..0xD7 hold whether char
        // is signed or not.
        const int next = uchar(bytes[i + 1]);
        if (uchar(bytes[i]) == 0xFF && next >= 0xD0 && next <= 0xD7)
            found << next;
    }
    return found;
}

// Collects the thread's signals as they arrive in the GUI thread.
class Recorder : public QObject
{
public:
    // Signals come from the export thread, so they are queued to this object and land in the GUI
    // thread's event loop; the lists are only filled while events are processed.
    explicit Recorder(SelFormatOutput &thread)
    {
        connect(&thread, &SelFormatOutput::progress_convert_show, this, [this](bool show, int n) {
            // %1 of a bool prints 1 or 0, giving events such as "show 1 3" and "show 0 0".
            events << QString("show %1 %2").arg(show).arg(n);
            // The hiding signal ends a job; its value is what the tests read as the outcome, 0
            // after a finished export and -1 after a failure or cancel.
            if (!show) {
                ended = true;
                endValue = n;
            }
        });
        connect(&thread, &SelFormatOutput::progress_convert_opt, this,
                [this](const QString &text) { events << "opt " + text; });
        connect(&thread, &SelFormatOutput::progress_convert_index, this,
                [this](int i) { events << QString("index %1").arg(i); });
        connect(&thread, &SelFormatOutput::progress_convert_imagename, this,
                [this](const QString &name) { events << "name " + name; });
        connect(&thread, &SelFormatOutput::progress_convert_remaintime, this,
                [this](int us) { events << "remain"; remain << us; });
    }
    QStringList events;
    QList<int> remain;
    bool ended = false;
    int endValue = 0;
};

// An export thread that runs, with a recorder of what it signals from the start.
struct RunningExport {
    // Members are built in declaration order before this body runs, so the recorder is already
    // connected when start() is called.
    RunningExport() { thread.start(); }
    SelFormatOutput thread;
    Recorder recorder{thread};
};

// "jpeg" or "image" (Flate) for each image of the file, in page order.
QStringList pdfImageEncodings(const QString &pdf)
{
    QStringList encodings;
    const QStringList lines = run("pdfimages", {"-list", pdf}).split('\n');
    // pdfimages -list prints two header lines before one line per image.
    for (int i = 2; i < lines.size(); ++i) {
        // simplified() collapses the column padding, so fields split on single spaces; field 8 is
        // the encoding column.
        const QStringList fields = lines[i].simplified().split(' ');
        if (fields.size() > 8)
            encodings << fields[8];
    }
    return encodings;
}

QStringList filesIn(const QString &folder)
{
    // Hidden files are listed too, so a dot-named temporary file left behind shows up; sorting by
    // name lets whole listings be compared.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Pixel (x, y), top-left origin, of a FreeImage bitmap as RGB.
QRgb pixelOf(FIBITMAP *dib, unsigned x, unsigned y)
{
    RGBQUAD q;
    const unsigned h = FreeImage_GetHeight(dib);
    // Palette images hold indices, so the colour is looked up in the palette.
    if (FreeImage_GetBPP(dib) <= 8) {
        BYTE index = 0;
        // FreeImage stores rows bottom-up, so y is turned into h - 1 - y.
        FreeImage_GetPixelIndex(dib, x, h - 1 - y, &index);
        q = FreeImage_GetPalette(dib)[index];
    } else {
        FreeImage_GetPixelColor(dib, x, h - 1 - y, &q);
    }
    return qRgb(q.rgbRed, q.rgbGreen, q.rgbBlue);
}

// A page file of A4 paper scanned at dpiX x dpiY: its pixel size follows each resolution.
QSize a4Pixels(unsigned dpiX, unsigned dpiY)
{
    // Millimetres to inches times the resolution, rounded; at 300 x 150 dpi: 210 / 25.4 x 300 =
    // 2480.3 gives 2480, and 297 / 25.4 x 150 = 1753.9 gives 1754.
    return QSize(qRound(210 / 25.4 * dpiX), qRound(297 / 25.4 * dpiY));
}

bool writeA4Page(const QString &file, FREE_IMAGE_FORMAT fif, unsigned dpiX, unsigned dpiY, int flags = 0)
{
    const QSize size = a4Pixels(dpiX, dpiY);
    FIBITMAP *dib = fixtures::makeBitmap(Kind::Grey, unsigned(size.width()), unsigned(size.height()), dpiX);
    // makeBitmap takes a single resolution, so the vertical one is set apart, in dots per metre:
    // 150 dpi gives 150 / 0.0254 = 5905.5, rounded to 5906.
    FreeImage_SetDotsPerMeterY(dib, unsigned(dpiY / 0.0254 + 0.5));
    const bool ok = FreeImage_Save(fif, dib, file.toUtf8().constData(), flags);
    FreeImage_Unload(dib);
    return ok;
}

// Every page of a TIFF file as libtiff's RGBA interface decodes it, top row first.
QList<QImage> tiffPagesAsRgb(const QString &file)
{
    QList<QImage> pages;
    TIFF *tif = TIFFOpen(file.toUtf8().constData(), "r");
    if (!tif)
        return pages;
    do {
        uint32_t w = 0, h = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        QImage image(int(w), int(h), QImage::Format_RGB32);
        // w x h is computed in size_t so large pages cannot overflow int.
        std::vector<uint32_t> raster(size_t(w) * h);
        // A page that fails to decode stays in the list as a null image, so indices still match
        // directories.
        if (TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0) != 1)
            image = QImage();
        for (uint32_t y = 0; y < h && !image.isNull(); ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t p = raster[size_t(y) * w + x];
                // TIFFGetR, TIFFGetG and TIFFGetB pull the channels out of libtiff's packed RGBA
                // value.
                image.setPixel(int(x), int(y), qRgb(int(TIFFGetR(p)), int(TIFFGetG(p)), int(TIFFGetB(p))));
            }
        pages << image;
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

// The page file decoded by FreeImage with libjpeg's own settings (accurate DCT, smooth
// upsampling), the ones libtiff decodes its JPEG strips with.
QImage jpegPageAsRgb(const QString &file)
{
    FIBITMAP *dib = FreeImage_Load(FIF_JPEG, file.toUtf8().constData(), JPEG_ACCURATE);
    if (!dib)
        return QImage();
    const int w = int(FreeImage_GetWidth(dib)), h = int(FreeImage_GetHeight(dib));
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, pixelOf(dib, unsigned(x), unsigned(y)));
    FreeImage_Unload(dib);
    return image;
}

// Number of pixels of `a` and `b` that differ; -1 when their sizes differ.
int differingPixels(const QImage &a, const QImage &b)
{
    // Null images count as differing sizes, so two null images give -1 rather than 0.
    if (a.size() != b.size() || a.isNull())
        return -1;
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            differing += (a.pixel(x, y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF);
    return differing;
}

} // namespace

class TestExportThread : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Every item made by items() is kept here and deleted in cleanup, since items outside a list
    // widget have no other owner.
    QList<QListWidgetItem *> m_items;

    QString path(const QString &name) const { return m_dir.filePath(name); }

    QList<QListWidgetItem *> items(const QList<Page> &pages)
    {
        QList<QListWidgetItem *> list;
        for (const Page &page : pages) {
            // The text holds the page number padded to five digits, and the tool tip holds the
            // full path of the page file.
            auto *item = new QListWidgetItem(QString::asprintf("%05d", page.number));
            item->setToolTip(path(page.file));
            m_items << item;
            list << item;
        }
        return list;
    }

    void writePages(const QList<Page> &pages)
    {
        for (const Page &p : pages)
            QVERIFY(fixtures::writePage(path(p.file), p.fif, p.kind, p.width, p.height, p.dpi,
                                        p.number, p.flags));
    }

    // Runs one export through a running thread and waits for its end.
    bool exportPages(SelFormatOutput &thread, Recorder &recorder, const QString &filter,
                     const QString &name, const QList<QListWidgetItem *> &list)
    {
        // Every test hands over the item list last, after the kind and name of the output.
        thread.setNameFilter(filter);
        thread.setFilename(name);
        thread.setWidgetItem(list);
        // The end signal is queued to the GUI thread, and qWaitFor processes events while it
        // waits, which delivers it; false after fixtures::waitMs without an end.
        return QTest::qWaitFor([&] { return recorder.ended; }, fixtures::waitMs);
    }
    bool exportPages(RunningExport &exporter, const QString &filter, const QString &name,
                     const QList<QListWidgetItem *> &list)
    {
        return exportPages(exporter.thread, exporter.recorder, filter, name, list);
    }

    // The id of a process that has ended; 0 when none could be run.
    static qint64 endedProcessId()
    {
        // "true" exits at once; its id is returned only after it has finished, so it names a
        // process that is no longer running.
        QProcess gone;
        gone.start("true", QStringList());
        if (!gone.waitForStarted(fixtures::waitMs))
            return 0;
        const qint64 pid = gone.processId();
        return gone.waitForFinished(fixtures::waitMs) ? pid : 0;
    }

private slots:
    void initTestCase()
    {
        fixtures::startWatchdog();
        QVERIFY(m_dir.isValid());
    }

    // Each test function is a step of its own for the watchdog.
    void init() { fixtures::watchdogStep(fixtures::currentStep()); }

    void cleanup()
    {
        // Items first, then every file (hidden ones too) and every subfolder, so the next test
        // starts from an empty folder.
        qDeleteAll(m_items);
        m_items.clear();
        for (const QString &name : filesIn(m_dir.path()))
            QFile::remove(path(name));
        for (const QString &name : QDir(m_dir.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            QDir(path(name)).removeRecursively();
    }

    void pdfHoldsEveryPageInNumberOrderLosslessly()
    {
        // Numbers out of list order, with JPEG, BMP and LZW TIFF files, three kinds of pixel and
        // several resolutions, one page without any.
        const QList<Page> pages = {
            {7, "p7.jpg", FIF_JPEG, Kind::Colour, 120, 90, 150, 0},
            {2, "p2.bmp", FIF_BMP, Kind::Colour, 120, 80, 200, 0},
            {5, "p5.bmp", FIF_BMP, Kind::Bilevel, 100, 60, 0, 0},
            {3, "p3.jpg", FIF_JPEG, Kind::Grey, 80, 60, 300, 0},
            {4, "p4.tiff", FIF_TIFF, Kind::Colour, 90, 70, 100, TIFF_LZW},
            {6, "p6.bmp", FIF_BMP, Kind::Grey, 64, 48, 96, 0},
        };
        writePages(pages);
        RunningExport exporter;
        QVERIFY(exportPages(exporter, "pdf多页", path("out"), items(pages)));
        QCOMPARE(exporter.recorder.endValue, 0);
        const ExportResult result = exporter.thread.lastExport();
        QVERIFY(result.succeeded);
        QCOMPARE(result.file, path("out.pdf"));
        QList<int> numbers;
        for (const ExportPage &p : result.pages)
            numbers << p.number;
        // The result lists pages sorted by number, not in the order they were handed over.
        QCOMPARE(numbers, QList<int>({2, 3, 4, 5, 6, 7}));

        const QString pdf = path("out.pdf");
        // Page sizes in points are pixels x 72 / dpi: page 2 is 120 x 80 at 200 dpi, giving 43.2 x
        // 28.8; page 3 is 80 x 60 at 300 dpi, giving 19.2 x 14.4; page 5, without resolution,
        // keeps 100 x 60.
        const QList<QSizeF> expected = {{43.2, 28.8}, {19.2, 14.4}, {64.8, 50.4},
                                        {100, 60},    {48, 36},     {57.6, 43.2}};
        const QList<QSizeF> sizes = pdfPageSizes(pdf);
        QCOMPARE(sizes.size(), expected.size());
        for (int i = 0; i < sizes.size(); ++i) {
            QVERIFY2(qAbs(sizes[i].width() - expected[i].width()) < 0.01
                         && qAbs(sizes[i].height() - expected[i].height()) < 0.01,
                     qPrintable(QString("page %1: %2 x %3").arg(i + 1).arg(sizes[i].width()).arg(sizes[i].height())));
        }
        // The JPEG page files (PDF pages 2 and 6) stay JPEG encoded; every other page is stored
        // Flate compressed.
        QCOMPARE(pdfImageEncodings(pdf),
                 QStringList({"image", "jpeg", "image", "image", "image", "jpeg"}));

        // JPEG pages are the page files byte for byte.
        for (const auto &[pageIndex, file] : {std::make_pair(2, "p3.jpg"), std::make_pair(6, "p7.jpg")}) {
            const QString prefix = path(QString("jpeg%1").arg(pageIndex));
            // -j writes a JPEG image out as its own .jpg file; -000 is the first image of the one
            // page extracted.
            run("pdfimages", {"-j", "-f", QString::number(pageIndex), "-l", QString::number(pageIndex), pdf, prefix});
            QCOMPARE(fixtures::fileBytes(prefix + "-000.jpg"), fixtures::fileBytes(path(file)));
        }

        // Every other page renders to exactly the page file's pixels. Rendered at four times its
        // resolution, where poppler stops smoothing images, each page pixel is a 4 x 4 block.
        for (const auto &[pageIndex, file, dpi] :
             {std::make_tuple(1, "p2.bmp", 200), std::make_tuple(3, "p4.tiff", 100),
              std::make_tuple(4, "p5.bmp", 72), std::make_tuple(5, "p6.bmp", 96)}) {
            const QString prefix = path(QString("render%1").arg(pageIndex));
            run("pdftoppm", {"-r", QString::number(4 * dpi), "-f", QString::number(pageIndex), "-l",
                             QString::number(pageIndex), "-singlefile", pdf, prefix});
            const QImage rendered = QImage(prefix + ".ppm").convertToFormat(QImage::Format_RGB32);
            FIBITMAP *source = FreeImage_Load(FreeImage_GetFileType(path(file).toUtf8().constData(), 0),
                                              path(file).toUtf8().constData(), 0);
            QVERIFY(source);
            const int width = int(FreeImage_GetWidth(source));
            const int height = int(FreeImage_GetHeight(source));
            QCOMPARE(rendered.size(), QSize(4 * width, 4 * height));
            int differing = 0;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    differing += (rendered.pixel(4 * x + 2, 4 * y + 2) & 0xFFFFFF)
                                 != (pixelOf(source, unsigned(x), unsigned(y)) & 0xFFFFFF);
            FreeImage_Unload(source);
            QVERIFY2(differing == 0, qPrintable(QString("%1: %2 pixels differ").arg(file).arg(differing)));
        }
    }

    // Pages are hung into the document's page tree without PoDoFo's own page lookup: a long
    // document must still be one whole, readable page tree in list order.
    void manyPagesMakeOneWholePageTree()
    {
        // A landscape JPEG (16 x 8) and a portrait BMP (8 x 16), so page orientation shows which
        // file a page came from.
        const QList<Page> files = {{1, "a.jpg", FIF_JPEG, Kind::Grey, 16, 8, 72, 0},
                                   {2, "b.bmp", FIF_BMP, Kind::Grey, 8, 16, 72, 0}};
        writePages(files);
        QList<Page> pages;
        for (int i = 1; i <= 300; ++i)
            pages << Page{i, i % 100 == 0 ? "b.bmp" : "a.jpg", FIF_JPEG, Kind::Grey, 0, 0, 0, 0};
        RunningExport exporter;
        QVERIFY(exportPages(exporter, "pdf多页", path("long"), items(pages)));
        QCOMPARE(exporter.recorder.endValue, 0);
        // pdfinfo must report exactly 300 pages for the file to count as whole.
        QVERIFY(run("pdfinfo", {path("long.pdf")}).contains(QRegularExpression("Pages:\\s+300\\n")));
        const QList<QSizeF> sizes = pdfPageSizes(path("long.pdf"));
        QCOMPARE(sizes.size(), 300);
        for (int i = 0; i < 300; ++i)
            QCOMPARE(sizes[i].width() < sizes[i].height(), (i + 1) % 100 == 0);
    }

    void signalsFollowEachPage()
    {
        const QList<Page> pages = {{1, "a.jpg", FIF_JPEG, Kind::Colour, 40, 30, 100, 0},
                                   {2, "b.bmp", FIF_BMP, Kind::Grey, 40, 30, 100, 0},
                                   {3, "c.jpg", FIF_JPEG, Kind::Grey, 40, 30, 100, 0}};
        writePages(pages);
        RunningExport exporter;
        QVERIFY(exportPages(exporter, "pdf多页", path("seq"), items(pages)));
        // For each page: the index of pages done before it, its file name, the new count after it,
        // then a remaining-time signal; the show signals open with the page count 3 and close with
        // 0.
        QCOMPARE(exporter.recorder.events,
                 QStringList({"show 1 3", "opt 准备中…", "opt 正在合成 seq.pdf",
                              "index 0", "name a.jpg", "index 1", "remain",
                              "index 1", "name b.bmp", "index 2", "remain",
                              "index 2", "name c.jpg", "index 3", "remain", "opt 已导出 seq.pdf", "show 0 0"}));
        // After the last page no time is left.
        QCOMPARE(exporter.recorder.remain.last(), 0);
    }

    void outputNameGetsTheKindsExtension_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("file");
        QTest::newRow("tiff") << "tiff多页" << "x" << "x.tiff";
        QTest::newRow("pdf") << "pdf多页" << "scan" << "scan.pdf";
        // A name already ending in ".pdf" still gets the extension added.
        QTest::newRow("pdf name ending in .pdf") << "pdf多页" << "scan.pdf" << "scan.pdf.pdf";
        // Names the file system takes, however little room they leave for anything added.
        QTest::newRow("pdf, 240 characters") << "pdf多页" << QString(240, 'n') << QString(240, 'n') + ".pdf";
        // 251 characters plus ".pdf" make 255 bytes.
        QTest::newRow("pdf, 255 bytes") << "pdf多页" << QString(251, 'n') << QString(251, 'n') + ".pdf";
        // Each 文 is three bytes in UTF-8: 83 x 3 + 1 + 5 for ".tiff" = 255.
        QTest::newRow("tiff, 255 bytes of CJK")
            << "tiff多页" << QString("文").repeated(83) + "x" << QString("文").repeated(83) + "x.tiff";
        const QString wide = QString::fromUtf8("\U00020000"); // four bytes, two UTF-16 units
        // Each character is four bytes: 62 x 4 + 1 + 4 for ".pdf" = 253.
        QTest::newRow("pdf, 4-byte characters") << "pdf多页" << wide.repeated(62) + "x" << wide.repeated(62) + "x.pdf";
    }

    void outputNameGetsTheKindsExtension()
    {
        QFETCH(QString, filter);
        QFETCH(QString, name);
        QFETCH(QString, file);
        const QList<Page> pages = {{1, "a.jpg", FIF_JPEG, Kind::Colour, 32, 32, 100, 0}};
        writePages(pages);
        RunningExport exporter;
        QVERIFY(exportPages(exporter, filter, path(name), items(pages)));
        QVERIFY(exporter.recorder.events.contains("opt 正在合成 " + file));
        QVERIFY(QFile::exists(path(file)));
        // Only the page file and the output remain: no temporary file is left beside them.
        QCOMPARE(filesIn(m_dir.path()), QStringList({"a.jpg", file}));
    }

    void tiffHasOneDirectoryPerPageCompressedByKind()
    {
        const QList<Page> pages = {
            {1, "colour.jpg", FIF_JPEG, Kind::Colour, 120, 90, 150, 0},
            {2, "bilevel.bmp", FIF_BMP, Kind::Bilevel, 100, 60, 0, 0},
            {3, "grey.bmp", FIF_BMP, Kind::Grey, 64, 48, 96, 0},
            {4, "colour.bmp", FIF_BMP, Kind::Colour, 120, 80, 200, 0},
        };
        writePages(pages);
        RunningExport exporter;
        QVERIFY(exportPages(exporter, "tiff多页", path("out"), items(pages)));
        QCOMPARE(exporter.recorder.endValue, 0);
        const QByteArray file = path("out.tiff").toUtf8();

        struct Expect { uint32_t w, h; uint16_t compression, photometric, bits; float dpi; };
        // Colour pages become YCbCr JPEG, grey pages 8-bit JPEG and the bilevel page a 1-bit LZW
        // strip with white as 0; a resolution of 0 means the tag must be absent.
        const QList<Expect> expected = {{120, 90, COMPRESSION_JPEG, PHOTOMETRIC_YCBCR, 8, 150},
                                        {100, 60, COMPRESSION_LZW, PHOTOMETRIC_MINISWHITE, 1, 0},
                                        {64, 48, COMPRESSION_JPEG, PHOTOMETRIC_MINISBLACK, 8, 96},
                                        {120, 80, COMPRESSION_JPEG, PHOTOMETRIC_YCBCR, 8, 200}};
        TIFF *tif = TIFFOpen(file.constData(), "r");
        QVERIFY(tif);
        QCOMPARE(int(TIFFNumberOfDirectories(tif)), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            QVERIFY(TIFFSetDirectory(tif, tdir_t(i)));
            uint32_t w = 0, h = 0;
            uint16_t compression = 0, photometric = 0, bits = 0;
            float xres = 0;
            TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
            TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
            TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
            TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
            TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
            // TIFFGetField returns 0 when the tag is missing, which the page without resolution
            // must give.
            const bool hasRes = TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres);
            QCOMPARE(w, expected[i].w);
            QCOMPARE(h, expected[i].h);
            QCOMPARE(compression, expected[i].compression);
            QCOMPARE(photometric, expected[i].photometric);
            QCOMPARE(bits, expected[i].bits);
            if (expected[i].dpi > 0)
                QCOMPARE(qRound(xres), qRound(expected[i].dpi));
            else
                QVERIFY(!hasRes);
        }
        TIFFClose(tif);

        // FreeImage reads every page back: the 1-bit page exactly, the JPEG pages closely.
        FIMULTIBITMAP *multi = FreeImage_OpenMultiBitmap(FIF_TIFF, file.constData(), FALSE, TRUE, TRUE, 0);
        QVERIFY(multi);
        QCOMPARE(FreeImage_GetPageCount(multi), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            FIBITMAP *page = FreeImage_LockPage(multi, i);
            QVERIFY(page);
            FIBITMAP *source = FreeImage_Load(FreeImage_GetFileType(path(pages[i].file).toUtf8().constData(), 0),
                                              path(pages[i].file).toUtf8().constData(), 0);
            QCOMPARE(FreeImage_GetWidth(page), expected[i].w);
            QCOMPARE(FreeImage_GetHeight(page), expected[i].h);
            double difference = 0;
            int worst = 0;
            for (unsigned y = 0; y < expected[i].h; ++y)
                for (unsigned x = 0; x < expected[i].w; ++x) {
                    const QRgb a = pixelOf(page, x, y), b = pixelOf(source, x, y);
                    const int d = qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b));
                    difference += d;
                    worst = qMax(worst, d);
                }
            // Mean absolute difference per channel over all pixels.
            difference /= expected[i].w * expected[i].h * 3.0;
            if (pages[i].kind == Kind::Bilevel)
                QCOMPARE(worst, 0);
            else
                QVERIFY2(difference < 12, qPrintable(QString("page %1 mean difference %2").arg(i + 1).arg(difference)));
            FreeImage_Unload(source);
            // FALSE: the page was not changed, so nothing is written back.
            FreeImage_UnlockPage(multi, page, FALSE);
        }
        FreeImage_CloseMultiBitmap(multi, 0);
    }

    void cancelDuringAPageFinishesItAndLeavesNoFile_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("file");
        QTest::newRow("pdf") << "pdf多页" << "out.pdf";
        QTest::newRow("tiff") << "tiff多页" << "out.tiff";
    }

    void cancelDuringAPageFinishesItAndLeavesNoFile()
    {
        QFETCH(QString, filter);
        QFETCH(QString, file);
        QList<Page> pages;
        for (int i = 1; i <= 5; ++i)
            pages << Page{i, QString("p%1.jpg").arg(i), FIF_JPEG, Kind::Colour, 64, 48, 100, 0};
        writePages(pages);
        // An earlier file of the same name is the user's and must survive the cancel.
        {
            // A file already named like the output, which the cancelled export must leave holding
            // "keep".
            QFile old(path(file));
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("keep");
        }
        SelFormatOutput thread;
        // Pressing cancel while page 2 is being written: the slot runs in the export thread
        // here, at the moment the page's name is announced.
        connect(&thread, &SelFormatOutput::progress_convert_imagename, &thread,
                [&thread](const QString &name) {
                    if (name == "p2.jpg")
                        thread.cancel_convert();
                },
                Qt::DirectConnection);
        thread.start();
        Recorder recorder(thread);
        QVERIFY(exportPages(thread, recorder, filter, path("out"), items(pages)));
        // -1 marks the cancelled end.
        QCOMPARE(recorder.endValue, -1);
        // Page 2 is still finished ("index 2" follows it), but page 3 never starts.
        QVERIFY(recorder.events.contains("index 2"));
        QVERIFY(!recorder.events.contains("index 3"));
        QVERIFY(thread.lastExport().cancelled);
        QVERIFY(!thread.lastExport().succeeded);
        QCOMPARE(fixtures::fileBytes(path(file)), QByteArray("keep"));
        // The listing shows no temporary file and no new output beside the pages.
        QStringList expected = {"p1.jpg", "p2.jpg", "p3.jpg", "p4.jpg", "p5.jpg", file};
        expected.sort();
        QCOMPARE(filesIn(m_dir.path()), expected);
    }

    void aCancelBeforeTheExportDoesNotReachIt()
    {
        const QList<Page> pages = {{1, "a.jpg", FIF_JPEG, Kind::Colour, 32, 32, 100, 0}};
        writePages(pages);
        SelFormatOutput thread;
        thread.start();
        // The cancel comes before any export is requested and has no effect on the one that
        // follows.
        thread.cancel_convert();
        // Made after start, but nothing is signalled until the item list arrives, so no event is
        // missed.
        Recorder recorder(thread);
        QVERIFY(exportPages(thread, recorder, "pdf多页", path("late"), items(pages)));
        QCOMPARE(recorder.endValue, 0);
        QVERIFY(QFile::exists(path("late.pdf")));
    }

    void failuresEndTheExportWithoutAFile_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("failure");
        for (const char *filter : {"pdf多页", "tiff多页"}) {
            for (const char *failure : {"missing page", "damaged page", "folder is a file",
                                        "folder cannot take files", "unknown kind"})
                QTest::newRow(qPrintable(QString("%1 %2").arg(filter, failure))) << QString(filter) << QString(failure);
        }
    }

    void failuresEndTheExportWithoutAFile()
    {
        QFETCH(QString, filter);
        QFETCH(QString, failure);
        const QList<Page> good = {{1, "a.jpg", FIF_JPEG, Kind::Colour, 32, 32, 100, 0},
                                  {3, "c.bmp", FIF_BMP, Kind::Colour, 32, 32, 100, 0}};
        writePages(good);
        QList<Page> pages = good;
        QString name = path("out");
        if (failure == "missing page") {
            // Page 2's file is never written.
            pages.insert(1, Page{2, "missing.jpg", FIF_JPEG, Kind::Colour, 0, 0, 0, 0});
        } else if (failure == "damaged page") {
            QFile damaged(path("damaged.jpg"));
            QVERIFY(damaged.open(QIODevice::WriteOnly));
            // Starts with JPEG marker bytes, then text, so it looks like a JPEG but holds no
            // image.
            damaged.write(QByteArray("\xFF\xD8\xFF\xE0 not really a jpeg"));
            damaged.close();
            pages.insert(1, Page{2, "damaged.jpg", FIF_JPEG, Kind::Colour, 0, 0, 0, 0});
        } else if (failure == "folder is a file") {
            // The output folder is a regular file.
            name = path("a.jpg") + "/out";
        } else if (failure == "folder cannot take files") {
            // A path below /proc, where new files cannot be made.
            name = "/proc/brvscan-export-test/out";
        } else {
            // A filter naming no output kind the export knows.
            filter = "png多页";
        }
        const QStringList before = filesIn(m_dir.path());
        RunningExport exporter;
        QVERIFY(exportPages(exporter, filter, name, items(pages)));
        QCOMPARE(exporter.recorder.endValue, -1);
        const ExportResult result = exporter.thread.lastExport();
        QVERIFY(!result.succeeded);
        QVERIFY(!result.cancelled);
        QVERIFY(!result.message.isEmpty());
        // Compared with the listing before the export: no output, partial file or temporary file
        // is left.
        QCOMPARE(filesIn(m_dir.path()), before);
    }

    void outputThatCannotBeWrittenLeavesNoFile_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::newRow("pdf") << "pdf多页";
        QTest::newRow("tiff") << "tiff多页";
    }

    // A full disk, made by a file size limit: the writes fail part way through the file.
    void outputThatCannotBeWrittenLeavesNoFile()
    {
        QFETCH(QString, filter);
        QList<Page> pages;
        for (int i = 1; i <= 4; ++i)
            pages << Page{i, QString("p%1.bmp").arg(i), FIF_BMP, Kind::Colour, 400, 300, 100, 0};
        writePages(pages);
        const QStringList before = filesIn(m_dir.path());
        RunningExport exporter;
        bool ended = false;
        {
            // The limit holds only while the export runs; its scope ends before the checks below.
            FileSizeLimit limited(16 * 1024);
            QVERIFY(limited.isLowered());
            ended = exportPages(exporter, filter, path("full"), items(pages));
        }
        QVERIFY(ended);
        QCOMPARE(exporter.recorder.endValue, -1);
        QVERIFY(!exporter.thread.lastExport().succeeded);
        QVERIFY(!exporter.thread.lastExport().message.isEmpty());
        QCOMPARE(filesIn(m_dir.path()), before);
    }

    void noPagesWriteNoFile()
    {
        RunningExport exporter;
        QVERIFY(exportPages(exporter, "pdf多页", path("empty"), {}));
        // No page signals at all, and the end still carries 0, though the result is not a success.
        QCOMPARE(exporter.recorder.events, QStringList({"show 1 0", "opt 准备中…", "opt 正在合成 empty.pdf", "show 0 0"}));
        QVERIFY(filesIn(m_dir.path()).isEmpty());
        QVERIFY(!exporter.thread.lastExport().succeeded);
    }

    void remainingTimeIsClamped_data()
    {
        QTest::addColumn<qint64>("perPage");
        QTest::addColumn<qint64>("left");
        QTest::addColumn<int>("remaining");
        // 1500 x 3 = 4500.
        QTest::newRow("plain") << qint64(1500) << qint64(3) << 4500;
        QTest::newRow("last page") << qint64(250000) << qint64(0) << 0;
        // 3,000,000 x 1000 = 3 x 10^9, beyond INT_MAX, so the result is clamped to INT_MAX.
        QTest::newRow("beyond 32 bits") << qint64(3000000) << qint64(1000) << INT_MAX;
        // INT_MAX x 1 is exactly INT_MAX and passes unchanged.
        QTest::newRow("just fits") << qint64(INT_MAX) << qint64(1) << INT_MAX;
        QTest::newRow("huge page time") << qint64(1) << qint64(1) << 1;
    }

    void remainingTimeIsClamped()
    {
        QFETCH(qint64, perPage);
        QFETCH(qint64, left);
        QFETCH(int, remaining);
        QCOMPARE(SelFormatOutput::remainingTime(perPage, left), remaining);
    }

    void batchRotationTurnsEachPageFileInPlace()
    {
        const QList<Page> pages = {
            {4, "colour.jpg", FIF_JPEG, Kind::Colour, 120, 90, 150, 0},
            {1, "bilevel.bmp", FIF_BMP, Kind::Bilevel, 100, 60, 0, 0},
            {3, "colour.tiff", FIF_TIFF, Kind::Colour, 90, 70, 100, TIFF_LZW},
        };
        writePages(pages);
        // Owner read and write with group read; the rotated file must keep exactly these bits.
        QFile::setPermissions(path("bilevel.bmp"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
        QList<Page> withMissing = pages;
        // A missing file in the list; the rotation passes over it and goes on with the later
        // pages.
        withMissing.insert(1, Page{2, "missing.bmp", FIF_BMP, Kind::Colour, 0, 0, 0, 0});

        RunningExport exporter;
        exporter.thread.setRotate(90);
        exporter.thread.setWidgetItem(items(withMissing));
        QVERIFY(QTest::qWaitFor([&] { return exporter.recorder.ended; }, fixtures::waitMs));
        // A rotation signals only the start, one index per listed page, missing one included, and
        // the end.
        QCOMPARE(exporter.recorder.events, QStringList({"show 1 4", "index 1", "index 2", "index 3", "index 4", "show 0 0"}));

        for (const Page &p : pages) {
            const QByteArray file = path(p.file).toUtf8();
            QCOMPARE(FreeImage_GetFileType(file.constData(), 0), p.fif);
            FIBITMAP *rotated = FreeImage_Load(p.fif, file.constData(), 0);
            QVERIFY(rotated);
            QCOMPARE(FreeImage_GetWidth(rotated), p.height);
            QCOMPARE(FreeImage_GetHeight(rotated), p.width);
            // The bilevel page stays 1 bit deep; the others come back as 24-bit colour.
            QCOMPARE(FreeImage_GetBPP(rotated), p.kind == Kind::Bilevel ? 1u : 24u);
            // A quarter turn counter-clockwise: the old top-right corner is the new top-left.
            FIBITMAP *original = fixtures::makeBitmap(p.kind, p.width, p.height, p.dpi, p.number);
            // JPEG pages are encoded once more, so they only come close.
            double difference = 0;
            for (unsigned y = 0; y < p.width; ++y)
                for (unsigned x = 0; x < p.height; ++x) {
                    // The rotated pixel (x, y) is the original's (width - 1 - y, x); for the
                    // 120-wide JPEG the new (0, 0) is the old (119, 0).
                    const QRgb a = pixelOf(rotated, x, y), b = pixelOf(original, p.width - 1 - y, x);
                    difference += qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b));
                }
            difference /= p.width * p.height * 3.0;
            if (p.fif == FIF_JPEG)
                QVERIFY2(difference < 12, qPrintable(QString("%1: mean difference %2").arg(p.file).arg(difference)));
            else
                QVERIFY2(difference == 0, qPrintable(QString("%1: mean difference %2").arg(p.file).arg(difference)));
            FreeImage_Unload(original);
            FreeImage_Unload(rotated);
        }
        // Owner, group and others; Qt adds the current user's bits on top.
        QCOMPARE(QFile::permissions(path("bilevel.bmp")) & 0x7077,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
        // The missing page is not made, and no temporary file remains.
        QCOMPARE(filesIn(m_dir.path()), QStringList({"bilevel.bmp", "colour.jpg", "colour.tiff"}));
    }

    // A page keeps the size of its paper in both kinds of file, its width from its horizontal
    // and its height from its vertical resolution, whatever the format of its page file.
    void pagesKeepTheSizeOfTheirPaper()
    {
        struct A4 { const char *file; FREE_IMAGE_FORMAT fif; unsigned dpiX, dpiY; };
        // Each pair of resolutions differs or matches so that swapping the horizontal and vertical
        // resolution would change a page's size.
        const QList<A4> pages = {{"a.jpg", FIF_JPEG, 300, 150}, {"b.bmp", FIF_BMP, 100, 200},
                                 {"c.tiff", FIF_TIFF, 150, 75}, {"d.jpg", FIF_JPEG, 75, 75},
                                 {"e.bmp", FIF_BMP, 200, 200}, {"f.jpg", FIF_JPEG, 100, 300}};
        QList<Page> list;
        for (int i = 0; i < pages.size(); ++i) {
            QVERIFY(writeA4Page(path(pages[i].file), pages[i].fif, pages[i].dpiX, pages[i].dpiY,
                                pages[i].fif == FIF_TIFF ? TIFF_LZW : 0));
            // Kind and size are unused here; writeA4Page already made the files.
            list << Page{i + 1, pages[i].file, pages[i].fif, Kind::Grey, 0, 0, 0, 0};
        }
        for (const QString &filter : {QString("pdf多页"), QString("tiff多页")}) {
            RunningExport exporter;
            QVERIFY(exportPages(exporter, filter, path("a4"), items(list)));
            QCOMPARE(exporter.recorder.endValue, 0);
            const QList<QSizeF> sizes = filter.startsWith("pdf") ? pdfPageSizes(path("a4.pdf"))
                                                                 : tiffPageSizes(path("a4.tiff"));
            QCOMPARE(sizes.size(), pages.size());
            for (int i = 0; i < sizes.size(); ++i)
                QVERIFY2(qAbs(sizes[i].width() - 595.3) < 1 && qAbs(sizes[i].height() - 841.9) < 1,
                         qPrintable(QString("%1 page %2: %3 x %4").arg(filter).arg(i + 1)
                                        .arg(sizes[i].width()).arg(sizes[i].height())));
        }
    }

    // A JPEG page file that a TIFF reader can take as it is becomes its page's one strip byte
    // for byte; libtiff, tiffcp and ImageMagick read it at its size and resolution, with the
    // pixels the page file decodes to. Other JPEG files are decoded and encoded again.
    void jpegPagesGoIntoTheTiffAsTheyAre()
    {
        // asIs tells whether the page file must become the strip unchanged; h and v are the YCbCr
        // subsampling factors the directory must then state.
        struct Jpeg { const char *file; Kind kind; int flags; bool asIs; uint16_t h, v; };
        const QList<Jpeg> jpegs = {
            {"grey.jpg", Kind::Grey, JPEG_DEFAULT, true, 1, 1},
            {"c420.jpg", Kind::Colour, JPEG_SUBSAMPLING_420, true, 2, 2},
            {"c422.jpg", Kind::Colour, JPEG_SUBSAMPLING_422, true, 2, 1},
            {"c444.jpg", Kind::Colour, JPEG_SUBSAMPLING_444 | JPEG_QUALITYGOOD, true, 1, 1},
            {"c411.jpg", Kind::Colour, JPEG_SUBSAMPLING_411, true, 4, 1},
            {"progressive.jpg", Kind::Colour, JPEG_PROGRESSIVE, false, 2, 2},
        };
        QList<Page> list;
        for (int i = 0; i < jpegs.size(); ++i) {
            // 203 x 117 is not a multiple of any block size, so partial blocks at the edges are
            // covered.
            FIBITMAP *dib = fixtures::makeBitmap(jpegs[i].kind, 203, 117, 200, i);
            // 200 dpi across and 100 dpi down, so a swapped or lost vertical resolution shows.
            FreeImage_SetDotsPerMeterY(dib, unsigned(100 / 0.0254 + 0.5));
            QVERIFY(FreeImage_Save(FIF_JPEG, dib, path(jpegs[i].file).toUtf8().constData(), jpegs[i].flags));
            FreeImage_Unload(dib);
            list << Page{i + 1, jpegs[i].file, FIF_JPEG, jpegs[i].kind, 203, 117, 200, 0};
        }
        RunningExport exporter;
        QVERIFY(exportPages(exporter, "tiff多页", path("jpegs"), items(list)));
        QCOMPARE(exporter.recorder.endValue, 0);
        const QString tiff = path("jpegs.tiff");

        TIFF *tif = TIFFOpen(tiff.toUtf8().constData(), "r");
        QVERIFY(tif);
        for (int i = 0; i < jpegs.size(); ++i) {
            QVERIFY(TIFFSetDirectory(tif, tdir_t(i)));
            uint16_t compression = 0, photometric = 0, h = 0, v = 0;
            float xres = 0, yres = 0;
            TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
            TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
            TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres);
            TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres);
            QCOMPARE(compression, uint16_t(COMPRESSION_JPEG));
            QCOMPARE(photometric, uint16_t(jpegs[i].kind == Kind::Grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_YCBCR));
            QCOMPARE(qRound(xres), 200);
            QCOMPARE(qRound(yres), 100);
            const QByteArray page = fixtures::fileBytes(path(jpegs[i].file));
            QByteArray strip;
            // Only a single-strip page can equal its file; otherwise strip stays empty and differs
            // from it.
            if (TIFFNumberOfStrips(tif) == 1) {
                strip.resize(int(TIFFRawStripSize(tif, 0)));
                // Sized first to the strip's stored size, then cut to the bytes actually read.
                strip.resize(int(TIFFReadRawStrip(tif, 0, strip.data(), strip.size())));
            }
            QCOMPARE(strip == page, jpegs[i].asIs);
            if (jpegs[i].asIs && jpegs[i].kind == Kind::Colour) {
                // The defaulted call gives the TIFF default when the tag is absent, so a missing
                // tag is checked as 2 x 2.
                TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &h, &v);
                QCOMPARE(h, jpegs[i].h);
                QCOMPARE(v, jpegs[i].v);
            }
        }
        TIFFClose(tif);

        // tiffcp decodes every strip into a plain copy; ImageMagick reads the file itself.
        QProcess tiffcp;
        tiffcp.start("tiffcp", {"-c", "none", tiff, path("plain.tiff")});
        QVERIFY(tiffcp.waitForFinished(fixtures::waitMs));
        QCOMPARE(tiffcp.exitCode(), 0);
        // One line per page holding width, height and the two resolutions.
        const QStringList identified = run("identify", {"-format", "%w %h %x %y\\n", tiff}).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(identified.size(), jpegs.size());
        const QList<QImage> viaLibtiff = tiffPagesAsRgb(tiff);
        const QList<QImage> viaTiffcp = tiffPagesAsRgb(path("plain.tiff"));
        QCOMPARE(viaLibtiff.size(), jpegs.size());
        QCOMPARE(viaTiffcp.size(), jpegs.size());
        for (int i = 0; i < jpegs.size(); ++i) {
            const QStringList fields = identified[i].split(' ');
            QCOMPARE(fields.value(0), QString("203"));
            QCOMPARE(fields.value(1), QString("117"));
            QCOMPARE(qRound(fields.value(2).toDouble()), 200);
            QCOMPARE(qRound(fields.value(3).toDouble()), 100);
            // Re-encoded pages are checked only for size and resolution, since their pixels
            // change.
            if (!jpegs[i].asIs)
                continue;
            const QImage expected = jpegPageAsRgb(path(jpegs[i].file));
            QProcess magick;
            // stream writes page i's pixels as raw RGB bytes to standard output.
            magick.start("stream", {"-map", "rgb", "-storage-type", "char", QString("%1[%2]").arg(tiff).arg(i), "-"});
            QVERIFY(magick.waitForFinished(fixtures::waitMs));
            const QByteArray rgb = magick.readAllStandardOutput();
            QCOMPARE(rgb.size(), 203 * 117 * 3);
            // The image wraps rgb's bytes without copying; rgb stays alive for as long as it is
            // used below.
            QImage viaMagick(reinterpret_cast<const uchar *>(rgb.constData()), 203, 117, 203 * 3, QImage::Format_RGB888);
            const QString name = jpegs[i].file;
            QVERIFY2(differingPixels(viaLibtiff[i], expected) == 0, qPrintable(name + " libtiff"));
            QVERIFY2(differingPixels(viaTiffcp[i], expected) == 0, qPrintable(name + " tiffcp"));
            QVERIFY2(differingPixels(viaMagick.convertToFormat(QImage::Format_RGB32), expected) == 0,
                     qPrintable(name + " ImageMagick"));
        }
    }

    // Temporary files of exports whose process died are removed by the next export into the
    // same folder; those of running processes and everything else stay.
    void staleTemporaryFilesOfDeadExportsGo()
    {
        const QList<Page> pages = {{1, "a.jpg", FIF_JPEG, Kind::Colour, 32, 32, 100, 0}};
        writePages(pages);
        const qint64 deadPid = endedProcessId();
        QVERIFY(deadPid > 0);
        // Runs until it is killed below, however long the export takes to begin.
        QProcess running;
        // Kept running until the export has ended, so its id belongs to a live process throughout.
        running.start("sleep", QStringList{"infinity"});
        QVERIFY(running.waitForStarted(fixtures::waitMs));
        // Names of the form ".name.ext.brvscan-pid-eight digits.part" with a dead process's id:
        // these must go.
        const QStringList dead = {QString(".old.pdf.brvscan-%1-12345678.part").arg(deadPid),
                                  QString(".x.tiff.brvscan-%1-87654321.part").arg(deadPid)};
        // Kept: a live process's file, a .part file without the tag, one without the leading dot,
        // and one whose tag has only three digits.
        const QStringList kept = {QString(".busy.pdf.brvscan-%1-11112222.part").arg(running.processId()),
                                  ".notes.part", "brvscan-1-12345678.part",
                                  QString(".y.pdf.brvscan-%1-123.part").arg(deadPid)};
        for (const QString &name : dead + kept) {
            QFile file(path(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        RunningExport exporter;
        QVERIFY(exportPages(exporter, "pdf多页", path("new"), items(pages)));
        // Killed only after the export, so the check saw it alive.
        running.kill();
        running.waitForFinished(fixtures::waitMs);
        QCOMPARE(exporter.recorder.endValue, 0);
        for (const QString &name : dead)
            QVERIFY2(!QFile::exists(path(name)), qPrintable(name));
        for (const QString &name : kept)
            QVERIFY2(QFile::exists(path(name)), qPrintable(name));
    }

    // A rotated page replaces the old file as a whole: whoever holds the old file keeps it
    // complete, and no reader ever sees a page half written.
    void batchRotationReplacesEachPageWhole()
    {
        const QList<Page> pages = {{1, "a.jpg", FIF_JPEG, Kind::Colour, 60, 40, 100, 0},
                                   {2, "b.bmp", FIF_BMP, Kind::Grey, 60, 40, 100, 0}};
        writePages(pages);
        QMap<QString, QByteArray> before;
        for (const Page &p : pages) {
            before[p.file] = fixtures::fileBytes(path(p.file));
            // A second hard link to each page file; writing the file in place would change the
            // bytes seen through it, while replacing the name leaves it with the old bytes.
            QVERIFY(::link(path(p.file).toUtf8().constData(), path(p.file + ".held").toUtf8().constData()) == 0);
        }
        RunningExport exporter;
        exporter.thread.setRotate(180);
        exporter.thread.setWidgetItem(items(pages));
        QVERIFY(QTest::qWaitFor([&] { return exporter.recorder.ended; }, fixtures::waitMs));
        for (const Page &p : pages) {
            QCOMPARE(fixtures::fileBytes(path(p.file + ".held")), before[p.file]);
            QVERIFY(fixtures::fileBytes(path(p.file)) != before[p.file]);
        }
        // One entry per rotated page.
        QCOMPARE(exporter.thread.lastRotation().size(), 2);
    }

    // A page file that ends before its data, in any page format, is an unreadable page: both
    // exports fail naming it, the batch rotation lists it and leaves its bytes as they are, and
    // it has no thumbnail. Whole files, also with bytes after a JPEG's end or with a restart
    // marker after every row of blocks, are exported.
    void pagesCutShortAreRefusedInEveryFormat_data()
    {
        QTest::addColumn<int>("fif");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("flags");
        QTest::addColumn<QString>("cut"); // "half", "end marker", "last byte", "none", "trailing bytes"
        // Written by libjpeg with a restart marker after every row of blocks (a colour JPEG).
        QTest::addColumn<bool>("restarts");
        // Kinds are passed through the data table as ints and cast back in the test.
        const int colour = int(Kind::Colour), bilevel = int(Kind::Bilevel), grey = int(Kind::Grey);
        QTest::newRow("jpeg, half") << int(FIF_JPEG) << colour << 0 << "half" << false;
        QTest::newRow("jpeg, its end marker") << int(FIF_JPEG) << colour << 0 << "end marker" << false;
        QTest::newRow("progressive jpeg, half") << int(FIF_JPEG) << colour << int(JPEG_PROGRESSIVE) << "half" << false;
        QTest::newRow("grey jpeg, half") << int(FIF_JPEG) << grey << 0 << "half" << false;
        QTest::newRow("bmp, half") << int(FIF_BMP) << colour << 0 << "half" << false;
        QTest::newRow("bilevel bmp, its last byte") << int(FIF_BMP) << bilevel << 0 << "last byte" << false;
        QTest::newRow("lzw tiff, half") << int(FIF_TIFF) << colour << int(TIFF_LZW) << "half" << false;
        QTest::newRow("jpeg tiff, half") << int(FIF_TIFF) << grey << int(TIFF_JPEG) << "half" << false;
        QTest::newRow("whole progressive jpeg") << int(FIF_JPEG) << colour << int(JPEG_PROGRESSIVE) << "none" << false;
        QTest::newRow("jpeg with bytes after its end") << int(FIF_JPEG) << colour << 0 << "trailing bytes" << false;
        QTest::newRow("whole lzw tiff") << int(FIF_TIFF) << colour << int(TIFF_LZW) << "none" << false;
        QTest::newRow("whole bmp") << int(FIF_BMP) << grey << 0 << "none" << false;
        QTest::newRow("whole jpeg, restart markers") << int(FIF_JPEG) << colour << 0 << "none" << true;
        QTest::newRow("jpeg with restart markers, half") << int(FIF_JPEG) << colour << 0 << "half" << true;
    }
    void pagesCutShortAreRefusedInEveryFormat()
    {
        QFETCH(int, fif);
        QFETCH(int, kind);
        QFETCH(int, flags);
        QFETCH(QString, cut);
        QFETCH(bool, restarts);
        const QString file = path("page.img");
        if (restarts) {
            QVERIFY(writeJpegWithRestartEachRow(file, 240, 180));
            // At least twelve rows of blocks in 180 rows give enough restart markers that all
            // eight values appear.
            QCOMPARE(restartMarkers(fixtures::fileBytes(file)).size(), 8);
        } else {
            QVERIFY(fixtures::writePage(file, FREE_IMAGE_FORMAT(fif), Kind(kind), 240, 180, 150, 3, flags));
        }
        QFile page(file);
        const qint64 size = page.size();
        if (cut == "half")
            QVERIFY(page.resize(size / 2));
        else if (cut == "end marker")
            QVERIFY(page.resize(size - 2));
        else if (cut == "last byte")
            QVERIFY(page.resize(size - 1));
        else if (cut == "trailing bytes")
            QVERIFY(page.open(QIODevice::Append) && page.write(QByteArray(300, '\x55')) == 300);
        page.close();
        // Bytes after a whole file do not damage it.
        const bool damaged = cut != "none" && cut != "trailing bytes";
        const QByteArray bytes = fixtures::fileBytes(file);
        const QList<Page> pages = {{1, "page.img", FREE_IMAGE_FORMAT(fif), Kind(kind), 0, 0, 0, 0}};

        // A damaged file gives a null thumbnail, a whole one a real image.
        QCOMPARE(brvPageThumbnail(file, 100).isNull(), damaged);
        for (const QString &filter : {QStringLiteral("pdf多页"), QStringLiteral("tiff多页")}) {
            RunningExport exporter;
            QVERIFY(exportPages(exporter, filter, path("out"), items(pages)));
            const ExportResult result = exporter.thread.lastExport();
            QCOMPARE(result.succeeded, !damaged);
            if (damaged)
                QCOMPARE(result.message, QStringLiteral("无法读取图片 %1：文件不完整，已被截断").arg(file));
            QCOMPARE(QFileInfo::exists(result.file), !damaged);
            // Removed so the next filter and the final listing start without it.
            QFile::remove(result.file);
        }
        RunningExport rotation;
        rotation.thread.setRotate(90);
        rotation.thread.setWidgetItem(items(pages));
        QVERIFY(QTest::qWaitFor([&] { return rotation.recorder.ended; }, fixtures::waitMs));
        const QList<RotationFailure> failures = rotation.thread.lastRotationFailures();
        QCOMPARE(failures.size(), damaged ? 1 : 0);
        if (damaged) {
            QCOMPARE(failures[0].reason, QStringLiteral("文件不完整，已被截断"));
            // The rotation leaves a damaged file's bytes exactly as they were.
            QCOMPARE(fixtures::fileBytes(file), bytes);
        }
        QCOMPARE(rotation.thread.lastRotationThumbnails().value(0).isNull(), damaged);
        QCOMPARE(filesIn(m_dir.path()), QStringList({"page.img"}));
    }

    // A page whose name nearly fills the folder's limit still gets a temporary file beside it,
    // within that limit, and one that the clean-up knows once its process has died.
    void temporaryNamesOfLongNamesStayWithinTheLimit()
    {
        const QString name = QString("文").repeated(83) + "x.jpg"; // 255 bytes
        const QList<Page> pages = {{1, name, FIF_JPEG, Kind::Colour, 60, 40, 100, 0}};
        writePages(pages);
        RunningExport exporter;
        exporter.thread.setRotate(90);
        exporter.thread.setWidgetItem(items(pages));
        QVERIFY(QTest::qWaitFor([&] { return exporter.recorder.ended; }, fixtures::waitMs));
        FIBITMAP *rotated = FreeImage_Load(FIF_JPEG, path(name).toUtf8().constData(), 0);
        QVERIFY(rotated);
        // 60 x 40 turned a quarter is 40 wide.
        QCOMPARE(FreeImage_GetWidth(rotated), 40u);
        FreeImage_Unload(rotated);
        QCOMPARE(filesIn(m_dir.path()), QStringList({name}));

        const HeldTempFile made = brvCreateTempFileFor(path(name));
        QVERIFY(!made.isNull());
        const QString temporary = made.path();
        const QString own = QFileInfo(temporary).fileName();
        QVERIFY2(QFile::encodeName(own).size() <= 255, qPrintable(own));
        // The temporary name starts with a dot and keeps at least the first 40 characters of the
        // page's name.
        QVERIFY2(own.startsWith("." + name.left(40)), qPrintable(own));
        const qint64 deadPid = endedProcessId();
        QVERIFY(deadPid > 0);
        // The name the dead process made: its own id in the tag, and the page's name cut to fit
        // beside it, since its id may have more digits than this process's.
        const int tagAt = own.indexOf(QString(".brvscan-%1-").arg(QCoreApplication::applicationPid()));
        QVERIFY(tagAt > 0);
        const QString tag = own.mid(tagAt).replace(QString(".brvscan-%1-").arg(QCoreApplication::applicationPid()),
                                                   QString(".brvscan-%1-").arg(deadPid));
        QString shown = own.mid(1, tagAt - 1);
        // Characters are cut from the shown part, one at a time, until the whole name fits in 255
        // bytes.
        while (QFile::encodeName("." + shown + tag).size() > 255)
            shown.chop(1);
        const QString left = "." + shown + tag;
        QVERIFY(QFile::rename(temporary, path(left)));
        // The name rebuilt for the dead process must be recognised and removed, leaving only the
        // page.
        brvRemoveStaleTempFiles(m_dir.path());
        QCOMPARE(filesIn(m_dir.path()), QStringList({name}));
    }

    void pendingRotationRunsBeforeAStopAndAPendingExportDoesNot()
    {
        const QList<Page> pages = {{1, "p.bmp", FIF_BMP, Kind::Colour, 40, 20, 100, 0}};
        writePages(pages);
        {
            SelFormatOutput thread;
            Recorder recorder(thread);
            thread.setRotate(270);
            thread.setWidgetItem(items(pages));
            // Stop comes before start: the pending rotation still runs, and then the thread ends.
            thread.stop();
            thread.start();
            // Waits for the thread's end, so the checks below see everything it did.
            QVERIFY(brvJoin(&thread));
            // The thread has ended: everything it signalled is posted by now.
            QCoreApplication::sendPostedEvents();
            QCOMPARE(recorder.events, QStringList({"show 1 1", "index 1", "show 0 0"}));
            FIBITMAP *rotated = FreeImage_Load(FIF_BMP, path("p.bmp").toUtf8().constData(), 0);
            // 40 x 20 turned three quarters is 20 wide.
            QCOMPARE(FreeImage_GetWidth(rotated), 20u);
            FreeImage_Unload(rotated);
        }
        {
            SelFormatOutput thread;
            Recorder recorder(thread);
            thread.setNameFilter("pdf多页");
            thread.setFilename(path("never"));
            thread.setWidgetItem(items(pages));
            thread.stop();
            thread.start();
            QVERIFY(brvJoin(&thread));
            QCoreApplication::sendPostedEvents();
            // The pending export gets no signal at all and writes no file.
            QVERIFY(recorder.events.isEmpty());
            QVERIFY(!QFile::exists(path("never.pdf")));
        }
    }

    // As at the display's loss: a stop at once runs nothing pending, and a running batch
    // rotation ends after the page in hand, every page file whole, turned or as it was.
    void stopNowRunsNothingPendingAndEndsARotationAfterItsPage()
    {
        QList<Page> pages;
        for (int i = 1; i <= 12; ++i)
            pages << Page{i, QString("p%1.jpg").arg(i, 2, 10, QLatin1Char('0')), FIF_JPEG, Kind::Colour, 800, 600, 100, 0};
        writePages(pages);
        // 1 for a whole file that was turned, 0 for a whole file as it was, -1 for a file that
        // cannot be loaded or is cut short.
        const auto turned = [&](const Page &p) {
            FIBITMAP *page = FreeImage_Load(FIF_JPEG, path(p.file).toUtf8().constData(), 0);
            const bool whole = page && !brvImageCutShort(path(p.file));
            const unsigned width = page ? FreeImage_GetWidth(page) : 0;
            if (page)
                FreeImage_Unload(page);
            return whole ? (width == p.height ? 1 : 0) : -1;
        };
        const QStringList files = filesIn(m_dir.path());
        {
            SelFormatOutput thread;
            Recorder recorder(thread);
            thread.setRotate(90);
            thread.setWidgetItem(items(pages));
            thread.setNameFilter("pdf多页");
            thread.setFilename(path("never"));
            // A second request, an export, is queued behind the rotation.
            thread.setWidgetItem(items(pages));
            // Given before start, the immediate stop drops both pending requests.
            thread.stopNow();
            thread.start();
            QVERIFY(brvJoin(&thread));
            QCoreApplication::sendPostedEvents();
            QVERIFY(recorder.events.isEmpty());
            QCOMPARE(filesIn(m_dir.path()), files);
            for (const Page &p : pages)
                QCOMPARE(turned(p), 0);
        }
        RunningExport rotation;
        rotation.thread.setRotate(90);
        rotation.thread.setWidgetItem(items(pages));
        // Waits until the first page is done, so the stop comes during the batch.
        QVERIFY(QTest::qWaitFor([&] { return rotation.recorder.events.contains("index 1"); }, fixtures::waitMs));
        rotation.thread.stopNow();
        QVERIFY(brvJoin(&rotation.thread));
        // The pages turned are the first ones, each whole, and no temporary file is left.
        QCOMPARE(filesIn(m_dir.path()), files);
        int done = 0;
        // Counts the turned pages at the front of the list; every page after them must be whole
        // and unturned.
        while (done < pages.size() && turned(pages[done]) == 1)
            ++done;
        QVERIFY(done >= 1);
        for (int i = done; i < pages.size(); ++i)
            QCOMPARE(turned(pages[i]), 0);
    }

    // As at the display's loss, a stop at once that comes while a long batch rotation or export
    // runs ends it after the page in hand: a rotation leaves the later pages as they were, an
    // export ends as a cancel does, without a file. The stop comes from the thread itself,
    // once the first page is done, so that nothing of the timing decides where it lands.
    void stopNowEndsARunningBatchAfterThePageInHand_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::newRow("rotation") << QString();
        QTest::newRow("pdf") << "pdf多页";
        QTest::newRow("tiff") << "tiff多页";
    }
    void stopNowEndsARunningBatchAfterThePageInHand()
    {
        QFETCH(QString, filter);
        const int count = 40;
        QList<Page> pages;
        for (int i = 1; i <= count; ++i)
            pages << Page{i, QString("p%1.jpg").arg(i, 2, 10, QLatin1Char('0')), FIF_JPEG, Kind::Colour, 80, 60, 100, 0};
        writePages(pages);
        const QStringList files = filesIn(m_dir.path());
        SelFormatOutput thread;
        Recorder recorder(thread);
        // A direct connection makes the stop come from the export thread right after the first
        // page, independent of timing.
        connect(&thread, &SelFormatOutput::progress_convert_index, &thread,
                [&thread](int done) {
                    if (done == 1)
                        thread.stopNow();
                },
                Qt::DirectConnection);
        if (filter.isEmpty()) {
            thread.setRotate(90);
        } else {
            thread.setNameFilter(filter);
            thread.setFilename(path("out"));
        }
        thread.setWidgetItem(items(pages));
        thread.start();
        QVERIFY(brvJoin(&thread));
        QCoreApplication::sendPostedEvents();
        QVERIFY2(!recorder.events.contains("index 2"), qPrintable(recorder.events.join(", ")));
        QCOMPARE(filesIn(m_dir.path()), files);
        for (int i = 0; i < count; ++i) {
            FIBITMAP *page = FreeImage_Load(FIF_JPEG, path(pages[i].file).toUtf8().constData(), 0);
            QVERIFY(page);
            const bool turned = FreeImage_GetWidth(page) == pages[i].height;
            FreeImage_Unload(page);
            // Only a rotation turns a page, and only the first; an export never changes its page
            // files.
            QCOMPARE(turned, filter.isEmpty() && i == 0);
        }
        if (!filter.isEmpty()) {
            QCOMPARE(recorder.endValue, -1);
            QVERIFY(thread.lastExport().cancelled);
            QVERIFY(!thread.lastExport().succeeded);
        }
    }

    void requestsPostedWhileBusyAreNotLost()
    {
        QList<Page> pages;
        for (int i = 1; i <= 3; ++i)
            pages << Page{i, QString("p%1.jpg").arg(i), FIF_JPEG, Kind::Colour, 200, 150, 100, 0};
        writePages(pages);
        RunningExport exporter;
        const QList<QListWidgetItem *> list = items(pages);
        exporter.thread.setRotate(180);
        exporter.thread.setWidgetItem(list);
        // Posted at once, while the rotation most likely still runs.
        exporter.thread.setNameFilter("tiff多页");
        exporter.thread.setFilename(path("after"));
        exporter.thread.setWidgetItem(list);
        QVERIFY(QTest::qWaitFor([&] { return QFile::exists(path("after.tiff")); }, fixtures::waitMs));
        // Two ends and two starts for three pages each show that both the rotation and the export
        // ran.
        QVERIFY(QTest::qWaitFor([&] { return exporter.recorder.events.count("show 0 0") == 2; }, fixtures::waitMs));
        QCOMPARE(exporter.recorder.events.count("show 1 3"), 2);
    }
};

QTEST_MAIN(TestExportThread)
#include "tst_export_thread.moc"
