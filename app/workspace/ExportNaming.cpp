// Export naming and export folder rules (see ExportNaming.h).
#include "ExportNaming.h"

#include "HeldTempFile.h"

#include <QCoreApplication>
#include <QMutex>
#include <climits>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One generator for the whole exporter: reseeding the C library's generator from the clock, as
// each name used to, repeats the digits within a second and disturbs every other user of rand().
std::mt19937 &exportRandom(QMutex *&lock)
{
    // Function-local statics are made once, on the first call, in a thread-safe way; the mutex is
    // handed back through lock so every caller guards the shared generator.
    static QMutex mutex;
    static std::mt19937 generator{std::random_device{}()};
    lock = &mutex;
    return generator;
}

QString tr(const char *text)
{
    return QCoreApplication::translate("scaner", text);
}

} // namespace

QString rand8()
{
    QMutex *lock = nullptr;
    std::mt19937 &generator = exportRandom(lock);
    // Held for all eight draws, so two threads never interleave on the generator.
    QMutexLocker locker(lock);
    std::uniform_int_distribution<int> digit(0, 9);
    QString digits;
    for (int i = 0; i < 8; ++i)
        digits += QChar('0' + digit(generator));
    return digits;
}

QString brvDefaultExportName(const QDateTime &now)
{
    return QString("%1-%2").arg(now.toString("yyyyMMdd-hhmmss"), rand8());
}

QString brvExportFileName(const QString &chosen, const QString &extension)
{
    // With ".pdf", "scan.PDF" stays as it is and "scan" becomes "scan.pdf"; with ".tiff",
    // "scan.tif" stays.
    if (chosen.endsWith(extension, Qt::CaseInsensitive))
        return chosen;
    if (extension.compare(QLatin1String(".tiff"), Qt::CaseInsensitive) == 0
        && chosen.endsWith(QLatin1String(".tif"), Qt::CaseInsensitive))
        return chosen;
    return chosen + extension;
}

bool brvPathExists(const QString &path)
{
    struct stat st;
    // lstat, not stat: a link counts as existing even when its target does not.
    return ::lstat(path.toUtf8().constData(), &st) == 0;
}

bool brvPathWritable(const QString &path)
{
    return ::access(path.toUtf8().constData(), W_OK) == 0;
}

QString brvExportFolderProblem(const QString &folder)
{
    if (folder.isEmpty())
        return tr("请先设置需要保存的路径");
    const QString invalid = tr("无效路径或没有写入权限，请重新选择文件保存路径");
    // An existing path is only checked for write access.
    if (brvPathExists(folder))
        return brvPathWritable(folder) ? QString() : invalid;
    QString behindLink;
    // A missing folder is made; when a link stands in the way, behindLink names it and the message
    // says so.
    if (mkMutiDir_1(folder, &behindLink) != folder || !brvPathExists(folder) || !brvPathWritable(folder))
        return behindLink.isEmpty() ? invalid : brvBehindLinkText(folder, behindLink);
    return QString();
}

QString brvSerialFormat(int digits)
{
    if (digits <= 0)
        return QString();
    // 4 gives "%04d", so serial 7 is written "0007".
    return QString("%") + QString("0%1d").arg(digits);
}

ExportFreeName brvFirstFreeExportName(const QString &folder, const QString &prefix, int digits,
                                      const QString &suffix, const QString &extension)
{
    const QString format = brvSerialFormat(digits);
    ExportFreeName result;
    QString taken;
    // Example: folder "/out", prefix "scan", 3 digits, no suffix: "/out/scan001.pdf", then
    // "/out/scan002.pdf", and so on while each exists.
    for (int k = 1; k < INT_MAX; ++k) {
        const QString serial = format.isEmpty() ? QString()
                                                : QString::asprintf(format.toLatin1().constData(), k);
        const QString name = QString("%1/%2%3%4").arg(folder, prefix, serial, suffix);
        const QString file = name + extension;
        if (!brvPathExists(file)) {
            result.name = name;
            result.file = file;
            return result;
        }
        // The last taken candidate is kept for the message.
        taken = file;
        // Without a serial number every further candidate is this same name.
        if (format.isEmpty())
            break;
    }
    result.message = tr("文件 %1 已存在，请在导出设置中开启流水号或修改前缀、后缀").arg(taken);
    return result;
}

ExportFreeName brvFirstFreeExportName(const ExportSerialNaming &naming, const QString &extension)
{
    return brvFirstFreeExportName(naming.folder, naming.prefix, naming.digits, naming.suffix, extension);
}

QString brvExportNameIsFolderMessage(const QString &folder)
{
    return tr("%1 是一个文件夹，不能作为导出文件，请换一个文件名").arg(folder);
}
