/*
 * The lock of the debug log's fixed folder /tmp/DrvLog. Every program on this machine that
 * initialises the driver or builds a model profile reads the configuration there and logs
 * where it says, so a test that writes that configuration or reads the log would see what
 * another run (another build tree, another user's test run) does at the same moment. Every
 * test program that touches the folder holds an exclusive flock on the file beside it,
 * /tmp/DrvLog.lock, for its whole run; programs of one ctest run also share the ctest
 * resource lock tmp_DrvLog, which keeps them from waiting on each other here.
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

#define DRV_LOG_LOCK_PATH "/tmp/DrvLog.lock"
/* Another run's holder is one test program; a holder that keeps it longer is stuck. */
#define DRV_LOG_LOCK_WAIT_SECONDS 90

/* Takes the lock, waiting while another process holds it: the descriptor that holds it
 * (closing it gives the lock back), or -1 when it could not be had in time. */
static inline int drv_log_lock_take(void)
{
    int fd = open(DRV_LOG_LOCK_PATH, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fd = open(DRV_LOG_LOCK_PATH, O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return fd;
        const int busy = errno == EWOULDBLOCK || errno == EINTR;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (!busy || now.tv_sec - start.tv_sec >= DRV_LOG_LOCK_WAIT_SECONDS) {
            close(fd);
            return -1;
        }
        const struct timespec pause = {0, 20 * 1000 * 1000};
        nanosleep(&pause, NULL);
    }
}

#ifdef __cplusplus
#include <mutex>

class DrvLogLock {
public:
    // True when this process holds the lock afterwards; each true answer needs a Release.
    static bool Acquire()
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (holders == 0 && (descriptor = drv_log_lock_take()) < 0)
            return false;
        ++holders;
        return true;
    }
    static void Release()
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (holders > 0 && --holders == 0) {
            close(descriptor);
            descriptor = -1;
        }
    }

private:
    static inline std::mutex mutex;
    static inline unsigned holders = 0;
    static inline int descriptor = -1;
};
#endif

#endif
