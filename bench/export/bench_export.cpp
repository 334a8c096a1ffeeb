// Export benchmark: 200 A4 300-dpi JPEG pages exported through the export thread to one PDF and
// to one multi-page TIFF file, each next to its yardstick: copying the same bytes into one file
// and making that file durable (cat > file, then sync file), which is all a writer that carries
// JPEG pages as they are and flushes its file to disk must do; the same copy without the sync
// and reading the page files alone (cat to /dev/null) follow as second lines, and a plain
// decode and encode of the pages shows what re-encoding would cost. Then the PDF's cost per page as the document
// grows: 800, 1600 and 3200 small pages, CPU time per page against that of the 800-page run.
// Every phase runs in its own process so its peak memory (VmHWM) and CPU time are its own.
//
//   bench_export [--pages N] [--keep]   (run small with BRV_BENCH_SMALL, BenchSmall.h)
#include "BenchSmall.h"
#include "SelFormatOutput.h"

#include <FreeImage.h>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QListWidgetItem>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

constexpr unsigned pageWidth = 2480;  // A4 at 300 dpi
constexpr unsigned pageHeight = 3508;
constexpr int distinctPages = 8;

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double cpuSeconds()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec
           + usage.ru_stime.tv_usec / 1e6;
}

QString smallPagePath(const QString &dir)
{
    return dir + "/small.jpg";
}

QString pagePath(const QString &dir, int i)
{
    return QString("%1/page%2.jpg").arg(dir).arg(i, 5, 10, QChar('0'));
}

// A scanned text page: white paper, a little grain, dark lines of word-like blocks and a
// coloured stamp, so the JPEG files have the size of real scans.
void generatePages(const QString &dir, int pages)
{
    std::mt19937 random(12345);
    for (int k = 0; k < distinctPages && k < pages; ++k) {
        FIBITMAP *dib = FreeImage_Allocate(pageWidth, pageHeight, 24);
        for (unsigned y = 0; y < pageHeight; ++y) {
            BYTE *line = FreeImage_GetScanLine(dib, int(pageHeight - 1 - y));
            const bool textRow = y > 300 && y < pageHeight - 300 && (y % 60) > 20 && (y % 60) < 48;
            for (unsigned x = 0; x < pageWidth; ++x) {
                int v = 245 + int(random() % 8);
                if (textRow && x > 250 && x < pageWidth - 250 && ((x / 37 + y / 60 + unsigned(k)) % 7) != 0
                    && (random() % 3) != 0)
                    v = 30 + int(random() % 40);
                BYTE *p = line + x * 3;
                p[FI_RGBA_RED] = p[FI_RGBA_GREEN] = p[FI_RGBA_BLUE] = BYTE(v);
                const int dx = int(x) - 1900, dy = int(y) - 3000;
                if (dx * dx + dy * dy < 200 * 200)
                    p[FI_RGBA_GREEN] = p[FI_RGBA_BLUE] = BYTE(v / 3);
            }
        }
        FreeImage_SetDotsPerMeterX(dib, unsigned(300 / 0.0254 + 0.5));
        FreeImage_SetDotsPerMeterY(dib, unsigned(300 / 0.0254 + 0.5));
        FreeImage_Save(FIF_JPEG, dib, pagePath(dir, k).toUtf8().constData(), JPEG_DEFAULT);
        FreeImage_Unload(dib);
    }
    for (int i = distinctPages; i < pages; ++i)
        QFile::copy(pagePath(dir, i % distinctPages), pagePath(dir, i));
}

// A small page (A6 at 100 dpi), so that the page count and not the image data sets the cost.
void generateSmallPage(const QString &dir)
{
    FIBITMAP *dib = FreeImage_Allocate(413, 583, 24);
    for (unsigned y = 0; y < 583; ++y) {
        BYTE *line = FreeImage_GetScanLine(dib, int(y));
        for (unsigned x = 0; x < 413 * 3; ++x)
            line[x] = BYTE((x * 7 + y * 3) & 0xFF);
    }
    FreeImage_SetDotsPerMeterX(dib, unsigned(100 / 0.0254 + 0.5));
    FreeImage_SetDotsPerMeterY(dib, unsigned(100 / 0.0254 + 0.5));
    FreeImage_Save(FIF_JPEG, dib, smallPagePath(dir).toUtf8().constData(), JPEG_DEFAULT);
    FreeImage_Unload(dib);
}

