// Whole duplex scan jobs through the exported read functions against the simulated scanner:
// CPU seconds per MB delivered to the caller, next to a plain memcpy of the same bytes through
// as many copies as the job's data makes between the device read and the caller's buffer.
// A second row runs unlimited-length duplex sheets of long paper (1 m at 300 dpi colour), whose
// rear side waits whole in the driver while the caller reads the front, and prints the peak
// memory of the process during that row beside its byte count.
// Usage: bench_scanjob [sheets] [long sheets]   (default 50 duplex A4 sheets and 2 long sheets)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kelvadrv.h"
#include "usbsim.h"
#include "usbsim_scan.h"

namespace {

double CpuSeconds()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return (double)usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + (double)usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

double WallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Device read into the I/O buffer, into the I/O pipe, out to the de-multiplexer's buffer, into
// the read pipes, out to the caller: five copies of every byte.
constexpr int kCopies = 5;

constexpr unsigned long kA4Pixels = 2480;
constexpr unsigned long kBytesPerLine = kA4Pixels * 3;
constexpr unsigned kLongPaperLines = 11811;  // 1 m at 300 dpi

// The process's resident-set high-water mark in kB; writing 5 to clear_refs restarts it.
long PeakResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmHWM:") == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

bool RestartPeakResident()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return (bool)clear;
}

// Reads every page of a started duplex job; the bytes delivered, or 0 when a page failed. The
// first page's first bytes are checked against the scanner's.
unsigned long long ReadDuplexPages(unsigned sheets)
{
    std::vector<unsigned char> buffer(1 << 20);
    unsigned long long delivered = 0;
    for (unsigned page = 0; page < 2 * sheets; ++page) {
        if (StartScan() != 1) {
            std::fprintf(stderr, "page %u did not start\n", page);
            return 0;
        }
        unsigned long long pageBytes = 0;
        for (;;) {
            IOStatus2 s;
            std::memset(&s, 0, sizeof s);
            s.dwFlags = 1u << 28;
            s.pBuffer = buffer.data();
            s.dwBufferSize = (uint32_t)buffer.size();
            if (ReadScanEx2(&s) != 1) {
                std::fprintf(stderr, "page %u failed\n", page);
                return 0;
            }
            if (page == 0 && pageBytes == 0 &&
                buffer[s.dwEffectiveOffset + 1] != usbsim_scan_pattern_byte(1, 0, kBytesPerLine, 1)) {
                std::fprintf(stderr, "page bytes differ from the scanner's\n");
                return 0;
            }
            pageBytes += s.dwEffectiveSize;
            // The simulator's transcript keeps every data phase; a job of this size would not
            // fit, and the peak memory is the driver's.
            usbsim_transcript_clear();
            if ((s.bStatus[0] & 0x82) == 0x82)
                break;
        }
        delivered += pageBytes;
        StopScan();
    }
    return delivered;
}

tagScanParameter DuplexA4(bool unlimited)
{
    tagScanParameter p;
    std::memset(&p, 0, sizeof p);
    p.XRes = p.YRes = 300;
    p.Width = p.PixelNum = kA4Pixels;
    p.Length = p.LineNum = 3508;
    if (unlimited)
        p.Length = p.LineNum = p.HiWordLength = p.HiWordLineNum = 0xFFFF;
    p.ScanMode = 4;
    p.BitPerPixel = 24;
    p.ScanMethod = 4;
    p.EnableBatchScan = 1;
    return p;
}

struct JobRun {
    unsigned long long delivered = 0;  // 0 when the job failed
    double cpu = 0;
    double wall = 0;
};

// One duplex job of `sheets` sheets from the start of the job to its end.
JobRun RunDuplexJob(tagScanParameter p, unsigned sheets)
{
    JobRun run;
    if (SetScanParameter(&p) != 1 || StartScanJob() != 1) {
        std::fprintf(stderr, "scan parameter refused\n");
        return run;
    }
    const double cpu0 = CpuSeconds();
    const double wall0 = WallSeconds();
    run.delivered = ReadDuplexPages(sheets);
    EndScanJob();
    run.cpu = CpuSeconds() - cpu0;
    run.wall = WallSeconds() - wall0;
    return run;
}

}

