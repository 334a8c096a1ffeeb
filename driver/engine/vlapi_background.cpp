// Background raster of feeder jobs: obtained on the I/O thread at job start (by a scan of
// its own or read from the device), split into sides, run through the profile's background
// stage lists, and kept until a job with other keys or changed gamma tables needs a new one;
// the padding values the read-out pads pages with; and the caller's copy of the raster.
#include "vlapi_background.h"

#include <pthread.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <vector>

#include "CImageProcess.h"
#include "CScanner.h"
#include "DbgPrint.h"
#include "DriverState.h"
#include "ImageProcessListString.h"
#include "IoObject.h"
#include "ScanInitial.h"
#include "VlDrvByteOrder.h"
#include "dbg.h"
#include "vlapi_guard.h"
#include "vlapi_scan.h"

// The one allocation of the raster: FreeRaster deletes it, and pBackgroundRear only points into
// it, dwBackgroundSizeOneSide bytes in, so the rear is never freed on its own.
uint8_t* pBackgroundFront = nullptr;
uint8_t* pBackgroundRear = nullptr;
// Set by Prepare from the caller's depth and pixels and the device's lines, then read by the
// padding average and by the caller's copy; zero means there is no raster to hand out.
uint32_t dwBackgroundSizeOneSide = 0;
// The caller's PixelNum at the last run, which CountingPaddingValues takes as the pixels of one
// channel row.
uint32_t dwBackgroundPixels = 0;
// Run keys: -1 matches no parameter, so RasterMadeFor fails until a run stores the caller's
// values. RunBackground stores them after each run, failed or not.
int32_t dwBackgroundResolution = -1;
int32_t dwBackgroundMode = -1;
int32_t dwBackgroundMethod = -1;
int32_t dwBackgroundLines = -1;
// Set by a failed run so that the next job redoes the background even when its keys match.
bool blBackgroundHaveError = false;
uint32_t dwBackgroundRunStatus = 0;
uint32_t dwBackgroundRunStatusLong = 0;
bool blIsBackgroundComplete = false;
bool blAPWaitingBackground = false;
// Starting padding, kept until CountingPaddingValues writes its slots; its default branch leaves
// the front slots as they were.
uint8_t bPaddingValues[6] = {0xDC, 0xDC, 0xDC, 0xDC, 0xDC, 0xDC};

namespace {

// False without a scanner, so callers need not test pScanner before a feature check.
bool Feature(unsigned n) { return pScanner && pScanner->GetFeature(DF(n)); }

// Writes length bytes to a debug file through CDbgPrint, either starting the file anew or
// appending to it.
void SaveDump(const char* name, const void* data, size_t length, bool append)
{
    CDbgPrint::DebugSaveFileBin(name, data, (unsigned)length,
        CDbgPrint::SaveRelative | (append ? CDbgPrint::SaveAppend : CDbgPrint::SaveNew));
}

// Formats into 96 bytes. vsnprintf reports the untruncated length, so the write is capped at 95
// bytes; an empty result or a format error writes nothing.
__attribute__((format(printf, 3, 4))) void SaveText(const char* name, bool append, const char* format, ...)
{
    char text[96];
    va_list arguments;
    va_start(arguments, format);
    int n = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (n > 0)
        SaveDump(name, text, std::min((size_t)n, sizeof text - 1), append);
}

// Bytes per side of the raster as allocated: the keys leave out the bits per pixel, so a
// raster of another depth must not be taken for this job's.
uint32_t dwRasterSideAllocated = 0;

// Frees the raster but keeps its keys; DoClearBackground resets the keys as well.
void FreeRaster()
{
    delete[] pBackgroundFront;
    pBackgroundFront = pBackgroundRear = nullptr;
    dwRasterSideAllocated = 0;
}

// Sides of the stored raster, judged by the method key of the last run rather than by the current
// parameter.
unsigned RasterSides() { return dwBackgroundMethod == 4 ? 2u : 1u; }

// A raster exists and its keys name this caller parameter.
bool RasterMadeFor(const tagScanParameter& ap)
{
    // Keys are stored after failed runs too, so a match says nothing of the raster's content; Run
    // checks blBackgroundHaveError separately.
    return pBackgroundFront && dwBackgroundResolution == ap.XRes && dwBackgroundMode == ap.ScanMode
        && dwBackgroundMethod == ap.ScanMethod && dwBackgroundLines == ap.byBackgroundLines
        && dwBackgroundPixels == ap.PixelNum;
}

// Under mutexBackgroundVars.
void CompleteLocked()
{
    // Signals only when a caller has marked itself waiting. A caller checks blIsBackgroundComplete
    // under the same mutex before it waits, so a completion that comes before the wait is not
    // lost.
    blIsBackgroundComplete = true;
    if (blAPWaitingBackground) {
        blAPWaitingBackground = false;
        SignalVlCondition(&condBackgroundComplete);
    }
}

// How the device delivers the background of each side.
enum class Layout {
    OneRead,        // T bytes: the one side the device scans
    FrontThenRear,  // T bytes front, then T bytes rear
    Interleaved,    // 2T bytes in alternating blocks of the interlace size, front first
    WholeSides,     // 2T bytes: the whole front side, then the whole rear side
};

// One run per job start: it copies the device and caller parameters at construction and leaves the
// raster, its size and its pixel count in the globals.
struct BackgroundRun {
    // scanOwn chooses a scan of its own (window, ReserveUnit, StartScan, ReadImage) over a plain
    // read from the device.
    explicit BackgroundRun(bool scanOwn) : scan(scanOwn) {}
    bool Run();
    // A failed background leaves the unit it reserved released again.
    void ReleaseIfReserved()
    {
        // Only DeviceSteps sets reserved, right after ReserveUnit succeeds; Run clears it before
        // its own ReleaseUnit, so a failing release is not repeated here.
        if (reserved)
            pIo->ReleaseUnit(0);
        reserved = false;
    }

private:
    void Prepare();
    Layout ChooseLayout();
    bool DeviceSteps();
    bool ReadDevice();
    void Split();
    bool MakeChain(unsigned type, std::unique_ptr<CImageProcess>& chain);
    bool Place(const uint8_t* data, CImageProcess* chain, uint8_t* side);
    void BuildBackgroundParameter();

