// Process-wide debug log of kelvadrv: reads the debug configuration, owns the log writer
// and offers the leveled print, the hex dump and the raw dump files to every driver unit.
#ifndef DBG_H
#define DBG_H

#include <cstdint>
#include <cstdio>

class CDbgPrint;

extern uint32_t gdwDebugLevel;
extern char szSavePath[1024];
extern char szLogFilePath[1100];
extern CDbgPrint* pDbg;
extern bool blDebugInitialized;

// The configuration file and its folder; the folder is trusted only when it is a real
// directory owned by the running user (or root) and not writable by anyone else.
extern const char* const kDbgConfigDirectory;
extern const char* const kDbgConfigFile;
// The configuration file opened for reading after those checks, or null; the caller closes it.
FILE* OpenDbgConfigFile();

void InitializeDbg();
void TerminateDbg();
int DbgPrintf(unsigned level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void DbgDump(unsigned level, const void* data, unsigned length);
bool DbgNewThread(unsigned long thread);
bool DbgDelThread(unsigned long thread);
bool AppendDebugRawFile(const char* name, const unsigned char* data, unsigned length);
bool DeleteDebugRawFile(const char* name);
double MyGetTickCount();

#endif
