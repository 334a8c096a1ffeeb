// Hands one page to the running page saver the way the scan thread does: the page's bytes in a
// buffer the saver frees, the flag and wake-up under the save lock, then the wait for the
// saver's post. Returns why the page was not saved (empty when it was).
#pragma once

#include "globals.h"

#include <QByteArray>
#include <QString>
#include <cstdlib>
#include <cstring>
#include <sane/sane.h>

inline QString handPageToSaver(const SANE_Parameters &p, const QByteArray &bytes, const QString &folder)
{
    auto *buffer = static_cast<unsigned char *>(malloc(size_t(bytes.size())));
    memcpy(buffer, bytes.constData(), size_t(bytes.size()));
    {
        BrvLocker lock(&scan_mutex_save);
        data = buffer;
        params = p;
        totalsize = bytes.size();
        pagefolder = folder;
        pageReady = true;
        scan_mutex_wait_save.wakeAll();
    }
    sem_wait(&mutex);
    BrvLocker lock(&scan_mutex_save);
    const QString failure = pageSaveFailure;
    pageSaveFailure.clear();
    return failure;
}
