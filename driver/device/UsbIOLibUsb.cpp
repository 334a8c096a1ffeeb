// USB transport of kelvadrv over libusb-1.0: bus scans, descriptor checks, opening and
// claiming the command interface, and the bulk-pipe wire protocol of one command.
#include "UsbIOLibUsb.h"

#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <libusb.h>
#include <mutex>
#include <new>
#include <set>
#include <thread>

#include "LastingObject.h"
#include "dbg.h"

const IoObjectTransport IoObjects[2] = {
    {&CUsbIO::GetDeviceList, &CUsbIO::Create},
    {nullptr, nullptr},
};

// The transports alive, so that a process that exits without TerminateDriver still settles
// the clean-up and re-open threads: a thread left unjoined at exit is a leak. One that has ended
// is joined; one that still works (it may read a streamed answer for minutes) is let go, for
// the exit waits for no thread that talks to the scanner, and a thread started once the exit
// began is let go as it starts. What such a thread uses lives as long as the process.
struct LiveTransports {
    std::mutex lock;
    std::set<CUsbIO*> objects;
    std::atomic<bool> blExiting{false};
};

struct CleanUpThreadsAtExit {
    ~CleanUpThreadsAtExit()
    {
        LiveTransports& live = LastingObject<LiveTransports>();
        std::lock_guard<std::mutex> guard(live.lock);
        // Set before any transport's threads are looked at: a thread that starts after its
        // transport's look finds it set under the same lock as the look.
        live.blExiting = true;
        for (CUsbIO* io : live.objects) {
            {
                std::lock_guard<std::mutex> cleanUp(io->mtxCleanUp);
                io->JoinEndedCleanUpLocked();
                if (io->thrCleanUp.joinable())
                    io->thrCleanUp.detach();
            }
            std::lock_guard<std::mutex> reopen(io->mtxReopen);
            io->JoinEndedReopenLocked();
            if (io->thrReopen.joinable())
                io->thrReopen.detach();
        }
    }

    // Under the thread's own lock, right after it started.
    static void LetGoOnceExiting(std::thread& thread)
    {
        if (LastingObject<LiveTransports>().blExiting)
            thread.detach();
    }
};

namespace {
CleanUpThreadsAtExit gCleanUpThreadsAtExit;

// The library's context lives as long as the process; no thread ever tears it down under
// another's transfer.
std::mutex gContextLock;
libusb_context* gContext = nullptr;

// The context, or null while libusb-1.0 cannot be set up (no USB bus): then no device is found.
libusb_context* Context()
{
    std::lock_guard<std::mutex> lock(gContextLock);
    if (!gContext) {
        libusb_context* context = nullptr;
        const int rc = libusb_init(&context);
        if (rc == 0)
            gContext = context;
        else
            DbgPrintf(1, "CUsbIO: libusb_init failed, error = %d", rc);
    }
    return gContext;
}

void CopyTrimmed(char* field, size_t size, const unsigned char* text, size_t length)
{
    size_t n = length < size - 1 ? length : size - 1;
    std::memset(field, 0, size);
    std::memcpy(field, text, n);
    field[n] = '\0';
    size_t end = std::strlen(field);
    while (end > 0 && field[end - 1] == ' ')
        field[--end] = '\0';
}

// The serial number sits in the NVRAM record; a field without a terminator is no serial.
void SerialFromNvram(unsigned char* nvram, char* out, size_t size)
{
    IoObject::CheckAndFixString(reinterpret_cast<char*>(nvram + 46), 24);
    CopyTextField(out, size, reinterpret_cast<const char*>(nvram + 46));
}
}

CUsbIO::CUsbIO()
{
    DbgPrintf(1, "=>CUsbIO::CUsbIO");
    CopyTextField(szPort, sizeof szPort, "USB Unlink");
    CopyTextField(szPortType, sizeof szPortType, "USB");
    LiveTransports& live = LastingObject<LiveTransports>();
    std::lock_guard<std::mutex> guard(live.lock);
    live.objects.insert(this);
    DbgPrintf(1, "<=CUsbIO::CUsbIO");
}

CUsbIO::~CUsbIO()
{
    DbgPrintf(1, "=>CUsbIO::~CUsbIO");
    CUsbIO::TerminateDevice();
    LiveTransports& live = LastingObject<LiveTransports>();
    {
        std::lock_guard<std::mutex> guard(live.lock);
        live.objects.erase(this);
    }
    DbgPrintf(1, "<=CUsbIO::~CUsbIO");
}

void CUsbIO::InitializeLibUsb() { Context(); }

LibUsbDeviceList* CUsbIO::LibUsbCreateListDeviceHandle(uint16_t, uint16_t, uint32_t* count)
{
    DbgPrintf(1, "=>CUsbIO::LibUsbCreateListDeviceHandle");
    *count = 0;
    LibUsbDeviceList* list = new (std::nothrow) LibUsbDeviceList{0, nullptr};
    if (!list)
        return nullptr;
    // Every listing scans the bus, so a scanner plugged in after the first listing is found.
    libusb_context* context = Context();
    libusb_device** devices = nullptr;
    const ssize_t found = context ? libusb_get_device_list(context, &devices) : 0;
    if (found > 0) {
        list->ppDevices = devices;
        list->dwCount = (uint32_t)found;
        for (uint32_t i = 0; i < list->dwCount; ++i) {
            libusb_device_descriptor descriptor;
            std::memset(&descriptor, 0, sizeof descriptor);
            libusb_get_device_descriptor(devices[i], &descriptor);
            DbgPrintf(1, " LibUsbCreateListDeviceHandle find %d USB ID %04X:%04X bus %d device %d", i,
                      descriptor.idVendor, descriptor.idProduct, libusb_get_bus_number(devices[i]),
                      libusb_get_device_address(devices[i]));
        }
    } else if (devices) {
        libusb_free_device_list(devices, 1);
    }
    *count = list->dwCount;
    DbgPrintf(1, "<=CUsbIO::LibUsbCreateListDeviceHandle");
    return list;
}