    const bool scan;
    // dev is the device's parameter and ap the caller's; both are copies taken when the run is
    // built.
    tagScanParameter dev = gNewScanParameter;
    tagScanParameter ap = gSaveScanParameter;
    // The parameter sent for the scan of its own, built from dev by BuildBackgroundParameter.
    tagScanParameter bg{};
    uint32_t lines = 0;
    uint32_t pixels = 0;
    // Bytes of one side as the device delivers it, which may differ from dwBackgroundSizeOneSide,
    // the side as the caller sees it.
    uint32_t readSize = 0;
    // Bytes of one device line, the unit of the interlace blocks when GetDeMuxDuplexInformation
    // counts in lines.
    uint32_t deviceLineBytes = 0;
    Layout layout = Layout::OneRead;
    bool reserved = false;
    // Always 2 * readSize bytes: the front side in the first half and the rear in the second, once
    // read and split.
    std::vector<uint8_t> work;
};

// Turns the device parameter into one page of background: the full inquiry width from left 0, this
// run's pixels and lines, no batch and no background lines of its own. Methods 4, 5 and 1 become
// 13, 12 and 11; any other method stays as it is.
void BackgroundRun::BuildBackgroundParameter()
{
    bg = dev;
    bg.Left = 0;
    bg.Width = DeviceWordAt(InquiryData.bData + 85);
    bg.PixelNum = (uint16_t)pixels;
    bg.LineNum = (uint16_t)lines;
    bg.ExtScanParam &= 0x9638;
    bg.EnableBatchScan = 0;
    bg.byPagesThisJob = 1;
    bg.byBackgroundLines = 0;
    if (bg.ScanMethod == 4)
        bg.ScanMethod = 13;
    else if (bg.ScanMethod == 5)
        bg.ScanMethod = 12;
    else if (bg.ScanMethod == 1)
        bg.ScanMethod = 11;
}

// Only device method 4 yields two sides, and the scanner's duplex mode for the parameter picks how
// they arrive. Some modes differ between a scan of its own and a read: duplex mode 2 gives
// Interleaved when scanning and WholeSides when reading.
Layout BackgroundRun::ChooseLayout()
{
    if (dev.ScanMethod != 4)
        return Layout::OneRead;
    tagScanParameter asked = dev;
    // For a read with feature 66 the mode asked about is mapped first: modes 7 to 9 become 4, and
    // 10 and 11 become 2.
    if (!scan && Feature(66)) {
        if (asked.ScanMode >= 7 && asked.ScanMode <= 9)
            asked.ScanMode = 4;
        else if (asked.ScanMode == 10 || asked.ScanMode == 11)
            asked.ScanMode = 2;
    }
    uint32_t duplex = pScanner->GetDuplexMode(&asked);
    switch (duplex) {
    case 0:
    case 4: return Layout::FrontThenRear;
    case 1: return Layout::Interleaved;
    case 2:
    case 3: return scan ? Layout::Interleaved : Layout::WholeSides;
    case 5: return scan ? Layout::OneRead : Layout::WholeSides;
    default: return Layout::OneRead;
    }
}

// Sizes of this job's background: the raster's side and the device's pixels.
void BackgroundRun::Prepare()
{
    // A boundary of 0 becomes 1, which keeps the rounding below from dividing by zero.
    uint32_t boundary = CScanner::GetPixelBoundaryFWSide(&dev);
    if (boundary == 0)
        boundary = 1;
    lines = dev.byBackgroundLines;
    // Multiplied before the division by 8, then by lines: 24 bits, 1000 pixels and 4 lines give
    // 3000 bytes a line and 12000 bytes a side.
    dwBackgroundSizeOneSide = (uint32_t)ap.BitPerPixel * ap.PixelNum / 8 * lines;
    uint64_t width = DeviceWordAt(InquiryData.bData + 85);
    // Pixels are rounded down to the boundary: a width of 2550 at XRes 600 gives 2550 * 600 / 300
    // = 5100, and a boundary of 16 makes it 318 * 16 = 5088. The 64-bit width keeps the product
    // from overflowing.
    if (scan || !Feature(20))
        pixels = (uint32_t)(width * dev.XRes / 300 / boundary * boundary);
    else
        pixels = dev.PixelNum / boundary * boundary;
}

// Sends the window, calibration, YCC matrix and gamma, then calls ReserveUnit and StartScan. The
// window and gamma are skipped when the last ones sent still hold and bits 0x02 and 0x04 of
// inquiry byte 50 allow it.
bool BackgroundRun::DeviceSteps()
{
    const uint8_t* inq = InquiryData.bData;
    if (gdwDebugLevel > 2)
        SaveText("ScanBackgroundDebug.txt", true, "Width=%d Height=%d Bits=%d", (int)bg.PixelNum, (int)bg.LineNum,
            (int)bg.BitPerPixel);
    if (!(blHadSendScanParameter && std::memcmp(&gFirmwareScanParameter, &bg, sizeof bg) == 0 && (inq[50] & 0x02))) {
        // An 8-byte header whose byte 7 gives the 71 descriptor bytes that follow it: 8 + 71 = 79.
        uint8_t window[79] = {};
        window[6] = 0;
        window[7] = 71;
        CScanner::GetWindowDescriptor(reinterpret_cast<VL_WindowDescription*>(window + 8), &bg);
        DbgPrintf(1, "Dump Window Descriptor");
        DbgDump(1, window, sizeof window);
        DbgPrintf(1, "Scan Background:Set Window");
        if (!pIo->SetWindow(window, sizeof window))
            return false;
        // Remembered so that a later run with the same bg skips the window.
        blHadSendScanParameter = true;
        gFirmwareScanParameter = bg;
    }
    if (Feature(11) && !DoCalibration(&bg))
        return false;
    if ((dev.ScanMode == 6 || Feature(17)) && !DoSendYCCMatrix())
        return false;
    if (!(blHadSendGammaTable && !blGammaTableChanged && (inq[50] & 0x04))) {
        DbgPrintf(1, "Scan background:Send Gamma");
        if (!DoSendGammaTable())
            return false;
        blHadSendGammaTable = true;
    }
    DbgPrintf(1, "Scan background: Reserve Unit");
    if (!pIo->ReserveUnit())
        return false;
    // Set before StartScan, so a failing start still leads RunBackground to release the unit.
    reserved = true;
    DbgPrintf(1, "Scan Background: Start Scan");
    return pIo->StartScan(true, false);
}

// A scan of its own uses ReadImage and a read uses Read with code 0x9B. FrontThenRear fills the
// two halves separately; the other two-side layouts fill both halves with one transfer of 2 *
// readSize.
bool BackgroundRun::ReadDevice()
{
    uint8_t* front = work.data();
    uint8_t* rear = work.data() + readSize;
    unsigned got = 0;
    if (scan) {
        bool ok = false;
        switch (layout) {
        case Layout::FrontThenRear: ok = pIo->ReadImage(front, rear, readSize, 0, &got); break;
        case Layout::Interleaved:
        case Layout::WholeSides: ok = pIo->ReadImage(front, nullptr, 2 * readSize, 0, &got); break;
        case Layout::OneRead: ok = pIo->ReadImage(front, nullptr, readSize, 0, &got); break;
        }
        if (gdwDebugLevel > 2) {
            SaveDump("ScanBackgroundFront.raw", front, readSize, true);
            if (layout != Layout::OneRead)
                SaveDump("ScanBackgroundRear.raw", rear, readSize, true);
        }
        return ok;
    }
    bool ok = false;
    switch (layout) {
    case Layout::FrontThenRear:
        ok = pIo->Read(front, readSize, 0x9B, 0) && pIo->Read(rear, readSize, 0x9B, 0);
        break;
    case Layout::Interleaved:
    case Layout::WholeSides: ok = pIo->Read(front, 2 * readSize, 0x9B, 0); break;
    case Layout::OneRead: ok = pIo->Read(front, readSize, 0x9B, 0); break;
    }
    // Read dumps start new files on each run, while the scan dumps above append.
    if (gdwDebugLevel > 2) {
        SaveDump("ReadBackground_Front.raw", front, readSize, false);
        SaveText("ReadBackground.txt", false, "%d x %d", (int)pixels, (int)lines);
        if (layout != Layout::OneRead)
            SaveDump("ReadBackground_Rear.raw", rear, readSize, false);
    }
    return ok;
}

// Alternate blocks of the interlace size, front first, gathered into the two halves.
void BackgroundRun::Split()
{
    unsigned char unitIsLines = 0;
    unsigned count = 0;
    pScanner->GetDeMuxDuplexInformation(&unitIsLines, &count);
    // An interlace count given in lines is scaled by the device line bytes. A block of 0 becomes a
    // whole side, which copies front then rear unchanged.
    uint32_t block = unitIsLines == 1 ? count * deviceLineBytes : count;
    if (block == 0)
        block = readSize;
    const size_t total = 2 * (size_t)readSize;
    std::vector<uint8_t> halves(total);
    size_t taken[2] = {0, 0};
    unsigned side = 0;
    // The side flips after each block and stays on the other side once one is full. With readSize
    // 10 and block 4: bytes 0-3 go front, 4-7 rear, 8-11 front, 12-15 rear, 16-17 front and 18-19
    // rear.
    for (size_t pos = 0; pos < total; side ^= 1) {
        if (taken[side] == readSize)
            side ^= 1;
        size_t n = std::min({(size_t)block, total - pos, (size_t)readSize - taken[side]});
        std::memcpy(halves.data() + side * (size_t)readSize + taken[side], work.data() + pos, n);
        taken[side] += n;
        pos += n;
    }
    // work now holds the front half, then the rear half, as Run expects.
    work.swap(halves);
    if (gdwDebugLevel > 2) {
        SaveDump("ReadBackgroundDe_Front.raw", work.data(), readSize, false);
        SaveDump("ReadBackgroundDe_Rear.raw", work.data() + readSize, readSize, false);
    }
}

// No stages leaves chain empty and returns true, so Place copies the raw side. Type 2 is the front
// list and type 3 the rear.
bool BackgroundRun::MakeChain(unsigned type, std::unique_ptr<CImageProcess>& chain)
{
    unsigned count = 0;
    CImageProcess_InitializeParameter* list = nullptr;
    pScanner->GetImageProcessVariable(type, &count, &list);
    if (count == 0 || !list)
        return true;
    DbgPrintf(1, type == 2 ? "Background Front Page Image Process Count = %i"
                           : "Background Rear Page Image Process Count = %i",
        (int)count);
    for (unsigned i = 0; i < count; ++i)
        DbgPrintf(1, "  Stage %u: %s", i, ImageProcessStageToString(list[i]).c_str());
    chain.reset(new CImageProcess());
    return chain->Initialize(count, list);
}

// Copies at most one side of the raster: a longer device side or chain output is cut, and a
// shorter one leaves the zeros the raster was allocated with.
bool BackgroundRun::Place(const uint8_t* data, CImageProcess* chain, uint8_t* side)
{
    if (!chain) {
        std::memcpy(side, data, std::min(readSize, dwBackgroundSizeOneSide));
        return true;
    }
    // The chain is given its own copy of the side, so work keeps the bytes as read.
    std::vector<uint8_t> input(data, data + readSize);
    unsigned char* out = nullptr;
    unsigned outSize = 0;
    if (!chain->Process(input.data(), readSize, &out, &outSize))
        return false;
    std::memcpy(side, out, std::min(outSize, dwBackgroundSizeOneSide));
    return true;
}

// Reuses the raster when keys, size, gamma and last result all agree. Otherwise it sizes and
// allocates the raster, obtains the device bytes, splits them if interleaved, and runs them
// through the stage lists into the raster.
bool BackgroundRun::Run()
{
    Prepare();
    bool same = RasterMadeFor(ap) && dwRasterSideAllocated == dwBackgroundSizeOneSide && !blGammaTableChanged
        && !blBackgroundHaveError;
    if (same)
        return true;
    // Stored before the early returns, so the padding average uses this job's pixel count.
    dwBackgroundPixels = ap.PixelNum;
    uint8_t mode = scan ? dev.ScanMode : ap.ScanMode;
    // A raster made for another parameter must not stand for this job's background.
    if (dwBackgroundSizeOneSide == 0 || mode <= 1) {
        FreeRaster();
        return true;
    }
    // Raster sides follow the caller's method, not the device's: a caller with method 5 gets one
    // side even when the device scans two.
    const unsigned sides = ap.ScanMethod == 4 ? 2u : 1u;
    FreeRaster();
    // Value-initialized to zero. A failed allocation throws, which RunBackground turns into status
    // 127/2006 and no raster.
    pBackgroundFront = new (std::nothrow) uint8_t[(size_t)dwBackgroundSizeOneSide * sides]();
    if (!pBackgroundFront)
        throw std::bad_alloc();
    dwRasterSideAllocated = dwBackgroundSizeOneSide;
    pBackgroundRear = sides == 2 ? pBackgroundFront + dwBackgroundSizeOneSide : nullptr;
    const uint64_t lineBytes = (uint64_t)dev.BitPerPixel * pixels / 8;
    // No background pixels: nothing the device could deliver; and no read the transfer
    // length of a command cannot carry.
    if (lineBytes * lines == 0 || lineBytes * lines > 0x7FFFFF)
        return false;
    // Checked against 0x7FFFFF above, so both values fit in 32 bits.
    deviceLineBytes = (uint32_t)lineBytes;
    readSize = (uint32_t)(lineBytes * lines);
    layout = ChooseLayout();
    // Two sides of room even for OneRead, so the rear offset stays inside work.
    work.assign(2 * (size_t)readSize, 0);
    std::unique_ptr<CImageProcess> frontChain, rearChain;
    if (scan) {
        BuildBackgroundParameter();
        if (!DeviceSteps() || !ReadDevice())
            return false;
        DbgPrintf(1, "Scan background: Release Unit");
        // Cleared before the release so that a failing ReleaseUnit is not retried by
        // ReleaseIfReserved.
        reserved = false;
        if (!pIo->ReleaseUnit(0))
            return false;
    } else if (!ReadDevice()) {
        return false;
    }
    // FrontThenRear and WholeSides already leave front then rear in work.
    if (layout == Layout::Interleaved)
        Split();
    if (!MakeChain(2, frontChain) || (sides == 2 && !MakeChain(3, rearChain)))
        return false;
    const uint8_t* frontData = work.data();
    const uint8_t* rearData = work.data() + readSize;
    bool twoDeviceSides = layout != Layout::OneRead;
    bool ok;
    // When the device scans method 4 for a caller of method 5, the caller's one side comes from
    // the rear data if two device sides came, else from the front, and goes through the front
    // chain.
    if (dev.ScanMethod == 4 && ap.ScanMethod == 5)
        ok = Place(twoDeviceSides ? rearData : frontData, frontChain.get(), pBackgroundFront);
    else
        ok = Place(frontData, frontChain.get(), pBackgroundFront)
            && (!pBackgroundRear || Place(rearData, rearChain.get(), pBackgroundRear));
    if (ok && gdwDebugLevel > 2) {
        SaveText("ReadBackgroundOut.txt", false, "%d x %d", (int)dwBackgroundPixels, (int)lines);
        SaveDump("ReadBackgroundOut_Front.raw", pBackgroundFront, dwBackgroundSizeOneSide, false);
        if (pBackgroundRear)
            SaveDump("ReadBackgroundOut_Rear.raw", pBackgroundRear, dwBackgroundSizeOneSide, false);
    }
    return ok;
}

// Always returns 1, so the job goes on; a failure shows in blBackgroundHaveError, the status pair
// and a zeroed raster.
int RunBackground(bool scan)
{
    BackgroundRun run(scan);
    bool ok = false;
    dwBackgroundRunStatus = dwBackgroundRunStatusLong = 0;
    try {
        ok = run.Run();
    } catch (const std::bad_alloc&) {
        // Zero size with the raster freed, so no later step copies or averages a half-made raster.
        dwBackgroundSizeOneSide = 0;
        FreeRaster();
        dwBackgroundRunStatus = 127;
        dwBackgroundRunStatusLong = 2006;
    }
    if (!ok) {
        // The failing command's pair, taken before the RELEASE UNIT below replaces it; a wait
        // for the device that only a cancel ends stands for the cancel.
        if (dwBackgroundRunStatusLong == 0 && pIo && pIo->GetLongStatus() == 2023 && pIo->IsDeviceWaitAborted()) {
            dwBackgroundRunStatus = 159;
            dwBackgroundRunStatusLong = 2010;
        } else if (dwBackgroundRunStatusLong == 0 && pIo && pIo->GetLongStatus() != 0) {
            dwBackgroundRunStatus = pIo->GetStatus();
            dwBackgroundRunStatusLong = pIo->GetLongStatus();
        } else if (dwBackgroundRunStatusLong == 0) {
            // A failure with no status from the device still leaves a nonzero pair, which
            // GetBackgroundRaster reports.
            dwBackgroundRunStatus = 250;
            dwBackgroundRunStatusLong = 2023;
        }
        run.ReleaseIfReserved();
        // Covers both sides when a rear exists, the same extent as the allocation.
        if (pBackgroundFront)
            std::memset(pBackgroundFront, 0, (size_t)dwBackgroundSizeOneSide * (pBackgroundRear ? 2 : 1));
        blBackgroundHaveError = true;
    } else {
        blBackgroundHaveError = false;
    }
    // Keys come from gSaveScanParameter as it is now and are stored even after a failure;
    // blBackgroundHaveError then keeps the next run from reusing the raster.
    dwBackgroundResolution = gSaveScanParameter.XRes;
    dwBackgroundMode = gSaveScanParameter.ScanMode;
    dwBackgroundMethod = gSaveScanParameter.ScanMethod;
    dwBackgroundLines = gSaveScanParameter.byBackgroundLines;
    // The gamma tables in use are now those of this run, so the next run may reuse the raster.
    blGammaTableChanged = false;
    MarkBackgroundComplete();
    return 1;
}

} // namespace

