// Error numbers and unreadable image files in the user's words (see FileErrors.h).
#include "FileErrors.h"

#include "ImageFileEnd.h"
#include "WorkFolderLock.h"

#include <QCoreApplication>
#include <QFile>
#include <QImageReader>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
QString tr(const char *text)
{
    return QCoreApplication::translate("FileErrors", text);
}
}

QString brvFailureText(int err, const QString &otherwise)
{
    // The folder check runs even for case 0 and unlisted numbers, before any text is built.
    WorkFolderLock::stillHeld();
    switch (err) {
    case 0: return otherwise.isEmpty() ? tr("原因不明") : otherwise;
    case ENOSPC: return tr("磁盘空间不足");
    case EDQUOT: return tr("超出磁盘配额");
    case EACCES:
    case EPERM: return tr("没有访问权限");
    case EROFS: return tr("文件系统为只读");
    case EFBIG: return tr("文件超出系统允许的大小");
    case ENOENT: return tr("文件或文件夹不存在");
    case ENOTDIR: return tr("路径中的文件夹不存在");
    case EIO: return tr("磁盘读写错误");
    case ENAMETOOLONG: return tr("文件名过长");
    case EMFILE:
    case ENFILE: return tr("打开的文件过多");
    case ENOMEM: return tr("内存不足");
    case EEXIST: return tr("同名的文件已存在");
    case EISDIR: return tr("同名的文件夹已存在");
    default: break;
    }
    // A number without a case of its own, such as EPIPE (32), gives "系统错误 32：" followed by the
    // system's text in the local encoding.
    return tr("系统错误 %1：%2").arg(err).arg(QString::fromLocal8Bit(strerror(err)));
}

QString brvFileErrorText(int err)
{
    return brvFailureText(err, QString());
}

bool brvImageReadable(const QString &path)
{
    QImageReader reader(path);
    // The && order keeps brvImageCutShort, which may read a whole JPEG, for files whose header
    // already gave a valid size.
    return reader.canRead() && reader.size().isValid() && !brvImageCutShort(path);
}

QString brvImageUnreadableReason(const QString &path)
{
    // An empty path is told as missing without a system call.
    if (path.isEmpty())
        return brvFileErrorText(ENOENT);
    // Opened only to learn errno; the descriptor is closed at once.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return brvFileErrorText(errno);
    ::close(fd);
    // Asked before the generic reason so that a file which opens but ends early gets the more
    // precise text.
    if (brvImageCutShort(path))
        return tr("文件不完整，已被截断");
    return tr("文件已损坏或不是图像文件");
}