// Runs one export through the export thread as the main window does and waits for its end.
// `small` repeats the small page `pages` times.
double exportThroughThread(const QString &dir, int pages, const QString &filter, int &end, bool small = false)
{
    int argc = 1;
    char name[] = "bench_export";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    std::vector<QListWidgetItem *> items;
    QList<QListWidgetItem *> list;
    for (int i = 0; i < pages; ++i) {
        auto *item = new QListWidgetItem(QString::asprintf("%05d", i + 1));
        item->setToolTip(small ? smallPagePath(dir) : pagePath(dir, i));
        items.push_back(item);
        list << item;
    }
    SelFormatOutput thread;
    thread.start();
    QEventLoop loop;
    end = 1;
    QObject::connect(&thread, &SelFormatOutput::progress_convert_show, &loop, [&](bool show, int n) {
        if (!show) {
            end = n;
            loop.quit();
        }
    });
    const double start = now();
    thread.setNameFilter(filter);
    thread.setFilename(dir + "/export");
    thread.setWidgetItem(list);
    loop.exec();
    const double seconds = now() - start;
    for (QListWidgetItem *item : items)
        delete item;
    return seconds;
}

double decodeAndEncode(const QString &dir, int pages)
{
    const double start = now();
    for (int i = 0; i < pages; ++i) {
        FIBITMAP *dib = FreeImage_Load(FIF_JPEG, pagePath(dir, i).toUtf8().constData(), 0);
        FIMEMORY *memory = FreeImage_OpenMemory();
        FreeImage_SaveToMemory(FIF_JPEG, dib, memory, 0);
        FreeImage_CloseMemory(memory);
        FreeImage_Unload(dib);
    }
    return now() - start;
}

// Peak resident memory of this process since its exec, in kB.
long peakKilobytes()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

int runPhase(const QString &phase, const QString &dir, int pages)
{
    double seconds = 0;
    int end = 0;
    if (phase == "generate") {
        generatePages(dir, pages);
        generateSmallPage(dir);
        return 0;
    } else if (phase.startsWith("pdfsmall")) {
        seconds = exportThroughThread(dir, pages, SelFormatOutput::pdfFilter(), end, true);
        seconds = cpuSeconds();
    } else if (phase == "pdf") {
        seconds = exportThroughThread(dir, pages, SelFormatOutput::pdfFilter(), end);
    } else if (phase == "tiff") {
        seconds = exportThroughThread(dir, pages, SelFormatOutput::tiffFilter(), end);
    } else if (phase == "codec") {
        seconds = decodeAndEncode(dir, pages);
    } else {
        return 2;
    }
    QFile result(dir + "/" + phase + ".result");
    if (!result.open(QIODevice::WriteOnly))
        return 1;
    result.write(QByteArray::number(seconds, 'f', 6) + " " + QByteArray::number(qlonglong(peakKilobytes())));
    return end == 0 ? 0 : 1;
}

struct Outcome
{
    double seconds = 0;
    double peakMB = 0;
    bool ok = false;
};

// Spawns argv with stdout to /dev/null and returns its wall time.
Outcome spawn(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    Outcome outcome;
    const double start = now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return outcome;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.seconds = now() - start;
    outcome.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return outcome;
}

Outcome runSelf(const std::string &self, const std::string &phase, const std::string &dir, int pages)
{
    Outcome outcome = spawn({self, "--phase", phase, "--dir", dir, "--pages", std::to_string(pages)});
    QFile result(QString::fromStdString(dir + "/" + phase + ".result"));
    if (result.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> values = result.readAll().split(' ');
        outcome.seconds = values.value(0).toDouble();
        outcome.peakMB = values.value(1).toDouble() / 1024.0;
    }
    return outcome;
}

} // namespace

