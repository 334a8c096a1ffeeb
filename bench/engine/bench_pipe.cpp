// Byte pipe throughput between a writing and a reading thread, in memory and in file mode,
// as packets of a header and a transfer's payload. Printed next to what the same bytes cost
// without the pipe: in memory mode the same two copies done by plain memcpy, and an operating
// system pipe between two threads; in file mode the same bytes written to and read back from
// an unlinked temporary file by pwrite/pread.
// Usage: bench_pipe [MiB] [transfer KiB]   (default 512 MiB in 256 KiB transfers)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CExtPipe.h"

namespace {

// User plus system time of the whole process, so the writer thread's CPU is counted together with
// the reader's.
double CpuSeconds()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return (double)usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + (double)usage.ru_stime.tv_sec
        + usage.ru_stime.tv_usec / 1e6;
}

double WallSeconds()
{
    // Only differences of this value are used, so the steady clock's epoch does not matter.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Figure {
    double wall = 0, cpu = 0;
};

// Runs work once and returns its wall and CPU seconds.
template <typename Work> Figure Measure(Work work)
{
    double w = WallSeconds(), c = CpuSeconds();
    work();
    return {WallSeconds() - w, CpuSeconds() - c};
}

void Print(const char* name, const Figure& f, double megabytes)
{
    // MB here is MiB: 512 MiB in 0.5 s prints 1024 MB/s, and 1 CPU second over it prints 2 CPU
    // s/GB.
    std::printf("  %-44s %8.0f MB/s  %6.3f CPU s/GB\n", name, megabytes / f.wall, f.cpu / megabytes * 1024.0);
}

Figure ThroughPipe(CExtPipe& pipe, size_t total, size_t transfer)
{
    return Measure([&] {
        std::thread writer([&] {
            std::vector<unsigned char> payload(transfer, 0x5A);
            for (size_t sent = 0; sent < total; sent += transfer) {
                T_PIPE_PACKET header = {};
                header.dwSize = header.dwEffectiveSize = (uint32_t)transfer;
                // Each packet is its header, then exactly dwSize payload bytes; the reader depends
                // on this order to find the next header.
                pipe.Write(sizeof header, &header);
                pipe.Write((uint32_t)transfer, payload.data());
            }
        });
        std::vector<unsigned char> buffer(transfer);
        for (size_t got = 0; got < total; got += transfer) {
            T_PIPE_PACKET header;
            pipe.Read(sizeof header, &header);
            // buffer holds transfer bytes, which is the dwSize every header carries here.
            pipe.Read(header.dwSize, buffer.data());
        }
        // Joined inside Measure, so the wall time ends only when both threads are done.
        writer.join();
    });
}

// The middle buffer is a ring as large as the pipe's, so the bytes leave the cache as they do
// in the pipe.
Figure TwoMemcpy(size_t total, size_t transfer, size_t ring)
{
    // middle is rounded down to whole transfers: a 32 MiB ring with 256 KiB transfers gives 128
    // slots, so offset plus transfer never runs past its end.
    std::vector<unsigned char> source(transfer, 0x5A), middle(ring / transfer * transfer), target(transfer);
    return Measure([&] {
        size_t offset = 0;
        for (size_t done = 0; done < total; done += transfer) {
            std::memcpy(middle.data() + offset, source.data(), transfer);
            std::memcpy(target.data(), middle.data() + offset, transfer);
            // The empty asm makes the compiler treat target as read, so the copies are not
            // removed.
            asm volatile("" : : "r"(target.data()) : "memory");
            offset = (offset + transfer) % middle.size();
        }
    });
}

