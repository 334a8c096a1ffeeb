// CDbgPrint: the driver's log writer. Formats lines with a process/thread prefix, a time
// stamp and a per-thread indentation, and either appends them to the log file directly or
// queues them in a ring that a writer thread drains to the file.
#ifndef DBGPRINT_H
#define DBGPRINT_H

#include <cstdarg>
#include <cstdint>
#include <string>
#include <sys/uio.h>

#include "VlDrvThreadType.h"

class CDbgPrint {
public:
    enum Flags : uint32_t { TimeStamp = 0x1, ThreadPrefix = 0x2, Buffered = 0x4, Reserved = 0x8 };
    enum : uint32_t { RingSize = 0x80000, LineSize = 4096, ColumnCount = 8 };
    // Modes of DebugSaveFileBin.
    enum : unsigned { SaveNew = 1, SaveAppend = 2, SaveRelative = 0x100 };

    CDbgPrint(const char* path, uint32_t flags, uint32_t level);
    ~CDbgPrint();
    CDbgPrint(const CDbgPrint&) = delete;
    CDbgPrint& operator=(const CDbgPrint&) = delete;

    // False when the ring, the locks or the writer thread could not be set up.
    bool IsValid() const { return blValid; }

    int ThreadvPrintf(unsigned long thread, unsigned level, const char* format, va_list arguments)
        __attribute__((format(printf, 4, 0)));
    bool NewThreadColumn(unsigned long thread);
    bool DeleteThreadColumn(unsigned long thread);

    // Writes, appends or deletes a file without following a link at its last component;
    // files are created readable by the owner only.
    static bool DebugSaveFileBin(const char* path, const void* data, unsigned length, unsigned mode);

private:
    // Opens the file as DebugSaveFileBin does and writes the pieces, in one write when it can.
    static bool WriteFile(const std::string& full, unsigned kind, struct iovec* pieces, int count);
    void WaitFreeSpace(uint32_t needed);
    void CheckUpdate(const char* line, uint32_t length);
    static void* DebugPrintThread(void* argument);
    void DrainLoop();

    std::string strPath;
    uint32_t dwFlags;
    uint32_t dwLevel;
    bool blValid = false;
    bool blLocksCreated = false;

    char* pRing = nullptr;
    uint32_t dwReadOffset = 0;
    uint32_t dwWriteOffset = 0;
    // Bytes queued: read == write offsets alone cannot tell a full ring from an empty one.
    uint32_t dwDataSize = 0;
    bool blStopRequest = false;

    VlThread hWriterThread;
    VlCriticalSection csRing;
    VlCriticalSection csPrint;
    VlCondition condData;
    VlCondition condSpace;
    unsigned long dwColumns[ColumnCount] = {};
    char szLine[LineSize];
};

#endif
