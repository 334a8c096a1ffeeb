// CExtPipe: the scan job's byte queue between one writing and one reading thread. Bytes are
// copied outside the pipe mutex; only counts, positions, ring links and wait records are
// guarded by it. A position sits at the end of its block until the next transfer needs the
// following block, so a thread only ever follows a link the writer can no longer change.
#include "CExtPipe.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "dbg.h"

// Sets the share of free memory a pipe may use: the allowance is free KiB times 1024/divider
// bytes, so 2 gives half and 0 counts as 1. A divider above 1024 makes the integer quotient 0,
// which sends every pipe to file mode.
uint32_t dwPipeMemoryUsageDivider = 2;
// Caps the memory allowance in bytes (0x8000000 is 128 MiB); it is also the allowance when
// /proc/meminfo cannot be read.
int64_t i64PipeDiskModeHardLimit = 0x8000000;

namespace {

unsigned PipeId(const void* pipe) { return (unsigned)(uintptr_t)pipe; }

// Rounds up with one block to spare, since it adds a whole block before cutting down: with block
// size B, 0 gives B, B gives 2B and B+1 gives 2B. Negative sizes count as 0.
int64_t RoundToBlocks(int64_t size)
{
    if (size < 0)
        size = 0;
    return (size + CExtPipe::BlockSize) / CExtPipe::BlockSize * CExtPipe::BlockSize;
}

} // namespace

// Queues a header with both sizes zero that carries only the status pair, so the reader learns of
// the failure through the data stream; the other header fields go out as the caller left them.
bool WriteFailurePacket(CExtPipe* pipe, T_PIPE_PACKET& header, uint32_t status, uint32_t statusLong)
{
    header.dwSize = 0;
    header.dwEffectiveSize = 0;
    header.dwStatus = status;
    header.dwStatusLong = statusLong;
    return pipe->Write(sizeof header, &header);
}

void ClosePipes(std::initializer_list<CExtPipe*> pipes)
{
    for (CExtPipe* pipe : pipes)
        if (pipe)
            pipe->Close();
}

// Copies one field under the pipe mutex, so a getter never sees a half-written value; the copy may
// be stale by the time it is used.
template <typename T>
T CExtPipe::ReadLocked(const T& field)
{
    LockVlMutex(&mutexPipe);
    T value = field;
    UnlockVlMutex(&mutexPipe);
    return value;
}

// The allowance is read first because Reset compares the rounded minimum against it. A throwing
// constructor runs no destructor, so on a failed Reset the primitives are destroyed here in
// reverse order before the exception goes on.
CExtPipe::CExtPipe(int64_t minimum, int64_t maximum)
{
    InitialThresholdValues();
    CreateVlMutex(&mutexPipe);
    CreateVlCondition(&condDataReady);
    CreateVlCondition(&condFreeReady);
    CreateVlCondition(&condReaderIdle);
    try {
        Reset(minimum, maximum);
    } catch (...) {
        DestroyVlCondition(&condReaderIdle);
        DestroyVlCondition(&condFreeReady);
        DestroyVlCondition(&condDataReady);
        DestroyVlMutex(&mutexPipe);
        throw;
    }
}

CExtPipe::~CExtPipe()
{
    DeleteBuffer();
    DestroyVlCondition(&condReaderIdle);
    DestroyVlCondition(&condFreeReady);
    DestroyVlCondition(&condDataReady);
    DestroyVlMutex(&mutexPipe);
}

// Sums MemFree, Buffers and Cached (listed in KiB): 1000, 200 and 800 give 2000. Lines that are
// not a key with a non-negative number are skipped; the result is -1 when the file cannot be
// opened or none of the three keys appear.
int64_t CExtPipe::ReadMemInfoFreeKiB(const char* path)
{
    FILE* file = fopen(path, "re");
    if (!file)
        return -1;
    int64_t sum = 0;
    bool found = false;
    char line[256];
    while (fgets(line, sizeof line, file)) {
        char key[64];
        long long value = 0;
        if (sscanf(line, "%63[^:]: %lld", key, &value) != 2 || value < 0)
            continue;
        if (strcmp(key, "MemFree") == 0 || strcmp(key, "Buffers") == 0 || strcmp(key, "Cached") == 0) {
            sum += value;
            found = true;
        }
    }
    fclose(file);
    return found ? sum : -1;
}

