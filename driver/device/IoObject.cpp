// Command object of kelvadrv: the command blocks of the scanner protocol, the per-command
// lock, the per-thread command status and the end-of-page and multifeed rules of image
// reads. The transfer itself is the transport's DoIo.
#include "IoObject.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "dbg.h"

// These constant blocks are class data, separate from the per-object blocks the constructor
// builds.
const unsigned char IoObject::bInquiryCommand[BlockSize] = {0x12, 0x00, 0x00, 0x00, 0x60, 0x00, 0x00, 0x00, 0x00, 0x00};
const unsigned char IoObject::bReadNVMCommand[BlockSize] = {0x28, 0x00, 0x69, 0x00, 0x0A, 0x0D, 0x00, 0x00, 0x80, 0x00};

namespace {
// One failed command's status, keyed by the object's serial rather than its address, so an object
// created at a deleted object's address does not inherit that object's status.
struct StatusSlot {
    uint64_t qwObject;
    uint32_t dwStatus;
};
// Only failures are stored, so the table stays as small as the number of objects that
// failed a command on this thread.
thread_local std::vector<StatusSlot> tlsCommandStatus;
// Each object takes the next serial when it is constructed; the atomic increment keeps serials
// distinct across threads.
std::atomic<uint64_t> gqwNextObjectSerial{1};

// Every per-object block starts as zeros with only the opcode set; the command methods write their
// own fields over it before each run.
void PrebuildBlock(unsigned char* block, unsigned char opcode)
{
    std::memset(block, 0, IoObject::BlockSize);
    block[0] = opcode;
}
}

// Writes a 24-bit length big-endian into bytes 6 to 8 and drops any higher bits. Example: 0x012345
// gives 01 23 45.
void PutBlockLength24(unsigned char* block, unsigned int length)
{
    block[6] = (unsigned char)(length >> 16);
    block[7] = (unsigned char)(length >> 8);
    block[8] = (unsigned char)length;
}

// SetTimeout(0, 0) makes both directions use DefaultTransferTimeoutMs through TimeoutPolicy.
IoObject::IoObject() : qwSerial(gqwNextObjectSerial++)
{
    DbgPrintf(1, "=>IoObject::IoObject()");
    SetTimeout(0, 0);
    std::memset(&DeviceRecord, 0, sizeof DeviceRecord);
    std::memset(bSense, 0, sizeof bSense);
    CopyTextField(szPort, sizeof szPort, "Unknown");
    CopyTextField(szPortType, sizeof szPortType, "Unknown");
    PrebuildBlock(bTestUnitReady, OpTestUnitReady);
    PrebuildBlock(bRequestSense, OpRequestSense);
    PrebuildBlock(bMediaCheck, OpMediaCheck);
    PrebuildBlock(bInquiry, OpInquiry);
    PrebuildBlock(bReserveUnit, OpReserveUnit);
    PrebuildBlock(bReleaseUnit, OpReleaseUnit);
    PrebuildBlock(bScan, OpScan);
    PrebuildBlock(bSetWindow, OpSetWindow);
    PrebuildBlock(bRead10, OpRead10);
    PrebuildBlock(bSend10, OpSend10);
    PrebuildBlock(bObjectPosition, OpObjectPosition);
    DbgPrintf(1, "<=IoObject::IoObject()");
}

// During destruction these calls run IoObject's own versions; the qualification makes that
// explicit. SetLongStatus(0) removes this object's slot only from the destroying thread's table.
IoObject::~IoObject()
{
    DbgPrintf(1, "=>IoObject::~IoObject()");
    IoObject::IoLockEnd();
    IoObject::TerminateDevice();
    SetLongStatus(0);
    DbgPrintf(1, "<=IoObject::~IoObject()");
}

// Status is kept per thread: a thread sees only the failures its own commands stored for this
// object, and 0 when there are none.
uint32_t IoObject::GetLongStatus() const
{
    for (const StatusSlot& slot : tlsCommandStatus)
        if (slot.qwObject == qwSerial)
            return slot.dwStatus;
    return 0;
}

