// The PDF writer of the export thread, a small layer over PoDoFo's streamed document: one page
// per page image, sized to the image at the image file's own resolution and filled by it. JPEG
// page files go into the file byte for byte; every other page is decoded and stored losslessly
// (Flate). Pages are written out as they come, so memory holds about one page.
#pragma once

#include "PageWriter.h"

#include <QByteArray>
#include <memory>

namespace PoDoFo {
class PdfStreamedDocument;
}
class PdfBlockDevice;

class PdfPageWriter : public PageWriter
{
public:
    explicit PdfPageWriter(const QString &outputFile);
    ~PdfPageWriter() override;

    bool begin() override;

protected:
    bool writePage(const QString &pagePath) override;
    bool closeDocument() override;
    void discardDocument() override;

private:
    bool addJpegPage(const QString &pagePath);
    bool addDecodedPage(const QString &pagePath);

    // Large blocks on both sides: page files are copied into the document in 4 KB chunks,
    // which would otherwise each cost a system call.
    QByteArray m_readBuffer;
    std::unique_ptr<PdfBlockDevice> m_device;
    std::unique_ptr<PoDoFo::PdfStreamedDocument> m_document;
};
