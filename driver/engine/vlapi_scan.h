// Scan job state of kelvadrv: the three scan parameter copies, the settings a caller hands
// over before a job, the flags, sizes, buffers, pipes and threads of the running job, and the
// job steps (start, page start, page end, job end) that the exported job functions run.
// One job at a time; the caller's thread owns everything here except what the comments name
// as shared with the pipeline threads under csScanningStatus or mutexBackgroundVars.
#ifndef VLAPI_SCAN_H
#define VLAPI_SCAN_H

#include <atomic>
#include <cstdint>
#include <vector>

#include "DriverState.h"
#include "VlDrvThreadType.h"
#include "kelvadrv.h"

class CExtPipe;
class CImageProcess;


// Scan parameter copies: the caller's, the device's (made by the profile at job start) and
// the one last sent in a SET WINDOW.
extern tagScanParameter gSaveScanParameter;
extern tagScanParameter gNewScanParameter;
extern tagScanParameter gFirmwareScanParameter;

// Job state as the caller sees it; other threads' calls read whether a job works.
extern std::atomic<bool> blAPJobWorking;
// The failure the job's own steps met (a failing packet, pipe or page end), kept as its
// whole pair: the read-out and the page ends decide from it, never from a status pair, which
// another call of the caller may have set. Raising it also hands the pair to the calling
// thread.
void RaiseJobFailure(uint32_t shortStatus, uint32_t longStatus);
uint32_t JobFailureLong();
// Hands the job's failure pair to the calling thread, whose call fails because of it; false
// when the job has met none.
bool ReportJobFailure();
void ClearJobFailure();
// An ending call met another thread inside the job's calls: cancels the job that thread's
// call works on (running or announced) and ends that thread's wait for the background. It
// runs on the ending call's thread, which keeps what it cancelled for ReturnToWaitedJob; the
// cancel counts as reaching the job only when that thread's call does not end the job itself
// (insideEnds: it is inside StopScan, EndScanJob or TerminateDriver's job end).
void EndOtherJobCall(bool insideEnds);
// What such an ending call finds once inside: the job it cancelled is still the current one
// (its cancel is raised again, also for a job that started after the first cancel), running
// or only announced (then the call reports the cancel, which stays with that job); or that
// job has ended meanwhile and the call must not touch the caller's next job: cancelled, when
// this call's cancel reached it, which this call then reports whatever call ended the job, or
// gone (no job was there to reach, or the call it waited for ended the job itself).
enum class WaitedJob { Current, Announced, Cancelled, Gone };
WaitedJob ReturnToWaitedJob();
// Gives up a job the caller announced and has not started, and its cancel (EndScanJob outside
// a job, and the driver's start and end).
void GiveUpAnnouncedJob();
// The job's cancel has been raised (DoCancel, or the job end stopping its I/O thread).
bool IsJobCancelRaised();
// A transfer of the caller's thread on a job pipe failed: the job fails with 159/2010 when a
// cancel broke the pipe, else with 127/2006 (its backing file failed).
void RaisePipeFailure(CExtPipe* pipe);
extern bool blThreadScanning;
// Shared with the pipeline threads under csScanningStatus: the page counter, the page the
// caller is ending, the cancel flag and the skew-angle queue.
extern uint32_t dwScanningPage;
extern uint32_t dwAPEndingPage;
extern bool blCancelFlag;
extern uint8_t bSkewAngle[200];
extern VlCriticalSection csScanningStatus;

extern bool blScanFromMemory;
// The feeder status last seen; GetADFStatus on another thread reads it during a job.
extern std::atomic<uint8_t> bLastADFStatus;
extern uint8_t bDuplexNextADFStatus;
extern bool blStopScanHasMessage;
extern bool blStopScanForwardDuplexCode;
extern bool blStopScanForwardDuplexMessage;
extern uint32_t dwStopScanForwardDupelxCode;
extern uint32_t dwStopScanForwardDuplexCodeLong;
extern bool blHadSendScanParameter;
extern bool blHadSendGammaTable;

// Job flags and sizes fixed by StartJob; read-only for the threads afterwards.
extern bool blContinuousScan;
extern bool blContinueScanInMultiFeed;
extern bool blContinueScanInSkewError;
extern bool blUnlimitScanLength;
extern bool blScanJpegModes;
extern bool blR2EOPStyleEnabled;
extern bool blDuplex;
extern bool blDeMuxDuplex;
extern bool blTransferDuplexTwoSide;
extern bool blScanRearByDuplex;
extern uint32_t DuplexModeThisJob;
extern uint32_t dwNewBytesPerLine;
extern uint32_t dwBytesPerLine;
extern uint32_t dwDeDuplexInterlaceSize;
extern uint32_t dwBatchScanCachePageLow;
extern uint32_t dwBatchScanCachePageHigh;
extern int64_t i64BatchScanDisableThreshold;
extern int64_t i64FullImageSize;
extern uint32_t dwScanBufferSize;
extern uint32_t dwMinTransferSize;
extern uint32_t dwDefaultIOSize;