// Zero erases the slot instead of storing a value, so the table holds only nonzero statuses and at
// most one slot per object.
void IoObject::SetLongStatus(uint32_t status)
{
    for (auto it = tlsCommandStatus.begin(); it != tlsCommandStatus.end(); ++it)
        if (it->qwObject == qwSerial) {
            if (status == 0)
                tlsCommandStatus.erase(it);
            else
                it->dwStatus = status;
            return;
        }
    if (status != 0)
        tlsCommandStatus.push_back({qwSerial, status});
}

// The sense fields are read under mtxCommand, the lock the commands hold, so a reader never sees
// them half written by a command.
uint32_t IoObject::GetSenseInformation() const
{
    std::lock_guard<std::mutex> lock(mtxCommand);
    return dwSenseInformation;
}

void IoObject::GetSenseExtension(uint32_t out[3]) const
{
    std::lock_guard<std::mutex> lock(mtxCommand);
    std::copy(dwSenseExtension, dwSenseExtension + 3, out);
}

// Zero in either direction means the default, as TimeoutPolicy shows.
void IoObject::SetTimeout(unsigned int in, unsigned int out)
{
    std::lock_guard<std::mutex> lock(mtxCommand);
    dwTimeoutIn = in;
    dwTimeoutOut = out;
    DbgPrintf(1, "  Timeout--> In=%d Out=%d", in, out);
}

// Returns both timeouts, with 0 replaced by DefaultTransferTimeoutMs, and whether the command may
// wait. Scan and object position always may wait. A read may wait only for kImageData or
// kCalibration in byte 2, and a send only for kCalibration.
IoObject::CommandTimeout IoObject::TimeoutPolicy(const unsigned char* command) const
{
    const unsigned char kImageData = 0x00;
    const unsigned char kCalibration = 0x60;
    bool waits = false;
    switch (command[0]) {
    case OpScan:
    case OpObjectPosition:
        waits = true;
        break;
    case OpRead10:
        waits = command[2] == kImageData || command[2] == kCalibration;
        break;
    case OpSend10:
        waits = command[2] == kCalibration;
        break;
    default:
        break;
    }
    return {dwTimeoutIn ? dwTimeoutIn : DefaultTransferTimeoutMs, dwTimeoutOut ? dwTimeoutOut : DefaultTransferTimeoutMs,
            waits};
}

// If no zero byte lies within length, the whole text is cleared instead of being left
// unterminated.
void IoObject::CheckAndFixString(char* text, int length)
{
    if (length <= 0 || !text)
        return;
    if (!std::memchr(text, 0, (size_t)length))
        std::memset(text, 0, (size_t)length);
}

// The copy is skipped when the record already is DeviceRecord, since memcpy onto itself overlaps.
// A null record keeps the stored one.
bool IoObject::InitializeDevice(VlDrvDeviceInformation* record)
{
    DbgPrintf(1, "=>IoObject::InitializeDevice()");
    if (record && record != &DeviceRecord)
        std::memcpy(&DeviceRecord, record, sizeof DeviceRecord);
    DbgPrintf(1, "<=IoObject::InitializeDevice() ret=%d", 1);
    return true;
}

bool IoObject::TerminateDevice()
{
    IoLockEnd();
    return true;
}

// The base version always reports the device as present.
bool IoObject::CheckDevice() { return true; }

// Every command passes through here to the transport's DoIo. inLength counts bytes read from the
// device into data, and outLength counts bytes sent to it.
bool IoObject::RunBlock(unsigned char* command, unsigned char* data, unsigned int inLength, unsigned int outLength)
{
    return DoIo(command, data, inLength, outLength);
}

bool IoObject::TestUnit() { return TestUnit(0); }

// Byte 5 of the block carries the argument.
bool IoObject::TestUnit(unsigned char argument)
{
    std::lock_guard<std::mutex> lock(mtxCommand);
    bTestUnitReady[5] = argument;
    return RunBlock(bTestUnitReady, nullptr, 0, 0);
}