void CExtPipe::InitialThresholdValues()
{
    int64_t kib = ReadMemInfoFreeKiB("/proc/meminfo");
    uint32_t divider = dwPipeMemoryUsageDivider ? dwPipeMemoryUsageDivider : 1;
    uint64_t limit = (uint64_t)i64PipeDiskModeHardLimit;
    if (kib < 0) {
        i64MemoryAllowance = (int64_t)limit;
        return;
    }
    // With 2,000,000 KiB free and divider 2 this is 512 × 2,000,000 = 1,024,000,000 bytes, which
    // the hard limit cuts to 134,217,728.
    uint64_t allowance = (uint64_t)(1024 / divider) * (uint64_t)kib;
    i64MemoryAllowance = (int64_t)std::min(allowance, limit);
}

bool CExtPipe::Reset(int64_t minimum, int64_t maximum)
{
    i64MinimizeAllocateSize = RoundToBlocks(minimum);
    i64MaximumAllocateSize = std::max(RoundToBlocks(maximum), i64MinimizeAllocateSize);
    DbgPrintf(2, "Pipe=%x Allocate size = %lld ~ %lld", PipeId(this), (long long)i64MinimizeAllocateSize,
        (long long)i64MaximumAllocateSize);
    return Reset();
}

// Returns null instead of throwing when either allocation fails; a fresh node links to itself,
// making a one-block ring.
CExtPipe::BlockNode* CExtPipe::NewBlock()
{
    BlockNode* node = new (std::nothrow) BlockNode;
    if (!node)
        return nullptr;
    node->data = static_cast<unsigned char*>(malloc((size_t)BlockSize));
    if (!node->data) {
        delete node;
        return nullptr;
    }
    node->next = node;
    return node;
}

// Clears the page counts and the failure flag and rebuilds storage from scratch; blClosed and
// blCancelled keep their values.
bool CExtPipe::Reset()
{
    dwPageCount = 0;
    dwWaitPageCount = 0;
    DeleteBuffer();
    blFailed = false;
    int64_t capacity = 0;
    // An allowance below the minimum selects file mode: the whole file is one block of the maximum
    // size, and the minimum is raised to match it.
    if (i64MemoryAllowance < i64MinimizeAllocateSize) {
        i64MinimizeAllocateSize = i64MaximumAllocateSize;
        i64BlockSize = i64MaximumAllocateSize;
        if (!CreateMappingFile(i64MaximumAllocateSize))
            throw std::bad_alloc();
        capacity = i64MaximumAllocateSize;
    } else {
        i64MaximumAllocateSize = std::min(i64MaximumAllocateSize, i64MemoryAllowance);
        i64BlockSize = BlockSize;
        BlockNode* first = NewBlock();
        if (!first)
            throw std::bad_alloc();
        pFirstBlock = first;
        BlockNode* last = first;
        capacity = BlockSize;
        // Builds at least two blocks and at least the minimum: a minimum of B gives two blocks, 3B
        // gives three.
        while (capacity < 2 * BlockSize || capacity < i64MinimizeAllocateSize) {
            BlockNode* node = NewBlock();
            if (!node) {
                DeleteBuffer();
                throw std::bad_alloc();
            }
            node->next = first;
            last->next = node;
            last = node;
            capacity += BlockSize;
        }
    }
    i64TotalBufferSize = i64FreeSize = capacity;
    i64DataSize = 0;
    pReadBlock = pWriteBlock = pFirstBlock;
    i64ReadOffset = i64WriteOffset = 0;
    i64ReadWaitSize = i64WriteWaitSize = 0;
    DbgPrintf(2, "Pipe=%x Reset Total=%lld Free=%lld Data=%lld", PipeId(this), (long long)i64TotalBufferSize,
        (long long)i64FreeSize, (long long)i64DataSize);
    return true;
}

// Walks the ring once from its first node. File mode has no nodes, so there only the file is
// closed. Leaves all sizes at 0.
void CExtPipe::DeleteBuffer()
{
    if (pFirstBlock) {
        BlockNode* node = pFirstBlock;
        do {
            BlockNode* next = node->next;
            free(node->data);
            delete node;
            node = next;
        } while (node != pFirstBlock);
        pFirstBlock = nullptr;
    }
    pReadBlock = pWriteBlock = nullptr;
    i64TotalBufferSize = i64FreeSize = i64DataSize = 0;
    if (blFileMode)
        CloseMappingFile();
}

