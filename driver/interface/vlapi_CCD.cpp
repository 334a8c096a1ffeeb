// Raw sensor data and the flash RAM of the scanner's sensor: reading raw lines (packed
// into pixel order where the device sends line-sequential colour), reading and writing the
// flash RAM in chunks, and the flash RAM information. On the newer raw-data path the flash
// RAM reads are raw image reads and the information comes from the last raw data format.
#include <cstring>
#include <memory>

#include "CImageProcess.h"
#include "vlapi_export.h"
#include "vlapi_newPRNU.h"

namespace {

// Data type of raw line reads; ReadFlashRAMData on the raw-data path also reads with it, through
// ReadRawDataBody.
constexpr uint8_t kTypeRawImage = 0x9A;
constexpr uint8_t kTypeFlashRead = 0x6B;
constexpr uint8_t kTypeFlashWrite = 0x86;
constexpr uint8_t kTypeFlashInfo = 0x6A;
constexpr uint8_t kTypeCalibrationFormat = 0x70;
// Largest single flash transfer, so a 0x12000-byte read or write goes out as chunks of 0x8000,
// 0x8000 and 0x2000.
constexpr uint32_t kFlashChunk = 0x8000;
// The information record is read, edited and written back whole, so the caller's buffer must hold
// at least this many bytes.
constexpr uint32_t kFlashInfoSize = 40;

// Copies the processor's status pair into the driver status, so the caller can see why packing
// failed.
void SetStatusFromProcessor(const CImageProcess& processor)
{
    SetDriverStatus(processor.GetStatus(), processor.GetLongStatus());
}

int ReadRawDataBody(uint8_t* buffer, uint32_t length)
{
    // A length above the command limit, or a non-zero length with no buffer, is refused before any
    // device access.
    if (length > kMaxCommandLength || (length && !buffer))
        return RefuseParameter();
    // Packing applies only when bit 0x40 of inquiry byte 94 is set and byte 8 of the raw data
    // control is 4.
    const bool pack = (InquiryData.bData[94] & 0x40) && struControlRawData[8] == 4;
    std::unique_ptr<CImageProcess> processor;
    CImageProcess_PixelParameter pixels = {struRawDataFormat.wPixelsPerLine};
    // Packed input size is pixels per line times control byte 10 times 3, computed in 64 bits so
    // it cannot wrap; for example 2000 pixels and a control byte of 2 give 12000 bytes.
    const uint64_t packed = (uint64_t)pixels.Pixel * struControlRawData[10] * 3;
    if (pack) {
        // The packed line must come out of the caller's own bytes.
        if (packed > length)
            return RefuseParameter();
        processor.reset(new CImageProcess());
        CImageProcess_InitializeParameter stage = {StageMarloColorPack, &pixels};
        // The processor is set up before the device read, so a setup failure never uses up a raw
        // read.
        if (!processor->Initialize(1, &stage)) {
            SetStatusFromProcessor(*processor);
            return 0;
        }
    }
    // The device read fills the caller's buffer with length bytes, whether or not packing follows.
    int result = DeviceTransaction([&](IoObject& io) {
        unsigned int read = 0;
        return io.ReadImage(buffer, nullptr, length, kTypeRawImage, &read);
    });
    // A failed read, or a read without packing, returns the transaction result unchanged.
    if (!result || !pack)
        return result;
    unsigned char* out = nullptr;
    unsigned int outSize = 0;
    // Only the first packed bytes of the buffer go to the processor; its output then replaces the
    // start of the same buffer.
    if (!processor->Process(buffer, (unsigned)packed, &out, &outSize)) {
        SetStatusFromProcessor(*processor);
        return 0;
    }
    // Output longer than the buffer is cut at length; shorter output leaves the remaining raw
    // bytes in place.
    const unsigned int n = outSize < length ? outSize : length;
    if (n)
        std::memcpy(buffer, out, n);
    return 1;
}

}

