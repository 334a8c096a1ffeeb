// The duplex pass of CTarro04's front and rear stage lists on an A4 page at 300 dpi colour,
// the device sending whole sensor lines of YCC 4:2:2 (colour input data type 5): pack, YCC
// to RGB and the colour line difference on both sides, fed in blocks of 64 lines. Figure: MB/s
// of device input on one core. Reference, measured in the same run: memcpy of the same bytes,
// what moving the lines costs without any processing.
//
// The colour input data type comes from the debug configuration file, so the benchmark takes
// the driver tests' lock of /tmp/DrvLog while it writes that file, and puts back what was there.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include "BenchSmall.h"
#include "CImageProcess.h"
#include "CTarro04.h"
#include "drv_log_lock.h"
#include "usbsim.h"
#include "vlapi.h"
#include "vlapi_scan.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double MinSeconds = 0.5;
// Run small (BenchSmall.h): one timed pass of each.
constexpr double SmallMinSeconds = 0;
constexpr unsigned BlockLines = 64;
const char* const kConfig = "/tmp/DrvLog/Debug.conf";

// Builds the profile's lists with "DolmenColorTransferType 5" in force.
bool BuildLists(CTarro04& profile, const tagScanParameter& caller)
{
    if (!DrvLogLock::Acquire(true))
        return false;
    mkdir("/tmp/DrvLog", 0755);
    std::string previous;
    bool hadConfig = false;
    {
        std::ifstream in(kConfig);
        if (in) {
            std::ostringstream text;
            text << in.rdbuf();
            previous = text.str();
            hadConfig = true;
        }
    }
    {
        std::ofstream out(kConfig, std::ios::trunc);
        out << "DolmenColorTransferType 5\n";
    }
    chmod(kConfig, 0644);
    gSaveScanParameter = caller;
    profile.SetScanParameter(&caller);
    if (hadConfig) {
        std::ofstream out(kConfig, std::ios::trunc);
        out << previous;
    } else {
        std::remove(kConfig);
    }
    DrvLogLock::Release();
    return CTarro04::ColorInputDataType_Current == 5;
}

}

int main()
{
    usbsim_default_inquiry(InquiryData.bData);
    CTarro04 profile;
    pScanner = &profile;
    // A4 (8.27 x 11.69 inches) centred on the sensor line, duplex.
    tagScanParameter caller;
    std::memset(&caller, 0, sizeof caller);
    caller.ScanMode = 4;
    caller.BitPerPixel = 24;
    caller.XRes = caller.YRes = 300;
    caller.ScanMethod = 4;
    caller.Left = 50;
    caller.Width = 2480;
    caller.PixelNum = 2480;
    caller.Length = caller.LineNum = 3508;
    if (!BuildLists(profile, caller)) {
        std::fprintf(stderr, "could not set the colour input data type\n");
        return 1;
    }
    tagScanParameter device;
    profile.GetNewScanParameter(&device);
    const unsigned lines = ((unsigned)device.HiWordLineNum << 16) | device.LineNum;
    const size_t lineBytes = (size_t)device.PixelNum * 2;
    const size_t pageBytes = lineBytes * lines;

    CImageProcess front, rear;
    unsigned count = 0;
    CImageProcess_InitializeParameter* list = nullptr;
    profile.GetImageProcessVariable(0, &count, &list);
    if (!front.Initialize(count, list))
        return 1;
    profile.GetImageProcessVariable(1, &count, &list);
    if (!rear.Initialize(count, list))
        return 1;

    std::vector<unsigned char> input(pageBytes);
    std::mt19937 random(7);
    for (auto& b : input)
        b = (unsigned char)random();
    std::vector<unsigned char> copy(lineBytes * BlockLines);

    size_t outBytes = 0;
    auto duplexPass = [&] {
        front.Reset();
        rear.Reset();
        outBytes = 0;
        for (size_t at = 0; at < pageBytes; at += lineBytes * BlockLines) {
            const unsigned n = (unsigned)std::min(lineBytes * BlockLines, pageBytes - at);
            for (CImageProcess* side : {&front, &rear}) {
                unsigned char* out = nullptr;
                unsigned outSize = 0;
                side->Process(input.data() + at, n, &out, &outSize);
                outBytes += outSize;
            }
        }
    };
    auto memcpyPass = [&] {
        for (size_t at = 0; at < pageBytes; at += lineBytes * BlockLines) {
            const size_t n = std::min(lineBytes * BlockLines, pageBytes - at);
            for (int side = 0; side < 2; ++side) {
                std::memcpy(copy.data(), input.data() + at, n);
                asm volatile("" : : "r"(copy.data()) : "memory");
            }
        }
    };
    auto rate = [&](auto&& pass) {
        pass();
        unsigned passes = 0;
        const auto start = Clock::now();
        double seconds = 0;
        do {
            pass();
            ++passes;
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
        } while (seconds < (BenchSmall() ? SmallMinSeconds : MinSeconds));
        return 2.0 * pageBytes * passes / seconds / 1e6;
    };
    const double lists = rate(duplexPass);
    const double reference = rate(memcpyPass);
    std::printf("CTarro04 duplex A4 300 dpi, full-line YCC 4:2:2 in (%zu bytes a side), RGB out (%zu bytes both "
                "sides)\n",
                pageBytes, outBytes);
    std::printf("  front+rear lists: %8.1f MB/s of input\n", lists);
    std::printf("  memcpy reference: %8.1f MB/s (%.1fx the lists)\n", reference, reference / lists);
    pScanner = nullptr;
    return 0;
}
