// Read-out to the caller: ReadScanEx2 turns the packets of the job's read pipes into the
// caller's page bytes (padding after a page end, zero filler where nothing can come), reports
// page events and raises failures and device messages; the packet parsers of page and
// continuous scanning, the withdrawal of an unread packet and the MICR hand-out live here.
#include "vlapi_readscan.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "CExtPipe.h"
#include "CScanner.h"
#include "DriverState.h"
#include "VLJFIFWriter.h"
#include "dbg.h"
#include "vlapi_background.h"
#include "vlapi_guard.h"
#include "vlapi_scan.h"

// Read-out state kept across ReadScanEx2 calls: the bytes left of the current packet, the previous
// and current packet types, the page end and stop flags, the pending message and the pipes read
// from.
tagReadScanStatus ReadScanStatus;
// The parsers' stage and the front page's byte count, along with the multi-feed report forwarded
// to the rear page.
tagGetBufferStatus GetBufferStatus;
// The last MICR packet's record and its 80 data bytes, kept until GetMicrData copies them out.
T_MICR_DATA PageMicrData;
uint8_t bMicrDataBuffer[80];
// Debug file names of the current page, at most 63 characters each.
char szAPRawFileNameFront[64];
char szAPRawFileNameRear[64];
// Taken from the last JPEG information packet; the height becomes the caller's dwJPEGResultLength
// at a page end in modes 7 to 11.
uint32_t dwJPEGWidth = 0;
uint32_t dwJPEGHeight = 0;
uint32_t dwJPEGSize = 0;

namespace {

// The sides of a duplex scan come one after the other: the rear page waits in its own pipe.
bool DeviceDuplexMethod()
{
    return gNewScanParameter.ScanMethod == 4 && !blTransferDuplexTwoSide && blDuplex && pReadPipeRear;
}

bool ReadHeader(T_PIPE_PACKET& h)
{
    // Zeroed first so that a failed read leaves no fields of an earlier header; a missing pipe
    // counts as a failed read.
    std::memset(&h, 0, sizeof h);
    if (!pReadPipe || !pReadPipe->Read(sizeof h, &h)) {
        RaisePipeFailure(pReadPipe);
        return false;
    }
    DbgPrintf(1, " Get Packet type=%d ", h.type);
    DbgPrintf(1, " Get Packet dwSize=%d ", h.dwSize);
    DbgPrintf(1, " Get Packet bADFStatus=%d ", h.bADFStatus);
    DbgPrintf(1, " Get Packet dwStatusLong=%d ", h.dwStatusLong);
    DbgPrintf(1, " Get Packet dwMessageStatusLong=%d ", h.dwMessageStatusLong);
    return true;
}

void ReadJpegInformation(uint32_t size)
{
    uint8_t payload[PIPE_JPEG_INFO_SIZE] = {};
    // Reads as much as fits the payload and skips the rest of the packet. Fields sit at fixed
    // offsets: width at 0, height at 4, size at 8, and the two 64-byte tables at 12 and 76.
    const uint32_t n = std::min<uint32_t>(size, sizeof payload);
    pReadPipe->Read(n, payload);
    pReadPipe->Read(size - n, nullptr);
    std::memcpy(&dwJPEGWidth, payload, 4);
    std::memcpy(&dwJPEGHeight, payload + 4, 4);
    std::memcpy(&dwJPEGSize, payload + 8, 4);
    std::memcpy(bDQT_Y, payload + 12, 64);
    std::memcpy(bDQT_C, payload + 76, 64);
}

// A later message overwrites an earlier one; ReadScanEx2 hands it out at the end of its call.
void SetPending(uint32_t s, uint32_t l)
{
    ReadScanStatus.blHaveMessage = true;
    ReadScanStatus.dwMessage = s;
    ReadScanStatus.dwMessageLong = l;
}

// The part of a reset shared by page, rear-page and continuous read-out; the ADF status starts
// from the last one a page end reported.
void CommonReset()
{
    GetBufferStatus.dwLastPacketSize = 0;
    ReadScanStatus.dwLeftSize = 0;
    ReadScanStatus.bEOP = 0;
    ReadScanStatus.blPageStopped = false;
    ReadScanStatus.blPageEndMet = false;
    ReadScanStatus.blHaveMessage = false;
    ReadScanStatus.dwMessage = ReadScanStatus.dwMessageLong = 0;
    ReadScanStatus.bADFStatus = bLastADFStatus;
}

void DumpMicr()
{
    DbgPrintf(1, "Dump micr data");
    // Shows the 80 bytes as 5 rows of 16: hex first, then the characters, with non-alphanumeric
    // ones as '.'. A row fills 16 * 3 + 16 of its 128 bytes.
    for (unsigned row = 0; row < 5; ++row) {
        char line[128];
        size_t used = 0;
        for (unsigned i = 0; i < 16; ++i)
            used += (size_t)std::snprintf(line + used, sizeof line - used, "%02X ", bMicrDataBuffer[row * 16 + i]);
        for (unsigned i = 0; i < 16; ++i) {
            const unsigned char c = bMicrDataBuffer[row * 16 + i];
            line[used++] = std::isalnum(c) ? (char)c : '.';
        }
        line[used] = '\0';
        DbgPrintf(1, "%s", line);
    }
}

}