int main(int argc, char** argv)
{
    const unsigned sheets = argc > 1 ? (unsigned)std::atoi(argv[1]) : 50;
    const unsigned longSheets = argc > 2 ? (unsigned)std::atoi(argv[2]) : 2;
    usbsim_reset();
    const int device = usbsim_add_scanner(nullptr);
    usbsim_scan_load(device, sheets);
    if (InitializeDriver() != 1 || InitializeScanner() != 1) {
        std::fprintf(stderr, "driver did not open the simulated scanner\n");
        return 1;
    }
    const unsigned long bpl = kBytesPerLine;
    const JobRun a4 = RunDuplexJob(DuplexA4(false), sheets);
    if (a4.delivered == 0)
        return 1;
    const unsigned long long delivered = a4.delivered;
    const double cpu = a4.cpu;
    const double wall = a4.wall;

    // Long paper: the length is whatever the sheet has; each rear side, 88 MB, waits whole.
    usbsim_scan_load(device, longSheets);
    usbsim_scan_set_page_lines(device, kLongPaperLines);
    const bool peakRestarted = RestartPeakResident();
    const long residentBefore = PeakResidentKiB();
    const JobRun longPaper = RunDuplexJob(DuplexA4(true), longSheets);
    if (longPaper.delivered == 0)
        return 1;
    const long peak = PeakResidentKiB();
    TerminateDriver();

    // Page-sized buffers, so that the reference copies are bound by memory as the job's are.
    const size_t pageSize = (size_t)bpl * 3508;
    std::vector<unsigned char> a(pageSize), b(pageSize);
    std::memset(a.data(), 1, a.size());
    const double refCpu0 = CpuSeconds();
    unsigned long long moved = 0;
    for (unsigned long long done = 0; done < delivered; done += pageSize) {
        const size_t n = (size_t)std::min<unsigned long long>(pageSize, delivered - done);
        for (int copy = 0; copy < kCopies; ++copy) {
            std::memcpy(copy % 2 ? a.data() : b.data(), copy % 2 ? b.data() : a.data(), n);
            moved += n;
        }
    }
    const double refCpu = CpuSeconds() - refCpu0;

    // What the simulated scanner spends making the bytes, which the job's figure includes.
    const double patternCpu0 = CpuSeconds();
    unsigned sum = 0;
    for (unsigned long long page = 0; page * pageSize < delivered; ++page)
        for (size_t offset = 0; offset < pageSize; ++offset)
            sum += usbsim_scan_pattern_byte(1 + (unsigned)(page / 2), (unsigned)(page % 2), bpl, offset);
    const double patternCpu = CpuSeconds() - patternCpu0;

    const double mb = delivered / 1e6;
    std::printf("scan job: %u duplex A4 300 dpi colour sheets, %.1f MB delivered in %.2f s wall\n", sheets, mb,
                wall);
    std::printf("  driver + simulated scanner:        %.4f CPU s/MB\n", cpu / mb);
    std::printf("  of which the scanner's page bytes: %.4f CPU s/MB (checksum %u)\n", patternCpu / mb, sum & 0xFF);
    std::printf("  reference memcpy x%d:               %.4f CPU s/MB (%.1f MB moved, checksum %u)\n", kCopies,
                refCpu / mb, moved / 1e6, (unsigned)(a[7] + b[9]));
    const double longMb = longPaper.delivered / 1e6;
    std::printf("unlimited-length duplex: %u sheets of 1 m (%u lines) at 300 dpi colour, %.1f MB delivered in %.2f s "
                "wall\n",
                longSheets, kLongPaperLines, longMb, longPaper.wall);
    std::printf("  driver + simulated scanner:        %.4f CPU s/MB\n", longPaper.cpu / longMb);
    std::printf("  peak memory:                       %.1f MB resident (%.1f MB before the job%s)\n", peak / 1024.0,
                residentBefore / 1024.0, peakRestarted ? "" : "; the peak could not be restarted, it is the process's");
    return 0;
}