bool IoObject::Inquiry(unsigned char* data, unsigned int length) { return Inquiry(data, length, 0); }

bool IoObject::Inquiry(unsigned char* data, unsigned int length, unsigned char lun)
{
    std::lock_guard<std::mutex> lock(mtxCommand);
    return InquiryLocked(data, length, lun);
}

// mtxCommand must be held. The record is read in two steps: first 5 bytes to learn the additional
// length in byte 4, then the whole record cut to the caller's length. Example: head[4] 0x1F with
// length 96 gives a total of 36. A bad lun, length or data is rejected with status 2005.
bool IoObject::InquiryLocked(unsigned char* data, unsigned int length, unsigned char lun)
{
    DbgPrintf(1, "=>IoObject::Inquiry()");
    if (lun > 7 || length < 1 || length > 255 || !data) {
        SetLongStatus(2005);
        DbgPrintf(1, "<=IoObject::Inquiry() Ret=%d", 0);
        return false;
    }
    // Stale bytes of an earlier record must not survive a failed or shorter read.
    std::memset(data, 0, length);
    // The length probe goes to a buffer of its own: the caller's may be shorter than 5.
    unsigned char head[5] = {0, 0, 0, 0, 0};
    // The lun goes into the top three bits of byte 1: lun 2 gives 0x40.
    bInquiry[1] = (unsigned char)(lun << 5);
    bInquiry[4] = 5;
    bool ok = RunBlock(bInquiry, head, 5, 0);
    if (ok) {
        unsigned int total = std::min<unsigned int>((unsigned int)head[4] + 5, length);
        bInquiry[4] = (unsigned char)total;
        ok = RunBlock(bInquiry, data, total, 0);
        if (ok) {
            DbgPrintf(1, "Dump Inquiry");
            DbgDump(1, data, total);
        }
    }
    DbgPrintf(1, "<=IoObject::Inquiry() Ret=%d", ok);
    return ok;
}

bool IoObject::RequestSense()
{
    std::lock_guard<std::mutex> lock(mtxCommand);
    return RequestSenseLocked();
}

// 32 bytes are asked for only when the window chose the long sense and the last scan start
// succeeded; otherwise 22. ProcessSense then works on bSense.
bool IoObject::RequestSenseLocked()
{
    unsigned char length = (blLongSense && blLastScanSucceeded) ? 32 : 22;
    bRequestSense[4] = length;
    // A 22-byte answer must not leave vendor bytes of an older 32-byte sense behind.
    std::memset(bSense, 0, sizeof bSense);
    // A failed transfer skips ProcessSense, so the sense fields read by GetSenseInformation keep
    // their earlier values.
    if (!RunBlock(bRequestSense, bSense, length, 0))
        return false;
    return ProcessSense();
}

bool IoObject::MediaCheck(unsigned char type, unsigned int length, unsigned char* data)
{
    std::lock_guard<std::mutex> lock(mtxCommand);
    bMediaCheck[3] = type;
    bMediaCheck[4] = (unsigned char)length;
    return RunBlock(bMediaCheck, data, length, 0);
}

// A release ends the scan state: the next sense uses 22 bytes, and the next image read counts as
// the first again, which FilterAfterIo depends on.
bool IoObject::ReleaseUnit(unsigned char mode)
{
    std::lock_guard<std::mutex> lock(mtxCommand);
    blLastScanSucceeded = false;
    bReleaseUnit[5] = mode;
    bool ok = RunBlock(bReleaseUnit, nullptr, 0, 0);
    blFirstImageReadPending = true;
    return ok;
}

bool IoObject::ReserveUnit()
{
    std::lock_guard<std::mutex> lock(mtxCommand);
    return RunBlock(bReserveUnit, nullptr, 0, 0);
}

// front sets bit 0x80 and rear bit 0x40 of byte 5. The result is kept so that RequestSense can
// choose the long form.
bool IoObject::StartScan(bool front, bool rear)
{
    std::lock_guard<std::mutex> lock(mtxCommand);
    bScan[5] = (unsigned char)((front ? 0x80 : 0) | (rear ? 0x40 : 0));
    blLastScanSucceeded = RunBlock(bScan, nullptr, 0, 0);
    return blLastScanSucceeded;
}