// The file only ever holds scan data of this process: created private, unlinked at once so
// that nothing is left behind and nobody else can open it, in the folder TMPDIR names.
bool CExtPipe::CreateMappingFile(int64_t)
{
    const char* folder = getenv("TMPDIR");
    // A TMPDIR that is unset or not an absolute path falls back to /tmp; O_CLOEXEC keeps the
    // descriptor out of programs this process starts.
    std::string path = (folder && folder[0] == '/') ? folder : "/tmp";
    path += "/kelvadrv-pipe-XXXXXX";
    int fd = mkostemp(&path[0], O_CLOEXEC);
    if (fd < 0) {
        DbgPrintf(1, "Pipe=%x cannot create its file: %s", PipeId(this), strerror(errno));
        return false;
    }
    unlink(path.c_str());
    fchmod(fd, S_IRUSR | S_IWUSR);
    hMappingFile = fd;
    blFileMode = true;
    return true;
}

void CExtPipe::CloseMappingFile()
{
    if (hMappingFile >= 0)
        close(hMappingFile);
    hMappingFile = -1;
    blFileMode = false;
}

// Loops over short writes and retries EINTR; a zero result counts as failure so the loop cannot
// spin. File offsets equal ring offsets, as the file is one ring of i64BlockSize bytes.
bool CExtPipe::WriteMappingFile(const void* data, int64_t length, int64_t offset)
{
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        ssize_t n = pwrite(hMappingFile, p, (size_t)length, (off_t)offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            DbgPrintf(1, "Pipe=%x file write failed: %s", PipeId(this), n < 0 ? strerror(errno) : "no room");
            return false;
        }
        p += n;
        length -= n;
        offset += n;
    }
    return true;
}

bool CExtPipe::ReadMappingFile(void* buffer, int64_t length, int64_t offset)
{
    char* p = static_cast<char*>(buffer);
    while (length > 0) {
        ssize_t n = pread(hMappingFile, p, (size_t)length, (off_t)offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            DbgPrintf(1, "Pipe=%x file read failed: %s", PipeId(this), n < 0 ? strerror(errno) : "short file");
            return false;
        }
        p += n;
        length -= n;
        offset += n;
    }
    return true;
}

// The reader stands ahead of the writer in the write block (or both stand at one offset of a
// full ring): the oldest queued bytes run from the write block into its successor.
bool CExtPipe::QueuedDataRunsPastWriteBlock() const
{
    // With block size 1000, read offset 600 and write offset 200 in one block, the data runs from
    // 600 to 1000 there, through the other blocks and back from 0 to 200. Equal offsets with data
    // queued mean the ring is full.
    return pReadBlock == pWriteBlock
        && (i64ReadOffset > i64WriteOffset || (i64ReadOffset == i64WriteOffset && i64DataSize > 0));
}

// Growth may only link a block after the write block when no queued byte runs from the
// write block into its successor; else the new block would split the queued data.
void CExtPipe::GrowForWrite(int64_t n)
{
    // Adds one block per round until the write fits or growth stops; a failed allocation ends
    // growth silently, and Write then waits for the reader.
    for (;;) {
        if (blFileMode || i64TotalBufferSize >= i64MaximumAllocateSize)
            return;
        if (QueuedDataRunsPastWriteBlock()) {
            // Only logs here: the write does not fit the gap before the reader, so Write will wait
            // instead.
            if (n > i64ReadOffset - i64WriteOffset) {
                DbgPrintf(3,
                    "Pipe=%x write & read in same block %x, Write offset %lld Read offset %lld data size %lld",
                    PipeId(this), PipeId(pWriteBlock), (long long)i64WriteOffset, (long long)i64ReadOffset,
                    (long long)i64DataSize);
                DbgPrintf(3, "graw size skipped (Need wait), write & read in same block and may overran existed data");
            }
            return;
        }
        // With the reader in the very next block, a block is added once the write would leave the
        // write block. Otherwise growth starts only when the write exceeds all free space. The new
        // block goes right after the write block, so the writer reaches it next.
        if (pReadBlock == pWriteBlock->next) {
            if (n < i64BlockSize - i64WriteOffset)
                return;
        } else if (n <= i64FreeSize) {
            return;
        }
        BlockNode* node = NewBlock();
        if (!node)
            return;
        node->next = pWriteBlock->next;
        pWriteBlock->next = node;
        i64TotalBufferSize += BlockSize;
        i64FreeSize += BlockSize;
        DbgPrintf(3, "Pipe=%x Write graw size Total=%lld Free=%lld Data=%lld", PipeId(this),
            (long long)i64TotalBufferSize, (long long)i64FreeSize, (long long)i64DataSize);
    }
}

