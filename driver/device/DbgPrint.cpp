// Log writer of kelvadrv: line formatting, the buffered ring with its writer thread and
// the file writes behind both. Owns the ring, its locks and the writer thread.
#include "DbgPrint.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "dbg.h"

// Level 0 turns logging off: the object is valid but creates no locks, ring or thread, and every
// print returns at once.
CDbgPrint::CDbgPrint(const char* path, uint32_t flags, uint32_t level)
    : strPath(path ? path : ""), dwFlags(flags), dwLevel(level)
{
    InitialInvalidVlThread(&hWriterThread);
    if (dwLevel == 0) {
        blValid = true;
        return;
    }
    // Column 0 belongs to the constructing thread. ThreadvPrintf also falls back to it for any
    // thread that has no column.
    dwColumns[0] = GetCurrentVlThreadId();
    InitialInvalidVlCriticalSection(&csRing);
    InitialInvalidVlCriticalSection(&csPrint);
    // Each failure undoes what was created before it and returns with blValid still false.
    if (!CreateVlCriticalSection(&csRing))
        return;
    if (!CreateVlCriticalSection(&csPrint)) {
        DestroyVlCriticalSection(&csRing);
        return;
    }
    if (!CreateVlCondition(&condData)) {
        DestroyVlCriticalSection(&csPrint);
        DestroyVlCriticalSection(&csRing);
        return;
    }
    if (!CreateVlCondition(&condSpace)) {
        DestroyVlCondition(&condData);
        DestroyVlCriticalSection(&csPrint);
        DestroyVlCriticalSection(&csRing);
        return;
    }
    // The locks exist from here on: later failures leave blValid false, but the destructor still
    // destroys the locks because this flag is set.
    blLocksCreated = true;
    if (dwFlags & Buffered) {
        pRing = new (std::nothrow) char[RingSize];
        if (!pRing)
            return;
        if (!CreateVlThread(&hWriterThread, &CDbgPrint::DebugPrintThread, this, nullptr)) {
            // The handle is marked invalid again, so the destructor does not wait for a thread
            // that never started.
            InitialInvalidVlThread(&hWriterThread);
            return;
        }
    }
    blValid = true;
}

// The writer thread is stopped first. The stop flag is set under csRing and condData is signalled,
// then the destructor waits while the thread writes out what is still queued. The locks and the
// ring are freed only after that.
CDbgPrint::~CDbgPrint()
{
    if (IsValidVlThread(&hWriterThread)) {
        EnterVlCriticalSection(&csRing);
        blStopRequest = true;
        SignalVlCondition(&condData);
        LeaveVlCriticalSection(&csRing);
        WaitVlThread(&hWriterThread);
        DestroyVlThread(&hWriterThread);
    }
    if (blLocksCreated) {
        DestroyVlCondition(&condSpace);
        DestroyVlCondition(&condData);
        DestroyVlCriticalSection(&csPrint);
        DestroyVlCriticalSection(&csRing);
    }
    delete[] pRing;
}

// Places the thread in the first free column from 1 on and returns false when all seven are taken.
// The column index sets the line's indentation.
bool CDbgPrint::NewThreadColumn(unsigned long thread)
{
    if (dwLevel == 0)
        return false;
    EnterVlCriticalSection(&csPrint);
    bool placed = false;
    for (unsigned i = 1; i < ColumnCount && !placed; ++i)
        if (dwColumns[i] == 0) {
            dwColumns[i] = thread;
            placed = true;
        }
    LeaveVlCriticalSection(&csPrint);
    return placed;
}

// The search starts at 0, so it can also clear the constructing thread's column.
bool CDbgPrint::DeleteThreadColumn(unsigned long thread)
{
    if (dwLevel == 0)
        return false;
    EnterVlCriticalSection(&csPrint);
    bool found = false;
    for (unsigned i = 0; i < ColumnCount && !found; ++i)
        if (dwColumns[i] == thread) {
            dwColumns[i] = 0;
            found = true;
        }
    LeaveVlCriticalSection(&csPrint);
    return found;
}

// Builds the line in szLine under csPrint, so only one thread uses that buffer at a time, then
// queues it or appends it straight to the file. Returns the length including the CR LF pair, or 0
// when the level filters the line out.
int CDbgPrint::ThreadvPrintf(unsigned long thread, unsigned level, const char* format, va_list arguments)
{
    if (level > dwLevel || dwLevel == 0 || !blValid)
        return 0;
    EnterVlCriticalSection(&csPrint);
    unsigned column = 0;
    for (unsigned i = 0; i < ColumnCount; ++i)
        if (dwColumns[i] == thread) {
            column = i;
            break;
        }
    // Room for the line feed pair is kept back so a long message is cut, never overrun.
    const size_t room = LineSize - 2;
    // append keeps length at most room-1, so the CR LF pair always fits. Example: a 5000-character
    // message is capped at 4093, CR and LF go to 4093 and 4094, and the length is 4095.
    size_t length = 0;
    // snprintf returns the length it would have written without cutting, so the sum is clamped
    // rather than trusted.
    auto append = [&](int written) {
        if (written > 0)
            length = std::min(room - 1, length + (size_t)written);
    };
    if (dwFlags & ThreadPrefix)
        append(snprintf(szLine + length, room - length, "%lx-%lx:", GetCurrentVlProcessId(), thread));
    if (dwFlags & TimeStamp)
        append(snprintf(szLine + length, room - length, "%.3f : ", MyGetTickCount()));
    // Four spaces per column index: a thread in column 2 gets 8 spaces.
    for (unsigned i = 0; i < column * 4 && length < room - 1; ++i)
        szLine[length++] = ' ';
    szLine[length] = '\0';
    append(vsnprintf(szLine + length, room - length, format, arguments));
    szLine[length++] = '\r';
    szLine[length++] = '\n';
    if (dwFlags & Buffered)
        CheckUpdate(szLine, (uint32_t)length);
    else
        DebugSaveFileBin(strPath.c_str(), szLine, (unsigned)length, SaveAppend);
    LeaveVlCriticalSection(&csPrint);
    return (int)length;
}