// Scans the background itself. The return is always 1, so the log shows the error flag instead.
int ScanBackgroundToBuffer()
{
    DbgPrintf(1, "=>ScanBackgroundToBuffer");
    int result = RunBackground(true);
    DbgPrintf(1, "<=ScanBackgroundToBuffer error=%d", blBackgroundHaveError ? 1 : 0);
    return result;
}

// Reads the background from the device instead of scanning it.
int GetBackgroundToBuffer()
{
    DbgPrintf(1, "=>GetBackgroundToBuffer");
    int result = RunBackground(false);
    DbgPrintf(1, "<=GetBackgroundToBuffer error=%d", blBackgroundHaveError ? 1 : 0);
    return result;
}

// Fills bPaddingValues from the raster's average for modes 2 to 5 and above 12, when a raster with
// two or more pixels exists. Otherwise it fills them from entry 220 of the gamma tables, by mode.
int CountingPaddingValues()
{
    const tagScanParameter& ap = gSaveScanParameter;
    const uint8_t m = ap.ScanMode;
    const uint32_t q = dwBackgroundPixels;
    // Fewer than two background pixels leave no middle half to average.
    if (((m >= 2 && m <= 5) || m > 12) && pBackgroundFront && q / 2 != 0) {
        // Mode 2 has one channel and the others three. Channel c of a side starts at c * q bytes,
        // and only those first channels * q bytes are read.
        const unsigned channels = m == 2 ? 1 : 3;
        for (unsigned side = 0; side < RasterSides(); ++side) {
            const uint8_t* raster = pBackgroundFront + (size_t)side * dwBackgroundSizeOneSide;
            for (unsigned channel = 0; channel < channels; ++channel) {
                uint64_t sum = 0;
                // The middle half of the row: with q = 1000, x runs from 250 to 749, and the 500
                // values are divided by q / 2 = 500. Bytes past the side are left out of the sum.
                for (uint32_t x = q / 4; x < q - q / 4; ++x) {
                    size_t index = (size_t)channel * q + x;
                    if (index < dwBackgroundSizeOneSide)
                        sum += raster[index];
                }
                // Side 0 writes slots 0 to 2, and side 1 writes slots 3 to 5.
                bPaddingValues[3 * side + channel] = (uint8_t)(sum / (q / 2));
            }
        }
        // A caller with method 5 on a device with method 4 has a one-sided raster, so the rear
        // slots repeat the front.
        if (gNewScanParameter.ScanMethod == 4 && ap.ScanMethod == 5)
            std::memcpy(bPaddingValues + 3, bPaddingValues, 3);
        return 1;
    }
    const uint8_t c = ap.ColorFilter;
    unsigned a, b;
    // Filters 1 to 3 take one table; any other filter takes a 1:3:2 mix of tables 1 to 3 (front)
    // and 5 to 7 (rear). For example, 200, 210 and 220 give (200 + 630 + 440) / 6 = 211.
    if (c >= 1 && c <= 3) {
        a = bGammaTable[c][220];
        b = bGammaTable[c + 4][220];
    } else {
        a = (bGammaTable[1][220] + 3u * bGammaTable[2][220] + 2u * bGammaTable[3][220]) / 6;
        b = (bGammaTable[5][220] + 3u * bGammaTable[6][220] + 2u * bGammaTable[7][220]) / 6;
    }
    switch (m) {
    case 0:
    case 1: {
        // Entries of 128 or less pad with 0xFF and higher ones with 0; feature 61 inverts both.
        uint8_t front = a <= 128 ? 0xFF : 0;
        uint8_t rear = b <= 128 ? 0xFF : 0;
        if (Feature(61)) {
            front = (uint8_t)~front;
            rear = (uint8_t)~rear;
        }
        bPaddingValues[0] = front;
        bPaddingValues[3] = rear;
        break;
    }
    case 2:
        bPaddingValues[0] = (uint8_t)a;
        bPaddingValues[3] = (uint8_t)b;
        break;
    case 3:
    case 4:
        for (int i = 0; i < 3; ++i) {
            // Each colour channel takes its own table: 1 to 3 for the front and 5 to 7 for the
            // rear.
            bPaddingValues[i] = bGammaTable[1 + i][220];
            bPaddingValues[3 + i] = bGammaTable[5 + i][220];
        }
        break;
    case 6: {
        const uint8_t values[6] = {(uint8_t)a, 0x80, 0x80, (uint8_t)b, 0x80, 0x80};
        std::memcpy(bPaddingValues, values, sizeof values);
        break;
    }
    case 7:
    case 8:
    case 9:
    case 10:
    case 11: std::memset(bPaddingValues, 0, sizeof bPaddingValues); break;
    // Other modes keep the front slots as they are and copy them to the rear.
    default: std::memcpy(bPaddingValues + 3, bPaddingValues, 3); break;
    }
    return 1;
}

