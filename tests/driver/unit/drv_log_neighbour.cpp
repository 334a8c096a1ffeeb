// Another program on the machine that logs into the debug log's fixed folder /tmp/DrvLog
// while a test reads that log (drv_log_support.h, LogNeighbour). Like any program that once
// read a debug level, it keeps logging to the default log path whatever the folder's
// configuration says now. Each byte on its input asks for one round of the exported calls
// whose lines the tests count (InitializeDriver, GetDeviceList, TerminateDriver); each round
// is answered with a byte once its lines are in the file (TerminateDriver drains the log).
// It ends when its input closes.
#include <unistd.h>

#include "dbg.h"
#include "kelvadrv.h"

int main()
{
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
