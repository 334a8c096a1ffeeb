// Test helper of tst_workfolderlock: a run that takes the claim on the work folder under HOME,
// starts the program given as its arguments, as the window starts the help viewer, prints the
// program's process id and ends, leaving the program running.
#include "WorkFolderLock.h"

#include <QCoreApplication>
#include <QProcess>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty())
        return 2;
    WorkFolderLock claim;
    if (claim.take() != WorkFolderLock::Claim::Taken)
        return 3;
    QProcess program;
    program.setProgram(arguments.takeFirst());
    program.setArguments(arguments);
    program.setStandardOutputFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!program.startDetached(&pid))
        return 4;
    printf("%lld\n", static_cast<long long>(pid));
    return 0;
}
