// CUsbIO: the USB transport of kelvadrv over libusb-1.0. Lists the USB devices for the
// device list, opens and claims one device, and moves command blocks, data and the status
// byte over its bulk pipes under the command object's time-out policy.
#ifndef USBIOLIBUSB_H
#define USBIOLIBUSB_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "IoObject.h"

struct libusb_device;
struct libusb_device_handle;

// One opened (or about to be opened) device and the endpoints of its command interface; it
// holds a reference to its device, so it outlives the list it came from.
struct LibUsbHandle {
    struct libusb_device* pDevice;
    struct libusb_device_handle* pHandle;
    bool blClaimed;
    int iInterface;
    int iBulkIn;
    int iBulkOut;
    int iInterruptIn;
    unsigned int dwBulkInPacket;   // the bulk-in endpoint's largest packet, 0 while not known
    unsigned int dwBulkOutPacket;  // the bulk-out endpoint's largest packet, 0 while not known
};

// The devices of one bus scan, as libusb-1.0 lists them.
struct LibUsbDeviceList {
    uint32_t dwCount;
    struct libusb_device** ppDevices;
};

class CUsbIO : public IoObject {
public:
    // Listing asks every supported device for its names; a device that does not answer
    // these two short reads within this time is listed without them.
    static const unsigned int ProbeTimeoutMs = KELVADRV_PROBE_TIMEOUT_MS;

    CUsbIO();
    ~CUsbIO() override;

    static bool GetDeviceList(VlDrvDeviceInformation** records, unsigned int* count);
    static IoObject* Create(VlDrvDeviceInformation* record);

    bool InitializeDevice(VlDrvDeviceInformation* record) override;
    bool TerminateDevice() override;
    bool CheckDevice() override;
    bool DoIo(unsigned char* command, unsigned char* data, unsigned int inLength, unsigned int outLength) override;
    bool GetButtonStatus(unsigned char* out) override;

    // Sets the USB library up for the process, whichever thread comes first; a set-up that
    // failed (a machine without a USB bus) is tried again at the next listing.
    static void InitializeLibUsb();
    static LibUsbDeviceList* LibUsbCreateListDeviceHandle(uint16_t vendor, uint16_t product, uint32_t* count);
    static void LibUsbCloseListUsbDeviceHandle(LibUsbDeviceList* list);
    static LibUsbHandle* LibUsbCreateHandleFromListDeviceHandle(LibUsbDeviceList* list, uint32_t index);
    static void LibUsbCloseHandle(LibUsbHandle* handle);
    static bool LibUsbInitializeVlSCSIInterface(LibUsbHandle* handle);
    // A transfer whose wait is patient (waitsForDevice) waits for the device's first byte
    // in slices of at most WaitSliceMs, for as long as the device stays attached, until it
    // answers or *abort turns true; once bytes moved, the rest of the transfer has the
    // time-out timeoutMs. Every transfer looks at *abort every CancelLookMs, also inside an
    // answer that has begun, and ends when it turns true. No time-out or cancel loses or
    // repeats a byte: what moved is counted, and a write goes on where it stopped.
    static const unsigned int WaitSliceMs = 100;
    static const unsigned int CancelLookMs = 20;
    // A call behind a clean-up resets a scanner that moved nothing for this long: longer than
    // any pause of a scanner at work, never longer than one answer time-out.
    static const unsigned int SilenceMs = KELVADRV_SILENCE_MS;
    static_assert(KELVADRV_SILENCE_MS >= 5000 && KELVADRV_SILENCE_MS <= KELVADRV_ANSWER_TIMEOUT_MS,
                  "a scanner pauses for seconds in its ordinary work");
    // How a transfer ended: the bytes that moved (also when it failed), whether *abort ended
    // it (a cut) rather than a fault of the bus or the device, and the moment from which its
    // time-out counted: the start of the transfer, or of a patient one's rest once the device
    // answered (unset while a patient transfer still waited for the device's first byte).
    struct TransferOutcome {
        unsigned int dwMoved = 0;
        bool blCut = false;
        std::chrono::steady_clock::time_point tpTimedFrom{};
    };
    static bool LibUsbReadFile(LibUsbHandle* handle, unsigned char* data, unsigned int length, unsigned int timeoutMs,
                               bool waitsForDevice = false, const std::atomic<bool>* abort = nullptr,
                               TransferOutcome* outcome = nullptr);
    static bool LibUsbWriteFile(LibUsbHandle* handle, const unsigned char* data, unsigned int length,
                                unsigned int timeoutMs, bool waitsForDevice = false,
                                const std::atomic<bool>* abort = nullptr, TransferOutcome* outcome = nullptr);
    static bool LibUsbGetUSBID(LibUsbHandle* handle, uint16_t* vendor, uint16_t* product);
    static const char* LibUsbGetUSBSpeed(LibUsbHandle* handle);
    static bool LibUsbCheckDevice(LibUsbHandle* handle);
    // One command on a handle without an object; statusByte (optional) receives the byte. Each
    // transfer waits at most timeoutMs and ends early once *abort (optional) is set.
    static bool DoSimpleIo(LibUsbHandle* handle, const unsigned char* command, unsigned char* data,
                           unsigned int inLength, unsigned int outLength, int* statusByte = nullptr,
                           unsigned int timeoutMs = ProbeTimeoutMs, const std::atomic<bool>* abort = nullptr);