void CUsbIO::LibUsbCloseListUsbDeviceHandle(LibUsbDeviceList* list)
{
    if (!list)
        return;
    if (list->ppDevices)
        libusb_free_device_list(list->ppDevices, 1);
    delete list;
}

LibUsbHandle* CUsbIO::LibUsbCreateHandleFromListDeviceHandle(LibUsbDeviceList* list, uint32_t index)
{
    if (!list || index >= list->dwCount)
        return nullptr;
    LibUsbHandle* handle = new (std::nothrow) LibUsbHandle{list->ppDevices[index], nullptr, false, 0, 0, 0, 0, 0, 0};
    if (handle)
        libusb_ref_device(handle->pDevice);
    return handle;
}

void CUsbIO::LibUsbCloseHandle(LibUsbHandle* handle)
{
    if (!handle)
        return;
    if (handle->pHandle) {
        if (handle->blClaimed)
            libusb_release_interface(handle->pHandle, handle->iInterface);
        libusb_close(handle->pHandle);
    }
    libusb_unref_device(handle->pDevice);
    delete handle;
}

bool CUsbIO::LibUsbInitializeVlSCSIInterface(LibUsbHandle* handle)
{
    libusb_device* dev = handle->pDevice;
    libusb_device_descriptor descriptor;
    std::memset(&descriptor, 0, sizeof descriptor);
    libusb_config_descriptor* config = nullptr;
    // Descriptors come from the device: every level is checked before it is used.
    const libusb_interface_descriptor* setting = nullptr;
    int configurationValue = 0;
    if (dev && libusb_get_device_descriptor(dev, &descriptor) == 0 && descriptor.bNumConfigurations >= 1 &&
        libusb_get_config_descriptor(dev, 0, &config) == 0 && config->bNumInterfaces >= 1 && config->interface &&
        config->interface[0].num_altsetting >= 1 && config->interface[0].altsetting) {
        setting = &config->interface[0].altsetting[0];
        configurationValue = config->bConfigurationValue;
    }
    handle->iBulkIn = handle->iBulkOut = handle->iInterruptIn = 0;
    if (setting) {
        handle->iInterface = setting->bInterfaceNumber;
        for (int i = 0; setting->endpoint && i < setting->bNumEndpoints; ++i) {
            const libusb_endpoint_descriptor& ep = setting->endpoint[i];
            int type = ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK;
            bool in = (ep.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN;
            if (type == LIBUSB_TRANSFER_TYPE_BULK) {
                if (in) {
                    handle->iBulkIn = ep.bEndpointAddress;
                    handle->dwBulkInPacket = ep.wMaxPacketSize & 0x7FF;
                } else {
                    handle->iBulkOut = ep.bEndpointAddress;
                    handle->dwBulkOutPacket = ep.wMaxPacketSize & 0x7FF;
                }
            } else if (type == LIBUSB_TRANSFER_TYPE_INTERRUPT && in) {
                handle->iInterruptIn = ep.bEndpointAddress;
            }
            DbgPrintf(1, "LibUsbInitializeVlSCSIInterface - End point %d Direction: %s Type: %s ", i,
                      in ? "In" : "Out",
                      type == LIBUSB_TRANSFER_TYPE_BULK        ? "Bulk"
                      : type == LIBUSB_TRANSFER_TYPE_INTERRUPT ? "Interrupt"
                                                               : "X");
        }
    }
    if (config)
        libusb_free_config_descriptor(config);
    DbgPrintf(1, "LibUsbInitializeVlSCSIInterface - Configuration Value = %d", configurationValue);
    DbgPrintf(1, "LibUsbInitializeVlSCSIInterface - Interface value  = %d", handle->iInterface);
    DbgPrintf(1, "LibUsbInitializeVlSCSIInterface - Bulk In Pipe Index = %02X", handle->iBulkIn);
    DbgPrintf(1, "LibUsbInitializeVlSCSIInterface - Bulk Out Pipe Index = %02X", handle->iBulkOut);
    DbgPrintf(1, "LibUsbInitializeVlSCSIInterface - Interrupt in pipe index=%02X", handle->iInterruptIn);
    if (!handle->iBulkIn || !handle->iBulkOut) {
        DbgPrintf(1, "Not all pipe found");
        return false;
    }
    if (!handle->iInterruptIn)
        DbgPrintf(1, "Warning: Interrupt End Point is missing...");
    if (libusb_open(dev, &handle->pHandle) != 0) {
        handle->pHandle = nullptr;
        DbgPrintf(1, "CUsbIO::LibUsbInitializeVlSCSIInterface: Can not open usb device %04X:%04X",
                  descriptor.idVendor, descriptor.idProduct);
        return false;
    }
    // A scanner whose interface another handle or program holds is that program's: the
    // configuration and the claim are refused (busy) without touching it, and the reset comes
    // only once the claim is ours, so it never lands under another program's scan. libusb-1.0
    // keeps our claim across the reset.
    if (libusb_set_configuration(handle->pHandle, configurationValue) != 0) {
        DbgPrintf(1, "CUsbIO::LibUsbInitializeVlSCSIInterface: usb_set_configuration failure for configuration value %d",
                  configurationValue);
        return false;
    }
    if (libusb_claim_interface(handle->pHandle, handle->iInterface) != 0) {
        DbgPrintf(1, "CUsbIO::LibUsbInitializeVlSCSIInterface: usb_claim_interface failure for interface %d",
                  handle->iInterface);
        return false;
    }
    handle->blClaimed = true;
    libusb_reset_device(handle->pHandle);
    return true;
}

namespace {
// Why asynchronous transfers: a cancel must end any wait for the device at once, also a
// pause inside an answer that has begun, and a synchronous libusb_bulk_transfer can only be
// cut by its own time-out (the whole answer time-out, or short slices whose time-outs the
// transport would have to add up itself). A submitted transfer keeps the library's time-out
// and is waited for in event waits of CancelLookMs, between which the cancel is looked at;
// libusb_cancel_transfer then ends it, and its actual length counts what moved, as it does
// when the transfer times out.
//
// libusb-1.0 reads the flag under its own lock while the callback writes it in whichever
// thread handles events: every access to it is atomic.
struct Completion {
    int done = 0;
};

void LIBUSB_CALL TransferDone(libusb_transfer* transfer)
{
    Completion* completion = static_cast<Completion*>(transfer->user_data);
    __atomic_store_n(&completion->done, 1, __ATOMIC_RELEASE);
}

bool IsDone(Completion& completion) { return __atomic_load_n(&completion.done, __ATOMIC_ACQUIRE) != 0; }

// How one transfer ended and how many bytes it moved.
struct Moved {
    int status;
    unsigned int count;
};

// The libusb error code of a transfer's end, as a synchronous transfer would return it.
int ErrorOf(int status)
{
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
        return 0;
    case LIBUSB_TRANSFER_TIMED_OUT:
        return LIBUSB_ERROR_TIMEOUT;
    case LIBUSB_TRANSFER_CANCELLED:
        return LIBUSB_ERROR_INTERRUPTED;
    case LIBUSB_TRANSFER_STALL:
        return LIBUSB_ERROR_PIPE;
    case LIBUSB_TRANSFER_NO_DEVICE:
        return LIBUSB_ERROR_NO_DEVICE;
    case LIBUSB_TRANSFER_OVERFLOW:
        return LIBUSB_ERROR_OVERFLOW;
    default:
        return LIBUSB_ERROR_IO;
    }
}

Moved RunTransfer(LibUsbHandle* handle, unsigned char endpoint, unsigned char* data, unsigned int length,
                  unsigned int timeoutMs, const std::atomic<bool>* abort)
{
    libusb_context* context = Context();
    libusb_transfer* transfer = context ? libusb_alloc_transfer(0) : nullptr;
    if (!transfer)
        return {LIBUSB_TRANSFER_ERROR, 0};
    Completion completion;
    libusb_fill_bulk_transfer(transfer, handle->pHandle, endpoint, data, (int)length, TransferDone, &completion,
                              timeoutMs);
    const int submitted = libusb_submit_transfer(transfer);
    if (submitted != 0) {
        libusb_free_transfer(transfer);
        return {submitted == LIBUSB_ERROR_NO_DEVICE ? LIBUSB_TRANSFER_NO_DEVICE : LIBUSB_TRANSFER_ERROR, 0};
    }
    bool cancelled = false;
    while (!IsDone(completion)) {
        timeval look{0, (suseconds_t)CUsbIO::CancelLookMs * 1000};
        const int rc = libusb_handle_events_timeout_completed(context, &look, &completion.done);
        const bool failed = rc < 0 && rc != LIBUSB_ERROR_INTERRUPTED;
        if (!cancelled && (failed || (abort && *abort)) && !IsDone(completion)) {
            libusb_cancel_transfer(transfer);
            cancelled = true;
        }
    }
    const Moved moved{transfer->status, transfer->actual_length > 0 ? (unsigned int)transfer->actual_length : 0u};
    libusb_free_transfer(transfer);
    return moved;
}

// What moved counts when the transfer ended well or was cut: a cancel or a time-out that meets
// the last bytes as they come still brings them. A transfer the bus or the device failed (an
// overflow, a stall, an error, a lost device) fails, whatever it counted. Every transfer is
// judged so, on a command's path and in the clean-up alike.
bool EndedWell(const Moved& moved)
{
    return moved.status == LIBUSB_TRANSFER_COMPLETED || moved.status == LIBUSB_TRANSFER_TIMED_OUT ||
           moved.status == LIBUSB_TRANSFER_CANCELLED;
}

// The time-out of the next transfer: a patient one waits in slices (a time-out of 0 is no
// limit to libusb).
unsigned int SliceTimeout(bool patient, unsigned int timeoutMs)
{
    if (!patient)
        return timeoutMs;
    return timeoutMs != 0 && timeoutMs < CUsbIO::WaitSliceMs ? timeoutMs : CUsbIO::WaitSliceMs;
}

// True when a patient transfer's slice ran out and the wait goes on (the bytes it moved are
// counted; the rest follows under the whole time-out).
bool KeepsWaiting(const Moved& moved, bool patient, const std::atomic<bool>* abort, bool* logged)
{
    if (moved.status != LIBUSB_TRANSFER_TIMED_OUT || !patient || (abort && *abort))
        return false;
    if (!*logged && moved.count == 0)
        DbgPrintf(1, "  waiting for the device");
    *logged = true;
    return true;
}

// Moves all `length` bytes through `endpoint`, one transfer after another: each goes on after
// the bytes the one before moved, so nothing is moved twice. `done` counts the bytes moved;
// on failure `result` is the last transfer's byte count or libusb error code.
bool MoveAll(LibUsbHandle* handle, int endpoint, unsigned char* data, unsigned int length, unsigned int timeoutMs,
             bool waitsForDevice, const std::atomic<bool>* abort, unsigned int* done, int* result,
             std::chrono::steady_clock::time_point* timedFrom)
{
    bool waiting = waitsForDevice;
    bool logged = false;
    *done = 0;
    *timedFrom = waiting ? std::chrono::steady_clock::time_point{} : std::chrono::steady_clock::now();
    while (*done < length) {
        const bool patient = waiting;
        const Moved moved = RunTransfer(handle, (unsigned char)endpoint, data + *done, length - *done,
                                        SliceTimeout(patient, timeoutMs), abort);
        *done += moved.count;
        if (moved.count && waiting) {
            // The device answered: the rest comes under the whole time-out from now.
            waiting = false;
            *timedFrom = std::chrono::steady_clock::now();
        }
        if (*done == length && EndedWell(moved))
            break;
        if (KeepsWaiting(moved, patient, abort, &logged))
            continue;
        *result = moved.status == LIBUSB_TRANSFER_COMPLETED ? (int)moved.count : ErrorOf(moved.status);
        return false;
    }
    *result = (int)*done;
    return true;
}
}

