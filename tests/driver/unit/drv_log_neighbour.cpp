// Another program on the machine that logs into the debug log's fixed folder /tmp/DrvLog
// while a test reads that log (drv_log_support.h, LogNeighbour). Like any program that once
// read a debug level, it keeps logging to the default log path whatever the folder's
// configuration says now. Each byte on its input asks for one round of the exported calls
// whose lines the tests count (InitializeDriver, GetDeviceList, TerminateDriver); each round
// is answered with a byte once its lines are in the file (TerminateDriver drains the log).
// It ends when its input closes.
//
// With the argument "flood" it instead appends lines to the log file, one write each, from the
// first byte on its input until its input closes, answering that byte after its first line.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "DbgPrint.h"
#include "dbg.h"
#include "kelvadrv.h"

namespace {

int Flood()
{
    char request = 0;
    if (read(0, &request, 1) != 1)
        return 0;
    char line[64];
    for (unsigned long i = 0;; ++i) {
        int n = snprintf(line, sizeof line, "%lx-%lx:0.000 : neighbour line %lu\r\n", (unsigned long)getpid(), 1ul, i);
        CDbgPrint::DebugSaveFileBin("/tmp/DrvLog/VLDrv.txt", line, (unsigned)n, CDbgPrint::SaveAppend);
        if (i == 0 && write(1, &request, 1) != 1)
            return 1;
        struct pollfd input = {0, POLLIN, 0};
        if (poll(&input, 1, 0) != 0)
            return 0;
    }
}

}

int main(int argc, char** argv)
{
    if (argc > 1 && strcmp(argv[1], "flood") == 0)
        return Flood();
    gdwDebugLevel = 1;
    char request = 0;
    while (read(0, &request, 1) == 1) {
        InitializeDriver();
        DeviceInformation* list = nullptr;
        unsigned int count = 0;
        if (GetDeviceList(&list, &count, 1) == 1)
            DestroyDeviceList(list);
        TerminateDriver();
        if (write(1, &request, 1) != 1)
            return 1;
    }
    return 0;
}
