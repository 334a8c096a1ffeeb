// The temporary file and the final rename shared by the PDF and TIFF writers of an export.
#include "PageWriter.h"

#include "DurableFile.h"
#include "FileErrors.h"
#include "ImageFileEnd.h"
#include "TempFiles.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <cerrno>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("SelFormatOutput", text);
}

} // namespace

PageWriter::PageWriter(const QString &outputFile) : m_outputFile(outputFile) {}

PageWriter::~PageWriter()
{
    removeTempFile();
}

bool PageWriter::createTempFile()
{
    // A killed export left its temporary file behind; nothing else will ever remove it.
    brvRemoveStaleTempFiles(QFileInfo(m_outputFile).path());
    // Hidden and with a name of its own, so it can never be mistaken for or replace a user's file.
    m_tempFile = brvCreateTempFileFor(m_outputFile);
    if (!m_tempFile.isNull())
        return true;
    return createFailed(errno);
}

bool PageWriter::addPage(const QString &pagePath)
{
    if (brvImageCutShort(pagePath))
        return pageUnreadable(pagePath);
    return writePage(pagePath);
}

bool PageWriter::pageUnreadable(const QString &pagePath)
{
    setError(tr("无法读取图片 %1：%2").arg(pagePath, brvImageUnreadableReason(pagePath)));
    return false;
}

bool PageWriter::writeFailed(int err)
{
    setError(tr("无法写入文件 %1：%2").arg(m_outputFile, brvFileErrorText(err)));
    return false;
}

bool PageWriter::createFailed(int err)
{
    setError(tr("无法创建文件 %1：%2").arg(m_outputFile, brvFileErrorText(err)));
    return false;
}

bool PageWriter::close()
{
    if (m_tempFile.isNull())
        return false;
    if (!closeDocument()) {
        writeFailed(0);
        removeTempFile();
        return false;
    }
    return true;
}

bool PageWriter::commit()
{
    if (m_tempFile.isNull())
        return false;
    m_outputTaken = false;
    int err = 0;
    // Into place through the folder the file was written in, wherever it went meanwhile.
    const QString target = m_tempFile.beside(QFileInfo(m_outputFile).fileName());
    const bool moved = m_replaceAllowed ? brvDurableRename(m_tempFile.path(), target, &err)
                                        : brvDurableRenameNoReplace(m_tempFile.path(), target, &err);
    if (!moved && err == EEXIST) {
        m_outputTaken = true;
        return false;
    }
    if (!moved) {
        writeFailed(err);
        removeTempFile();
        return false;
    }
    m_tempFile = HeldTempFile();
    return true;
}

void PageWriter::abort()
{
    if (m_tempFile.isNull())
        return;
    discardDocument();
    removeTempFile();
}

void PageWriter::removeTempFile()
{
    if (m_tempFile.isNull())
        return;
    m_tempFile.remove();
    m_tempFile = HeldTempFile();
}
