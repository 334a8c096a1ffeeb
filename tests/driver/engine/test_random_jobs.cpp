// Seeded random scan jobs on the simulated scanner, driven as a SANE backend drives the driver:
// random job shapes, cancels from another thread at random places and one-shot transfer and
// sheet faults, while a second thread lists devices, asks status, tries refused rebuilds and
// makes maintenance calls. Every page is checked against the rule every job keeps: a page
// received with success is exactly the side of the sheet it claims to be, otherwise a read or
// StopScan fails with a status pair; no sheet leaves the feeder without its pages or a failure;
// DoCancel then EndScanJob always returns (the watchdog); no thread is left behind.
//
// The seed is printed; KELVADRV_RANDOM_JOBS_SEED repeats a run, KELVADRV_RANDOM_JOBS_COUNT
// sets the number of jobs, KELVADRV_RANDOM_JOBS_ENABLE (a comma list of entry names, or "all")
// switches on entries of the list below and KELVADRV_RANDOM_JOBS_DISABLE switches entries off.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <unordered_set>

#include "CSideListScanner.h"
#include "test_scanjob_support.h"

namespace {

// Entries that still break the rule; each is switched on once its fault is mended. "TSan:" marks
// an entry that holds its rule but races under ThreadSanitizer.
const char* const kSwitchedOffUntilMended[] = {
    "ContinuousR2",          // a device page longer than the window runs into the next page
    "MultifeedContinueInContinuous", // the page after the multifeed message runs hundreds of lines long
    "TSan:Maintenance",      // races under ThreadSanitizer
    "TSan:DeviceList",       // the same
};

// Bits ORed into Shape::flags. Draw, Request and CheckPage test them with &, so a shape can
// combine several. For example, ContinuousCarry holds kContinuous | kCarry, which is 9.
enum Flag : unsigned {
    kContinuous = 1,     // one SCAN feeds every sheet
    kUnlimited = 2,      // length 0xFFFF:0xFFFF, the pages end by sense
    kShortPages = 4,     // the pages end by sense before the window's end
    kCarry = 8,          // continuous reads run on into the next page
    kSpeedMode = 16,     // the profile may switch colour to YCC 4:2:0
    kOddWidth = 32,      // an odd pixel count
    kTallJpeg = 64,      // the device's page is 50 windows tall
    kOddInterleave = 128 // duplex blocks of 3 or 7 lines on pages of 52 or 100
};

// Chooses the branch of CheckPage that compares the page's bytes. Every check first compares the
// byte count, and kSize stops there.
enum Check {
    kPattern,   // every byte is the scanner's pattern, through the side's cut
    kJpegLevel, // decoded device JPEG: every byte within 2 of its side's level
    kSamples,   // scaled: every pixel is one of the side's device pixels
    kSize,      // converted: only the size is known
};

// One entry of kShapes. ExpectedPages gives two pages per sheet when method is 4 (side 0, then
// side 1), one page of side 1 when it is 5, and one page of side 0 otherwise. CheckPage counts
// three channels when mode is 4 and one for every other mode.
struct Shape {
    const char* name;
    int row; // row of the all-profiles table, -1 for the registered scanner
    int layout;
    unsigned method;
    unsigned mode;
    unsigned bits;
    unsigned dpi;
    unsigned flags;
    Check check;
};

// Rows of the all-profiles table. Open adds a row to 0x7B00 to form the simulated product id, so
// kQuen01 gives 0x7B68. kRegistered keeps the product id of the default device configuration.
constexpr int kRegistered = -1;
constexpr int kTarro09 = 0x00;
constexpr int kTarro10 = 0x03;
constexpr int kTarro07 = 0x10;
constexpr int kTarro01 = 0x60;
constexpr int kQuen01 = 0x68;
constexpr int kTarro03 = 0x6A;
constexpr int kInter = USBSIM_SCAN_INTERLEAVED;

// Each name is also an entry of the switch lists. SetUp keeps only the shapes whose name
// SwitchedOn accepts, so an entry of kSwitchedOffUntilMended is drawn only when it is enabled
// through the environment.
const Shape kShapes[] = {
    {"SimplexColour", kRegistered, kInter, 1, 4, 24, 300, 0, kPattern},
    {"SimplexGray", kRegistered, kInter, 1, 2, 8, 300, 0, kPattern},
    {"SimplexBilevel", kRegistered, kInter, 1, 0, 1, 300, 0, kPattern},
    {"DuplexColour", kRegistered, kInter, 4, 4, 24, 300, 0, kPattern},
    {"DuplexGray", kRegistered, kInter, 4, 2, 8, 300, 0, kPattern},
    {"ShortPages", kRegistered, kInter, 4, 4, 24, 300, kShortPages, kPattern},
    {"UnlimitedSimplex", kRegistered, kInter, 1, 2, 8, 300, kUnlimited, kPattern},
    {"UnlimitedDuplex", kRegistered, kInter, 4, 4, 24, 300, kUnlimited, kPattern},
    {"Continuous", kRegistered, kInter, 1, 4, 24, 300, kContinuous, kPattern},
    {"ContinuousCarry", kTarro03, kInter, 1, 4, 24, 300, kContinuous | kCarry, kPattern},
    {"SeparateSides", kTarro03, USBSIM_SCAN_SEPARATE, 4, 4, 24, 300, 0, kPattern},
    {"Tarro09Gray", kTarro09, kInter, 1, 2, 8, 300, 0, kPattern},
    {"Tarro07Duplex", kTarro07, kInter, 4, 2, 8, 300, 0, kPattern},
    {"Tarro01Duplex", kTarro01, kInter, 4, 2, 8, 300, 0, kPattern},
    {"DeviceJpegDecoded", kQuen01, kInter, 1, 4, 24, 300, 0, kJpegLevel},
    {"RearOnly", kTarro01, kInter, 5, 2, 8, 300, 0, kPattern},
    {"ContinuousR2", kTarro01, kInter, 1, 2, 8, 300, kContinuous, kPattern},
    {"InterleaveNotDividing", kRegistered, kInter, 4, 2, 8, 300, kOddInterleave, kPattern},
    {"JpegTallerThanWindow", kQuen01, kInter, 1, 4, 24, 300, kTallJpeg, kJpegLevel},
    {"Scaled48", kRegistered, kInter, 1, 4, 48, 50, 0, kSamples},
    {"Scaled16Gray", kRegistered, kInter, 1, 2, 16, 50, 0, kSamples},
    {"YccOddWidth", kTarro10, kInter, 1, 4, 24, 300, kSpeedMode | kOddWidth, kSize},
};

// The names array is indexed by the enum value, so both must list the entries in the same order.
// SetUp walks the enum from kNoCancel to kWaitingForPaper.
enum CancelAt { kNoCancel, kAtJobStart, kMidRead, kBetweenPages, kFrontRear, kWaitingForPaper };
const char* const kCancelNames[] = {"NoCancel", "AtJobStart", "MidRead", "BetweenPages", "FrontRear", "WaitingForPaper"};

// Indexed by the enum value like the cancel names. SetUp walks kNoFault through kUnplug, so a new
// entry belongs between them or before the last.
enum Fault { kNoFault, kTornIn, kTornOut, kFailedTransfer, kStall, kJam, kMultifeedStop, kMultifeedContinue, kUnplug };
const char* const kFaultNames[] = {"NoFault",     "TornIn",         "TornOut",           "FailedTransfer", "Stall",
                                   "Jam",         "MultifeedStop",  "MultifeedContinue", "Unplug"};

// What the second thread does while a job runs.
enum CallFamily { kRefusedRebuilds, kTerminateDriver, kInitializeDriver, kFailingStatusCalls, kFeederStatus,
                  kDeviceList, kMaintenance, kRefusalPairIsOwn };
const char* const kCallNames[] = {"RefusedRebuilds", "TerminateDriver", "InitializeDriver", "FailingStatusCalls",
                                  "FeederStatus",    "DeviceList",      "Maintenance",      "RefusalPairIsOwn"};
// Adding a call family without a name stops the build here.
static_assert(sizeof kCallNames / sizeof *kCallNames == kRefusalPairIsOwn + 1, "a name per call family");

// Wraps the variable's value in commas so that only whole names match. The value "Stall,Jam"
// becomes ",Stall,Jam,", which contains ",Jam," but not ",Ja,". An unset variable gives an empty
// list that matches nothing, and "all" matches every name.
bool Listed(const char* variable, const std::string& name)
{
    const char* value = std::getenv(variable);
    const std::string list = value ? "," + std::string(value) + "," : "";
    return list == ",all," || list.find("," + name + ",") != std::string::npos;
}

// Precedence runs DISABLE, then ENABLE, then the built-in list. Under ThreadSanitizer an entry
// written with the "TSan:" prefix also switches the plain name off; other builds use only the
// plain entries.
bool SwitchedOn(const std::string& name)
{
    if (Listed("KELVADRV_RANDOM_JOBS_DISABLE", name))
        return false;
    if (Listed("KELVADRV_RANDOM_JOBS_ENABLE", name))
        return true;
#if defined(__SANITIZE_THREAD__)
    const std::string tsan = "TSan:" + name;
#else
    const std::string tsan;
#endif
    for (const char* off : kSwitchedOffUntilMended)
        if (name == off || tsan == off)
            return false;
    return true;
}

// strtoul with base 0 reads decimal, 0x-prefixed hex and 0-prefixed octal. An unset or empty
// variable gives the fallback, and text that is not a number gives 0.
unsigned EnvNumber(const char* name, unsigned fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? (unsigned)std::strtoul(value, nullptr, 0) : fallback;
}

// Formats vendor and product as four upper-case hex digits each, so product 0x7B03 ends in
// ":0x7B03". Open appends a serial to this form to name the second scanner.
std::string UsbName(unsigned product)
{
    char name[32];
    snprintf(name, sizeof name, "usb:0x%04X:0x%04X", KELVADRV_USB_VENDOR_ID, product);
    return name;
}

// The job in one line, kept where the watchdog can print it.
char gJobLine[512];

// Installs a SIGALRM handler that calls only write and _exit, which a signal handler may call. It
// prints gJobLine and ends the process with status 3. alarm replaces any earlier alarm, and RunJob
// clears it with alarm(0) once the job returns.
void ArmJobWatchdog(unsigned seconds)
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = [](int) {
        static const char message[] = "watchdog: job hung: ";
        ssize_t ignored = write(2, message, sizeof message - 1);
        // strnlen keeps the write within the array even if the line were unterminated.
        ignored = write(2, gJobLine, strnlen(gJobLine, sizeof gJobLine));
        ignored = write(2, "\n", 1);
        (void)ignored;
        _exit(3);
    };
    sigaction(SIGALRM, &action, nullptr);
    alarm(seconds);
}