// The payload is the MICR record followed by the 80 data bytes. pData is cleared so that
// GetMicrData never hands out a pointer taken from the packet.
bool ReadMicrPacket(CExtPipe* pipe)
{
    uint8_t payload[PIPE_MICR_SIZE];
    if (!pipe->Read(sizeof payload, payload))
        return false;
    std::memcpy(&PageMicrData, payload, sizeof PageMicrData);
    PageMicrData.pData = nullptr;
    std::memcpy(bMicrDataBuffer, payload + sizeof PageMicrData, sizeof bMicrDataBuffer);
    uint32_t recordNo;
    std::memcpy(&recordNo, PageMicrData.RecordNo, 4);
    DbgPrintf(1, "AP get micr data ");
    DbgPrintf(1, "RecordNo=%d", (int)recordNo);
    DbgPrintf(1, "FontType=%d", (int)PageMicrData.FontType);
    if (gdwDebugLevel != 0)
        DumpMicr();
    return true;
}

void ResetReadOutForPage()
{
    CommonReset();
    GetBufferStatus.dwStage = 0;
    GetBufferStatus.qwFrontPageBytes = 0;
    std::memset(&GetBufferStatus.Forward, 0, sizeof GetBufferStatus.Forward);
    // Both types are set to page end, so the first image packet reads as a page start and
    // ReadScanEx2 raises 0x84.
    ReadScanStatus.dwPreviousType = PIPE_PACKET_END_OF_PAGE;
    ReadScanStatus.dwCurrentType = PIPE_PACKET_END_OF_PAGE;
    // Restores the front pipe that stage 4 of the page parser switched to the rear pipe.
    ReadScanStatus.pFrontPipe = pReadPipe;
    ReadScanStatus.pRearPipe = pReadPipeRear;
}

void ResetReadOutForRearPage()
{
    CommonReset();
    // Stage 4 switches the next parse to the rear pipe; the front page's byte count and forwarded
    // report are kept for it.
    GetBufferStatus.dwStage = 4;
}

void ResetReadOutForContinuous()
{
    CommonReset();
    // Stage 3 falls to the parser's default case, so the first header read only brings it back to
    // stage 0.
    GetBufferStatus.dwStage = 3;
    GetBufferStatus.qwFrontPageBytes = 0;
    std::memset(&GetBufferStatus.Forward, 0, sizeof GetBufferStatus.Forward);
    ReadScanStatus.dwPreviousType = PIPE_PACKET_END_OF_PAGE;
    ReadScanStatus.dwCurrentType = PIPE_PACKET_END_OF_PAGE;
    ReadScanStatus.pFrontPipe = pReadPipe;
    ReadScanStatus.pRearPipe = pReadPipeRear;
}

// Marks the page stopped only while its end has not been reached; ReadScanEx2 then answers
// 159/2010 with a zeroed buffer.
void StopReadOutPage() { ReadScanStatus.blPageStopped = !ReadScanStatus.bEOP; }

// If the page end was already met and is current, the page just ends. Otherwise the rest of the
// current packet, and every following packet up to the end-of-page packet, is read and discarded.
// A read failure returns false with the page only partly dropped.
bool StopReadOutContinuousPage()
{
    tagReadScanStatus& s = ReadScanStatus;
    if (s.blPageEndMet && s.dwCurrentType == PIPE_PACKET_END_OF_PAGE) {
        s.bEOP = 1;
        return true;
    }
    DbgPrintf(1, "  EndPage continuous: drop the rest of the page");
    ReadScanWithdrawBuffer();
    do {
        if (!GetImageToBufferContinuousScan())
            return false;
        ReadScanWithdrawBuffer();
    } while (s.dwCurrentType != PIPE_PACKET_END_OF_PAGE);
    s.blPageStopped = true;
    return true;
}

