// Process-wide debug log state of kelvadrv: the debug configuration with its ownership
// checks, the log writer's lifetime, the leveled print, the hex dump and the dump files.
#include "dbg.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "DbgPrint.h"

std::atomic<uint32_t> gdwDebugLevel{0};
char szSavePath[1024] = "";
char szLogFilePath[1100] = "";
bool blDebugInitialized = false;

const char* const kDbgConfigDirectory = "/tmp/DrvLog";
const char* const kDbgConfigFile = "/tmp/DrvLog/Debug.conf";

namespace {

// Guards the log's opening and closing, the writer slot, the holds and the paths.
std::mutex& LogLock()
{
    static std::mutex lock;
    return lock;
}

// The open log's writer, or none; a print takes its own reference, so the writer lives until
// the last print that took it is done. Never destroyed, so a print at process exit finds it.
std::shared_ptr<CDbgPrint>& WriterSlot()
{
    static auto* slot = new std::shared_ptr<CDbgPrint>();
    return *slot;
}

// Under LogLock: InitializeDriver's hold, and the calls holding the log for themselves.
bool blDriverHoldsLog = false;
unsigned guCallHolds = 0;

bool OwnedAndPrivate(const struct stat& st)
{
    uid_t me = geteuid();
    if (st.st_uid != me && st.st_uid != 0)
        return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The configuration lies in a shared temporary folder, so anyone could plant it; it is
// read only from a folder and file that no other user can have put or changed there.
FILE* OpenTrustedConfig()
{
    struct stat st;
    if (lstat(kDbgConfigDirectory, &st) != 0 || !S_ISDIR(st.st_mode) || !OwnedAndPrivate(st))
        return nullptr;
    int fd = open(kDbgConfigFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !OwnedAndPrivate(st)) {
        close(fd);
        return nullptr;
    }
    FILE* file = fdopen(fd, "r");
    if (!file)
        close(fd);
    return file;
}

void CopyBounded(char* out, size_t size, const char* text)
{
    size_t n = strnlen(text, size - 1);
    memcpy(out, text, n);
    out[n] = '\0';
}

void ReadConfig(uint32_t& buffered)
{
    FILE* file = OpenTrustedConfig();
    if (!file)
        return;
    char line[1025];
    while (fgets(line, sizeof line, file)) {
        char key[1025];
        char value[1025];
        if (sscanf(line, "%1024s %1024s", key, value) != 2)
            continue;
        if (strcmp(key, "DebugLevel") == 0)
            gdwDebugLevel = (uint32_t)strtoul(value, nullptr, 10);
        else if (strcmp(key, "SavePath") == 0)
            CopyBounded(szSavePath, sizeof szSavePath - 1, value);
        else if (strcmp(key, "BufferedLog") == 0)
            buffered = (uint32_t)strtoul(value, nullptr, 10);
    }
    fclose(file);
}

// Under LogLock.
void OpenLog()
{
    if (blDebugInitialized)
        return;
    CopyBounded(szSavePath, sizeof szSavePath, "/tmp/DrvLog/");
    uint32_t buffered = 1;
    ReadConfig(buffered);
    size_t n = strlen(szSavePath);
    if (n == 0 || szSavePath[n - 1] != '/') {
        szSavePath[n] = '/';
        szSavePath[n + 1] = '\0';
    }
    snprintf(szLogFilePath, sizeof szLogFilePath, "%sVLDrv.txt", szSavePath);
    uint32_t flags = CDbgPrint::TimeStamp | CDbgPrint::ThreadPrefix;
    if (buffered != 0)
        flags |= CDbgPrint::Buffered;
    std::shared_ptr<CDbgPrint> writer(new (std::nothrow) CDbgPrint(szLogFilePath, flags, gdwDebugLevel));
    if (writer && writer->IsValid())
        WriterSlot() = std::move(writer);
    blDebugInitialized = true;
}

// Under LogLock: closes the log once nothing holds it. The writer is handed back for the
// caller to let go of outside the lock: its last reference drains and stops it.
std::shared_ptr<CDbgPrint> CloseLogUnlessHeld()
{
    std::shared_ptr<CDbgPrint> writer;
    if (blDriverHoldsLog || guCallHolds > 0)
        return writer;
    writer.swap(WriterSlot());
    blDebugInitialized = false;
    return writer;
}

std::shared_ptr<CDbgPrint> CurrentWriter()
{
    std::lock_guard<std::mutex> lock(LogLock());
    return WriterSlot();
}

}

FILE* OpenDbgConfigFile() { return OpenTrustedConfig(); }

void InitializeDbg()
{
    std::lock_guard<std::mutex> lock(LogLock());
    if (blDriverHoldsLog)
        return;
    blDriverHoldsLog = true;
    OpenLog();
}

void TerminateDbg()
{
    std::shared_ptr<CDbgPrint> closed;
    {
        std::lock_guard<std::mutex> lock(LogLock());
        if (!blDriverHoldsLog)
            return;
        blDriverHoldsLog = false;
        closed = CloseLogUnlessHeld();
    }
}

DbgCallScope::DbgCallScope()
{
    std::lock_guard<std::mutex> lock(LogLock());
    ++guCallHolds;
    OpenLog();
}

DbgCallScope::~DbgCallScope()
{
    std::shared_ptr<CDbgPrint> closed;
    {
        std::lock_guard<std::mutex> lock(LogLock());
        --guCallHolds;
        closed = CloseLogUnlessHeld();
    }
}

std::string DbgSavePath()
{
    std::lock_guard<std::mutex> lock(LogLock());
    return szSavePath;
}

void SetDbgSavePath(const char* path)
{
    std::lock_guard<std::mutex> lock(LogLock());
    CopyBounded(szSavePath, sizeof szSavePath, path);
}

int DbgPrintf(unsigned level, const char* format, ...)
{
    if (gdwDebugLevel == 0 || level > gdwDebugLevel)
        return 0;
    std::shared_ptr<CDbgPrint> writer;
    char path[sizeof szLogFilePath] = "";
    {
        std::lock_guard<std::mutex> lock(LogLock());
        writer = WriterSlot();
        if (!writer)
            std::memcpy(path, szLogFilePath, sizeof path);
    }
    va_list arguments;
    va_start(arguments, format);
    int written = 0;
    if (writer) {
        written = writer->ThreadvPrintf(GetCurrentVlThreadId(), level, format, arguments);
    } else if (path[0] != '\0') {
        char line[CDbgPrint::LineSize];
        int n = vsnprintf(line, sizeof line - 1, format, arguments);
        if (n >= 0) {
            size_t length = std::min<size_t>((size_t)n, sizeof line - 2);
            line[length++] = '\n';
            if (CDbgPrint::DebugSaveFileBin(path, line, (unsigned)length, CDbgPrint::SaveAppend))
                written = (int)length;
        }
    }
    va_end(arguments);
    return written;
}

void DbgDump(unsigned level, const void* data, unsigned length)
{
    if (gdwDebugLevel == 0 || level > gdwDebugLevel || length == 0 || !data)
        return;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (unsigned offset = 0; offset < length; offset += 16) {
        char line[7 + 16 * 3 + 1];
        int n = snprintf(line, sizeof line, "%04x : ", offset);
        for (unsigned i = offset; i < length && i < offset + 16; ++i)
            n += snprintf(line + n, sizeof line - (size_t)n, "%02x ", bytes[i]);
        DbgPrintf(level, "%s", line);
    }
}

bool DbgNewThread(unsigned long thread)
{
    std::shared_ptr<CDbgPrint> writer = CurrentWriter();
    return writer && writer->NewThreadColumn(thread);
}

bool DbgDelThread(unsigned long thread)
{
    std::shared_ptr<CDbgPrint> writer = CurrentWriter();
    return writer && writer->DeleteThreadColumn(thread);
}

bool AppendDebugRawFile(const char* name, const unsigned char* data, unsigned length)
{
    if (gdwDebugLevel <= 2 || !name)
        return false;
    return CDbgPrint::DebugSaveFileBin(name, data, length, CDbgPrint::SaveRelative | CDbgPrint::SaveAppend);
}

bool DeleteDebugRawFile(const char* name)
{
    if (gdwDebugLevel <= 2 || !name)
        return false;
    return CDbgPrint::DebugSaveFileBin(name, nullptr, 0, CDbgPrint::SaveRelative | CDbgPrint::SaveNew);
}

double MyGetTickCount() { return (double)clock() * 1000.0 / 1000000.0; }
