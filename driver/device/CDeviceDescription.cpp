// Device names of kelvadrv: how a device record is named for the caller, how a caller's
// name is parsed back into a description, and how descriptions match device records.
#include "CDeviceDescription.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

// Copies at most size-1 bytes of text, stopping at its terminator, then zero-fills the rest of the
// field. The field is therefore always terminated and keeps no old bytes, and a null text gives an
// all-zero field. Example: with size 4 and text "abcdef" the field holds "abc" and one zero byte.
void CopyTextField(char* field, size_t size, const char* text)
{
    // A zero size leaves the field untouched, since there is no room even for the terminator.
    if (size == 0)
        return;
    size_t n = 0;
    if (text)
        while (n + 1 < size && text[n] != '\0') {
            field[n] = text[n];
            ++n;
        }
    // The fill starts at field[n], so it writes the terminator and clears everything after it.
    std::memset(field + n, 0, size - n);
}

// Every other constructor delegates here, so all fields start zeroed and the name starts as "?"
// before any kind-specific data is written.
CDeviceDescription::CDeviceDescription() : dwKind(0), pCreate(nullptr)
{
    SetName(nullptr);
    std::memset(&PortData, 0, sizeof PortData);
    std::memset(szSerialFilter, 0, sizeof szSerialFilter);
}

// A null name becomes "?", so szName is never empty.
void CDeviceDescription::SetName(const char* name) { CopyTextField(szName, sizeof szName, name ? name : "?"); }

CDeviceDescription::CDeviceDescription(uint32_t kind, const char* name, ScannerCreateFunction factory)
    : CDeviceDescription()
{
    dwKind = kind;
    pCreate = factory;
    SetName(name);
}

CDeviceDescription::CDeviceDescription(uint32_t kind, const char* name, ScannerCreateFunction factory,
                                       uint16_t vendorId, uint16_t productId)
    : CDeviceDescription(kind, name, factory)
{
    // The bytes of PortData that the two ids do not cover stay zero from the delegated
    // constructor.
    PortData.Usb.wVendorId = vendorId;
    PortData.Usb.wProductId = productId;
}

CDeviceDescription::CDeviceDescription(uint32_t kind, const char* name, ScannerCreateFunction factory,
                                       const uint16_t ids[4])
    : CDeviceDescription(kind, name, factory)
{
    for (int i = 0; i < 4; ++i)
        PortData.DualUsb.wId[i] = ids[i];
}

CDeviceDescription::CDeviceDescription(uint32_t kind, const char* name, ScannerCreateFunction factory,
                                       const char* first, const char* second)
    : CDeviceDescription(kind, name, factory)
{
    SetPortText(first, second);
}

// Either text may be null, which leaves that field empty.
void CDeviceDescription::SetPortText(const char* first, const char* second)
{
    CopyTextField(PortData.Text.szFirst, sizeof PortData.Text.szFirst, first);
    CopyTextField(PortData.Text.szSecond, sizeof PortData.Text.szSecond, second);
}