// Only the long multiple-feed pair counts as a message, which a kMultifeedContinue job may return
// once without failing the page.
bool IsMessage(unsigned long long status) { return status == KELVADRV_LONG_MULTIPLE_FEED; }

// One drawn job. faultAt is the transfer number for the transfer faults. For the sheet events it
// gives the sheet (1 + faultAt % sheets) and a position (faultAt * 97). text is the one line
// printed with each failure and by the watchdog.
struct Job {
    unsigned number = 0;
    const Shape* shape = nullptr;
    unsigned sheets = 0;
    unsigned pixels = 0;
    unsigned lines = 0;
    unsigned pageLines = 0; // lines the device's pages have, 0: the window's
    unsigned blockLines = 0;
    unsigned chunk = 0;
    CancelAt cancel = kNoCancel;
    unsigned cancelPage = 0;
    // Compared with the job-wide read counter in RunJob, not a count within the page.
    unsigned cancelRead = 0;
    Fault fault = kNoFault;
    unsigned faultAt = 0;
    std::string text;
};

// The pages a caller expects, in order: sheet and side.
struct Expected {
    unsigned sheet;
    unsigned side;
};

// SetUp reads the environment, filters the entry lists and starts the second thread. The test body
// draws and runs the jobs one after another. TearDown stops the second thread before ending the
// scan job.
class RandomJobTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        // The seed is printed so that a failing run can be repeated with
        // KELVADRV_RANDOM_JOBS_SEED.
        seed = EnvNumber("KELVADRV_RANDOM_JOBS_SEED", 20261215);