// Two settings are taken from the window data before it is sent: byte 40 equal to 2 or 3 selects
// the 32-byte sense, and bit 0x40 of byte 65 turns on early multifeed handling. Data too short for
// a byte leaves its setting off. Either way the next image read counts as the first.
bool IoObject::SetWindow(unsigned char* data, unsigned int length)
{
    std::lock_guard<std::mutex> lock(mtxCommand);
    blLongSense = data && length > 40 && (data[40] == 2 || data[40] == 3);
    // Byte 65 exists only from 66 bytes on.
    blEarlyMultifeed = data && length > 65 && (data[65] & 0x40) != 0;
    PutBlockLength24(bSetWindow, length);
    // The window is sent, not read: in-length 0, out-length length, with the same length in bytes
    // 6 to 8.
    bool ok = RunBlock(bSetWindow, data, 0, length);
    blFirstImageReadPending = true;
    return ok;
}

bool IoObject::Read(unsigned char* data, unsigned int length, unsigned char dataType, unsigned short qualifier,
                    unsigned char readType)
{
    std::lock_guard<std::mutex> lock(mtxCommand);
    return ReadLocked(data, length, dataType, qualifier, readType);
}

bool IoObject::Read(unsigned char* data, unsigned int length, unsigned char dataType, unsigned char readType)
{
    return Read(data, length, dataType, DefaultQualifier, readType);
}

// mtxCommand must be held. Data type 0 is an image read: the first-read flag is cleared, and a
// multifeed stored by FilterAfterIo turns one successful read into a failure with status 3101. The
// stored event is then cleared.
bool IoObject::ReadLocked(unsigned char* data, unsigned int length, unsigned char dataType,
                          unsigned short qualifier, unsigned char readType)
{
    DbgPrintf(1, "=>IoObject::Read, dwSize=%d, bDataType=%d, wDTQ=%d, bReadType=%d", length, dataType, qualifier,
              readType);
    bRead10[2] = dataType;
    bRead10[3] = readType;
    bRead10[4] = (unsigned char)(qualifier >> 8);
    bRead10[5] = (unsigned char)qualifier;
    PutBlockLength24(bRead10, length);
    // Other data types go straight to the transfer and leave the multifeed state alone.
    if (dataType != 0)
        return RunBlock(bRead10, data, length, 0);
    // The flag is cleared before the transfer, so FilterAfterIo stores no multifeed event during
    // this read.
    blFirstImageReadPending = false;
    bool ok = RunBlock(bRead10, data, length, 0);
    if (ok && blEarlyMultifeed && blStoredMultifeed) {
        blStoredMultifeed = false;
        SetLongStatus(3101);
        return false;
    }
    return ok;
}

// The block has the same layout as a read, except that byte 3 is 0 and the data goes to the
// device.
bool IoObject::Send(unsigned char* data, unsigned int length, unsigned char dataType, unsigned short qualifier)
{
    std::lock_guard<std::mutex> lock(mtxCommand);
    bSend10[2] = dataType;
    bSend10[3] = 0;
    bSend10[4] = (unsigned char)(qualifier >> 8);
    bSend10[5] = (unsigned char)qualifier;
    PutBlockLength24(bSend10, length);
    return RunBlock(bSend10, data, 0, length);
}

bool IoObject::ObjectPosition(unsigned char code)
{
    std::lock_guard<std::mutex> lock(mtxCommand);
    // Only the low three bits of code reach the block.
    bObjectPosition[1] = code & 7;
    return RunBlock(bObjectPosition, nullptr, 0, 0);
}

