// Thin layer over POSIX threads used by every thread, pipe and lock of kelvadrv.
#ifndef VLDRVTHREADTYPE_H
#define VLDRVTHREADTYPE_H

#include <pthread.h>
#include <sys/types.h>

typedef pthread_t VlThread;
typedef pthread_mutex_t VlMutex;
typedef pthread_mutex_t VlCriticalSection;
typedef pthread_cond_t VlCondition;
typedef void* (*VlThreadFunction)(void*);

// A lock or condition that lives as long as the library: it is ready at load and never
// destroyed, so no call from any thread at any moment meets it half made or already gone.
#define VL_STATIC_MUTEX PTHREAD_MUTEX_INITIALIZER
#define VL_STATIC_CRITICAL_SECTION PTHREAD_MUTEX_INITIALIZER
#define VL_STATIC_CONDITION PTHREAD_COND_INITIALIZER

void InitialInvalidVlThread(VlThread* handle);
bool IsValidVlThread(VlThread* handle);
bool CreateVlThread(VlThread* handle, VlThreadFunction function, void* argument, unsigned int* id);
bool WaitVlThread(VlThread* handle);
bool DestroyVlThread(VlThread* handle);
[[noreturn]] void ExitVlThread();
unsigned long GetCurrentVlThreadId();
unsigned long GetCurrentVlProcessId();

void InitialInvalidVlMutex(VlMutex* mutex);
void InitialInvalidVlCriticalSection(VlCriticalSection* cs);
void InitialInvalidVlCondition(VlCondition* cond);
bool IsValidVlMutex(VlMutex* mutex);
bool IsValidVlCriticalSection(VlCriticalSection* cs);
bool IsValidVlCondition(VlCondition* cond);
bool CreateVlMutex(VlMutex* mutex);
bool CreateVlCriticalSection(VlCriticalSection* cs);
bool DestroyVlMutex(VlMutex* mutex);
bool DestroyVlCriticalSection(VlCriticalSection* cs);
int LockVlMutex(VlMutex* mutex);
int EnterVlCriticalSection(VlCriticalSection* cs);
int UnlockVlMutex(VlMutex* mutex);
int LeaveVlCriticalSection(VlCriticalSection* cs);
bool CreateVlCondition(VlCondition* cond);
bool DestroyVlCondition(VlCondition* cond);
int SignalVlCondition(VlCondition* cond);
int WaitVlCondition(VlCondition* cond, VlMutex* mutex);

#endif
