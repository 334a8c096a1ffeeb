// IoObject: the driver's command object for one scanner. Builds the 10-byte command blocks,
// runs each command with its data phase, status byte and automatic REQUEST SENSE as one
// unit under the object's lock, maps sense data to status codes and applies the
// end-of-page and multifeed rules of image reads. Transports derive from it.
#ifndef IOOBJECT_H
#define IOOBJECT_H

#include <atomic>
#include <cstdint>
#include <mutex>

#include "CDeviceDescription.h"
#include "vlobj.h"

#pragma pack(push, 1)
// One MICR record: record number, font type and the caller's 80-byte character area.
struct T_MICR_DATA {
    uint8_t RecordNo[8];
    uint32_t FontType;
    uint8_t bUnused[4];
    unsigned char* pData;
};
#pragma pack(pop)
static_assert(sizeof(T_MICR_DATA) == 24, "T_MICR_DATA is 24 bytes");

struct ImprinterParameter;

// A transfer length lives in the 24 bits of a command block; a longer one would be cut.
constexpr uint32_t kMaxCommandLength = 0xFFFFFF;

// Asked when the front side of an image read fails with 2010: true when the open scanner's
// endorser ends the page that way (the read then goes on with the rear side and reports
// 2010). It depends on the current profile and the endorser found at initialisation, so the
// driver defines it above the command object.
bool EndorserErrorEndsRead();

class IoObject : public VLObj {
public:
    enum : uint16_t { DefaultQualifier = 0x0A0D };
    enum : uint8_t {
        OpTestUnitReady = 0x00,
        OpRequestSense = 0x03,
        OpMediaCheck = 0x08,
        OpInquiry = 0x12,
        OpReserveUnit = 0x16,
        OpReleaseUnit = 0x17,
        OpScan = 0x1B,
        OpSetWindow = 0x24,
        OpRead10 = 0x28,
        OpSend10 = 0x2A,
        OpObjectPosition = 0x31,
    };
    enum { SenseSize = 32, BlockSize = 10 };

    // Fixed blocks used while listing and opening devices.
    static const unsigned char bInquiryCommand[BlockSize];
    static const unsigned char bReadNVMCommand[BlockSize];

    IoObject();
    virtual ~IoObject();
    IoObject(const IoObject&) = delete;
    IoObject& operator=(const IoObject&) = delete;