// Reads front, then rear, under one hold of the lock and skips a null buffer. Each side's failure
// is sorted by status: end of page takes its size from dwSenseInformation, multifeed marks the
// side, 64002 and 64003 are kept, and 2010 on the front may end the read. One status is then set
// for the whole call, and true is returned only when neither side reported anything.
bool IoObject::ReadImage(unsigned char* front, unsigned char* rear, unsigned int size, unsigned char dataType,
                         unsigned int* outSize)
{
    std::lock_guard<std::mutex> lock(mtxCommand);
    DbgPrintf(1, "=>IoObject::ReadImage()");
    DbgPrintf(1, "Front=%lx Rear=%lx Read type=%d size=%d", (unsigned long)front, (unsigned long)rear, 0, size);
    unsigned int dummy = 0;
    // A null outSize is allowed; the result then goes to a local.
    if (!outSize)
        outSize = &dummy;
    *outSize = size;

    struct Side {
        unsigned int dwSize;
        bool blEop = false;
        bool blMultifeed = false;
        uint32_t dwCode = 0;
    };
    // Each side starts with the full transfer size; only an end of page shortens it.
    Side sides[2] = {{size}, {size}};
    bool endorserAbort = false;
    bool failed = false;
    bool readBoth = front && rear;
    const char* names[2] = {"Front", "Rear"};
    unsigned char* buffers[2] = {front, rear};

    // The loop stops once a side is marked failed, so the rear is not read after a front failure.
    for (int s = 0; s < 2 && !failed; ++s) {
        if (!buffers[s])
            continue;
        if (ReadLocked(buffers[s], size, dataType, DefaultQualifier, 0))
            continue;
        Side& side = sides[s];
        uint32_t code = GetLongStatus();
        auto takeEopSize = [&]() {
            side.dwSize = dwSenseInformation;
            // A reported size above the transfer size is capped: 5000 reported for a 4096-byte
            // read gives 4096.
            if (side.dwSize > size) {
                DbgPrintf(1, "IoObject::ReadImage() detect error : %s EOP size=%d exceed transfer size, change to %d",
                          names[s], side.dwSize, size);
                side.dwSize = size;
            }
            side.blEop = true;
        };
        // Codes 2022 and 64001 are both handled as end of page.
        if (code == 2022 || code == 64001) {
            takeEopSize();
        } else if (code == 2027) {
            // The multifeed half of an end-of-page-with-multifeed counts on either side.
            takeEopSize();
            side.blMultifeed = true;
            // A multifeed fails the read unless early multifeed handling is on; then the side's
            // mark alone carries it into the final status.
            failed = !blEarlyMultifeed;
        } else if (code == 3101) {
            side.blMultifeed = true;
            failed = !blEarlyMultifeed;
        } else if (code == 64002 || code == 64003) {
            side.dwCode = code;
        } else if (s == 0 && code == 2010 && !blAbortWait && EndorserErrorEndsRead()) {
            endorserAbort = true;
        } else {
            failed = true;
        }
    }

    bool ok = false;
    // On failure outSize is 0 unless a side had both end of page and multifeed, which is code
    // 2027; then it is that side's page size.
    if (failed) {
        // A failing end of page with multifeed still tells where the page ended.
        *outSize = 0;
        for (const Side& side : sides)
            if (side.blEop && side.blMultifeed)
                *outSize = side.dwSize;
        DbgPrintf(1, "IoObject::ReadImage() Error Code Front=%d, Rear=%d", sides[0].dwCode, sides[1].dwCode);
    } else {
        *outSize = front ? sides[0].dwSize : sides[1].dwSize;
        if (sides[0].blEop || sides[1].blEop) {
            if (readBoth && sides[0].blEop != sides[1].blEop)
                DbgPrintf(1, "IoObject::ReadImage() detect error : Front EOP=%d RearEOP=%d, not both page have EOP",
                          sides[0].blEop, sides[1].blEop);
            else if (readBoth && sides[0].dwSize != sides[1].dwSize)
                DbgPrintf(1,
                          "IoObject::ReadImage() detect error : Front EOP size=%d RearEOP size=%d, both page does "
                          "different EOP size",
                          sides[0].dwSize, sides[1].dwSize);
            // The final status is chosen in this order: end of page, then multifeed 3101, then the
            // endorser's 2010, then a kept code, front before rear. End of page gives 2027 when
            // either side also had a multifeed, else 2022. Example: with early multifeed on, front
            // 2022 and rear 3101 give 2027.
            SetLongStatus((sides[0].blMultifeed || sides[1].blMultifeed) ? 2027 : 2022);
        } else if (sides[0].blMultifeed || sides[1].blMultifeed) {
            SetLongStatus(3101);
        } else if (endorserAbort) {
            SetLongStatus(2010);
        } else if (sides[0].dwCode != 0 || sides[1].dwCode != 0) {
            // A code that only the rear side reported is still the rear side's code.
            SetLongStatus(sides[0].dwCode != 0 ? sides[0].dwCode : sides[1].dwCode);
            DbgPrintf(1, "IoObject::ReadImage() Error Code Front=%d, Rear=%d", sides[0].dwCode, sides[1].dwCode);
        } else {
            SetLongStatus(0);
            ok = true;
        }
    }
    DbgPrintf(1, "<=IoObject::ReadImage() ret=%d", ok);
    return ok;
}

