// The temporary file and the final rename shared by the PDF and TIFF writers of an export.
#include "PageWriter.h"

#include "DurableFile.h"
#include "TempFiles.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <unistd.h>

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
    if (!m_tempFile.isEmpty())
        return true;
    setError(QCoreApplication::translate("SelFormatOutput", "无法创建文件 %1").arg(m_outputFile));
    return false;
}

bool PageWriter::close()
{
    if (m_tempFile.isEmpty())
        return false;
    if (!closeDocument()) {
        setError(QCoreApplication::translate("SelFormatOutput", "无法写入文件 %1").arg(m_outputFile));
        removeTempFile();
        return false;
    }
    return true;
}

bool PageWriter::commit()
{
    if (m_tempFile.isEmpty())
        return false;
    if (!brvDurableRename(m_tempFile, m_outputFile)) {
        setError(QCoreApplication::translate("SelFormatOutput", "无法写入文件 %1").arg(m_outputFile));
        removeTempFile();
        return false;
    }
    m_tempFile.clear();
    return true;
}

void PageWriter::abort()
{
    if (m_tempFile.isEmpty())
        return;
    discardDocument();
    removeTempFile();
}

void PageWriter::removeTempFile()
{
    if (m_tempFile.isEmpty())
        return;
    ::unlink(m_tempFile.toUtf8().constData());
    m_tempFile.clear();
}