void StartReadOutContinuousPage()
{
    // Clears the end and stop flags so that the next page is read normally.
    ReadScanStatus.bEOP = 0;
    ReadScanStatus.blPageStopped = false;
    ReadScanStatus.blPageEndMet = false;
}

void PrepareAPRawFiles(uint32_t page, bool withRear)
{
    // Page numbers take three digits, and the extension is jpg only in JPEG modes with feature 67.
    // Old files are deleted so that the appends for this page start empty.
    const char* extension = (blScanJpegModes && pScanner && pScanner->GetFeature(DF(67))) ? "jpg" : "raw";
    std::snprintf(szAPRawFileNameFront, sizeof szAPRawFileNameFront, "APRawFront%03u.%s", page, extension);
    std::snprintf(szAPRawFileNameRear, sizeof szAPRawFileNameRear, "APRawRear%03u.%s", page, extension);
    DeleteDebugRawFile(szAPRawFileNameFront);
    if (withRear)
        DeleteDebugRawFile(szAPRawFileNameRear);
}

// Discards what is left of the current packet from each pipe that holds it; the rear pipe is read
// only in two-side transfer and only when it is not the front pipe.
void ReadScanWithdrawBuffer()
{
    DbgPrintf(1, "=>ReadScanWithdrawBuffer");
    tagReadScanStatus& s = ReadScanStatus;
    if (s.dwLeftSize != 0) {
        const bool rearOnly = blTransferDuplexTwoSide && blScanRearByDuplex;
        DbgPrintf(1, "Skip pipe : Front=%d Rear=%d Size=%d", !rearOnly, blTransferDuplexTwoSide, s.dwLeftSize);
        if (blTransferDuplexTwoSide && s.pRearPipe && s.pRearPipe != s.pFrontPipe)
            s.pRearPipe->Read(s.dwLeftSize, nullptr);
        if (s.pFrontPipe)
            s.pFrontPipe->Read(s.dwLeftSize, nullptr);
        s.dwLeftSize = 0;
    }
    DbgPrintf(1, "<=ReadScanWithdrawBuffer");
}

// Fills a padding run pixel by pixel: 16-bit gray as the value then 0, 24-bit colour as three
// values, 48-bit colour as each value then 0, and mode 6 as four bytes of values[0] then values[1]
// and values[2]. Any other case sets every byte to values[0]. A tail shorter than one pixel is
// left as it was: 10 bytes of 24-bit colour get 3 pixels, and byte 9 stays.
void EOPPadding(uint8_t* buffer, uint32_t length, const uint8_t* values)
{
    const unsigned mode = gSaveScanParameter.ScanMode;
    const unsigned bits = gSaveScanParameter.BitPerPixel;
    if (mode == 2 && bits == 16) {
        for (uint32_t i = 0; i + 2 <= length; i += 2) {
            buffer[i] = values[0];
            buffer[i + 1] = 0;
        }
    } else if ((mode == 3 || mode == 4) && bits == 24) {
        for (uint32_t i = 0; i + 3 <= length; i += 3)
            std::memcpy(buffer + i, values, 3);
    } else if ((mode == 3 || mode == 4) && bits == 48) {
        for (uint32_t i = 0; i + 6 <= length; i += 6) {
            for (unsigned c = 0; c < 3; ++c) {
                buffer[i + 2 * c] = values[c];
                buffer[i + 2 * c + 1] = 0;
            }
        }
    } else if (mode == 6) {
        for (uint32_t i = 0; i + 6 <= length; i += 6) {
            std::memset(buffer + i, values[0], 4);
            buffer[i + 4] = values[1];
            buffer[i + 5] = values[2];
        }
    } else {
        std::memset(buffer, values[0], length);
    }
}

