// De-multiplexing of interleaved duplex data: every data packet of the I/O pipe is read whole
// into the thread's buffer and walked block by block, the first block of each pair to one
// side and the second to the other; all other packets are forwarded unchanged.
#include "DeDuplexThread.h"

#include <algorithm>
#include <cstring>

#include "CExtPipe.h"
#include "DriverState.h"
#include "dbg.h"
#include "vlapi_scan.h"

namespace {

bool CancelRaised()
{
    EnterVlCriticalSection(&csScanningStatus);
    bool raised = blCancelFlag;
    LeaveVlCriticalSection(&csScanningStatus);
    return raised;
}

// Walks one packet's pairs, handing each to `each(first block, second block, length)`: the
// first block, the bytes passed over, the second block. The last pair of a page that is not a
// whole number of blocks is short; in duplex mode 3 its second block still starts where a whole
// pair's would. A payload that ends inside a pair cuts both of its blocks alike, so the two
// sides always receive the same number of bytes. False when `each` failed.
template <class Each>
bool WalkPairs(const uint8_t* p, uint32_t size, uint32_t half, bool lastOfPage, Each each)
{
    const uint8_t* end = p + size;
    const uint32_t interlace = dwDeDuplexInterlaceSize;
    for (uint32_t remaining = half; remaining != 0;) {
        uint32_t n = std::min(interlace, remaining);
        const uint32_t skip = n < interlace && lastOfPage && DuplexModeThisJob == 3 ? interlace - n : 0;
        remaining -= n;
        const size_t room = (size_t)(end - p);
        if ((size_t)n + skip + n > room) {
            n = room > skip ? (uint32_t)std::min<size_t>(n, (room - skip) / 2) : 0;
            remaining = 0;
        }
        if (n != 0 && !each(p, p + n + skip, n))
            return false;
        p += n + skip + n;
    }
    return true;
}

void Run()
{
    uint8_t* buffer = pIOBuffer[1];
    const bool padLastPair = DuplexModeThisJob == 2 || DuplexModeThisJob == 3;
    // The caller reads the rear page only after the front page: however long an unlimited
    // page is, the rear pipe must take it whole.
    const bool rearGrowth = blUnlimitScanLength && !blTransferDuplexTwoSide;
    const bool exchange = (InquiryData.bData[158] & 0x01) != 0;
    bool failed = false;
    bool cancelled = false;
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
                in->DecreasePageCount();
                front->IncreasePageCount();
            }
            continue;
        }
        DbgPrintf(1, "DeMuxThread: Get Image Packet size=%d", h.dwSize);
        DbgPrintf(1, "DeMuxThread: Is Last Image Packet=%d", h.blLastImagePacket);
        DbgPrintf(1, "DeMuxThread: Effective size=%d", h.dwEffectiveSize);
        const uint32_t received = h.dwSize;
        if (cancelled || failed || received > 4 * dwScanBufferSize) {
            if (!in->Read(received, nullptr))
                return;
            // A packet larger than the buffer cannot be split: the page fails, it is not cut.
            if (!cancelled && !failed) {
                failed = true;
                if (!WriteFailurePacket(front, h, 127, 2006))
                    return;
            }
            continue;
        }
        if (!in->Read(received, buffer))
            return;
        const uint32_t half = std::min(h.dwEffectiveSize, received) / 2;
        const bool lastOfPage = padLastPair && h.blLastImagePacket;
        uint32_t perSide = 0;
        WalkPairs(buffer, received, half, lastOfPage, [&](const uint8_t*, const uint8_t*, uint32_t n) {
            perSide += n;
            return true;
        });
        h.dwSize = h.dwEffectiveSize = perSide;
        if (rearGrowth && !rear->MakeRoom(perSide)) {
            failed = true;
            if (!WriteFailurePacket(front, h, 127, 2006))
                return;
            continue;
        }
        if (!front->Write(sizeof h, &h))
            return;
        CExtPipe* firstSide = exchange ? rear : front;
        CExtPipe* secondSide = exchange ? front : rear;
        if (exchange)
            DbgPrintf(1, "DeMuxThread: Exchanging Front and Rear");
        const bool written = WalkPairs(buffer, received, half, lastOfPage,
            [&](const uint8_t* first, const uint8_t* second, uint32_t n) {
                return firstSide->Write(n, first) && secondSide->Write(n, second);
            });
        if (!written)
            return;
    }
}

}

void* DeDuplexThread(void*)
{
    const unsigned long self = GetCurrentVlThreadId();
    DbgNewThread(self);
    Run();
    ClosePipes({pIOPipe, pDeDuplexOutputPipe, pDeDuplexOutputPipeRear});
    DbgDelThread(self);
    return nullptr;
}
