// Page saver benchmark: CSaveImage::SaveImageFile_Autormgray writing an A4 300-dpi colour page
// (24 bits) and grey page (8 bits) as JPEG, BMP and TIFF, each next to its yardstick: FreeImage
// saving the same bitmap straight to the same format, the bitmap being filled from the scan
// buffer outside the timing. Both sides run in the same process, interleaved, and the median
// of the repetitions is reported. Files go to a temporary folder that is removed at the end.
// Before each page the saver checks that the work folder's path still names the folder whose
// claim the run holds; that check's cost per page is shown beside the page's own write. A page
// that fails asks once more, as the text of its failure is made: that cost is shown too.
//
//   bench_pagesaver [--reps N]
#include "CSaveImage.h"
#include "FileErrors.h"
#include "WorkFolderLock.h"

#include <FreeImage.h>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int pageWidth = 2480;  // A4 at 300 dpi
constexpr int pageHeight = 3508;

double seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A scanned text page in the scanner's own layout (top row first, RGB or grey bytes): paper
// with a little grain, lines of word-like dark blocks and, in colour, a red stamp. Pure noise or
// a flat page would make the compressed formats unrealistically slow or fast.
std::vector<unsigned char> makePage(int channels)
{
    std::mt19937 random(4711);
    std::vector<unsigned char> page(static_cast<size_t>(pageWidth) * channels * pageHeight);
    for (int y = 0; y < pageHeight; ++y) {
        unsigned char *line = page.data() + static_cast<size_t>(y) * pageWidth * channels;
        const bool textRow = y > 300 && y < pageHeight - 300 && (y % 60) > 20 && (y % 60) < 48;
        for (int x = 0; x < pageWidth; ++x) {
            int v = 240 + static_cast<int>(random() % 10);
            if (textRow && x > 250 && x < pageWidth - 250 && ((x / 37 + y / 60) % 7) != 0
                && (random() % 3) != 0)
                v = 30 + static_cast<int>(random() % 40);
            unsigned char *p = line + static_cast<size_t>(x) * channels;
            if (channels == 1) {
                p[0] = static_cast<unsigned char>(v);
                continue;
            }
            p[0] = p[1] = p[2] = static_cast<unsigned char>(v);
            const int dx = x - 1900, dy = y - 3000;
            if (dx * dx + dy * dy < 200 * 200)
                p[1] = p[2] = static_cast<unsigned char>(v / 3);
        }
    }
    return page;
}

// The yardstick's bitmap: the pixels the saver writes out, in FreeImage's own layout (bottom
// row first, BGR). They go through the same tone table as in the saver (no colour correction
// picks arrGamma_color for both page kinds): the table turns the paper grain into flat white,
// and handing the raw scan to the yardstick would time a harder image for LZW and JPEG rather
// than the saver's own cost. An 8-bit FreeImage bitmap comes with a grey palette.
FIBITMAP *makeBitmap(const std::vector<unsigned char> &page, int channels)
{
    FIBITMAP *dib = FreeImage_Allocate(pageWidth, pageHeight, channels * 8);
    if (!dib)
        return nullptr;
    for (int y = 0; y < pageHeight; ++y) {
        BYTE *dst = FreeImage_GetScanLine(dib, pageHeight - 1 - y);
        const unsigned char *src = page.data() + static_cast<size_t>(y) * pageWidth * channels;
        if (channels == 1) {
            for (int x = 0; x < pageWidth; ++x)
                dst[x] = static_cast<BYTE>(arrGamma_color[src[x]]);
            continue;
        }
        for (int x = 0; x < pageWidth; ++x) {
            dst[3 * x + FI_RGBA_RED] = static_cast<BYTE>(arrGamma_color[src[3 * x]]);
            dst[3 * x + FI_RGBA_GREEN] = static_cast<BYTE>(arrGamma_color[src[3 * x + 1]]);
            dst[3 * x + FI_RGBA_BLUE] = static_cast<BYTE>(arrGamma_color[src[3 * x + 2]]);
        }
    }
    return dib;
}

struct Format
{
    const char *name;
    int fileTypeIndex;  // index of the file type box: 0 jpg, 1 bmp, 2 tiff
    const char *ext;
    FREE_IMAGE_FORMAT fif;
};

struct Result
{
    double saver = 0;
    double reference = 0;
    qint64 saverBytes = 0;
    qint64 referenceBytes = 0;
    bool ok = true;
};

Result measure(CSaveImage &saver, const std::vector<unsigned char> &page, int channels,
               const Format &format, int reps, const QString &dir)
{
    Result result;
    saver.SetImageConfig(false, format.fileTypeIndex, 0, false, 0, 300);
    FIBITMAP *dib = makeBitmap(page, channels);
    if (!dib) {
        result.ok = false;
        return result;
    }
    // The writer takes a writable buffer, as the scan hands it over; it only reads it.
    std::vector<unsigned char> buffer(page);
    const QString saverPath = dir + "/saver." + format.ext;
    const QString referencePath = dir + "/reference." + format.ext;
    const QByteArray saverFile = saverPath.toUtf8();
    const QByteArray referenceFile = referencePath.toUtf8();
    std::vector<double> saverTimes, referenceTimes;
    // One untimed round each first, so that neither side pays for first-touch page faults
    // or the codec's one-time set-up.
    for (int i = -1; i < reps && result.ok; ++i) {
        double t0 = seconds();
        const int rc = saver.SaveImageFile_Autormgray(saverFile.constData(), pageWidth * channels,
                                                      pageWidth, pageHeight, channels * 8,
                                                      buffer.data(), static_cast<int>(buffer.size()));
        double t1 = seconds();
        if (rc != 0) {
            std::fprintf(stderr, "page saver could not write %s\n", saverFile.constData());
            result.ok = false;
            break;
        }
        if (i >= 0)
            saverTimes.push_back(t1 - t0);

        t0 = seconds();
        const bool saved = FreeImage_Save(format.fif, dib, referenceFile.constData(), 0);
        t1 = seconds();
        if (!saved) {
            std::fprintf(stderr, "FreeImage could not write %s\n", referenceFile.constData());
            result.ok = false;
            break;
        }
        if (i >= 0)
            referenceTimes.push_back(t1 - t0);
    }
    FreeImage_Unload(dib);
    if (result.ok) {
        result.saver = median(saverTimes);
        result.reference = median(referenceTimes);
        result.saverBytes = QFileInfo(saverPath).size();
        result.referenceBytes = QFileInfo(referencePath).size();
    }
    QFile::remove(saverPath);
    QFile::remove(referencePath);
    return result;
}