// One step per call: stage 0 reads a packet header, 1 reports the front page end, 4 hands out the
// rear page from the rear pipe, and 5 reports its end. The previous type is set first so that
// ReadScanEx2 sees a transition after each call.
bool GetImageToBufferPageScan()
{
    tagReadScanStatus& s = ReadScanStatus;
    tagGetBufferStatus& g = GetBufferStatus;
    tagForwardedMultiFeed& f = g.Forward;
    s.dwPreviousType = s.dwCurrentType;
    bool result = true;
    switch (g.dwStage) {
    case 0: {
        T_PIPE_PACKET h;
        if (!ReadHeader(h)) {
            result = false;
            break;
        }
        // In a device duplex scan with style 1 or 2, code pair 187/3101 is forwarded to the rear
        // page; style 1 also drops the front message.
        if (h.dwMessageStatus != 0) {
            SetPending(h.dwMessageStatus, h.dwMessageStatusLong);
            if (DeviceDuplexMethod() && h.dwMessageStatusLong == 3101) {
                const uint32_t style = pScanner ? pScanner->GetDuplexMultiFeedStyle() : 0;
                if (style == 1 || style == 2) {
                    f.blActive = true;
                    f.blMessage = true;
                    // Front bytes up to the end of this packet, which is where the rear page will
                    // raise the report.
                    f.qwPosition = g.qwFrontPageBytes + h.dwSize;
                    f.dwCode = 187;
                    f.dwCodeLong = 3101;
                    f.dwRaised = 0;
                    DbgPrintf(1, " Get Multi Feed Message: Forward multi feed message to rear");
                    if (style == 1) {
                        s.blHaveMessage = false;
                        DbgPrintf(1, " Get Multi Feed Message: Reset front message");
                    }
                }
            }
        }
        // A forwarded 3101 status does not fail the front page; any other status fails the job and
        // drops the packet's bytes.
        if (h.dwStatus != 0) {
            const uint32_t style = pScanner ? pScanner->GetDuplexMultiFeedStyle() : 0;
            if (h.dwStatusLong == 3101 && DeviceDuplexMethod() && (style == 1 || style == 2)) {
                f.blActive = true;
                f.blMessage = false;
                f.qwPosition = g.qwFrontPageBytes + h.dwSize;
                f.dwCode = 187;
                f.dwCodeLong = 3101;
                f.dwRaised = 0;
                DbgPrintf(1, " Get Multi Feed error : Forward multi feed error to rear");
            } else {
                RaiseJobFailure(h.dwStatus, h.dwStatusLong);
                result = false;
                s.dwLeftSize = 0;
                break;
            }
        }
        // Information and MICR packets are consumed whole and leave the current type as it was, so
        // they raise no page transition.
        if (h.type == PIPE_PACKET_JPEG_INFO) {
            ReadJpegInformation(h.dwSize);
            s.dwCurrentType = s.dwPreviousType;
            break;
        }
        if (h.type == PIPE_PACKET_MICR) {
            ReadMicrPacket(pReadPipe);
            s.dwCurrentType = s.dwPreviousType;
            break;
        }
        // Only a device duplex scan counts front bytes, because its rear page is handed out with
        // the same length.
        if (DeviceDuplexMethod())
            g.qwFrontPageBytes += h.dwSize;
        s.dwCurrentType = h.type;
        s.dwLeftSize = h.dwSize;
        g.dwLastPacketSize = h.dwSize;
        s.bADFStatus = h.bADFStatus;
        // Stage 1 makes the next call report the page end; the pipe's page count drops here, once
        // per page.
        if (h.type == PIPE_PACKET_END_OF_PAGE) {
            g.dwStage = 1;
            pReadPipe->DecreasePageCount();
        }
        break;
    }
    case 1:
        // A synthetic image-to-end transition, so that ReadScanEx2 raises 0x82 and pads; device
        // duplex scans then go on to the rear page.
        s.dwLeftSize = 0;
        s.dwPreviousType = PIPE_PACKET_IMAGE;
        s.dwCurrentType = PIPE_PACKET_END_OF_PAGE;
        s.bEOP = 1;
        g.dwStage = DeviceDuplexMethod() ? 4 : 0;
        break;
    case 4:
        if (!pReadPipeRear) {
            g.dwStage = 5;
            break;
        }
        // From here on the bytes come from the rear pipe, until ResetReadOutForPage restores the
        // front one.
        s.pFrontPipe = pReadPipeRear;
        s.pRearPipe = nullptr;
        // Without a forwarded report, the rear page is one block of the front page's size; with
        // one, it is cut at the report's position. For example, a 1000-byte front page with a
        // report at 600 hands out 600 bytes, then on the next call 400 more, and raises the
        // message or failure.
        if (!f.blActive) {
            g.dwStage = 5;
            s.dwLeftSize = (uint32_t)g.qwFrontPageBytes;
            g.qwFrontPageBytes = 0;
        } else if (f.dwRaised == 0) {
            const uint64_t first = std::min(f.qwPosition, g.qwFrontPageBytes);
            s.dwLeftSize = (uint32_t)first;
            g.qwFrontPageBytes -= first;
            f.dwRaised = 1;
            DbgPrintf(1, " Raise Forwarded message/status (1st time) : Not send error");
        } else {
            s.dwLeftSize = (uint32_t)g.qwFrontPageBytes;
            g.qwFrontPageBytes = 0;
            if (f.blMessage) {
                SetPending(f.dwCode, f.dwCodeLong);
                DbgPrintf(1, " Raise forwarded message (2nd time) : set message");
            } else {
                RaiseJobFailure(f.dwCode, f.dwCodeLong);
                DbgPrintf(1, " Raise forwarded status (2nd time) : set status");
                result = false;
            }
            std::memset(&f, 0, sizeof f);
            g.dwStage = 5;
        }
        break;
    case 5:
    default:
        // Reports the rear page end, then returns to stage 0.
        s.dwLeftSize = 0;
        s.dwPreviousType = PIPE_PACKET_IMAGE;
        s.dwCurrentType = PIPE_PACKET_END_OF_PAGE;
        s.bEOP = 1;
        g.dwStage = 0;
        break;
    }
    DbgPrintf(1, "<=GetImageToBufferPageScan Ret=%d", result);
    return result;
}