// Steps to the next block only when bytes remain to copy. In file mode the block is null and the
// offset wraps to 0: with file size S, offset S-10 and 30 bytes, 10 go at S-10 and 20 at 0.
bool CExtPipe::CopyIn(BlockNode*& block, int64_t& offset, const unsigned char* source, int64_t n)
{
    while (n > 0) {
        if (offset == i64BlockSize) {
            if (block)
                block = block->next;
            offset = 0;
        }
        int64_t piece = std::min(n, i64BlockSize - offset);
        if (blFileMode) {
            if (!WriteMappingFile(source, piece, offset))
                return false;
        } else {
            memcpy(block->data + offset, source, (size_t)piece);
        }
        offset += piece;
        source += piece;
        n -= piece;
    }
    return true;
}

bool CExtPipe::CopyOut(BlockNode*& block, int64_t& offset, unsigned char* destination, int64_t n)
{
    while (n > 0) {
        if (offset == i64BlockSize) {
            if (block)
                block = block->next;
            offset = 0;
        }
        int64_t piece = std::min(n, i64BlockSize - offset);
        if (destination) {
            if (blFileMode) {
                if (!ReadMappingFile(destination, piece, offset))
                    return false;
            } else {
                memcpy(destination, block->data + offset, (size_t)piece);
            }
            destination += piece;
        }
        offset += piece;
        n -= piece;
    }
    return true;
}

// Failure sticks until Reset and wakes both sides, so neither sleeps on a pipe that will not move
// again.
void CExtPipe::FailLocked()
{
    blFailed = true;
    SignalVlCondition(&condDataReady);
    SignalVlCondition(&condFreeReady);
}

// Checked before each sleep: the reader stops sleeping only after Close, the writer also after
// Cancel. Refusing fails the whole pipe, so a read that needs more than the 40 bytes queued after
// Close gets false and not those 40.
bool CExtPipe::MaySleepLocked(bool writer)
{
    if (!blClosed && !(writer && blCancelled))
        return true;
    DbgPrintf(2, "Pipe=%x %s would wait after %s", PipeId(this), writer ? "writer" : "reader",
        blClosed ? "the other side ended" : "a cancel");
    FailLocked();
    return false;
}

void CExtPipe::Cancel()
{
    LockVlMutex(&mutexPipe);
    blCancelled = true;
    SignalVlCondition(&condFreeReady);
    UnlockVlMutex(&mutexPipe);
}

void CExtPipe::Close()
{
    LockVlMutex(&mutexPipe);
    blClosed = true;
    SignalVlCondition(&condDataReady);
    SignalVlCondition(&condFreeReady);
    UnlockVlMutex(&mutexPipe);
}

bool CExtPipe::IsCancelled()
{
    return ReadLocked(blCancelled);
}

// Wakes the writer only once free space reaches its wish and, if WaitToLowUsage set a page wish,
// the page count has dropped to it. Clearing the wish keeps later reads from signalling again.
void CExtPipe::WakeWriterLocked()
{
    if (i64WriteWaitSize != 0 && i64FreeSize >= i64WriteWaitSize
        && (dwWaitPageCount == 0 || dwPageCount <= dwWaitPageCount)) {
        i64WriteWaitSize = 0;
        dwWaitPageCount = 0;
        DbgPrintf(3, "Pipe=%x Set write data ready", PipeId(this));
        SignalVlCondition(&condFreeReady);
    }
}

