// Common ground of the multi-page file writers of the export thread: a writer builds its file
// under a temporary name of its own in the target folder and only a finished file is renamed to
// the name the user asked for, so a failed or cancelled export never touches an existing file.
#pragma once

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
    // Appends the page image file at pagePath as the next page.
    virtual bool addPage(const QString &pagePath) = 0;
    // Completes the document in the temporary file; on failure the temporary file is gone.
    bool close();
    // Moves the completed document to the output file.
    bool commit();
    // Drops the document and removes the temporary file; the output file stays as it was.
    void abort();

    QString outputFile() const { return m_outputFile; }
    QString errorText() const { return m_error; }

protected:
    // Writes the end of the document and closes the temporary file.
    virtual bool closeDocument() = 0;
    // Releases the document without completing it.
    virtual void discardDocument() = 0;

    // Creates an empty file of a fresh name beside the output file; false when the folder
    // does not take it.
    bool createTempFile();
    QString tempFile() const { return m_tempFile; }
    void setError(const QString &text) { if (m_error.isEmpty()) m_error = text; }

private:
    void removeTempFile();

    QString m_outputFile;
    QString m_tempFile;
    QString m_error;
};
