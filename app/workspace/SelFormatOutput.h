// The export thread: writes pages into one multi-page PDF or TIFF file, or rotates several page
// files in one batch. It waits for requests that the GUI thread posts under mutex_saveas and
// reports only through queued signals. It owns the request it works on: the page numbers and
// paths are copied from the page list in the GUI thread, so no list item crosses threads.
#pragma once

#include "ExportNaming.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QThread>
#include <atomic>

class PageWriter;
class QListWidgetItem;

// One page of a request: its number (the item's text) and its file (the item's tool tip).
struct ExportPage
{
    int number = 0;
    QString path;
};

// How the last export ended.
struct ExportResult
{
    bool succeeded = false;  // every page is in the file and the file is in place
    bool cancelled = false;
    QString file;            // the output file, extension included
    QList<ExportPage> pages; // the pages of the export, in page-number order
    QString message;         // why it failed; empty after success or cancel
};

// A page the batch rotation left as it was, and why.
struct RotationFailure
{
    ExportPage page;
    QString reason;
};

class SelFormatOutput : public QThread
{
    Q_OBJECT
public:
    SelFormatOutput();
    ~SelFormatOutput() override;

    // Requests, made in the GUI thread. An export is setNameFilter, setFilename (or
    // setOutputFile), setWidgetItem; a batch rotation is setRotate, setWidgetItem. setWidgetItem
    // completes the request: it posts it as pending and wakes the thread (a further wake of
    // saveas_mutex_wait by the caller does no harm).
    // The output file without its extension. An existing file of that name is never replaced:
    // with a serial naming rule the export takes the rule's next free name instead, without
    // one it fails.
    void setFilename(QString name, ExportSerialNaming serial = ExportSerialNaming());
    // The whole output file, its extension included: the file is written under this name as
    // it is, so a name the user was asked about is the name written. An existing file of that
    // name is replaced only when the user agreed to replace it (`replaceConfirmed`); otherwise
    // a file that appears under the name before the export ends fails the export.
    void setOutputFile(QString file, bool replaceConfirmed = false);
    void setNameFilter(QString filter);
    void setWidgetItem(QList<QListWidgetItem *> items);
    void setRotate(int angle);
    void stop();
    // As stop(), and the work in hand ends at its next safe point: a running batch rotation
    // after the page it is turning, a running export as a cancel ends it; nothing pending runs.
    void stopNow();

    // The outcome of the export that ended last; valid when its progress_convert_show(false, …)
    // arrives and until the next export ends; read it in that slot.
    ExportResult lastExport() const;
    // The pages of the batch rotation that ended last, in page-number order; read it in the
    // slot of its progress_convert_show(false, …).
    QList<ExportPage> lastRotation() const;
    // The pages of that rotation that could not be rotated; read it in the same slot.
    QList<RotationFailure> lastRotationFailures() const;
    // The thumbnails of that rotation's pages as their files are now, in the order of
    // lastRotation(), made on this thread (brvPageThumbnail, the height of a rewritten page);
    // null for a page that cannot be read. Read it in the same slot.
    QList<QImage> lastRotationThumbnails() const;

    // The name filters the thread knows.
    static QString pdfFilter();
    static QString tiffFilter();
    // ".pdf" or ".tiff" for those filters; empty for any other text.
    static QString extension(const QString &filter);

    // The remaining-time estimate of an export: the last page's time for each page left, in
    // microseconds, computed in 64 bits and passed on as at most INT_MAX.
    static int remainingTime(qint64 microsecondsPerPage, qint64 pagesLeft);

public slots:
    void cancel_convert();

signals:
    void progress_convert_show(bool show, int count);
    void progress_convert_index(int index);
    void progress_convert_remaintime(int us);
    void progress_convert_opt(QString text);
    void progress_convert_imagename(QString name);
    void progress_convert_time(QString text);

protected:
    void run() override;

private:
    struct Request
    {
        bool rotate = false;
        int angle = 0;
        QString filename;
        bool extensionIncluded = false;
        bool replaceConfirmed = false;
        ExportSerialNaming serial;
        QString filter;
        QList<ExportPage> pages;
    };

    ExportResult saveImagesAsOfdOrTiff(const Request &request);
    bool commitUnderFreeName(PageWriter &writer, const Request &request, const QString &extension);
    QList<RotationFailure> rotateSelectedImage(const Request &request, QList<QImage> *thumbnails);
    bool cancelRequested() const { return m_cancel || m_stopNow; }

    // Guarded by mutex_saveas. Posted requests wait in order, so one posted before the thread
    // took the previous one is not lost either.
    Request m_staged;
    QList<Request> m_pending;
    bool m_stop = false;
    ExportResult m_last;
    QList<ExportPage> m_lastRotation;
    QList<RotationFailure> m_lastRotationFailures;
    QList<QImage> m_lastRotationThumbnails;

    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_stopNow{false};
};
