// CExtPipe: the bounded first-in first-out byte queue between the threads of a scan job
// (device I/O, de-multiplexing, image processing, the caller's read-out), and the packet
// header that everything travelling through a pipe starts with. A pipe keeps its bytes in a
// growing ring of 2 MiB memory blocks, or in an unlinked temporary file when the machine's
// memory allowance is below the pipe's minimum size.
#ifndef CEXTPIPE_H
#define CEXTPIPE_H

#include <cstdint>
#include <initializer_list>

#include "VlDrvThreadType.h"

// Packet types of the pipe packet header.
enum : uint32_t {
    PIPE_PACKET_IMAGE = 0,
    PIPE_PACKET_END_OF_PAGE = 1,
    PIPE_PACKET_RELEASE_UNIT = 2,
    PIPE_PACKET_JPEG_INFO = 4,
    PIPE_PACKET_MICR = 5,
};

// Header of every packet in a front pipe; dwSize payload bytes follow it in the same pipe.
// Host byte order: packets never leave the process.
struct T_PIPE_PACKET {
    uint32_t type;
    uint8_t bADFStatus;
    uint8_t bReserved1[3];
    uint32_t dwSize;
    uint32_t dwEffectiveSize;
    uint32_t dwStatus;
    uint32_t dwStatusLong;
    uint32_t dwMessageStatus;
    uint32_t dwMessageStatusLong;
    uint8_t blEndJob;
    uint8_t blLastImagePacket;
    uint8_t bReserved2[2];
};
static_assert(sizeof(T_PIPE_PACKET) == 36, "pipe packet header is 36 bytes");

// Payload size of a JPEG information packet: width, height, data size, two 64-byte tables.
enum : uint32_t { PIPE_JPEG_INFO_SIZE = 140, PIPE_MICR_SIZE = 104 };

// Memory allowance inputs, set by the job start before it creates any pipe: the allowance is
// (1024 / divider) x the kilobytes the system can free, capped at the hard limit.
extern uint32_t dwPipeMemoryUsageDivider;
extern int64_t i64PipeDiskModeHardLimit;

class CExtPipe;

// Writes a data packet's header alone, with the size 0 and the failure's status pair in it;
// false when the pipe broke.
bool WriteFailurePacket(CExtPipe* pipe, T_PIPE_PACKET& header, uint32_t status, uint32_t statusLong);

// A pipeline thread ends: it is done with each of its pipes (null ones skipped), so that no
// thread on the other side of one waits for it any more.
void ClosePipes(std::initializer_list<CExtPipe*> pipes);

class CExtPipe {
public:
    enum : int64_t { BlockSize = 0x200000 };

    // Throws std::bad_alloc when the initial ring or the backing file cannot be had.
    CExtPipe(int64_t minimum, int64_t maximum);
    ~CExtPipe();
    CExtPipe(const CExtPipe&) = delete;
    CExtPipe& operator=(const CExtPipe&) = delete;

    bool Reset(int64_t minimum, int64_t maximum);
    bool Reset();

    // Blocking transfers between the one writing and the one reading thread. A transfer the
    // pipe cannot hold at once goes through in pieces. False only when the backing file
    // failed, or the transfer would have waited after a cancel (a write) or after the other
    // side ended; the pipe then stays failed and every later transfer on either side returns
    // false at once, so neither side sleeps on bytes that will never come. A null destination
    // discards the bytes.
    bool Write(uint32_t n, const void* source);
    bool Read(uint32_t n, void* destination);

    // The job was cancelled: the writer no longer waits for room. A write that would have to
    // wait fails instead and breaks the pipe as a failed file does (IsFailed, every later
    // transfer on either side fails at once), and the writer's hold-back returns. The reader
    // still waits for what its writer sends until that writer ends (Close); so every chain of
    // waits ends at a writer that stops or at a device command that ends. Writes the pipe can
    // take at once still go through. Callable from any thread; a sleeping writer wakes at once.
    void Cancel();
    // True once Cancel was called: a broken pipe then tells of the cancel, not of a failure.
    bool IsCancelled();
    // The calling side's thread is done with this pipe for good: a transfer of the other side
    // that would have to wait for it fails instead and breaks the pipe. Bytes already queued
    // can still be taken.
    void Close();

