// Test helpers for the debug log, whose configuration folder is fixed at /tmp/DrvLog: a
// guard that, holding the folder's lock alone (drv_log_lock.h), sets the folder up for one
// test (moving any existing one aside) and removes it again, readers for the log file, and
// another process that logs into the same folder.
#ifndef DRV_LOG_SUPPORT_H
#define DRV_LOG_SUPPORT_H

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dbg.h"
#include "drv_log_lock.h"
#include "kelvadrv.h"

class DrvLogFolder {
public:
    static constexpr const char* Path = "/tmp/DrvLog";

    DrvLogFolder()
    {
        locked = DrvLogLock::Acquire(true);
        if (!locked)
            return;
        struct stat st;
        if (lstat(Path, &st) == 0) {
            saved = std::string(Path) + ".saved." + std::to_string(getpid());
            if (rename(Path, saved.c_str()) != 0)
                saved.clear();
        }
        ok = mkdir(Path, 0755) == 0 && chmod(Path, 0755) == 0;
        if (!ok)
            error = errno;
    }
    ~DrvLogFolder()
    {
        if (!locked)
            return;
        Remove(Path);
        if (!saved.empty())
            rename(saved.c_str(), Path);
        gdwDebugLevel = 0;
        szLogFilePath[0] = '\0';
        DrvLogLock::Release();
    }
    bool Ready() const { return ok; }
    // Why the folder is not ready, for the failure of a test that cannot run without it.
    std::string Problem() const
    {
        if (!locked)
            return std::string("not run: the lock of ") + Path +
                   " could not be had alone (another process kept it, or this program holds it shared)";
        return std::string("not run: cannot set up ") + Path + ": " + strerror(error);
    }

    static void WriteConfig(const std::string& text, const char* file = "/tmp/DrvLog/Debug.conf")
    {
        std::ofstream out(file);
        out << text;
    }

    static std::string Read(const std::string& path = "/tmp/DrvLog/VLDrv.txt")
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The lines this process wrote: those that begin with the writer's prefix "pid-tid:" of
    // this process. Any program on the machine may log into the same file, and a line
    // without the prefix cannot be told from theirs, so it is nobody's.
    static std::vector<std::string> OwnLines(const std::string& path = "/tmp/DrvLog/VLDrv.txt")
    {
        char own[32];
        snprintf(own, sizeof own, "%lx-", (unsigned long)getpid());
        std::vector<std::string> lines;
        std::string text = Read(path);
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos)
                end = text.size();
            if (text.compare(at, strlen(own), own) == 0)
                lines.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return lines;
    }

    static bool Exists(const std::string& path)
    {
        struct stat st;
        return lstat(path.c_str(), &st) == 0;
    }

    // Removes a folder tree without following links.
    static void Remove(const std::string& path)
    {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            return;
        if (S_ISDIR(st.st_mode)) {
            chmod(path.c_str(), 0700);
            if (DIR* dir = opendir(path.c_str())) {
                while (struct dirent* entry = readdir(dir)) {
                    std::string name = entry->d_name;
                    if (name != "." && name != "..")
                        Remove(path + "/" + name);
                }
                closedir(dir);
            }
            rmdir(path.c_str());
        } else {
            unlink(path.c_str());
        }
    }

private:
    bool locked = false;
    std::string saved;
    bool ok = false;
    int error = 0;
};

// The message part of a log line: after the prefix "pid-tid:" and the time stamp " : ".
inline std::string Message(const std::string& line)
{
    size_t at = line.find(" : ");
    std::string message = at == std::string::npos ? line : line.substr(at + 3);
    if (!message.empty() && message.back() == '\r')
        message.pop_back();
    return message;
}

// Another process on the machine that logs into /tmp/DrvLog (drv_log_neighbour): Round() has
// it run InitializeDriver, GetDeviceList and TerminateDriver once and returns true once that
// round's lines are in the log file. A flooding neighbour instead appends lines, one write
// each, from Round() until it ends. The process ends with this object.
class LogNeighbour {
public:
    explicit LogNeighbour(bool flood = false)
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0)
            return;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        char* argv[] = {const_cast<char*>(DRV_LOG_NEIGHBOUR), const_cast<char*>(flood ? "flood" : nullptr), nullptr};
        if (posix_spawn(&pid, DRV_LOG_NEIGHBOUR, &actions, nullptr, argv, environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        request = in[1];
        answer = out[0];
    }
    ~LogNeighbour()
    {
        close(request);
        close(answer);
        if (pid > 0)
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
    }
    LogNeighbour(const LogNeighbour&) = delete;
    LogNeighbour& operator=(const LogNeighbour&) = delete;

    bool Round()
    {
        char byte = 'r';
        return pid > 0 && write(request, &byte, 1) == 1 && read(answer, &byte, 1) == 1;
    }

private:
    pid_t pid = -1;
    int request = -1;
    int answer = -1;
};

#endif