namespace {
// Moves what is left of an exchange one packet a transfer, so that each packet tells at once
// that the scanner works, however slowly it streams: true once `length` bytes moved in transfers
// that ended well or a short packet ended an answer early (the status byte follows it); false
// once a transfer moved nothing within timeoutMs, *abort turned true or the bus or the device
// failed a transfer (an overflow with a full count too). *got counts what moved;
// `moved` is told after each transfer that moved bytes. With `due`, the exchange as a whole
// ends by *due as well (false once it passes with bytes still to move), and an unset *due is
// set timeoutMs after the first bytes: an answer whose time-out counts from its start.
template <typename OnMoved>
bool MovePacketByPacket(LibUsbHandle* handle, bool in, unsigned char* data, unsigned int length,
                        unsigned int timeoutMs, const std::atomic<bool>* abort, unsigned int* got, OnMoved moved,
                        std::chrono::steady_clock::time_point* due = nullptr)
{
    using Clock = std::chrono::steady_clock;
    // A high-speed bulk endpoint's packet, for an endpoint whose descriptor gave none.
    const unsigned int packet = in ? handle->dwBulkInPacket : handle->dwBulkOutPacket;
    const unsigned int pieceBytes = packet ? packet : 512;
    const int endpoint = in ? handle->iBulkIn : handle->iBulkOut;
    *got = 0;
    while (*got < length && !*abort) {
        unsigned int pieceTimeoutMs = timeoutMs;
        if (due && *due != Clock::time_point{}) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count();
            if (left <= 0) {
                DbgPrintf(1, "CleanUp: %u of %u bytes still to come past the answer's time-out", length - *got,
                          length);
                return false;
            }
            pieceTimeoutMs = std::min(timeoutMs, (unsigned int)left);
        }
        const unsigned int asked = std::min(length - *got, pieceBytes);
        const Moved m = RunTransfer(handle, (unsigned char)endpoint, data + *got, asked, pieceTimeoutMs, abort);
        *got += m.count;
        if (m.count && due && *due == Clock::time_point{})
            *due = Clock::now() + std::chrono::milliseconds(timeoutMs);
        if (m.count)
            moved();
        if (*got == length)
            return EndedWell(m);
        if (m.status == LIBUSB_TRANSFER_COMPLETED && m.count < asked && (in || !m.count))
            return in && m.count != 0;
        if (m.status != LIBUSB_TRANSFER_COMPLETED && !(m.status == LIBUSB_TRANSFER_TIMED_OUT && m.count))
            return false;
    }
    return *got == length;
}
}