// Forgets the raster and its keys. Setting the gamma flag also makes the next DeviceSteps send the
// gamma tables again.
void DoClearBackground()
{
    FreeRaster();
    dwBackgroundResolution = dwBackgroundMode = dwBackgroundMethod = dwBackgroundLines = -1;
    dwBackgroundSizeOneSide = 0;
    blGammaTableChanged = true;
}

// Takes mutexBackgroundVars around CompleteLocked; a second call after completion only sets the
// flag that is already set.
void MarkBackgroundComplete()
{
    LockVlMutex(&mutexBackgroundVars);
    CompleteLocked();
    UnlockVlMutex(&mutexBackgroundVars);
}

// The pair is written only while the background is open, so a run that already finished keeps its
// own status.
void EndBackgroundWithFailure(uint32_t shortStatus, uint32_t longStatus)
{
    LockVlMutex(&mutexBackgroundVars);
    if (!blIsBackgroundComplete) {
        dwBackgroundRunStatus = shortStatus;
        dwBackgroundRunStatusLong = longStatus;
    }
    CompleteLocked();
    UnlockVlMutex(&mutexBackgroundVars);
}

// Signals without marking completion: the waiter wakes, finds a cancel or the end of the job among
// its loop conditions, and stops.
void WakeBackgroundWaiter()
{
    LockVlMutex(&mutexBackgroundVars);
    SignalVlCondition(&condBackgroundComplete);
    UnlockVlMutex(&mutexBackgroundVars);
}

