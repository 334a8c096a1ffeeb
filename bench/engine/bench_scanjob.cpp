// Whole duplex scan jobs through the exported read functions against the simulated scanner:
// CPU seconds per MB delivered to the caller, next to a plain memcpy of the same bytes through
// as many copies as the job's data makes between the device read and the caller's buffer.
// A second row runs unlimited-length duplex sheets of long paper (1 m at 300 dpi colour), whose
// rear side waits whole in the driver while the caller reads the front, and prints the peak
// memory of the process during that row beside its byte count.
// A third row cancels each of 50 duplex jobs at a random moment (seeded; the seed is printed)
// with DoCancel on another thread than the caller's, and prints the time from DoCancel to the
// return of the call the caller was waiting in (median and maximum) beside the time of one
// image READ of the simulated scanner, measured in the same run under the same throttle. Beside
// them, with the bus at the driver's real 30 s transfer time-out (the simulated bus otherwise
// cuts every time-out short), a few jobs whose first image READ the device holds as a feeder
// that waits for paper, each cancelled while the caller waits: DoCancel to that call's return;
// and jobs whose held READ answers 300 ms after the cancel: beside the call's return, DoCancel
// to the scanner in step again (the withdraw's status read). A fourth row cancels jobs while the
// scanner takes its time over a command (a late feed, an answer that pauses, an answer streamed
// at the scanner's line rate), the bus at the real time-out, and prints the time from DoCancel to
// the scanner back in step (the cut command's answer read and the withdraw answered) beside the
// answer's own time: from the same moment of an uncancelled job to that command's answer read.
// Two more kinds start the next job at once after the cancel, with a feed answered 1.5 s late
// and with a withdraw that takes 1.5 s (its own time: a cancelled job with no call behind it);
// they count the scanner's resets, none expected of a scanner that answers.
// A last row cuts a READ whose answer the scanner trickles at 1,000 bytes a second, 300 ms into
// the answer, and calls TerminateDriver at once: DoCancel to TerminateDriver's return beside the
// uncut READ's own time to its failure from the same moment, the bus at the real time-out.
// The first row also counts the threads the simulated scanner started for its job.
// A cancel whose waiting call does not return, or a job that does not end, fails the benchmark.
// Usage: bench_scanjob [sheets] [long sheets] [cancel seed]   (default 50 duplex A4 sheets,
// 2 long sheets and a seed from the clock). Run small (BRV_BENCH_SMALL, BenchSmall.h), each
// row has a few jobs and the long paper is 10 cm.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchSmall.h"
#include "IoObject.h"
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
// 1 m at 300 dpi; run small (BenchSmall.h), 10 cm.
const unsigned kLongPaperLines = BenchSmall() ? 1181 : 11811;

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
// One read of the caller's into the whole buffer, asking to be told where the page ends.
IOStatus2 ReadRequest(std::vector<unsigned char>& buffer)
{
    IOStatus2 s;
    std::memset(&s, 0, sizeof s);
    s.dwFlags = 1u << 28;
    s.pBuffer = buffer.data();
    s.dwBufferSize = (uint32_t)buffer.size();
    return s;
}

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
            IOStatus2 s = ReadRequest(buffer);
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

// The cancel row: small duplex jobs on a scanner throttled so that the caller mostly waits for
// the device, as it does on paper.
const unsigned kCancelJobs = BenchSmall() ? 5 : 50;
constexpr unsigned kCancelSheets = 2;
constexpr unsigned kCancelLines = 600;
constexpr unsigned kReadLatencyUs = 500;
constexpr unsigned long long kReadBytesPerSecond = 200000000ull;
constexpr unsigned kReadSamples = 15;
// A cancel whose waiting call has not returned by then never will: the benchmark fails.
constexpr double kCancelWatchdogSeconds = 10;
constexpr double kJobWatchdogSeconds = 60;

enum CallKind { kCallStartScan, kCallReadScan, kCallStopScan, kCallEndScanJob, kCallKinds };
const char* const kCallNames[kCallKinds] = {"StartScan", "ReadScanEx2", "StopScan", "EndScanJob"};

long long NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

[[noreturn]] void Fail(const char* what, unsigned job, unsigned seed)
{
    std::fprintf(stderr, "cancel row: %s (job %u, seed %u)\n", what, job, seed);
    std::fflush(stderr);
    std::_Exit(1);
}

