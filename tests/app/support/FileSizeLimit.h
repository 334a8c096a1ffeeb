// Test support: the process's file size limit (RLIMIT_FSIZE) lowered for a scope, so that the
// writes past it fail with EFBIG as they would on a full disk; SIGXFSZ is ignored so that such
// a write fails instead of ending the process. The limit in force before comes back at the end
// of the scope, also when a fixture lowered it meanwhile.
#pragma once

#include <csignal>
#include <sys/resource.h>

class FileSizeLimit
{
public:
    // Keeps the current limit for now (something else lowers it) and restores it at the end.
    FileSizeLimit()
    {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &before);
    }
    explicit FileSizeLimit(rlim_t bytes) : FileSizeLimit()
    {
        rlimit cut = before;
        cut.rlim_cur = bytes;
        lowered = setrlimit(RLIMIT_FSIZE, &cut) == 0;
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &before); }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool isLowered() const { return lowered; }

private:
    rlimit before{};
    bool lowered = false;
};