    virtual bool InitializeDevice(VlDrvDeviceInformation* record);
    virtual bool TerminateDevice();
    virtual bool CheckDevice();
    virtual bool TestUnit();
    virtual bool TestUnit(unsigned char argument);
    virtual bool Inquiry(unsigned char* data, unsigned int length);
    virtual bool Inquiry(unsigned char* data, unsigned int length, unsigned char lun);
    virtual bool RequestSense();
    virtual bool MediaCheck(unsigned char type, unsigned int length, unsigned char* data);
    virtual bool ReleaseUnit(unsigned char mode);
    virtual bool ReserveUnit();
    virtual bool StartScan(bool front, bool rear);
    virtual bool SetWindow(unsigned char* data, unsigned int length);
    virtual bool Read(unsigned char* data, unsigned int length, unsigned char dataType, unsigned short qualifier,
                      unsigned char readType);
    virtual bool Read(unsigned char* data, unsigned int length, unsigned char dataType, unsigned char readType);
    virtual bool ReadImage(unsigned char* front, unsigned char* rear, unsigned int size, unsigned char dataType,
                           unsigned int* outSize);
    virtual bool Send(unsigned char* data, unsigned int length, unsigned char dataType, unsigned short qualifier);
    virtual bool ObjectPosition(unsigned char code);
    virtual bool ProcessSense();
    virtual bool ProcessEndoserData();
    virtual bool EndorserInquiry(unsigned char* data, unsigned int length);
    virtual unsigned char GetEndorserStatus();
    virtual bool EndoserDoIo(unsigned char* command, unsigned char* data, unsigned int inLength,
                             unsigned int outLength);
    virtual unsigned char IsEndorserError();
    virtual unsigned char IsMicrOK();
    virtual unsigned char GetMicrStatus();
    virtual unsigned char IsMicrReady();
    virtual bool GetMicrData(T_MICR_DATA* data);
    virtual unsigned char GetImprinterStatus();
    virtual bool SetImprinterParameter(ImprinterParameter* parameter, void* first, void* second);
    virtual bool ImprinterDoIo(unsigned char* command, unsigned char* data, unsigned int inLength,
                               unsigned int outLength);
    virtual bool ImprinterSend(unsigned char dataType, unsigned int length, unsigned char* data);
    virtual bool ImprinterSend(unsigned char dataType, unsigned short qualifier, unsigned int length,
                               unsigned char* data);
    // The transfer primitive: block out, data phase, status byte in. Runs under the lock.
    virtual bool DoIo(unsigned char* command, unsigned char* data, unsigned int inLength,
                      unsigned int outLength) = 0;
    virtual bool FilterBeforeIo(unsigned char* command, unsigned char* data, unsigned int inLength,
                                unsigned int outLength);
    virtual bool FilterAfterIo(unsigned char* command, unsigned char* data, unsigned int inLength,
                               unsigned int outLength, bool* done);
    virtual bool GetButtonStatus(unsigned char* out) = 0;
    virtual bool PrepareReadImage();
    virtual bool FinishReadImage();
    // Starts a transaction and takes back every cancel made so far, also those made while it
    // waited for the command lock: a call that is no job's start keeps no cancel.
    virtual bool IoLockStart();
    // A job start's transaction: takes back only the cancels counted up to abortsSeen, read
    // before the caller last looked at its job's cancel: a cancel that lands between that look
    // and this start is kept, and ends the transaction's waits as it ends any other.
    bool IoLockStart(uint64_t abortsSeen);
    virtual bool IoLockEnd();

    // Time-out policy of one command, chosen from its block when it runs:
    // - a command that waits for the device by design waits for the device's answer for as
    //   long as the device stays attached, looking at AbortDeviceWait several times a
    //   second whatever the transfer time-out: an image-data READ (the feeder
    //   may wait for paper), SCAN (the scan start), OBJECT POSITION (paper moves), and the
    //   calibration start and calibration information (data type 0x60); such a wait ends
    //   only when the device is gone (2023) or AbortDeviceWait is called (2010); once the device
    //   answers, the rest of its transfer has the transfer time-out (AbortDeviceWait still
    //   ends it);
    // - every other command fails with 2023 when one transfer gets no answer within the
    //   transfer time-out.
    // The transfer time-out is DefaultTransferTimeoutMs unless SetTimeout gave one.
    struct CommandTimeout {
        unsigned int dwInMs;
        unsigned int dwOutMs;
        bool blWaitsForDevice;
    };
    static constexpr unsigned int DefaultTransferTimeoutMs = 30000;
    CommandTimeout TimeoutPolicy(const unsigned char* command) const;
    // Taken under the command lock: a command in flight keeps the time-outs it started with.
    void SetTimeout(unsigned int in, unsigned int out);
    // Ends every wait for the device, from any thread (a cancel): a command waiting for the
    // device, also inside an answer that has begun, fails with 2010 within the transport's
    // look at the cancel, and commands whose answer does not come at once fail so until the
    // next IoLockStart, or while a job holds the device until the job ends. The transport
    // brings a command the cancel cut to its end apart from the caller (AwaitInStep).
    void AbortDeviceWait()
    {
        // Counted first: a job start's transaction that finds the count moved keeps the flag.
        qwAborts.fetch_add(1);
        blAbortWait = true;
    }
    // The cancels made so far (AbortDeviceWait), for IoLockStart(abortsSeen).
    uint64_t AbortCount() const { return qwAborts.load(); }
    // Brings host and device back to a command boundary after a cancel cut a command, before
    // a transaction starts; the transport overrides it. Runs under the command lock. False
    // when a cancel (AbortDeviceWait) ended the wait first (2010).
    virtual bool AwaitInStep() { return true; }
    // Opens the device again from its kept record once a torn transfer left it out of step.
    // Runs under the command lock. A transport whose opening waits for the device (a reset, a
    // read of its serial number) lets a cancel (AbortDeviceWait) end that wait (false, 2010)
    // and finishes the opening apart: the next transaction takes the device it opened.
    virtual bool Reopen();
    // A scan job holds the device from its start to its end, its commands spread over its
    // threads: meanwhile another thread's IoLockStart takes back no cancel of the job and
    // re-opens no device whose transfer tore (it fails with 2023 instead), so none of the
    // job's commands meets a device reset under it. Ending the hold clears a cancel. Neither
    // waits for the command lock.
    void HoldForJob(bool held);
    bool IsDeviceWaitAborted() const { return blAbortWait; }
    static void CheckAndFixString(char* text, int length);

