// Common ground of the multi-page file writers of the export thread: a writer builds its file
// under a temporary name of its own in the target folder and only a finished file is renamed to
// the name the user asked for, so a failed or cancelled export never touches an existing file,
// and a file the user was not asked about is not replaced at the end either.
#pragma once

#include "HeldTempFile.h"

#include <QString>

class PageWriter
{
public:
    explicit PageWriter(const QString &outputFile);
    virtual ~PageWriter();

    PageWriter(const PageWriter &) = delete;
    PageWriter &operator=(const PageWriter &) = delete;

    // Creates the temporary file and starts the document in it.
    virtual bool begin() = 0;
    // Appends the page image file at pagePath as the next page; a page file cut short is
    // refused as unreadable, so it never goes into the document as a whole page.
    bool addPage(const QString &pagePath);
    // Completes the document in the temporary file; on failure the temporary file is gone.
    bool close();
    // Moves the completed document to the output file. An existing entry of that name is
    // replaced only after setReplaceAllowed(true); otherwise commit fails with outputTaken()
    // true and keeps the document, so that it can go to another name (setOutputFile).
    bool commit();
    void setReplaceAllowed(bool allowed) { m_replaceAllowed = allowed; }
    bool outputTaken() const { return m_outputTaken; }
    void setOutputFile(const QString &file) { m_outputFile = file; }
    // Drops the document and removes the temporary file; the output file stays as it was.
    void abort();

    QString outputFile() const { return m_outputFile; }
    QString errorText() const { return m_error; }
    // Records `text` as the failure (unless one is recorded already); returns false.
    bool failWith(const QString &text)
    {
        setError(text);
        return false;
    }

protected:
    // Appends a page file that is not cut short.
    virtual bool writePage(const QString &pagePath) = 0;
    // Writes the end of the document and closes the temporary file.
    virtual bool closeDocument() = 0;
    // Releases the document without completing it.
    virtual void discardDocument() = 0;

    // Creates an empty file of a fresh name beside the output file; false when the folder
    // does not take it.
    bool createTempFile();
    QString tempFile() const { return m_tempFile.path(); }
    void setError(const QString &text) { if (m_error.isEmpty()) m_error = text; }
    // "无法读取图片 <page>：<why>"; returns false.
    bool pageUnreadable(const QString &pagePath);
    // "无法写入文件 <output>：<why>" for the error number `err` (0: the reason is unknown);
    // returns false.
    bool writeFailed(int err);
    // "无法创建文件 <output>：<why>"; returns false.
    bool createFailed(int err);

private:
    void removeTempFile();

    QString m_outputFile;
    HeldTempFile m_tempFile;
    QString m_error;
    bool m_replaceAllowed = false;
    bool m_outputTaken = false;
};
