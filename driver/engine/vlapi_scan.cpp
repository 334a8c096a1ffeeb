// Exported scan job functions of kelvadrv (scan parameter, job and page control, cancel,
// read entry points, the settings the I/O thread sends at job start) and the job state they
// own: job start, page start, page end and job end run here on the caller's thread.
#include "vlapi_scan.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "CExtPipe.h"
#include "CImageProcess.h"
#include "CScanner.h"
#include "DeDuplexThread.h"
#include "DriverState.h"
#include "IOThread.h"
#include "ImageProcess2Thread.h"
#include "ImageProcessListString.h"
#include "ImageProcessThread.h"
#include "IoObject.h"
#include "JpegDecodeThread.h"
#include "LastingObject.h"
#include "NvmRecord.h"
#include "ScanInitial.h"
#include "VLJFIFWriter.h"
#include "VlDrvByteOrder.h"
#include "dbg.h"
#include "vlapi_background.h"
#include "vlapi_guard.h"
#include "vlapi_readscan.h"

tagScanParameter gSaveScanParameter;
tagScanParameter gNewScanParameter;
tagScanParameter gFirmwareScanParameter;

std::atomic<bool> blAPJobWorking{false};
bool blThreadScanning = false;
uint32_t dwScanningPage = 0;
uint32_t dwAPEndingPage = 0;
bool blCancelFlag = false;
uint8_t bSkewAngle[200];
VlCriticalSection csScanningStatus = VL_STATIC_CRITICAL_SECTION;

bool blScanFromMemory = false;
std::atomic<uint8_t> bLastADFStatus{0};
uint8_t bDuplexNextADFStatus = 0;
bool blStopScanHasMessage = false;
bool blStopScanForwardDuplexCode = false;
bool blStopScanForwardDuplexMessage = false;
uint32_t dwStopScanForwardDupelxCode = 0;
uint32_t dwStopScanForwardDuplexCodeLong = 0;
bool blHadSendScanParameter = false;
bool blHadSendGammaTable = false;

bool blContinuousScan = false;
bool blContinueScanInMultiFeed = false;
bool blContinueScanInSkewError = false;
bool blUnlimitScanLength = false;
bool blScanJpegModes = false;
bool blR2EOPStyleEnabled = false;
bool blDuplex = false;
bool blDeMuxDuplex = false;
bool blTransferDuplexTwoSide = false;
bool blScanRearByDuplex = false;
uint32_t DuplexModeThisJob = 0;
uint32_t dwNewBytesPerLine = 0;
uint32_t dwBytesPerLine = 0;
uint32_t dwDeDuplexInterlaceSize = 0;
uint32_t dwBatchScanCachePageLow = 0;
uint32_t dwBatchScanCachePageHigh = 0;
int64_t i64BatchScanDisableThreshold = 0;
int64_t i64FullImageSize = 0;
uint32_t dwScanBufferSize = 0;
uint32_t dwMinTransferSize = 0;
uint32_t dwDefaultIOSize = 0;