void CDbgPrint::WaitFreeSpace(uint32_t needed)
{
    // csRing must be held; the wait releases it until the writer thread frees enough bytes. Lines
    // are at most LineSize bytes, far below RingSize.
    while (RingSize - dwDataSize < needed)
        WaitVlCondition(&condSpace, &csRing);
}

void CDbgPrint::CheckUpdate(const char* line, uint32_t length)
{
    EnterVlCriticalSection(&csRing);
    WaitFreeSpace(length);
    // Bytes that do not fit before the ring's end wrap to offset 0. Example: at offset 0x7FFF0 a
    // 20-byte line puts 16 bytes at the end and 4 at the start, and the new offset is 4.
    uint32_t first = std::min<uint32_t>(length, RingSize - dwWriteOffset);
    std::memcpy(pRing + dwWriteOffset, line, first);
    std::memcpy(pRing, line + first, length - first);
    dwWriteOffset = (dwWriteOffset + length) % RingSize;
    dwDataSize += length;
    SignalVlCondition(&condData);
    LeaveVlCriticalSection(&csRing);
}

void* CDbgPrint::DebugPrintThread(void* argument)
{
    static_cast<CDbgPrint*>(argument)->DrainLoop();
    return nullptr;
}

// csRing is held only while offsets are read and updated. The file write runs without it, so
// printing threads can keep queueing. The range being written is safe from writers because
// dwDataSize still counts it until the write ends.
void CDbgPrint::DrainLoop()
{
    EnterVlCriticalSection(&csRing);
    for (;;) {
        while (dwDataSize == 0 && !blStopRequest)
            WaitVlCondition(&condData, &csRing);
        // Queued lines are written out before a stop is honoured, so nothing is lost at close.
        if (dwDataSize == 0 && blStopRequest)
            break;
        uint32_t start = dwReadOffset;
        uint32_t size = dwDataSize;
        LeaveVlCriticalSection(&csRing);
        // Bytes that run past the ring's end go out in the same write as those before it: another
        // program appending to the same file between two writes would split a line.
        uint32_t first = std::min<uint32_t>(size, RingSize - start);
        struct iovec pieces[2] = {{pRing + start, first}, {pRing, size - first}};
        WriteFile(strPath, SaveAppend, pieces, size > first ? 2 : 1);
        EnterVlCriticalSection(&csRing);
        // The space is freed only after the write; the broadcast wakes every printer that waits
        // for room.
        dwReadOffset = (start + size) % RingSize;
        dwDataSize -= size;
        pthread_cond_broadcast(&condSpace);
    }
    LeaveVlCriticalSection(&csRing);
}

// SaveRelative puts DbgSavePath's folder in front of path, and the low byte of mode picks new or
// append.
bool CDbgPrint::DebugSaveFileBin(const char* path, const void* data, unsigned length, unsigned mode)
{
    if (!path)
        return false;
    std::string full;
    if (mode & SaveRelative) {
        full = DbgSavePath();
        full += path;
    } else {
        full = path;
    }
    unsigned kind = mode & 0xFF;
    // SaveNew with zero length deletes the file instead of writing an empty one.
    if (kind == SaveNew && length == 0)
        return unlink(full.c_str()) == 0;
    struct iovec piece = {const_cast<void*>(data), length};
    return WriteFile(full, kind, &piece, 1);
}

bool CDbgPrint::WriteFile(const std::string& full, unsigned kind, struct iovec* pieces, int count)
{
    // O_NOFOLLOW makes open fail when the last component is a symbolic link. O_CLOEXEC keeps the
    // descriptor out of child processes. Without SaveNew, every write goes to the current end of
    // the file.
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    if (kind != SaveNew)
        flags |= O_APPEND;
    // Mode 0600 applies only when open creates the file.
    int fd = open(full.c_str(), flags, 0600);
    if (fd < 0)
        return false;
    // Only a regular file of the running user: a file another user placed in the save
    // folder beforehand neither receives the driver's log nor loses its content, so a new
    // file is emptied only after this check.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        (kind == SaveNew && ftruncate(fd, 0) != 0)) {
        close(fd);
        return false;
    }
    bool ok = true;
    for (;;) {
        // Empty pieces are skipped before each writev, so a zero return means nothing was taken,
        // and that counts as failure.
        while (count > 0 && pieces->iov_len == 0) {
            ++pieces;
            --count;
        }
        if (count == 0)
            break;
        ssize_t n = writev(fd, pieces, count);
        // An interrupted write is retried with the same pieces.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        // A short write: go on after the bytes it took.
        for (size_t done = (size_t)n; done > 0;) {
            size_t step = std::min(done, pieces->iov_len);
            pieces->iov_base = static_cast<char*>(pieces->iov_base) + step;
            pieces->iov_len -= step;
            done -= step;
            // A piece written in full is dropped, and a partly written one keeps its remaining
            // bytes for the next writev. Example: with pieces of 10 and 6 bytes and n of 12, the
            // first is dropped and the second keeps 4 bytes.
            if (pieces->iov_len == 0) {
                ++pieces;
                --count;
            }
        }
    }
    close(fd);
    return ok;
}
