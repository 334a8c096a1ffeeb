// Device-JPEG pages: the data packets of a page are appended to one JFIF record, which the
// page's end turns into a file sent on as data packets of whole-line-sized chunks, followed
// by the page's JPEG information packet.
#include "ImageProcess2Thread.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "CExtPipe.h"
#include "DriverState.h"
#include "VLJFIFWriter.h"
#include "dbg.h"
#include "vlapi_scan.h"

namespace {

// Reads the shared cancel flag while holding csScanningStatus, so the read goes through the same
// critical section as the rest of the scanning status.
bool CancelRaised()
{
    EnterVlCriticalSection(&csScanningStatus);
    bool raised = blCancelFlag;
    LeaveVlCriticalSection(&csScanningStatus);
    return raised;
}

// Copies the header, then the payload in pieces of at most dwScanBufferSize through buffer. For
// example, dwSize 10000 with a buffer size of 4096 moves 4096, 4096 and then 1808 bytes. It stops
// at the first failed read or write and returns false.
bool Forward(const T_PIPE_PACKET& h, CExtPipe* in, CExtPipe* out, uint8_t* buffer)
{
    DbgPrintf(1, "ImageProcess2Thread: Forward Packet Type = %d", h.type);
    bool ok = out->Write(sizeof h, &h);
    for (uint32_t left = h.dwSize; ok && left;) {
        const uint32_t n = std::min(left, dwScanBufferSize);
        ok = in->Read(n, buffer) && out->Write(n, buffer);
        left -= n;
    }
    return ok;
}

}