// The base endorser, MICR and imprinter calls do no I/O: they report success or a zero status, and
// their reads fill the data area with zeros.
bool IoObject::ProcessEndoserData()
{
    DbgPrintf(1, "=>IoObject::ProcessEndoserData()");
    DbgPrintf(1, "<=IoObject::ProcessEndoserData()");
    return true;
}

bool IoObject::EndorserInquiry(unsigned char* data, unsigned int length)
{
    if (data && length)
        std::memset(data, 0, length);
    return true;
}

unsigned char IoObject::GetEndorserStatus() { return 0; }

bool IoObject::EndoserDoIo(unsigned char*, unsigned char* data, unsigned int inLength, unsigned int)
{
    if (data && inLength)
        std::memset(data, 0, inLength);
    return true;
}

unsigned char IoObject::IsEndorserError() { return 0; }
unsigned char IoObject::IsMicrOK() { return 0; }
unsigned char IoObject::GetMicrStatus() { return 0; }
unsigned char IoObject::IsMicrReady() { return 0; }

bool IoObject::GetMicrData(T_MICR_DATA* data)
{
    // No MICR reader is attached: an empty record, the caller's data area left in place.
    if (data) {
        unsigned char* area = data->pData;
        std::memset(data, 0, sizeof *data);
        data->pData = area;
    }
    return true;
}

unsigned char IoObject::GetImprinterStatus() { return 0; }

bool IoObject::SetImprinterParameter(ImprinterParameter*, void*, void*) { return true; }

bool IoObject::ImprinterDoIo(unsigned char*, unsigned char* data, unsigned int inLength, unsigned int)
{
    if (data && inLength)
        std::memset(data, 0, inLength);
    return true;
}

// The short form sends with qualifier 0.
bool IoObject::ImprinterSend(unsigned char dataType, unsigned int length, unsigned char* data)
{
    return ImprinterSend(dataType, 0, length, data);
}

// Builds its own block on the stack instead of using bSend10, takes no command lock, and goes to
// ImprinterDoIo rather than DoIo.
bool IoObject::ImprinterSend(unsigned char dataType, unsigned short qualifier, unsigned int length,
                             unsigned char* data)
{
    unsigned char block[BlockSize] = {OpSend10, 0, dataType, 0, (unsigned char)(qualifier >> 8),
                                      (unsigned char)qualifier, 0, 0, 0, 0};
    PutBlockLength24(block, length);
    return ImprinterDoIo(block, data, 0, length);
}

bool IoObject::FilterBeforeIo(unsigned char*, unsigned char*, unsigned int, unsigned int) { return true; }

// Status 3101 seen before the first image read since the last window or release, with early
// multifeed on and *done still false, becomes a stored event: the status is cleared and *done is
// set. The next image read in ReadLocked then fails with 3101.
bool IoObject::FilterAfterIo(unsigned char*, unsigned char*, unsigned int, unsigned int, bool* done)
{
    if (blFirstImageReadPending && blEarlyMultifeed && done && !*done && GetLongStatus() == 3101) {
        blStoredMultifeed = true;
        SetLongStatus(0);
        *done = true;
        DbgPrintf(1, " IoObject::FilterAfterIo() ==> Multifeed before 1st read image, store multifeed event and "
                     "reset error");
    }
    return true;
}