extern "C" {

KELVADRV_API int ReadRawData(unsigned char* buffer, unsigned int length)
{
    return MaintenanceExport("ReadRawData", [&]() { return ReadRawDataBody(buffer, length); });
}

KELVADRV_API int ReadFlashRAMData(unsigned char* buffer, unsigned int length)
{
    return MaintenanceExport("ReadFlashRAMData", [&]() {
        if (length && !buffer)
            return RefuseParameter();
        if (!RequireDevice())
            return 0;
        // The sensor type is fetched before the transaction and sent as the last field of every
        // chunk read.
        const uint8_t sensor = (uint8_t)pScanner->GetFlashRAMCCDType();
        // Zeroing first means that any bytes a failed read does not overwrite are zeros.
        if (length)
            std::memset(buffer, 0, length);
        // On the raw-data path a flash read is a raw data read, with its packing rule and length
        // limit.
        if (blUsePRNU)
            return ReadRawDataBody(buffer, length);
        return DeviceTransaction([&](IoObject& io) {
            // The chunk loop runs between PrepareReadImage and FinishReadImage; a failed chunk
            // ends the transaction at once with failure.
            if (!io.PrepareReadImage())
                return false;
            for (uint32_t done = 0; done < length;) {
                const uint32_t chunk = length - done < kFlashChunk ? length - done : kFlashChunk;
                DbgPrintf(1, "read 0x6b type %d size=%d", sensor, chunk);
                if (!io.Read(buffer + done, chunk, kTypeFlashRead, IoObject::DefaultQualifier, sensor))
                    return false;
                done += chunk;
            }
            return io.FinishReadImage();
        });
    });
}

KELVADRV_API int ReadFlashRAMInfo(void* info)
{
    return MaintenanceExport("ReadFlashRAMInfo", [&]() {
        if (!info)
            return RefuseParameter();
        if (!RequireDevice())
            return 0;
        uint8_t out[kFlashInfoSize];
        // The caller's record is the starting point: only bytes 0, 1 and 6 to 13 are changed, and
        // all other bytes are passed back as they came.
        std::memcpy(out, info, sizeof out);
        if (blUsePRNU) {
            // The pixel count follows the saved data mode: modes 0 and 1 divide it by 8, modes 3
            // and 4 multiply it by 3, and other modes keep it; for example 4096 pixels in mode 0
            // give 512.
            const uint8_t mode = SavedRawDataControl.bDataMode;
            uint32_t pixels = PrnuRawDataFormat.wPixelsPerLine;
            if (mode < 2)
                pixels /= 8;
            else if (mode == 3 || mode == 4)
                pixels *= 3;
            // A fixed flash size is reported on this path, and no command is sent.
            const uint32_t flashSize = 0xAABBCC;
            out[0] = 1;
            // Only bit 0x04 of byte 1 is set; the other bits keep the caller's value.
            out[1] |= 0x04;
            // Bytes 6 to 9 and 10 to 13 are written in host order by memcpy.
            std::memcpy(out + 6, &flashSize, 4);
            std::memcpy(out + 10, &pixels, 4);
            std::memcpy(info, out, sizeof out);
            return 1;
        }
        uint8_t format[32] = {};
        // Both reads share one transaction; the flash information lands directly in out and
        // overwrites the caller's copy.
        int result = DeviceTransaction([&](IoObject& io) {
            return ReadCommand(io, out, sizeof out, kTypeFlashInfo, IoObject::DefaultQualifier) &&
                   ReadCommand(io, format, sizeof format, kTypeCalibrationFormat, IoObject::DefaultQualifier);
        });
        if (!result)
            return 0;
        // The calibration format gives pixels per line as the device word at offset 0, and bytes
        // per channel at byte 2.
        const uint32_t pixelsPerLine = DeviceWordAt(format);
        const uint8_t bytesPerChannel = format[2];
        // The flash size arrives in device order at bytes 6 to 9 and is written back there in host
        // order.
        const uint32_t flashSize = DeviceDWordAt(out + 6);
        // Line bytes count three channels; for example 2 bytes per channel and 5000 pixels give
        // 30000.
        const uint32_t lineBytes = bytesPerChannel * 3u * pixelsPerLine;
        out[0] = bytesPerChannel;
        out[1] |= 0x04;
        std::memcpy(out + 6, &flashSize, 4);
        std::memcpy(out + 10, &lineBytes, 4);
        DbgPrintf(1, "flash size[1]=%d [2]=%d", (int)flashSize, (int)flashSize);
        DbgPrintf(1, "califormat pixelPerline=%d byteperchannel=%d", (int)pixelsPerLine, bytesPerChannel);
        std::memcpy(info, out, sizeof out);
        return 1;
    });
}

KELVADRV_API int WriteFlashRAMData(const unsigned char* data, unsigned int length, unsigned char qualifier)
{
    return MaintenanceExport("WriteFlashRAMData", [&]() {
        if (length && !data)
            return RefuseParameter();
        // An empty write succeeds without opening a transaction.
        if (length == 0)
            return 1;
        return DeviceTransaction([&](IoObject& io) {
            // Chunks are sent in order with the caller's qualifier; the first failed chunk stops
            // the write, and the chunks before it stay sent.
            for (uint32_t done = 0; done < length;) {
                const uint32_t chunk = length - done < kFlashChunk ? length - done : kFlashChunk;
                if (!SendCommand(io, data + done, chunk, kTypeFlashWrite, qualifier))
                    return false;
                done += chunk;
            }
            return true;
        });
    });
}

}
