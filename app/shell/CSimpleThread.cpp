// Discovery pass: lists the local SANE devices and reports their names and models.
#include "CSimpleThread.h"

#include <sane/sane.h>

CSimpleThread::CSimpleThread() = default;

void CSimpleThread::run()
{
    // The pass opens by reporting the flag as it stands, which is already true if an earlier pass
    // found a device.
    emit searchdev(true, found);
    const SANE_Device **list = nullptr;
    if (sane_get_devices(&list, SANE_TRUE) != SANE_STATUS_GOOD || !list) {
        emit searchdev(false, found);
        return;
    }
    QStringList names;
    QStringList models;
    for (int i = 0; list[i]; ++i) {
        // A device without a name or model is listed with an empty string, so the two lists keep
        // the same length and stay index-aligned.
        names.append(QString::fromUtf8(list[i]->name ? list[i]->name : ""));
        models.append(QString::fromUtf8(list[i]->model ? list[i]->model : ""));
        found = true;
    }
    emit searchdev(false, found);
    if (found)
        emit showdevlist(names, models);
}