bool IoObject::PrepareReadImage()
{
    DbgPrintf(1, "=>IoObject::PrepareReadImage()");
    DbgPrintf(1, "<=IoObject::PrepareReadImage()");
    return true;
}

bool IoObject::FinishReadImage()
{
    DbgPrintf(1, "=>IoObject::FinishReadImage()");
    DbgPrintf(1, "<=IoObject::FinishReadImage()");
    return true;
}

// Without a count, every cancel made before the start is taken back; with one, a cancel counted
// after abortsSeen survives.
bool IoObject::IoLockStart() { return StartTransaction(nullptr); }
bool IoObject::IoLockStart(uint64_t abortsSeen) { return StartTransaction(&abortsSeen); }

// The steps run in this order: clear the status, settle the cancel flag, wait until the scanner is
// in step, then check the device. A held device is only checked. Otherwise a failed check ends the
// lock and re-opens the device, and a failed re-open ends the lock again.
bool IoObject::StartTransaction(const uint64_t* abortsSeen)
{
    DbgPrintf(1, "=>IoObject::IoLockStart()");
    // Re-opening swaps the transport's handle: no command may be in flight meanwhile.
    std::lock_guard<std::mutex> lock(mtxCommand);
    SetLongStatus(0);
    // blHeldForJob is read once under the lock, so both branches below see the same value.
    const bool held = blHeldForJob;
    // A new transaction takes back an ended job's cancel, so that only a cancel made from now
    // on ends its wait for the scanner; a job that holds the device keeps its own. A cancel that
    // came while this start waited for the lock is another job's, and is taken back too; only a
    // job start keeps the cancels counted after its own look at its cancel (abortsSeen), which
    // may have set the flag before it was cleared here.
    if (!held) {
        blAbortWait = false;
        // Example: a job saw 4 cancels and the count is now 5, so a cancel came after its look and
        // the flag is set again.
        if (abortsSeen && AbortCount() != *abortsSeen)
            blAbortWait = true;
    }
    // AwaitInStep runs under the command lock; a false return is reported as a cancel with status
    // 2010.
    if (!AwaitInStep()) {
        SetLongStatus(2010);
        DbgPrintf(1, "  cancelled while the scanner was brought back in step");
        DbgPrintf(1, "<=IoObject::IoLockStart()");
        return false;
    }
    if (held) {
        // A held device is never re-opened here; a failed check only reports status 2023.
        const bool ok = CheckDevice();
        if (!ok)
            SetLongStatus(2023);
        DbgPrintf(1, "  device held by a scan job, not re-opened");
        DbgPrintf(1, "<=IoObject::IoLockStart()");
        return ok;
    }
    bool ok = CheckDevice();
    if (!ok) {
        IoLockEnd();
        ok = Reopen();
        if (!ok)
            IoLockEnd();
    }
    DbgPrintf(1, "<=IoObject::IoLockStart()");
    return ok;
}

// InitializeDevice gets a copy of the stored record, and the re-open counts only when the check
// that follows passes.
bool IoObject::Reopen()
{
    TerminateDevice();
    VlDrvDeviceInformation kept = DeviceRecord;
    return InitializeDevice(&kept) && CheckDevice();
}

// Ending a hold also clears the cancel flag, so the next start begins without a cancel.
void IoObject::HoldForJob(bool held)
{
    // No wait for the command lock: the job's end never waits behind another thread's call that
    // waits for the scanner (a re-open) under it, which the job's cancel does not end.
    blHeldForJob = held;
    if (!held)
        blAbortWait = false;
}

// The base version only logs. It is called from the destructor, from TerminateDevice and on a
// failed start.
bool IoObject::IoLockEnd()
{
    DbgPrintf(1, "=>IoObject::IoLockEnd()");
    DbgPrintf(1, "<=IoObject::IoLockEnd()");
    return true;
}
