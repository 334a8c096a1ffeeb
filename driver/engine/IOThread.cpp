// The device I/O thread: device preparation at job start, the page loop (pipe room, scan
// start, read loop with the device's end-of-page, multifeed and skew reports), the end of
// each scan (end-of-job decision, release, feeder check, closing packets) and the one
// failure path every failed device step unwinds to.
#include "IOThread.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "CExtPipe.h"
#include "CScanner.h"
#include "DriverState.h"
#include "IoObject.h"
#include "ScanInitial.h"
#include "VLJFIFWriter.h"
#include "VlDrvByteOrder.h"
#include "dbg.h"
#include "vlapi_background.h"
#include "vlapi_scan.h"

namespace {

// A failed device step of preparation, scan start or the continuous release.
struct IOThreadStage {
    // The value of `stage` when the failing step threw. `FailurePath` receives it and logs it.
    int stage;
};

// A cancel seen before the next sheet was fed: the job's closing packets are already sent.
struct CancelledBeforeScan {};

// A fixed positive byte count for JPEG jobs. JPEG transfers are not counted down (`counting` is
// false), so it keeps `expected` above zero. The page then ends only at the device's end of page
// or at a failure, never at the remaining-size check.
constexpr int64_t kJpegExpected = 1234567;

// One job on the I/O thread. `Run` calls `Prepare`, then alternates `ScanPage` and `EndOfScan`
// until the job ends. Every failed device step throws from `Fail`, so all failures unwind to a
// single catch.
class IOThreadJob {
public:
    void Run();

private:
    void Prepare();
    void SendWindow();
    void SendTuning();
    void SendUltraSonicAreas();
    void ScanPage();
    void StartDeviceScan();
    void ReadLoop();
    bool ReadOneTransfer();
    void HandleEndOfPage();
    void HandleMultipleEndOfPage(uint32_t code);
    void ContinuousEndOfPage();
    bool EndOfScan();
    void FailurePath(int stage);
    void ReadSkewAngle(bool continuous);
    void CountPage();
    int64_t PageStreamSize() const;

    // Reads feature flag n of the scanner through `DF`.
    bool Feature(unsigned n) const { return pScanner->GetFeature(DF(n)); }
    bool CancelRaised();
    void AttachMessage(T_PIPE_PACKET& header);
    void Write(T_PIPE_PACKET header, const uint8_t* front, const uint8_t* rear);
    void WriteImage(uint32_t size, uint32_t effective, bool last, uint32_t offset);
    void WriteSimple(uint32_t type, uint32_t s = 0, uint32_t l = 0, bool endJob = false);
    void WriteEndOfPage(uint32_t message = 0, uint32_t messageLong = 0);
    void WriteJpegInformation();
    void WriteMicr();
    void CaptureFailure();
    // Throws, so nothing after a failed step runs. Control passes to `Run`'s catch and from there
    // to `FailurePath`.
    void Fail(int stage) { throw IOThreadStage{stage}; }

    tagScanParameter param{};
    uint32_t bytesPerLine = 0;
    // Counts pages from 1. `ScanPage`, `HandleMultipleEndOfPage`'s closed pages and
    // `ContinuousEndOfPage` each advance it. In per-sheet jobs it counts sheets.
    uint32_t page = 0;
    // Bytes still to read for the page. It is signed and is clamped to 0 before it sizes a
    // transfer.
    int64_t expected = 0;
    uint64_t delivered = 0;
    // Bytes delivered by the first scan of a two-scan pair. The second scan reads exactly that
    // many.
    uint64_t oddDelivered = 0;
    uint32_t transfer = 0;
    // Bytes of the page inside the current transfer, up to the device's page end.
    uint32_t eopSize = 0;
    // Offset in the I/O buffers where the data not yet sent starts.
    uint32_t shift = 0;
    // Bytes after an R2-style page end, kept at `shift` for the next page of the same scan.
    uint32_t carry = 0;
    // 0 = preparation, 1 = scan start, 2 = reading, 3 = release. It is passed to `Fail` and logged
    // by `FailurePath`.
    int stage = 0;
    bool eop = false;
    bool transferOk = true;
    bool multifeedForwarded = false;
    bool cancelled = false;
    bool ioErrorCancel = false;
    bool skewFailure = false;
    bool releaseFailed = false;
    bool micrReady = false;
    bool cancelPacketSent = false;
    // Status pair of the failed step. `CaptureFailure` fills it before a later command can
    // overwrite the device status.
    uint32_t failStatus = 0;
    uint32_t failStatusLong = 0;
    // Two 64-byte JPEG quantisation tables. They are sent or read in `Prepare` and travel in every
    // JPEG information packet.
    uint8_t qtables[128]{};
    // Per-page debug raw file names, set by `CountPage`.
    char szFront[64]{};
    char szRear[64]{};

