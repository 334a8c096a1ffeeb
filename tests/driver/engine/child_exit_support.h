// A child process for the tests of a process's exit: RunChild forks it, learns when it reaches
// its exit, kills it when it hangs and keeps what it wrote to its standard error; EndedCleanly
// judges how it ended.
#ifndef CHILD_EXIT_SUPPORT_H
#define CHILD_EXIT_SUPPORT_H

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "test_scanjob_support.h"

// The child's bus and job: a scanner with two sheets in its feeder, a job of 400x100 pages
// started with the simulated time-outs capped at capMs. Any failure ends the child with exit
// code 2. The threads the process counts before the job's first page.
inline size_t StartChildsJob(unsigned capMs, int* device)
{
    usbsim_reset();
    usbsim_set_timeout_cap(capMs);
    *device = usbsim_add_scanner(nullptr);
    usbsim_scan_load(*device, 2);
    tagScanParameter p = PageParameter(400, 100);
    p.EnableBatchScan = 0;
    if (InitializeDriver() != 1 || InitializeScanner() != 1 || SetScanParameter(&p) != 1 || StartScanJob() != 1)
        _exit(2);
    // A sanitizer runtime starts a helper thread at the first thread it sees.
    std::thread([] {}).join();
    return ThreadCount();
}

// Runs the child in a forked process: it tells on `told` when it calls exit. How the child ended.
struct ChildEnd {
    bool exiting = false;  // the child reached its exit
    bool hung = false;     // still running 3 s after it ended its set-up, killed
    int status = 0;        // as waitpid gives it
    std::string errors;    // what the child wrote to its standard error
};

// The child's standard error goes to a file of its own: a sanitizer's report from a thread that
// meets the exit need not change the exit status, which the exiting thread sets.
inline ChildEnd RunChild(void (*child)(int told))
{
    ChildEnd end;
    int told[2];
    FILE* errors = tmpfile();
    if (!errors || pipe(told) != 0)
        return end;
    const pid_t pid = fork();
    if (pid == -1)
        return end;
    if (pid == 0) {
        close(told[0]);
        dup2(fileno(errors), 2);
        child(told[1]);
        _exit(2);
    }
    close(told[1]);
    // The child's set-up ends with its exit or with its failure, both under the watchdog.
    char byte = 0;
    end.exiting = read(told[0], &byte, 1) == 1;
    close(told[0]);
    pid_t ended = 0;
    const auto start = std::chrono::steady_clock::now();
    while ((ended = waitpid(pid, &end.status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(3))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (ended == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &end.status, 0);
        end.hung = true;
    }
    rewind(errors);
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, errors)) > 0)
        end.errors.append(buffer, n);
    fclose(errors);
    return end;
}

// A clean end: the child reached its exit, in time, exit ended it with 0, and no sanitizer
// reported anything.
inline ::testing::AssertionResult EndedCleanly(const ChildEnd& end)
{
    if (end.errors.find("Sanitizer") != std::string::npos || end.errors.find("runtime error") != std::string::npos)
        return ::testing::AssertionFailure() << "a sanitizer's report:\n" << end.errors;
    if (end.hung)
        return ::testing::AssertionFailure() << "the child still ran 3 s after its exit";
    if (!end.exiting)
        return ::testing::AssertionFailure() << "the child's set-up failed";
    if (!WIFEXITED(end.status))
        return ::testing::AssertionFailure() << "signal " << (WIFSIGNALED(end.status) ? WTERMSIG(end.status) : 0);
    if (WEXITSTATUS(end.status) != 0)
        return ::testing::AssertionFailure() << "exit code " << WEXITSTATUS(end.status);
    return ::testing::AssertionSuccess();
}

#endif