int main(int argc, char **argv)
{
    int pages = 200;
    bool keep = false;
    QString phase, dir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--pages" && i + 1 < argc)
            pages = std::atoi(argv[++i]);
        else if (arg == "--phase" && i + 1 < argc)
            phase = QString::fromUtf8(argv[++i]);
        else if (arg == "--dir" && i + 1 < argc)
            dir = QString::fromUtf8(argv[++i]);
        else if (arg == "--keep")
            keep = true;
    }
    if (!phase.isEmpty())
        return runPhase(phase, dir, pages);

    char pattern[] = "/tmp/bench_export.XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string work = pattern;
    const std::string self = "/proc/self/exe";
    char exe[4096];
    const ssize_t n = readlink(self.c_str(), exe, sizeof exe - 1);
    exe[n > 0 ? n : 0] = '\0';

    std::printf("export of %d A4 300-dpi JPEG pages, work folder %s\n", pages, work.c_str());
    if (!runSelf(exe, "generate", work, pages).ok) {
        std::fprintf(stderr, "could not generate the pages\n");
        return 1;
    }
    std::vector<std::string> cat = {"cat"};
    qint64 inputBytes = 0;
    for (int i = 0; i < pages; ++i) {
        cat.push_back(pagePath(QString::fromStdString(work), i).toStdString());
        inputBytes += QFileInfo(QString::fromStdString(cat.back())).size();
    }
    spawn(cat); // warms the page cache for every phase alike

    const Outcome read = spawn(cat);
    // Writing the same bytes once more is the floor of any writer that embeds them.
    const std::string copyFile = work + "/copy.bin";
    std::vector<std::string> catToFile = {"sh", "-c", "cat \"$@\" > \"$0\"", copyFile};
    catToFile.insert(catToFile.end(), cat.begin() + 1, cat.end());
    const Outcome copy = spawn(catToFile);
    QFile::remove(QString::fromStdString(copyFile));
    // The export flushes its file to disk before it renames it into place.
    std::vector<std::string> catToDurableFile = {"sh", "-c", "cat \"$@\" > \"$0\" && sync \"$0\"", copyFile};
    catToDurableFile.insert(catToDurableFile.end(), cat.begin() + 1, cat.end());
    const Outcome durableCopy = spawn(catToDurableFile);
    QFile::remove(QString::fromStdString(copyFile));
    const Outcome pdf = runSelf(exe, "pdf", work, pages);
    const qint64 pdfBytes = QFileInfo(QString::fromStdString(work + "/export.pdf")).size();
    QFile::remove(QString::fromStdString(work + "/export.pdf"));
    const Outcome tiff = runSelf(exe, "tiff", work, pages);
    const qint64 tiffBytes = QFileInfo(QString::fromStdString(work + "/export.tiff")).size();
    QFile::remove(QString::fromStdString(work + "/export.tiff"));
    const Outcome codec = runSelf(exe, "codec", work, pages);
    // Run small (BenchSmall.h), the document grows to 32 pages only.
    const int counts[3] = {BenchSmall() ? 8 : 800, BenchSmall() ? 16 : 1600, BenchSmall() ? 32 : 3200};
    Outcome growth[3];
    qint64 growthBytes[3] = {};
    for (int i = 0; i < 3; ++i) {
        growth[i] = runSelf(exe, "pdfsmall" + std::to_string(counts[i]), work, counts[i]);
        growthBytes[i] = QFileInfo(QString::fromStdString(work + "/export.pdf")).size();
        QFile::remove(QString::fromStdString(work + "/export.pdf"));
    }

    std::printf("page files: %.1f MB\n\n", inputBytes / 1048576.0);
    std::printf("%-34s %9s %11s %11s\n", "phase", "seconds", "peak MB", "output MB");
    std::printf("%-34s %9.3f %11s %11s\n", "read page files (cat > /dev/null)", read.seconds, "-", "-");
    std::printf("%-34s %9.3f %11s %11.1f\n", "copy page files (cat > file)", copy.seconds, "-", inputBytes / 1048576.0);
    std::printf("%-34s %9.3f %11s %11.1f%s\n", "copy and sync (cat > file; sync)", durableCopy.seconds, "-",
                inputBytes / 1048576.0, durableCopy.ok ? "" : "  FAILED");
    std::printf("%-34s %9.3f %11.1f %11.1f%s\n", "export to PDF", pdf.seconds, pdf.peakMB, pdfBytes / 1048576.0, pdf.ok ? "" : "  FAILED");
    std::printf("%-34s %9.3f %11.1f %11s\n", "decode + encode JPEG (FreeImage)", codec.seconds, codec.peakMB, "-");
    std::printf("%-34s %9.3f %11.1f %11.1f%s\n", "export to TIFF", tiff.seconds, tiff.peakMB, tiffBytes / 1048576.0, tiff.ok ? "" : "  FAILED");
    std::printf("\nPDF / copy and sync: %.2fx (target 1.5x)\n", pdf.seconds / durableCopy.seconds);
    std::printf("  PDF / plain copy: %.2fx, PDF / read: %.2fx\n", pdf.seconds / copy.seconds, pdf.seconds / read.seconds);
    std::printf("TIFF / copy and sync: %.2fx (target 2x)\n", tiff.seconds / durableCopy.seconds);
    std::printf("  TIFF / plain copy: %.2fx, TIFF / decode+encode: %.2fx\n", tiff.seconds / copy.seconds,
                tiff.seconds / codec.seconds);
    std::printf("peak memory: PDF %.1f MB, TIFF %.1f MB (target under 64 MB)\n", pdf.peakMB, tiff.peakMB);

    std::printf("\nPDF of small pages as the document grows (CPU time of the whole process)\n");
    std::printf("%-8s %11s %13s %11s %11s %11s\n", "pages", "CPU s", "CPU ms/page", "vs 800", "peak MB", "output MB");
    const double base = growth[0].seconds / counts[0];
    bool growthOk = true;
    for (int i = 0; i < 3; ++i) {
        const double perPage = growth[i].seconds / counts[i];
        growthOk = growthOk && growth[i].ok;
        std::printf("%-8d %11.3f %13.3f %10.2fx %11.1f %11.1f%s\n", counts[i], growth[i].seconds, perPage * 1000,
                    perPage / base, growth[i].peakMB, growthBytes[i] / 1048576.0, growth[i].ok ? "" : "  FAILED");
    }
    std::printf("target: cost per page flat (about 1x of the 800-page run) up to 3200 pages\n");

    if (!keep)
        QDir(QString::fromStdString(work)).removeRecursively();
    return pdf.ok && tiff.ok && growthOk ? 0 : 1;
}