namespace {
// A cut is an exchange the abort ended (a cancelled transfer, a patient wait given up): the
// scanner may still give the rest. A fault of the bus or the device tears the exchange.
void Report(CUsbIO::TransferOutcome* outcome, unsigned int moved, bool ok, int result, const std::atomic<bool>* abort,
            std::chrono::steady_clock::time_point timedFrom)
{
    if (!outcome)
        return;
    outcome->dwMoved = moved;
    outcome->tpTimedFrom = timedFrom;
    outcome->blCut = !ok && abort && *abort && (result == LIBUSB_ERROR_INTERRUPTED || result == LIBUSB_ERROR_TIMEOUT);
}
}

bool CUsbIO::LibUsbReadFile(LibUsbHandle* handle, unsigned char* data, unsigned int length, unsigned int timeoutMs,
                            bool waitsForDevice, const std::atomic<bool>* abort, TransferOutcome* outcome)
{
    unsigned int got = 0;
    int result = 0;
    std::chrono::steady_clock::time_point timedFrom;
    const bool ok = MoveAll(handle, handle->iBulkIn, data, length, timeoutMs, waitsForDevice, abort, &got, &result,
                            &timedFrom);
    Report(outcome, got, ok, result, abort, timedFrom);
    if (!ok) {
        DbgPrintf(1, "LibUsbReadFile : Read data return = %d", result);
        // A short packet ends the device's transfer before all bytes came.
        DbgPrintf(1, "LibUsbReadFile : Read data from pipe error. error = %d", result);
        DbgPrintf(1, "LibUsbReadFile : %u of %u bytes came", got, length);
        return false;
    }
    DbgPrintf(1, "LibUsbReadFile : Read data return = %d", result);
    return true;
}

bool CUsbIO::LibUsbWriteFile(LibUsbHandle* handle, const unsigned char* data, unsigned int length,
                             unsigned int timeoutMs, bool waitsForDevice, const std::atomic<bool>* abort,
                             TransferOutcome* outcome)
{
    unsigned int sent = 0;
    int result = 0;
    // libusb fills a read's buffer only; a write's bytes are never written to. The bytes the
    // device took stay taken: a write goes on from there, never from the start.
    std::chrono::steady_clock::time_point timedFrom;
    const bool ok = MoveAll(handle, handle->iBulkOut, const_cast<unsigned char*>(data), length, timeoutMs,
                            waitsForDevice, abort, &sent, &result, &timedFrom);
    Report(outcome, sent, ok, result, abort, timedFrom);
    if (!ok) {
        DbgPrintf(1, "LibUsbWriteFile: Write command to pipe error error=%d", result);
        DbgPrintf(1, "LibUsbWriteFile: %u of %u bytes taken", sent, length);
        return false;
    }
    DbgPrintf(1, "LibUsbReadFile : Write data return = %d", result);
    return true;
}

