// Device preparations around a scan: the caller's scan parameter checked against the
// inquiry record and the profile, the gamma tables (kept per slot, sent in the device's
// width), the colour matrix, the shading calibration and the lamp check.
#include "ScanInitial.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "CScanner.h"
#include "DbgPrint.h"
#include "DriverState.h"
#include "ImageProcessParams.h"
#include "IoObject.h"
#include "VlDrvByteOrder.h"
#include "dbg.h"
#include "vlapi_guard.h"
#include "vlapi_scan.h"

// Starts true and is set by StoreGamma whenever a stored slot's contents change.
bool blGammaTableChanged = true;

namespace {

// Every capability test is false while no scanner object exists.
bool Feature(unsigned n) { return pScanner && pScanner->GetFeature(DF(n)); }

// The inquiry record as raw bytes. The numbers used with it below are byte offsets.
const uint8_t* Inquiry() { return InquiryData.bData; }

const char* const kModeOrDepth = "Device does not support this scan mode or bit per pixel.";
const char* const kMethod = "Device does not support this scan method";

// Bits per channel of a scan mode, or 0 when the depth cannot be split into channels.
unsigned BitsPerChannel(const tagScanParameter& p)
{
    // Modes 0, 1, 2 and 11 have one channel, so the whole depth is the channel depth. Other modes
    // divide by three: 24 gives 8 and 48 gives 16, while 32 gives 0, which the caller rejects.
    switch (p.ScanMode) {
    case 0:
    case 1:
    case 2:
    case 11:
        return p.BitPerPixel;
    default:
        return p.BitPerPixel % 3 == 0 ? p.BitPerPixel / 3u : 0u;
    }
}

bool ChannelDepthSupported(unsigned bits, uint8_t mode, uint8_t flags)
{
    // Each channel depth needs its own bit of the flags byte, from 0x80 for 1 bit down to 0x02 for
    // 16 bits. Mode 6 also accepts 4 bits without its bit. Depths such as 2 or 14 are refused.
    switch (bits) {
    case 1: return flags & 0x80;
    case 4: return (flags & 0x40) || mode == 6;
    case 6: return flags & 0x20;
    case 8: return flags & 0x10;
    case 10: return flags & 0x08;
    case 12: return flags & 0x04;
    case 16: return flags & 0x02;
    default: return false;
    }
}

bool MethodSupported(uint8_t method, uint8_t flags)
{
    // Methods 0 and 1 pass if any of several bits is set. Methods 2 and 3 share bit 0x08, and
    // methods 4 and 5 share bit 0x04.
    switch (method) {
    case 0: return flags & 0xA0;
    case 1: return flags & 0x70;
    case 2:
    case 3: return flags & 0x08;
    case 4:
    case 5: return flags & 0x04;
    default: return false;
    }
}

// Pixel boundary P (0: no pixel rule) and line boundary G of the caller's mode. The inquiry
// record may report a boundary of 0; any pixel count is a multiple of it then.
void Boundaries(const tagScanParameter& p, unsigned& pixel, unsigned& line)
{
    const uint8_t* inq = Inquiry();
    pixel = 0;
    line = 1;
    // With feature 29 the boundaries are fixed by mode instead of read from the record. Modes 0
    // and 1 need multiples of 8 pixels, mode 2 at 4 bits needs multiples of 2, and mode 6 needs 2
    // pixels and 2 lines. Other modes have no pixel rule.
    if (Feature(29)) {
        if (p.ScanMode == 0 || p.ScanMode == 1)
            pixel = 8;
        else if (p.ScanMode == 2 && p.BitPerPixel == 4)
            pixel = 2;
        else if (p.ScanMode == 6)
            pixel = line = 2;
        return;
    }
    switch (p.ScanMode) {
    case 0: pixel = inq[57]; break;
    // Mode 1 chooses between two record bytes by whether HTPatternNo equals inq[64].
    case 1: pixel = inq[64] == p.HTPatternNo ? inq[59] : inq[58]; break;
    case 2: pixel = p.BitPerPixel == 4 ? inq[56] : inq[55]; break;
    case 3:
    case 4: pixel = inq[54]; break;
    // Returns before the zero check, since these values are fixed.
    case 6: pixel = line = 2; return;
    default: return;
    }
    // A reported boundary of 0 becomes 1, which every pixel count satisfies.
    if (pixel == 0)
        pixel = 1;
}

} // namespace

