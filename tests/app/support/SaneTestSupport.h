// Test support: opening a SANE device into the process-wide handle the application uses, and
// setting one of its options by name, for tests that scan through real libsane.
#pragma once

#include "globals.h"

#include <QByteArray>
#include <QtTest>
#include <sane/sane.h>
#include <sane/saneopts.h>
#include <algorithm>
#include <cstring>

// Closes the application's device, if one is open.
inline void closeSaneDevice()
{
    if (device)
        sane_close(device);
    device = nullptr;
}

// Opens `name` as the application's device, closing the one open before.
inline void openSaneDevice(const char *name)
{
    closeSaneDevice();
    SANE_Handle handle = nullptr;
    QCOMPARE(sane_open(name, &handle), SANE_STATUS_GOOD);
    device = handle;
}

// Sets an option of the open device by name: text options take the text, fixed-point options a
// decimal number, the others a whole number.
inline void setSaneOption(const char *name, const QByteArray &value)
{
    for (int i = 1;; ++i) {
        const SANE_Option_Descriptor *d = sane_get_option_descriptor(device, i);
        QVERIFY2(d, name);
        if (!d->name || strcmp(d->name, name) != 0)
            continue;
        QByteArray buffer(std::max<int>(d->size, sizeof(SANE_Word)), 0);
        if (d->type == SANE_TYPE_STRING) {
            qstrncpy(buffer.data(), value.constData(), d->size);
        } else {
            const SANE_Word word = d->type == SANE_TYPE_FIXED ? SANE_FIX(value.toDouble()) : value.toInt();
            memcpy(buffer.data(), &word, sizeof word);
        }
        const SANE_Status status = sane_control_option(device, i, SANE_ACTION_SET_VALUE, buffer.data(), nullptr);
        QVERIFY2(status == SANE_STATUS_GOOD, name);
        return;
    }
}