// Every call reads one header; a failed status is raised, but the header's size and type still
// apply. After a page end, stage 1 goes to 3 with feature 13 and to 2 otherwise; stage 2 goes to 3
// on an image packet and to 0 otherwise; stage 3 and any other stage go to 0.
bool GetImageToBufferContinuousScan()
{
    tagReadScanStatus& s = ReadScanStatus;
    tagGetBufferStatus& g = GetBufferStatus;
    DbgPrintf(1, "=>GetImageToBufferContinuousScan");
    DbgPrintf(1, "  Continous mode, entry stage=%d", g.dwStage);
    s.dwPreviousType = s.dwCurrentType;
    T_PIPE_PACKET h;
    bool result = true;
    if (!ReadHeader(h)) {
        result = false;
    } else {
        if (h.dwMessageStatus != 0)
            SetPending(h.dwMessageStatus, h.dwMessageStatusLong);
        if (h.dwStatus != 0) {
            RaiseJobFailure(h.dwStatus, h.dwStatusLong);
            result = false;
        }
        s.bEOP = 0;
        s.dwLeftSize = h.dwSize;
        s.dwCurrentType = h.type;
        s.bADFStatus = h.bADFStatus;
        switch (g.dwStage) {
        case 0:
            if (h.type == PIPE_PACKET_END_OF_PAGE) {
                g.dwStage = 1;
            } else if (h.type == PIPE_PACKET_JPEG_INFO) {
                // The payload is consumed here, so nothing is left for ReadScanEx2 to copy; the
                // current type still becomes the packet's type.
                s.dwLeftSize = 0;
                ReadJpegInformation(h.dwSize);
            } else if (h.type == PIPE_PACKET_MICR) {
                s.dwLeftSize = 0;
                ReadMicrPacket(pReadPipe);
            } else if (h.type != PIPE_PACKET_IMAGE) {
                DbgPrintf(1, "  [Error] Continous image to %d Packet Type", h.type);
            }
            break;
        case 1:
            g.dwStage = pScanner && pScanner->GetFeature(DF(13)) ? 3 : 2;
            break;
        case 2:
            g.dwStage = h.type == PIPE_PACKET_IMAGE ? 3 : 0;
            break;
        default:
            g.dwStage = 0;
            break;
        }
        // Short pages end in any stage: each page end still says whether paper follows, which
        // decides whether the job goes on and whether a cancel cut a page short.
        if (h.type == PIPE_PACKET_END_OF_PAGE) {
            bLastADFStatus = h.bADFStatus;
            pReadPipe->DecreasePageCount();
            s.blPageEndMet = true;
        }
    }
    DbgPrintf(1, "  Continous mode, exit stage=%d", g.dwStage);
    DbgPrintf(1, "<=GetImageToBufferContinuousScan Ret=%d", result);
    return result;
}