const char* ScanParameterError()
{
    // Checks the saved caller parameter in a fixed order and returns the first failing message, or
    // null when every check passes.
    const tagScanParameter& p = gSaveScanParameter;
    const uint8_t* inq = Inquiry();
    const uint8_t mode = p.ScanMode;
    // Mode 5 and modes above 11 are rejected before any record byte is read.
    if (mode > 11 || mode == 5)
        return "Unknown scan mode";
    if (mode == 6) {
        bool r2 = Feature(7) || Feature(1) || Feature(2) || Feature(3) || Feature(4) || (inq[128] & 0x40)
            || (inq[129] & 0x80);
        if (!r2)
            return "Not support R2 YCC";
        if (p.CompressionArgument != 0)
            return "Not support R2 YCC compression argument";
    }
    if (mode >= 7 && mode <= 10) {
        if (!(inq[129] & 0x08))
            return "Not support D2 JPEG";
        if (p.BitPerPixel != 24)
            return "Not supported BitsPerPixel for D2 JPEG(Color mode)";
        // The compression argument must lie in 0 to 100 or 128 to 131. Values such as 101 or 132
        // fail.
        if ((p.CompressionArgument > 100 && p.CompressionArgument < 128) || p.CompressionArgument > 131)
            return "Not support D2 Jpeg compression argument";
    }
    // The grey JPEG mode needs the same record bit and 8 bits per pixel. Its compression argument
    // is not checked.
    if (mode == 11) {
        if (!(inq[129] & 0x08))
            return "Not support D2 JPEG";
        if (p.BitPerPixel != 8)
            return "Not supported BitsPerPixel for D2 JPEG(Gray mode)";
    }
    if (!(inq[60] & 0x40))
        return kModeOrDepth;
    unsigned bits = BitsPerChannel(p);
    if (bits == 0 || !ChannelDepthSupported(bits, mode, inq[61]))
        return kModeOrDepth;
    if (p.ScanMethod > 5 || !MethodSupported(p.ScanMethod, inq[62]))
        return kMethod;
    // Every size of the job is derived from the resolutions and the pixel count.
    if (p.XRes == 0 || p.YRes == 0)
        return "Resolution is zero";
    // The record gives the maximum in hundreds of dpi: a byte of 6 allows up to 600 on either
    // axis.
    unsigned maximum = (uint16_t)(inq[38] * 100u);
    if (p.XRes > maximum || p.YRes > maximum)
        return "Resolution exceed device's resolution";
    if (p.XRes != p.YRes && !(inq[50] & 0x01))
        return "Device does not support X/Y resolution different";
    if (p.PixelNum == 0)
        return "Pixel number is zero";
    unsigned pixel = 0, line = 1;
    Boundaries(p, pixel, line);
    // With no pixel rule any count passes. Otherwise, for example, 1700 pixels against a boundary
    // of 8 leaves 4 and fails.
    if (pixel != 0 && p.PixelNum % pixel != 0)
        return "Pixel boundary is error";
    // The line count joins two 16-bit fields. The default boundary of 1 accepts any count.
    uint32_t lines = (uint32_t)p.HiWordLineNum << 16 | p.LineNum;
    if (lines % line != 0)
        return "Line boundary is error";
    if (pScanner && p.ScanMethod == 4) {
        // GetDuplexMode takes a non-const pointer, so it is given a copy and cannot change the
        // saved parameter.
        tagScanParameter copy = p;
        uint32_t duplex = pScanner->GetDuplexMode(&copy);
        if (duplex == 4 || duplex == 5) {
            if (p.ExtScanParam & 0x2000)
                return "Device Duplex mode in simplex flow --> Can not do duplex continuous scan";
            if (p.ExtScanParam & 0x0800)
                return "Device Duplex mode in simplex flow --> Can not transfer both side in duplex mode";
        }
    }
    // Bits 0x0400 and 0x0008 together are rejected; either one alone passes.
    if ((p.ExtScanParam & 0x0408) == 0x0408)
        return "Set Continue Scan and Stop Scan if multi feed. Logic Error";
    // Any nonzero value in the two low bits of the multi-feed style needs bit 0x02 of inq[133].
    if ((p.IntelligentMultiFeedStyle & 0x03) && !(inq[133] & 0x02))
        return "Firmware does not support intelligent multi feed but AP set it.";
    return nullptr;
}