namespace {

// The background of a feeder job is complete once the I/O thread got it, failed, or skipped
// it; a job that ends or is cancelled before that must not leave the caller waiting.
const int kBackgroundWaitSliceMs = 100;
// Each pass adds a whole slice even when a signal ends it early, so the limit allows at most 3000
// passes.
const int kBackgroundWaitLimitMs = 300000;

// Waits in 100 ms slices while the background is open, the I/O thread is scanning, and no end of
// the job or cancel is raised. Returns whether the background was completed.
bool WaitBackgroundComplete()
{
    LockVlMutex(&mutexBackgroundVars);
    int waited = 0;
    while (!blIsBackgroundComplete && blThreadScanning && waited < kBackgroundWaitLimitMs &&
           !JobCalls::EndingWaits() && !IsJobCancelRaised()) {
        DbgPrintf(1, "wait Background");
        // Set inside the loop, under the mutex, so that CompleteLocked knows to signal.
        blAPWaitingBackground = true;
        struct timespec until;
        // pthread_cond_timedwait takes an absolute CLOCK_REALTIME time; nanoseconds past one
        // second carry into tv_sec.
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += kBackgroundWaitSliceMs * 1000000L;
        if (until.tv_nsec >= 1000000000L) {
            until.tv_sec += 1;
            until.tv_nsec -= 1000000000L;
        }
        pthread_cond_timedwait(&condBackgroundComplete, &mutexBackgroundVars, &until);
        waited += kBackgroundWaitSliceMs;
    }
    bool complete = blIsBackgroundComplete;
    // Cleared under the mutex before it is released, so a later completion signals no one.
    blAPWaitingBackground = false;
    UnlockVlMutex(&mutexBackgroundVars);
    return complete;
}

} // namespace

