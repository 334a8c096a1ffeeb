// Test helper of tst_workfolderlock, in one of two parts:
// - a run that takes the claim on the work folder under HOME, starts the program given as its
//   arguments, as the window starts the help viewer, prints the program's process id and ends,
//   leaving the program running;
// - with "second" as its only argument, a second start: it prints the claim it found (as a
//   number) and then does what the line it reads says, as the second start does once its box
//   is closed ("call") or as one that ends while its box shows ("end": ends without calling,
//   "crash": aborts); the test may also kill it meanwhile.
#include "WorkFolderLock.h"

#include <QCoreApplication>
#include <QProcess>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>

namespace {

int secondStart()
{
    WorkFolderLock second;
    printf("%d\n", static_cast<int>(second.take()));
    fflush(stdout);
    char what[16] = {};
    if (!fgets(what, sizeof what, stdin))
        return 0;
    if (strcmp(what, "call\n") == 0) {
        second.callHolder();
    } else if (strcmp(what, "crash\n") == 0) {
        // A crash, not a core file left in the test's folder.
        const rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);
        std::abort();
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty())
        return 2;
    if (arguments == QStringList{QStringLiteral("second")})
        return secondStart();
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