    bool AwaitInStep() override;
    bool Reopen() override;

private:
    // Takes an opened handle (null: no device matched, 2019) with the record it was found by.
    bool Adopt(LibUsbHandle* handle, VlDrvDeviceInformation& wanted);
    // Ends a re-open under way (its serial number's read is cut) and closes what it opened.
    void StopReopen();

    // A re-open runs on a thread of its own, so that a cancel ends the caller's wait while the
    // scanner resets and answers; it is started under the command lock, and its thread, state
    // and handle are guarded by mtxReopen, under which whatever ends the object joins the thread
    // once it has ended; the process's exit joins it so, or lets it go while it still works.
    void JoinEndedReopenLocked();
    std::thread thrReopen;
    std::mutex mtxReopen;
    std::condition_variable cvReopen;
    bool blReopening = false;            // a re-open started whose handle is not taken yet
    bool blReopenDone = false;
    LibUsbHandle* pReopened = nullptr;
    std::atomic<bool> blStopReopen{false};

private:
    // What a cancel left of a cut command's exchange: the rest of its block and data-out phase
    // to send, the data-in bytes still to come, then its status byte; and when the data-in phase
    // would have timed out uncut (unset while the device had not begun its answer).
    struct CutCommand {
        std::vector<unsigned char> toSend;
        unsigned int dwInLeft = 0;
        unsigned int dwTimeoutMs = 0;
        std::chrono::steady_clock::time_point tpAnswerDue{};
    };
    // A clean-up after a cut runs on a thread of its own, never on the caller's: it reads and
    // drops the rest of the cut command's answer for as long as bytes come, until the scanner
    // is silent for the answer time-out (the scanner is then in step again), but no longer than
    // the command would have read that answer uncut: its answer time-out from the answer's
    // start, so a cancel never gives a trickling answer more time than it had; and then sends
    // what the cancelled job asked for meanwhile (its withdraw), each read to its status. A
    // scanner silent in any of these exchanges is reset, once a clean-up, and its sheet's
    // withdraw sent after the reset. Its state is guarded by mtxCleanUp, never by the command
    // lock, which the command that waits for it holds; nothing slow (a transfer, the reset)
    // runs under mtxCleanUp. Whatever ends the device joins the thread: the thread runs the
    // library's code to its last instruction, and the library may be unloaded after that. The
    // process's exit lets go of a thread that still works (no unloading follows an exit).
    void StartCleanUp(const CutCommand& cut);
    void CleanUp(CutCommand cut);
    // One queued command block and its status byte, each packet counted as movement.
    bool CleanUpExchange(const std::vector<unsigned char>& block, unsigned int timeoutMs);
    // Under mtxCleanUp: a new exchange of the clean-up starts, its silence counted from now.
    void BeginExchangeLocked();
    void NoteMoved();
    // Waits for a clean-up under way while the scanner moves bytes; once it has moved nothing
    // for SilenceMs (counted from the call's arrival at the earliest) the clean-up's exchange
    // is cut (it then ends in the clean-up's one reset, or out of step after it). With
    // cancellable, false when a cancel (AbortDeviceWait) ends the wait first, after queuing
    // queueOnCancel (a command block without data) behind the clean-up when it is given.
    bool SettleCleanUp(bool cancellable, const unsigned char* queueOnCancel);
    bool SettleCleanUpLocked(const unsigned char* queueOnCancel) { return SettleCleanUp(true, queueOnCancel); }
    // Under mtxCleanUp: joins a clean-up thread that has ended.
    void JoinEndedCleanUpLocked();
    friend struct CleanUpThreadsAtExit;
    void StopCleanUp();

    LibUsbHandle* pHandle = nullptr;
    std::mutex mtxCleanUp;
    std::condition_variable cvCleanUp;
    bool blCleaningUp = false;                          // guarded by mtxCleanUp
    bool blCleanUpThread = false;                       // guarded by mtxCleanUp
    std::thread thrCleanUp;                             // guarded by mtxCleanUp
    std::deque<std::vector<unsigned char>> queuedBlocks; // guarded by mtxCleanUp
    bool blCleanUpTore = false;                         // guarded by mtxCleanUp
    std::chrono::steady_clock::time_point tpLastMoved;  // guarded by mtxCleanUp
    std::atomic<bool> blCutShort{false};     // ends the clean-up's exchange under way
    std::atomic<bool> blStopCleanUp{false};  // ends every exchange of the clean-up
};

// Transport table: enumerate and create functions per transport, ended by a null row.
struct IoObjectTransport {
    bool (*pEnumerate)(VlDrvDeviceInformation** records, unsigned int* count);
    IoObject* (*pCreate)(VlDrvDeviceInformation* record);
};
extern const IoObjectTransport IoObjects[2];

#endif
