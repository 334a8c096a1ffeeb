// Image processing between two pipes: each data packet goes through the page's stage chain
// and its output replaces the packet's data; other packets pass unchanged. The duplex form
// keeps the two sides' page totals equal so that the caller can read the rear page by the
// front page's sizes.
#include "ImageProcessThread.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "CExtPipe.h"
#include "CImageProcess.h"
#include "DriverState.h"
#include "dbg.h"
#include "vlapi_scan.h"

namespace {

// Copies blCancelFlag while holding csScanningStatus and returns the copy, so the caller tests it
// after the section has been left.
bool CancelRaised()
{
    EnterVlCriticalSection(&csScanningStatus);
    bool raised = blCancelFlag;
    LeaveVlCriticalSection(&csScanningStatus);
    return raised;
}

enum class DumpSide { Simplex, Front, Rear };

// Stage and page numbers are zero-padded to two and three digits. For example, stage 3 of page 12
// on the front side gives IPRawFront03-012.raw.
void DumpName(char* name, size_t size, DumpSide side, unsigned stage, unsigned page)
{
    if (side == DumpSide::Simplex)
        std::snprintf(name, size, "IPRaw%02u-%03u.raw", stage, page);
    else if (side == DumpSide::Front)
        std::snprintf(name, size, "IPRawFront%02u-%03u.raw", stage, page);
    else
        std::snprintf(name, size, "IPRawRear%02u-%03u.raw", stage, page);
}

void DumpStages(CImageProcess* chain, DumpSide side, unsigned page)
{
    // Stage dumps exist only above debug level 2. At level 2 or below the call returns before
    // touching the chain.
    if (gdwDebugLevel <= 2)
        return;
    // Walks stages from 0 until GetStageResult reports false, so the chain decides how many files
    // there are. Results are appended, so each packet of a page adds to the same per-stage file.
    for (unsigned stage = 0;; ++stage) {
        unsigned size = 0;
        unsigned char* data = nullptr;
        if (!chain->GetStageResult(stage, &size, &data))
            break;
        char name[64];
        DumpName(name, sizeof name, side, stage, page);
        AppendDebugRawFile(name, data, size);
    }
}

void DeleteStageDumps(DumpSide side, unsigned page)
{
    // Clears the page's stage files before the page's first packet is dumped, so appended data
    // from an earlier page with the same number does not mix in.
    if (gdwDebugLevel <= 2)
        return;
    // Only stages 0 to 15 are cleared.
    for (unsigned stage = 0; stage < 16; ++stage) {
        char name[64];
        DumpName(name, sizeof name, side, stage, page);
        DeleteDebugRawFile(name);
    }
}

// Forwards a packet that is not processed, with its payload; false when a pipe broke.
bool Forward(const T_PIPE_PACKET& h, CExtPipe* in, CExtPipe* out, uint8_t* buffer)
{
    DbgPrintf(1, "ImageProcessThread: Forward Packet (Type=%d)", h.type);
    // Sends the header first, then the payload in pieces of at most one work buffer. With dwSize
    // 10000 and a 4096-byte buffer, the pieces are 4096, 4096 and 1808. The loop stops at the
    // first failed read or write.
    bool ok = out->Write(sizeof h, &h);
    for (uint32_t left = h.dwSize; ok && left;) {
        const uint32_t n = std::min(left, dwScanBufferSize);
        ok = in->Read(n, buffer) && out->Write(n, buffer);
        left -= n;
    }
    return ok;
}

// Writes n zero bytes from the cleared work buffer in pieces.
bool WriteZeros(CExtPipe* out, uint64_t n, uint8_t* buffer)
{
    // The buffer is cleared once, and the writes only read it, so the same zeros serve every
    // piece. Whatever the work buffer held before is lost.
    std::memset(buffer, 0, dwScanBufferSize);
    while (n) {
        // The minimum is taken in 64 bits, so a pad larger than 32 bits can hold is still cut into
        // buffer-sized pieces.
        const uint32_t piece = (uint32_t)std::min<uint64_t>(n, dwScanBufferSize);
        if (!out->Write(piece, buffer))
            return false;
        n -= piece;
    }
    return true;
}

}