bool CheckScanParameter()
{
    // Reports only a pass or fail; the first failing message goes to the debug log.
    const char* error = ScanParameterError();
    if (!error)
        return true;
    DbgPrintf(1, "Check Scan Parameter error = %s", error);
    return false;
}

// ---- gamma tables ----

bool DoSendGammaTable()
{
    // Works from the new parameter and builds one or three pairs of gamma slot and send qualifier.
    // The qualifier is passed to the device with each table.
    const tagScanParameter& p = gNewScanParameter;
    const uint8_t m = p.ScanMode;
    const uint8_t c = p.ColorFilter;
    struct Pair {
        uint8_t table;
        uint8_t qualifier;
    };
    Pair pairs[3];
    unsigned count = 3;
    // Gives the three tables qualifiers 0, 1 and 2 in order.
    auto three = [&](uint8_t first, uint8_t second, uint8_t third) {
        pairs[0] = {first, 0};
        pairs[1] = {second, 1};
        pairs[2] = {third, 2};
    };
    // Mode 12 and modes 6 to 11 are treated as colour here alongside 3 and 4.
    bool colourMode = m == 3 || m == 4 || m == 12 || (m >= 6 && m <= 11);
    if (m == 6 && Feature(6)) {
        three(4, 4, 4);
    } else if (Feature(44) && (m == 2 || m == 4)) {
        if (m == 4 || c == 0) {
            three(4, 4, 4);
        } else {
            pairs[0] = {4, (uint8_t)(c - 1)};
            count = 1;
        }
    } else if (colourMode || c == 0) {
        three(1, 2, 3);
    } else if (Feature(28)) {
        three(c, c, c);
    } else {
        pairs[0] = {c, (uint8_t)(c - 1)};
        count = 1;
    }
    const bool invert = (m == 0 || m == 1) && !Feature(34);
    const uint8_t width = Inquiry()[91];
    const bool eightBit = width == 0x80 || width == 0x81;
    bool result = true;
    for (unsigned k = 0; k < count; ++k) {
        const Pair& pair = pairs[k];
        uint8_t table[256];
        // Slot 4 and slots above 7 are replaced by the identity ramp 0 to 255 instead of being
        // read from bGammaTable.
        if (pair.table == 4 || pair.table > 7)
            for (int i = 0; i < 256; ++i)
                table[i] = (uint8_t)i;
        else
            std::memcpy(table, bGammaTable[pair.table], sizeof table);
        // The device object may reshape the copy before it is encoded.
        if (pScanner)
            pScanner->AdjustSendingGammaTable(table, pair.table, &gSaveScanParameter);
        uint8_t out[512];
        // A width byte of 0x80 or 0x81 sends 256 single bytes. Otherwise 512 bytes go out in
        // pairs: width 8 gives a zero high byte, so entry 0x7F becomes 00 7F; any other width
        // repeats the entry as 7F 7F.
        unsigned length = eightBit ? 256 : 512;
        for (int i = 0; i < 256; ++i) {
            if (eightBit) {
                out[i] = table[i];
            } else {
                out[2 * i] = width == 8 ? 0 : table[i];
                out[2 * i + 1] = table[i];
            }
        }
        // Inversion covers every sent byte, padding included, so 00 7F becomes FF 80.
        if (invert)
            for (unsigned i = 0; i < length; ++i)
                out[i] = (uint8_t)~out[i];
        // Stops at the first failed send. Tables sent before it stay sent.
        result = pIo->Send(out, length, 0x81, pair.qualifier);
        if (!result)
            break;
    }
    return result;
}

