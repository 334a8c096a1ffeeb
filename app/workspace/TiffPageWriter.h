// The TIFF writer of the export thread: one multi-page TIFF file, written page by page through
// libtiff, JPEG-compressed for grey and colour pages and LZW-compressed for 1-bit pages, each
// page with its own resolution. A baseline JPEG page file goes in as it is, as the one strip of
// its page, as the PDF writer carries it: no second loss of quality and no decoding. Each page's
// directory is written before the next page is read, so memory holds about one page and the
// progress shows real work.
#pragma once

#include "PageWriter.h"

typedef struct tiff TIFF;
struct JpegHeader;

class TiffPageWriter : public PageWriter
{
public:
    explicit TiffPageWriter(const QString &outputFile);
    ~TiffPageWriter() override;

    bool begin() override;

    // libtiff reports its failures through this instead of printing them, with the system's
    // error number of the moment; any failure spoils the file.
    void noteTiffFailure(int err);

protected:
    bool writePage(const QString &pagePath) override;
    bool closeDocument() override;
    void discardDocument() override;

private:
    bool addJpegPage(const QString &pagePath, const JpegHeader &header);
    bool addDecodedPage(const QString &pagePath);
    void setResolution(double dpiX, double dpiY);

    TIFF *m_tiff = nullptr;
    bool m_tiffFailed = false;
    int m_tiffErrno = 0; // of libtiff's first failure
};