bool CUsbIO::LibUsbGetUSBID(LibUsbHandle* handle, uint16_t* vendor, uint16_t* product)
{
    *vendor = 0;
    *product = 0;
    libusb_device_descriptor descriptor;
    if (handle && handle->pDevice && libusb_get_device_descriptor(handle->pDevice, &descriptor) == 0) {
        *vendor = descriptor.idVendor;
        *product = descriptor.idProduct;
    }
    return true;
}

const char* CUsbIO::LibUsbGetUSBSpeed(LibUsbHandle*) { return "USB"; }

bool CUsbIO::LibUsbCheckDevice(LibUsbHandle*) { return true; }

bool CUsbIO::DoSimpleIo(LibUsbHandle* handle, const unsigned char* command, unsigned char* data,
                        unsigned int inLength, unsigned int outLength, int* statusByte, unsigned int timeoutMs,
                        const std::atomic<bool>* abort)
{
    DbgPrintf(1, "=>CUsbIO::DoSimpleIo code=0x%02X", command[0]);
    if (statusByte)
        *statusByte = -1;
    bool ok = LibUsbWriteFile(handle, command, BlockSize, timeoutMs, false, abort);
    if (!ok)
        DbgPrintf(1, "DoIo: Write command error");
    if (ok && inLength) {
        ok = LibUsbReadFile(handle, data, inLength, timeoutMs, false, abort);
        if (!ok)
            DbgPrintf(1, "DoIo : Read data error");
    } else if (ok && outLength) {
        ok = LibUsbWriteFile(handle, data, outLength, timeoutMs, false, abort);
        if (!ok)
            DbgPrintf(1, " DoIO: Write data error");
    }
    unsigned char status = 0xFF;
    if (ok) {
        ok = LibUsbReadFile(handle, &status, 1, timeoutMs, false, abort);
        if (!ok)
            DbgPrintf(1, "DoIO: Read status from error");
    }
    if (ok) {
        if (statusByte)
            *statusByte = status;
        if (status != 0 && status != 2) {
            DbgPrintf(1, "Status return %d, undefined value", status);
            ok = false;
        }
    }
    DbgPrintf(1, "<=CUsbIO::DoSimpleIo ret=%d", ok);
    return ok;
}

bool CUsbIO::DoIo(unsigned char* command, unsigned char* data, unsigned int inLength, unsigned int outLength)
{
    DbgPrintf(1, "=>CUsbIO::DoIo code=0x%02X", command[0]);
    const CommandTimeout timeout = TimeoutPolicy(command);
    // A cancelled job's commands never wait for the clean-up of a cut command: a command
    // without data (the withdraw of its failure path) goes out after it.
    if (!SettleCleanUpLocked(!inLength && !outLength ? command : nullptr)) {
        SetLongStatus(2010);
        DbgPrintf(1, "<=CUsbIO::DoIo ret=%d", 0);
        return false;
    }
    if (blOutOfStep) {
        DbgPrintf(1, "DoIo: refused, an earlier transfer tore");
        SetLongStatus(2023);
        DbgPrintf(1, "<=CUsbIO::DoIo ret=%d", 0);
        return false;
    }
    const bool waits = timeout.blWaitsForDevice;
    CutCommand cut;
    cut.dwTimeoutMs = timeout.dwInMs;
    TransferOutcome outcome;
    bool blockUnsent = false;
    bool ok = pHandle != nullptr && pHandle->pHandle != nullptr;
    if (ok) {
        ok = LibUsbWriteFile(pHandle, command, BlockSize, timeout.dwOutMs, waits, &blAbortWait, &outcome);
        if (!ok) {
            DbgPrintf(1, "DoIo: Write command error");
            blockUnsent = outcome.dwMoved == 0;
            cut.toSend.assign(command + outcome.dwMoved, command + BlockSize);
            if (outLength)
                cut.toSend.insert(cut.toSend.end(), data, data + outLength);
            cut.dwInLeft = inLength;
        }
    }
    if (ok && inLength) {
        ok = LibUsbReadFile(pHandle, data, inLength, timeout.dwInMs, waits, &blAbortWait, &outcome);
        if (!ok) {
            DbgPrintf(1, "DoIo : Read data error");
            cut.dwInLeft = inLength - outcome.dwMoved;
            if (outcome.tpTimedFrom != std::chrono::steady_clock::time_point{})
                cut.tpAnswerDue = outcome.tpTimedFrom + std::chrono::milliseconds(timeout.dwInMs);
        }
    } else if (ok && outLength) {
        ok = LibUsbWriteFile(pHandle, data, outLength, timeout.dwOutMs, waits, &blAbortWait, &outcome);
        if (!ok) {
            DbgPrintf(1, " DoIO: Write data error");
            cut.toSend.assign(data + outcome.dwMoved, data + outLength);
        }
    }
    unsigned char status = 0xFF;
    if (ok) {
        ok = LibUsbReadFile(pHandle, &status, 1, timeout.dwInMs, waits, &blAbortWait, &outcome);
        if (!ok)
            DbgPrintf(1, "DoIO: Read status from error");
    }
    // A cut command whose block never reached the scanner leaves nothing to bring to its end.
    const bool wasCut = !ok && outcome.blCut;
    if (wasCut && !blockUnsent && pHandle && pHandle->pHandle)
        StartCleanUp(cut);
    else if (!ok && !wasCut)
        blOutOfStep = true;
    if (ok) {
        if (status == 0 || (status == 2 && command[0] == OpRequestSense)) {
            SetLongStatus(0);
        } else if (status == 2) {
            // The sense exchange belongs to this command and runs under the lock it holds.
            bool sensed = RequestSenseLocked();
            DbgPrintf(1, "<=CUsbIO::DoIo ret=%d", sensed);
            return sensed;
        } else {
            DbgPrintf(1, "Status return %d, undefined value", status);
            ok = false;
        }
    }
    // A call that a cancel ended reports the cancel, whichever of its transfers it cut.
    if (!ok)
        SetLongStatus(wasCut ? 2010 : 2023);
    DbgPrintf(1, "<=CUsbIO::DoIo ret=%d", ok);
    return ok;
}