// Buffers, stage chains, pipes and threads of the job; EndJob frees them after the joins.
extern uint8_t* pAllocBuffer;
extern uint8_t* pIOBuffer[2];
extern uint8_t* pImageBuffer[4];
extern uint8_t* pImage2Buffer[4];
extern CImageProcess* pImageProcessObj;
extern CImageProcess* pImageProcessRearObj;
extern CExtPipe* pIOPipe;
extern CExtPipe* pIOPipeRear;
extern CExtPipe* pDeDuplexOutputPipe;
extern CExtPipe* pDeDuplexOutputPipeRear;
extern CExtPipe* pImageInputPipe;
extern CExtPipe* pImageInputPipeRear;
extern CExtPipe* pImageOutputPipe;
extern CExtPipe* pImageOutputPipeRear;
extern CExtPipe* pImage2InputPipe;
extern CExtPipe* pImage2OutputPipe;
// Device JPEG that the driver decodes into raw lines: the decoding thread's two pipes.
extern CExtPipe* pJpegDecodeInputPipe;
extern CExtPipe* pJpegDecodeOutputPipe;
extern CExtPipe* pReadPipe;
extern CExtPipe* pReadPipeRear;
// Every pipe of the job, each once. DoCancel cancels them under csScanningStatus while a job
// runs: each is entered under that lock as it is made, and deleted only after the job end has
// marked the job over under that lock.
extern CExtPipe* PipeCreated[5];
extern VlThread threadIO;
extern VlThread threadDeMux;
extern VlThread threadImageProcess;
extern VlThread threadImageProcess2;
extern VlThread threadJpegDecode;

// The device I/O thread's own feeder status and its pending device message.
extern uint8_t bIOThreadADFStatus;
extern uint32_t dwIoThreadMessage;
extern uint32_t dwIoThreadMessageLong;
// MICR reading is enabled for the job (the command object reports MICR data only off USB).
extern uint8_t bEnableMicr;

// Settings a caller hands over before a job; the I/O thread sends them when the job starts
// (the scan length tuning and the gamma tables, which the profiles read too, are with the
// driver's shared state).
extern uint16_t wStripColor;
extern uint8_t bD2ASICSend2DConvolutionData[13];
extern tagBatchScanParameter gBatchScanParameter;
extern uint8_t DriverParameterImprinter_Enable[32];
extern uint8_t* pDriverParameterImprinter_SendDigitFont;
extern uint8_t* pDriverParameterImprinter_SendDateTimeSymbolData;
extern uint8_t* pImprinterPrintOutDataBuffer;
extern uint8_t* pDriverParameterImprinter_PageSettingParameter;
extern uint32_t dwImprinterSendDigitFontSize;
extern uint32_t dwImprinterSendDateTimeSymbolSize;
extern uint32_t dwImprinterPrintOutDataSize;
extern uint16_t wDriverParameterImprinter_PageSettingparameter_Num;
extern uint32_t dwImprinterCountInitialValue;
extern uint32_t dwImprinterCountLength;
extern uint32_t dwImprinterCountYPosition;
extern uint32_t dwImprinterPrintOutYPosition;
extern uint32_t dwImprinterDateTimeYPosition;

// What the I/O thread of a running job sends, copied at job start: a settings call during the
// job changes only the caller's copy and never frees a buffer the thread is sending. The copy
// lasts as long as the process (LastingObject): an I/O thread still sending it while the
// process exits must not meet its destructor.
struct JobSettingsSnapshot {
    uint16_t wTuneScanLength[4];
    uint16_t wTuneScanDirection[4];
    uint16_t wStripColor;
    uint8_t bConvolution[13];
    uint8_t bImprinterEnable[32];
    std::vector<uint8_t> DigitFont;
    std::vector<uint8_t> DateTimeSymbol;
    std::vector<uint8_t> PrintOutData;
    std::vector<uint8_t> PageSettings;
    uint32_t dwCountInitialValue;
    uint32_t dwCountLength;
    uint32_t dwCountYPosition;
    uint32_t dwPrintOutYPosition;
    uint32_t dwDateTimeYPosition;
    // One area block per ultrasonic sensor; empty when the sensor has none.
    std::vector<std::vector<uint8_t>> UltraSonicAreas;
};
extern JobSettingsSnapshot& gJobSettings;

// The background lock and its condition (flags of the background raster live with it).
// These two and csScanningStatus live as long as the library (VL_STATIC_MUTEX and kin).
extern VlMutex mutexBackgroundVars;
extern VlCondition condBackgroundComplete;

// Job steps on the caller's thread.
bool StartJob();
bool StartPage();
bool EndPage();
bool EndJob();

#endif