// ---- colour matrix ----

uint16_t ConvertDoubleToColorMatrixWord(double value)
{
    // Packs a sign bit 0x1000, the low two bits of the integer part at bits 10 and 11, and
    // thousandths in the low ten bits. For -1.402 that gives 0x1000, 0x400 and 402 (0x192), so
    // 0x1592. Integer parts above 3 keep only their low two bits.
    uint16_t sign = 0;
    if (value < 0) {
        sign = 0x1000;
        value = -value;
    }
    double whole = std::floor(value);
    uint16_t integer = (uint16_t)((unsigned)whole & 3u);
    uint16_t fraction = (uint16_t)std::trunc((value - whole) * 1000.0);
    uint16_t word = (uint16_t)(sign | integer << 10 | fraction);
    return DeviceToHostWORD(word);
}

bool DoSendYCCMatrix()
{
    const tagScanParameter& p = gNewScanParameter;
    const double kr = fYCCComponents[0], kg = fYCCComponents[1], kb = fYCCComponents[2];
    double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Mode 6 uses the weights as the first row, then two colour-difference rows scaled by 1.402
    // and 1.772.
    if (p.ScanMode == 6) {
        const double r2[9] = {kr, kg, kb, (1 - kr) / 1.402, -kg / 1.402, -kb / 1.402, -kr / 1.772, -kg / 1.772,
            (1 - kb) / 1.772};
        std::memcpy(m, r2, sizeof m);
    } else if (p.ScanMode <= 2 && p.ColorFilter == 0) {
        const double luminance[9] = {kr, kg, kb, kr, kg, kb, kr, kg, kb};
        std::memcpy(m, luminance, sizeof m);
    }
    // Nine words in row order make 18 bytes, sent with code 0x83 and qualifier 0.
    uint8_t out[18];
    for (int i = 0; i < 9; ++i) {
        uint16_t word = ConvertDoubleToColorMatrixWord(m[i]);
        std::memcpy(out + 2 * i, &word, 2);
    }
    return pIo->Send(out, sizeof out, 0x83, 0);
}

// ---- calibration ----