Figure ThroughOsPipe(size_t total, size_t transfer)
{
    int ends[2];
    if (pipe(ends) != 0)
        return {};
    // Asks for a 1 MiB pipe, so the operating system pipe is not held to its default capacity.
    fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
    Figure f = Measure([&] {
        std::thread writer([&] {
            std::vector<unsigned char> payload(transfer, 0x5A);
            for (size_t sent = 0; sent < total; sent += transfer)
                for (size_t off = 0; off < transfer;) {
                    // write may move fewer bytes than asked, so the writer loops until a whole
                    // transfer is sent, and returns on error.
                    ssize_t n = write(ends[1], payload.data() + off, transfer - off);
                    if (n <= 0)
                        return;
                    off += (size_t)n;
                }
        });
        std::vector<unsigned char> buffer(transfer);
        for (size_t got = 0; got < total;) {
            // A read may return less than a transfer, so the loop counts bytes, not calls.
            ssize_t n = read(ends[0], buffer.data(), buffer.size());
            if (n <= 0)
                break;
            got += (size_t)n;
        }
        writer.join();
    });
    close(ends[0]);
    close(ends[1]);
    return f;
}

Figure ThroughFile(size_t total, size_t transfer, size_t ring)
{
    std::string path = "/tmp/bench-pipe-XXXXXX";
    const char* folder = getenv("TMPDIR");
    // TMPDIR is used only when it is an absolute path.
    if (folder && *folder == '/')
        path = std::string(folder) + "/bench-pipe-XXXXXX";
    int fd = mkstemp(&path[0]);
    if (fd < 0)
        return {};
    // Unlinked at once: the descriptor stays usable, and the file goes away when it is closed.
    unlink(path.c_str());
    Figure f = Measure([&] {
        std::vector<unsigned char> payload(transfer, 0x5A), buffer(transfer);
        size_t offset = 0;
        for (size_t done = 0; done < total; done += transfer) {
            if (pwrite(fd, payload.data(), transfer, (off_t)offset) != (ssize_t)transfer
                || pread(fd, buffer.data(), transfer, (off_t)offset) != (ssize_t)transfer)
                break;
            // Offsets wrap at ring, so the file never grows past it; each slot is written and read
            // back before the next one.
            offset = (offset + transfer) % ring;
        }
    });
    close(fd);
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    const size_t megabytes = argc > 1 ? strtoul(argv[1], nullptr, 10) : 512;
    const size_t transfer = (argc > 2 ? strtoul(argv[2], nullptr, 10) : 256) * 1024;
    // total is rounded down to whole transfers: arguments 1 and 300 give 307200-byte transfers, 3
    // of them, 921600 bytes.
    const size_t total = megabytes * 1024 * 1024 / transfer * transfer;
    const double mb = (double)total / (1024.0 * 1024.0);
    std::printf("%.0f MiB in %zu KiB transfers, one writing and one reading thread\n", mb, transfer / 1024);

    // The first block runs with the disk mode hard limit at 1 << 40 and the second with it at 1;
    // the printed headings call these memory and file mode.
    dwPipeMemoryUsageDivider = 1;
    i64PipeDiskModeHardLimit = 1LL << 40;
    {
        CExtPipe pipe(8 << 20, 32 << 20);
        Figure piped = ThroughPipe(pipe, total, transfer);
        // Read after the run, so it shows the size the ring reached, which TwoMemcpy then uses as
        // its middle buffer.
        std::printf("memory mode (ring grown to %lld MiB)\n", (long long)(pipe.GetTotalBufferSize() >> 20));
        Print("CExtPipe, two threads", piped, mb);
        Print("reference: the same two copies by memcpy", TwoMemcpy(total, transfer, (size_t)pipe.GetTotalBufferSize()), mb);
        Print("reference: operating system pipe, two threads", ThroughOsPipe(total, transfer), mb);
    }
    i64PipeDiskModeHardLimit = 1;
    {
        CExtPipe pipe(8 << 20, 16 << 20);
        std::printf("file mode (%lld MiB file ring)\n", (long long)(pipe.GetTotalBufferSize() >> 20));
        Print("CExtPipe, two threads", ThroughPipe(pipe, total, transfer), mb);
        Print("reference: pwrite + pread of a temporary file", ThroughFile(total, transfer, 18 << 20), mb);
    }
    return 0;
}