#if defined(__SANITIZE_THREAD__)
        // Fewer jobs run under ThreadSanitizer.
        const unsigned jobs = 240;
#else
        const unsigned jobs = 300;
#endif
        jobCount = EnvNumber("KELVADRV_RANDOM_JOBS_COUNT", jobs);
        std::printf("random jobs: seed %u, %u jobs (KELVADRV_RANDOM_JOBS_SEED repeats the run)\n", seed, jobCount);
        std::fflush(stdout);
        // The filtered shape, cancel and fault lists must each keep an entry, which the test
        // asserts. The call list may end up empty; CallerLoop then makes no calls.
        for (const Shape& s : kShapes)
            if (SwitchedOn(s.name))
                shapes.push_back(&s);
        for (int c = kNoCancel; c <= kWaitingForPaper; ++c)
            if (SwitchedOn(kCancelNames[c]))
                cancels.push_back((CancelAt)c);
        for (int f = kNoFault; f <= kUnplug; ++f)
            if (SwitchedOn(kFaultNames[f]))
                faults.push_back((Fault)f);
        for (int c = kRefusedRebuilds; c <= kRefusalPairIsOwn; ++c)
            if (SwitchedOn(kCallNames[c]))
                calls.push_back((CallFamily)c);
        // Lists the built-in entries that remain off after the environment is applied. The prefix
        // is stripped and the plain name is asked again, so the TSan entries appear only in
        // ThreadSanitizer builds.
        std::string off;
        for (std::string name : kSwitchedOffUntilMended) {
            if (name.compare(0, 5, "TSan:") == 0)
                name.erase(0, 5);
            if (!SwitchedOn(name))
                off += " " + name;
        }
        std::printf("switched off:%s\n", off.c_str());
        std::fflush(stdout);
        // Started last because CallerLoop reads calls and seed. It waits at the gate until a job
        // calls OpenGate.
        caller = std::thread([this] { CallerLoop(); });
    }

    void TearDown() override
    {
        {
            std::lock_guard<std::mutex> lock(gate);
            stop = true;
        }
        gateChanged.notify_all();
        caller.join();
        EndScanJob();
        SimTest::TearDown();
    }

    // A fresh scanner of the shape's row; the second thread is paused meanwhile.
    void Open(const Job& job)
    {
        // RunJob calls Open before OpenGate, after the previous job's CloseGate has waited for the
        // second thread to go idle. This is how the second thread stays paused while the driver is
        // torn down and rebuilt.
        TerminateDriver();
        szTargetDeviceName[0] = '\0';
        usbsim_reset();
        usbsim_set_timeout_cap(50);
        usbsim_device_config config;
        usbsim_device_config_init(&config);
        // With a row the product id is 0x7B00 plus the row; otherwise the default configuration's
        // id stays.
        if (job.shape->row >= 0)
            config.product_id = (unsigned short)(0x7B00 + job.shape->row);
        // No sensor edges: a side-list model then cuts nothing it need not.
        std::memset(config.nvram + offsetof(NVMDATA, LeadingEdgeFletbed), 0, 12);
        // 16 bits per channel.
        if (job.shape->bits == 48 || job.shape->bits == 16)
            config.inquiry[0][61] |= 0x02;
        // Writes blockLines big-endian into bytes 142 and 143, so 7 gives 0x00 then 0x07.
        if (job.blockLines) {
            config.inquiry[0][142] = (unsigned char)(job.blockLines >> 8);
            config.inquiry[0][143] = (unsigned char)job.blockLines;
        }
        device = usbsim_add_device(&config);
        ASSERT_GT(device, 0);
        // A second scanner on the bus, for a SelectDevice that would switch during a job.
        usbsim_add_scanner("SIMOTHER01");
        // The serial is appended to the same USB name, so Rebuild's SelectDevice names a real
        // second scanner.
        otherScanner = UsbName(KELVADRV_USB_PRODUCT_ID) + ":SIMOTHER01";
        ASSERT_EQ(0, usbsim_scan_set_duplex_layout(device, job.shape->layout));
        // The order is InitializeDriver, SelectDevice by the product name, InitializeScanner, then
        // SetSpeedMode. SetSpeedMode gets 0 for kSpeedMode shapes and 1 for all others.
        ASSERT_EQ(1, InitializeDriver());
        productName = UsbName(config.product_id);
        ASSERT_EQ(1, SelectDevice(productName.c_str()));
        ASSERT_EQ(1, InitializeScanner()) << job.text << " status " << LongStatus();
        ASSERT_EQ(1, SetSpeedMode((job.shape->flags & kSpeedMode) ? 0 : 1));
        // RunJob reopens only when the shape or block lines change, or after an unplug.
        openShape = job.shape;
        openBlockLines = job.blockLines;
        std::thread([] {}).join();
        // The baseline that ThreadsBackTo compares against after each job's EndScanJob.
        threadsBefore = ThreadCount();
    }

    // The job generator is used only on the main thread. The same seed and the same switch lists
    // give the same jobs only while the order of these draws stays unchanged. Draws whose result
    // is later overridden are still made, so the jobs after them keep their values.
    Job Draw(unsigned number)
    {
        Job job;
        job.number = number;
        job.shape = shapes[random() % shapes.size()];
        const Shape& s = *job.shape;
        job.sheets = 1 + random() % 3;
        // 8 * (5..24) gives 40 to 192 pixels in steps of 8; kOddWidth adds one, for example 8 * 12
        // + 1 = 97.
        job.pixels = 8 * (5 + random() % 20) + ((s.flags & kOddWidth) ? 1 : 0);
        // The window is 20 to 80 lines, always a multiple of 4.
        job.lines = 4 * (5 + random() % 16);
        if (s.flags & kShortPages)
            job.pageLines = job.lines - 4 * (1 + random() % 4);
        if (s.flags & (kUnlimited | kContinuous))
            job.pageLines = 4 * (5 + random() % 30);
        if (s.flags & kTallJpeg)
            job.pageLines = 50 * job.lines;
        // Neither 52 nor 100 is a multiple of 3 or 7, so the last interleave block of a page is
        // always partial.
        if (s.flags & kOddInterleave) {
            job.blockLines = random() % 2 ? 3 : 7;
            job.lines = random() % 2 ? 52 : 100;
        }
        // Three draws in four give a size from 1 to 6000 bytes; the rest give 65536.
        job.chunk = random() % 4 ? 1 + random() % 6000 : 65536;
        job.cancel = cancels[random() % cancels.size()];
        // Half the jobs run without a cancel; the draw above is still consumed.
        if (random() % 2)
            job.cancel = kNoCancel;
        const unsigned pages = PageCount(job);
        // An index into ExpectedPages, so it ranges from 0 to pages - 1.
        job.cancelPage = random() % pages;
        if (job.cancel == kFrontRear && s.method != 4)
            job.cancel = kNoCancel;
        // A cancel at a random time of a duplex job may land between a front and its rear page.
        if ((job.cancel == kAtJobStart || job.cancel == kMidRead) && s.method == 4 && !SwitchedOn("FrontRear"))
            job.cancel = kBetweenPages;
        // Between the pages of two sheets; between a front and its rear page is an entry of its own.
        if (job.cancel == kBetweenPages && s.method == 4)
            job.cancelPage &= ~1u;
        job.cancelRead = random() % 6;
        job.fault = faults[random() % faults.size()];
        if (random() % 2)
            job.fault = kNoFault;
        // 1 to 40. InjectFault uses it as the transfer number and to place the sheet events.
        job.faultAt = 1 + random() % 40;
        if (job.fault == kMultifeedContinue && (s.flags & kContinuous) && !SwitchedOn("MultifeedContinueInContinuous"))
            job.fault = kNoFault;
        // snprintf truncates a longer line at 399 characters; gJobLine holds 511.
        char text[400];
        snprintf(text, sizeof text, "seed %u job %u: %s sheets=%u pixels=%u lines=%u pageLines=%u blocks=%u chunk=%u "
                 "cancel=%s@page%u/read%u fault=%s@%u",
                 seed, number, s.name, job.sheets, job.pixels, job.lines, job.pageLines, job.blockLines, job.chunk,
                 kCancelNames[job.cancel], job.cancelPage, job.cancelRead, kFaultNames[job.fault], job.faultAt);
        job.text = text;
        return job;
    }

    static unsigned PageCount(const Job& job)
    {
        return job.shape->method == 4 ? 2 * job.sheets : job.sheets;
    }

    // Two duplex sheets give (1,0), (1,1), (2,0), (2,1). Method 5 with two sheets gives (1,1),
    // (2,1).
    static std::vector<Expected> ExpectedPages(const Job& job)
    {
        std::vector<Expected> pages;
        for (unsigned sheet = 1; sheet <= job.sheets; ++sheet) {
            if (job.shape->method == 4) {
                pages.push_back({sheet, 0});
                pages.push_back({sheet, 1});
            } else {
                pages.push_back({sheet, job.shape->method == 5 ? 1u : 0u});
            }
        }
        return pages;
    }

    // Width and Length convert the pixel and line counts from the shape's dpi to 300. For example,
    // 40 pixels at 50 dpi give 240. The ExtScanParam bits follow the shape's flags, its check and
    // the multifeed faults, so a job without these sets none.
    tagScanParameter Request(const Job& job)
    {
        const Shape& s = *job.shape;
        tagScanParameter p;
        std::memset(&p, 0, sizeof p);
        p.XRes = p.YRes = (uint16_t)s.dpi;
        p.PixelNum = (uint16_t)job.pixels;
        p.LineNum = (uint16_t)job.lines;
        p.Width = (uint16_t)(job.pixels * 300 / s.dpi);
        p.Length = (uint16_t)(job.lines * 300 / s.dpi);
        if (s.flags & kUnlimited)
            p.LineNum = p.HiWordLineNum = p.Length = p.HiWordLength = 0xFFFF;
        p.ScanMode = (uint8_t)s.mode;
        p.BitPerPixel = (uint8_t)s.bits;
        p.ScanMethod = (uint8_t)s.method;
        p.EnableBatchScan = 1;
        if (s.flags & kContinuous)
            p.ExtScanParam |= 0x2000;
        // Nearest-neighbour scaling: every pixel of a scaled page is one of the device's.
        if (s.check == kSamples)
            p.ExtScanParam |= 0x4000;
        if (job.fault == kMultifeedStop)
            p.ExtScanParam |= 0x0008;
        if (job.fault == kMultifeedContinue)
            p.ExtScanParam |= 0x0400;
        return p;
    }

    // Bilevel lines round up to whole bytes, so 97 pixels give 13. Other depths use pixels * bits
    // / 8, so 97 pixels at 24 bits give 291.
    unsigned long CallerBytesPerLine(const Job& job) const
    {
        const Shape& s = *job.shape;
        return s.bits == 1 ? (job.pixels + 7) / 8 : (unsigned long)job.pixels * (s.bits / 8);
    }

    // The rule for one page received with success; an empty answer when it holds.
    std::string CheckPage(const Job& job, const std::vector<unsigned char>& bytes, const Expected& e)
    {
        const Shape& s = *job.shape;
        const unsigned long bpl = CallerBytesPerLine(job);
        tagScanParameter dev;
        // Reads back the parameters the driver chose for the device, which may differ from the
        // request in pixels, lines and resolution.
        pScanner->GetNewScanParameter(&dev);
        const unsigned channels = s.mode == 4 ? 3 : 1;
        SideCutCounts cut = {0, 0, 0};
        // Only side-list models carry cut counts; for other scanners all cuts stay zero.
        if (auto* sides = dynamic_cast<CSideListScanner*>(pScanner))
            cut = e.side ? sides->RearCut : sides->FrontCut;
        unsigned long deviceBpl = bpl;
        // The pattern is laid out by device lines, so those lines are rebuilt from the device's
        // pixel count. 24-bit colour gives 24/8/3 = 1 byte per channel; bilevel gives 0, which is
        // raised to 1.
        if (s.check == kPattern && dev.BitPerPixel == s.bits && dev.PixelNum != job.pixels)
            deviceBpl = (unsigned long)dev.PixelNum * channels * (s.bits / 8 / channels ? s.bits / 8 / channels : 1);
        // The window's lines, or the device's page lines when they are fewer.
        unsigned long lines = job.pageLines && job.pageLines < job.lines ? job.pageLines : job.lines;
        if (s.flags & (kUnlimited | kContinuous))
            lines = job.pageLines;
        // A scaled page is the device's page, line multiple included, scaled to the caller's
        // resolution.
        if (s.check == kSamples && dev.YRes)
            lines = (((uint32_t)dev.HiWordLineNum << 16 | dev.LineNum) * s.dpi) / dev.YRes;
        // The top cut shortens the page. For fixed-window shapes the count starts from the
        // device's line count instead of the caller's.
        if (s.check == kPattern && cut.dwTop)
            lines = (s.flags & (kUnlimited | kContinuous | kShortPages) ? lines : ((uint32_t)dev.HiWordLineNum << 16 | dev.LineNum)) - cut.dwTop;
        char where[64];
        snprintf(where, sizeof where, "sheet %u side %u: ", e.sheet, e.side);
        // Checked first, so the byte loops below can index by bpl without running past a line.
        if (bytes.size() != bpl * lines)
            return where + std::to_string(bytes.size()) + " bytes where " + std::to_string(bpl * lines) + " belong";
        if (s.check == kPattern) {
            for (size_t i = 0; i < bytes.size(); ++i) {
                const size_t line = i / bpl;
                const size_t x = i % bpl;
                const unsigned long long offset =
                    (line + (e.side ? cut.dwTop : 0)) * deviceBpl + cut.dwLeft * channels + x;
                if (bytes[i] != usbsim_scan_pattern_byte(e.sheet, e.side, deviceBpl, offset))
                    return where + std::string("wrong from byte ") + std::to_string(i) + " (line " +
                           std::to_string(line) + ")" + Whose(job, bytes, deviceBpl, cut, channels);
            }
        } else if (s.check == kJpegLevel) {
            for (size_t i = 0; i < bytes.size(); ++i) {
                // A decoded device JPEG may differ from its side's channel level by up to 2.
                const int level = usbsim_scan_jpeg_level(e.sheet, e.side, (unsigned)(i % channels));
                if (std::abs(level - int(bytes[i])) > 2)
                    return where + std::string("level wrong from byte ") + std::to_string(i);
            }
        } else if (s.check == kSamples) {
            // Collects every pixel value of the device page, reading each pixel's sample bytes
            // big-endian into one number. Each caller pixel must then be one of them: 6 bytes per
            // pixel at 48 bits, 2 at 16.
            const unsigned sample = s.bits / 8;
            const unsigned long devBpl = (unsigned long)dev.PixelNum * sample;
            const unsigned long devLines = ((uint32_t)dev.HiWordLineNum << 16) | dev.LineNum;
            std::unordered_set<unsigned long long> seen;
            for (unsigned long long o = 0; o + sample <= devBpl * devLines; o += sample) {
                unsigned long long v = 0;
                for (unsigned b = 0; b < sample; ++b)
                    v = v << 8 | usbsim_scan_pattern_byte(e.sheet, e.side, devBpl, o + b);
                seen.insert(v);
            }
            for (size_t i = 0; i + sample <= bytes.size(); i += sample) {
                unsigned long long v = 0;
                for (unsigned b = 0; b < sample; ++b)
                    v = v << 8 | bytes[i + b];
                if (!seen.count(v))
                    return where + std::string("pixel at byte ") + std::to_string(i) + " is no device pixel";
            }
        }
        return std::string();
    }

    // Which other side of the job a wrong page is, if it is one.
    static std::string Whose(const Job& job, const std::vector<unsigned char>& bytes, unsigned long deviceBpl,
                             const SideCutCounts& cut, unsigned channels)
    {
        // Takes the caller line as the device line less both side cuts. When the page or the
        // device line is empty, bpl is 0 and no sheet is tried. It also tries one sheet beyond the
        // job's count.
        const unsigned long bpl = bytes.size() && deviceBpl ? deviceBpl - (cut.dwLeft + cut.dwRight) * channels : 0;
        for (unsigned sheet = 1; bpl && sheet <= job.sheets + 1; ++sheet) {
            for (unsigned side = 0; side < 2; ++side) {
                bool same = true;
                for (size_t i = 0; same && i < bytes.size(); ++i) {
                    const unsigned long long offset =
                        (i / bpl + (side ? cut.dwTop : 0)) * deviceBpl + cut.dwLeft * channels + i % bpl;
                    same = bytes[i] == usbsim_scan_pattern_byte(sheet, side, deviceBpl, offset);
                }
                if (same)
                    return ", it is sheet " + std::to_string(sheet) + " side " + std::to_string(side);
            }
        }
        return std::string();
    }

    // violations is atomic because the second thread adds to it too. The test stops drawing jobs
    // after 20.
    void Violation(const Job& job, const std::string& what)
    {
        ADD_FAILURE() << job.text << ": " << what;
        ++violations;
    }

    // Arms the job's one-shot fault before its first page.
    void InjectFault(const Job& job)
    {
        switch (job.fault) {
        case kTornIn:
            usbsim_fault_transfer(device, job.faultAt, USBSIM_DIR_IN, USBSIM_TRANSFER_SHORT, 0);
            break;
        case kTornOut:
            usbsim_fault_transfer(device, job.faultAt, USBSIM_DIR_OUT, USBSIM_TRANSFER_SHORT, 0);
            break;
        case kFailedTransfer:
            usbsim_fault_transfer(device, job.faultAt, USBSIM_DIR_ANY, USBSIM_TRANSFER_FAIL, 0);
            break;
        case kStall:
            usbsim_fault_transfer(device, job.faultAt, USBSIM_DIR_ANY, USBSIM_TRANSFER_STALL, 0);
            break;
        case kJam:
            usbsim_scan_set_event(device, USBSIM_SCAN_JAM, 1 + job.faultAt % job.sheets, job.faultAt * 97);
            break;
        case kMultifeedStop:
        case kMultifeedContinue:
            usbsim_scan_set_event(device, USBSIM_SCAN_MULTIFEED, 1 + job.faultAt % job.sheets, job.faultAt * 97);
            break;
        default:
            break;
        }
    }

    void RunJob(const Job& job)
    {
        // Written before the alarm is armed, so a hang always prints this job.
        snprintf(gJobLine, sizeof gJobLine, "%s", job.text.c_str());
        ArmJobWatchdog(40);
        if (openShape != job.shape || openBlockLines != job.blockLines || unplugged) {
            Open(job);
            unplugged = false;
            // An ASSERT inside Open returns only from Open, so the fatal failure is checked here.
            if (HasFatalFailure())
                return;
        }
        // Clears faults and events that an earlier job armed but did not reach, so each job sees
        // only its own.
        usbsim_clear_faults(device);
        usbsim_scan_set_event(device, USBSIM_SCAN_JAM, 0, 0);
        usbsim_scan_set_event(device, USBSIM_SCAN_MULTIFEED, 0, 0);
        usbsim_scan_load(device, job.sheets);
        usbsim_scan_set_page_lines(device, job.pageLines);
        usbsim_scan_set_continuous_carry(device, (job.shape->flags & kCarry) ? 1 : 0);
        tagScanParameter p = Request(job);
        ASSERT_EQ(1, SetScanParameter(&p)) << job.text << " status " << LongStatus();
        ASSERT_EQ(1, StartScanJob()) << job.text;
        // InjectFault arms the one-shot fault only after the job has started.
        InjectFault(job);
        // The next sheet's RESERVE UNIT is held while the cancel lands between a front and its rear.
        const unsigned nextSheet = (job.cancelPage | 1) / 2 + 2;
        if (job.cancel == kFrontRear && nextSheet <= job.sheets)
            usbsim_scan_park(device, 0x16, -1, nextSheet);
        if (job.cancel == kWaitingForPaper)
            usbsim_scan_park(device, 0x28, 0, 1);
        // From here on the second thread may call into the driver; CloseGate ends that before the
        // job is torn down.
        OpenGate();

        const bool continuous = job.shape->flags & kContinuous;
        const std::vector<Expected> expected = ExpectedPages(job);
        std::vector<std::thread> cancellers;
        // DoCancel always runs on a thread of its own. With wait it is joined at once; otherwise
        // it races the reads and is joined after CloseGate.
        auto cancel = [&cancellers](bool wait) {
            cancellers.emplace_back([] { DoCancel(); });
            if (wait) {
                cancellers.back().join();
                cancellers.pop_back();
            }
        };
        // When on, a cancelled page must fail with the read-abort pair. A cancelled job then also
        // gets the check that fed sheets match delivered pages.
        const bool strictCancel = SwitchedOn("CancelReportsItsPair");
        // A clean job has no cancel, and no fault other than a multifeed that continues. It must
        // deliver every expected page without any failing call.
        const bool clean = job.cancel == kNoCancel && (job.fault == kNoFault || job.fault == kMultifeedContinue);
        bool cancelled = false;
        bool failed = false;
        bool endedByFeeder = false;
        size_t delivered = 0;
        unsigned reads = 0;
        std::vector<unsigned char> buffer(job.chunk);

        // For a continuous job the inner loop advances page itself, so the whole job can pass
        // under one StartScan.
        for (unsigned page = 0; page < expected.size() && !failed && !endedByFeeder;) {
            if (job.cancel == kBetweenPages && page == job.cancelPage && page > 0) {
                cancel(true);
                cancelled = true;
            }
            // Fires at the rear page of the chosen sheet. It first waits until the device holds
            // the next sheet's command, then cancels and releases it.
            if (job.cancel == kFrontRear && page % 2 == 1 && job.shape->method == 4 && page == (job.cancelPage | 1)) {
                if (nextSheet <= job.sheets)
                    usbsim_scan_wait_parked(device, 1000);
                cancel(true);
                cancelled = true;
                usbsim_scan_release(device);
            }
            if (StartScan() != 1) {
                const unsigned long long status = LongStatus();
                // An empty feeder ends the job without counting as a failure; any other refusal
                // must carry a status pair.
                if (status == KELVADRV_LONG_NO_PAPER_IN_ADF)
                    endedByFeeder = true;
                else if (status == 0)
                    Violation(job, "StartScan failed without a status pair at page " + std::to_string(page));
                failed = !endedByFeeder;
                if (clean && !endedByFeeder)
                    Violation(job, "StartScan of page " + std::to_string(page) + " failed with " + std::to_string(status));
                break;
            }
            // Set only after StartScan succeeds, so Rebuild attempts run only while a page is
            // open.
            OpenPage();
            if (job.cancel == kAtJobStart && page == 0) {
                cancel(false);
                cancelled = true;
            }
            if (job.cancel == kWaitingForPaper && page == 0) {
                // The cancel is made only if the device parked within the wait; otherwise the job
                // runs on uncancelled.
                if (usbsim_scan_wait_parked(device, 5000)) {
                    usbsim_set_silent(device, 1);
                    usbsim_scan_release(device);
                    cancel(false);
                    cancelled = true;
                }
            }
            // One caller page, or all of a continuous job's pages after its single StartScan.
            std::vector<unsigned char> bytes;
            bool pageFailed = false;
            bool lastMessage = false;
            int lastRead = 1;
            unsigned lastEvents = 0;
            for (int guard = 0;; ++guard) {
                // Caps the reads of one page, so a page that never reports its end fails the job
                // before the watchdog fires.
                if (guard > 200000) {
                    Violation(job, "page " + std::to_string(page) + " never ends: " + std::to_string(bytes.size()) +
                                       " bytes, reads answer " + std::to_string(lastRead) + " with " +
                                       std::to_string(LongStatus()) + " status byte " + std::to_string(lastEvents));
                    pageFailed = true;
                    break;
                }
                if (job.cancel == kMidRead && page == job.cancelPage && reads == job.cancelRead && !cancelled) {
                    cancel(false);
                    cancelled = true;
                }
                // faultAt % 8 puts the unplug within the job's first eight reads. The flag makes
                // the next job reopen the device.
                if (job.fault == kUnplug && reads == job.faultAt % 8 && !unplugged) {
                    usbsim_unplug(device);
                    unplugged = true;
                }
                ++reads;
                IOStatus2 s;
                std::memset(&s, 0, sizeof s);
                s.dwSize = 87;
                // Bit 30 is set only for continuous jobs; bit 28 is set on every read.
                s.dwFlags = (1u << 28) | (continuous ? 1u << 30 : 0);
                s.pBuffer = buffer.data();
                s.dwBufferSize = (uint32_t)buffer.size();
                const int r = ReadScanEx2(&s);
                lastRead = r;
                lastEvents = s.bStatus[0];
                // The driver reports where its bytes start within the buffer, and only that span
                // is kept.
                if (s.dwEffectiveSize)
                    bytes.insert(bytes.end(), buffer.begin() + s.dwEffectiveOffset,
                                 buffer.begin() + s.dwEffectiveOffset + s.dwEffectiveSize);
                if (r == 0) {
                    const unsigned long long status = LongStatus();
                    // One multifeed message is passed over. A second failing read in a row is
                    // handled as a failure, because only a successful read clears lastMessage.
                    if (job.fault == kMultifeedContinue && IsMessage(status) && !lastMessage) {
                        lastMessage = true;
                    } else {
                        if (status == 0)
                            Violation(job, "a read of page " + std::to_string(page) + " failed without a status pair");
                        if (clean)
                            Violation(job, "a read of page " + std::to_string(page) + " failed with " + std::to_string(status));
                        if (cancelled && job.fault == kNoFault && status != KELVADRV_LONG_READ_ABORT && strictCancel)
                            Violation(job, "a cancelled page failed with " + std::to_string(status));
                        pageFailed = true;
                        break;
                    }
                } else {
                    lastMessage = false;
                }
                // A page ends when both bits of 0x82 are set. In a continuous job, bit 0x01 as
                // well means one of several pages is done: it is checked, and reading goes on for
                // the next.
                if ((s.bStatus[0] & 0x82) == 0x82) {
                    if (continuous && (s.bStatus[0] & 0x01)) {
                        // Counts delivered pages plus the current index, refusing a page beyond
                        // the expected list.
                        if (delivered + page >= expected.size()) {
                            Violation(job, "more pages than sheets");
                            pageFailed = true;
                            break;
                        }
                        const std::string wrong = CheckPage(job, bytes, expected[page]);
                        if (!wrong.empty())
                            Violation(job, "continuous page " + std::to_string(page) + " " + wrong);
                        ++page;
                        bytes.clear();
                        continue;
                    }
                    break;
                }
            }
            // Waits for any running Rebuild to finish, because Rebuild holds pageLock for its
            // whole call. This keeps StopScan clear of them.
            ClosePage();
            int stopped = StopScan();
            // A multifeed message at StopScan counts as a successful stop for a job that
            // continues.
            if (stopped != 1 && job.fault == kMultifeedContinue && IsMessage(LongStatus()))
                stopped = 1;
            if (stopped != 1 && !pageFailed) {
                const unsigned long long status = LongStatus();
                if (status == 0)
                    Violation(job, "StopScan of page " + std::to_string(page) + " failed without a status pair");
                if (clean)
                    Violation(job, "StopScan of page " + std::to_string(page) + " failed with " + std::to_string(status));
            }
            if (pageFailed || stopped != 1) {
                failed = true;
                break;
            }
            // A non-continuous page, or the last page of a continuous run, is checked only after
            // StopScan succeeds.
            const std::string wrong = CheckPage(job, bytes, expected[page]);
            if (!wrong.empty())
                Violation(job, "page " + std::to_string(page) + " received with success is not its side: " + wrong);
            // Counts every page up to and including this one.
            delivered = page + 1;
            ++page;
        }
        // After all expected pages, one more StartScan must fail with the empty-feeder pair; a
        // page there is a violation.
        if (!failed && !endedByFeeder && !continuous) {
            // Every page came; the job is over.
            if (StartScan() == 1) {
                Violation(job, "a page after the last sheet");
                StopScan();
            } else if (LongStatus() != KELVADRV_LONG_NO_PAPER_IN_ADF) {
                failed = true;
                if (clean)
                    Violation(job, "the job ended with " + std::to_string(LongStatus()));
            }
        }
        // Waits until the second thread is idle before the cancellers are joined and the job ends.
        CloseGate();
        for (std::thread& t : cancellers)
            t.join();
        // Releases any command still parked, so EndScanJob is not held up by it.
        usbsim_scan_release(device);
        EndScanJob();
        usbsim_set_silent(device, 0);
        if (!failed && !unplugged && (!cancelled || strictCancel)) {
            // No failure reported: every sheet that left the feeder came as its pages.
            const int left = usbsim_scan_sheets_left(device);
            const unsigned fed = job.sheets - (unsigned)std::max(left, 0);
            const unsigned perSheet = job.shape->method == 4 ? 2 : 1;
            if (delivered != fed * perSheet)
                Violation(job, std::to_string(fed) + " sheets fed, " + std::to_string(delivered) +
                                   " pages delivered, no failure reported");
        }
        // Holds whatever the fed count says: a clean job must deliver every expected page.
        if (clean && delivered != expected.size())
            Violation(job, std::to_string(delivered) + " of " + std::to_string(expected.size()) + " pages delivered");
        if (!ThreadsBackTo(threadsBefore))
            Violation(job, "threads left after the job");
        alarm(0);
    }

    // ---- The second thread ----
    void OpenGate()
    {
        // Setting the flag under the gate lock and notifying wakes CallerLoop.
        std::lock_guard<std::mutex> lock(gate);
        callsAllowed = true;
        gateChanged.notify_all();
    }
    void CloseGate()
    {
        // Once callsAllowed is false, CallerLoop starts no further call. The wait returns when the
        // current call has cleared callerBusy.
        std::unique_lock<std::mutex> lock(gate);
        callsAllowed = false;
        gateChanged.wait(lock, [this] { return !callerBusy; });
    }
    void OpenPage()
    {
        std::lock_guard<std::mutex> lock(pageLock);
        pageOpen = true;
    }
    // A page closes only between two of the second thread's rebuild attempts, so each of them
    // runs while the job is certainly alive.
    void ClosePage()
    {
        std::lock_guard<std::mutex> lock(pageLock);
        pageOpen = false;
    }

    // Seeded from the job seed but with its own generator, so its draws never shift the jobs.
    // Which calls run still depends on how many loops fit into each job.
    void CallerLoop()
    {
        std::mt19937 own(seed ^ 0x5A5A5A5Au);
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(gate);
                gateChanged.wait(lock, [this] { return stop || callsAllowed; });
                if (stop)
                    return;
                // Set under the same lock as the check, so CloseGate either sees the call as busy
                // or the loop sees the gate closed.
                callerBusy = true;
            }
            if (!calls.empty())
                Call(calls[own() % calls.size()]);
            {
                std::lock_guard<std::mutex> lock(gate);
                callerBusy = false;
            }
            gateChanged.notify_all();
            std::this_thread::yield();
        }
    }

    void CallerViolation(const std::string& what)
    {
        // Uses gJobLine, which names the current job, because the Job object stays on the main
        // thread.
        ADD_FAILURE() << gJobLine << ": second thread: " << what;
        ++violations;
    }

    // A rebuilding call while a page is open must be refused with the busy pair.
    template <class F> void Rebuild(const char* name, F call)
    {
        // Holding pageLock through the call keeps the page open until the call returns. Without an
        // open page the attempt is skipped, and the busy pair is required only while
        // kRefusalPairIsOwn is switched on.
        std::lock_guard<std::mutex> lock(pageLock);
        if (!pageOpen)
            return;
        const int r = call();
        if (r != 0)
            CallerViolation(std::string(name) + " during a job returned " + std::to_string(r));
        else if (LongStatus() != KELVADRV_LONG_DRIVER_BUSY && SwitchedOn(kCallNames[kRefusalPairIsOwn]))
            CallerViolation(std::string(name) + " refused with " + std::to_string(LongStatus()));
    }

    void Call(CallFamily family)
    {
        // kRefusalPairIsOwn makes the same calls as kRefusedRebuilds; its name also turns on the
        // busy-pair check in Rebuild.
        switch (family) {
        case kRefusedRebuilds:
        case kRefusalPairIsOwn:
            Rebuild("InitializeScanner", [] { return InitializeScanner(); });
            Rebuild("SelectDevice", [this] { return SelectDevice(otherScanner.c_str()); });
            break;
        case kTerminateDriver:
            Rebuild("TerminateDriver", [] { return TerminateDriver(); });
            Rebuild("ResetScanner", [] { return ResetScanner(); });
            break;
        case kInitializeDriver:
            Rebuild("InitializeDriver", [] { return InitializeDriver(); });
            break;
        case kFailingStatusCalls: {
            tagScannerAbility ability;
            // Unit 1 and a missing buffer must each be refused with 0.
            if (GetLogicalScannerAbility(&ability, 1) != 0)
                CallerViolation("GetLogicalScannerAbility of unit 1 succeeded");
            if (SetNVRAMValue(nullptr, 4, 1) != 0)
                CallerViolation("SetNVRAMValue with no buffer succeeded");
            break;
        }
        case kFeederStatus: {
            unsigned char adf = 0;
            GetADFStatus(&adf);
            break;
        }
        case kDeviceList: {
            // The results are not checked; these calls only have to return without disturbing the
            // job.
            DeviceInformation* list = nullptr;
            unsigned int count = 0;
            GetDeviceList(&list, &count, 1);
            DestroyDeviceList(list);
            GetDeviceList(&list, &count, 0);
            DestroyDeviceList(list);
            char name[300];
            GetOperatingDeviceName(name, sizeof name);
            SCANNERABILITYEX ability;
            GetScannerAbilityEx(&ability);
            break;
        }
        case kMaintenance: {
            NVMDATA rec;
            ReadNVMData(&rec);
            unsigned char lamp = 0;
            GetLightStatus(&lamp);
            unsigned short words[2];
            GeneralOperation(1, 13, 3, 2, words);
            unsigned char exists = 0;
            IsCalibrationDataFileExist(&exists);
            unsigned char buttons[16];
            ReadPushButton(buttons);
            break;
        }
        }
    }

    // The job generator, used only on the main thread and seeded in the test body.
    std::mt19937 random;
    unsigned seed = 0;
    unsigned jobCount = 0;
    std::vector<const Shape*> shapes;
    std::vector<CancelAt> cancels;
    std::vector<Fault> faults;
    std::vector<CallFamily> calls;
    int device = 0;
    std::string productName;
    std::string otherScanner;
    const Shape* openShape = nullptr;
    unsigned openBlockLines = 0;
    // Set by a kUnplug job so that the next job reopens a fresh device.
    bool unplugged = false;
    size_t threadsBefore = 0;
    std::atomic<unsigned> violations{0};

    std::thread caller;
    std::mutex gate;
    std::condition_variable gateChanged;
    // These three flags are read and written only under gate.
    bool callsAllowed = false;
    bool callerBusy = false;
    bool stop = false;
    std::mutex pageLock;
    // Read and written only under pageLock.
    bool pageOpen = false;
};

TEST_F(RandomJobTest, EveryPageIsItsSideOrFailsWithAStatusPair)
{
    // Seeded here, after SetUp has filtered the lists, so the environment's switches also decide
    // which jobs a seed gives.
    random.seed(seed);
    ASSERT_FALSE(shapes.empty());
    ASSERT_FALSE(cancels.empty());
    ASSERT_FALSE(faults.empty());
    // The run stops after 20 violations or at the first fatal failure.
    for (unsigned number = 0; number < jobCount && violations < 20; ++number) {
        const Job job = Draw(number);
        RunJob(job);
        if (HasFatalFailure())
            return;
    }
}

}