// A transfer that cannot be satisfied at once waits for at most half the ring; the reader
// does the same, so the two waits together never need more than the ring holds and a
// write or read of any size goes through in pieces.
bool CExtPipe::Write(uint32_t n, const void* source)
{
    const unsigned char* p = static_cast<const unsigned char*>(source);
    int64_t remaining = n;
    LockVlMutex(&mutexPipe);
    DbgPrintf(3, "Pipe=%x Write Total=%lld Free=%lld Data=%lld", PipeId(this), (long long)i64TotalBufferSize,
        (long long)i64FreeSize, (long long)i64DataSize);
    // Each round may grow the ring, waits for min(remaining, half the ring) free, then copies
    // whatever is free: with an 8 MiB ring, a 20 MiB write waits for 4 MiB at a time. A
    // zero-length write only reports the failure flag.
    while (remaining > 0 && !blFailed) {
        GrowForWrite(remaining);
        int64_t need = std::min(remaining, i64TotalBufferSize / 2);
        while (i64FreeSize < need && !blFailed && MaySleepLocked(true)) {
            i64WriteWaitSize = need;
            DbgPrintf(3, "Pipe=%x Need to wait free for size=%lld", PipeId(this), (long long)need);
            WaitVlCondition(&condFreeReady, &mutexPipe);
        }
        i64WriteWaitSize = 0;
        if (blFailed)
            break;
        int64_t piece = std::min(remaining, i64FreeSize);
        // Copies from local copies of the position without the lock; the reader sees the bytes
        // only once the new position and sizes are stored under the lock below.
        BlockNode* block = pWriteBlock;
        int64_t offset = i64WriteOffset;
        UnlockVlMutex(&mutexPipe);
        bool copied = CopyIn(block, offset, p, piece);
        LockVlMutex(&mutexPipe);
        if (!copied) {
            FailLocked();
            break;
        }
        pWriteBlock = block;
        i64WriteOffset = offset;
        i64DataSize += piece;
        i64FreeSize -= piece;
        p += piece;
        remaining -= piece;
        // Wakes the reader only when enough data for its whole wish is queued.
        if (i64ReadWaitSize != 0 && i64DataSize >= i64ReadWaitSize) {
            i64ReadWaitSize = 0;
            DbgPrintf(3, "Pipe=%x Set read data ready", PipeId(this));
            SignalVlCondition(&condDataReady);
        }
    }
    bool ok = !blFailed;
    UnlockVlMutex(&mutexPipe);
    return ok;
}

bool CExtPipe::Read(uint32_t n, void* destination)
{
    unsigned char* p = static_cast<unsigned char*>(destination);
    int64_t remaining = n;
    LockVlMutex(&mutexPipe);
    while (remaining > 0 && !blFailed) {
        int64_t need = std::min(remaining, i64TotalBufferSize / 2);
        while (i64DataSize < need && !blFailed && MaySleepLocked(false)) {
            i64ReadWaitSize = need;
            WaitVlCondition(&condDataReady, &mutexPipe);
        }
        i64ReadWaitSize = 0;
        if (blFailed)
            break;
        int64_t piece = std::min(remaining, i64DataSize);
        BlockNode* block = pReadBlock;
        int64_t offset = i64ReadOffset;
        // Tells EnlargeBuffer that bytes are being read unlocked, so it must not move or split
        // them until this copy ends.
        blReaderCopying = true;
        UnlockVlMutex(&mutexPipe);
        bool copied = CopyOut(block, offset, p, piece);
        LockVlMutex(&mutexPipe);
        blReaderCopying = false;
        // A grower waiting on this copy is woken even when the copy failed.
        if (blGrowerWaiting) {
            blGrowerWaiting = false;
            SignalVlCondition(&condReaderIdle);
        }
        if (!copied) {
            FailLocked();
            break;
        }
        pReadBlock = block;
        i64ReadOffset = offset;
        i64FreeSize += piece;
        i64DataSize -= piece;
        if (p)
            p += piece;
        remaining -= piece;
        WakeWriterLocked();
    }
    bool ok = !blFailed;
    UnlockVlMutex(&mutexPipe);
    return ok;
}

void CExtPipe::IncreasePageCount()
{
    LockVlMutex(&mutexPipe);
    dwPageCount++;
    UnlockVlMutex(&mutexPipe);
}