    // The status of the calling thread's last command on this object: the I/O thread and a
    // maintenance call on another thread never see each other's status.
    uint32_t GetLongStatus() const override;
    void SetLongStatus(uint32_t status) override;

    uint32_t GetSenseInformation() const;
    void GetSenseExtension(uint32_t out[3]) const;
    const char* GetPortText() const { return szPort; }
    const char* GetPortTypeText() const { return szPortType; }

protected:
    // A command's whole exchange, sense included, holds this lock; the helpers below run
    // with it already held and never take it again.
    mutable std::mutex mtxCommand;
    bool RequestSenseLocked();
    bool ReadLocked(unsigned char* data, unsigned int length, unsigned char dataType, unsigned short qualifier,
                    unsigned char readType);
    bool InquiryLocked(unsigned char* data, unsigned int length, unsigned char lun);
    bool RunBlock(unsigned char* command, unsigned char* data, unsigned int inLength, unsigned int outLength);
    // IoLockStart's one body; abortsSeen is given by a job start only.
    bool StartTransaction(const uint64_t* abortsSeen);

    unsigned int dwTimeoutIn = 0;
    unsigned int dwTimeoutOut = 0;
    std::atomic<bool> blAbortWait{false};
    std::atomic<uint64_t> qwAborts{0};
    // Set by the transport when a transfer tore a command (time-out, short or failed data
    // phase, or a cut command whose scanner could not be brought back in step): host and
    // device no longer agree where the protocol stands, so no further
    // command goes out (the device would take its block for the rest of the torn data) until
    // the next IoLockStart re-opens the device. Guarded by mtxCommand.
    bool blOutOfStep = false;
    // Read once by each transaction's start, under mtxCommand.
    std::atomic<bool> blHeldForJob{false};
    VlDrvDeviceInformation DeviceRecord;
    bool blEarlyMultifeed = false;
    bool blStoredMultifeed = false;
    bool blFirstImageReadPending = false;
    unsigned char bSense[SenseSize];
    uint32_t dwSenseInformation = 0;
    uint32_t dwSenseExtension[3] = {0, 0, 0};
    bool blLongSense = false;
    bool blLastScanSucceeded = false;
    char szPort[16];
    char szPortType[16];

    unsigned char bTestUnitReady[BlockSize];
    unsigned char bRequestSense[BlockSize];
    unsigned char bMediaCheck[BlockSize];
    unsigned char bInquiry[BlockSize];
    unsigned char bReserveUnit[BlockSize];
    unsigned char bReleaseUnit[BlockSize];
    unsigned char bScan[BlockSize];
    unsigned char bSetWindow[BlockSize];
    unsigned char bRead10[BlockSize];
    unsigned char bSend10[BlockSize];
    unsigned char bObjectPosition[BlockSize];

private:
    const uint64_t qwSerial;
};

// Writes a 24-bit big-endian length into bytes 6-8 of a command block.
void PutBlockLength24(unsigned char* block, unsigned int length);

#endif
