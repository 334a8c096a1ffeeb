// De-multiplexing of interleaved duplex data: every data packet of the I/O pipe is read whole
// into the thread's buffer and walked block by block, the first block of each pair to one
// side and the second to the other; all other packets are forwarded unchanged.
#include "DeDuplexThread.h"

#include <algorithm>
#include <cstring>

#include "CExtPipe.h"
#include "dbg.h"
#include "vlapi.h"
#include "vlapi_scan.h"

namespace {

bool CancelRaised()
{
    EnterVlCriticalSection(&csScanningStatus);
    bool raised = blCancelFlag;
    LeaveVlCriticalSection(&csScanningStatus);
    return raised;
}

void Run()
{
    uint8_t* buffer = pIOBuffer[1];
    const uint32_t interlace = dwDeDuplexInterlaceSize;
    const bool padLastPair = DuplexModeThisJob == 2 || DuplexModeThisJob == 3;
    const bool rearGrowth = gNewScanParameter.LineNum == 0xFFFF && gNewScanParameter.HiWordLineNum == 0xFFFF;
    const bool exchange = (InquiryData.bData[158] & 0x01) != 0;
    bool rearOutput = true;
    bool cancelled = false;
    uint32_t block = interlace;
    CExtPipe* in = pIOPipe;
    CExtPipe* front = pDeDuplexOutputPipe;
    CExtPipe* rear = pDeDuplexOutputPipeRear;
    for (;;) {
        T_PIPE_PACKET h;
        if (!in->Read(sizeof h, &h))
            return;
        if (h.type != PIPE_PACKET_IMAGE || h.dwSize == 0) {
            DbgPrintf(1, "DeMuxThread: Forward Packet (Type=%d)", h.type);
            // Payloads of forwarded packets are small (JPEG information, MICR data) and pass
            // through the buffer in pieces that always fit.
            bool ok = front->Write(sizeof h, &h);
            for (uint32_t left = h.dwSize; ok && left;) {
                const uint32_t n = std::min(left, 4 * dwScanBufferSize);
                ok = in->Read(n, buffer) && front->Write(n, buffer);
                left -= n;
            }
            if (!ok)
                return;
            if (h.type == PIPE_PACKET_RELEASE_UNIT) {
                cancelled = cancelled || CancelRaised();
                if (h.blEndJob)
                    return;
            }
            if (h.type == PIPE_PACKET_END_OF_PAGE) {
                block = interlace;
                in->DecreasePageCount();
                front->IncreasePageCount();
            }
            continue;
        }
        DbgPrintf(1, "DeMuxThread: Get Image Packet size=%d", h.dwSize);
        DbgPrintf(1, "DeMuxThread: Is Last Image Packet=%d", h.blLastImagePacket);
        DbgPrintf(1, "DeMuxThread: Effective size=%d", h.dwEffectiveSize);
        if (cancelled) {
            if (!in->Read(h.dwSize, nullptr))
                return;
            continue;
        }
        const uint32_t received = h.dwSize;
        if (received > 4 * dwScanBufferSize || !in->Read(received, buffer))
            return;
        const uint32_t half = std::min(h.dwEffectiveSize, h.dwSize) / 2;
        h.dwSize = h.dwEffectiveSize = half;
        if (rearGrowth && rearOutput) {
            while (rear->IsBufferFull(block)) {
                if (!rear->EnlargeBuffer(block)) {
                    h.dwStatus = 127;
                    h.dwStatusLong = 2006;
                    rearOutput = false;
                    break;
                }
            }
        }
        if (!front->Write(sizeof h, &h))
            return;
        CExtPipe* firstSide = exchange ? rear : front;
        CExtPipe* secondSide = exchange ? front : rear;
        if (exchange)
            DbgPrintf(1, "DeMuxThread: Exchanging Front and Rear");
        uint32_t remaining = half;
        const uint8_t* p = buffer;
        const uint8_t* end = buffer + received;
        while (remaining != 0) {
            uint32_t skip = 0;
            uint32_t piece = block;
            if (padLastPair && h.blLastImagePacket && remaining < interlace) {
                piece = remaining;
                remaining = 0;
                skip = DuplexModeThisJob == 3 ? interlace - piece : 0;
            } else {
                // A packet whose half is not a whole number of blocks ends with a shorter pair.
                piece = std::min(block, remaining);
                remaining -= piece;
            }
            const uint8_t* second = std::min(end, p + piece + skip);
            const uint32_t secondBytes = (uint32_t)std::min<size_t>(piece, (size_t)(end - second));
            bool ok = true;
            if (firstSide != rear || rearOutput)
                ok = firstSide->Write(piece, p);
            if (ok && (secondSide != rear || rearOutput))
                ok = secondSide->Write(secondBytes, second);
            if (!ok)
                return;
            p = second + secondBytes;
        }
        if (h.blLastImagePacket)
            block = interlace;
    }
}

}

void* DeDuplexThread(void*)
{
    const unsigned long self = GetCurrentVlThreadId();
    DbgNewThread(self);
    Run();
    DbgDelThread(self);
    return nullptr;
}
