// The end of brvscan at the loss of its display (see DisplayLoss.h). Qt's xcb plugin says that
// the X11 connection broke, through the message handler, on the thread that found it broken,
// and calls exit right after: the handler below is the last moment before exit.
#include "DisplayLoss.h"

#include <QString>
#include <QtGlobal>
#include <atomic>
#include <cstdio>
#include <unistd.h>

namespace {

QtMessageHandler previousHandler = nullptr;

// Never destroyed: a message may come while exit runs the finalizers.
std::function<void()> &workerStop()
{
    static auto *stop = new std::function<void()>;
    return *stop;
}

void onMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (previousHandler)
        previousHandler(type, context, text);
    if (type != QtWarningMsg || !text.startsWith(QLatin1String("The X11 connection broke")))
        return;
    // A second thread to find the loss waits for the first one's end instead of calling exit.
    static std::atomic<bool> ending{false};
    if (ending.exchange(true)) {
        for (;;)
            pause();
    }
    if (workerStop())
        workerStop()();
    std::fflush(stdout);
    _exit(1);
}

} // namespace

void brvEndAtDisplayLoss()
{
    previousHandler = qInstallMessageHandler(onMessage);
}

void brvSetDisplayLossStop(std::function<void()> stop)
{
    workerStop() = std::move(stop);
}

void brvStopWorkersForEnd()
{
    if (workerStop())
        workerStop()();
}