    void IncreasePageCount();
    void DecreasePageCount();
    void SetMaximumPageCount(uint32_t count);
    uint32_t GetPageCount();

    bool IsHighUsage();
    void WaitToLowUsage();
    bool IsBufferFull(int64_t n);
    // Adds one block at the write position, beyond the maximum. Where the queued data runs
    // from the write block into its successor, the smaller part of the write block moves into
    // the new block first (the reader is let finish its copy). A file-backed ring grows its
    // file by at least its size and enough for n free bytes. False only when memory or the
    // file fails.
    bool EnlargeBuffer(int64_t n);
    // Grows the ring until n bytes are free, so that a writer whose reader waits for something
    // else never sleeps on this pipe; false when the pipe cannot grow.
    bool MakeRoom(int64_t n);

    // True once a transfer to or from the backing file failed.
    bool IsFailed();
    bool IsFileMode();

    // Snapshot of the counts, for logging and tests.
    int64_t GetTotalBufferSize();
    int64_t GetFreeSize();
    int64_t GetDataSize();
    int64_t GetWriteWaitSize();
    int64_t GetMinimizeAllocateSize();
    int64_t GetMaximumAllocateSize();
    int64_t GetMemoryAllowance() const { return i64MemoryAllowance; }

    // MemFree + Buffers + Cached of a meminfo-format file, in kilobytes, found by key;
    // -1 when the file cannot be read or names none of them.
    static int64_t ReadMemInfoFreeKiB(const char* path);

private:
    struct BlockNode {
        BlockNode* next;
        unsigned char* data;
    };

    void DeleteBuffer();
    bool CreateMappingFile(int64_t size);
    void CloseMappingFile();
    bool WriteMappingFile(const void* data, int64_t length, int64_t offset);
    bool ReadMappingFile(void* buffer, int64_t length, int64_t offset);
    void InitialThresholdValues();
    BlockNode* NewBlock();
    void GrowForWrite(int64_t n);
    void WakeWriterLocked();
    void FailLocked();
    // Called before each sleep: false, breaking the pipe, when nothing can end the sleep.
    bool MaySleepLocked(bool writer);
    bool QueuedDataRunsPastWriteBlock() const;
    void SplitWriteBlock(BlockNode* node);
    bool GrowFile(int64_t n);
    bool CopyIn(BlockNode*& block, int64_t& offset, const unsigned char* source, int64_t n);
    bool CopyOut(BlockNode*& block, int64_t& offset, unsigned char* destination, int64_t n);
    // One field read under the pipe mutex, for the snapshot getters.
    template <typename T>
    T ReadLocked(const T& field);

    BlockNode* pFirstBlock = nullptr;
    int64_t i64TotalBufferSize = 0;
    int64_t i64FreeSize = 0;
    int64_t i64DataSize = 0;
    int64_t i64MaximumAllocateSize = 0;
    int64_t i64MinimizeAllocateSize = 0;
    int64_t i64BlockSize = BlockSize;
    BlockNode* pReadBlock = nullptr;
    int64_t i64ReadOffset = 0;
    BlockNode* pWriteBlock = nullptr;
    int64_t i64WriteOffset = 0;
    VlCondition condDataReady;
    VlCondition condFreeReady;
    VlCondition condReaderIdle;
    bool blReaderCopying = false;
    bool blGrowerWaiting = false;
    int64_t i64ReadWaitSize = 0;
    int64_t i64WriteWaitSize = 0;
    uint32_t dwWaitPageCount = 0;
    VlMutex mutexPipe;
    int hMappingFile = -1;
    bool blFileMode = false;
    bool blFailed = false;
    bool blCancelled = false;
    bool blClosed = false;
    int64_t i64MemoryAllowance = 0;
    uint32_t dwMaximumPageCount = 0;
    uint32_t dwPageCount = 0;
};

#endif
