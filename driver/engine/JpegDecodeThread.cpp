// A page's JPEG stream is decoded only at its end of page: the device sends it in pieces of
// any size, and the compressed page is small next to the raw lines it becomes. The lines go
// on in packets of whole lines no larger than a default transfer, as the I/O thread would
// send them in an uncompressed job.
#include "JpegDecodeThread.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <jpeglib.h>

#include "CExtPipe.h"
#include "DriverState.h"
#include "dbg.h"
#include "vlapi_scan.h"

namespace {

// Status of a page whose JPEG stream cannot be decoded into the job's lines.
constexpr uint32_t kDecodeStatus = 157;
constexpr uint32_t kDecodeStatusLong = 2010;
// Status of a page whose decoding a cancel ended, as the I/O thread reports a cancel.
constexpr uint32_t kCancelStatus = 159;
constexpr uint32_t kCancelStatusLong = 2010;

// Lines of the device window's page; all ones when the length is open.
uint32_t WindowLines()
{
    const tagScanParameter& p = gNewScanParameter;
    return (uint32_t)p.HiWordLineNum << 16 | p.LineNum;
}

bool CancelRaised()
{
    EnterVlCriticalSection(&csScanningStatus);
    bool raised = blCancelFlag;
    LeaveVlCriticalSection(&csScanningStatus);
    return raised;
}

struct DecodeError {
    jpeg_error_mgr manager;
    jmp_buf resume;
};

void ErrorExit(j_common_ptr cinfo)
{
    char text[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, text);
    DbgPrintf(1, "JpegDecodeThread: %s", text);
    std::longjmp(reinterpret_cast<DecodeError*>(cinfo->err)->resume, 1);
}

// A warning means corrupt or missing data that libjpeg would paint over: such lines are not
// the page the device scanned, so the page fails instead.
void EmitMessage(j_common_ptr cinfo, int level)
{
    if (level < 0)
        ErrorExit(cinfo);
}

enum class Decoded { Done, Failed, Cancelled, PipeBroken };

// Sends the decoded lines of one page as image packets modelled on the page's last data
// packet. Lines already sent when the stream turns out corrupt stay sent; the failure then
// travels in the status of the packet after them.
class PageDecoder {
public:
    PageDecoder(CExtPipe* out, const T_PIPE_PACKET& model) : out(out), model(model) {}

    Decoded Run(const std::vector<uint8_t>& stream)
    {
        const tagScanParameter& p = gNewScanParameter;
        const uint32_t components = p.BitPerPixel >= 24 ? 3 : 1;
        const uint32_t bytesPerLine = dwNewBytesPerLine;
        const uint32_t linesPerPacket = std::max<uint32_t>(1, dwDefaultIOSize / bytesPerLine);
        std::vector<uint8_t> lines;
        std::vector<JSAMPROW> rows(linesPerPacket);
        try {
            lines.resize((size_t)linesPerPacket * bytesPerLine);
        } catch (const std::bad_alloc&) {
            return Decoded::Failed;
        }
        for (uint32_t i = 0; i < linesPerPacket; ++i)
            rows[i] = lines.data() + (size_t)i * bytesPerLine;

        jpeg_decompress_struct cinfo;
        DecodeError error;
        cinfo.err = jpeg_std_error(&error.manager);
        error.manager.error_exit = ErrorExit;
        error.manager.emit_message = EmitMessage;
        jpeg_create_decompress(&cinfo);
        volatile Decoded result = Decoded::Failed;
        if (setjmp(error.resume) == 0) {
            jpeg_mem_src(&cinfo, stream.data(), (unsigned long)stream.size());
            jpeg_read_header(&cinfo, TRUE);
            cinfo.out_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
            jpeg_start_decompress(&cinfo);
            if ((uint64_t)cinfo.output_width * (uint32_t)cinfo.output_components != bytesPerLine) {
                DbgPrintf(1, "JpegDecodeThread: JPEG line of %d x %d bytes, device line of %d bytes",
                          (int)cinfo.output_width, (int)cinfo.output_components, (int)bytesPerLine);
            } else {
                // A stream taller than the window carries lines below the page the caller
                // asked for: they are not decoded.
                const uint32_t lines = std::min<uint32_t>(cinfo.output_height, WindowLines());
                if (lines < cinfo.output_height)
                    DbgPrintf(1, "JpegDecodeThread: JPEG of %d lines, window of %d lines", (int)cinfo.output_height,
                              (int)lines);
                result = SendLines(&cinfo, rows.data(), linesPerPacket, bytesPerLine, lines);
            }
        }
        jpeg_destroy_decompress(&cinfo);
        return result;
    }

private:
    Decoded SendLines(jpeg_decompress_struct* cinfo, JSAMPROW* rows, uint32_t linesPerPacket, uint32_t bytesPerLine,
                      uint32_t lines)
    {
        while (cinfo->output_scanline < lines) {
            if (CancelRaised())
                return Decoded::Cancelled;
            const uint32_t wanted = std::min(linesPerPacket, lines - cinfo->output_scanline);
            uint32_t filled = 0;
            while (filled < wanted)
                filled += jpeg_read_scanlines(cinfo, rows + filled, wanted - filled);
            T_PIPE_PACKET h = model;
            h.type = PIPE_PACKET_IMAGE;
            h.dwSize = h.dwEffectiveSize = filled * bytesPerLine;
            h.dwStatus = h.dwStatusLong = 0;
            h.blLastImagePacket = cinfo->output_scanline >= lines ? 1 : 0;
            if (!out->Write(sizeof h, &h) || !out->Write(h.dwSize, rows[0]))
                return Decoded::PipeBroken;
        }
        if (cinfo->output_scanline < cinfo->output_height)
            jpeg_abort_decompress(cinfo);
        else
            jpeg_finish_decompress(cinfo);
        return Decoded::Done;
    }