namespace {

void SaveDump(const char* name, const void* data, size_t length, bool append)
{
    CDbgPrint::DebugSaveFileBin(name, data, (unsigned)length,
        CDbgPrint::SaveRelative | (append ? CDbgPrint::SaveAppend : CDbgPrint::SaveNew));
}

void PutLE16(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

void PutLE32(uint8_t* p, uint32_t v)
{
    PutLE16(p, v);
    PutLE16(p + 2, v >> 16);
}

// 44 bytes: CALI, then little-endian fields at fixed offsets. The high half of channelsTimesWidth
// goes at offset 33. Every other byte stays zero.
struct DumpHeader {
    uint8_t bytes[44] = {};
    DumpHeader(unsigned channels, unsigned bits, unsigned samples, unsigned width, unsigned channelsTimesWidth,
        unsigned bytesPerLine, uint32_t dataLength, uint32_t flags)
    {
        std::memcpy(bytes, "CALI", 4);
        PutLE16(bytes + 4, channels);
        PutLE16(bytes + 6, bits);
        PutLE16(bytes + 8, samples);
        PutLE16(bytes + 10, width);
        PutLE16(bytes + 12, channelsTimesWidth);
        PutLE16(bytes + 14, bytesPerLine);
        PutLE32(bytes + 16, dataLength);
        PutLE32(bytes + 20, flags);
        PutLE16(bytes + 33, channelsTimesWidth >> 16);
    }
};

void DumpCalibrationData(const uint8_t* data, uint32_t size, unsigned bytesPerSample, unsigned width,
    unsigned lines, bool colour, uint8_t flags)
{
    char text[128];
    int n = std::snprintf(text, sizeof text, "CaliRaw\nbyte per pixel = %i\nWidth = %i\nLength = %i\n",
        (int)bytesPerSample, (int)width, (int)lines);
    SaveDump("CaliRaw.txt", text, (size_t)n, false);
    SaveDump("Cali.Raw", data, size, false);
    // In colour the headed copy holds lines/3 samples. Grey data is tripled byte by byte, so 0x40
    // becomes 40 40 40 and the headed file always has three channels.
    if (colour) {
        DumpHeader h(3, 8 * bytesPerSample, lines / 3, width, 3 * width, bytesPerSample * width, size, flags);
        SaveDump("CaliH.Raw", h.bytes, sizeof h.bytes, false);
        SaveDump("CaliH.Raw", data, size, true);
    } else {
        DumpHeader h(3, 8 * bytesPerSample, lines, width, 3 * width, bytesPerSample * width, 3 * size, 1);
        SaveDump("CaliH.Raw", h.bytes, sizeof h.bytes, false);
        std::vector<uint8_t> tripled((size_t)size * 3);
        for (uint32_t i = 0; i < size; ++i)
            tripled[3 * i] = tripled[3 * i + 1] = tripled[3 * i + 2] = data[i];
        SaveDump("CaliH.Raw", tripled.data(), tripled.size(), true);
    }
}

void DumpGains(const uint16_t* gains, unsigned width, bool threeSends)
{
    const size_t plane = 2u * width;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(gains);
    DumpHeader h(3, 16, 1, width, threeSends ? 3 * width : 6 * width, 2 * width, (uint32_t)(3 * plane), 0);
    SaveDump("CaliF.Raw", h.bytes, sizeof h.bytes, false);
    // With three sends each plane goes to its own file. Otherwise only the first plane is written,
    // repeated three times in CaliF.
    if (threeSends) {
        SaveDump("CaliR.Raw", bytes, plane, false);
        SaveDump("CaliG.Raw", bytes + plane, plane, false);
        SaveDump("CaliB.Raw", bytes + 2 * plane, plane, false);
        SaveDump("CaliF.Raw", bytes, 3 * plane, true);
    } else {
        SaveDump("CaliR.Raw", bytes, plane, false);
        for (int i = 0; i < 3; ++i)
            SaveDump("CaliF.Raw", bytes, plane, true);
    }
}

// Records status 127, 2006 for the driver and long status 2006 on the I/O object when one exists.
void FailForMemory()
{
    SetDriverStatus(127, 2006);
    if (pIo)
        pIo->SetLongStatus(2006);
}

uint16_t ClampedGain(uint32_t target, uint16_t mean)
{
    // The gain is target times 2^22 over the mean, with a mean of 0 taken as 1, then clamped to
    // 0x4000 through 0xFFFF. Target 200 over mean 51200 gives exactly 16384, which is 0x4000;
    // target 0 is raised to 0x4000.
    uint64_t gain = (uint64_t)target * 4194304u / (mean ? mean : 1u);
    if (gain < 0x4000)
        gain = 0x4000;
    if (gain > 0xFFFF)
        gain = 0xFFFF;
    return (uint16_t)gain;
}

} // namespace

bool DoCalibration(tagScanParameter* parameter)
{
    DbgPrintf(1, "=>DoCalibration");
    bool result = false;
    uint8_t info[32];
    if (!pIo->Read(info, sizeof info, 0x60, 0)) {
        DbgPrintf(1, "<=DoCalibration ret=%d", 0);
        return false;
    }
    // From the 32-byte record: width is the device word at 0, byte 2 equal to 2 means two bytes
    // per sample, and bytes 3, 4 and 5 are lines, state and flags. The three targets are words at
    // offsets 9, 11 and 13.
    const unsigned width = DeviceWordAt(info);
    const unsigned bytesPerSample = info[2] == 2 ? 2u : 1u;
    const unsigned lines = info[3];
    const uint8_t state = info[4];
    const uint8_t flags = info[5];
    const uint16_t targets[3] = {DeviceWordAt(info + 9), DeviceWordAt(info + 11), DeviceWordAt(info + 13)};
    // With ExtScanParam bit 0x4000, only state 1 asks for calibration. Otherwise any state but 3
    // does.
    bool needed = (gNewScanParameter.ExtScanParam & 0x4000) ? state == 1 : state != 3;
    if (!needed) {
        DbgPrintf(1, "=>Calibration is not need");
        DbgPrintf(1, "<=DoCalibration ret=%d", 1);
        return true;
    }
    const uint8_t mode = parameter->ScanMode;
    bool colour = mode > 2 || (Feature(27) && parameter->ColorFilter == 0)
        || (Feature(26) && parameter->ColorFilter == 0 && (flags & 0x08));
    const unsigned columns = colour ? 3 * width : width;
    // Colour data has three times the columns over a third of the lines: 30 lines give 10 samples
    // for each of 3×width columns.
    const unsigned samples = colour ? lines / 3 : lines;
    const uint32_t dataSize = width * bytesPerSample * lines;

    std::vector<uint16_t> means, column, gains;
    std::vector<uint8_t> data;
    try {
        // The vectors are padded by 100 entries. The data buffer has at least one byte, so data()
        // is valid even when dataSize is 0.
        means.assign(columns + 100, 0);
        data.assign(dataSize ? dataSize : 1, 0);
        column.assign(samples + 100, 0);
        // Every gain is written before the send; zero until then.
        gains.assign(columns + 100, 0);
    } catch (const std::bad_alloc&) {
        FailForMemory();
        DbgPrintf(1, "<=DoCalibration ret=%d", 0);
        return false;
    }
    DbgPrintf(1, "Calibration data");
    if (!pIo->Read(data.data(), dataSize, colour ? 0x62 : 0x61, 0)) {
        DbgPrintf(1, "<=DoCalibration ret=%d", 0);
        return false;
    }
    if (gdwDebugLevel > 1)
        DumpCalibrationData(data.data(), dataSize, bytesPerSample, width, lines, colour, flags);

    // Each column is gathered over all samples. 8-bit samples are shifted into the high byte, so
    // both depths share one 16-bit scale. 16-bit samples are read little-endian.
    for (unsigned i = 0; i < columns; ++i) {
        for (unsigned k = 0; k < samples; ++k) {
            if (bytesPerSample == 1) {
                column[k] = (uint16_t)(data[i + (size_t)k * columns] << 8);
            } else {
                const uint8_t* s = data.data() + 2 * i + (size_t)k * 2 * columns;
                column[k] = (uint16_t)(s[0] | s[1] << 8);
            }
        }
        // Whatever BubbleSort returns is the column's mean. Zero becomes 1.
        uint16_t mean = BubbleSort(column.data(), (unsigned char)samples);
        means[i] = mean ? mean : 1;
    }
    // A colour calibration without a red target gives the device no gains: sending the
    // buffer would hand it values nobody computed, so the device keeps its own.
    const bool haveGains = !colour || targets[0] != 0;
    if (colour && haveGains) {
        for (unsigned i = 0; i < columns; ++i) {
            // Colour columns arrive interleaved R, G, B, and the gains are regrouped into planes.
            // Column 7 is channel 1, pixel 2, stored at gains[width + 2].
            unsigned channel = i % 3;
            gains[channel * width + i / 3] = ClampedGain(targets[channel], means[i]);
        }
    } else if (!colour) {
        uint8_t filter = gSaveScanParameter.ColorFilter;
        // ColorFilter 1 takes the first target and 3 takes the third. Any other value takes the
        // second.
        uint16_t target = filter == 1 ? targets[0] : (filter == 3 ? targets[2] : targets[1]);
        for (unsigned i = 0; i < columns; ++i)
            gains[i] = ClampedGain(target, means[i]);
    }

    DbgPrintf(1, "Calibration send");
    // Three sends carry one plane each, with qualifiers 0, 1 and 2. Otherwise a single plane of
    // 2×width bytes goes with qualifier 2. That plane holds every grey gain, but only the red
    // gains in colour.
    const bool threeSends = colour && (flags & 0x01);
    const unsigned plane = 2 * width;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(gains.data());
    if (!haveGains) {
        DbgPrintf(1, "Calibration without red target, nothing sent");
        result = true;
    } else if (threeSends) {
        result = pIo->Send(bytes, plane, 0x82, 0) && pIo->Send(bytes + plane, plane, 0x82, 1)
            && pIo->Send(bytes + 2 * plane, plane, 0x82, 2);
    } else {
        result = pIo->Send(bytes, plane, 0x82, 2);
    }
    if (gdwDebugLevel != 0 && haveGains)
        DumpGains(gains.data(), width, threeSends);
    // Runs only after a successful send, and only for ScanMethod up to 10.
    if (result && parameter->ScanMethod <= 10)
        result = pIo->ProcessEndoserData();
    DbgPrintf(1, "<=DoCalibration ret=%d", result ? 1 : 0);
    return result;
}

// ---- lamp ----

bool DoLightCheck()
{
    uint8_t lamp = 0;
    // A failed read copies the I/O status into the driver status.
    if (!pIo->Read(&lamp, 1, 0xA0, 0)) {
        SetDriverStatusFromIo();
        return false;
    }
    if (lamp == 1)
        return true;
    // Lamp byte 0 sends 1 back with the same code, and the send's result is ignored. Every value
    // other than 1 ends in status 164, 2009 and false.
    if (lamp == 0) {
        uint8_t on = 1;
        pIo->Send(&on, 1, 0xA0, 0);
    }
    SetDriverStatus(164, 2009);
    return false;
}

// ---- exported gamma functions ----

namespace {

void StoreGamma(const unsigned char* table, unsigned slot, bool alsoRear)
{
    // While a job is working the slot is never written. A differing table is only logged.
    if (blAPJobWorking) {
        if (std::memcmp(bGammaTable[slot], table, 256) != 0)
            DbgPrintf(1, "WARNING: GammaTable set different value in job");
        return;
    }
    // An unchanged table leaves blGammaTableChanged as it is. The rear copy goes to slot plus 4.
    if (std::memcmp(bGammaTable[slot], table, 256) == 0)
        return;
    std::memcpy(bGammaTable[slot], table, 256);
    if (alsoRear)
        std::memcpy(bGammaTable[slot + 4], table, 256);
    blGammaTableChanged = true;
}

int SetGammaTableInternal(const unsigned char* table, unsigned char colour)
{
    // Colour 0 fills slots 1 to 3 and their rear copies 5 to 7, while 0x10 fills only 5 to 7.
    // Values 1 to 3 fill one slot and its rear copy, and 0x11 to 0x13 fill slot 5 to 7 alone.
    switch (colour) {
    case 0:
        for (unsigned slot = 1; slot <= 3; ++slot)
            StoreGamma(table, slot, true);
        break;
    case 0x10:
        for (unsigned slot = 5; slot <= 7; ++slot)
            StoreGamma(table, slot, false);
        break;
    case 1:
    case 2:
    case 3:
        StoreGamma(table, colour, true);
        break;
    case 0x11:
    case 0x12:
    case 0x13:
        StoreGamma(table, colour - 0x11 + 5, false);
        break;
    default:
        DbgPrintf(1, "Illegal color =0x%x", colour);
        break;
    }
    // Returns 1 even for an illegal colour, which is only logged.
    return 1;
}

} // namespace

extern "C" {

KELVADRV_API int SetGammaTable(unsigned char* table, unsigned char colour, unsigned short)
{
    return ExportGuard([&]() {
        // A null table sets status 151, 2005 and returns 0. The third argument is not used.
        if (!table) {
            SetDriverStatus(151, 2005);
            return 0;
        }
        return SetGammaTableInternal(table, colour);
    });
}

KELVADRV_API int SetGamma16BitTable(unsigned short* table, unsigned char colour)
{
    return ExportGuard([&]() {
        if (!table) {
            SetDriverStatus(151, 2005);
            return 0;
        }
        // Reads 512 bytes and keeps byte 2i+1 of each entry, the high byte on a little-endian
        // host: 0x1234 stored as 34 12 gives 0x12.
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(table);
        unsigned char high[256];
        for (int i = 0; i < 256; ++i)
            high[i] = bytes[2 * i + 1];
        return SetGammaTableInternal(high, colour);
    });
}

} // extern "C"
