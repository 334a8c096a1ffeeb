// POSIX implementation of the driver's thread, mutex, critical-section and condition
// primitives. Objects are owned by the callers that create them.
#include "VlDrvThreadType.h"

#include <unistd.h>

// Zero stands for no thread, and IsValidVlThread tests for it.
void InitialInvalidVlThread(VlThread* handle) { *handle = 0; }

bool IsValidVlThread(VlThread* handle) { return *handle != 0; }

// id is always set to 0, and handle is written only when pthread_create succeeds, so a failure
// leaves it as it was.
bool CreateVlThread(VlThread* handle, VlThreadFunction function, void* argument, unsigned int* id)
{
    if (id)
        *id = 0;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, function, argument) != 0)
        return false;
    *handle = thread;
    return true;
}

// Blocks until the thread's function returns, and the join frees the finished thread;
// DestroyVlThread only clears the handle.
bool WaitVlThread(VlThread* handle) { return pthread_join(*handle, nullptr) == 0; }

bool DestroyVlThread(VlThread* handle)
{
    *handle = 0;
    return true;
}

void ExitVlThread() { pthread_exit(nullptr); }

unsigned long GetCurrentVlThreadId() { return (unsigned long)pthread_self(); }

unsigned long GetCurrentVlProcessId() { return (unsigned long)getpid(); }

// Validity marks are no-ops: a pthread object has no portable "invalid" value.
void InitialInvalidVlMutex(VlMutex*) {}
void InitialInvalidVlCriticalSection(VlCriticalSection*) {}
void InitialInvalidVlCondition(VlCondition*) {}
bool IsValidVlMutex(VlMutex*) { return true; }
bool IsValidVlCriticalSection(VlCriticalSection*) { return true; }
bool IsValidVlCondition(VlCondition*) { return true; }

// Mutexes and critical sections are the same default pthread mutex; the lock and unlock calls
// return pthread's error number, 0 on success.
bool CreateVlMutex(VlMutex* mutex) { return pthread_mutex_init(mutex, nullptr) == 0; }
bool CreateVlCriticalSection(VlCriticalSection* cs) { return pthread_mutex_init(cs, nullptr) == 0; }
bool DestroyVlMutex(VlMutex* mutex) { return pthread_mutex_destroy(mutex) == 0; }
bool DestroyVlCriticalSection(VlCriticalSection* cs) { return pthread_mutex_destroy(cs) == 0; }
int LockVlMutex(VlMutex* mutex) { return pthread_mutex_lock(mutex); }
int EnterVlCriticalSection(VlCriticalSection* cs) { return pthread_mutex_lock(cs); }
int UnlockVlMutex(VlMutex* mutex) { return pthread_mutex_unlock(mutex); }
int LeaveVlCriticalSection(VlCriticalSection* cs) { return pthread_mutex_unlock(cs); }
bool CreateVlCondition(VlCondition* cond) { return pthread_cond_init(cond, nullptr) == 0; }
bool DestroyVlCondition(VlCondition* cond) { return pthread_cond_destroy(cond) == 0; }
int SignalVlCondition(VlCondition* cond) { return pthread_cond_signal(cond); }
// The caller must hold mutex; it is released during the wait and held again on return, which can
// come without a signal, so callers recheck their condition.
int WaitVlCondition(VlCondition* cond, VlMutex* mutex) { return pthread_cond_wait(cond, mutex); }