    CExtPipe* out;
    const T_PIPE_PACKET model;
};

bool Forward(const T_PIPE_PACKET& h, CExtPipe* in, CExtPipe* out, std::vector<uint8_t>& buffer)
{
    DbgPrintf(1, "JpegDecodeThread: Forward Packet Type = %d", h.type);
    bool ok = out->Write(sizeof h, &h);
    for (uint32_t left = h.dwSize; ok && left;) {
        const uint32_t n = std::min<uint32_t>(left, (uint32_t)buffer.size());
        ok = in->Read(n, buffer.data()) && out->Write(n, buffer.data());
        left -= n;
    }
    return ok;
}

// Appends the payload of a data packet to the page's stream; false when the pipe broke.
bool Gather(const T_PIPE_PACKET& h, CExtPipe* in, std::vector<uint8_t>& stream, bool& failed)
{
    const uint32_t effective = std::min(h.dwEffectiveSize, h.dwSize);
    if (failed)
        return in->Read(h.dwSize, nullptr);
    const size_t start = stream.size();
    try {
        stream.resize(start + effective);
    } catch (const std::bad_alloc&) {
        DbgPrintf(1, "JpegDecodeThread: no memory for a page of %d bytes", (int)(start + effective));
        stream.clear();
        failed = true;
        return in->Read(h.dwSize, nullptr);
    }
    return in->Read(effective, stream.data() + start) && in->Read(h.dwSize - effective, nullptr);
}

// Lines a device sends uncompressed (a mode the profile does not turn into JPEG), and JPEG a
// caller asked for as JPEG, go on untouched.
void PassThrough(CExtPipe* in, CExtPipe* out, std::vector<uint8_t>& buffer)
{
    for (;;) {
        T_PIPE_PACKET h;
        if (!in->Read(sizeof h, &h) || !Forward(h, in, out, buffer))
            return;
        if (h.type == PIPE_PACKET_END_OF_PAGE) {
            in->DecreasePageCount();
            out->IncreasePageCount();
        }
        if (h.type == PIPE_PACKET_RELEASE_UNIT && h.blEndJob)
            return;
    }
}

bool IsJpegMode(uint8_t mode) { return mode >= 7 && mode <= 11; }

void Decode(CExtPipe* in, CExtPipe* out)
{
    std::vector<uint8_t> buffer(std::max<uint32_t>(dwScanBufferSize, 1));
    if (!IsJpegMode(gNewScanParameter.ScanMode) || IsJpegMode(gSaveScanParameter.ScanMode)) {
        PassThrough(in, out, buffer);
        return;
    }
    std::vector<uint8_t> stream;
    T_PIPE_PACKET model{};
    bool failed = false;
    bool cancelled = false;
    for (;;) {
        T_PIPE_PACKET h;
        if (!in->Read(sizeof h, &h))
            return;
        if (h.type == PIPE_PACKET_IMAGE) {
            if (h.dwSize == 0) {
                if (h.dwStatus != 0 && !out->Write(sizeof h, &h))
                    return;
                continue;
            }
            model = h;
            failed = failed || cancelled;
            if (!Gather(h, in, stream, failed))
                return;
            continue;
        }
        if (h.type == PIPE_PACKET_JPEG_INFO) {
            if (!in->Read(h.dwSize, nullptr))
                return;
            continue;
        }
        if (h.type == PIPE_PACKET_END_OF_PAGE) {
            if (!cancelled && (failed || !stream.empty())) {
                DbgPrintf(1, "JpegDecodeThread: Decode page of %d bytes", (int)stream.size());
                PageDecoder page(out, model);
                const Decoded result = failed ? Decoded::Failed : page.Run(stream);
                if (result == Decoded::PipeBroken)
                    return;
                if (result == Decoded::Cancelled)
                    cancelled = true;
                // A page cut short must not reach the caller as a complete one.
                if (result == Decoded::Failed || result == Decoded::Cancelled) {
                    T_PIPE_PACKET f = model;
                    f.type = PIPE_PACKET_IMAGE;
                    f.dwSize = f.dwEffectiveSize = 0;
                    f.blLastImagePacket = 0;
                    f.dwStatus = cancelled ? kCancelStatus : kDecodeStatus;
                    f.dwStatusLong = cancelled ? kCancelStatusLong : kDecodeStatusLong;
                    if (!out->Write(sizeof f, &f))
                        return;
                }
            }
            stream.clear();
            stream.shrink_to_fit();
            failed = false;
            if (!out->Write(sizeof h, &h))
                return;
            in->DecreasePageCount();
            out->IncreasePageCount();
            continue;
        }
        if (!Forward(h, in, out, buffer))
            return;
        if (h.type == PIPE_PACKET_RELEASE_UNIT) {
            cancelled = cancelled || CancelRaised();
            if (h.blEndJob)
                return;
        }
    }
}

}

void* JpegDecodeThread(void*)
{
    const unsigned long self = GetCurrentVlThreadId();
    DbgNewThread(self);
    Decode(pJpegDecodeInputPipe, pJpegDecodeOutputPipe);
    ClosePipes({pJpegDecodeInputPipe, pJpegDecodeOutputPipe});
    DbgDelThread(self);
    return nullptr;
}
