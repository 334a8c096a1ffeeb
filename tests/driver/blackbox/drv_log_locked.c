/*
 * drv_log_locked.c - runs a test program while holding the lock of the debug log's fixed
 * folder /tmp/DrvLog, shared with other readers (drv_log_lock.h), for black-box programs that
 * load the shipped library and know nothing of the test helpers. Exits with the program's
 * status, or 1 without running it when another process keeps the lock: a test that could not
 * run has not passed.
 *
 * Usage: drv_log_locked PROGRAM [ARGUMENT...]
 */
#include <errno.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include "drv_log_lock.h"

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s PROGRAM [ARGUMENT...]\n", argv[0]);
    return 2;
  }
  int lock = drv_log_lock_take(0);
  if (lock < 0) {
    fprintf(stderr, "not run: another process has held %s for %d s: the debug log folder is in use\n",
            DRV_LOG_LOCK_PATH, DRV_LOG_LOCK_WAIT_SECONDS);
    return 1;
  }
  pid_t child = fork();
  if (child < 0) {
    perror("fork");
    return 1;
  }
  if (child == 0) {
    execv(argv[1], argv + 1);
    perror(argv[1]);
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR)
    ;
  close(lock);
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  fprintf(stderr, "%s ended by signal %d\n", argv[1], WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return 1;
}