// The cost per call of `call` (false: it failed): the median over `reps` rounds of many calls each.
template <typename Call> bool measurePerCall(int reps, double *perCall, Call call)
{
    const int calls = 20000;
    std::vector<double> times;
    for (int i = -1; i < reps; ++i) {
        const double t0 = seconds();
        for (int c = 0; c < calls; ++c) {
            if (!call())
                return false;
        }
        const double t1 = seconds();
        if (i >= 0)
            times.push_back((t1 - t0) / calls);
    }
    *perCall = median(times);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    int reps = 7;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--reps") && i + 1 < argc) {
            reps = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--reps N]\n", argv[0]);
            return 2;
        }
    }
    QCoreApplication app(argc, argv);
    FreeImage_Initialise();
    brvComputeToneTables();

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }

    const Format formats[] = {{"JPEG", 0, "jpg", FIF_JPEG},
                              {"BMP", 1, "bmp", FIF_BMP},
                              {"TIFF", 2, "tiff", FIF_TIFF}};
    const struct
    {
        const char *name;
        int channels;
    } pages[] = {{"colour 24-bit", 3}, {"grey 8-bit", 1}};

    CSaveImage saver;
    std::printf("A4 page %d x %d at 300 dpi, median of %d runs after one warm-up run\n",
                pageWidth, pageHeight, reps);
    std::printf("reference: FreeImage_Save of the same tone-mapped bitmap, filled outside the timing\n\n");
    std::printf("%-14s %-5s %11s %11s %7s %12s %12s\n", "page", "fmt", "saver ms", "ref ms",
                "ratio", "saver KiB", "ref KiB");
    bool allOk = true;
    std::vector<std::pair<QString, double>> saverTimes;
    for (const auto &page : pages) {
        const std::vector<unsigned char> pixels = makePage(page.channels);
        for (const Format &format : formats) {
            const Result r = measure(saver, pixels, page.channels, format, reps, dir.path());
            if (!r.ok) {
                std::printf("%-14s %-5s   failed\n", page.name, format.name);
                allOk = false;
                continue;
            }
            saverTimes.emplace_back(QStringLiteral("%1 %2").arg(QLatin1String(page.name), QLatin1String(format.name)), r.saver);
            std::printf("%-14s %-5s %11.1f %11.1f %6.2fx %12lld %12lld\n", page.name, format.name,
                        r.saver * 1e3, r.reference * 1e3, r.saver / r.reference,
                        static_cast<long long>(r.saverBytes / 1024),
                        static_cast<long long>(r.referenceBytes / 1024));
        }
    }
    std::printf("\nratio = saver / reference (above 1: the saver is slower). The saver's extra work:\n"
                "the tone-table pass (for colour pages into a pixel buffer kept between pages, its\n"
                "rows split between a few threads), and for grey pages the conversion to a 24-bit\n"
                "image, which it writes out (the reference writes the 8-bit bitmap).\n");

    // The claim on a work folder of the benchmark's own, as a running window holds it.
    qputenv("HOME", QFile::encodeName(dir.path()));
    WorkFolderLock claim;
    double check = 0;
    double failureText = 0;
    if (claim.take() != WorkFolderLock::Claim::Taken
        || !measurePerCall(reps, &check, [] { return WorkFolderLock::stillHeld(); })
        || !measurePerCall(reps, &failureText, [] { return !brvFileErrorText(ENOSPC).isEmpty(); })
        || !WorkFolderLock::stillHeld()) {
        std::printf("\nwork folder check   failed\n");
        allOk = false;
    } else {
        // The saver checks before the page, the page table checks as it opens, and the page
        // file's rename checks before it moves the file into place.
        const int checksPerPage = 3;
        const double perPage = check * checksPerPage;
        std::printf("\nwork folder check (stat of its path, device and inode compared): %.2f us;\n"
                    "%d per saved page: %.2f us per page\n", check * 1e6, checksPerPage, perPage * 1e6);
        for (const auto &[name, write] : saverTimes)
            std::printf("  beside the page's write, %-20s %8.1f ms: %.5f%%\n", qPrintable(name), write * 1e3,
                        100.0 * perPage / write);
        // The failure paths: the text of any failure (a write, the table, a rename) asks first.
        std::printf("a page that fails: one more as the failure's text is made (check and text): %.2f us\n",
                    failureText * 1e6);
    }
    FreeImage_DeInitialise();
    return allOk ? 0 : 1;
}