void CExtPipe::DecreasePageCount()
{
    LockVlMutex(&mutexPipe);
    if (dwPageCount > 0)
        dwPageCount--;
    WakeWriterLocked();
    UnlockVlMutex(&mutexPipe);
}

void CExtPipe::SetMaximumPageCount(uint32_t count)
{
    LockVlMutex(&mutexPipe);
    dwMaximumPageCount = count;
    UnlockVlMutex(&mutexPipe);
}

uint32_t CExtPipe::GetPageCount()
{
    return ReadLocked(dwPageCount);
}

// Headroom is the maximum minus what is in use (total minus free); usage is high when headroom
// falls below the minimum or the page limit is reached. With maximum 64 MiB, minimum 16, total 56
// and free 4, headroom is 12, so usage is high.
bool CExtPipe::IsHighUsage()
{
    LockVlMutex(&mutexPipe);
    bool high = i64MaximumAllocateSize + i64FreeSize - i64TotalBufferSize < i64MinimizeAllocateSize
        || (dwMaximumPageCount != 0 && dwPageCount >= dwMaximumPageCount);
    UnlockVlMutex(&mutexPipe);
    return high;
}

void CExtPipe::WaitToLowUsage()
{
    LockVlMutex(&mutexPipe);
    // The target is the larger of (maximum minus minimum) and the minimum, capped at the ring
    // size. With maximum 64 MiB, minimum 16 and total 32, this gives min(48, 32) = 32, so the ring
    // must drain completely.
    int64_t low = std::min(std::max(i64MaximumAllocateSize - i64MinimizeAllocateSize, i64MinimizeAllocateSize),
        i64TotalBufferSize);
    bool pageLimit = dwMaximumPageCount != 0 && dwPageCount >= dwMaximumPageCount;
    DbgPrintf(3, "Pipe=%x Low size = %lld ", PipeId(this), (long long)low);
    if (low > 0 && pageLimit) {
        // At the page limit it waits only if space is short and more than one page is queued, then
        // until space is back and at most one page remains.
        if (i64FreeSize < low && dwPageCount > 1) {
            while (!blFailed && !blCancelled && !blClosed && (i64FreeSize < low || dwPageCount > 1)) {
                i64WriteWaitSize = low;
                dwWaitPageCount = 1;
                WaitVlCondition(&condFreeReady, &mutexPipe);
            }
        }
    } else if (low > 0) {
        while (!blFailed && !blCancelled && !blClosed && i64FreeSize < low) {
            i64WriteWaitSize = low;
            WaitVlCondition(&condFreeReady, &mutexPipe);
        }
    }
    // A wait that ended without its wake-up must not leave a stale wish for the next one.
    i64WriteWaitSize = 0;
    dwWaitPageCount = 0;
    UnlockVlMutex(&mutexPipe);
}

bool CExtPipe::IsBufferFull(int64_t n)
{
    LockVlMutex(&mutexPipe);
    bool full = i64FreeSize < n;
    UnlockVlMutex(&mutexPipe);
    return full;
}

// The write block holds the newest bytes before the write offset and the oldest from the
// read offset on. The smaller of the two parts moves into the new block, which goes in
// before the write block (newest part) or after it (oldest part); the free space between
// them then runs on into the new block. Runs with the reader between copies.
void CExtPipe::SplitWriteBlock(BlockNode* node)
{
    const int64_t newest = i64WriteOffset;
    const int64_t oldest = i64BlockSize - i64ReadOffset;
    // With block 1000, write offset 200 and read offset 600, there are 200 newest bytes against
    // 400 oldest. The 200 go to the new block, which takes the writer's place before the old one.
    if (newest < oldest) {
        std::memcpy(node->data, pWriteBlock->data, (size_t)newest);
        BlockNode* before = pWriteBlock;
        while (before->next != pWriteBlock)
            before = before->next;
        before->next = node;
        node->next = pWriteBlock;
        pWriteBlock = node;
    } else {
        // Read and write block are the same here, so the oldest bytes keep their offsets in the
        // new block and the reader moves over to it.
        std::memcpy(node->data + i64ReadOffset, pReadBlock->data + i64ReadOffset, (size_t)oldest);
        node->next = pWriteBlock->next;
        pWriteBlock->next = node;
        pReadBlock = node;
    }
}

