// Process-wide debug log of kelvadrv: reads the debug configuration, owns the log writer
// and offers the leveled print, the hex dump and the raw dump files to every driver unit.
//
// Any thread may print at any moment, also while another opens or closes the log: the log
// is opened and closed under its own lock, and a writer that a print still uses is freed
// only after that print. The log stays open while InitializeDriver holds it (InitializeDbg
// to TerminateDbg) or a call holds it for itself (DbgCallScope), and closes when the last
// holder lets go.
#ifndef DBG_H
#define DBG_H

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

extern std::atomic<uint32_t> gdwDebugLevel;
// The paths and the open flag change under the log's lock only; the driver reads the save
// path through DbgSavePath.
extern char szSavePath[1024];
extern char szLogFilePath[1100];
extern bool blDebugInitialized;

// The configuration file and its folder; the folder is trusted only when it is a real
// directory owned by the running user (or root) and not writable by anyone else.
extern const char* const kDbgConfigDirectory;
extern const char* const kDbgConfigFile;
// The configuration file opened for reading after those checks, or null; the caller closes it.
FILE* OpenDbgConfigFile();

// InitializeDriver's hold on the log: opens it unless it is open; a second call does nothing.
void InitializeDbg();
// Gives InitializeDriver's hold back; the log closes unless a call still holds it.
void TerminateDbg();

// Holds the log open for one call that may come before InitializeDriver or after
// TerminateDriver: it opens the log when nothing holds it, and closes it again at its end
// when nothing else does.
class DbgCallScope {
public:
    DbgCallScope();
    ~DbgCallScope();
    DbgCallScope(const DbgCallScope&) = delete;
    DbgCallScope& operator=(const DbgCallScope&) = delete;
};

// The dump directory, and the model profiles' way to set it.
std::string DbgSavePath();
void SetDbgSavePath(const char* path);

int DbgPrintf(unsigned level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void DbgDump(unsigned level, const void* data, unsigned length);
bool DbgNewThread(unsigned long thread);
bool DbgDelThread(unsigned long thread);
bool AppendDebugRawFile(const char* name, const unsigned char* data, unsigned length);
bool DeleteDebugRawFile(const char* name);
double MyGetTickCount();

#endif