uint8_t* pAllocBuffer = nullptr;
uint8_t* pIOBuffer[2] = {nullptr, nullptr};
uint8_t* pImageBuffer[4] = {nullptr, nullptr, nullptr, nullptr};
uint8_t* pImage2Buffer[4] = {nullptr, nullptr, nullptr, nullptr};
CImageProcess* pImageProcessObj = nullptr;
CImageProcess* pImageProcessRearObj = nullptr;
CExtPipe* pIOPipe = nullptr;
CExtPipe* pIOPipeRear = nullptr;
CExtPipe* pDeDuplexOutputPipe = nullptr;
CExtPipe* pDeDuplexOutputPipeRear = nullptr;
CExtPipe* pImageInputPipe = nullptr;
CExtPipe* pImageInputPipeRear = nullptr;
CExtPipe* pImageOutputPipe = nullptr;
CExtPipe* pImageOutputPipeRear = nullptr;
CExtPipe* pImage2InputPipe = nullptr;
CExtPipe* pImage2OutputPipe = nullptr;
CExtPipe* pJpegDecodeInputPipe = nullptr;
CExtPipe* pJpegDecodeOutputPipe = nullptr;
CExtPipe* pReadPipe = nullptr;
CExtPipe* pReadPipeRear = nullptr;
CExtPipe* PipeCreated[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
VlThread threadIO = 0;
VlThread threadDeMux = 0;
VlThread threadImageProcess = 0;
VlThread threadImageProcess2 = 0;
VlThread threadJpegDecode = 0;

uint8_t bIOThreadADFStatus = 0;
uint32_t dwIoThreadMessage = 0;
uint32_t dwIoThreadMessageLong = 0;
uint8_t bEnableMicr = 0;

uint16_t wStripColor = 0;
uint8_t bD2ASICSend2DConvolutionData[13];
tagBatchScanParameter gBatchScanParameter;
uint8_t DriverParameterImprinter_Enable[32];
uint8_t* pDriverParameterImprinter_SendDigitFont = nullptr;
uint8_t* pDriverParameterImprinter_SendDateTimeSymbolData = nullptr;
uint8_t* pImprinterPrintOutDataBuffer = nullptr;
uint8_t* pDriverParameterImprinter_PageSettingParameter = nullptr;
uint32_t dwImprinterSendDigitFontSize = 0;
uint32_t dwImprinterSendDateTimeSymbolSize = 0;
uint32_t dwImprinterPrintOutDataSize = 0;
uint16_t wDriverParameterImprinter_PageSettingparameter_Num = 0;
uint32_t dwImprinterCountInitialValue = 0;
uint32_t dwImprinterCountLength = 0;
uint32_t dwImprinterCountYPosition = 0;
uint32_t dwImprinterPrintOutYPosition = 0;
uint32_t dwImprinterDateTimeYPosition = 0;
JobSettingsSnapshot& gJobSettings = LastingObject<JobSettingsSnapshot>();

VlMutex mutexBackgroundVars = VL_STATIC_MUTEX;
VlCondition condBackgroundComplete = VL_STATIC_CONDITION;

namespace {

constexpr int64_t kPageSizeCap = 150000000000LL;
constexpr int64_t kUnlimitedPageSize = 0x400000;

bool ProfileHas(unsigned n) { return pScanner && pScanner->GetFeature(DF(n)); }

// Under csScanningStatus: a job runs from the start of StartJob to the end of EndJob, the
// span in which a cancel reaches it (before its first page too) and its pipes exist.
bool blJobRunning = false;
// Under csScanningStatus: the caller announced its next job (StartScanJob) and it has not
// started yet: a cancel now is that job's, which then starts cancelled.
bool blJobAnnounced = false;
// Under csScanningStatus: the caller's current job, counted. The count moves on where a job
// ends and where the caller announces a job or gives one up, so that an ending call that
// waited for another thread can tell whether the job it cancelled is still the current one.
uint64_t guJobNumber = 0;

// The cancel an ending call of this thread raised while another thread was inside the job's
// calls: the job it was meant for, and whether a job (running or announced) was there.
struct EndingCancel {
    uint64_t job = 0;
    bool reached = false;
};
thread_local EndingCancel tlsEndingCancel;

// Under csScanningStatus: raises the job's cancel and ends the device's wait for paper, which
// otherwise holds the job until paper comes; with the pipes cancelled no writer of the job
// waits for room past it and so, once the writers are gone, no reader waits either.
void RaiseCancelLocked(bool cancelPipes)
{
    blCancelFlag = true;
    if (pIo)
        pIo->AbortDeviceWait();
    if (cancelPipes)
        for (CExtPipe* pipe : PipeCreated)
            if (pipe)
                pipe->Cancel();
}

// Raises the cancel of the current job (running or announced), or only of the job numbered
// `only` when it is given and current, and names the job it was meant for; false when it
// reached none. A waiting caller of the background learns of the cancel at once.
bool RaiseJobCancel(uint64_t* job, const uint64_t* only)
{
    EnterVlCriticalSection(&csScanningStatus);
    const bool mine = !only || *only == guJobNumber;
    const bool running = mine && blJobRunning;
    const bool reached = running || (mine && blJobAnnounced);
    if (running)
        RaiseCancelLocked(true);
    else if (reached)
        blCancelFlag = true;
    if (job)
        *job = guJobNumber;
    LeaveVlCriticalSection(&csScanningStatus);
    if (running)
        WakeBackgroundWaiter();
    return reached;
}

// An ending call that waited finds the job it cancelled over, or still only announced: that
// job's end (or giving it up) was the call's whole work. It reports the cancel that reached
// the job, as its own end of the job would.
int EndWaitedJob(const char* call, WaitedJob job)
{
    int result = 1;
    if (job != WaitedJob::Gone) {
        SetDriverStatus(159, 2010);
        result = 0;
    }
    DbgPrintf(1, "%s: the job it cancelled has ended", call);
    DbgPrintf(1, "<= %s ret=%d", call, result);
    return result;
}

bool IsFeederMethod(unsigned method) { return method == 1 || method == 4 || method == 5; }

uint32_t BytesPerLine(const tagScanParameter& p) { return (uint32_t)p.BitPerPixel * p.PixelNum / 8; }

int64_t LineCount(const tagScanParameter& p) { return (int64_t)p.HiWordLineNum * 65536 + p.LineNum; }

void LogScanParameter(const char* who, const tagScanParameter& p)
{
    DbgPrintf(1, "%s.ScanParameter.Left = %i", who, p.Left);
    DbgPrintf(1, "%s.ScanParameter.Top = %i", who, p.Top);
    DbgPrintf(1, "%s.ScanParameter.Width = %i", who, p.Width);
    DbgPrintf(1, "%s.ScanParameter.Length = %i", who, p.Length);
    DbgPrintf(1, "%s.ScanParameter.PixelNum = %i", who, p.PixelNum);
    DbgPrintf(1, "%s.ScanParameter.LineNum = %i", who, p.LineNum);
    DbgPrintf(1, "%s.ScanParameter.ScanMode = %i", who, p.ScanMode);
    DbgPrintf(1, "%s.ScanParameter.ScanMethod = %i", who, p.ScanMethod);
    DbgPrintf(1, "%s.ScanParameter.BitPerPixel = %i", who, p.BitPerPixel);
    DbgPrintf(1, "%s.ScanParameter.ScanSpeed = %i", who, p.ScanSpeed);
    DbgPrintf(1, "%s.ScanParameter.Contrast = %i", who, p.Contrast);
    DbgPrintf(1, "%s.ScanParameter.Brightness = %i", who, p.Brightness);
    DbgPrintf(1, "%s.ScanParameter.HTPatternNo = %i", who, p.HTPatternNo);
    DbgPrintf(1, "%s.ScanParameter.Highlight = %i", who, p.Highlight);
    DbgPrintf(1, "%s.ScanParameter.Shadow = %i", who, p.Shadow);
    DbgPrintf(1, "%s.ScanParameter.ColorFilter = %i", who, p.ColorFilter);
    DbgPrintf(1, "%s.ScanParameter.Invert = %i", who, p.Invert);
    DbgPrintf(1, "%s.ScanParameter.IntelligentMultiFeedStyle = %i", who, p.IntelligentMultiFeedStyle);
    DbgPrintf(1, "%s.ScanParameter.ExtScanParam = 0x%X", who, p.ExtScanParam);
    DbgPrintf(1, "%s.ScanParameter.RExposure = %i", who, p.RExposure);
    DbgPrintf(1, "%s.ScanParameter.GExposure = %i", who, p.GExposure);
    DbgPrintf(1, "%s.ScanParameter.BExposure = %i", who, p.BExposure);
    DbgPrintf(1, "%s.ScanParameter.XRes = %i", who, p.XRes);
    DbgPrintf(1, "%s.ScanParameter.YRes = %i", who, p.YRes);
    DbgPrintf(1, "%s.ScanParameter.RGain = %i", who, p.RGain);
    DbgPrintf(1, "%s.ScanParameter.GGain = %i", who, p.GGain);
    DbgPrintf(1, "%s.ScanParameter.BGain = %i", who, p.BGain);
    DbgPrintf(1, "%s.ScanParameter.lensPosition = %i", who, p.lensPosition);
    DbgPrintf(1, "%s.ScanParameter.byBackgroundLines = %i", who, p.byBackgroundLines);
    DbgPrintf(1, "%s.ScanParameter.byPagesThisJob = %i", who, p.byPagesThisJob);
    DbgPrintf(1, "%s.ScanParameter.MaxPaperScan = %i", who, p.byPagesThisJob);
    DbgPrintf(1, "%s.ScanParameter.CompressionArgument = %i", who, p.CompressionArgument);
    DbgPrintf(1, "%s.ScanParameter.HiWordLength = %i", who, p.HiWordLength);
    DbgPrintf(1, "%s.ScanParameter.HiWordLineNum = %i", who, p.HiWordLineNum);
    DbgPrintf(1, "%s.ScanParameter.UltraSonicIntension = %i", who, p.UltraSonicIntension);
    DbgPrintf(1, "%s.ScanParameter.ExtScanParam2 = 0x%0X", who, p.ExtScanParam2);
    DbgPrintf(1, "%s.ScanParameter.EnableBatchScan = %i", who, p.EnableBatchScan);
    DbgPrintf(1, "%s.ScanParameter.wPaperLength = %i", who, p.wPaperLength);
    DbgPrintf(1, "%s.ScanParameter.ExtIndex = %i", who, p.ExtIndex);
    DbgPrintf(1, "%s.ScanParameter.ExtSize = %i", who, p.ExtSize);
}

// Reads one packet header; false when the pipe's backing file failed.
bool ReadHeader(CExtPipe* pipe, T_PIPE_PACKET& header)
{
    std::memset(&header, 0, sizeof header);
    return pipe && pipe->Read(sizeof header, &header);
}

void LogPacket(const T_PIPE_PACKET& header)
{
    DbgPrintf(1, " Get Packet type=%d ", header.type);
    DbgPrintf(1, " Get Packet dwSize=%d ", header.dwSize);
    DbgPrintf(1, " Get Packet bADFStatus=%d ", header.bADFStatus);
    DbgPrintf(1, " Get Packet dwStatusLong=%d ", header.dwStatusLong);
    DbgPrintf(1, " Get Packet dwMessageStatusLong=%d ", header.dwMessageStatusLong);
}

bool HasRearTwin() { return pReadPipeRear && pReadPipeRear != pReadPipe; }

// The pair a broken job pipe stands for.
void BrokenPipePair(CExtPipe* pipe, uint32_t& shortStatus, uint32_t& longStatus)
{
    const bool cancelled = pipe && pipe->IsCancelled();
    shortStatus = cancelled ? 159 : 127;
    longStatus = cancelled ? 2010 : 2006;
}

// Takes packets off the read pipes until the I/O thread's last release-unit packet, throwing
// every payload away (a rear twin with it), so that no thread stays blocked on a full pipe.
// Returns that packet; a broken pipe ends the wait with its pair in it and false. A job that
// a cancel cut short says so in that packet: the cancel's pair, when the drain passed the
// cancel packet of the I/O thread and the last packet reports no failure of its own.
bool DrainToLastPacket(T_PIPE_PACKET& header)
{
    bool whole = true;
    uint32_t cancelShort = 0;
    uint32_t cancelLong = 0;
    for (;;) {
        if (!ReadHeader(pReadPipe, header)) {
            std::memset(&header, 0, sizeof header);
            header.type = PIPE_PACKET_RELEASE_UNIT;
            header.blEndJob = 1;
            BrokenPipePair(pReadPipe, header.dwStatus, header.dwStatusLong);
            whole = false;
            break;
        }
        LogPacket(header);
        if (header.type == PIPE_PACKET_RELEASE_UNIT && header.blEndJob)
            break;
        if (header.type == PIPE_PACKET_END_OF_PAGE)
            pReadPipe->DecreasePageCount();
        if (header.type == PIPE_PACKET_IMAGE && header.dwStatusLong == 2010 && cancelLong == 0) {
            cancelShort = header.dwStatus;
            cancelLong = header.dwStatusLong;
        }
        pReadPipe->Read(header.dwSize, nullptr);
        if (header.type == PIPE_PACKET_IMAGE && HasRearTwin())
            pReadPipeRear->Read(header.dwSize, nullptr);
    }
    if (whole && cancelLong != 0 && header.dwStatus == 0) {
        header.dwStatus = cancelShort;
        header.dwStatusLong = cancelLong;
    }
    blThreadScanning = false;
    return whole;
}

// The job's failure pair, its short code in the high half: one value, so that a thread
// never reads the short code of one failure with the long code of another.
std::atomic<uint64_t> gqwJobFailure{0};

// A cancel ends the job wherever it lands, also after the device had finished the page or
// while the next sheet was being prepared: the caller must learn that the job stopped short,
// or the sheets still in the feeder and a rear page dropped from memory go unreported.
bool EndCancelledPage()
{
    DbgPrintf(1, "  EndPage cancelled page.");
    RaiseJobFailure(159, 2010);
    return false;
}

void ApplyPageCountRule()
{
    const tagScanParameter& caller = gSaveScanParameter;
    if (dwScanningPage == caller.byPagesThisJob || dwScanningPage == gNewScanParameter.byPagesThisJob)
        blAPJobWorking = false;
    if (caller.EnableBatchScan == 0 && dwScanningPage == (caller.ScanMethod == 4 ? 2u : 1u))
        blAPJobWorking = false;
}

void ClearPipePointers()
{
    pIOPipe = pIOPipeRear = nullptr;
    pDeDuplexOutputPipe = pDeDuplexOutputPipeRear = nullptr;
    pImageInputPipe = pImageInputPipeRear = nullptr;
    pImageOutputPipe = pImageOutputPipeRear = nullptr;
    pImage2InputPipe = pImage2OutputPipe = nullptr;
    pJpegDecodeInputPipe = pJpegDecodeOutputPipe = nullptr;
    pReadPipe = pReadPipeRear = nullptr;
}

struct StartFailure {
    uint32_t dwShort;
    uint32_t dwLong;
};

[[noreturn]] void FailStart(uint32_t shortStatus, uint32_t longStatus)
{
    throw StartFailure{shortStatus, longStatus};
}

[[noreturn]] void FailStartFromIo() { FailStart(pIo->GetStatus(), pIo->GetLongStatus()); }

[[noreturn]] void FailOutOfMemory(const char* what)
{
    DbgPrintf(1, "memory allocation failed : %s", what);
    FailStart(127, 2006);
}

CExtPipe* NewPipe(const char* role, int64_t minimum, int64_t maximum)
{
    DbgPrintf(1, "  Allocate %s pipe (size: %lld-%lld) ", role, (long long)minimum, (long long)maximum);
    CExtPipe* pipe = new CExtPipe(minimum, maximum);
    // A cancel during the job's start cancels the pipes made so far.
    EnterVlCriticalSection(&csScanningStatus);
    for (CExtPipe*& slot : PipeCreated) {
        if (!slot) {
            slot = pipe;
            LeaveVlCriticalSection(&csScanningStatus);
            return pipe;
        }
    }
    LeaveVlCriticalSection(&csScanningStatus);
    delete pipe;
    FailOutOfMemory("pipe table full");
}

// Each stage of a list with its number and parameter fields, one log line a stage.
void DumpImageProcessVariables(unsigned count, const CImageProcess_InitializeParameter* list)
{
    for (unsigned i = 0; i < count; ++i)
        DbgPrintf(1, "  Stage %u: %s", i, ImageProcessStageToString(list[i]).c_str());
}

CImageProcess* BuildChain(unsigned type)
{
    unsigned count = 0;
    CImageProcess_InitializeParameter* list = nullptr;
    pScanner->GetImageProcessVariable(type, &count, &list);
    if (count == 0 || !list)
        return nullptr;
    DbgPrintf(1, "%s Page Image Process Count = %i", type == 0 ? "Front" : "Rear", count);
    DumpImageProcessVariables(count, list);
    CImageProcess* chain = new CImageProcess();
    if (!chain->Initialize(count, list)) {
        uint32_t s = chain->GetStatus();
        uint32_t l = chain->GetLongStatus();
        delete chain;
        FailStart(s, l);
    }
    return chain;
}

void SnapshotSettings()
{
    JobSettingsSnapshot& s = gJobSettings;
    std::memcpy(s.wTuneScanLength, wTuneScanLength, sizeof s.wTuneScanLength);
    std::memcpy(s.wTuneScanDirection, wTuneScanDirection, sizeof s.wTuneScanDirection);
    s.wStripColor = wStripColor;
    std::memcpy(s.bConvolution, bD2ASICSend2DConvolutionData, sizeof s.bConvolution);
    std::memcpy(s.bImprinterEnable, DriverParameterImprinter_Enable, sizeof s.bImprinterEnable);
    auto copy = [](std::vector<uint8_t>& to, const uint8_t* from, size_t n) {
        to.assign(from, from + (from ? n : 0));
    };
    copy(s.DigitFont, pDriverParameterImprinter_SendDigitFont, dwImprinterSendDigitFontSize);
    copy(s.DateTimeSymbol, pDriverParameterImprinter_SendDateTimeSymbolData, dwImprinterSendDateTimeSymbolSize);
    copy(s.PrintOutData, pImprinterPrintOutDataBuffer, dwImprinterPrintOutDataSize);
    copy(s.PageSettings, pDriverParameterImprinter_PageSettingParameter,
         wDriverParameterImprinter_PageSettingparameter_Num);
    s.dwCountInitialValue = dwImprinterCountInitialValue;
    s.dwCountLength = dwImprinterCountLength;
    s.dwCountYPosition = dwImprinterCountYPosition;
    s.dwPrintOutYPosition = dwImprinterPrintOutYPosition;
    s.dwDateTimeYPosition = dwImprinterDateTimeYPosition;
    s.UltraSonicAreas.assign(bUltraSonicSensorCount, std::vector<uint8_t>());
    for (unsigned i = 0; i < bUltraSonicSensorCount && ppUltraSonicConcernAreaParameterArray; ++i) {
        const uint8_t* block = static_cast<const uint8_t*>(ppUltraSonicConcernAreaParameterArray[i]);
        if (block)
            copy(s.UltraSonicAreas[i], block, 8u * DeviceWordAt(block + 2) + 4);
    }
}

void StartThread(const char* text, VlThread* handle, VlThreadFunction function)
{
    DbgPrintf(1, "%s", text);
    unsigned id = 0;
    if (!CreateVlThread(handle, function, nullptr, &id)) {
        *handle = 0;
        FailStart(250, 2023);
    }
}

// Largest multiple of unit not above limit, or unit itself when it exceeds the limit.
uint32_t FitTransfer(uint32_t unit, uint32_t limit)
{
    if (unit == 0)
        return limit ? limit : 1;
    if (unit > limit)
        return unit;
    return limit / unit * unit;
}

void StartJobSteps()
{
    const uint8_t* inq = InquiryData.bData;
    const uint32_t lineMultiple = inq[150] ? inq[150] : 1;
    // A job cancelled before it started ends so without a transaction, which takes the
    // cancel back and may have to wait for the scanner (a re-open). The transaction takes back
    // only the cancels made before this look: one that lands after it ends the start's waits.
    const uint64_t abortsSeen = pIo->AbortCount();
    if (IsJobCancelRaised())
        FailStart(159, 2010);
    if (!pIo->PrepareReadImage() || !pIo->IoLockStart(abortsSeen)) {
        // A cancel ends the transaction's wait for a scanner still bringing a cut command of
        // an earlier job to its end: the job ends as cancelled.
        if (IsJobCancelRaised())
            FailStart(159, 2010);
        FailStartFromIo();
    }
    pIo->HoldForJob(true);
    // A cancel raised since the caller announced the job, or while the transaction opened
    // (which takes back the end of the device's wait): the job ends before it feeds a sheet.
    if (IsJobCancelRaised())
        FailStart(159, 2010);
    if (ProfileHas(30)) {
        if (!ReadNVMDataInTransaction(&NvmScanner))
            FailStart(dwStatus, dwStatusLong);
        pScanner->SetNvmData(&NvmScanner);
    }
    if (IsFeederMethod(gSaveScanParameter.ScanMethod)) {
        uint8_t feeder = 0;
        if (!pIo->MediaCheck(0, 1, &feeder))
            FailStartFromIo();
        bLastADFStatus = feeder;
        if (!(bLastADFStatus & 0x01))
            FailStart(105, 2015);
    }
    if (!DoLightCheck())
        FailStart(dwStatus, dwStatusLong);

    pScanner->SetScanParameter(&gSaveScanParameter);
    pScanner->GetNewScanParameter(&gNewScanParameter);
    const tagScanParameter& dev = gNewScanParameter;
    LogScanParameter("IO", dev);

    if (ProfileHas(66)) {
        int q = dev.XRes <= 100 ? 2 : dev.XRes <= 300 ? 3 : dev.XRes <= 500 ? 5 : dev.XRes <= 600 ? 8 : 2;
        int components = dev.BitPerPixel < 16 ? 1 : 3;
        int type = dev.ScanMode == 8 ? 1 : (dev.ScanMode >= 9 && dev.ScanMode <= 11) ? 0 : 3;
        int r = VLJFIFGetQuantTb(q, components, type, dev.PixelNum, dev.LineNum, bDQT_Y, bDQT_C);
        if (r != 1) {
            DbgPrintf(1, "VLJFIF Get Quantization Table return = %i", r);
            FailStart(151, 2005);
        }
    }

    EnterVlCriticalSection(&csScanningStatus);
    dwScanningPage = 0;
    dwAPEndingPage = 0;
    LeaveVlCriticalSection(&csScanningStatus);
    dwStatus = dwStatusLong = dwMessageStatus = dwMessageStatusLong = 0;
    ClearJobFailure();
    bDuplexNextADFStatus = 0;

    blContinuousScan = (dev.ExtScanParam & 0x2000) != 0;
    blContinueScanInMultiFeed = (dev.ExtScanParam & 0x0400) != 0;
    blContinueScanInSkewError = (dev.ExtScanParam2 & (1u << 27)) != 0;
    blUnlimitScanLength = dev.LineNum == 0xFFFF && dev.HiWordLineNum == 0xFFFF;
    blScanJpegModes = dev.ScanMode >= 7 && dev.ScanMode <= 11;
    blR2EOPStyleEnabled = pScanner->IsR2EOPStyle();

    const bool duplexMethod = dev.ScanMethod == 4 || dev.ScanMethod == 13;
    blDuplex = blDeMuxDuplex = false;
    DuplexModeThisJob = 0;
    if (duplexMethod) {
        DuplexModeThisJob = pScanner->GetDuplexMode(&gNewScanParameter);
        if (blScanJpegModes && blContinuousScan)
            FailStart(151, 2005);
        switch (DuplexModeThisJob) {
        case 0:
            blDuplex = true;
            break;
        case 1:
            blDuplex = blDeMuxDuplex = true;
            break;
        case 2:
            blDuplex = blDeMuxDuplex = true;
            blR2EOPStyleEnabled = true;
            break;
        case 3:
            blDuplex = blDeMuxDuplex = true;
            blR2EOPStyleEnabled = false;
            break;
        default:
            if (blContinuousScan)
                FailStart(151, 2005);
            break;
        }
    }
    blTransferDuplexTwoSide =
        duplexMethod && (blContinuousScan || (dev.ExtScanParam & 0x0800)) && !ProfileHas(45);
    blScanRearByDuplex = (dev.ScanMethod == 4 && gSaveScanParameter.ScanMethod == 5) ||
                         (dev.ScanMethod == 13 && gSaveScanParameter.ScanMethod == 12);

    dwNewBytesPerLine = BytesPerLine(dev);
    dwBytesPerLine = BytesPerLine(gSaveScanParameter);
    // Every size below is counted in lines of the device; a line of 0 bytes sizes nothing.
    if (dwNewBytesPerLine == 0)
        FailStart(151, 2005);

    dwDeDuplexInterlaceSize = 0;
    if (blDeMuxDuplex) {
        unsigned char unitIsLines = 0;
        unsigned count = 0;
        pScanner->GetDeMuxDuplexInformation(&unitIsLines, &count);
        dwDeDuplexInterlaceSize = unitIsLines == 1 ? count * dwNewBytesPerLine : count;
        if (dwDeDuplexInterlaceSize == 0)
            dwDeDuplexInterlaceSize = dwNewBytesPerLine;
    }

    pImageProcessObj = BuildChain(0);
    if (blDuplex)
        pImageProcessRearObj = BuildChain(1);

    dwPipeMemoryUsageDivider = blDuplex ? 4 : 2;
    const int64_t cache = gBatchScanParameter.dwMaximumCacheSize;
    if (cache >= 1 && cache <= 0x20000000)
        i64PipeDiskModeHardLimit = blDuplex ? cache / 2 : cache;
    else
        i64PipeDiskModeHardLimit = 0x8000000;
    dwBatchScanCachePageLow = 2;
    const uint32_t reference = gBatchScanParameter.dwReferencePageCount;
    dwBatchScanCachePageHigh = (reference >= 4 && reference <= 32) ? reference : 4;
    i64BatchScanDisableThreshold =
        i64PipeDiskModeHardLimit > 0x100000 ? i64PipeDiskModeHardLimit - 0x100000 : i64PipeDiskModeHardLimit;
    DbgPrintf(1, " BatchScan - PipeMemoryUsageDivider = %d", dwPipeMemoryUsageDivider);
    DbgPrintf(1, " BatchScan - PipeDiskModeHardLimit = %d", (int)i64PipeDiskModeHardLimit);
    DbgPrintf(1, " BatchScan - BatchScanPageRange = %d ~ %d ", dwBatchScanCachePageLow, dwBatchScanCachePageHigh);
    DbgPrintf(1, " BatchScan - BatchScanDisableThreshold = %d", (int)i64BatchScanDisableThreshold);

    unsigned topology = (pImageProcessObj ? 1 : 0) + (blDeMuxDuplex ? 2 : 0) + (blDuplex ? 4 : 0) +
                        (blTransferDuplexTwoSide ? 8 : 0) + (ProfileHas(66) ? 16 : 0) +
                        (blScanJpegModes && ProfileHas(67) ? 32 : 0);

    int64_t deviceImage;
    int64_t callerImage;
    if (blUnlimitScanLength) {
        deviceImage = callerImage = kUnlimitedPageSize;
    } else if (blContinuousScan) {
        deviceImage = callerImage = (int64_t)dev.YRes * 14 * dwNewBytesPerLine;
    } else {
        deviceImage = LineCount(dev) * dwNewBytesPerLine;
        callerImage = LineCount(gSaveScanParameter) * dwBytesPerLine;
    }
    i64FullImageSize = deviceImage;

    dwScanBufferSize = pScanner->GetTransferSize();
    if (blScanJpegModes) {
        dwMinTransferSize = 1;
    } else {
        uint32_t boundary = pScanner->GetLineBoundary();
        if (boundary == 0)
            boundary = 1;
        if (dev.ScanMode == 6)
            boundary = GetLCM(boundary, 2);
        dwMinTransferSize = GetLCM(boundary, lineMultiple) * dwNewBytesPerLine;
    }
    if ((dev.ScanMethod == 4 || dev.ScanMethod == 13) && DuplexModeThisJob == 3) {
        if (ProfileHas(50)) {
            dwDefaultIOSize = 2 * dwDeDuplexInterlaceSize;
        } else {
            uint32_t s = GetLCM(2 * dwDeDuplexInterlaceSize, lineMultiple * dwNewBytesPerLine);
            dwDefaultIOSize = FitTransfer(s, dwScanBufferSize);
        }
    } else {
        if (blDeMuxDuplex)
            dwMinTransferSize = GetLCM(2 * GetLCM(dwDeDuplexInterlaceSize, dwMinTransferSize),
                                       lineMultiple * dwNewBytesPerLine);
        dwDefaultIOSize = FitTransfer(dwMinTransferSize, dwScanBufferSize);
    }
    if (blDeMuxDuplex && dwScanBufferSize < 2 * dwDeDuplexInterlaceSize)
        dwScanBufferSize = 2 * dwDeDuplexInterlaceSize;
    if (!blScanJpegModes && dwScanBufferSize < dwDefaultIOSize)
        dwScanBufferSize = dwDefaultIOSize;
    if (blScanJpegModes && dwScanBufferSize == 0)
        dwScanBufferSize = dwDefaultIOSize;
    if (dwScanBufferSize == 0 || dwDefaultIOSize == 0)
        FailStart(151, 2005);
    // A transfer is one READ, whose length has 24 bits: an interleave block so large that one
    // pair does not fit cannot be read at all.
    if (dwDefaultIOSize > kMaxCommandLength) {
        DbgPrintf(1, "Transfer size %u exceeds a READ's length", dwDefaultIOSize);
        FailStart(151, 2005);
    }

    const size_t allocation = (size_t)16 * dwScanBufferSize;
    DbgPrintf(1, "Allocate buffer size=%d", (int)allocation);
    pAllocBuffer = new (std::nothrow) uint8_t[allocation];
    if (!pAllocBuffer)
        FailOutOfMemory("scan buffer");
    pIOBuffer[0] = pAllocBuffer;
    pIOBuffer[1] = pAllocBuffer + 4 * (size_t)dwScanBufferSize;
    pImageBuffer[0] = pAllocBuffer + 8 * (size_t)dwScanBufferSize;
    pImage2Buffer[0] = pImageBuffer[0];
    DbgPrintf(1, "IO buffer 0=%p 1=%p image buffer=%p", (void*)pIOBuffer[0], (void*)pIOBuffer[1],
              (void*)pImageBuffer[0]);

    if (!blContinuousScan && callerImage > kPageSizeCap)
        FailOutOfMemory("page too large");

    int64_t mainMin;
    int64_t wholePage;
    if (deviceImage > kPageSizeCap) {
        mainMin = wholePage = kPageSizeCap;
    } else {
        mainMin = deviceImage + deviceImage / dwScanBufferSize * 36 + 676;
        wholePage = callerImage + callerImage / 2;
    }
    // In topologies 4 to 7 the rear page waits whole in its pipe until the caller has read the
    // front, so that pipe must hold the largest rear page that can come: the device's side,
    // padded to its line boundary (a large interleave block) and to whole blocks, or the
    // stages' output of it, which keeps the caller's bytes per line. Sized by the caller's page
    // alone, a padded side would leave its writer waiting for room that only the caller's
    // read of the rear could make, while the caller waits for the front page's end.
    int64_t rearPage = wholePage;
    if (!blUnlimitScanLength && !blContinuousScan && deviceImage <= kPageSizeCap) {
        int64_t deviceSide = deviceImage;
        if (blDeMuxDuplex && dwDeDuplexInterlaceSize != 0)
            deviceSide = (deviceImage + dwDeDuplexInterlaceSize - 1) / dwDeDuplexInterlaceSize *
                         dwDeDuplexInterlaceSize;
        const int64_t lines = std::max(LineCount(dev), LineCount(gSaveScanParameter));
        const int64_t kept = std::max(deviceSide, lines * std::max(dwBytesPerLine, dwNewBytesPerLine));
        rearPage = std::max(wholePage, std::min(kept + kept / 2, kPageSizeCap));
    }
    int64_t mainMax;
    if (gSaveScanParameter.EnableBatchScan != 0 && !blUnlimitScanLength) {
        DbgPrintf(1, " BatchScan - BatchScanCachePage = %d", dwBatchScanCachePageHigh);
        int64_t budget = mainMin * dwBatchScanCachePageHigh;
        if (blDeMuxDuplex) {
            mainMin *= 2;
            budget *= 2;
        }
        mainMax = budget <= i64BatchScanDisableThreshold ? budget : std::max(i64BatchScanDisableThreshold, mainMin);
    } else {
        mainMax = std::max(wholePage, mainMin);
    }
    const int64_t readMin = 12 * (int64_t)dwScanBufferSize + 432;
    const int64_t readMax = 20 * (int64_t)dwScanBufferSize + 720;

    const char* frontIO = "Front IO";
    const char* rearIO = "Rear IO";
    const char* frontDeDuplex = "Front DeDuplex output";
    const char* rearDeDuplex = "Rear DeDuplex output";
    const char* frontRead = "Front Read";
    const char* rearRead = "Rear Read";
    try {
        switch (topology) {
        case 0:
            pIOPipe = pReadPipe = NewPipe(frontIO, mainMin, mainMax);
            break;
        case 1:
            pIOPipe = pImageInputPipe = NewPipe(frontIO, mainMin, mainMax);
            pReadPipe = pImageOutputPipe = NewPipe(frontRead, readMin, readMax);
            break;
        case 4:
        case 12:
            pIOPipe = pReadPipe = NewPipe(frontIO, mainMin, mainMax);
            pIOPipeRear = pReadPipeRear =
                topology == 4 ? NewPipe(rearIO, rearPage, rearPage) : NewPipe(rearIO, mainMin, mainMax);
            break;
        case 5:
        case 13:
            pIOPipe = pImageInputPipe = NewPipe(frontIO, mainMin, mainMax);
            pIOPipeRear = pImageInputPipeRear = NewPipe(rearIO, mainMin, mainMax);
            pReadPipe = pImageOutputPipe = NewPipe(frontRead, readMin, readMax);
            pReadPipeRear = pImageOutputPipeRear =
                topology == 5 ? NewPipe(rearRead, rearPage, rearPage) : NewPipe(rearRead, readMin, readMax);
            break;
        case 6:
        case 14:
            pIOPipe = NewPipe(frontIO, mainMin, mainMax);
            pReadPipe = pDeDuplexOutputPipe = NewPipe(frontRead, readMin, readMax);
            pReadPipeRear = pDeDuplexOutputPipeRear =
                topology == 6 ? NewPipe(rearRead, rearPage, rearPage) : NewPipe(rearRead, readMin, readMax);
            break;
        case 7:
        case 15:
            pIOPipe = NewPipe(frontIO, mainMin, mainMax);
            pDeDuplexOutputPipe = pImageInputPipe = NewPipe(frontDeDuplex, readMin, readMax);
            pDeDuplexOutputPipeRear = pImageInputPipeRear = NewPipe(rearDeDuplex, readMin, readMax);
            pReadPipe = pImageOutputPipe = NewPipe(frontRead, readMin, readMax);
            pReadPipeRear = pImageOutputPipeRear =
                topology == 7 ? NewPipe(rearRead, rearPage, rearPage) : NewPipe(rearRead, readMin, mainMax);
            break;
        case 16:
            pIOPipe = pJpegDecodeInputPipe = NewPipe(frontIO, mainMin, mainMax);
            pReadPipe = pJpegDecodeOutputPipe = NewPipe(frontRead, readMin, readMax);
            break;
        case 17:
            pIOPipe = pJpegDecodeInputPipe = NewPipe(frontIO, mainMin, mainMax);
            pJpegDecodeOutputPipe = pImageInputPipe = NewPipe("Front JpegDecode output", readMin, readMax);
            pReadPipe = pImageOutputPipe = NewPipe(frontRead, readMin, readMax);
            break;
        case 32:
            pIOPipe = pImage2InputPipe = NewPipe(frontIO, mainMin, mainMax);
            pReadPipe = pImage2OutputPipe = NewPipe(frontRead, readMin, readMax);
            break;
        default:
            FailOutOfMemory("unknown pipe topology");
        }
    } catch (const std::bad_alloc& e) {
        FailOutOfMemory(e.what());
    }
    if (gBatchScanParameter.dwMaximumCachePage != 0)
        pIOPipe->SetMaximumPageCount(gBatchScanParameter.dwMaximumCachePage);

    if (blContinuousScan) {
        DbgPrintf(1, "Continuous scan reset variables");
        ResetReadOutForContinuous();
    }

    DbgPrintf(1, "Reset background event");
    LockVlMutex(&mutexBackgroundVars);
    blIsBackgroundComplete = false;
    blAPWaitingBackground = false;
    dwBackgroundRunStatus = dwBackgroundRunStatusLong = 0;
    UnlockVlMutex(&mutexBackgroundVars);

    // No thread starts for a job cancelled while it started.
    if (IsJobCancelRaised())
        FailStart(159, 2010);
    SnapshotSettings();
    if (blScanJpegModes && ProfileHas(67))
        StartThread("Create ImageProcess2 thread", &threadImageProcess2, ImageProcess2Thread);
    if (pJpegDecodeInputPipe)
        StartThread("Create JpegDecode thread", &threadJpegDecode, JpegDecodeThread);
    if (pImageProcessObj)
        StartThread("Create ImageProcess thread", &threadImageProcess, ImageProcesingThread);
    if (blDeMuxDuplex && DuplexModeThisJob >= 1 && DuplexModeThisJob <= 3)
        StartThread("Create DeMux thread", &threadDeMux, DeDuplexThread);
    blThreadScanning = true;
    StartThread("Create IO thread", &threadIO, IOThread);
}

}

void RaiseJobFailure(uint32_t shortStatus, uint32_t longStatus)
{
    gqwJobFailure = (uint64_t)shortStatus << 32 | longStatus;
    SetDriverStatus(shortStatus, longStatus);
}

uint32_t JobFailureLong() { return (uint32_t)gqwJobFailure; }

bool ReportJobFailure()
{
    const uint64_t failure = gqwJobFailure;
    if (failure == 0)
        return false;
    SetDriverStatus((uint32_t)(failure >> 32), (uint32_t)failure);
    return true;
}

void ClearJobFailure() { gqwJobFailure = 0; }

bool IsJobCancelRaised()
{
    EnterVlCriticalSection(&csScanningStatus);
    const bool raised = blCancelFlag;
    LeaveVlCriticalSection(&csScanningStatus);
    return raised;
}

void EndOtherJobCall(bool insideEnds)
{
    tlsEndingCancel = EndingCancel();
    DbgPrintf(1, "Ending call: cancel the job of the call inside");
    // An ending call inside ends the job itself and reports how it ended; this cancel only
    // ends that call's waits sooner.
    tlsEndingCancel.reached = RaiseJobCancel(&tlsEndingCancel.job, nullptr) && !insideEnds;
    // Also a wait that began before the cancel could reach the job ends on the ending call.
    WakeBackgroundWaiter();
}

WaitedJob ReturnToWaitedJob()
{
    const EndingCancel first = tlsEndingCancel;
    EnterVlCriticalSection(&csScanningStatus);
    const bool current = first.job == guJobNumber;
    const bool announced = current && blJobAnnounced && !blJobRunning;
    LeaveVlCriticalSection(&csScanningStatus);
    if (RaiseJobCancel(nullptr, &first.job))
        return announced && first.reached ? WaitedJob::Announced : WaitedJob::Current;
    if (current)
        return WaitedJob::Current;
    return first.reached ? WaitedJob::Cancelled : WaitedJob::Gone;
}

void GiveUpAnnouncedJob()
{
    EnterVlCriticalSection(&csScanningStatus);
    if (blJobAnnounced) {
        blJobAnnounced = false;
        ++guJobNumber;
    }
    if (!blJobRunning)
        blCancelFlag = false;
    LeaveVlCriticalSection(&csScanningStatus);
}

void RaisePipeFailure(CExtPipe* pipe)
{
    uint32_t shortStatus = 0;
    uint32_t longStatus = 0;
    BrokenPipePair(pipe, shortStatus, longStatus);
    RaiseJobFailure(shortStatus, longStatus);
}

bool StartJob()
{
    DbgPrintf(1, "=>StartJob() ");
    if (blThreadScanning) {
        DbgPrintf(1, "<=StartJob() ret=%d", 1);
        return true;
    }
    bool ok = true;
    // Alive from here: calls of other threads leave the feeder status and what the device
    // holds to this job, and rebuilds are refused.
    SetScanJobAlive(true);
    EnterVlCriticalSection(&csScanningStatus);
    // A cancel raised for an earlier job must not reach this one; one raised since the caller
    // announced this job does, and the job ends before it feeds a sheet.
    blCancelFlag = blCancelFlag && blJobAnnounced;
    blJobAnnounced = false;
    blJobRunning = true;
    LeaveVlCriticalSection(&csScanningStatus);
    try {
        StartJobSteps();
    } catch (const StartFailure& failure) {
        SetDriverStatus(failure.dwShort, failure.dwLong);
        DbgPrintf(1, "Get error code=%d", (int)failure.dwLong);
        ok = false;
    } catch (const std::bad_alloc& e) {
        DbgPrintf(1, "memory allocation failed : %s", e.what());
        SetDriverStatus(127, 2006);
        DbgPrintf(1, "Get error code=%d", 2006);
        ok = false;
    }
    blAPJobWorking = ok;
    if (!ok)
        blThreadScanning = false;
    SetScanJobAlive(ok || IsValidVlThread(&threadIO));
    DbgPrintf(1, "<=StartJob() ret=%d", ok);
    return ok;
}

bool StartPage()
{
    DbgPrintf(1, "=>StartPage() ");
    if (blContinuousScan) {
        DbgPrintf(1, "Start Page in continous mode: the stream goes on");
        StartReadOutContinuousPage();
    } else if (blScanFromMemory) {
        DbgPrintf(1, "StartPage rear page do nothing");
        ResetReadOutForRearPage();
    } else {
        DbgPrintf(1, " StartPage (1) Reset variable");
        ResetReadOutForPage();
        blStopScanForwardDuplexCode = false;
    }
    if (gdwDebugLevel > 2 && !blScanFromMemory)
        PrepareAPRawFiles(dwScanningPage + 1, blTransferDuplexTwoSide);
    return true;
}

bool EndPage()
{
    DbgPrintf(1, "=>EndPage");
    bool result = true;
    if (blContinuousScan) {
        // A page the job goes on after is ended here, before the feeder's state at its end is
        // looked at; a cancel or a failure ends the job, which drops the stream's rest anyway.
        if (!IsJobCancelRaised() && JobFailureLong() == 0 && StopReadOutContinuousPage() &&
            ReadScanStatus.blHaveMessage) {
            dwMessageStatus = ReadScanStatus.dwMessage;
            dwMessageStatusLong = ReadScanStatus.dwMessageLong;
            ReadScanStatus.blHaveMessage = false;
            blStopScanHasMessage = true;
        }
        // The page being read fails with the job's failure, and a cancel cuts it short unless
        // the read-out already passed the job's last page end (no paper behind it).
        const bool cancelled = IsJobCancelRaised();
        const bool more = (bLastADFStatus & 0x01) != 0;
        result = JobFailureLong() == 0;
        if (!more || cancelled || !result)
            blAPJobWorking = false;
        if (result && cancelled && more)
            result = EndCancelledPage();
        DbgPrintf(1, "<=EndPage Ret=%d", result);
        return result;
    }

    StopReadOutPage();
    if (blScanFromMemory) {
        DbgPrintf(1, "  EndPage rear page.");
        DbgPrintf(1, "  EndPage withdraw rear image data in pipe.");
        ReadScanWithdrawBuffer();
        blScanFromMemory = false;
        bLastADFStatus = bDuplexNextADFStatus;
        const bool cancelled = IsJobCancelRaised();
        if (cancelled) {
            // The I/O thread may still be feeding: wait for its last packet whatever the
            // feeder reported, or it stays blocked on a pipe nobody reads.
            if (blThreadScanning) {
                DbgPrintf(1, "  Cancel in rear Page wait release unit.");
                T_PIPE_PACKET last;
                DrainToLastPacket(last);
            }
            dwMessageStatus = dwMessageStatusLong = 0;
            blThreadScanning = false;
            result = EndCancelledPage();
        } else if (blStopScanForwardDuplexCode) {
            if (blStopScanForwardDuplexMessage) {
                DbgPrintf(1, "  forward message(%d) in rear Page.", (int)dwStopScanForwardDuplexCodeLong);
                dwMessageStatus = dwStopScanForwardDupelxCode;
                dwMessageStatusLong = dwStopScanForwardDuplexCodeLong;
                blStopScanHasMessage = true;
            } else {
                DbgPrintf(1, "  forward satatus(%d) in rear Page.", (int)dwStopScanForwardDuplexCodeLong);
                RaiseJobFailure(dwStopScanForwardDupelxCode, dwStopScanForwardDuplexCodeLong);
                result = false;
            }
            blStopScanForwardDuplexCode = false;
        }
        if (!(bLastADFStatus & 0x01) || cancelled || JobFailureLong() != 0 || !blThreadScanning)
            blAPJobWorking = false;
        ApplyPageCountRule();
        DbgPrintf(1, "<=EndPage Ret=%d", result);
        return result;
    }

    // A failure the read-out already reported still fails the page.
    bool failureSeen = JobFailureLong() != 0;
    bool messageSeen = false;
    if (failureSeen)
        result = false;
    uint8_t feeder = bLastADFStatus;
    if (blThreadScanning) {
        DbgPrintf(1, "  EndPage withdraw image data in pipe.");
        ReadScanWithdrawBuffer();
        DbgPrintf(1, "  EndPage wait release unit packet.");
        EnterVlCriticalSection(&csScanningStatus);
        dwAPEndingPage = dwScanningPage;
        LeaveVlCriticalSection(&csScanningStatus);
        T_PIPE_PACKET header;
        for (;;) {
            if (!ReadHeader(pReadPipe, header)) {
                RaisePipeFailure(pReadPipe);
                failureSeen = true;
                result = false;
                std::memset(&header, 0, sizeof header);
                header.blEndJob = 1;
                break;
            }
            LogPacket(header);
            const bool cancelled = IsJobCancelRaised();
            if (header.type == PIPE_PACKET_RELEASE_UNIT && (header.blEndJob || !cancelled))
                break;
            if (header.type == PIPE_PACKET_MICR) {
                ReadMicrPacket(pReadPipe);
                continue;
            }
            if (header.type == PIPE_PACKET_END_OF_PAGE)
                pReadPipe->DecreasePageCount();
            if (header.type == PIPE_PACKET_IMAGE) {
                if (header.dwStatus != 0) {
                    RaiseJobFailure(header.dwStatus, header.dwStatusLong);
                    DbgPrintf(1, "  EndPage ImagePacket before ReleaseUnit packet get status %d.",
                              (int)header.dwStatusLong);
                    result = false;
                    failureSeen = true;
                } else if (header.dwMessageStatus != 0) {
                    dwMessageStatus = header.dwMessageStatus;
                    dwMessageStatusLong = header.dwMessageStatusLong;
                    DbgPrintf(1, "  EndPage: ImagePacket before ReleaseUnit packet get message %d.",
                              (int)header.dwMessageStatusLong);
                    messageSeen = true;
                }
                if (blDuplex && !blTransferDuplexTwoSide && !cancelled)
                    GetBufferStatus.qwFrontPageBytes += header.dwSize;
            }
            pReadPipe->Read(header.dwSize, nullptr);
            if (header.type == PIPE_PACKET_IMAGE && blDuplex && (cancelled || blTransferDuplexTwoSide) &&
                HasRearTwin())
                pReadPipeRear->Read(header.dwSize, nullptr);
        }
        if (header.dwStatus != 0) {
            RaiseJobFailure(header.dwStatus, header.dwStatusLong);
            DbgPrintf(1, "  EndPage release unit packet get status %d.", (int)header.dwStatusLong);
            result = false;
            failureSeen = true;
        } else if (header.dwMessageStatus != 0) {
            dwMessageStatus = header.dwMessageStatus;
            dwMessageStatusLong = header.dwMessageStatusLong;
            DbgPrintf(1, "  EndPage release unit packet get status %d.", (int)header.dwMessageStatusLong);
            messageSeen = true;
        }
        blThreadScanning = !header.blEndJob;
        feeder = header.bADFStatus;
    }

    if (messageSeen && !blDuplex) {
        if (dwMessageStatus == 187) {
            blStopScanHasMessage = true;
            DbgPrintf(1, "  simplex multi-feed (status)");
        } else if (dwMessageStatus == 253) {
            blStopScanHasMessage = true;
            DbgPrintf(1, "  simplex skew (status)");
        }
    }

    const bool cancelled = IsJobCancelRaised();
    auto rearFromMemory = [&](bool takeFeeder) {
        blScanFromMemory = true;
        if (takeFeeder)
            bDuplexNextADFStatus = feeder;
    };
    auto pend = [](uint32_t s, uint32_t l, bool message) {
        blStopScanForwardDuplexCode = true;
        blStopScanForwardDuplexMessage = message;
        dwStopScanForwardDupelxCode = s;
        dwStopScanForwardDuplexCodeLong = l;
    };
    if (!blDuplex || blTransferDuplexTwoSide || cancelled) {
        if (!(feeder & 0x01) || cancelled || JobFailureLong() != 0)
            blAPJobWorking = false;
    } else {
        const uint32_t style = pScanner ? pScanner->GetDuplexMultiFeedStyle() : 0;
        if (failureSeen && JobFailureLong() == 3101 && (style == 1 || style == 2)) {
            rearFromMemory(false);
            DbgPrintf(1, "  duplex multi-feed: forward to rear page. (status)");
            if (style == 1)
                result = true;
            pend(187, 3101, false);
        } else if (failureSeen && JobFailureLong() == 3101) {
            result = false;
            blAPJobWorking = false;
        } else if (messageSeen && dwMessageStatus == 187 && style == 0) {
            rearFromMemory(true);
            blStopScanHasMessage = true;
        } else if (messageSeen && dwMessageStatus == 187 && style == 2) {
            rearFromMemory(true);
            blStopScanHasMessage = true;
            DbgPrintf(1, "  duplex multi-feed: forward to rear page. (message)");
            pend(187, 3101, true);
        } else if (messageSeen && dwMessageStatus == 187 && style == 1) {
            rearFromMemory(true);
            blStopScanHasMessage = false;
            DbgPrintf(1, "  duplex multi-feed: forward to rear page. (message) Reset front page message.");
            pend(187, 3101, true);
        } else if (messageSeen && dwMessageStatus == 253) {
            rearFromMemory(true);
            blStopScanHasMessage = false;
            DbgPrintf(1, "  duplex skew: forward to rear page. (message) Reset front page message.");
            pend(253, 2033, true);
        } else if (JobFailureLong() != 0) {
            result = false;
            blAPJobWorking = false;
        } else {
            rearFromMemory(true);
        }
    }
    if (cancelled && result)
        result = EndCancelledPage();
    // Once the I/O thread has sent its last packet no further front page can come.
    if (!blScanFromMemory) {
        bLastADFStatus = feeder;
        if (!blThreadScanning)
            blAPJobWorking = false;
    }
    ApplyPageCountRule();
    DbgPrintf(1, "<=EndPage Ret=%d", result);
    return result;
}

bool EndJob()
{
    DbgPrintf(1, "=>EndJob() ");
    bool result = true;
    T_PIPE_PACKET stop;
    std::memset(&stop, 0, sizeof stop);
    stop.type = PIPE_PACKET_RELEASE_UNIT;
    stop.blEndJob = 1;
    if (!IsValidVlThread(&threadIO)) {
        if (IsValidVlThread(&threadImageProcess2) && pImage2InputPipe)
            pImage2InputPipe->Write(sizeof stop, &stop);
        // The decoding thread passes the stop on to the image thread behind it.
        if (IsValidVlThread(&threadJpegDecode) && pJpegDecodeInputPipe)
            pJpegDecodeInputPipe->Write(sizeof stop, &stop);
        else if (IsValidVlThread(&threadImageProcess) && pImageInputPipe)
            pImageInputPipe->Write(sizeof stop, &stop);
        if (IsValidVlThread(&threadDeMux) && pIOPipe)
            pIOPipe->Write(sizeof stop, &stop);
    } else if (blThreadScanning) {
        // The I/O thread still believes the job goes on (the page count or a failure ended it
        // here): stop it, also where the device waits for the next sheet, then take what it
        // sends until its last packet so that no thread is left blocked on a full pipe when we
        // join. The pipes stay whole: what the thread sent up to its end is drained.
        // A continuous job whose read-out passed its last page end (no paper behind it) ends by
        // itself: its I/O thread only finishes the scan, and a cancel now would fail a job whose
        // every page came whole.
        const bool endsByItself =
            blContinuousScan && !(bLastADFStatus & 0x01) && JobFailureLong() == 0 && !IsJobCancelRaised();
        if (!endsByItself) {
            EnterVlCriticalSection(&csScanningStatus);
            RaiseCancelLocked(false);
            LeaveVlCriticalSection(&csScanningStatus);
        }
        if (blContinuousScan)
            DbgPrintf(1, "  EndJob continuous scan withdraw image data in pipe.");
        ReadScanWithdrawBuffer();
        T_PIPE_PACKET last;
        const bool whole = DrainToLastPacket(last);
        if (blContinuousScan || !whole) {
            SetDriverStatus(last.dwStatus, last.dwStatusLong);
            if (last.dwStatus != 0)
                result = false;
        }
    }
    VlThread* threads[] = {&threadIO, &threadJpegDecode, &threadDeMux, &threadImageProcess, &threadImageProcess2};
    for (VlThread* thread : threads) {
        if (IsValidVlThread(thread)) {
            WaitVlThread(thread);
            DestroyVlThread(thread);
        }
    }
    blThreadScanning = false;
    delete[] pAllocBuffer;
    pAllocBuffer = nullptr;
    blScanFromMemory = false;
    EnterVlCriticalSection(&csScanningStatus);
    dwScanningPage = 0;
    blCancelFlag = false;
    blJobRunning = false;
    blJobAnnounced = false;
    ++guJobNumber;
    dwAPEndingPage = 0;
    LeaveVlCriticalSection(&csScanningStatus);
    pIOBuffer[0] = pIOBuffer[1] = nullptr;
    for (auto& p : pImageBuffer)
        p = nullptr;
    for (auto& p : pImage2Buffer)
        p = nullptr;
    for (CExtPipe*& pipe : PipeCreated) {
        if (!pipe)
            break;
        delete pipe;
        pipe = nullptr;
    }
    ClearPipePointers();
    ResetReadOutForPage();
    delete pImageProcessObj;
    delete pImageProcessRearObj;
    pImageProcessObj = pImageProcessRearObj = nullptr;
    if (pIo) {
        pIo->HoldForJob(false);
        pIo->IoLockEnd();
        if (!pIo->FinishReadImage()) {
            SetDriverStatusFromIo();
            result = false;
        }
    }
    SetScanJobAlive(false);
    DbgPrintf(1, "<=EndJob() ret=%d", result);
    return result;
}

extern "C" {

KELVADRV_API int SetScanParameter(tagScanParameter* parameter)
{
    return ExportGuard([&]() {
        DbgPrintf(1, "=> SetScanParameter");
        int result = 1;
        const bool inJob = blAPJobWorking;
        bool locked = false;
        if (!parameter) {
            SetDriverStatus(151, 2005);
            result = 0;
        } else if (!inJob) {
            if (!RequireDevice()) {
                result = 0;
            } else if (!(locked = pIo->IoLockStart())) {
                SetDriverStatusFromIo();
                result = 0;
            } else if (!DoLightCheck()) {
                result = 0;
            }
        }
        if (result == 1) {
            LogScanParameter("AP", *parameter);
            // A job's start and its threads read the kept record without a lock while the job is
            // alive, so the record changes only while none is, and no job starts meanwhile: a job
            // starts with the record kept before it or with one kept after, never a mix. One that
            // started since the lamp check keeps its record, as any running job does.
            bool taken = false;
            bool same = false;
            bool checked = true;
            RunWithScanJobState([&](bool alive) {
                if (alive) {
                    same = std::memcmp(parameter, &gSaveScanParameter, sizeof gSaveScanParameter) == 0;
                    return;
                }
                std::memcpy(&gSaveScanParameter, parameter, sizeof gSaveScanParameter);
                taken = true;
                checked = CheckScanParameter();
            });
            if (!taken && same) {
                DbgPrintf(1, "AP transfer same scan parameter, we bypass it");
            } else if (!taken) {
                DbgPrintf(1, "WARNING: AP transfer different scan parameter, we afread it will make error in "
                             "the next steps.");
            } else if (!checked) {
                SetDriverStatus(151, 2005);
                result = 0;
            }
        }
        if (locked)
            pIo->IoLockEnd();
        DbgPrintf(1, "<= SetScanParameter ret=%d", result);
        return result;
    });
}

KELVADRV_API int StartScanJob(void)
{
    return ExportGuard([]() {
        DbgPrintf(1, "=> StartScanJob");
        // What the device holds belongs to a running job's I/O thread until the job ends.
        const bool forgotten = RunUnlessScanJobAlive([] {
            blHadSendScanParameter = false;
            blHadSendGammaTable = false;
            std::memset(&gFirmwareScanParameter, 0, sizeof gFirmwareScanParameter);
            EnterVlCriticalSection(&csScanningStatus);
            // Announced again before it started, the job stays the same one, cancel and all.
            if (!blJobAnnounced) {
                blJobAnnounced = true;
                ++guJobNumber;
                blCancelFlag = false;
            }
            std::memset(bSkewAngle, 0xFF, sizeof bSkewAngle);
            LeaveVlCriticalSection(&csScanningStatus);
        });
        if (!forgotten)
            DbgPrintf(1, "StartScanJob during a job: the job keeps its state");
        DbgPrintf(1, "<= StartScanJob ret=%d", 1);
        return 1;
    });
}

KELVADRV_API int StartScan(void)
{
    return ExportGuard([]() { return JobCallGuard([]() {
        DbgPrintf(1, "=> StartScan");
        DbgPrintf(1, "Thread Scanning=%d APjobWorking=%d", blThreadScanning, blAPJobWorking.load());
        int result = 1;
        if (!RequireDevice()) {
            result = 0;
        } else if (!blAPJobWorking && !StartJob()) {
            const uint32_t s = dwStatus;
            const uint32_t l = dwStatusLong;
            EndJob();
            SetDriverStatus(s, l);
            result = 0;
        }
        if (result == 1) {
            StartPage();
            EnterVlCriticalSection(&csScanningStatus);
            const uint32_t page = ++dwScanningPage;
            LeaveVlCriticalSection(&csScanningStatus);
            DbgPrintf(1, " Start scan pge %d", page);
        }
        DbgPrintf(1, "<= StartScan ret=%d", result);
        return result;
    }); });
}

KELVADRV_API int StopScan(void)
{
    return ExportGuard([]() { return JobEndingGuard(EndOtherJobCall, [](bool waited) {
        DbgPrintf(1, "=> StopScan");
        // Ending a page another thread was reading ends it as cancelled, cancelled again here
        // since the first cancel missed a job that thread had only begun to start; a job that
        // ended meanwhile is not ended again, nor is the caller's next job touched.
        if (waited) {
            const WaitedJob job = ReturnToWaitedJob();
            if (job != WaitedJob::Current)
                return EndWaitedJob("StopScan", job);
        }
        blStopScanHasMessage = false;
        int result = 1;
        if (!blAPJobWorking) {
            DbgPrintf(1, " not in scanning state do nothing");
        } else {
            const bool pageEnded = EndPage();
            result = pageEnded ? 1 : 0;
            DbgPrintf(1, "  %d page end", dwScanningPage);
            if (!blAPJobWorking) {
                DbgPrintf(1, "Do End Job ");
                const int ended = EndJob() ? 1 : 0;
                if (result == 1)
                    result = ended;
            }
            // The page failed for the job's failure, whoever met it first: that is the reason.
            if (!pageEnded)
                ReportJobFailure();
        }
        if (blStopScanHasMessage)
            result = 0;
        DbgPrintf(1, "<= StopScan ret=%d", result);
        return result;
    }); });
}

KELVADRV_API void DoCancel(void)
{
    DbgPrintf(1, "=> DoCancel");
    // From the job's start: the background, the job's first SCAN and a page end before the
    // first page wait for the device as much as a read does.
    RaiseJobCancel(nullptr, nullptr);
    DbgPrintf(1, "<= DoCancel");
}

KELVADRV_API int EndScanJob(void)
{
    return ExportGuard([]() { return JobEndingGuard(EndOtherJobCall, [](bool waited) {
        DbgPrintf(1, "=> EndScanJob");
        // As in StopScan: the job this call cancelled alone, and once.
        if (waited) {
            const WaitedJob job = ReturnToWaitedJob();
            if (job == WaitedJob::Announced)
                GiveUpAnnouncedJob();
            if (job != WaitedJob::Current)
                return EndWaitedJob("EndScanJob", job);
        }
        int result = 1;
        if (blAPJobWorking) {
            DbgPrintf(1, "EndScanJob have job stop");
            if (JobFailureLong() == 0)
                DoCancel();
            result = StopScan();
            // A page end that keeps the job for a rear page must not leave it running here.
            if (blAPJobWorking) {
                blAPJobWorking = false;
                if (!EndJob())
                    result = 0;
            }
        } else {
            // The job the caller announced is given up before it started, its cancel with it.
            GiveUpAnnouncedJob();
        }
        DbgPrintf(1, "<= EndScanJob ret=%d", result);
        return result;
    }); });
}

KELVADRV_API int ReadScan(void*, unsigned char* buffer, unsigned int count)
{
    DbgPrintf(1, "ReadScan Count=%d,Ptr=%lx", count, (unsigned long)buffer);
    IOStatus2 status;
    std::memset(&status, 0, sizeof status);
    status.dwSize = 87;
    status.pBuffer = buffer;
    status.dwBufferSize = count;
    return ReadScanEx2(&status);
}

KELVADRV_API int ReadScanEx(ReadScanExRecord* record)
{
    return ExportGuard([&]() { return JobCallGuard([&]() {
        if (!record) {
            SetDriverStatus(151, 2005);
            return 0;
        }
        DbgPrintf(1, "ReadScanEx Count=%d,Ptr=%lx", record->dwBufferSize, (unsigned long)record->pBuffer);
        if (record->pBuffer)
            std::memset(record->pBuffer, 0xAA, record->dwBufferSize);
        IOStatus2 status;
        std::memset(&status, 0, sizeof status);
        status.dwSize = 87;
        status.dwFlags = blContinuousScan ? 0 : (1u << 28);
        status.pBuffer = record->pBuffer;
        status.dwBufferSize = record->dwBufferSize;
        const bool continuous = blContinuousScan;
        int result = ReadScanEx2(&status);
        record->dwReturnBytes = continuous ? record->dwBufferSize : status.dwEffectiveSize;
        const uint32_t lineBytes = BytesPerLine(gSaveScanParameter);
        record->dwReturnLines = lineBytes ? record->dwReturnBytes / lineBytes : 0;
        return result;
    }); });
}

KELVADRV_API unsigned char GetEOPStatus(void) { return ReadScanStatus.bEOP; }

KELVADRV_API int GetADFStatus(unsigned char* out)
{
    return ExportGuard([&]() {
        DbgPrintf(1, "=> GetADFStatus");
        int result = 1;
        uint8_t status = 0;
        if (blAPJobWorking || IsScanJobAlive()) {
            status = bLastADFStatus;
            DbgPrintf(1, " Job is working, return last status= %x", status);
        } else if (!RequireDevice()) {
            result = 0;
        } else if (ProfileHas(46) && (InquiryData.bData[93] & 0x80) && !(bAccessoriyState[0] & 0x01)) {
            DbgPrintf(1, " ADF not connected , return no paper");
        } else {
            if (pIo->IoLockStart() && pIo->MediaCheck(0, 1, &status)) {
                DbgPrintf(1, " media check return status= %x", status);
            } else {
                SetDriverStatusFromIo();
                status = 0;
                result = 0;
            }
            pIo->IoLockEnd();
            // A job started meanwhile on another thread owns the feeder status it has seen.
            RunUnlessScanJobAlive([status] { bLastADFStatus = status; });
        }
        if (out && result)
            *out = status;
        DbgPrintf(1, "<= GetADFStatus ret=%d", result);
        return result;
    });
}

KELVADRV_API int TuneScanLength(unsigned short direction, unsigned short line, unsigned char portion)
{
    DbgPrintf(1, "=> TuneScanLength");
    if (portion < 4) {
        if (blAPJobWorking) {
            if (wTuneScanLength[portion] != line && wTuneScanDirection[portion] != direction)
                DbgPrintf(1, "WARNING: AP set different value in job processing");
        } else {
            wTuneScanLength[portion] = line;
            wTuneScanDirection[portion] = direction;
        }
    }
    DbgPrintf(1, "<= TuneScanLength ret=%d", 1);
    return 1;
}

KELVADRV_API int SetSpeedMode(unsigned char mode)
{
    DbgPrintf(1, "=> SetSpeedMode");
    if (pScanner)
        pScanner->SetQualityMode(mode != 0);
    DbgPrintf(1, "<= SetSpeedMode ret=%d", 1);
    return 1;
}

KELVADRV_API int SwitchStrip(unsigned short colour)
{
    DbgPrintf(1, "=> SwitchStrip");
    if (blAPJobWorking) {
        if (wStripColor != colour)
            DbgPrintf(1, "WARNING: AP set different switch Color");
    } else {
        wStripColor = colour;
    }
    DbgPrintf(1, "<= SwitchStrip ret=%d", 1);
    return 1;
}

}

namespace {

// One SEND inside its own device transaction; the status stays with the command object's.
bool SendInTransaction(unsigned char* data, unsigned length, unsigned char type, unsigned short qualifier)
{
    if (!RequireDevice())
        return false;
    bool ok = pIo->IoLockStart() && pIo->Send(data, length, type, qualifier);
    if (!ok)
        SetDriverStatusFromIo();
    pIo->IoLockEnd();
    return ok;
}

int ImprinterFailure(uint32_t s, uint32_t l)
{
    std::memset(DriverParameterImprinter_Enable, 0, sizeof DriverParameterImprinter_Enable);
    SetDriverStatus(s, l);
    return 0;
}

void FreeImprinterOwnedBuffers()
{
    delete[] pDriverParameterImprinter_SendDigitFont;
    delete[] pDriverParameterImprinter_SendDateTimeSymbolData;
    delete[] pImprinterPrintOutDataBuffer;
    pDriverParameterImprinter_SendDigitFont = nullptr;
    pDriverParameterImprinter_SendDateTimeSymbolData = nullptr;
    pImprinterPrintOutDataBuffer = nullptr;
    dwImprinterSendDigitFontSize = 0;
    dwImprinterSendDateTimeSymbolSize = 0;
    dwImprinterPrintOutDataSize = 0;
}

// Font block: code, 0, then width and height per glyph, then the glyph data.
uint8_t* BuildFont(uint8_t code, const uint8_t* widths, const uint8_t* heights, unsigned glyphs, const void* data,
                   uint32_t* size)
{
    uint32_t dataBytes = 0;
    for (unsigned i = 0; i < glyphs; ++i)
        dataBytes += 2u * heights[i];
    *size = 2 + 2 * glyphs + dataBytes;
    uint8_t* block = new (std::nothrow) uint8_t[*size];
    if (!block)
        return nullptr;
    block[0] = code;
    block[1] = 0;
    for (unsigned i = 0; i < glyphs; ++i) {
        block[2 + 2 * i] = widths[i];
        block[3 + 2 * i] = heights[i];
    }
    if (data)
        std::memcpy(block + 2 + 2 * glyphs, data, dataBytes);
    else
        std::memset(block + 2 + 2 * glyphs, 0, dataBytes);
    return block;
}

uint32_t ToDevice32(uint32_t v) { return DeviceToHostDWORD(v); }

bool DateTimeFieldAllowed(unsigned field, unsigned format)
{
    switch (field) {
    case 1: return format == 1 || format == 3 || format == 4 || format == 6;
    case 2: return format == 2 || format == 3 || format == 5 || format == 6;
    case 3: return format == 3 || format == 6;
    case 4: return format == 4 || format == 6;
    case 5: return format == 5 || format == 6;
    case 6: return format == 6;
    default: return true;
    }
}

}

extern "C" {

KELVADRV_API int DoEjectPaperAfterScan(unsigned int a)
{
    return ExportGuard([&]() {
        DbgPrintf(1, "=> DoEjectPaperAfterScan");
        unsigned char data[4] = {(unsigned char)(a & 0x0F), (unsigned char)((a >> 4) & 0x01), 0, 0};
        int result = SendInTransaction(data, sizeof data, 0x99, 0) ? 1 : 0;
        DbgPrintf(1, "<= DoEjectPaperAfterScan ret=%d", result);
        return result;
    });
}

KELVADRV_API int SaveIntelligentMultiFeedState(void)
{
    return ExportGuard([]() {
        DbgPrintf(1, "=> SaveIntelligentMultiFeedState");
        unsigned char data[8] = {};
        SendInTransaction(data, sizeof data, 0xAB, 1);
        DbgPrintf(1, "<= SaveIntelligentMultiFeedState ret=%d", 1);
        return 1;
    });
}

KELVADRV_API int ResetIntelligentMultiFeedData(void)
{
    return ExportGuard([]() {
        DbgPrintf(1, "=> ResetIntelligentMultiFeedData");
        unsigned char data[8] = {};
        SendInTransaction(data, sizeof data, 0xA5, 0);
        DbgPrintf(1, "<= ResetIntelligentMultiFeedData ret=%d", 1);
        return 1;
    });
}

KELVADRV_API int ManageIntelligentMultiFeedData(unsigned char mode, unsigned int size, unsigned char* buffer)
{
    return ExportGuard([&]() {
        DbgPrintf(1, "=> ManageIntelligentMultiFeedData");
        if (buffer && (mode == 0 || mode == 1) && RequireDevice()) {
            if (mode == 0) {
                std::memset(buffer, 0, size);
                bool ok = pIo->IoLockStart() && pIo->Read(buffer, size, 0x8D, 0);
                if (!ok)
                    SetDriverStatusFromIo();
                pIo->IoLockEnd();
                if (size > 3) {
                    uint32_t v = DeviceDWordAt(buffer);
                    if (v <= 4)
                        v = 0;
                    std::memcpy(buffer, &v, 4);
                    DbgPrintf(1, "Read Size = %d", (int)v);
                }
            } else {
                if (size > 3) {
                    uint32_t v;
                    std::memcpy(&v, buffer, 4);
                    v = ToDevice32(v);
                    std::memcpy(buffer, &v, 4);
                }
                SendInTransaction(buffer, size, 0x8D, 0);
            }
        }
        DbgPrintf(1, "<= ManageIntelligentMultiFeedData ret=%d", 1);
        return 1;
    });
}

KELVADRV_API int GetImprinterStatus(unsigned char* status)
{
    return ExportGuard([&]() {
        DbgPrintf(1, "=> GetImprinterStatus");
        int result = 1;
        if (status)
            *status = 0;
        if (!RequireDevice()) {
            result = 0;
        } else if (pIo->GetEndorserStatus() != 0) {
            unsigned char block[10] = {0x28, 0, 0x46, 0, 0, 0, 0, 0, 0x2B, 0};
            unsigned char data[43] = {};
            bool ok = pIo->IoLockStart() && pIo->ImprinterDoIo(block, data, sizeof data, 0);
            pIo->IoLockEnd();
            if (!ok) {
                SetDriverStatusFromIo();
                result = 0;
            } else {
                if (status)
                    *status = (data[0] >> 7) & 1;
                DbgPrintf(1, " imprinter status return status= %x", (data[0] >> 7) & 1);
            }
        }
        DbgPrintf(1, "<= GetImprinterStatus ret=%d", result);
        return result;
    });
}

KELVADRV_API int Send2DConvolutionFilter(unsigned char mode, const signed char* coefficients)
{
    DbgPrintf(1, "=> Send2DConvolutionFilter");
    if (mode == 0) {
        std::memset(bD2ASICSend2DConvolutionData, 0, sizeof bD2ASICSend2DConvolutionData);
    } else if (mode == 1 && coefficients) {
        bD2ASICSend2DConvolutionData[0] = 1;
        for (unsigned i = 0; i < 24; ++i) {
            const int c = coefficients[i];
            const unsigned magnitude = (unsigned)(c < 0 ? -c : c) & 0x07;
            const unsigned nibble = (c < 0 ? 0x08u : 0u) | magnitude;
            bD2ASICSend2DConvolutionData[1 + i / 2] |= (uint8_t)(i % 2 == 0 ? nibble << 4 : nibble);
        }
    }
    DbgPrintf(1, "<= Send2DConvolutionFilter ret=%d", 1);
    return 1;
}

KELVADRV_API int SetBatchScanParameter(const tagBatchScanParameter* record)
{
    DbgPrintf(1, "=> SetBatchScanParameter");
    if (record) {
        DbgPrintf(1, " User.dwReferencePageCount=%d", record->dwReferencePageCount);
        DbgPrintf(1, " User.dwMaximumCachePage=%d", record->dwMaximumCachePage);
        DbgPrintf(1, " User.dwMaximumCacheSize=%d", record->dwMaximumCacheSize);
        DbgPrintf(1, " User.dwMaximumCacheSizeHighDWORD=%d", record->dwMaximumCacheSizeHighDWORD);
        std::memcpy(&gBatchScanParameter, record, sizeof gBatchScanParameter);
    } else {
        std::memset(&gBatchScanParameter, 0, sizeof gBatchScanParameter);
    }
    gBatchScanParameter.dwMaximumCacheSize = std::min<uint32_t>(gBatchScanParameter.dwMaximumCacheSize, 0x20000000);
    gBatchScanParameter.dwReferencePageCount = std::min<uint32_t>(gBatchScanParameter.dwReferencePageCount, 32);
    gBatchScanParameter.dwMaximumCacheSizeHighDWORD = 0;
    DbgPrintf(1, " Driver.dwReferencePageCount=%d", gBatchScanParameter.dwReferencePageCount);
    DbgPrintf(1, " Driver.dwMaximumCachePage=%d", gBatchScanParameter.dwMaximumCachePage);
    DbgPrintf(1, " Driver.dwMaximumCacheSize=%d", gBatchScanParameter.dwMaximumCacheSize);
    DbgPrintf(1, " Driver.dwMaximumCacheSizeHighDWORD=%d", gBatchScanParameter.dwMaximumCacheSizeHighDWORD);
    DbgPrintf(1, "<= SetBatchScanParameter ret=%d", 1);
    return 1;
}

KELVADRV_API int SendUltraSonicConcernArea(const unsigned char* record)
{
    return ExportGuard([&]() {
        DbgPrintf(1, "=> SendUltraSonicConcernArea");
        int result = 1;
        const uint8_t* inq = InquiryData.bData;
        uint16_t index = 0;
        uint16_t count = 0;
        if (record) {
            std::memcpy(&index, record, 2);
            std::memcpy(&count, record + 2, 2);
        }
        if (!record || !(inq[128] & 0x01) || !(inq[133] & 0x04) || index >= bUltraSonicSensorCount ||
            !ppUltraSonicConcernAreaParameterArray) {
            SetDriverStatus(151, 2005);
            result = 0;
        } else {
            const uint32_t newSize = count ? 8u * count + 4 : 0;
            uint8_t*& slot = reinterpret_cast<uint8_t*&>(ppUltraSonicConcernAreaParameterArray[index]);
            const uint32_t oldSize = slot ? 8u * DeviceWordAt(slot + 2) + 4 : 0;
            DbgPrintf(1, " NewBufferSize=%d OldBufferSize=%d", newSize, oldSize);
            if (slot && oldSize != newSize) {
                delete[] slot;
                slot = nullptr;
            }
            if (newSize != 0 && !slot)
                slot = new (std::nothrow) uint8_t[newSize];
            if (newSize != 0 && !slot) {
                SetDriverStatus(152, 2006);
                result = 0;
            } else if (newSize != 0) {
                slot[0] = (uint8_t)(index >> 8);
                slot[1] = (uint8_t)index;
                slot[2] = (uint8_t)(count >> 8);
                slot[3] = (uint8_t)count;
                DbgPrintf(1, " Index=%d", index);
                DbgPrintf(1, " ItemCount=%d", count);
                for (uint32_t i = 0; i < 2u * count; ++i) {
                    uint32_t v;
                    std::memcpy(&v, record + 4 + 4 * i, 4);
                    DbgPrintf(1, " AreaPosition[%d]=%d", (int)i, (int)v);
                    const uint32_t d = ToDevice32(v);
                    std::memcpy(slot + 4 + 4 * i, &d, 4);
                }
            }
        }
        DbgPrintf(1, "<= SendUltraSonicConcernArea ret=%d", result);
        return result;
    });
}

KELVADRV_API int SetImprinterParameter(const ImprinterParameter* record, const void* digitFont,
                                       const void* printOutData, const void* symbolData)
{
    return ExportGuard([&]() {
        DbgPrintf(1, "=> SetImprinterParameter");
        std::memset(DriverParameterImprinter_Enable, 0, sizeof DriverParameterImprinter_Enable);
        FreeImprinterOwnedBuffers();
        if (!record) {
            SetDriverStatus(151, 2005);
            return 0;
        }
        uint8_t r[64] = {};
        uint32_t declared = 0;
        std::memcpy(&declared, record, 4);
        std::memcpy(r, record, std::min<uint32_t>(declared, 64));
        auto u32 = [&](unsigned offset) {
            uint32_t v;
            std::memcpy(&v, r + offset, 4);
            return v;
        };
        const bool counter = r[4] != 0;
        const bool printOut = r[5] != 0;
        const unsigned format = r[44];
        bool font = false;
        if (counter) {
            DriverParameterImprinter_Enable[0] = DriverParameterImprinter_Enable[1] = 1;
            dwImprinterCountInitialValue = ToDevice32(u32(28));
            dwImprinterCountLength = ToDevice32(r[6]);
            dwImprinterCountYPosition = ToDevice32(u32(32));
            font = true;
        } else if (printOut) {
            DriverParameterImprinter_Enable[0] = 1;
            font = format != 0;
        } else if (format == 0) {
            DbgPrintf(1, "<= SetImprinterParameter ret=%d", 1);
            return 1;
        } else {
            DriverParameterImprinter_Enable[0] = 1;
            font = true;
        }
        if (font) {
            pDriverParameterImprinter_SendDigitFont =
                BuildFont(r[7], r + 8, r + 18, 10, digitFont, &dwImprinterSendDigitFontSize);
            if (!pDriverParameterImprinter_SendDigitFont) {
                FreeImprinterOwnedBuffers();
                return ImprinterFailure(152, 2006);
            }
        }
        if (printOut) {
            DriverParameterImprinter_Enable[2] = 1;
            dwImprinterPrintOutDataSize = u32(40);
            pImprinterPrintOutDataBuffer = new (std::nothrow) uint8_t[dwImprinterPrintOutDataSize ? dwImprinterPrintOutDataSize : 1];
            if (!pImprinterPrintOutDataBuffer) {
                FreeImprinterOwnedBuffers();
                return ImprinterFailure(152, 2006);
            }
            if (printOutData)
                std::memcpy(pImprinterPrintOutDataBuffer, printOutData, dwImprinterPrintOutDataSize);
            else
                std::memset(pImprinterPrintOutDataBuffer, 0, dwImprinterPrintOutDataSize);
            dwImprinterPrintOutYPosition = ToDevice32(u32(36));
        }
        if (format != 0) {
            DriverParameterImprinter_Enable[3] = (uint8_t)format;
            uint32_t y;
            std::memcpy(&y, r + 58, 4);
            dwImprinterDateTimeYPosition = ToDevice32(y);
            if (symbolData) {
                pDriverParameterImprinter_SendDateTimeSymbolData =
                    BuildFont(r[45], r + 46, r + 52, 6, symbolData, &dwImprinterSendDateTimeSymbolSize);
                if (!pDriverParameterImprinter_SendDateTimeSymbolData) {
                    FreeImprinterOwnedBuffers();
                    return ImprinterFailure(152, 2006);
                }
            }
        }
        if (r[62]) {
            DriverParameterImprinter_Enable[4] = 1;
            for (unsigned i = 0; i < wDriverParameterImprinter_PageSettingparameter_Num &&
                                 pDriverParameterImprinter_PageSettingParameter;
                 ++i) {
                const uint8_t entry = pDriverParameterImprinter_PageSettingParameter[i];
                bool bad = ((entry & 0x01) && !printOut) || ((entry & 0x02) && !counter) ||
                           ((entry & 0x08) && format == 0);
                if ((entry & 0x08) && format != 0 && !DateTimeFieldAllowed((entry >> 4) + 1u, format))
                    bad = true;
                if (bad) {
                    DbgPrintf(1, "The datetime setting is out of the scope of the SetImprinterParameter defined.");
                    return ImprinterFailure(151, 2005);
                }
            }
        }
        DbgPrintf(1, "<= SetImprinterParameter ret=%d", 1);
        return 1;
    });
}

}