void ImageProcessingThread_Simplex()
{
    CExtPipe* in = pImageInputPipe;
    CExtPipe* out = pImageOutputPipe;
    uint8_t* buffer = pImageBuffer[0];
    CImageProcess* chain = pImageProcessObj;
    // Starting as END_OF_PAGE makes the first image packet of the job count as a page start and
    // reset the chain.
    uint32_t previous = PIPE_PACKET_END_OF_PAGE;
    bool failed = false;
    bool cancelled = false;
    unsigned page = 0;
    for (;;) {
        T_PIPE_PACKET h;
        if (!in->Read(sizeof h, &h))
            return;
        const uint32_t type = h.type;
        // Image packets with no payload take the else branch and are forwarded unchanged.
        if (type == PIPE_PACKET_IMAGE && h.dwSize != 0) {
            // Consecutive image packets form one page. The chain is reset and the page number
            // advanced only at the first of them, so chain state carries across the packets of a
            // page.
            if (previous != PIPE_PACKET_IMAGE) {
                chain->Reset();
                ++page;
                DeleteStageDumps(DumpSide::Simplex, page);
            }
            DbgPrintf(1, "ImageProcessThread : Get Image Packet size=%d", h.dwSize);
            // The payload is read and dropped, and nothing is written for it, in three cases:
            // after a failure, after a cancel, or when the payload exceeds four work buffers.
            // failed and cancelled are never cleared, so every later data packet of the job is
            // dropped too.
            if (failed || cancelled || h.dwSize > 4 * dwScanBufferSize) {
                if (!in->Read(h.dwSize, nullptr))
                    return;
            } else {
                if (!in->Read(h.dwSize, buffer))
                    return;
                DbgPrintf(1, "ImageProcessThread : Process start");
                unsigned char* output = nullptr;
                unsigned outputSize = 0;
                // output and outputSize come from the chain. The header's dwSize is replaced by
                // outputSize, so the reader takes exactly the processed bytes. A zero output sends
                // the header alone.
                const bool ok = chain->Process(buffer, h.dwSize, &output, &outputSize);
                DbgPrintf(1, "ImageProcessThread : Process end");
                if (ok) {
                    DumpStages(chain, DumpSide::Simplex, page);
                    h.dwSize = outputSize;
                    if (!out->Write(sizeof h, &h) || (outputSize && !out->Write(outputSize, output)))
                        return;
                } else {
                    failed = true;
                    if (!WriteFailurePacket(out, h, chain->GetStatus(), chain->GetLongStatus()))
                        return;
                }
            }
        } else {
            if (!Forward(h, in, out, buffer))
                return;
            // The page moves from the input pipe's count to the output pipe's count only after its
            // end-of-page packet has been forwarded.
            if (type == PIPE_PACKET_END_OF_PAGE) {
                in->DecreasePageCount();
                out->IncreasePageCount();
            }
            if (type == PIPE_PACKET_RELEASE_UNIT) {
                // Cancel is sampled only at release-unit packets. Once seen, it stays set for the
                // rest of the job.
                cancelled = cancelled || CancelRaised();
                if (h.blEndJob)
                    return;
            }
        }
        // A zero-size image packet also sets previous to IMAGE, so a data packet right after it
        // does not start a new page.
        previous = type;
    }
}