    // The job's case, worked out from the scan method and the duplex mode.
    bool feeder = false;
    bool readFront = true;
    // True when the rear side is read into a buffer of its own.
    bool readRear = false;
    bool rearPipe = false;
    // Set only when the rear pipe is the caller's read pipe itself, with nothing between. Rear
    // bytes are then guaranteed room before each front header.
    bool rearGrowth = false;
    // Both sides of a sheet come from one scan. Pages then count sheets and `jobPageCount` is
    // halved.
    bool perSheet = false;
    // Duplex modes 4 and 5: each side comes from its own page of a pair. The even page reuses the
    // scan the odd page started.
    bool twoScans = false;
    bool releaseAfterPair = false;
    // The bytes after a continuous page end are not passed on as the next page's first data.
    bool tailDropped = false;
    // Modes 2 and 3: the last image packet of a page has the whole transfer as its size and the
    // rounded page bytes as its effective size.
    bool eopWholeTransfer = false;
    // The device stream carries both sides interleaved, so a page streams twice the image size.
    bool doubled = false;
    bool jpeg = false;
    bool forwardMultifeed = false;
    uint32_t jobPageCount = 0;
};

// Reads the cancel flag under `csScanningStatus`.
bool IOThreadJob::CancelRaised()
{
    EnterVlCriticalSection(&csScanningStatus);
    bool raised = blCancelFlag;
    LeaveVlCriticalSection(&csScanningStatus);
    return raised;
}

// Moves a pending thread message onto the header and clears it, so each message rides on exactly
// one packet. With no message pending, the header keeps its own message fields.
void IOThreadJob::AttachMessage(T_PIPE_PACKET& header)
{
    if (dwIoThreadMessage != 0) {
        header.dwMessageStatus = dwIoThreadMessage;
        header.dwMessageStatusLong = dwIoThreadMessageLong;
        dwIoThreadMessage = dwIoThreadMessageLong = 0;
    }
}

// A broken backing file of the pipe ends the job through the failure path; the caller's side
// sees the same broken pipe and reports it.
void IOThreadJob::Write(T_PIPE_PACKET header, const uint8_t* front, const uint8_t* rear)
{
    // Every packet carries the latest ADF status of this thread.
    header.bADFStatus = bIOThreadADFStatus;
    // Room is made before the front header goes out, so the caller never reads a front header
    // whose rear bytes cannot follow. On failure the status pair is the one the de-multiplexing
    // thread uses when its rear pipe cannot grow.
    if (rear && rearGrowth && header.dwSize && !pIOPipeRear->MakeRoom(header.dwSize)) {
        failStatus = 127;
        failStatusLong = 2006;
        Fail(stage);
    }
    // The front pipe gets header and payload. The rear pipe gets only the rear bytes, of the same
    // size and without a header.
    bool ok = pIOPipe->Write(sizeof header, &header);
    if (ok && header.dwSize)
        ok = pIOPipe->Write(header.dwSize, front);
    if (ok && rear && rearPipe && header.dwSize)
        ok = pIOPipeRear->Write(header.dwSize, rear);
    if (!ok)
        Fail(stage);
    // Above debug level 2, image payloads are also appended to the page's raw files.
    if (gdwDebugLevel > 2 && header.type == PIPE_PACKET_IMAGE && header.dwSize) {
        AppendDebugRawFile(szFront, front, header.dwSize);
        if (rear && rearPipe)
            AppendDebugRawFile(szRear, rear, header.dwSize);
    }
}

// Front bytes come from `pIOBuffer[0]` and rear bytes from `pIOBuffer[1]`, both at `offset`.
// `Write` uses the rear bytes only when a rear pipe exists.
void IOThreadJob::WriteImage(uint32_t size, uint32_t effective, bool last, uint32_t offset)
{
    T_PIPE_PACKET h{};
    h.type = PIPE_PACKET_IMAGE;
    h.dwSize = size;
    h.dwEffectiveSize = effective;
    h.blLastImagePacket = last ? 1 : 0;
    AttachMessage(h);
    Write(h, pIOBuffer[0] + offset, pIOBuffer[1] + offset);
}

// A header-only packet (`dwSize` 0) that carries a status pair and, optionally, the end-of-job
// mark.
void IOThreadJob::WriteSimple(uint32_t type, uint32_t s, uint32_t l, bool endJob)
{
    T_PIPE_PACKET h{};
    h.type = type;
    h.dwStatus = s;
    h.dwStatusLong = l;
    h.blEndJob = endJob ? 1 : 0;
    Write(h, nullptr, nullptr);
}

// Raises the page count after the packet is queued. The de-multiplexing thread lowers it on its
// input when it forwards the packet.
void IOThreadJob::WriteEndOfPage(uint32_t message, uint32_t messageLong)
{
    T_PIPE_PACKET h{};
    h.type = PIPE_PACKET_END_OF_PAGE;
    h.dwMessageStatus = message;
    h.dwMessageStatusLong = messageLong;
    Write(h, nullptr, nullptr);
    pIOPipe->IncreasePageCount();
}

// Payload layout: three 32-bit values from the sense extension (12 bytes), then the 128 table
// bytes, 12 + 128 = 140 bytes in host byte order.
void IOThreadJob::WriteJpegInformation()
{
    uint8_t payload[PIPE_JPEG_INFO_SIZE];
    uint32_t info[3];
    pIo->GetSenseExtension(info);
    std::memcpy(payload, info, sizeof info);
    std::memcpy(payload + 12, qtables, sizeof qtables);
    T_PIPE_PACKET h{};
    h.type = PIPE_PACKET_JPEG_INFO;
    h.dwSize = PIPE_JPEG_INFO_SIZE;
    Write(h, payload, nullptr);
}

void IOThreadJob::WriteMicr()
{
    uint8_t payload[PIPE_MICR_SIZE] = {};
    T_MICR_DATA record{};
    // The device writes its MICR bytes into the payload right after the record's own bytes. The
    // pointer is cleared before the record is copied in front, so no pointer value travels in the
    // packet.
    record.pData = payload + sizeof record;
    pIo->GetMicrData(&record);
    record.pData = nullptr;
    std::memcpy(payload, &record, sizeof record);
    T_PIPE_PACKET h{};
    h.type = PIPE_PACKET_MICR;
    h.dwSize = PIPE_MICR_SIZE;
    Write(h, payload, nullptr);
}

// The status of the step that failed, kept before a later command (RELEASE UNIT) replaces it.
void IOThreadJob::CaptureFailure()
{
    failStatus = pIo->GetStatus();
    failStatusLong = pIo->GetLongStatus();
    // Only a cancel aborts a wait for the device (paper in the feeder): report the cancel.
    if (failStatusLong == 2023 && pIo->IsDeviceWaitAborted()) {
        failStatus = 159;
        failStatusLong = 2010;
    } else if (failStatusLong == 0) {
        failStatus = 250;
        failStatusLong = 2023;
    }
}

// Counts nothing: callers advance `page`. Above debug level 2 it names this page's raw files and
// deletes any old ones.
void IOThreadJob::CountPage()
{
    if (gdwDebugLevel > 2) {
        std::snprintf(szFront, sizeof szFront, "IORawFront%03u.raw", page);
        std::snprintf(szRear, sizeof szRear, "IORawRear%03u.raw", page);
        DeleteDebugRawFile(szFront);
        if (rearPipe)
            DeleteDebugRawFile(szRear);
    }
}

void IOThreadJob::SendWindow()
{
    // 79 bytes: an 8-byte header, then the window descriptor. Bytes 6 and 7 hold the descriptor's
    // length big-endian: 79 - 8 = 71.
    uint8_t descriptor[79] = {};
    pScanner->GetWindowDescriptor(reinterpret_cast<VL_WindowDescription*>(descriptor + 8));
    descriptor[6] = 0;
    descriptor[7] = 71;
    DbgPrintf(1, "Dump Window Descriptor");
    DbgDump(1, descriptor, sizeof descriptor);
    DbgPrintf(1, "IOThread:Set Window");
    if (!pIo->SetWindow(descriptor, sizeof descriptor))
        Fail(stage);
}

void IOThreadJob::SendTuning()
{
    const uint8_t* inq = InquiryData.bData;
    const bool withOpposite = (inq[128] & 0x10) != 0;
    const JobSettingsSnapshot& s = gJobSettings;
    // Portion 0 uses command 0x95 and portion 1 uses 0x96. Each sends its own tuning length as two
    // big-endian bytes (0x0123 gives 0x01, 0x23). When the inquiry bit is set, the opposite length
    // follows (index 3 for portion 0, 2 for portion 1).
    for (unsigned portion = 0; portion < 2; ++portion) {
        const unsigned opposite = portion == 0 ? 3 : 2;
        uint8_t data[4] = {(uint8_t)(s.wTuneScanLength[portion] >> 8), (uint8_t)s.wTuneScanLength[portion],
                           (uint8_t)(s.wTuneScanLength[opposite] >> 8), (uint8_t)s.wTuneScanLength[opposite]};
        // Qualifier bit 0 is this portion's direction bit. Bit 1 marks that the two portions'
        // directions differ, and only when opposite lengths are sent.
        unsigned short qualifier = s.wTuneScanDirection[portion] & 0x01;
        if (withOpposite && ((s.wTuneScanDirection[0] ^ s.wTuneScanDirection[1]) & 0x01))
            qualifier |= 0x02;
        if (!pIo->Send(data, withOpposite ? 4 : 2, portion == 0 ? 0x95 : 0x96, qualifier))
            Fail(stage);
    }
}

void IOThreadJob::SendUltraSonicAreas()
{
    const JobSettingsSnapshot& s = gJobSettings;
    // One block per sensor. A configured non-empty block is sent as is; otherwise a 4-byte default
    // is sent with the sensor index big-endian, then two zero bytes.
    for (unsigned i = 0; i < bUltraSonicSensorCount; ++i) {
        std::vector<uint8_t> block;
        if (i < s.UltraSonicAreas.size() && !s.UltraSonicAreas[i].empty())
            block = s.UltraSonicAreas[i];
        else
            block = {(uint8_t)(i >> 8), (uint8_t)i, 0, 0};
        if (!pIo->Send(block.data(), (unsigned)block.size(), 0x8C, IoObject::DefaultQualifier))
            Fail(stage);
    }
}

void IOThreadJob::Prepare()
{
    // Stage 0 for every failure in preparation. Messages left from an earlier job are cleared.
    stage = 0;
    dwIoThreadMessage = dwIoThreadMessageLong = 0;
    bIOThreadADFStatus = bLastADFStatus;
    pScanner->GetNewScanParameter(&param);
    // Whole bytes per line, for example 2550 pixels at 24 bits: 61200 >> 3 = 7650.
    bytesPerLine = ((uint32_t)param.PixelNum * param.BitPerPixel) >> 3;
    const unsigned method = param.ScanMethod;
    feeder = method == 1 || method == 4 || method == 5;
    jpeg = param.ScanMode >= 7 && param.ScanMode <= 11;
    rearPipe = pIOPipeRear != nullptr;
    // The caller reads this rear pipe only after the front page; an unlimited page must fit
    // whole however long it runs.
    rearGrowth = rearPipe && pIOPipeRear == pReadPipeRear && blUnlimitScanLength && !blTransferDuplexTwoSide;
    const bool duplexMethod = method == 4 || method == 13;
    // Non-duplex methods get 99, so only the default case applies to them.
    const uint32_t mode = duplexMethod ? DuplexModeThisJob : 99;
    // The feature gives the default, and every duplex case except 2 and 3 turns it off.
    tailDropped = Feature(38);
    switch (mode) {
    case 0:
        readRear = true;
        perSheet = true;
        tailDropped = false;
        break;
    case 1:
        perSheet = doubled = true;
        tailDropped = false;
        break;
    case 2:
    case 3:
        perSheet = doubled = true;
        tailDropped = eopWholeTransfer = true;
        break;
    case 4:
    case 5:
        twoScans = true;
        releaseAfterPair = mode == 5;
        tailDropped = false;
        break;
    default:
        // Methods 5 and 12 read only the rear side, into `pIOBuffer[0]`.
        if (method == 5 || method == 12) {
            readFront = false;
            readRear = true;
        }
        break;
    }
    // Per-sheet jobs count sheets: 5 pages give (5 + 1) / 2 = 3 sheets.
    jobPageCount = perSheet ? (param.byPagesThisJob + 1u) / 2 : param.byPagesThisJob;
    forwardMultifeed = !blContinuousScan && Feature(35);

    const uint8_t* inq = InquiryData.bData;
    bool backgroundDone = false;
    // With feature 14 the background is scanned before any setting is sent; otherwise it is read
    // after the settings.
    if (feeder && Feature(14) && param.byBackgroundLines) {
        DbgPrintf(1, "IOThread: ScanBackground");
        ScanBackgroundToBuffer();
        backgroundDone = true;
    }
    const JobSettingsSnapshot& s = gJobSettings;
    // Imprinter settings go out only when an imprinter is present and entry 0 of the enable table
    // is set. `Run` later sends a zero table on every exit.
    if (pIo->GetImprinterStatus() && s.bImprinterEnable[0]) {
        uint8_t enable[32];
        std::memcpy(enable, s.bImprinterEnable, sizeof enable);
        pIo->ImprinterSend(0x45, sizeof enable, enable);
        // Sends one 32-bit setting in host byte order under sub-code q.
        auto send4 = [](unsigned short q, uint32_t v) {
            uint8_t b[4];
            std::memcpy(b, &v, 4);
            pIo->ImprinterSend(0x44, q, 4, b);
        };
        std::vector<uint8_t> copy;
        if (s.bImprinterEnable[1]) {
            send4(0, s.dwCountInitialValue);
            send4(1, s.dwCountLength);
            send4(2, s.dwCountYPosition);
        }
        if (s.bImprinterEnable[3]) {
            if (!s.DateTimeSymbol.empty()) {
                copy = s.DateTimeSymbol;
                pIo->ImprinterSend(0x43, 1, (unsigned)copy.size(), copy.data());
            }
            send4(4, s.dwDateTimeYPosition);
        }
        if ((s.bImprinterEnable[1] || s.bImprinterEnable[3]) && !s.DigitFont.empty()) {
            copy = s.DigitFont;
            pIo->ImprinterSend(0x43, (unsigned)copy.size(), copy.data());
        }
        if (s.bImprinterEnable[2]) {
            copy = s.PrintOutData;
            pIo->ImprinterSend(0x47, (unsigned)copy.size(), copy.data());
            send4(3, s.dwPrintOutYPosition);
        }
        if (s.bImprinterEnable[4] && !s.PageSettings.empty()) {
            copy = s.PageSettings;
            pIo->ImprinterSend(0x44, 6, (unsigned)copy.size(), copy.data());
        }
    }
    // The window is resent when none was sent yet, or the parameters differ from the last ones
    // sent, or the inquiry bit 0x02 is clear, or feature 16 is on. Any resend forces the gamma
    // table to follow.
    if (!blHadSendScanParameter || std::memcmp(&param, &gFirmwareScanParameter, sizeof param) != 0 ||
        !(inq[50] & 0x02) || Feature(16)) {
        SendWindow();
        blHadSendScanParameter = true;
        gFirmwareScanParameter = param;
        blHadSendGammaTable = false;
    }
    if (feeder && (inq[94] & 0x04))
        SendTuning();
    if (jpeg) {
        // With argument 0x80 the driver sends its own tables. Otherwise it reads the device's
        // tables. Either way `qtables` ends up holding what the JPEG information packets report.
        if (param.CompressionArgument == 0x80) {
            std::memcpy(qtables, bDQT_Y, 64);
            std::memcpy(qtables + 64, bDQT_C, 64);
            uint8_t copy[128];
            std::memcpy(copy, qtables, sizeof copy);
            if (!pIo->Send(copy, sizeof copy, 0x8B, 0x0D0A))
                Fail(stage);
        } else if (!pIo->Read(qtables, sizeof qtables, 0x8B, 0)) {
            Fail(stage);
        }
    }
    if (!Feature(43) && !DoCalibration(&param))
        Fail(stage);
    if ((param.ScanMode == 6 || Feature(17)) && !DoSendYCCMatrix())
        Fail(stage);
    if (!blHadSendGammaTable || blGammaTableChanged || !(inq[50] & 0x04)) {
        DbgPrintf(1, "IOThread:Send Gamma");
        if (!DoSendGammaTable())
            Fail(stage);
        blHadSendGammaTable = true;
    }
    if (feeder && (inq[94] & 0x02)) {
        // The strip colour travels as the qualifier with a single zero data byte.
        uint8_t zero = 0;
        if (!pIo->Send(&zero, 1, 0x97, s.wStripColor))
            Fail(stage);
    }
    // Entry 0 is the on flag, and the 12 coefficients follow it.
    if (s.bConvolution[0]) {
        uint8_t coefficients[12];
        std::memcpy(coefficients, s.bConvolution + 1, sizeof coefficients);
        if (!pIo->Send(coefficients, sizeof coefficients, 0xC3, IoObject::DefaultQualifier))
            Fail(stage);
    }
    if (feeder && (param.ExtScanParam & 0x10) && (inq[133] & 0x04))
        SendUltraSonicAreas();
    if (feeder && !Feature(14) && param.byBackgroundLines) {
        DbgPrintf(1, "IOThread: ReadBackground");
        GetBackgroundToBuffer();
        backgroundDone = true;
    }
    if (feeder) {
        DbgPrintf(1, "IOThread: Counting Padding Values");
        CountingPaddingValues();
        // When the inquiry marks the sides as exchanged (the same bit the de-multiplexing thread
        // checks), method 4 swaps the first and second three padding bytes.
        if ((inq[158] & 0x01) && method == 4) {
            uint8_t front[3];
            std::memcpy(front, bPaddingValues, 3);
            std::memcpy(bPaddingValues, bPaddingValues + 3, 3);
            std::memcpy(bPaddingValues + 3, front, 3);
        }
    }
    // A caller waiting for the background raster of a job that makes none must not wait on.
    if (!backgroundDone)
        MarkBackgroundComplete();
}

void IOThreadJob::StartDeviceScan()
{
    // From the second page on, feature 16 resends the window before each scan. With feature 11 it
    // also calibrates again, unless feature 43 is set.
    if (Feature(16) && page > 1)
        SendWindow();
    if (Feature(16) && Feature(11) && page > 1 && !Feature(43) && !DoCalibration(&param))
        Fail(stage);
    if (Feature(16) && (param.ScanMode == 6 || Feature(17)) && !DoSendYCCMatrix())
        Fail(stage);
    // MICR data is fetched at end of scan only if the device reported it ready at this start.
    micrReady = pIo->IsMicrReady() && bEnableMicr;
    DbgPrintf(1, "IOThread: Reserve Unit");
    if (!pIo->ReserveUnit())
        Fail(stage);
    DbgPrintf(1, "IOThread: Start Scan");
    bool rear;
    // With feature 25 the flag is true unless the job has no page count and batch scan is off.
    // Otherwise the flag follows bit 0x4000, which `EndOfScan` treats as preview mode.
    if (Feature(25))
        rear = jobPageCount != 0 || param.EnableBatchScan == 0;
    else
        rear = (param.ExtScanParam & 0x4000) != 0;
    if (!pIo->StartScan(pScanner->GetQualityMode(), rear))
        Fail(stage);
}

// Bytes of one page as the device streams it. Interleaved sides whose last pair is padded
// come in whole pairs: a page that is not a whole number of blocks ends with a short pair
// that still spans its filler, and asking for less would cut it inside the filler.
int64_t IOThreadJob::PageStreamSize() const
{
    if (!doubled)
        return i64FullImageSize;
    const int64_t block = dwDeDuplexInterlaceSize;
    if (!eopWholeTransfer || block == 0)
        return 2 * i64FullImageSize;
    // Rounds up to whole pairs. With an image size of 10000 and blocks of 4096, that is 3 pairs of
    // 2 x 4096 = 24576 bytes instead of 20000.
    return (i64FullImageSize + block - 1) / block * 2 * block;
}

// First free slot of the skew-angle queue, or -1 when it is full; under csScanningStatus.
int FreeSkewSlot()
{
    // 100 two-byte slots; a slot is free while its first byte is 0xFF.
    for (int slot = 0; slot < 100; ++slot)
        if (bSkewAngle[2 * slot] == 0xFF)
            return slot;
    return -1;
}

// The queue is csScanningStatus's, and so is DoCancel: the angle's READ runs outside the lock,
// so that a cancel never waits for a device command. Only this thread fills slots; the
// tagged-value read that empties them meanwhile only makes room.
void IOThreadJob::ReadSkewAngle(bool continuous)
{
    const char* full = continuous ? "IOThread: SkewAngle buffer full" : "IOThread: Skew Angle buffer full";
    EnterVlCriticalSection(&csScanningStatus);
    const bool room = FreeSkewSlot() >= 0;
    LeaveVlCriticalSection(&csScanningStatus);
    // A full queue drops this angle without any device command.
    if (!room) {
        DbgPrintf(1, "%s", full);
        return;
    }
    uint8_t angle[2] = {0, 0};
    if (!pIo->Read(angle, 2, 0xAD, 4, 0)) {
        // Only a continuous scan fails the job on a failed read; otherwise the angle is lost and
        // the scan goes on.
        if (continuous)
            Fail(stage);
        DbgPrintf(1, "IOThread: read skew angle error");
        return;
    }
    EnterVlCriticalSection(&csScanningStatus);
    // The slot is searched again under the lock. Room can only have grown meanwhile, so a slot is
    // still found.
    const int slot = FreeSkewSlot();
    if (slot >= 0)
        std::memcpy(bSkewAngle + 2 * slot, angle, 2);
    LeaveVlCriticalSection(&csScanningStatus);
}

void IOThreadJob::HandleEndOfPage()
{
    delivered += eopSize;
    DbgPrintf(1, "IOThread: Get EOP size=%d", eopSize);
    uint32_t rounded = eopSize;
    const unsigned mode = param.ScanMode;
    // Modes up to 4 cut the page to whole lines: 10000 bytes at 3000 per line give 9000. Modes 6
    // and 12 cut to whole line pairs: 10000 gives 6000.
    if (mode <= 4 && bytesPerLine)
        rounded = eopSize / bytesPerLine * bytesPerLine;
    else if ((mode == 6 || mode == 12) && bytesPerLine)
        rounded = eopSize / (2 * bytesPerLine) * (2 * bytesPerLine);
    WriteImage(eopWholeTransfer ? transfer : rounded, rounded, true, shift);
    if (blContinuousScan) {
        ContinuousEndOfPage();
    } else {
        if (jpeg)
            WriteJpegInformation();
        WriteEndOfPage();
        // A zero remaining size makes `ReadOneTransfer`'s check stop reading after this page.
        expected = 0;
    }
    // A continuous page end has already passed the rest of the transfer on as the next page's
    // first data and starts the next transfer at the buffer's start: nothing is left to carry.
    if (blR2EOPStyleEnabled && !blContinuousScan) {
        // Example: transfer 65536 with a page end at 40000 keeps 25536 bytes from offset 40000.
        // `ScanPage` sends them only as the first data of a second page of the same scan;
        // otherwise they are dropped.
        shift = eopSize;
        carry = transfer - eopSize;
        DbgPrintf(1, "IOThread: R2 EOP Mark=> Shift from %d size %d", shift, carry);
    }
    transferOk = true;
}

// The device reads back, with data type 0x42, the offsets within the transfer where its pages
// end, 0 after the last; after 64002 the offsets alternate between a page end and the start
// of the next page, the bytes between them being no image. Every page that ends before the
// last end is closed here with its last data and its end-of-page packet; the last end takes
// the usual end-of-page path, which also passes on the bytes after it. An offset outside the
// transfer, or before the data not yet sent, is taken as the nearest bound, so no packet ever
// reaches outside the I/O buffer.
void IOThreadJob::HandleMultipleEndOfPage(uint32_t code)
{
    bool pending = false;  // a page end read back but not sent yet
    uint32_t pendingEnd = 0;
    bool endNext = true;
    // Sends the page that ends at `pendingEnd` from `shift`, with its end-of-page packet, then
    // moves `shift` to the next page's start. `pendingEnd` is never below `shift`, so the size
    // cannot wrap.
    auto closePending = [&](uint32_t nextStart) {
        if (!pending)
            return;
        const uint32_t size = pendingEnd - shift;
        WriteImage(size, size, true, shift);
        delivered += size;
        if (multifeedForwarded && blContinueScanInMultiFeed)
            WriteEndOfPage(187, 3101);
        else
            WriteEndOfPage();
        multifeedForwarded = false;
        ++page;
        CountPage();
        shift = std::max(nextStart, pendingEnd);
        pending = false;
    };
    for (;;) {
        uint8_t value[4] = {};
        if (!pIo->Read(value, 4, 0x42, 0)) {
            CaptureFailure();
            transferOk = false;
            return;
        }
        const uint32_t v = DeviceDWordAt(value);
        // 0 ends the list; the last page end read back stays pending for the usual path.
        if (v == 0)
            break;
        if (v == 0xFF008005u) {
            DbgPrintf(1, "IOThread: Multiple EOP Get multi feed in read image");
            if (blContinueScanInMultiFeed) {
                if (forwardMultifeed) {
                    DbgPrintf(1, "IOThread: Foward multifeed to release uit");
                    multifeedForwarded = true;
                } else {
                    dwIoThreadMessage = 187;
                    dwIoThreadMessageLong = 3101;
                }
                continue;
            }
            multifeedForwarded = true;
            if (forwardMultifeed)
                DbgPrintf(1, "IOThread: Foward multifeed status and virtual set EOP");
            // When forwarded, the page ends here with no further bytes. Otherwise it ends at the
            // pending end, or at the whole transfer when no end was read. The pending page is then
            // not closed separately.
            eopSize = forwardMultifeed ? 0 : (pending ? pendingEnd : transfer) - shift;
            eop = true;
            return;
        }
        // Example with shift 1000 and transfer 8000: an offset of 500 becomes 1000, and 9000
        // becomes 8000.
        const uint32_t at = std::min(std::max(v, shift), transfer);
        // For code 64002 this value is the next page's start. The bytes between the pending end
        // and it are skipped.
        if (!endNext) {
            closePending(at);
            endNext = true;
            continue;
        }
        // Two ends in a row: the earlier one closes with no gap. Trace for 64003 with values 3000,
        // 6000, 0 and shift 0: the first page of 3000 bytes is closed, and `eopSize` becomes 6000
        // - 3000 = 3000, starting at 3000.
        closePending(shift);
        pendingEnd = std::max(at, shift);
        pending = true;
        if (code == 64002)
            endNext = false;
    }
    eopSize = (pending ? pendingEnd : transfer) - shift;
    eop = true;
}

void IOThreadJob::ContinuousEndOfPage()
{
    // Features 12 and 21 release the unit after every page.
    if (Feature(12) || Feature(21)) {
        stage = 3;
        if (!pIo->ReleaseUnit(0))
            Fail(stage);
    }
    DbgPrintf(1, "IOThread: Continuous scan media check ");
    if (!pIo->MediaCheck(0, 1, &bIOThreadADFStatus)) {
        const uint32_t code = pIo->GetLongStatus();
        // A multifeed or skew report that the job continues through becomes a message on the next
        // packet. Any other failure ends the job.
        if (code == 3101 && blContinueScanInMultiFeed) {
            DbgPrintf(1, "IOThread: Continuous scan get multi feed and continue");
            pIo->SetLongStatus(0);
            dwIoThreadMessage = 187;
            dwIoThreadMessageLong = 3101;
        } else if (code == 2033 && blContinueScanInSkewError) {
            DbgPrintf(1, "IOThread: Continuous scan get skew error and continue");
            pIo->SetLongStatus(0);
            dwIoThreadMessage = 253;
            dwIoThreadMessageLong = 2033;
        } else {
            Fail(stage);
        }
    }
    if (InquiryData.bData[157] & 0x08) {
        DbgPrintf(1, "IOThread: Continuous scan Get skew angle");
        ReadSkewAngle(true);
    }
    if (jpeg)
        WriteJpegInformation();
    if (micrReady)
        WriteMicr();
    // The end-of-page packet goes before the tail, so the tail opens the next page.
    WriteEndOfPage();
    if (!tailDropped) {
        // Example: transfer 65536, shift 0 and `eopSize` 40000 pass 25536 bytes from offset 40000
        // as the next page's first data.
        const uint32_t start = std::min(transfer, shift + eopSize);
        const uint32_t size = transfer - start;
        WriteImage(size, size, false, start);
    }
    // Paper in the feeder: wait for pipe room, count the next page, and restart the scan where
    // each page was released.
    if (bIOThreadADFStatus & 0x01) {
        DbgPrintf(1, "IOThread: Continuous scan in EOP Wait Pipe");
        if (pIOPipe->IsHighUsage())
            pIOPipe->WaitToLowUsage();
        ++page;
        CountPage();
        // A cancel that ended the wait feeds no further sheet; the read loop then stops.
        if ((Feature(12) || Feature(21)) && !CancelRaised()) {
            stage = 1;
            if (Feature(16)) {
                DbgPrintf(1, "IOThread: continuous scan simulate Set Window");
                SendWindow();
            }
            if (Feature(16) && Feature(11) && !Feature(43) && !DoCalibration(&param))
                Fail(stage);
            if (Feature(16) && (param.ScanMode == 6 || Feature(17)) && !DoSendYCCMatrix())
                Fail(stage);
            micrReady = pIo->IsMicrReady() && bEnableMicr;
            if (!pIo->ReserveUnit() ||
                !pIo->StartScan(pScanner->GetQualityMode(), (param.ExtScanParam & 0x4000) != 0))
                Fail(stage);
            // The next sheet's reading counts as stage 2 again.
            stage = 2;
        }
    }
    // The next transfer is read to the start of the I/O buffer; a multiple end of page may
    // have moved the shift into this one.
    shift = 0;
    eop = false;
}

// One transfer; false when reading stops for this scan.
bool IOThreadJob::ReadOneTransfer()
{
    // Only fixed-length pages count down. Continuous, unlimited and JPEG pages end at the device's
    // page end.
    const bool counting = !(blContinuousScan || blUnlimitScanLength || jpeg);
    transfer = dwDefaultIOSize;
    if (counting) {
        // Example: 100000 bytes expected and an I/O size of 65536 give 65536, then 34464, then 0.
        // A transfer of 0 ends the page with no bytes.
        transfer = (uint32_t)std::min<int64_t>(transfer, std::max<int64_t>(expected, 0));
        expected -= transfer;
    }
    DbgPrintf(1, "IOThread: Read image %d Bytes remain %lld bytes", transfer, (long long)expected);
    eop = false;
    transferOk = true;
    bool readData = false;
    if (transfer == 0) {
        eopSize = 0;
        eop = true;
    } else {
        unsigned got = 0;
        uint8_t* front = readFront ? pIOBuffer[0] : nullptr;
        // When both sides are read, the rear goes to the second buffer; when only the rear is
        // read, it goes to the first.
        uint8_t* rear = readRear ? (readFront ? pIOBuffer[1] : pIOBuffer[0]) : nullptr;
        if (pIo->ReadImage(front, rear, transfer, 0, &got)) {
            readData = true;
        } else {
            const uint32_t code = pIo->GetLongStatus();
            switch (code) {
            // The page ended inside the transfer after `got` bytes, clamped to the transfer.
            case 2022:
            case 64001:
                DbgPrintf(1, code == 2022 ? "IOThread: Set EOP for get EOP" : "IOThread: Get SOP");
                pIo->SetLongStatus(0);
                eopSize = std::min(got, transfer);
                eop = true;
                break;
            case 64002:
            case 64003:
                DbgPrintf(1, "IOThread: Get Multiple EOP");
                pIo->SetLongStatus(0);
                HandleMultipleEndOfPage(code);
                break;
            // Page end together with a multifeed.
            case 2027:
                DbgPrintf(1, "IOThread: Get EOP with multi feed in read image");
                if (blContinueScanInMultiFeed) {
                    // The bytes after the device's page end are no part of the page.
                    pIo->SetLongStatus(0);
                    eopSize = std::min(got, transfer);
                    eop = true;
                    if (forwardMultifeed) {
                        DbgPrintf(1, "IOThread: Foward multifeed to release uit");
                        multifeedForwarded = true;
                    } else {
                        DbgPrintf(1, "IOThread: set multi feed message");
                        dwIoThreadMessage = 187;
                        dwIoThreadMessageLong = 3101;
                    }
                } else {
                    multifeedForwarded = true;
                    if (forwardMultifeed) {
                        DbgPrintf(1, "IOThread: Foward multifeed status and virtual set EOP");
                        eopSize = std::min(got, transfer);
                        eop = true;
                    } else {
                        transferOk = false;
                    }
                }
                break;
            // Multifeed with no page end. When the job continues through it, the whole transfer is
            // passed on as data.
            case 3101:
                DbgPrintf(1, "IOThread: Get multi feed in read image");
                if (blContinueScanInMultiFeed) {
                    pIo->SetLongStatus(0);
                    readData = true;
                    if (forwardMultifeed) {
                        DbgPrintf(1, "IOThread: Foward multifeed to release uit");
                        multifeedForwarded = true;
                    } else {
                        DbgPrintf(1, "IOThread: set multi feed message");
                        dwIoThreadMessage = 187;
                        dwIoThreadMessageLong = 3101;
                    }
                } else if (forwardMultifeed) {
                    DbgPrintf(1, "IOThread: Foward multifeed status and virtual set EOP");
                    multifeedForwarded = true;
                    eopSize = 0;
                    eop = true;
                } else {
                    transferOk = false;
                }
                break;
            case 2033:
                DbgPrintf(1, "IOThread: Get skew error in read image");
                if (blContinueScanInSkewError) {
                    pIo->SetLongStatus(0);
                    readData = true;
                    DbgPrintf(1, "IOThread: set skew error message");
                    dwIoThreadMessage = 253;
                    dwIoThreadMessageLong = 2033;
                } else {
                    skewFailure = true;
                    transferOk = false;
                }
                break;
            default:
                transferOk = false;
                break;
            }
        }
    }
    if (!transferOk)
        CaptureFailure();
    if (eop) {
        HandleEndOfPage();
    } else if (readData) {
        // Only a counted page marks its last packet this way. Other pages mark theirs in
        // `HandleEndOfPage`.
        WriteImage(transfer, transfer, counting && expected <= 0, shift);
        delivered += transfer;
        DbgPrintf(1, "IOThread: get image OK");
    } else if (!transferOk) {
        // A header-only failure packet. A forwarded multifeed reports the multifeed pair instead
        // of the step's status.
        if (multifeedForwarded)
            WriteSimple(PIPE_PACKET_IMAGE, 187, 3101);
        else
            WriteSimple(PIPE_PACKET_IMAGE, failStatus, failStatusLong);
        DbgPrintf(1, "IOThread: get error %d (Endorser error=%d)", (int)failStatusLong, pIo->IsEndorserError());
    }

    // The stop decision reads the cancel flag and the caller's ending page under the same lock
    // that `DoCancel` takes.
    EnterVlCriticalSection(&csScanningStatus);
    bool goOn = true;
    // In a continuous scan, ADF status bit 0 clear means no paper, and reading stops.
    if (blContinuousScan && !(bIOThreadADFStatus & 0x01)) {
        DbgPrintf(1, "IOThread: Continuous scan no paper");
        goOn = false;
    } else if (blCancelFlag) {
        cancelled = true;
        DbgPrintf(1, "IOThread: Remaining size=%lld *User Cancel", (long long)expected);
        // After a cancel, reading goes on only with feature 47, bytes still expected and an
        // endorser status, so the full image is read.
        goOn = Feature(47) && expected > 0 && bEndorserStatus;
    } else if (expected <= 0 && !blContinuousScan) {
        DbgPrintf(1, "IOThread: Remaining size=0");
        goOn = false;
    } else if (transferOk) {
        if (dwAPEndingPage != 0) {
            // Per-sheet jobs count sheets, so the requested page becomes its sheet: page 5 gives
            // sheet 3.
            if (perSheet)
                dwAPEndingPage = (dwAPEndingPage + 1) / 2;
            // The caller may cut its own page short, but not a front page whose rear page is
            // still to come from this scan: that rear page would come short yet be reported whole.
            const bool rearFollows = (perSheet && !blTransferDuplexTwoSide) || (twoScans && page % 2 == 1);
            if (dwAPEndingPage == page && !rearFollows) {
                DbgPrintf(1, "IOThread: AP end current scanning page (page %d)", page);
                goOn = false;
            }
            // The request is consumed after one check, whether or not it matched.
            dwAPEndingPage = 0;
        }
    } else {
        cancelled = true;
        // The device's cancel status. With feature 47 and an endorser it becomes a software cancel
        // and reading goes on as if the transfer succeeded.
        if (failStatusLong == 2010) {
            if (Feature(47) && bEndorserStatus) {
                DbgPrintf(1, "IOThread: *user press HW cancel and need read full image size");
                blCancelFlag = true;
                pIo->SetLongStatus(0);
                transferOk = true;
            } else {
                DbgPrintf(1, "IOThread: *user press HW cancel");
                goOn = false;
            }
        } else {
            DbgPrintf(1, "IOThread: *IoErrorCancel");
            ioErrorCancel = true;
            goOn = false;
        }
        if (!goOn)
            DbgPrintf(1, "IOThread: Remaining size=%lld *IoErrorCancel", (long long)expected);
    }
    LeaveVlCriticalSection(&csScanningStatus);
    return goOn;
}

void IOThreadJob::ReadLoop()
{
    while (ReadOneTransfer()) {
    }
}

// End of one scan; true when the job goes on with another.
bool IOThreadJob::EndOfScan()
{
    stage = 3;
    const tagScanParameter& p = param;
    const unsigned method = p.ScanMethod;
    // In a two-scan job, an odd page is the first of its pair.
    const bool odd = page % 2 == 1;
    const char* reason = nullptr;
    char errorReason[64];
    if (!feeder) {
        reason = "Not ADF mode";
    } else if (multifeedForwarded && !blContinueScanInMultiFeed) {
        reason = "Stop for Multi feed";
    } else if (!transferOk) {
        std::snprintf(errorReason, sizeof errorReason, "Have Error (Endorser error=%d)", pIo->IsEndorserError());
        reason = errorReason;
    } else if (cancelled) {
        reason = "(User/IoError) Cancel";
    } else if (p.EnableBatchScan == 0 && (!twoScans || !odd)) {
        reason = "single page mode";
    } else if ((p.ExtScanParam & 0x4000) && !((method == 13 || method == 4) && odd)) {
        reason = "preview mode";
    } else if (page == jobPageCount) {
        reason = "till max scan count";
    } else if (blContinuousScan) {
        reason = "Continuous scan end job";
    }
    bool goesOn = reason == nullptr;
    bool scanFailed = !transferOk || (multifeedForwarded && !blContinueScanInMultiFeed);

    // No release here when a continuous scan released after each page, or after the first page of
    // a mode-5 pair.
    const bool skip = goesOn && ((blContinuousScan && (Feature(12) || Feature(21))) ||
                                 (twoScans && releaseAfterPair && odd));
    if (!skip) {
        unsigned mode;
        // Release mode: 0 with feature 41. An endorser failure uses the scanner's level. A cancel
        // with feature 48 and an endorser gives 3. Other cancels and preview give 1. Otherwise 0.
        if (Feature(41)) {
            mode = 0;
        } else if (!transferOk && pIo->IsEndorserError()) {
            mode = pScanner->GetEndorserErrorCancelLevel();
            DbgPrintf(1, "get endorser cancel level %d", mode);
        } else {
            EnterVlCriticalSection(&csScanningStatus);
            if (blCancelFlag && Feature(48) && !ioErrorCancel && bEndorserStatus)
                mode = 3;
            else if ((cancelled && !ioErrorCancel) || (p.ExtScanParam & 0x4000))
                mode = 1;
            else
                mode = 0;
            LeaveVlCriticalSection(&csScanningStatus);
        }
        DbgPrintf(1, "IOThread: Release unit Control link = %d", mode);
        // True when the step's long status was a multifeed or a skew. The scan then either carries
        // a message or fails with that event instead of the step's status.
        auto deviceEvent = [&](const char* multifeedLog, const char* skewLog) {
            const uint32_t code = pIo->GetLongStatus();
            if (code == 3101) {
                DbgPrintf(1, "%s", multifeedLog);
                if (blContinueScanInMultiFeed) {
                    dwIoThreadMessage = 187;
                    dwIoThreadMessageLong = 3101;
                } else {
                    DbgPrintf(1, "IOThread: treat multi feed as error");
                    multifeedForwarded = true;
                    goesOn = false;
                    scanFailed = releaseFailed = true;
                }
                return true;
            }
            if (code == 2033) {
                DbgPrintf(1, "%s", skewLog);
                if (blContinueScanInSkewError) {
                    DbgPrintf(1, "IOThread: set skew message");
                    dwIoThreadMessage = 253;
                    dwIoThreadMessageLong = 2033;
                } else {
                    DbgPrintf(1, "IOThread: treat skew as error");
                    goesOn = false;
                    skewFailure = true;
                    scanFailed = releaseFailed = true;
                }
                return true;
            }
            return false;
        };
        // Any other failure leaves the feeder's state unknown (after a torn transfer every
        // later command fails too): the scan fails with the step's status rather than ending
        // the job as if the feeder were empty.
        auto stepFailed = [&](const char* skewLog) {
            if (deviceEvent("IOThread: Get multi feed in Release unit", skewLog))
                return;
            if (!scanFailed)
                CaptureFailure();
            goesOn = false;
            scanFailed = releaseFailed = true;
        };
        if (!pIo->ReleaseUnit((unsigned char)mode))
            stepFailed("IOThread: Get skew in Release unit");
        bool check;
        // After the first page of a pair, the ADF status is kept and checked only with feature 22.
        // Otherwise it is cleared first, so a skipped check ends the job as "No paper in ADF".
        if (twoScans && odd) {
            check = Feature(22);
        } else {
            bIOThreadADFStatus = 0;
            check = Feature(22) || goesOn;
        }
        if (check && !pIo->MediaCheck(0, 1, &bIOThreadADFStatus)) {
            DbgPrintf(1, "IOThread: Get error in Media Check");
            stepFailed("IOThread: Get skew in Media Check");
        }
    }
    if (InquiryData.bData[157] & 0x08) {
        DbgPrintf(1, "IOThread: Get skew angle");
        ReadSkewAngle(false);
    }
    if (releaseFailed) {
        reason = "Have Error (After Release/MediaCheck)";
        goesOn = false;
    } else if (goesOn && !(bIOThreadADFStatus & 0x01)) {
        reason = "No paper in ADF";
        goesOn = false;
    }
    if (!goesOn)
        DbgPrintf(1, "IOTHREAD: Do End Job , Reason=%s", reason ? reason : "");

    const bool endJob = !goesOn;
    cancelPacketSent = false;
    // A user cancel is reported once, on a header-only image packet that also carries the
    // end-of-job mark.
    if (cancelled && !ioErrorCancel) {
        WriteSimple(PIPE_PACKET_IMAGE, 159, 2010, endJob);
        cancelPacketSent = true;
    }
    // The read loop already sent the end-of-page packet when it saw the device's page end.
    if (!eop)
        WriteEndOfPage();
    if (micrReady && !cancelled && !scanFailed)
        WriteMicr();
    T_PIPE_PACKET h{};
    h.type = PIPE_PACKET_RELEASE_UNIT;
    AttachMessage(h);
    // Status priority: a stopping multifeed, then a stopping skew, then the failed step's status.
    if (scanFailed) {
        if (multifeedForwarded && !blContinueScanInMultiFeed) {
            h.dwStatus = 187;
            h.dwStatusLong = 3101;
        } else if (skewFailure && !blContinueScanInSkewError) {
            h.dwStatus = 253;
            h.dwStatusLong = 2033;
        } else {
            h.dwStatus = failStatus;
            h.dwStatusLong = failStatusLong;
        }
    } else if (multifeedForwarded && blContinueScanInMultiFeed) {
        h.dwMessageStatus = 187;
        h.dwMessageStatusLong = 3101;
        // A continued multifeed is a message; a cancel in the same scan is also its status.
        if (cancelPacketSent) {
            h.dwStatus = 159;
            h.dwStatusLong = 2010;
        }
    }
    h.blEndJob = endJob ? 1 : 0;
    Write(h, nullptr, nullptr);
    return goesOn;
}

void IOThreadJob::ScanPage()
{
    ++page;
    stage = 1;
    CountPage();
    DbgPrintf(1, "IOThread: Wait Pipe");
    // Waits until the pipe's usage falls before a new page is read.
    if (pIOPipe->IsHighUsage())
        pIOPipe->WaitToLowUsage();
    const bool evenOfPair = twoScans && page % 2 == 0;
    transferOk = true;
    eop = false;
    multifeedForwarded = false;
    skewFailure = false;
    releaseFailed = false;
    // The second page of a pair reads on in the scan the first page started, with no reserve or
    // start.
    if (!evenOfPair) {
        // A cancel that came while we waited feeds no further sheet.
        if (CancelRaised()) {
            cancelled = true;
            DbgPrintf(1, "IOThread: Remaining size=%lld *User Cancel", (long long)i64FullImageSize);
            WriteSimple(PIPE_PACKET_IMAGE, 159, 2010, true);
            WriteEndOfPage();
            T_PIPE_PACKET h{};
            h.type = PIPE_PACKET_RELEASE_UNIT;
            h.blEndJob = 1;
            AttachMessage(h);
            Write(h, nullptr, nullptr);
            DbgPrintf(1, "IOTHREAD: Do End Job , Reason=%s", "(User/IoError) Cancel");
            throw CancelledBeforeScan{};
        }
        StartDeviceScan();
    }
    stage = 2;
    // The second page of a pair reads exactly as many bytes as the first delivered.
    if (jpeg)
        expected = kJpegExpected;
    else if (evenOfPair)
        expected = (int64_t)oddDelivered;
    else
        expected = PageStreamSize();
    // The bytes after a page end open the next page only when that page comes from the same
    // SCAN; a sheet fed by a SCAN of its own starts with the device's first transfer.
    if (blR2EOPStyleEnabled && carry != 0 && evenOfPair) {
        DbgPrintf(1, "IOThread: R2 EOP Mark=> put last result in first block , from shift %d size %d", shift, carry);
        expected -= carry;
        DbgPrintf(1, "IOThread: Remain %lld bytes", (long long)expected);
        T_PIPE_PACKET h{};
        h.type = PIPE_PACKET_IMAGE;
        h.dwSize = h.dwEffectiveSize = carry;
        AttachMessage(h);
        Write(h, pIOBuffer[0] + shift, nullptr);
        delivered = carry;
    } else {
        delivered = 0;
    }
    // Every page starts reading at the buffer's start.
    shift = carry = 0;
    ReadLoop();
    if (twoScans && page % 2 == 1)
        oddDelivered = delivered;
}

void IOThreadJob::FailurePath(int failedStage)
{
    if (failStatusLong == 0)
        CaptureFailure();
    DbgPrintf(1, "IOTHREAD: Get Exception stage %d", failedStage);
    DbgPrintf(1, "IOTHREAD: Get Exception stage Scanning Withdraw paper");
    // Release mode 1 is always sent; its result is not checked, since the job ends anyway.
    pIo->ReleaseUnit(1);
    // A cancel seen at any point reports the cancel pair instead of the step's status.
    const bool userCancel = cancelled || CancelRaised();
    T_PIPE_PACKET h{};
    h.type = PIPE_PACKET_IMAGE;
    h.dwStatus = userCancel ? 159 : failStatus;
    h.dwStatusLong = userCancel ? 2010 : failStatusLong;
    h.bADFStatus = bIOThreadADFStatus;
    bool ok = pIOPipe->Write(sizeof h, &h);
    std::memset(&h, 0, sizeof h);
    h.type = PIPE_PACKET_END_OF_PAGE;
    // Each later packet is written only while the earlier one went through. The page count is
    // raised in every case.
    ok = ok && pIOPipe->Write(sizeof h, &h);
    pIOPipe->IncreasePageCount();
    h.type = PIPE_PACKET_RELEASE_UNIT;
    h.blEndJob = 1;
    if (ok)
        pIOPipe->Write(sizeof h, &h);
    // The background side ends with the same status pair as the pipe.
    EndBackgroundWithFailure(userCancel ? 159 : failStatus, userCancel ? 2010 : failStatusLong);
}

void IOThreadJob::Run()
{
    try {
        Prepare();
        for (;;) {
            ScanPage();
            if (!EndOfScan())
                break;
        }
    } catch (const IOThreadStage& failure) {
        FailurePath(failure.stage);
    } catch (const CancelledBeforeScan&) {
    }
    const JobSettingsSnapshot& s = gJobSettings;
    // Every way out of the job, failure and cancel included, clears the imprinter's enable table.
    if (pIo->GetImprinterStatus() && s.bImprinterEnable[0]) {
        uint8_t zeros[32] = {};
        pIo->ImprinterSend(0x45, sizeof zeros, zeros);
    }
}

}

void* IOThread(void*)
{
    const unsigned long self = GetCurrentVlThreadId();
    DbgNewThread(self);
    IOThreadJob job;
    job.Run();
    // Closing the pipes after `Run` ends any wait of the reading thread on bytes that will never
    // come.
    ClosePipes({pIOPipe, pIOPipeRear});
    DbgDelThread(self);
    return nullptr;
}