// Parses a name made of colon-separated words, in the forms FillDeviceName writes. An unknown
// first word leaves dwKind 0 and the serial filter empty. Example: "usb:0x1234:0x5678:AB12" gives
// kind USB, vendor 0x1234, product 0x5678 and serial filter "AB12".
CDeviceDescription::CDeviceDescription(const char* deviceName) : CDeviceDescription()
{
    // The split writes terminators over the colons, so it works on a local copy, which cuts the
    // name at 256 characters.
    char copy[257];
    CopyTextField(copy, sizeof copy, deviceName);
    const char* words[MaxWords] = {};
    int count = 0;
    char* start = copy;
    // Splitting stops at MaxWords words; the last word then keeps any colons and text that follow
    // it.
    while (count < MaxWords) {
        words[count++] = start;
        char* colon = std::strchr(start, ':');
        if (!colon)
            break;
        *colon = '\0';
        start = colon + 1;
    }
    // word returns null past the last word, so a missing word gives an empty text field or a zero
    // number.
    auto word = [&](int i) -> const char* { return i < count ? words[i] : nullptr; };
    // strtoul with base 0 reads decimal, 0x hex and leading-0 octal; the result is cut to 16 bits,
    // so "0x12345" gives 0x2345.
    auto number = [&](int i) -> uint16_t { return word(i) ? (uint16_t)std::strtoul(word(i), nullptr, 0) : 0; };
    // Each kind has its own number of port words, so the serial sits at a different word index for
    // each kind.
    int serialWord = -1;
    const char* kindWord = word(0);
    if (!kindWord)
        return;
    // strcasecmp makes the kind word case-insensitive, so "USB" parses like "usb".
    if (strcasecmp(kindWord, "usb") == 0) {
        dwKind = KELVADRV_KIND_USB;
        PortData.Usb.wVendorId = number(1);
        PortData.Usb.wProductId = number(2);
        serialWord = 3;
    } else if (strcasecmp(kindWord, "scsi") == 0) {
        dwKind = KELVADRV_KIND_SCSI;
        SetPortText(word(1), word(2));
        serialWord = 3;
    } else if (strcasecmp(kindWord, "tcpip") == 0) {
        dwKind = KELVADRV_KIND_TCPIP;
        SetPortText(word(3), word(4));
        serialWord = 5;
    } else if (strcasecmp(kindWord, "dualusb") == 0) {
        dwKind = KELVADRV_KIND_DUALUSB;
        for (int i = 0; i < 4; ++i)
            PortData.DualUsb.wId[i] = number(1 + i);
        serialWord = 5;
    } else if (strcasecmp(kindWord, "virtual") == 0) {
        dwKind = KELVADRV_KIND_VIRTUAL;
        SetPortText(word(2), word(3));
        serialWord = 4;
    }
    // An unknown kind leaves serialWord at -1, so no filter is kept.
    if (serialWord >= 0 && word(serialWord))
        CopyTextField(szSerialFilter, sizeof szSerialFilter, word(serialWord));
}

// A description matches a record of its own kind with equal port data. SCSI and FireWire
// descriptions match records of either of those kinds, and a TCP/IP record also accepts a virtual
// description. A record of any other kind never matches.
bool CDeviceDescription::CheckMatch(const VlDrvDeviceInformation* record) const
{
    const DeviceInformation& info = record->Info;
    // The record's serial may fill its whole field without a terminator; the extra byte makes the
    // copy terminated.
    char serial[sizeof info.szSerialNumber + 1];
    CopyTextField(serial, sizeof serial, info.szSerialNumber);
    // The serial decides only when both the filter and the record's serial are non-empty;
    // otherwise the match goes on to the port data alone.
    if (szSerialFilter[0] != '\0' && serial[0] != '\0' && std::strcmp(szSerialFilter, serial) != 0)
        return false;
    // Each side is copied into a terminated buffer of at most 129 characters before the
    // case-insensitive compare, because the fields need not be terminated.
    auto textEqual = [](const char* a, size_t sizeA, const char* b, size_t sizeB) {
        char x[130];
        char y[130];
        CopyTextField(x, sizeof x < sizeA + 1 ? sizeof x : sizeA + 1, a);
        CopyTextField(y, sizeof y < sizeB + 1 ? sizeof y : sizeB + 1, b);
        return strcasecmp(x, y) == 0;
    };
    const DevicePortData& port = info.PortData;
    switch (info.dwKind) {
    case KELVADRV_KIND_USB:
        return dwKind == KELVADRV_KIND_USB && PortData.Usb.wVendorId == port.Usb.wVendorId &&
               PortData.Usb.wProductId == port.Usb.wProductId;
    case KELVADRV_KIND_SCSI:
    case KELVADRV_KIND_FIREWIRE:
        // One equal text field out of the two is enough for a match.
        return (dwKind == KELVADRV_KIND_SCSI || dwKind == KELVADRV_KIND_FIREWIRE) &&
               (textEqual(PortData.Text.szFirst, sizeof PortData.Text.szFirst, port.Text.szFirst,
                          sizeof port.Text.szFirst) ||
                textEqual(PortData.Text.szSecond, sizeof PortData.Text.szSecond, port.Text.szSecond,
                          sizeof port.Text.szSecond));
    case KELVADRV_KIND_DUALUSB:
        // All four 16-bit ids, 8 bytes in all, must be equal.
        return dwKind == KELVADRV_KIND_DUALUSB && std::memcmp(PortData.DualUsb.wId, port.DualUsb.wId, 8) == 0;
    case KELVADRV_KIND_TCPIP:
        // An empty first text field matches any TCP/IP record; otherwise it must equal the
        // record's vendor name, ignoring case.
        return (dwKind == KELVADRV_KIND_TCPIP || dwKind == KELVADRV_KIND_VIRTUAL) &&
               (PortData.Text.szFirst[0] == '\0' ||
                textEqual(PortData.Text.szFirst, sizeof PortData.Text.szFirst, info.szVendorName,
                          sizeof info.szVendorName));
    case KELVADRV_KIND_VIRTUAL:
        return dwKind == KELVADRV_KIND_VIRTUAL && textEqual(PortData.Text.szFirst, sizeof PortData.Text.szFirst,
                                                           port.Text.szFirst, sizeof port.Text.szFirst);
    default:
        return false;
    }
}

