// Small page image files for the export tests, made with FreeImage the way the page saver and
// the edit steps make them, readers of the page sizes of PDF and TIFF files, and a watchdog that
// turns a hang into a failure.
#pragma once

#include <FreeImage.h>
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QTest>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <tiffio.h>
#include <unistd.h>

namespace fixtures {

// The watchdog's bound of each step (a test function), below the test script's time-out of
// the whole program so that the step of a hang is named: a slow, loaded machine (a
// ThreadSanitizer build on two busy cores) must not fail a step that works.
constexpr unsigned watchdogSeconds = 300;
// Every wait of these tests may last that long, so only a hang ends one, and the watchdog
// turns that into a failure.
constexpr int waitMs = int(watchdogSeconds) * 1000;

enum class Kind { Colour, Grey, Bilevel };

// A page whose pixel at (x, y) (top-left origin) is a function of x and y, so order, rotation
// and losslessness can be told apart. `dpi` 0 leaves the file without a resolution.
inline FIBITMAP *makeBitmap(Kind kind, unsigned width, unsigned height, unsigned dpi, int seed = 0)
{
    const unsigned bpp = kind == Kind::Colour ? 24 : kind == Kind::Grey ? 8 : 1;
    FIBITMAP *dib = FreeImage_Allocate(int(width), int(height), int(bpp));
    if (kind != Kind::Colour) {
        RGBQUAD *palette = FreeImage_GetPalette(dib);
        if (kind == Kind::Grey) {
            for (int i = 0; i < 256; ++i)
                palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = BYTE(i);
        } else {
            // The page saver's 1-bit pages: entry 0 white, entry 1 black.
            palette[0].rgbRed = palette[0].rgbGreen = palette[0].rgbBlue = 255;
            palette[1].rgbRed = palette[1].rgbGreen = palette[1].rgbBlue = 0;
        }
    }
    for (unsigned y = 0; y < height; ++y) {
        BYTE *line = FreeImage_GetScanLine(dib, int(height - 1 - y));
        for (unsigned x = 0; x < width; ++x) {
            const unsigned v = (x * 7 + y * 3 + unsigned(seed) * 40) & 0xFF;
            if (kind == Kind::Colour) {
                line[x * 3 + FI_RGBA_RED] = BYTE(v);
                line[x * 3 + FI_RGBA_GREEN] = BYTE(255 - v);
                line[x * 3 + FI_RGBA_BLUE] = BYTE((x < width / 4 && y < height / 4) ? 255 : (v / 2));
            } else if (kind == Kind::Grey) {
                line[x] = BYTE((x < width / 4 && y < height / 4) ? 255 : v);
            } else {
                const bool black = (x < width / 4 && y < height / 4) || ((x / 3 + y / 5 + unsigned(seed)) % 3 == 0);
                if (black)
                    line[x >> 3] |= BYTE(0x80 >> (x & 7));
            }
        }
    }
    const unsigned dpm = dpi ? unsigned(dpi / 0.0254 + 0.5) : 0;
    FreeImage_SetDotsPerMeterX(dib, dpm);
    FreeImage_SetDotsPerMeterY(dib, dpm);
    return dib;
}

inline bool writePage(const QString &path, FREE_IMAGE_FORMAT fif, Kind kind, unsigned width,
                      unsigned height, unsigned dpi, int seed = 0, int flags = 0)
{
    FIBITMAP *dib = makeBitmap(kind, width, height, dpi, seed);
    const bool ok = FreeImage_Save(fif, dib, path.toUtf8().constData(), flags);
    FreeImage_Unload(dib);
    return ok;
}

inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs a program and gives its standard output.
inline QString run(const QString &program, const QStringList &args)
{
    QProcess process;
    process.start(program, args);
    process.waitForFinished(waitMs);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Size in points of each page of a PDF file, as pdfinfo reports it.
inline QList<QSizeF> pdfPageSizes(const QString &pdf)
{
    QList<QSizeF> sizes;
    const QString info = run("pdfinfo", {"-f", "1", "-l", "1000", pdf});
    QRegularExpression re("Page\\s+\\d+ size:\\s+([0-9.]+) x ([0-9.]+) pts");
    auto it = re.globalMatch(info);
    while (it.hasNext()) {
        const auto m = it.next();
        sizes << QSizeF(m.captured(1).toDouble(), m.captured(2).toDouble());
    }
    return sizes;
}

// Size in points of each page of a TIFF file, from its pixels and its own resolutions.
inline QList<QSizeF> tiffPageSizes(const QString &file)
{
    QList<QSizeF> sizes;
    TIFF *tif = TIFFOpen(file.toUtf8().constData(), "r");
    if (!tif)
        return sizes;
    do {
        uint32_t w = 0, h = 0;
        float xres = 0, yres = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres);
        TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres);
        sizes << (xres > 0 && yres > 0 ? QSizeF(w * 72.0 / xres, h * 72.0 / yres) : QSizeF());
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return sizes;
}

namespace detail {
struct WatchdogState {
    std::mutex mutex;
    std::condition_variable moved;
    std::chrono::steady_clock::time_point deadline;
    std::string step;
};
// Never destroyed: the watchdog's thread waits on it until the process ends.
inline WatchdogState &watchdogState()
{
    static WatchdogState *state = new WatchdogState;
    return *state;
}
} // namespace detail

// Moves the watchdog on to the step that begins now (a test function, from init()): the step
// is bounded from its own start and named when it hangs, so that a loaded machine, slow at
// every step, is never taken for a hang.
inline void watchdogStep(const QString &step)
{
    detail::WatchdogState &state = detail::watchdogState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.step = step.toStdString();
    state.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(watchdogSeconds);
    state.moved.notify_all();
}

// The running test function and its data row, as the step's name.
inline QString currentStep()
{
    const QString tag = QString::fromUtf8(QTest::currentDataTag());
    return QString::fromUtf8(QTest::currentTestFunction()) + (tag.isEmpty() ? QString() : " (" + tag + ")");
}

// Ends the process when a step hangs; a blocked main thread cannot end it itself. Its first
// step is the test program's set-up.
inline void startWatchdog()
{
    watchdogStep(QStringLiteral("initTestCase"));
    std::thread([] {
        detail::WatchdogState &state = detail::watchdogState();
        std::unique_lock<std::mutex> lock(state.mutex);
        while (std::chrono::steady_clock::now() < state.deadline)
            state.moved.wait_until(lock, state.deadline);
        std::fprintf(stderr, "watchdog: test hung in step \"%s\" (not done within %u s)\n", state.step.c_str(),
                     watchdogSeconds);
        std::_Exit(3);
    }).detach();
}

} // namespace fixtures