void CUsbIO::StartCleanUp(const CutCommand& cut)
{
    DbgPrintf(1, "DoIo: a cancel cut the command, its answer is read apart");
    std::unique_lock<std::mutex> guard(mtxCleanUp);
    cvCleanUp.wait(guard, [this] { return !blCleanUpThread; });
    JoinEndedCleanUpLocked();
    blCleaningUp = true;
    blCleanUpThread = true;
    blCleanUpTore = false;
    queuedBlocks.clear();
    blStopCleanUp = false;
    BeginExchangeLocked();
    try {
        thrCleanUp = std::thread(&CUsbIO::CleanUp, this, cut);
        CleanUpThreadsAtExit::LetGoOnceExiting(thrCleanUp);
    } catch (const std::exception&) {
        blCleaningUp = false;
        blCleanUpThread = false;
        blCleanUpTore = true;
    }
}

void CUsbIO::JoinEndedCleanUpLocked()
{
    // The thread lets go of mtxCleanUp in its last step and never takes it again: the join
    // under the lock waits only for the thread's own end.
    if (!blCleanUpThread && thrCleanUp.joinable())
        thrCleanUp.join();
}

void CUsbIO::BeginExchangeLocked()
{
    tpLastMoved = std::chrono::steady_clock::now();
    blCutShort = blStopCleanUp.load();
}

void CUsbIO::NoteMoved()
{
    std::lock_guard<std::mutex> guard(mtxCleanUp);
    tpLastMoved = std::chrono::steady_clock::now();
}

bool CUsbIO::CleanUpExchange(const std::vector<unsigned char>& block, unsigned int timeoutMs)
{
    DbgPrintf(1, "CleanUp: send code=0x%02X", block[0]);
    auto moved = [this] { NoteMoved(); };
    unsigned int got = 0;
    unsigned char status = 0xFF;
    const bool ok = MovePacketByPacket(pHandle, false, const_cast<unsigned char*>(block.data()),
                                       (unsigned int)block.size(), timeoutMs, &blCutShort, &got, moved) &&
                    MovePacketByPacket(pHandle, true, &status, 1, timeoutMs, &blCutShort, &got, moved) && got == 1;
    DbgPrintf(1, "CleanUp: code=0x%02X ok=%d status %d", block[0], ok, status);
    return ok;
}

