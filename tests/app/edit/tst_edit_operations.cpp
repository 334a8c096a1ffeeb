// The pixel work of the page edits on real page files of 1, 8 and 24 bits: wipe white, clear
// border, clipping, cropping and the turn of a deskew, checked pixel by pixel.
#include "FileSizeLimit.h"
#include "EditFixtures.h"
#include "EditHistory.h"
#include "EditOperations.h"
#include "globals.h"

#include <QDir>
#include <QRect>
#include <QTemporaryDir>
#include <QtTest>
#include <random>

// HOME is set once to the temporary folder. Pages are written to its pages folder, and edits go to
// the cache under it, which init removes so that edit numbers start at 0 in every test.
class EditOperationsTest : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;

    QString page(const QString &name) const { return dir.path() + QStringLiteral("/pages/") + name; }

    // Every pixel inside the rectangle white and every other one as the pattern had it, or the
    // other way round when inverted.
    static void checkRect(const LoadedPage &p, const QRect &rect, bool whiteInside)
    {
        // An empty QRect contains no pixel. With whiteInside true it then demands that every pixel
        // keeps the pattern, which is how an original page is checked as unchanged.
        for (int y = 0; y < p.height(); ++y) {
            for (int x = 0; x < p.width(); ++x) {
                const bool inside = rect.contains(x, y);
                // With whiteInside false the pixels outside the rectangle must be white, as after
                // a border clear.
                const bool wantWhite = inside == whiteInside;
                if (wantWhite ? !p.isWhite(x, y) : !p.isPattern(x, y))
                    QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) %3").arg(x).arg(y).arg(
                        wantWhite ? "not white" : "changed")));
            }
        }
    }