// Builds the name in the form the string constructor parses back, then appends ":serial" when the
// record has a serial. snprintf cuts the name at the field size.
void CDeviceDescription::FillDeviceName(DeviceInformation* record)
{
    char* out = record->szDeviceName;
    const size_t size = sizeof record->szDeviceName;
    const DevicePortData& port = record->PortData;
    // Text fields of a record need not be terminated; bounded copies make them so.
    char first[sizeof port.Text.szFirst + 1];
    char second[sizeof port.Text.szSecond + 1];
    char vendor[sizeof record->szVendorName + 1];
    char product[sizeof record->szProductName + 1];
    char serial[sizeof record->szSerialNumber + 1];
    CopyTextField(first, sizeof first, port.Text.szFirst);
    CopyTextField(second, sizeof second, port.Text.szSecond);
    CopyTextField(vendor, sizeof vendor, record->szVendorName);
    CopyTextField(product, sizeof product, record->szProductName);
    CopyTextField(serial, sizeof serial, record->szSerialNumber);
    bool known = true;
    switch (record->dwKind) {
    case KELVADRV_KIND_USB:
        // Ids are printed as 0x and four hex digits, which the parser reads back with strtoul base
        // 0.
        snprintf(out, size, "usb:0x%04X:0x%04X", port.Usb.wVendorId, port.Usb.wProductId);
        break;
    case KELVADRV_KIND_SCSI:
    case KELVADRV_KIND_FIREWIRE:
        snprintf(out, size, "scsi:%s:%s", first, second);
        break;
    case KELVADRV_KIND_DUALUSB:
        snprintf(out, size, "dualusb:0x%04X:0x%04X:0x%04X:0x%04X", port.DualUsb.wId[0], port.DualUsb.wId[1],
                 port.DualUsb.wId[2], port.DualUsb.wId[3]);
        break;
    case KELVADRV_KIND_TCPIP: {
        // The address is printed most significant byte first: 0xC0A80001 gives 192.168.0.1.
        uint32_t a = port.TcpIp.dwAddress;
        snprintf(out, size, "tcpip:%u.%u.%u.%u:%u:%s:%s", (a >> 24) & 0xFF, (a >> 16) & 0xFF, (a >> 8) & 0xFF,
                 a & 0xFF, port.TcpIp.wPort, vendor, product);
        break;
    }
    case KELVADRV_KIND_VIRTUAL:
        snprintf(out, size, "virtual::%s:%s", first, second);
        break;
    default:
        snprintf(out, size, "???");
        known = false;
        break;
    }
    if (known && serial[0] != '\0') {
        // snprintf always terminates, so used is at most size-1 and the append has at least one
        // byte of room.
        size_t used = std::strlen(out);
        snprintf(out + used, size - used, ":%s", serial);
    }
}