// A step of the cancel row armed with a deadline fails the benchmark when it overruns, from a
// thread of its own: a DoCancel or a call that never returns must not hang the run.
struct Watchdog {
    std::atomic<long long> deadline{0};  // 0 while disarmed
    std::atomic<const char*> what{""};
    std::atomic<unsigned> job{0};
    std::atomic<bool> stop{false};
    unsigned seed = 0;
};

void WatchdogLoop(Watchdog& dog)
{
    while (!dog.stop.load()) {
        const long long deadline = dog.deadline.load();
        if (deadline != 0 && NowNs() > deadline)
            Fail(dog.what.load(), dog.job.load(), dog.seed);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void Arm(Watchdog& dog, double seconds, const char* what, unsigned job)
{
    dog.what.store(what);
    dog.job.store(job);
    dog.deadline.store(NowNs() + (long long)(seconds * 1e9));
}

// What the caller's thread and the cancelling thread share during one job.
struct CancelProbe {
    std::atomic<bool> inCall{false};
    std::atomic<int> call{kCallStartScan};
    std::atomic<long long> cancelAt{0};    // just before DoCancel; 0 while none was made
    std::atomic<long long> returnedAt{0};  // the first return of a caller's call after it
    std::atomic<bool> over{false};
    unsigned long long endStatus = 0;  // the long status of the call that ended the job early
    unsigned long long delivered = 0;
};

// Runs one exported call of the caller, marking it as the one a cancel may find waiting.
template <typename F> int CallerCall(CancelProbe& probe, CallKind kind, F call)
{
    probe.call.store(kind);
    probe.inCall.store(true);
    const int result = call();
    const long long end = NowNs();
    probe.inCall.store(false);
    const long long cancelAt = probe.cancelAt.load();
    long long unset = 0;
    if (cancelAt != 0 && end >= cancelAt)
        probe.returnedAt.compare_exchange_strong(unset, end);
    return result;
}

unsigned long long ThreadLongStatus()
{
    unsigned long long code = 0;
    GetScannerStatusEx(0, 0, 0, &code);
    return code;
}

// The caller's side of a job of the cancel row: every page read as an application does, until
// the job ends (whole, or early by a failing call).
void CallerJob(CancelProbe& probe, tagScanParameter p, unsigned sheets)
{
    std::vector<unsigned char> buffer(1 << 20);
    auto failed = [&] { probe.endStatus = ThreadLongStatus(); };
    if (SetScanParameter(&p) != 1 || StartScanJob() != 1) {
        failed();
    } else {
        for (unsigned page = 0; page < 2 * sheets; ++page) {
            if (CallerCall(probe, kCallStartScan, [] { return StartScan(); }) != 1) {
                failed();
                break;
            }
            bool pageFailed = false;
            for (;;) {
                IOStatus2 s = ReadRequest(buffer);
                if (CallerCall(probe, kCallReadScan, [&] { return ReadScanEx2(&s); }) != 1) {
                    failed();
                    pageFailed = true;
                    break;
                }
                probe.delivered += s.dwEffectiveSize;
                if ((s.bStatus[0] & 0x82) == 0x82)
                    break;
            }
            if (CallerCall(probe, kCallStopScan, [] { return StopScan(); }) != 1 && !pageFailed) {
                failed();
                pageFailed = true;
            }
            if (pageFailed)
                break;
        }
    }
    CallerCall(probe, kCallEndScanJob, [] { return EndScanJob(); });
    probe.over.store(true);
}

tagScanParameter CancelJobParameter()
{
    tagScanParameter p = DuplexA4(false);
    p.Length = p.LineNum = kCancelLines;
    return p;
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct ReadReference {
    double medianMs = 0;
    unsigned samples = 0;
    unsigned long bytes = 0;  // of the READ, from its command block
    double jobSeconds = 0;    // wall time of the whole job
};

// One uncancelled job of the cancel row's shape; meanwhile image READs of the device are timed
// from the release of one parked READ until the next one arrives at the device.
ReadReference MeasureDeviceRead(int device, Watchdog& dog)
{
    ReadReference ref;
    Arm(dog, kJobWatchdogSeconds, "the reference job did not end", 0);
    usbsim_scan_load(device, kCancelSheets);
    usbsim_transcript_clear();
    CancelProbe probe;
    const long long start = NowNs();
    usbsim_scan_park(device, 0x28, 0, 2);
    std::thread caller(CallerJob, std::ref(probe), CancelJobParameter(), kCancelSheets);
    std::vector<double> samples;
    bool parked = usbsim_scan_wait_parked(device, 5000) == 1;
    for (unsigned i = 0; parked && i < kReadSamples; ++i) {
        if (ref.bytes == 0) {
            usbsim_transcript_entry e;
            for (size_t n = usbsim_transcript_count(); n > 0; --n)
                if (usbsim_transcript_get(n - 1, &e) == 0 && e.command[0] == 0x28 && e.command[2] == 0) {
                    ref.bytes = ((unsigned long)e.command[6] << 16) | (e.command[7] << 8) | e.command[8];
                    break;
                }
        }
        const long long t0 = NowNs();
        usbsim_scan_release(device);
        // The next park may only be set once the released READ has left its park point.
        while (usbsim_scan_wait_parked(device, 0) == 1)
            std::this_thread::yield();
        usbsim_scan_park(device, 0x28, 0, 1);
        parked = usbsim_scan_wait_parked(device, 5000) == 1;
        if (parked)
            samples.push_back((NowNs() - t0) / 1e6);
    }
    usbsim_scan_release(device);
    caller.join();
    dog.deadline.store(0);
    ref.jobSeconds = (NowNs() - start) / 1e9;
    ref.medianMs = Median(samples);
    ref.samples = (unsigned)samples.size();
    usbsim_transcript_clear();
    if (probe.endStatus != 0 || samples.empty())
        Fail("the reference job failed", 0, dog.seed);
    return ref;
}

struct CancelRow {
    unsigned seed = 0;
    ReadReference reference;
    std::vector<double> latencyMs;
    std::vector<double> heldLatencyMs;  // of the jobs whose READ the device held, at the real time-out
    std::vector<double> pausedLatencyMs;  // of the jobs whose READ's answer paused after it began
    std::vector<double> lateLatencyMs;    // of the jobs whose held READ answers late after the cancel
    std::vector<double> inStepMs;         // of those: DoCancel to the withdraw's status read
    double doCancelMaxMs = 0;
    unsigned byCall[kCallKinds] = {};
    unsigned endedCancelled = 0;  // jobs that ended with 159/2010
    unsigned missed = 0;          // jobs that ended before their cancel came
};

// Jobs of the cancel row's shape whose first image READ the device holds, the bus at the
// driver's own transfer time-out: the cancel comes while the caller waits for that READ. With
// partBytes the device sends that much of the READ's answer first and pauses inside it.
const unsigned kHeldCancelJobs = BenchSmall() ? 2 : 10;
constexpr size_t kPauseAfterBytes = 4096;
// A scanner that answers this long after the cancel: the row times the scanner back in step.
constexpr unsigned kLateAnswerMs = 300;

// Whether a withdraw (RELEASE UNIT mode 1) reached the device and its status was read.
bool WithdrawAnswered()
{
    usbsim_transcript_entry e;
    for (size_t n = usbsim_transcript_count(); n > 0; --n)
        if (usbsim_transcript_get(n - 1, &e) == 0 && e.command[0] == 0x17 && e.command[5] == 1 && e.status >= 0)
            return true;
    return false;
}

// Whether the device's last image READ delivered at least `bytes` of its answer.
bool ReadDelivered(size_t bytes)
{
    usbsim_transcript_entry e;
    for (size_t n = usbsim_transcript_count(); n > 0; --n)
        if (usbsim_transcript_get(n - 1, &e) == 0 && e.command[0] == 0x28 && e.command[2] == 0)
            return e.data_length >= bytes;
    return false;
}

// With lateMs the device's answer comes that long after the cancel, and inStepMs receives the
// time from DoCancel to the withdraw's status read.
void RunHeldCancels(int device, Watchdog& dog, CancelRow& row, size_t partBytes, std::vector<double>& latencyMs,
                    unsigned lateMs = 0, std::vector<double>* inStepMs = nullptr)
{
    usbsim_set_timeout_cap(IoObject::DefaultTransferTimeoutMs);
    for (unsigned job = 1; job <= kHeldCancelJobs; ++job) {
        usbsim_scan_load(device, kCancelSheets);
        usbsim_transcript_clear();
        usbsim_scan_hold_part(device, 0x28, 0, 1, partBytes);
        CancelProbe probe;
        Arm(dog, kJobWatchdogSeconds, "the job's READ was not held", job);
        std::thread caller(CallerJob, std::ref(probe), CancelJobParameter(), kCancelSheets);
        if (usbsim_scan_wait_parked(device, 5000) != 1)
            Fail("the job's READ was not held", job, row.seed);
        while (!(probe.inCall.load() && probe.call.load() == kCallReadScan && ReadDelivered(partBytes)) &&
               !probe.over.load())
            std::this_thread::yield();
        Arm(dog, kCancelWatchdogSeconds, "DoCancel or the call waiting for a held READ did not return", job);
        const long long t0 = NowNs();
        probe.cancelAt.store(t0);
        DoCancel();
        while (probe.returnedAt.load() == 0 && !probe.over.load())
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        Arm(dog, kJobWatchdogSeconds, "the cancelled job did not end", job);
        if (lateMs)
            std::this_thread::sleep_until(std::chrono::steady_clock::time_point() +
                                          std::chrono::nanoseconds(t0) + std::chrono::milliseconds(lateMs));
        usbsim_scan_release(device);
        caller.join();
        if (inStepMs) {
            Arm(dog, kJobWatchdogSeconds, "the scanner was never withdrawn after the cancel", job);
            while (!WithdrawAnswered())
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            inStepMs->push_back((NowNs() - t0) / 1e6);
        }
        dog.deadline.store(0);
        if (probe.returnedAt.load() == 0 || probe.endStatus != 2010)
            Fail("a job cancelled at a held READ did not end by its cancel", job, row.seed);
        latencyMs.push_back((probe.returnedAt.load() - t0) / 1e6);
    }
}

// The in-step row: each kind of slow command, cancelled and not, kInStepJobs jobs each.
const unsigned kInStepJobs = BenchSmall() ? 1 : 5;
constexpr unsigned kSlowMs = 300;

// A feed or a withdraw as slow as a real feeder's, with the next job started at once behind it.
constexpr unsigned kSlowNextMs = 1500;

enum SlowKind { kLateFeed, kPausedAnswer, kStreamedAnswer, kLateFeedNextJob, kSlowWithdrawNextJob, kSlowKinds };
const char* const kSlowNames[kSlowKinds] = {
    "a late feed (SCAN answered 300 ms late)", "a paused answer (READ pausing 300 ms after 4096 bytes)",
    "a streamed answer (READ sent over 300 ms)", "a late feed (SCAN answered 1.5 s late), the next job started at once",
    "a slow withdraw (RELEASE UNIT answered 1.5 s late), the next job started at once"};

bool StartsNextJob(SlowKind kind) { return kind == kLateFeedNextJob || kind == kSlowWithdrawNextJob; }

bool CutsAFeed(SlowKind kind) { return kind == kLateFeed || StartsNextJob(kind); }

int Resets(int device)
{
    usbsim_device_state state;
    return usbsim_get_state(device, &state) == 0 ? state.resets : 0;
}

struct InStepRow {
    std::vector<double> inStepMs[kSlowKinds];  // DoCancel to the scanner in step
    std::vector<double> ownMs[kSlowKinds];     // uncancelled: the same moment to the answer read
    unsigned resets[kSlowKinds] = {};          // of the cancelled jobs and the jobs after them
    unsigned long readBytes = 0;               // of the streamed READ
    size_t threadsStarted = 0;                 // by the simulator during the row's jobs
    unsigned jobs = 0;
};

// Transcript index of the last SCAN or image READ, or -1.
long LastSlowCommand(SlowKind kind)
{
    usbsim_transcript_entry e;
    for (size_t n = usbsim_transcript_count(); n > 0; --n)
        if (usbsim_transcript_get(n - 1, &e) == 0 &&
            (CutsAFeed(kind) ? e.command[0] == 0x1B : e.command[0] == 0x28 && e.command[2] == 0))
            return (long)n - 1;
    return -1;
}

// The moment a cancel comes: the feed under way, the paused READ at its pause, the streamed READ
// a third of the way through.
bool AtSlowMoment(SlowKind kind, long index, unsigned long readBytes)
{
    usbsim_transcript_entry e;
    if (index < 0 || usbsim_transcript_get((size_t)index, &e) != 0 || e.status >= 0)
        return false;
    if (kind == kPausedAnswer)
        return e.data_length >= kPauseAfterBytes;
    if (kind == kStreamedAnswer)
        return e.data_length >= readBytes / 3;
    return true;
}

bool AnswerRead(long index)
{
    usbsim_transcript_entry e;
    return usbsim_transcript_get((size_t)index, &e) == 0 && e.status >= 0;
}

void ArmSlow(int device, SlowKind kind, unsigned long readBytes)
{
    if (kind == kLateFeed || kind == kSlowWithdrawNextJob)
        usbsim_set_answer_delay(device, 0x1B, kSlowMs, 0);
    if (kind == kLateFeedNextJob)
        usbsim_set_answer_delay(device, 0x1B, kSlowNextMs, 0);
    else if (kind == kSlowWithdrawNextJob)
        usbsim_set_answer_delay(device, 0x17, kSlowNextMs, 0);
    else if (kind == kPausedAnswer)
        usbsim_scan_hold_part(device, 0x28, 0, 1, kPauseAfterBytes);
    else if (kind == kStreamedAnswer)
        usbsim_set_stream_rate(device, readBytes * 1000ul / kSlowMs);
}

void DisarmSlow(int device)
{
    usbsim_set_answer_delay(device, 0x1B, 0, 0);
    usbsim_set_answer_delay(device, 0x17, 0, 0);
    usbsim_set_stream_rate(device, 0);
    usbsim_scan_release(device);
}

void PollSleep()
{
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// One job with a slow command; cancelled, it gives DoCancel to the scanner in step, else the
// answer's own time from the same moment (of the slow withdraw: a cancelled job, no job after
// it). Where the kind has it, the next job starts as soon as the cancelled one ended; *resets
// counts the scanner's resets of both.
double RunSlowJob(int device, Watchdog& dog, SlowKind kind, unsigned long readBytes, bool cancel, unsigned job,
                  unsigned* resets = nullptr)
{
    const bool startsNext = cancel && StartsNextJob(kind);
    cancel = cancel || kind == kSlowWithdrawNextJob;
    const int resets0 = Resets(device);
    usbsim_scan_load(device, startsNext ? 2 * kCancelSheets : kCancelSheets);
    usbsim_transcript_clear();
    ArmSlow(device, kind, readBytes);
    CancelProbe probe;
    Arm(dog, kJobWatchdogSeconds, "the slow command never came", job);
    std::thread caller(CallerJob, std::ref(probe), CancelJobParameter(), kCancelSheets);
    long index = -1;
    while (!AtSlowMoment(kind, index, readBytes)) {
        if (probe.over.load())
            Fail("the job ended before its slow command", job, dog.seed);
        PollSleep();
        index = LastSlowCommand(kind);
    }
    Arm(dog, kJobWatchdogSeconds, cancel ? "the scanner never came back in step" : "the slow answer never came", job);
    const long long t0 = NowNs();
    if (cancel) {
        probe.cancelAt.store(t0);
        DoCancel();
    }
    if (kind == kPausedAnswer) {
        std::this_thread::sleep_until(std::chrono::steady_clock::time_point() + std::chrono::nanoseconds(t0) +
                                      std::chrono::milliseconds(kSlowMs));
        usbsim_scan_release(device);
    }
    CancelProbe nextProbe;
    std::thread next;
    if (startsNext) {
        caller.join();
        next = std::thread(CallerJob, std::ref(nextProbe), CancelJobParameter(), kCancelSheets);
    }
    while (!(AnswerRead(index) && (!cancel || WithdrawAnswered())))
        PollSleep();
    const double ms = (NowNs() - t0) / 1e6;
    DisarmSlow(device);
    if (next.joinable())
        next.join();
    else
        caller.join();
    if (resets)
        *resets += (unsigned)(Resets(device) - resets0);
    dog.deadline.store(0);
    return ms;
}

InStepRow RunInStepRow(int device, unsigned long readBytes, unsigned seed)
{
    InStepRow row;
    row.readBytes = readBytes;
    Watchdog dog;
    dog.seed = seed;
    std::thread watchdog(WatchdogLoop, std::ref(dog));
    usbsim_set_timeout_cap(IoObject::DefaultTransferTimeoutMs);
    const size_t threads0 = usbsim_threads_started();
    unsigned job = 0;
    for (int kind = 0; kind < kSlowKinds; ++kind)
        for (unsigned i = 0; i < kInStepJobs; ++i) {
            row.ownMs[kind].push_back(RunSlowJob(device, dog, (SlowKind)kind, readBytes, false, ++job));
            row.inStepMs[kind].push_back(
                RunSlowJob(device, dog, (SlowKind)kind, readBytes, true, ++job, &row.resets[kind]));
        }
    row.threadsStarted = usbsim_threads_started() - threads0;
    row.jobs = job;
    dog.stop.store(true);
    watchdog.join();
    return row;
}

// The trickle row: one simplex page of 60,000 bytes that the scanner trickles at 1,000 bytes a
// second, twice as long as the answer time-out, with the bus at the real time-out.
constexpr unsigned long kTrickleBytesPerSecond = 1000;
constexpr unsigned kTricklePixels = 100;
constexpr unsigned kTrickleLines = 200;
constexpr auto kTrickleCutAfter = std::chrono::milliseconds(300);
constexpr double kTrickleWatchdogSeconds = 120;

struct TrickleRow {
    double cutMs = 0;       // DoCancel to TerminateDriver's return
    double ownMs = 0;       // uncut: the same moment to the READ's failure
    unsigned long long ownStatus = 0;  // the uncut READ's long status
    unsigned resets = 0;    // from the cut to TerminateDriver's return
    bool withdrawn = false; // the withdraw answered before TerminateDriver returned
};

tagScanParameter TrickleParameter()
{
    tagScanParameter p = DuplexA4(false);
    p.Width = p.PixelNum = kTricklePixels;
    p.Length = p.LineNum = kTrickleLines;
    p.ScanMethod = 1;
    p.EnableBatchScan = 0;
    return p;
}

// One job whose page trickles: the moment 300 ms into its image READ's answer. Cut, DoCancel
// comes then and TerminateDriver right after the cancelled job ended, the last call of the
// benchmark; uncut, the job runs to the READ's failure.
double RunTrickleJob(int device, Watchdog& dog, bool cut, TrickleRow& row)
{
    usbsim_scan_load(device, 1);
    usbsim_transcript_clear();
    usbsim_set_stream_rate(device, kTrickleBytesPerSecond);
    CancelProbe probe;
    Arm(dog, kTrickleWatchdogSeconds, cut ? "TerminateDriver behind a trickling cut READ did not return"
                                          : "the trickling READ never failed",
        cut ? 2 : 1);
    std::thread caller(CallerJob, std::ref(probe), TrickleParameter(), 1u);
    while (!ReadDelivered(1) && !probe.over.load())
        PollSleep();
    std::this_thread::sleep_for(kTrickleCutAfter);
    // Counted from here: the uncut job before this one left the scanner out of step, and this
    // job's start opened it again.
    const int resets0 = Resets(device);
    const long long t0 = NowNs();
    double ms = 0;
    if (cut) {
        probe.cancelAt.store(t0);
        DoCancel();
        caller.join();
        TerminateDriver();
        ms = (NowNs() - t0) / 1e6;
        row.withdrawn = WithdrawAnswered();
        row.resets = (unsigned)(Resets(device) - resets0);
    } else {
        caller.join();
        ms = (NowNs() - t0) / 1e6;
        row.ownStatus = probe.endStatus;
    }
    usbsim_set_stream_rate(device, 0);
    dog.deadline.store(0);
    return ms;
}

TrickleRow RunTrickleRow(int device, unsigned seed)
{
    TrickleRow row;
    Watchdog dog;
    dog.seed = seed;
    std::thread watchdog(WatchdogLoop, std::ref(dog));
    usbsim_set_timeout_cap(IoObject::DefaultTransferTimeoutMs);
    row.ownMs = RunTrickleJob(device, dog, false, row);
    row.cutMs = RunTrickleJob(device, dog, true, row);
    dog.stop.store(true);
    watchdog.join();
    return row;
}

CancelRow RunCancelRow(int device, unsigned seed)
{
    CancelRow row;
    row.seed = seed;
    Watchdog dog;
    dog.seed = seed;
    std::thread watchdog(WatchdogLoop, std::ref(dog));
    usbsim_scan_set_page_lines(device, 0);
    usbsim_scan_set_throttle(device, kReadLatencyUs, kReadBytesPerSecond);
    row.reference = MeasureDeviceRead(device, dog);
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> moment(0, 0.8 * row.reference.jobSeconds);
    for (unsigned job = 1; row.latencyMs.size() < kCancelJobs; ++job) {
        if (job > 2 * kCancelJobs)
            Fail("too many jobs ended before their cancel", job, seed);
        usbsim_scan_load(device, kCancelSheets);
        usbsim_transcript_clear();
        CancelProbe probe;
        const double delay = moment(random);
        Arm(dog, kJobWatchdogSeconds, "the job did not come to its cancel", job);
        std::thread caller(CallerJob, std::ref(probe), CancelJobParameter(), kCancelSheets);
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::duration<double>(delay));
        // A cancel lands on a call the caller is inside, waiting or about to.
        while (!probe.inCall.load() && !probe.over.load())
            std::this_thread::yield();
        bool cancelled = false;
        if (!probe.over.load()) {
            const int kind = probe.call.load();
            Arm(dog, kCancelWatchdogSeconds, "DoCancel or the caller's waiting call did not return", job);
            const long long t0 = NowNs();
            probe.cancelAt.store(t0);
            DoCancel();
            row.doCancelMaxMs = std::max(row.doCancelMaxMs, (NowNs() - t0) / 1e6);
            ++row.byCall[kind];
            cancelled = true;
            while (probe.returnedAt.load() == 0 && !probe.over.load())
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            Arm(dog, kJobWatchdogSeconds, "the cancelled job did not end", job);
        }
        caller.join();
        dog.deadline.store(0);
        if (!cancelled || probe.returnedAt.load() == 0) {
            ++row.missed;
            continue;
        }
        row.latencyMs.push_back((probe.returnedAt.load() - probe.cancelAt.load()) / 1e6);
        row.endedCancelled += probe.endStatus == 2010;
    }
    usbsim_scan_set_throttle(device, 0, 0);
    RunHeldCancels(device, dog, row, 0, row.heldLatencyMs);
    RunHeldCancels(device, dog, row, kPauseAfterBytes, row.pausedLatencyMs);
    RunHeldCancels(device, dog, row, 0, row.lateLatencyMs, kLateAnswerMs, &row.inStepMs);
    dog.stop.store(true);
    watchdog.join();
    return row;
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
    const size_t threads0 = usbsim_threads_started();
    const JobRun a4 = RunDuplexJob(DuplexA4(false), sheets);
    const size_t a4Threads = usbsim_threads_started() - threads0;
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

    const unsigned seed = argc > 3 ? (unsigned)std::strtoul(argv[3], nullptr, 10) : (unsigned)NowNs();
    const CancelRow cancel = RunCancelRow(device, seed);
    const InStepRow inStep = RunInStepRow(device, cancel.reference.bytes, seed);
    const TrickleRow trickle = RunTrickleRow(device, seed);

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
    std::printf("  threads the simulated scanner started for the job: %zu (its one device's thread: at most 1)\n",
                a4Threads);
    const double longMb = longPaper.delivered / 1e6;
    std::printf("unlimited-length duplex: %u sheets of 1 m (%u lines) at 300 dpi colour, %.1f MB delivered in %.2f s "
                "wall\n",
                longSheets, kLongPaperLines, longMb, longPaper.wall);
    std::printf("  driver + simulated scanner:        %.4f CPU s/MB\n", longPaper.cpu / longMb);
    std::printf("  peak memory:                       %.1f MB resident (%.1f MB before the job%s)\n", peak / 1024.0,
                residentBefore / 1024.0, peakRestarted ? "" : "; the peak could not be restarted, it is the process's");
    std::printf("cancel: %zu duplex jobs of %u sheets (%lu x %u colour), each cancelled at a random moment, seed %u\n",
                cancel.latencyMs.size(), kCancelSheets, kA4Pixels, kCancelLines, cancel.seed);
    std::printf("  DoCancel to the waiting call's return: median %.3f ms, max %.3f ms (DoCancel itself at most %.3f ms)\n",
                Median(cancel.latencyMs), *std::max_element(cancel.latencyMs.begin(), cancel.latencyMs.end()),
                cancel.doCancelMaxMs);
    std::printf("  reference: one device image READ:   median %.3f ms (%lu bytes, %u reads; the scanner throttled to "
                "%u us + %.0f MB/s a READ)\n",
                cancel.reference.medianMs, cancel.reference.bytes, cancel.reference.samples, kReadLatencyUs,
                kReadBytesPerSecond / 1e6);
    std::printf("  with the bus at the real %u s transfer time-out, %zu jobs whose image READ the device holds "
                "(a feeder waiting for paper):\n",
                IoObject::DefaultTransferTimeoutMs / 1000, cancel.heldLatencyMs.size());
    std::printf("    DoCancel to the waiting ReadScanEx2's return: median %.3f ms, max %.3f ms\n",
                Median(cancel.heldLatencyMs),
                *std::max_element(cancel.heldLatencyMs.begin(), cancel.heldLatencyMs.end()));
    std::printf("  and %zu jobs whose image READ's answer pauses after %zu bytes (a pause inside an answer):\n",
                cancel.pausedLatencyMs.size(), kPauseAfterBytes);
    std::printf("    DoCancel to the waiting ReadScanEx2's return: median %.3f ms, max %.3f ms\n",
                Median(cancel.pausedLatencyMs),
                *std::max_element(cancel.pausedLatencyMs.begin(), cancel.pausedLatencyMs.end()));
    std::printf("  and %zu jobs whose held image READ answers %u ms after the cancel (a scanner that answers late):\n",
                cancel.lateLatencyMs.size(), kLateAnswerMs);
    std::printf("    DoCancel to the waiting ReadScanEx2's return: median %.3f ms, max %.3f ms\n",
                Median(cancel.lateLatencyMs),
                *std::max_element(cancel.lateLatencyMs.begin(), cancel.lateLatencyMs.end()));
    std::printf("    DoCancel to the scanner in step again (the withdraw's status read): median %.3f ms, max %.3f ms\n",
                Median(cancel.inStepMs), *std::max_element(cancel.inStepMs.begin(), cancel.inStepMs.end()));
    std::printf("  calls the cancel found:");
    for (int kind = 0; kind < kCallKinds; ++kind)
        std::printf(" %s %u", kCallNames[kind], cancel.byCall[kind]);
    std::printf("; jobs ended with 159/2010: %u; jobs over before their cancel: %u\n", cancel.endedCancelled,
                cancel.missed);
    std::printf("back in step: with the bus at the real %u s transfer time-out, %u jobs cancelled and %u not for each "
                "slow command (the streamed READ: %lu bytes)\n",
                IoObject::DefaultTransferTimeoutMs / 1000, kInStepJobs, kInStepJobs, inStep.readBytes);
    for (int kind = 0; kind < kSlowKinds; ++kind) {
        std::printf("  %s:\n", kSlowNames[kind]);
        std::printf("    DoCancel to the scanner in step (cut answer read, withdraw answered): median %.3f ms, max %.3f "
                    "ms\n",
                    Median(inStep.inStepMs[kind]),
                    *std::max_element(inStep.inStepMs[kind].begin(), inStep.inStepMs[kind].end()));
        std::printf("    reference: the answer's own time from the same moment, %s: median %.3f ms, max %.3f ms\n",
                    kind == kSlowWithdrawNextJob ? "cancelled with no call behind it" : "uncancelled",
                    Median(inStep.ownMs[kind]), *std::max_element(inStep.ownMs[kind].begin(), inStep.ownMs[kind].end()));
        if (StartsNextJob((SlowKind)kind))
            std::printf("    resets of the scanner, the cancelled jobs and the jobs after them: %u (0 expected)\n",
                        inStep.resets[kind]);
    }
    std::printf("  threads the simulated scanner started for those %u jobs: %zu (its one device's thread: at most 1)\n",
                inStep.jobs, inStep.threadsStarted);
    std::printf("cut READ trickling at 1,000 B/s, TerminateDriver at once: a %u x %u colour page (%u bytes), the bus at "
                "the real %u s transfer time-out, cut %lld ms into the READ's answer\n",
                kTricklePixels, kTrickleLines, kTricklePixels * kTrickleLines * 3,
                IoObject::DefaultTransferTimeoutMs / 1000, (long long)kTrickleCutAfter.count());
    std::printf("  DoCancel to TerminateDriver's return: %.3f ms (resets %u, withdraw answered %s)\n", trickle.cutMs,
                trickle.resets, trickle.withdrawn ? "yes" : "no");
    std::printf("  reference: uncut, the same moment to the READ's failure: %.3f ms (long status %llu)\n",
                trickle.ownMs, trickle.ownStatus);
    return 0;
}