void ImageProcessingThread_Duplex()
{
    CExtPipe* in = pImageInputPipe;
    CExtPipe* inRear = pImageInputPipeRear;
    CExtPipe* out = pImageOutputPipe;
    CExtPipe* outRear = pImageOutputPipeRear;
    uint8_t* buffer = pImageBuffer[0];
    CImageProcess* front = pImageProcessObj;
    CImageProcess* rear = pImageProcessRearObj;
    // An unlimited-length page has no size the rear pipe could have been made for: it grows
    // while the caller still reads the front page.
    const bool rearGrowth = blUnlimitScanLength && !blTransferDuplexTwoSide;
    uint32_t previous = PIPE_PACKET_END_OF_PAGE;
    bool failed = false;
    bool cancelled = false;
    // Bytes written so far on each side for the current page. They are compared at the page's last
    // image packet and reset at end of page.
    uint64_t frontTotal = 0;
    uint64_t rearTotal = 0;
    auto resetPage = [&]() {
        front->Reset();
        if (rear)
            rear->Reset();
    };
    for (;;) {
        T_PIPE_PACKET h;
        if (!in->Read(sizeof h, &h))
            return;
        const uint32_t type = h.type;
        // Only the front pipe carries headers. Each front data header stands for a rear payload of
        // the same dwSize read from inRear, rear first. Both payloads share one buffer, so the
        // rear output must be fully written before the front read overwrites it.
        if (type == PIPE_PACKET_IMAGE && h.dwSize != 0) {
            if (previous != PIPE_PACKET_IMAGE)
                resetPage();
            DbgPrintf(1, "ImageProcessThread : Get Image Packet size=%d", h.dwSize);
            if (failed || cancelled || h.dwSize > 4 * dwScanBufferSize) {
                if (!inRear->Read(h.dwSize, nullptr) || !in->Read(h.dwSize, nullptr))
                    return;
                // Set here because continue skips the update at the loop's end.
                previous = type;
                continue;
            }
            // A failed packet goes on as its header alone with the status; the job's later
            // data is discarded.
            auto fail = [&](uint32_t status, uint32_t statusLong) {
                failed = true;
                previous = type;
                return WriteFailurePacket(out, h, status, statusLong);
            };
            if (!inRear->Read(h.dwSize, buffer))
                return;
            unsigned char* output = nullptr;
            unsigned outputSize = 0;
            // Without a rear chain, the raw rear bytes are the rear output.
            if (!rear) {
                output = buffer;
                outputSize = h.dwSize;
            } else if (!rear->Process(buffer, h.dwSize, &output, &outputSize)) {
                // The front payload is still consumed, so the input stays aligned on the next
                // header. The failure goes out on the front pipe, and rearTotal is not advanced.
                if (!in->Read(h.dwSize, nullptr) || !fail(rear->GetStatus(), rear->GetLongStatus()))
                    return;
                continue;
            }
            // Duplex dumps use page 0 and nothing deletes them, so every page appends to the same
            // files.
            if (rear)
                DumpStages(rear, DumpSide::Rear, 0);
            // When the rear pipe may grow, it must first make room for this output. If it cannot,
            // the packet fails with status 127, 2006.
            if (rearGrowth && !outRear->MakeRoom(outputSize)) {
                if (!in->Read(h.dwSize, nullptr) || !fail(127, 2006))
                    return;
                continue;
            }
            rearTotal += outputSize;
            if (outputSize && !outRear->Write(outputSize, output))
                return;
            if (!in->Read(h.dwSize, buffer))
                return;
            if (!front->Process(buffer, h.dwSize, &output, &outputSize)) {
                if (!fail(front->GetStatus(), front->GetLongStatus()))
                    return;
                continue;
            }
            DumpStages(front, DumpSide::Front, 0);
            frontTotal += outputSize;
            // The front output stays in the chain's buffer, so the zeros come from the work buffer.
            uint64_t frontPad = 0;
            h.dwSize = outputSize;
            // At the page's last packet the shorter side is padded with zeros. If the front total
            // is 1,000,000 and the rear total is 1,000,400, frontPad is 400: the header grows by
            // 400 and 400 zeros follow the front output.
            if (h.blLastImagePacket && frontTotal != rearTotal) {
                if (frontTotal < rearTotal) {
                    frontPad = rearTotal - frontTotal;
                    h.dwSize = (uint32_t)(outputSize + frontPad);
                    frontTotal = rearTotal;
                } else {
                    // The rear-longer case pads the rear pipe directly, after the same room check.
                    if (rearGrowth && !outRear->MakeRoom((int64_t)(frontTotal - rearTotal))) {
                        if (!fail(127, 2006))
                            return;
                        continue;
                    }
                    if (!WriteZeros(outRear, frontTotal - rearTotal, buffer))
                        return;
                    rearTotal = frontTotal;
                }
            }
            // The header, then the output, then the pad, so the reader sees one packet of
            // outputSize plus frontPad bytes.
            if (!out->Write(sizeof h, &h) || (outputSize && !out->Write(outputSize, output)))
                return;
            if (frontPad && !WriteZeros(out, frontPad, buffer))
                return;
        } else {
            if (!Forward(h, in, out, buffer))
                return;
            if (type == PIPE_PACKET_END_OF_PAGE) {
                // Totals and both chains restart at end of page. The next image packet resets the
                // chains again, because previous is END_OF_PAGE.
                frontTotal = rearTotal = 0;
                resetPage();
                in->DecreasePageCount();
                out->IncreasePageCount();
            }
            if (type == PIPE_PACKET_RELEASE_UNIT) {
                cancelled = cancelled || CancelRaised();
                if (h.blEndJob)
                    return;
            }
        }
        previous = type;
    }
}

void* ImageProcesingThread(void*)
{
    // Registers the thread for debug output and picks the loop by blDuplex. Both loops return at
    // end of job or at the first broken pipe, and the pipes are closed after either.
    const unsigned long self = GetCurrentVlThreadId();
    DbgNewThread(self);
    if (blDuplex)
        ImageProcessingThread_Duplex();
    else
        ImageProcessingThread_Simplex();
    ClosePipes({pImageInputPipe, pImageInputPipeRear, pImageOutputPipe, pImageOutputPipeRear});
    DbgDelThread(self);
    return nullptr;
}
