// Page image file helpers of the export thread (see PageImageFile.h).
#include "PageImageFile.h"

#include "CheckedSave.h"
#include "FreeImageNames.h"
#include "DurableFile.h"
#include "FileErrors.h"
#include "ImageFileEnd.h"
#include "TempFiles.h"
#include "WorkFolderLock.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

FREE_IMAGE_FORMAT brvPageFormat(const QString &path)
{
    const QByteArray name = path.toUtf8();
    FREE_IMAGE_FORMAT fif = FreeImage_GetFileType(name.constData(), 0);
    if (fif == FIF_UNKNOWN)
        fif = brvFormatFromFileName(name.constData());
    return fif;
}

double brvDpiFromDotsPerMeter(unsigned dotsPerMeter)
{
    if (dotsPerMeter == 0)
        return 72.0;
    const double dpi = dotsPerMeter * 0.0254;
    const double whole = std::round(dpi);
    return std::fabs(dpi - whole) < 0.05 ? whole : dpi;
}

FIBITMAP *brvLoadPage(const QString &path)
{
    const FREE_IMAGE_FORMAT fif = brvPageFormat(path);
    return fif == FIF_UNKNOWN ? nullptr : FreeImage_Load(fif, path.toUtf8().constData(), 0);
}

bool brvRotatePageFile(const QString &path, int angle, QString *reason)
{
    QString ignored;
    if (!reason)
        reason = &ignored;
    const QByteArray name = path.toUtf8();
    const FREE_IMAGE_FORMAT fif = brvPageFormat(path);
    // A page cut short would be written back whole, its missing part filled, and the damage
    // could never be found again.
    FIBITMAP *page = fif == FIF_UNKNOWN || !FreeImage_FIFSupportsWriting(fif) || brvImageCutShort(path)
        ? nullptr : FreeImage_Load(fif, name.constData(), 0);
    if (!page) {
        *reason = brvImageUnreadableReason(path);
        return false;
    }
    FIBITMAP *rotated = FreeImage_Rotate(page, angle, nullptr);
    FreeImage_Unload(page);
    if (!rotated) {
        *reason = QCoreApplication::translate("SelFormatOutput", "无法旋转这种图像");
        return false;
    }

    // The rotated page is written beside the page before it takes its place: not in a folder
    // that another start may have made at the work folder's path.
    if (!WorkFolderLock::stillHeld()) {
        *reason = brvFileErrorText(ENOENT);
        FreeImage_Unload(rotated);
        return false;
    }
    struct stat original;
    const bool haveMode = ::stat(name.constData(), &original) == 0;
    // Written, renamed into place and on failure removed through the page's folder, wherever it
    // goes meanwhile.
    HeldTempFile temporary = brvCreateTempFileFor(path);
    if (temporary.isNull()) {
        *reason = brvFileErrorText(errno);
        FreeImage_Unload(rotated);
        return false;
    }
    const QByteArray temp = QFile::encodeName(temporary.path());
    if (haveMode)
        ::chmod(temp.constData(), original.st_mode & 07777);

    int error = 0;
    const bool saved = brvSaveBitmapChecked(fif, rotated, temp.constData(), 0, &error);
    FreeImage_Unload(rotated);
    if (!saved || !brvDurableRename(temporary.path(), temporary.beside(QFileInfo(path).fileName()), &error)) {
        *reason = brvFileErrorText(error);
        temporary.remove();
        return false;
    }
    return true;
}