// A file ring grows at its end. Queued bytes that wrap past the end move up by the growth
// first (from the top down, as the two ranges may overlap), so that the new space follows
// the writer. It at least doubles, so that a long page is not copied over and over.
bool CExtPipe::GrowFile(int64_t n)
{
    const int64_t size = i64BlockSize;
    // Grows by the missing bytes in whole blocks, but by at least the current size, so the file at
    // least doubles.
    const int64_t grow = std::max(RoundToBlocks(n - i64FreeSize), size);
    // Queued data wraps when it runs past the end: with size 100, read offset 70 and 50 bytes
    // queued, it covers 70 to 100 and 0 to 20. Bytes 70 to 100 then move up by grow, the reader
    // follows, and free space runs from 20 to 70+grow.
    if (i64ReadOffset + i64DataSize > size) {
        const int64_t chunk = BlockSize;
        unsigned char* buffer = new (std::nothrow) unsigned char[chunk];
        if (!buffer)
            return false;
        bool ok = true;
        for (int64_t top = size; ok && top > i64ReadOffset;) {
            const int64_t piece = std::min(chunk, top - i64ReadOffset);
            top -= piece;
            ok = ReadMappingFile(buffer, piece, top) && WriteMappingFile(buffer, piece, top + grow);
        }
        delete[] buffer;
        if (!ok) {
            FailLocked();
            return false;
        }
        i64ReadOffset += grow;
    }
    i64BlockSize += grow;
    i64TotalBufferSize += grow;
    i64FreeSize += grow;
    return true;
}

bool CExtPipe::EnlargeBuffer(int64_t n)
{
    DbgPrintf(3, "Pipe=%x  ==>Enlarge buffer", PipeId(this));
    LockVlMutex(&mutexPipe);
    bool ok = false;
    if (blFileMode && !blFailed) {
        // File growth moves bytes the reader may be copying, so it waits for any copy to end.
        while (blReaderCopying) {
            blGrowerWaiting = true;
            WaitVlCondition(&condReaderIdle, &mutexPipe);
        }
        ok = GrowFile(n);
    } else if (BlockNode* node = blFailed ? nullptr : NewBlock()) {
        // Memory growth disturbs the reader only when it must split the write block, so it waits
        // only then. The test is repeated because the reader's move may have ended the wrap.
        while (blReaderCopying && QueuedDataRunsPastWriteBlock()) {
            blGrowerWaiting = true;
            WaitVlCondition(&condReaderIdle, &mutexPipe);
        }
        if (QueuedDataRunsPastWriteBlock()) {
            SplitWriteBlock(node);
        } else {
            node->next = pWriteBlock->next;
            pWriteBlock->next = node;
        }
        i64TotalBufferSize += BlockSize;
        i64FreeSize += BlockSize;
        ok = true;
    }
    if (ok)
        DbgPrintf(3, "Pipe=%x Graw size Total=%lld Free=%lld Data=%lld", PipeId(this), (long long)i64TotalBufferSize,
            (long long)i64FreeSize, (long long)i64DataSize);
    UnlockVlMutex(&mutexPipe);
    DbgPrintf(3, "Pipe=%x  <==Enlarge buffer ret=%d", PipeId(this), ok ? 1 : 0);
    return ok;
}

bool CExtPipe::MakeRoom(int64_t n)
{
    while (IsBufferFull(n)) {
        if (!EnlargeBuffer(n))
            return false;
    }
    return true;
}

bool CExtPipe::IsFailed()
{
    return ReadLocked(blFailed);
}

bool CExtPipe::IsFileMode()
{
    return ReadLocked(blFileMode);
}

int64_t CExtPipe::GetTotalBufferSize()
{
    return ReadLocked(i64TotalBufferSize);
}

int64_t CExtPipe::GetFreeSize()
{
    return ReadLocked(i64FreeSize);
}

int64_t CExtPipe::GetDataSize()
{
    return ReadLocked(i64DataSize);
}

int64_t CExtPipe::GetWriteWaitSize()
{
    return ReadLocked(i64WriteWaitSize);
}

int64_t CExtPipe::GetMinimizeAllocateSize()
{
    return ReadLocked(i64MinimizeAllocateSize);
}

int64_t CExtPipe::GetMaximumAllocateSize()
{
    return ReadLocked(i64MaximumAllocateSize);
}