extern "C" {

// Copies the last MICR record but keeps the caller's pData; a non-null pData receives the 80 data
// bytes and must have room for them. A null record still returns 1.
KELVADRV_API int GetMicrData(T_MICR_DATA* record)
{
    DbgPrintf(1, "=> GetMicrData");
    if (record) {
        unsigned char* data = record->pData;
        std::memcpy(record, &PageMicrData, sizeof *record);
        record->pData = data;
        if (data)
            std::memcpy(data, bMicrDataBuffer, sizeof bMicrDataBuffer);
        uint32_t recordNo;
        std::memcpy(&recordNo, record->RecordNo, 4);
        DbgPrintf(1, "GetMicrData : T_MICR_DATA->RecordNo = %d", (int)recordNo);
        DbgPrintf(1, "GetMicrData : T_MICR_DATA->FontType = %d", (int)record->FontType);
    }
    DbgPrintf(1, "<= GetMicrData ret=%d", 1);
    return 1;
}

}

namespace {

// Fills the caller's buffer pass by pass with page-end padding, zero filler, a cancel, bytes from
// the current packet, or the next packet header, which may start or end a page. Returns 1, or 0 on
// a failure or when a device message is handed out.
int ReadScanEx2Body(IOStatus2* status)
{
    DbgPrintf(1, "=> ReadScanEx2");
    if (!status) {
        SetDriverStatus(151, 2005);
        DbgPrintf(1, "<= ReadScanEx2 ret=%d", 0);
        return 0;
    }
    DbgPrintf(1, "ReadScanEx2: IOStatus2.dwSize=%d", status->dwSize);
    DbgPrintf(1, "ReadScanEx2: IOStatus2.dwFlags=%x", status->dwFlags);
    DbgPrintf(1, "ReadScanEx2: IOStatus2.pBuffer=%lx", (unsigned long)status->pBuffer);
    DbgPrintf(1, "ReadScanEx2: IOStatus2.pBufferRear=%lx", (unsigned long)status->pBufferRear);
    DbgPrintf(1, "ReadScanEx2: IOStatus2.dwBufferSize=%d", status->dwBufferSize);
    DbgPrintf(1, "ReadScanEx2: IOStatus2.status_func=%lx", (unsigned long)status->status_func);
    // Cleared before any check, so every early return reports no bytes and no events.
    std::memset(status->bStatus, 0, sizeof status->bStatus);
    status->dwReturnsize = 0;
    // Outside a job there is no pipe to read: the caller gets a parameter error, not a hang.
    if (!blAPJobWorking || !pReadPipe || !status->pBuffer) {
        SetDriverStatus(151, 2005);
        DbgPrintf(1, "<= ReadScanEx2 ret=%d", 0);
        return 0;
    }
    tagReadScanStatus& s = ReadScanStatus;
    const uint32_t size = status->dwBufferSize;
    bool wantFront = true;
    bool wantRear = false;
    uint8_t* frontBuffer = status->pBuffer;
    uint8_t* rearBuffer = nullptr;
    // In two-side transfer with the rear scanned by duplex, only the rear side fills pBuffer and
    // the front pipe's bytes are discarded. Otherwise the rear goes to pBufferRear, or to pBuffer
    // when pBufferRear is not given.
    if (blTransferDuplexTwoSide) {
        if (blScanRearByDuplex) {
            wantFront = false;
            wantRear = true;
            rearBuffer = status->pBuffer;
            frontBuffer = nullptr;
        } else {
            wantRear = true;
            rearBuffer = status->pBufferRear ? status->pBufferRear : status->pBuffer;
        }
    }
    // The progress callback is called only when flag bit 31 is set.
    const bool callback = status->status_func && (status->dwFlags & 0x80000000u);
    const unsigned callerMethod = gSaveScanParameter.ScanMethod;
    // For methods 1, 4 and 5 with bit 0 of the ADF status clear, the buffer is zero filler from
    // the start.
    bool filler = (callerMethod == 1 || callerMethod == 4 || callerMethod == 5) && !(s.bADFStatus & 0x01);
    auto zeroRest = [&](uint32_t from) {
        if (frontBuffer)
            std::memset(frontBuffer + from, 0, size - from);
        if (rearBuffer && rearBuffer != frontBuffer)
            std::memset(rearBuffer + from, 0, size - from);
    };

    const uint32_t jobFailure = JobFailureLong();
    // A pending job failure stops the read-out, except a 3101 failure with feature 62 and
    // multi-feed style 2, which lets the page go on.
    const bool failurePending = jobFailure != 0 && !(pScanner && pScanner->GetFeature(DF(62)) &&
                                                     jobFailure == 3101 && pScanner->GetDuplexMultiFeedStyle() == 2);
    // A page the caller stopped before the reader met its end never ends whole: the reader
    // learns so as it would of a cancel, and gets nothing of the page that follows it.
    if (failurePending || s.blPageStopped) {
        DbgPrintf(1, "ReadScanEx2 : Do useless data padding to AP buffer size = %d", size);
        zeroRest(0);
        if (failurePending)
            ReportJobFailure();
        else
            SetDriverStatus(159, 2010);
        DbgPrintf(1, "<= ReadScanEx2 ret=%d", 0);
        return 0;
    }
    // A zero-size buffer succeeds only after the failure and stop checks have passed.
    if (size == 0) {
        DbgPrintf(1, "<= ReadScanEx2 ret=%d", 1);
        return 1;
    }

    uint32_t placed = 0;
    uint32_t fillerBytes = 0;
    uint32_t effective = 0;
    uint32_t effectiveOffset = 0;
    bool failed = false;
    // Reading from memory pads the front buffer with the rear values.
    const uint8_t* frontValues = blScanFromMemory ? bPaddingValues + 3 : bPaddingValues;
    while (placed < size) {
        const uint32_t remaining = size - placed;
        bool placedBytes = false;
        if (s.bEOP) {
            DbgPrintf(1, "ReadScanEx2 : EOP padding to AP buffer size = %d", remaining);
            if (frontBuffer)
                EOPPadding(frontBuffer + placed, remaining, frontValues);
            if (rearBuffer && rearBuffer != frontBuffer)
                EOPPadding(rearBuffer + placed, remaining, bPaddingValues + 3);
            else if (rearBuffer && !frontBuffer)
                EOPPadding(rearBuffer + placed, remaining, bPaddingValues + 3);
            placed = size;
            placedBytes = true;
        } else if (filler) {
            DbgPrintf(1, "ReadScanEx2 : Do useless data padding to AP buffer size = %d", remaining);
            zeroRest(placed);
            fillerBytes += remaining;
            placed = size;
            placedBytes = true;
        } else if (IsJobCancelRaised()) {
            // A caller that cancelled wants none of the page's bytes, neither those the pipes
            // already hold nor those of the READ the cancel waited for.
            DbgPrintf(1, "ReadScanEx2 : cancelled, no further page data");
            RaiseJobFailure(159, 2010);
            failed = true;
        } else if (s.dwLeftSize != 0) {
            // Bounded by the packet's remainder and the buffer's room. The rear pipe is read
            // first, and the front pipe's bytes are discarded when the front is not wanted.
            const uint32_t n = std::min(s.dwLeftSize, remaining);
            DbgPrintf(1, "ReadScanEx2 : Copy from pipe to AP buffer size = %d", n);
            bool ok = true;
            if (wantRear && s.pRearPipe && s.pRearPipe != s.pFrontPipe)
                ok = s.pRearPipe->Read(n, rearBuffer + placed);
            if (ok)
                ok = s.pFrontPipe->Read(n, wantFront ? frontBuffer + placed : nullptr);
            if (!ok) {
                RaisePipeFailure(s.pFrontPipe);
                failed = true;
            } else {
                s.dwLeftSize -= n;
                placed += n;
                effective += n;
                placedBytes = true;
            }
        } else {
            DbgPrintf(1, "=>GetImageToBuffer");
            const bool ok = blContinuousScan ? GetImageToBufferContinuousScan() : GetImageToBufferPageScan();
            DbgPrintf(1, "<=GetImageToBuffer Ret=%d", ok);
            // A page start sets 0x84, plus bit 0 when the last ADF status has it, and effective
            // bytes are counted from here. In continuous scanning with flag bit 29, a page that
            // starts after bytes were placed turns the rest of this buffer into filler, and its
            // bytes stay in the pipe for the next call.
            if (s.dwPreviousType == PIPE_PACKET_END_OF_PAGE && s.dwCurrentType == PIPE_PACKET_IMAGE) {
                status->bStatus[0] |= 0x84;
                if (bLastADFStatus & 0x01)
                    status->bStatus[0] |= 0x01;
                effective = 0;
                effectiveOffset = placed;
                if (blContinuousScan && (status->dwFlags & (1u << 29)) && placed != 0)
                    filler = true;
            } else if (s.dwPreviousType == PIPE_PACKET_IMAGE && s.dwCurrentType == PIPE_PACKET_END_OF_PAGE) {
                // A page end sets 0x82. Page scanning pads the rest of the buffer. Continuous
                // scanning fills the rest with filler: when bit 0 of the ADF status is set, only
                // if flag bit 30 asks for it; otherwise always.
                status->bStatus[0] |= 0x82;
                const unsigned mode = gSaveScanParameter.ScanMode;
                if (mode >= 7 && mode <= 11)
                    status->dwJPEGResultLength = dwJPEGHeight;
                if (!blContinuousScan) {
                    // Device duplex scans outside two-side transfer and memory reads set bit 0 at
                    // each front page end.
                    if (blDuplex && !blTransferDuplexTwoSide && !blScanFromMemory)
                        status->bStatus[0] |= 0x01;
                    s.bEOP = 1;
                } else if (s.bADFStatus & 0x01) {
                    status->bStatus[0] |= 0x01;
                    filler = (status->dwFlags & (1u << 30)) != 0;
                } else {
                    status->bStatus[0] &= (uint8_t)~0x01;
                    filler = true;
                }
            }
            failed = !ok;
        }
        // Called with the bytes placed so far, after each pass that placed some.
        if (callback && placedBytes)
            status->status_func(placed);
        if (failed) {
            // After a failure, the rest of the buffer is zero and counted as filler.
            zeroRest(placed);
            fillerBytes += size - placed;
            placed = size;
            break;
        }
    }
    // Padding counts as returned and filler does not: a 4096-byte buffer with 1000 image bytes
    // returns 4096 after page-end padding, but 1000 after filler.
    status->dwReturnsize = placed - fillerBytes;
    // Flag bit 28 asks for the page's bytes in this buffer and where they start; nothing is
    // written when none came.
    if ((status->dwFlags & (1u << 28)) && effective != 0) {
        status->dwEffectiveSize = effective;
        status->dwEffectiveOffset = effectiveOffset;
    }
    int result = failed ? 0 : 1;
    // A pending message moves to the driver's message status and makes the call return 0, even
    // when bytes were delivered.
    if (s.blHaveMessage) {
        DbgPrintf(1, "ReadScanEx2 : Have Message = %d", (int)s.dwMessageLong);
        dwMessageStatus = s.dwMessage;
        dwMessageStatusLong = s.dwMessageLong;
        s.blHaveMessage = false;
        result = 0;
    }
    if (gdwDebugLevel > 2 && status->dwReturnsize) {
        if (wantFront && frontBuffer)
            AppendDebugRawFile(szAPRawFileNameFront, frontBuffer, status->dwReturnsize);
        if (wantRear && rearBuffer)
            AppendDebugRawFile(szAPRawFileNameRear, rearBuffer, status->dwReturnsize);
    }
    // Both 0x80 and 0x02 set, which only a page end does, advance the page counter under
    // csScanningStatus.
    if (blContinuousScan && (status->bStatus[0] & 0x82) == 0x82) {
        EnterVlCriticalSection(&csScanningStatus);
        const uint32_t next = ++dwScanningPage;
        LeaveVlCriticalSection(&csScanningStatus);
        if (gdwDebugLevel > 2)
            PrepareAPRawFiles(next, blTransferDuplexTwoSide);
    }
    DbgPrintf(1, "ReadScanEx2 : pStatus->dwReturnsize = %d", status->dwReturnsize);
    DbgPrintf(1, "ReadScanEx2 : pStatus->dwEffectiveSize = %d", status->dwEffectiveSize);
    DbgPrintf(1, "ReadScanEx2 : pStatus->dwEffectiveOffset = %d", status->dwEffectiveOffset);
    DbgPrintf(1, "ReadScanEx2 : pStatus->bStatus[0] = %X", status->bStatus[0]);
    DbgPrintf(1, "ReadScanEx2 : pStatus->dwJPEGResultLength = %X", status->dwJPEGResultLength);
    DbgPrintf(1, "<= ReadScanEx2 ret=%d", result);
    return result;
}

}

extern "C" {

KELVADRV_API int ReadScanEx2(IOStatus2* status)
{
    // Runs the body inside both guards; the body does all the work.
    return ExportGuard([&]() { return JobCallGuard([&]() { return ReadScanEx2Body(status); }); });
}

}