// Reads one packet header at a time and handles it by type. Image data is gathered into the JFIF
// record, and the JPEG information is kept. At the end of the page both are sent on, and any other
// packet is forwarded unchanged. The loop ends when a read or write fails, or after a release-unit
// packet that has blEndJob set.
void ImageProcess2Thread_Simplex()
{
    CExtPipe* in = pImage2InputPipe;
    CExtPipe* out = pImage2OutputPipe;
    uint8_t* buffer = pImage2Buffer[0];
    const tagScanParameter p = gNewScanParameter;
    _JFIF record;
    std::memset(&record, 0, sizeof record);
    T_PIPE_PACKET jpegHeader{};
    bool haveJpegInformation = false;
    uint8_t jpegInformation[PIPE_JPEG_INFO_SIZE] = {};
    T_PIPE_PACKET dataHeader{};
    // Starting from END_OF_PAGE makes the very first image packet count as the start of a new
    // page.
    uint32_t previous = PIPE_PACKET_END_OF_PAGE;
    bool failed = false;
    bool cancelled = false;
    unsigned page = 0;
    char dumpName[64] = "";
    for (;;) {
        T_PIPE_PACKET h;
        if (!in->Read(sizeof h, &h))
            break;
        if (h.type == PIPE_PACKET_IMAGE) {
            DbgPrintf(1, "ImageProcess2Thread: Get Image Packet Size = %d", h.dwSize);
            DbgPrintf(1, "ImageProcess2Thread: Get Image Packet Effective Size = %d", h.dwEffectiveSize);
            // A zero-size image packet carries no data. It is passed on only when it holds a
            // nonzero status.
            if (h.dwSize == 0) {
                if (h.dwStatus != 0 && !out->Write(sizeof h, &h))
                    break;
                continue;
            }
            // Image data that follows anything other than image or JPEG-information packets begins
            // a new page. For example, page 3 names the dump file IP2RawFront003.jpg, and that
            // file is deleted so the appends for this page start empty.
            if (previous != PIPE_PACKET_IMAGE && previous != PIPE_PACKET_JPEG_INFO) {
                ++page;
                std::snprintf(dumpName, sizeof dumpName, "IP2RawFront%03u.jpg", page);
                DeleteDebugRawFile(dumpName);
            }
            previous = h.type;
            // Payloads that are not used are still read with a null target, so the next read lands
            // on a packet header. Because failed and cancelled are never cleared, all later image
            // data is discarded as well.
            if (failed || cancelled || h.dwSize > 4 * dwScanBufferSize) {
                if (!in->Read(h.dwSize, nullptr))
                    break;
                continue;
            }
            // The last image header is kept as the template for the packets built at the end of
            // the page.
            dataHeader = h;
            if (!in->Read(h.dwSize, buffer))
                break;
            const uint32_t effective = std::min(h.dwEffectiveSize, h.dwSize);
            if (VLJFIFWrite(&record, buffer, (int32_t)effective, 0) != 1) {
                failed = true;
                if (!WriteFailurePacket(out, h, 157, 2010))
                    break;
            }
            continue;
        }
        if (h.type == PIPE_PACKET_JPEG_INFO) {
            jpegHeader = h;
            // At most PIPE_JPEG_INFO_SIZE bytes are kept, and any surplus is read and dropped.
            const uint32_t n = std::min<uint32_t>(h.dwSize, sizeof jpegInformation);
            if (!in->Read(n, jpegInformation) || !in->Read(h.dwSize - n, nullptr))
                break;
            haveJpegInformation = true;
            previous = h.type;
            continue;
        }
        if (h.type == PIPE_PACKET_END_OF_PAGE) {
            DbgPrintf(1, "ImageProcess2Thread: Forward Packet Type = %d", h.type);
            // A page whose record holds no data sends no image packets, but its end-of-page packet
            // is still forwarded.
            if (record.pAlloc && record.nLength > 0) {
                uint32_t width = 0;
                uint32_t height = 0;
                // The information block holds the width at offset 0, the height at offset 4, and
                // the quantisation tables at offsets 12 and 76.
                std::memcpy(&width, jpegInformation, 4);
                std::memcpy(&height, jpegInformation + 4, 4);
                record.nBitsPerPixel = p.BitPerPixel;
                record.nWidth = (int32_t)width;
                record.nHeight = (int32_t)height;
                record.wXDensity = p.XRes;
                record.wYDensity = p.YRes;
                // ScanMode 7 gives sampling 3, ScanMode 8 gives 1, and every other mode gives 0.
                record.nSampling = p.ScanMode == 7 ? 3 : p.ScanMode == 8 ? 1 : 0;
                record.pQuantY = jpegInformation + 12;
                record.pQuantC = jpegInformation + 12 + 64;
                // If finalising fails, the failure status is put into the end-of-page header
                // itself, and no image data is sent for the page.
                if (VLJFIFWrite(&record, nullptr, 0, 1) != 1) {
                    h.dwStatus = 157;
                    h.dwStatusLong = 2010;
                    failed = true;
                } else {
                    AppendDebugRawFile(dumpName, record.pFileStart, (unsigned)record.nLength);
                    const uint32_t pixels = p.PixelNum ? p.PixelNum : 1;
                    // The chunk is the largest multiple of PixelNum that fits in dwDefaultIOSize.
                    // For example, with PixelNum 2550 and dwDefaultIOSize 65536, the chunk is 25 ×
                    // 2550 = 63750.
                    uint32_t chunk = pixels * (dwDefaultIOSize / pixels);
                    if (chunk == 0)
                        chunk = dwDefaultIOSize ? dwDefaultIOSize : 1;
                    const uint32_t total = (uint32_t)record.nLength;
                    bool ok = true;
                    for (uint32_t offset = 0; ok && offset < total;) {
                        const uint32_t n = std::min(chunk, total - offset);
                        T_PIPE_PACKET d = dataHeader;
                        d.type = PIPE_PACKET_IMAGE;
                        d.dwSize = d.dwEffectiveSize = n;
                        // Only the chunk that reaches the end of the file is flagged as the last
                        // image packet.
                        d.blLastImagePacket = offset + n == total ? 1 : 0;
                        ok = out->Write(sizeof d, &d) && out->Write(n, record.pFileStart + offset);
                        offset += n;
                    }
                    if (ok && haveJpegInformation)
                        ok = out->Write(sizeof jpegHeader, &jpegHeader) &&
                             out->Write(PIPE_JPEG_INFO_SIZE, jpegInformation);
                    if (!ok)
                        break;
                }
            }
            // The record is freed and zeroed on success and on failure, so the next page starts
            // empty.
            VLJFIFFree(&record);
            std::memset(&record, 0, sizeof record);
            haveJpegInformation = false;
            if (!out->Write(sizeof h, &h))
                break;
            // The page is counted out of the input pipe and into the output pipe only after its
            // end-of-page packet has been written.
            in->DecreasePageCount();
            out->IncreasePageCount();
            previous = h.type;
            continue;
        }
        if (!Forward(h, in, out, buffer))
            break;
        previous = h.type;
        // Cancellation is checked only at release units. Once it is seen, all later image data is
        // discarded.
        if (h.type == PIPE_PACKET_RELEASE_UNIT) {
            cancelled = cancelled || CancelRaised();
            if (h.blEndJob)
                break;
        }
    }
    // Frees the record when the loop ends in the middle of a page.
    if (record.pAlloc)
        VLJFIFFree(&record);
}

void* ImageProcess2Thread(void*)
{
    const unsigned long self = GetCurrentVlThreadId();
    DbgNewThread(self);
    ImageProcess2Thread_Simplex();
    // Both pipes are closed however the loop ended.
    ClosePipes({pImage2InputPipe, pImage2OutputPipe});
    DbgDelThread(self);
    return nullptr;
}