void CUsbIO::CleanUp(CutCommand cut)
{
    DbgPrintf(1, "=>CUsbIO::CleanUp");
    auto moved = [this] { NoteMoved(); };
    unsigned int got = 0;
    bool inStep = cut.toSend.empty() || MovePacketByPacket(pHandle, false, cut.toSend.data(),
                                                           (unsigned int)cut.toSend.size(), cut.dwTimeoutMs,
                                                           &blCutShort, &got, moved);
    if (inStep && cut.dwInLeft) {
        // The answer's rest has what the uncut command had left of its time-out, and no more.
        std::vector<unsigned char> rest(cut.dwInLeft);
        inStep = MovePacketByPacket(pHandle, true, rest.data(), cut.dwInLeft, cut.dwTimeoutMs, &blCutShort, &got,
                                    moved, &cut.tpAnswerDue);
    }
    unsigned char status = 0xFF;
    if (inStep) {
        inStep = MovePacketByPacket(pHandle, true, &status, 1, cut.dwTimeoutMs, &blCutShort, &got, moved) && got == 1;
        DbgPrintf(1, "CleanUp: the cut command's status %d", status);
    }
    const std::vector<unsigned char> withdraw = {OpReleaseUnit, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    bool reset = false;
    bool tore = false;
    for (;;) {
        if (!inStep) {
            // A scanner silent for the silence (or the answer time-out), or still sending when the
            // cut answer's time-out ran out, is stuck: one reset brings it back and its sheet is
            // withdrawn after it, given the same patience. Silent again
            // after the reset, or closing, it is left out of step for the next open.
            if (reset || blStopCleanUp) {
                tore = true;
            } else {
                DbgPrintf(1, "CleanUp: the scanner gave no answer, reset it");
                reset = true;
                tore = libusb_reset_device(pHandle->pHandle) != 0;
                std::lock_guard<std::mutex> guard(mtxCleanUp);
                if (std::find(queuedBlocks.begin(), queuedBlocks.end(), withdraw) == queuedBlocks.end())
                    queuedBlocks.push_front(withdraw);
            }
        }
        std::vector<unsigned char> block;
        {
            std::lock_guard<std::mutex> guard(mtxCleanUp);
            // The end is decided in the same locked step that finds the queue empty: a block a
            // call queues after it finds no clean-up and is sent by that call itself.
            if (tore || queuedBlocks.empty()) {
                DbgPrintf(1, "<=CUsbIO::CleanUp in step=%d", !tore);
                blCleanUpTore = tore;
                blCleaningUp = false;
                blCleanUpThread = false;
                cvCleanUp.notify_all();
                return;
            }
            block = std::move(queuedBlocks.front());
            queuedBlocks.pop_front();
            BeginExchangeLocked();
        }
        inStep = CleanUpExchange(block, cut.dwTimeoutMs);
    }
}

bool CUsbIO::SettleCleanUp(bool cancellable, const unsigned char* queueOnCancel)
{
    std::unique_lock<std::mutex> guard(mtxCleanUp);
    const auto arrived = std::chrono::steady_clock::now();
    while (blCleaningUp) {
        // A cancel ends this wait as it ends a wait for the device; the clean-up goes on.
        if (cancellable && blAbortWait) {
            if (queueOnCancel) {
                queuedBlocks.emplace_back(queueOnCancel, queueOnCancel + BlockSize);
                DbgPrintf(1, "DoIo: sent once the cut command's answer is read");
            }
            return false;
        }
        // A call waits while the scanner moves bytes; one silent since the call came is cut short.
        if (std::chrono::steady_clock::now() - std::max(tpLastMoved, arrived) >=
            std::chrono::milliseconds((unsigned int)SilenceMs))
            blCutShort = true;
        cvCleanUp.wait_for(guard, std::chrono::milliseconds((unsigned int)CancelLookMs));
    }
    if (blCleanUpTore)
        blOutOfStep = true;
    blCleanUpTore = false;
    return true;
}

bool CUsbIO::AwaitInStep() { return SettleCleanUpLocked(nullptr); }

void CUsbIO::StopCleanUp()
{
    std::unique_lock<std::mutex> guard(mtxCleanUp);
    blStopCleanUp = true;
    blCutShort = true;
    cvCleanUp.wait(guard, [this] { return !blCleanUpThread; });
    JoinEndedCleanUpLocked();
    blCleaningUp = false;
    blCleanUpTore = false;
    queuedBlocks.clear();
}

bool CUsbIO::GetDeviceList(VlDrvDeviceInformation** records, unsigned int* count)
{
    DbgPrintf(1, "=>CUsbIO::GetDeviceList");
    *records = nullptr;
    *count = 0;
    uint32_t found = 0;
    LibUsbDeviceList* list = LibUsbCreateListDeviceHandle(0, 0, &found);
    DbgPrintf(1, " list device handle %lx, count=%d", (unsigned long)list, found);
    if (!list || found == 0) {
        LibUsbCloseListUsbDeviceHandle(list);
        DbgPrintf(1, "<=CUsbIO::GetDeviceList");
        return true;
    }
    VlDrvDeviceInformation* array = new (std::nothrow) VlDrvDeviceInformation[found];
    if (!array) {
        LibUsbCloseListUsbDeviceHandle(list);
        DbgPrintf(1, "<=CUsbIO::GetDeviceList");
        return true;
    }
    std::memset(array, 0, found * sizeof *array);
    for (uint32_t i = 0; i < found; ++i) {
        VlDrvDeviceInformation& record = array[i];
        LibUsbHandle* handle = LibUsbCreateHandleFromListDeviceHandle(list, i);
        uint16_t vendor = 0;
        uint16_t product = 0;
        LibUsbGetUSBID(handle, &vendor, &product);
        DbgPrintf(1, " device %d USB ID=%04X:%04X", i, vendor, product);
        record.Info.dwKind = KELVADRV_KIND_USB;
        record.Info.PortData.Usb.wVendorId = vendor;
        record.Info.PortData.Usb.wProductId = product;
        if (handle && MatchDefaultDeviceArray(&record) && LibUsbInitializeVlSCSIInterface(handle)) {
            record.bInterfaceReady = 1;
            unsigned char inquiry[96] = {};
            unsigned char nvram[128] = {};
            int status = -1;
            // Names and serial come only from reads that succeeded with good status.
            if (DoSimpleIo(handle, bInquiryCommand, inquiry, sizeof inquiry, 0, &status) && status == 0) {
                CopyTrimmed(record.Info.szVendorName, sizeof record.Info.szVendorName, inquiry + 8, 8);
                CopyTrimmed(record.Info.szProductName, sizeof record.Info.szProductName, inquiry + 16, 16);
                record.Info.bScanMethods = inquiry[62];
            }
            // An inquiry without its status byte may still be answered late: its answer would
            // come as the NVRAM record's, so no further command goes out on the handle.
            if (status >= 0 && DoSimpleIo(handle, bReadNVMCommand, nvram, sizeof nvram, 0, &status) && status == 0)
                SerialFromNvram(nvram, record.Info.szSerialNumber, sizeof record.Info.szSerialNumber);
        }
        LibUsbCloseHandle(handle);
    }
    LibUsbCloseListUsbDeviceHandle(list);
    *records = array;
    *count = found;
    DbgPrintf(1, "<=CUsbIO::GetDeviceList");
    return true;
}

IoObject* CUsbIO::Create(VlDrvDeviceInformation* record)
{
    CUsbIO* io = new (std::nothrow) CUsbIO();
    if (!io)
        return nullptr;
    if (!io->InitializeDevice(record)) {
        delete io;
        return nullptr;
    }
    return io;
}

namespace {
// Lists the USB devices and opens the one the record names (its ids, and its serial number
// when the record has one, read from the NVRAM record): a prepared handle, or null. The serial
// number's read ends early once *abort (optional) is set.
LibUsbHandle* OpenMatching(const VlDrvDeviceInformation& wanted, const std::atomic<bool>* abort)
{
    char serial[sizeof wanted.Info.szSerialNumber + 1];
    CopyTextField(serial, sizeof serial, wanted.Info.szSerialNumber);
    const uint16_t wantVendor = wanted.Info.PortData.Usb.wVendorId;
    const uint16_t wantProduct = wanted.Info.PortData.Usb.wProductId;
    DbgPrintf(1, "CUsbIO::InitializeDevice: find USB device %04X:%04X serial number %s", wantVendor, wantProduct,
              serial);
    LibUsbHandle* taken = nullptr;
    uint32_t found = 0;
    LibUsbDeviceList* list = CUsbIO::LibUsbCreateListDeviceHandle(0, 0, &found);
    for (uint32_t i = 0; list && i < found && !taken; ++i) {
        LibUsbHandle* handle = CUsbIO::LibUsbCreateHandleFromListDeviceHandle(list, i);
        uint16_t vendor = 0;
        uint16_t product = 0;
        CUsbIO::LibUsbGetUSBID(handle, &vendor, &product);
        DbgPrintf(1, "CUsbIO::InitializeDevice  check device %d USB ID %04X:%04X", i, vendor, product);
        bool take = false;
        if (handle && vendor == wantVendor && product == wantProduct &&
            CUsbIO::LibUsbInitializeVlSCSIInterface(handle)) {
            if (serial[0] == '\0') {
                take = true;
            } else {
                unsigned char nvram[128] = {};
                char deviceSerial[sizeof serial];
                int status = -1;
                if (CUsbIO::DoSimpleIo(handle, IoObject::bReadNVMCommand, nvram, sizeof nvram, 0, &status,
                                       CUsbIO::ProbeTimeoutMs, abort) &&
                    status == 0) {
                    SerialFromNvram(nvram, deviceSerial, sizeof deviceSerial);
                    take = std::strcmp(deviceSerial, serial) == 0;
                }
            }
        }
        if (take)
            taken = handle;
        else
            CUsbIO::LibUsbCloseHandle(handle);
    }
    CUsbIO::LibUsbCloseListUsbDeviceHandle(list);
    return taken;
}
}

bool CUsbIO::InitializeDevice(VlDrvDeviceInformation* record)
{
    DbgPrintf(1, "=>CUsbIO::InitializeDevice");
    CopyTextField(szPort, sizeof szPort, "USB");
    VlDrvDeviceInformation wanted = *record;
    StopReopen();
    StopCleanUp();
    if (pHandle) {
        LibUsbCloseHandle(pHandle);
        pHandle = nullptr;
    }
    const bool ok = Adopt(OpenMatching(wanted, nullptr), wanted);
    DbgPrintf(1, "<=CUsbIO::InitializeDevice ret=%d", ok);
    return ok;
}

bool CUsbIO::Adopt(LibUsbHandle* handle, VlDrvDeviceInformation& wanted)
{
    pHandle = handle;
    if (!pHandle) {
        SetLongStatus(2019);
        TerminateDevice();
        return false;
    }
    DbgPrintf(1, "  Initialize device use handle %lx", (unsigned long)pHandle);
    blOutOfStep = false;
    CopyTextField(szPort, sizeof szPort, LibUsbGetUSBSpeed(pHandle));
    IoObject::InitializeDevice(&wanted);
    return true;
}

bool CUsbIO::Reopen()
{
    DbgPrintf(1, "=>CUsbIO::Reopen");
    std::unique_lock<std::mutex> guard(mtxReopen);
    // A re-open that a cancel left under way goes on: this call waits for it again.
    if (!blReopening) {
        guard.unlock();
        TerminateDevice();
        guard.lock();
        blReopenDone = false;
        pReopened = nullptr;
        blStopReopen = false;
        const VlDrvDeviceInformation kept = DeviceRecord;
        try {
            thrReopen = std::thread([this, kept] {
                LibUsbHandle* handle = OpenMatching(kept, &blStopReopen);
                std::lock_guard<std::mutex> done(mtxReopen);
                pReopened = handle;
                blReopenDone = true;
                cvReopen.notify_all();
            });
            CleanUpThreadsAtExit::LetGoOnceExiting(thrReopen);
        } catch (const std::exception&) {
            SetLongStatus(2023);
            DbgPrintf(1, "<=CUsbIO::Reopen ret=%d", 0);
            return false;
        }
        blReopening = true;
    }
    while (!blReopenDone) {
        if (blAbortWait) {
            SetLongStatus(2010);
            DbgPrintf(1, "CUsbIO::Reopen: cancelled, the scanner is opened apart");
            DbgPrintf(1, "<=CUsbIO::Reopen ret=%d", 0);
            return false;
        }
        cvReopen.wait_for(guard, std::chrono::milliseconds((unsigned int)CancelLookMs));
    }
    LibUsbHandle* handle = pReopened;
    pReopened = nullptr;
    blReopening = false;
    JoinEndedReopenLocked();
    guard.unlock();
    VlDrvDeviceInformation kept = DeviceRecord;
    const bool ok = Adopt(handle, kept) && CheckDevice();
    DbgPrintf(1, "<=CUsbIO::Reopen ret=%d", ok);
    return ok;
}

void CUsbIO::StopReopen()
{
    std::unique_lock<std::mutex> guard(mtxReopen);
    if (!blReopening)
        return;
    blStopReopen = true;
    cvReopen.wait(guard, [this] { return blReopenDone; });
    JoinEndedReopenLocked();
    LibUsbCloseHandle(pReopened);
    pReopened = nullptr;
    blReopening = false;
}

void CUsbIO::JoinEndedReopenLocked()
{
    // As the clean-up's: the thread lets go of mtxReopen in its last step, never to take it again.
    if (blReopenDone && thrReopen.joinable())
        thrReopen.join();
}

bool CUsbIO::TerminateDevice()
{
    DbgPrintf(1, "=>CUsbIO::TerminateDevice");
    // Closing treats a clean-up as the next command would: it waits while the scanner moves
    // bytes and has a silent one reset, so the cut command ends and the sheet is withdrawn.
    SettleCleanUp(false, nullptr);
    StopCleanUp();
    StopReopen();
    if (pHandle) {
        LibUsbCloseHandle(pHandle);
        pHandle = nullptr;
    }
    IoObject::TerminateDevice();
    DbgPrintf(1, "<=CUsbIO::TerminateDevice");
    return true;
}

bool CUsbIO::CheckDevice()
{
    DbgPrintf(1, "=>CUsbIO::CheckDevice");
    DbgPrintf(1, "  CheckDevice for handle %lx", (unsigned long)pHandle);
    // A torn transfer leaves the device mid-command; only a fresh open (which resets it)
    // brings both sides back to a command boundary.
    bool ok = pHandle && pHandle->pHandle && !blOutOfStep;
    DbgPrintf(1, "<=CUsbIO::CheckDevice ret=%d", ok);
    return ok;
}

bool CUsbIO::GetButtonStatus(unsigned char* out)
{
    DbgPrintf(1, "=>CUsbIO::GetButtonStatus");
    if (out)
        std::memset(out, 0, 8);
    DbgPrintf(1, "<=CUsbIO::GetButtonStatus");
    return true;
}