private slots:
    void initTestCase()
    {
        qputenv("HOME", dir.path().toUtf8());
        QVERIFY(QDir().mkpath(dir.path() + QStringLiteral("/pages")));
    }
    void init()
    {
        remove_dir(dir.path() + QStringLiteral("/brivane_cache"));
    }

    // The page is 40 by 25. For example, (-3, -2, 10, 5) spans x from -3 to 6 and y from -2 to 2,
    // and clips to (0, 0, 7, 3). A rectangle that ends at x = -1 touches no pixel.
    void clipping_data()
    {
        QTest::addColumn<QRect>("in");
        QTest::addColumn<bool>("onPage");
        QTest::addColumn<QRect>("out");
        QTest::newRow("inside") << QRect(3, 4, 10, 5) << true << QRect(3, 4, 10, 5);
        QTest::newRow("left and top over") << QRect(-3, -2, 10, 5) << true << QRect(0, 0, 7, 3);
        QTest::newRow("right and bottom over") << QRect(35, 20, 10, 10) << true << QRect(35, 20, 5, 5);
        QTest::newRow("whole page and more") << QRect(-1, -1, 50, 50) << true << QRect(0, 0, 40, 25);
        QTest::newRow("right of the page") << QRect(40, 0, 5, 5) << false << QRect();
        QTest::newRow("below the page") << QRect(0, 25, 5, 5) << false << QRect();
        QTest::newRow("ends at the left edge") << QRect(-5, 0, 5, 5) << false << QRect();
        QTest::newRow("ends at the top edge") << QRect(0, -5, 5, 5) << false << QRect();
    }
    void clipping()
    {
        QFETCH(QRect, in);
        QFETCH(bool, onPage);
        QFETCH(QRect, out);
        int x = in.x(), y = in.y(), w = in.width(), h = in.height();
        // correct_slide clips the rectangle in place through its arguments and returns whether any
        // of it lies on the page. The clipped values are compared only when it does.
        QCOMPARE(correct_slide(40, 25, x, y, w, h), onPage);
        if (onPage)
            QCOMPARE(QRect(x, y, w, h), out);
    }

    void wipeWhite_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("bpp");
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<QRect>("white");
        QTest::addColumn<QString>("editName");
        // 37 pixels: 24-bit and 8-bit scanlines end in filler bytes, 1-bit ones in filler bits.
        QTest::newRow("1 bit bmp") << "mono.bmp" << 1 << QRect(3, 2, 10, 5) << QRect(3, 2, 10, 5) << "cache_0.bmp";
        QTest::newRow("8 bit bmp") << "grey.bmp" << 8 << QRect(3, 2, 10, 5) << QRect(3, 2, 10, 5) << "cache_0.bmp";
        QTest::newRow("8 bit tiff") << "grey.tif" << 8 << QRect(0, 0, 5, 1) << QRect(0, 0, 5, 1) << "cache_0.tif";
        // For example, (30, 18, 20, 20) clips to 7 by 5, because 37 - 30 = 7 and 23 - 18 = 5.
        QTest::newRow("24 bit bmp") << "colour.bmp" << 24 << QRect(30, 18, 20, 20) << QRect(30, 18, 7, 5) << "cache_0.bmp";
        QTest::newRow("24 bit tiff") << "colour.tif" << 24 << QRect(-4, -4, 9, 9) << QRect(0, 0, 5, 5) << "cache_0.tif";
    }
    void wipeWhite()
    {
        QFETCH(QString, name);
        QFETCH(int, bpp);
        QFETCH(QRect, rect);
        QFETCH(QRect, white);
        QFETCH(QString, editName);
        QVERIFY(writePage(page(name), 37, 23, bpp));
        // The wipe writes a new edit file and returns its path. The page file is left untouched,
        // as the last check shows.
        const QString edit = brvWipeWhiteFile(page(name), rect.x(), rect.y(), rect.width(), rect.height(), 255, 255, 255);
        QCOMPARE(edit, brvOwnEditFolder() + QLatin1Char('/') + editName);
        LoadedPage result(edit);
        QVERIFY(result.bitmap);
        QCOMPARE(result.bpp(), bpp);
        QCOMPARE(result.width(), 37);
        QCOMPARE(result.height(), 23);
        checkRect(result, white, true);
        LoadedPage original(page(name));
        checkRect(original, QRect(), true);
    }

    void wipeColoursFollowTheDepth()
    {
        QVERIFY(writePage(page("c.bmp"), 9, 9, 24));
        QVERIFY(writePage(page("g.bmp"), 9, 9, 8));
        LoadedPage colour(brvWipeWhiteFile(page("c.bmp"), 2, 2, 5, 5, 10, 20, 30));
        // A 24-bit page takes the three values as red, green and blue.
        QCOMPARE(colour.rgb(2, 2), 10 << 16 | 20 << 8 | 30);
        LoadedPage grey(brvWipeWhiteFile(page("g.bmp"), 2, 2, 5, 5, 10, 20, 30));
        // An 8-bit page takes only the last value, 30. Pixel (6, 6) is the last one inside the 5
        // by 5 block at (2, 2); (7, 6) lies outside and keeps the pattern.
        QCOMPARE(grey.byte(6, 6), 30);
        QCOMPARE(grey.byte(7, 6), patternValue(7, 6));
    }

    void wipeOnJpegWritesAJpegEdit()
    {
        QVERIFY(writePage(page("photo.jpg"), 64, 48, 24));
        const QString edit = brvWipeWhiteFile(page("photo.jpg"), 16, 16, 16, 16, 255, 255, 255);
        QCOMPARE(edit, brvOwnEditFolder() + QStringLiteral("/cache_0.jpg"));
        QCOMPARE(FreeImage_GetFileType(edit.toUtf8().constData(), 0), FIF_JPEG);
        LoadedPage result(edit);
        // JPEG is lossy: the middle of the wiped block is white within its error.
        const int centre = result.rgb(24, 24);
        // Each channel must be above 245.
        QVERIFY((centre >> 16 & 0xff) > 245 && (centre >> 8 & 0xff) > 245 && (centre & 0xff) > 245);
    }

    void nothingWrittenWhenNothingCanBeEdited()
    {
        QVERIFY(writePage(page("off.bmp"), 20, 10, 24));
        // x = 20 is the first column past a page 20 wide, so nothing is left to wipe.
        QCOMPARE(brvWipeWhiteFile(page("off.bmp"), 20, 0, 5, 5, 255, 255, 255), QString());
        QVERIFY(writePage(page("p.png"), 20, 10, 24));
        QCOMPARE(brvWipeWhiteFile(page("p.png"), 0, 0, 5, 5, 255, 255, 255), QString());
        QCOMPARE(brvClearSideFile(page("p.png"), 0, 0, 5, 5), QString());
        QCOMPARE(brvWipeWhiteFile(page("missing.bmp"), 0, 0, 5, 5, 255, 255, 255), QString());
        // A 4-bit page is a depth the edits refuse.
        FIBITMAP *four = FreeImage_Allocate(20, 10, 4);
        QVERIFY(FreeImage_Save(FIF_BMP, four, page("four.bmp").toUtf8().constData(), 0));
        FreeImage_Unload(four);
        QCOMPARE(brvWipeWhiteFile(page("four.bmp"), 0, 0, 5, 5, 255, 255, 255), QString());
        // None of the refused calls may leave an edit file behind.
        QVERIFY(QDir(brvOwnEditFolder()).entryList(QDir::Files).isEmpty());
    }

    void clearBorder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("bpp");
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<QRect>("kept");
        QTest::newRow("1 bit bmp") << "mono.bmp" << 1 << QRect(5, 3, 17, 9) << QRect(5, 3, 17, 9);
        QTest::newRow("8 bit bmp") << "grey.bmp" << 8 << QRect(5, 3, 17, 9) << QRect(5, 3, 17, 9);
        QTest::newRow("24 bit bmp") << "colour.bmp" << 24 << QRect(5, 3, 17, 9) << QRect(5, 3, 17, 9);
        // (-5, 10, 20, 40) clips to x from 0 to 14 and y from 10 to 22, so 15 by 13 is kept and
        // the rest turns white.
        QTest::newRow("24 bit tiff, clipped") << "colour.tif" << 24 << QRect(-5, 10, 20, 40) << QRect(0, 10, 15, 13);
        // Off the page: the page is saved unchanged as a new edit step.
        QTest::newRow("off the page") << "grey.tif" << 8 << QRect(37, 0, 5, 5) << QRect(0, 0, 37, 23);
    }
    void clearBorder()
    {
        QFETCH(QString, name);
        QFETCH(int, bpp);
        QFETCH(QRect, rect);
        QFETCH(QRect, kept);
        QVERIFY(writePage(page(name), 37, 23, bpp));
        const QString edit = brvClearSideFile(page(name), rect.x(), rect.y(), rect.width(), rect.height());
        QVERIFY(!edit.isEmpty());
        LoadedPage result(edit);
        QCOMPARE(result.bpp(), bpp);
        // Every pixel outside the kept part must be white, and every pixel inside it must keep the
        // pattern.
        checkRect(result, kept, false);
    }

    // Rows above and below the kept rectangle are filled up to the pitch; the filler of the
    // kept rows is left alone.
    void clearBorderFillsWholeScanlines_data()
    {
        QTest::addColumn<int>("bpp");
        QTest::addColumn<bool>("white");
        QTest::newRow("8 bit white") << 8 << true;
        QTest::newRow("24 bit white") << 24 << true;
        QTest::newRow("8 bit black") << 8 << false;
        QTest::newRow("1 bit black") << 1 << false;
    }
    void clearBorderFillsWholeScanlines()
    {
        QFETCH(int, bpp);
        QFETCH(bool, white);
        // With 13 pixels the 8-bit pitch is 16 bytes, so 3 are filler; the 24-bit pitch is 40, so
        // 1 byte is filler. Every byte starts as 0x5a, so a filled byte can be told from a kept
        // one.
        FIBITMAP *bitmap = FreeImage_Allocate(13, 6, bpp);
        const unsigned pitch = FreeImage_GetPitch(bitmap);
        for (int s = 0; s < 6; ++s)
            std::memset(FreeImage_GetScanLine(bitmap, s), 0x5a, pitch);
        // The kept part is x from 2 to 6 and rows 1 to 3, as the checks below show.
        remove_blackboard(bitmap, 2, 1, 5, 3, white);
        const BYTE fill = white ? 255 : 0;
        for (int r = 0; r < 6; ++r) {
            // FreeImage stores scanlines bottom-up, so row r from the top is scanline 5 - r.
            const BYTE *line = FreeImage_GetScanLine(bitmap, 5 - r);
            const bool keptRow = r >= 1 && r <= 3;
            if (bpp == 1) {
                for (int x = 0; x < 13; ++x) {
                    // Only the 13 pixel bits are checked. In this bitmap a cleared black pixel is
                    // a set bit, so an outside bit must equal !white.
                    const bool bit = (line[x / 8] & (0x80 >> (x % 8))) != 0;
                    const bool keep = keptRow && x >= 2 && x < 7;
                    const bool before = (0x5a & (0x80 >> (x % 8))) != 0;
                    QCOMPARE(bit, keep ? before : !white);
                }
                continue;
            }
            const int bytes = bpp / 8;
            for (unsigned b = 0; b < pitch; ++b) {
                const int x = int(b) / bytes;
                // Filler bytes start at x = 13, so in kept rows they count as kept and must still
                // hold 0x5a. In other rows they are filled like pixels.
                const bool keep = keptRow && (x >= 2 && (x < 7 || x >= 13));
                QCOMPARE(int(line[b]), keep ? 0x5a : int(fill));
            }
        }
        FreeImage_Unload(bitmap);
    }

    void cutKeepsTheInnerPixels_data()
    {
        QTest::addColumn<int>("bpp");
        QTest::newRow("8 bit") << 8;
        QTest::newRow("24 bit") << 24;
    }
    void cutKeepsTheInnerPixels()
    {
        QFETCH(int, bpp);
        QVERIFY(writePage(page("cut.bmp"), 31, 17, bpp));
        LoadedPage source(page("cut.bmp"));
        FreeImage_SetDotsPerMeterX(source.bitmap, 11811);
        // The margins are 2 at the top, 3 at the bottom, 4 on the left and 1 on the right. 31 - 4
        // - 1 = 26 and 17 - 2 - 3 = 12, and cut row y is source row y + 2, starting 4 pixels in.
        FIBITMAP *cut = brvCutBitmap(source.bitmap, 2, 3, 4, 1);
        QVERIFY(cut);
        QCOMPARE(int(FreeImage_GetWidth(cut)), 26);
        QCOMPARE(int(FreeImage_GetHeight(cut)), 12);
        QCOMPARE(int(FreeImage_GetBPP(cut)), bpp);
        // The resolution is carried over from the source.
        QCOMPARE(FreeImage_GetDotsPerMeterX(cut), 11811u);
        for (int y = 0; y < 12; ++y) {
            const BYTE *line = FreeImage_GetScanLine(cut, 11 - y);
            const BYTE *from = source.row(y + 2) + 4 * bpp / 8;
            QVERIFY(std::memcmp(line, from, size_t(26 * bpp / 8)) == 0);
        }
        if (bpp == 8)
            QVERIFY(std::memcmp(FreeImage_GetPalette(cut), FreeImage_GetPalette(source.bitmap), 1024) == 0);
        FreeImage_Unload(cut);
        // Top and bottom margins of 10 each eat all 17 rows, and a negative margin is refused.
        // Both give a null bitmap.
        QVERIFY(!brvCutBitmap(source.bitmap, 10, 10, 0, 0));
        QVERIFY(!brvCutBitmap(source.bitmap, 0, 0, 0, -1));
    }

    void deskewTurnsOnWhite_data()
    {
        QTest::addColumn<int>("bpp");
        QTest::addColumn<int>("angle");
        QTest::addColumn<int>("rotatedBpp");
        QTest::newRow("1 bit becomes 24 bit") << 1 << 5 << 24;
        QTest::newRow("8 bit") << 8 << -7 << 8;
        QTest::newRow("24 bit") << 24 << 30 << 24;
    }
    void deskewTurnsOnWhite()
    {
        QFETCH(int, bpp);
        QFETCH(int, angle);
        QFETCH(int, rotatedBpp);
        QVERIFY(writePage(page("skew.bmp"), 120, 80, bpp));
        LoadedPage source(page("skew.bmp"));
        FIBITMAP *rotated = brvDeskewBitmap(source.bitmap, angle);
        QVERIFY(rotated);
        // A 1-bit page is turned into a 24-bit one, while 8-bit and 24-bit pages keep their depth.
        QCOMPARE(int(FreeImage_GetBPP(rotated)), rotatedBpp);
        const int w = int(FreeImage_GetWidth(rotated));
        const int h = int(FreeImage_GetHeight(rotated));
        QVERIFY(w > 120 && h > 80);
        // The grown canvas' corners lie outside the turned page.
        for (QPoint corner : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1)}) {
            // The scanline is found from the bottom, and every byte of the corner pixel must be
            // 255.
            const BYTE *line = FreeImage_GetScanLine(rotated, h - 1 - corner.y());
            for (int b = 0; b < rotatedBpp / 8; ++b)
                QCOMPARE(int(line[corner.x() * rotatedBpp / 8 + b]), 255);
        }
        FreeImage_Unload(rotated);
    }

    // The disk fills just before the last bytes of an edit file: FreeImage keeps them in its
    // stream until the file is closed and would report the cut file as saved. The save fails
    // and leaves no file.
    void aWriteLostAtCloseFailsTheEdit()
    {
        FIBITMAP *noise = FreeImage_Allocate(300, 300, 24);
        // Random noise barely compresses, so the JPEG is large. The fixed seed gives the same size
        // on each run.
        std::mt19937 random(7);
        for (int y = 0; y < 300; ++y) {
            BYTE *line = FreeImage_GetScanLine(noise, y);
            for (int x = 0; x < 900; ++x)
                line[x] = BYTE(random());
        }
        const QString whole = page(QStringLiteral("whole.jpg"));
        // The whole image is saved once to learn its size.
        QVERIFY(brvSaveEditFile(FIF_JPEG, noise, whole));
        const qint64 size = QFileInfo(whole).size();
        // The limit is the size rounded down to a multiple of 4096, so it falls inside the last
        // part of the file. A file of 70000 bytes, for example, gets a limit of 69632.
        QVERIFY(size % 4096 != 0);
        const QString lost = page(QStringLiteral("lost.jpg"));
        bool saved = true;
        {
            FileSizeLimit cut(rlim_t(size - size % 4096));
            QVERIFY(cut.isLowered());
            saved = brvSaveEditFile(FIF_JPEG, noise, lost);
        }
        FreeImage_Unload(noise);
        QVERIFY(!saved);
        // The failed save must remove the part it wrote.
        QVERIFY(!QFileInfo::exists(lost));
    }

    void deskewDirectionIsClockwise()
    {
        // A black dot left of the centre of a white page moves up when the page turns
        // clockwise on the screen (down for a counter-clockwise turn).
        FIBITMAP *bitmap = FreeImage_Allocate(101, 101, 24);
        for (int s = 0; s < 101; ++s)
            std::memset(FreeImage_GetScanLine(bitmap, s), 255, FreeImage_GetPitch(bitmap));
        for (int y = 48; y < 52; ++y)
            for (int x = 18; x < 22; ++x)
                std::memset(FreeImage_GetScanLine(bitmap, 100 - y) + 3 * x, 0, 3);
        FIBITMAP *rotated = brvDeskewBitmap(bitmap, 30);
        // The turned canvas is cut back to its middle 101 by 101 by removing half the growth on
        // each side, so the dot can be found in the page's own coordinates.
        FIBITMAP *cut = brvCutBitmap(rotated, (int(FreeImage_GetHeight(rotated)) - 101) / 2,
                                     (int(FreeImage_GetHeight(rotated)) - 101) / 2,
                                     (int(FreeImage_GetWidth(rotated)) - 101) / 2,
                                     (int(FreeImage_GetWidth(rotated)) - 101) / 2);
        QVERIFY(cut);
        double sx = 0, sy = 0;
        int n = 0;
        // The dot's place is the mean of all dark pixels, taken from the red byte below 128, read
        // top-down.
        for (int y = 0; y < int(FreeImage_GetHeight(cut)); ++y) {
            const BYTE *line = FreeImage_GetScanLine(cut, int(FreeImage_GetHeight(cut)) - 1 - y);
            for (int x = 0; x < int(FreeImage_GetWidth(cut)); ++x) {
                if (line[3 * x] < 128) {
                    sx += x;
                    sy += y;
                    ++n;
                }
            }
        }
        QVERIFY(n > 0);
        // The dot at (19.5, 49.5) turned 30 degrees clockwise about (50, 50) lands at about
        // (23.8, 33.8).
        QVERIFY2(std::abs(sx / n - 23.8) < 3 && std::abs(sy / n - 33.8) < 3,
                 qPrintable(QStringLiteral("dot at %1, %2").arg(sx / n).arg(sy / n)));
        FreeImage_Unload(cut);
        FreeImage_Unload(rotated);
        FreeImage_Unload(bitmap);
    }
};

QTEST_GUILESS_MAIN(EditOperationsTest)
#include "tst_edit_operations.moc"