extern "C" {

// Starts the job if none is running, waits for its background, and copies the raster to
// destination. Returns 1 also when there is nothing to copy.
KELVADRV_API int GetBackgroundRaster(unsigned char* destination, unsigned int length)
{
    return ExportGuard([&]() { return JobCallGuard([&]() {
        DbgPrintf(1, "=> GetBackgroundRaster");
        int result = 0;
        if (!destination) {
            SetDriverStatus(151, 2005);
        } else if (!blAPJobWorking && !RequireDevice()) {
        } else if (!blAPJobWorking && !StartJob()) {
            // The start's status pair is kept across EndJob and set again, so the caller sees why
            // the start failed.
            const uint32_t s = dwStatus;
            const uint32_t l = dwStatusLong;
            EndJob();
            SetDriverStatus(s, l);
        } else if (!WaitBackgroundComplete()) {
            // A cancel, or another thread's call that ends the job, ends the wait.
            if (JobCalls::EndingWaits() || IsJobCancelRaised())
                SetDriverStatus(159, 2010);
            else
                SetDriverStatus(250, 2023);
        } else if (dwBackgroundRunStatusLong != 0) {
            // The job's background run failed, or the job failed before it: no raster of its
            // own, and one an earlier job left is not this job's.
            SetDriverStatus(dwBackgroundRunStatus, dwBackgroundRunStatusLong);
        } else if (!RasterMadeFor(gSaveScanParameter) || dwBackgroundSizeOneSide == 0) {
            // A job without a background (no background lines, a bilevel or non-feeder
            // job) has nothing to copy; a raster left by an earlier job is not its own.
            result = 1;
        } else {
            const uint8_t* source = pBackgroundFront;
            uint32_t size = dwBackgroundSizeOneSide;
            // Reading from memory hands out only the rear side; otherwise a duplex raster goes out
            // whole, front then rear.
            if (blScanFromMemory && pBackgroundRear)
                source = pBackgroundRear;
            else if (pBackgroundRear)
                size *= 2;
            // A shorter destination gets the first length bytes; a longer one keeps its own bytes
            // beyond the raster.
            std::memcpy(destination, source, std::min(length, size));
            result = 1;
        }
        DbgPrintf(1, "<= GetBackgroundRaster ret=%d", result);
        return result;
    }); });
}

} // extern "C"
