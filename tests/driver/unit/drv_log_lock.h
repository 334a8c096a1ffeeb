/*
 * The lock of the debug log's fixed folder /tmp/DrvLog. Every program on this machine that
 * initialises the driver or builds a model profile reads the configuration there and logs
 * where it says, so a test that writes that configuration or reads the log would see what
 * another run (another build tree, another user's test run) does at the same moment.
 *
 * A program that only reads the configuration shares the lock with other readers; a program
 * that writes the configuration or reads the log holds it alone, for its whole run. The lock
 * is an flock on /tmp/DrvLog.lock, taken behind a gate (/tmp/DrvLog.gate) that each holds only
 * on the way in: a writer holds the gate alone while it waits for the readers before it to end,
 * and a reader that comes meanwhile waits at the gate, so a stream of readers never keeps a
 * writer waiting; readers that wait behind a writer pass the gate together. Within one
 * ctest run, the resource group drvlog keeps writers apart from readers and from each other
 * (tests/CMakeLists.txt), so that they seldom wait here.
 *
 * C programs take it with drv_log_lock_take; C++ programs go through DrvLogLock, which
 * counts the holders of one process (flock locks of one process on two descriptors would
 * exclude each other).
 */
#ifndef DRV_LOG_LOCK_H
#define DRV_LOG_LOCK_H

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

/* The lock's own test gives it other files. */
#ifndef DRV_LOG_LOCK_PATH
#define DRV_LOG_LOCK_PATH "/tmp/DrvLog.lock"
#define DRV_LOG_GATE_PATH "/tmp/DrvLog.gate"
#endif
/* Another run's holder is one test program; a holder that keeps it longer is stuck. */
#define DRV_LOG_LOCK_WAIT_SECONDS 300

static inline int drv_log_lock_open(const char *path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fd = open(path, O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    return fd;
}

/* The lock's own test sees each holder that has to wait (FD, the lock file's or the gate's). */
#ifndef DRV_LOG_LOCK_WAITING
#define DRV_LOG_LOCK_WAITING(fd) ((void)0)
#endif

/* Takes the flock OPERATION (LOCK_SH or LOCK_EX) on FD, waiting while others hold what keeps
 * it out, up to the bound counted from START: 0 once held, -1 when it could not be had. */
static inline int drv_log_lock_wait(int fd, int operation, const struct timespec *start)
{
    int waiting = 0;
    for (;;) {
        if (flock(fd, operation | LOCK_NB) == 0)
            return 0;
        const int busy = errno == EWOULDBLOCK || errno == EINTR;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (!busy || now.tv_sec - start->tv_sec >= DRV_LOG_LOCK_WAIT_SECONDS)
            return -1;
        if (!waiting) {
            waiting = 1;
            DRV_LOG_LOCK_WAITING(fd);
        }
        const struct timespec pause = {0, 20 * 1000 * 1000};
        nanosleep(&pause, NULL);
    }
}

/* Takes the lock, shared for a reader or alone for a writer (EXCLUSIVE), waiting while
 * another process keeps it out. Returns the descriptor that holds the lock (closing it gives
 * the lock back), or -1 when it could not be had in time. The gate is held only on the way
 * in: a reader holds it shared while it waits, a writer alone. */
static inline int drv_log_lock_take(int exclusive)
{
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const int fd = drv_log_lock_open(DRV_LOG_LOCK_PATH);
    if (fd < 0)
        return -1;
    const int operation = exclusive ? LOCK_EX : LOCK_SH;
    const int gate = drv_log_lock_open(DRV_LOG_GATE_PATH);
    const int held = gate >= 0 && drv_log_lock_wait(gate, operation, &start) == 0 &&
                     drv_log_lock_wait(fd, operation, &start) == 0;
    if (gate >= 0)
        close(gate);
    if (held)
        return fd;
    close(fd);
    return -1;
}

#ifdef __cplusplus
#include <mutex>

class DrvLogLock {
public:
    // True when this process holds the lock afterwards, alone when EXCLUSIVE; each true answer
    // needs a Release. A process holds it one way for its whole hold: a writer's helper in a
    // program that holds it shared is refused at once (a shared hold made exclusive in place
    // would wait for the other readers, who may be waiting the same way for this one).
    static bool Acquire(bool exclusive)
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (holders == 0) {
            if ((descriptor = drv_log_lock_take(exclusive)) < 0)
                return false;
            alone = exclusive;
        } else if (exclusive && !alone) {
            return false;
        }
        ++holders;
        return true;
    }
    static void Release()
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (holders > 0 && --holders == 0) {
            close(descriptor);
            descriptor = -1;
            alone = false;
        }
    }

private:
    static inline std::mutex mutex;
    static inline unsigned holders = 0;
    static inline int descriptor = -1;
    static inline bool alone = false;
};
#endif

#endif
