// The export thread's request hand-over, its loop, the export run and the batch rotation.
#include "SelFormatOutput.h"

#include "FileErrors.h"
#include "PageImageFile.h"
#include "PageThumbnail.h"
#include "PdfPageWriter.h"
#include "TiffPageWriter.h"
#include "globals.h"

#include <QElapsedTimer>
#include <QListWidgetItem>
#include <cerrno>
#include <climits>
#include <memory>
#include <unistd.h>

namespace {

QString baseName(const QString &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

// Stable and ascending, so equal numbers keep the order in which they were selected.
void sortByNumber(QList<ExportPage> &pages)
{
    const int n = pages.size();
    for (int i = 0; i + 1 < n; ++i)
        for (int j = 0; j + 1 < n - i; ++j)
            if (pages[j].number > pages[j + 1].number)
                pages.swapItemsAt(j, j + 1);
}

} // namespace

SelFormatOutput::SelFormatOutput() = default;

int SelFormatOutput::remainingTime(qint64 microsecondsPerPage, qint64 pagesLeft)
{
    if (microsecondsPerPage <= 0 || pagesLeft <= 0)
        return 0;
    // The estimate can exceed what the signal carries; it is passed on as its largest value.
    if (microsecondsPerPage > INT_MAX / pagesLeft)
        return INT_MAX;
    return int(microsecondsPerPage * pagesLeft);
}

SelFormatOutput::~SelFormatOutput()
{
    stop();
    quit();
    brvJoin(this);
}

QString SelFormatOutput::pdfFilter()
{
    return QStringLiteral("pdf多页");
}

QString SelFormatOutput::tiffFilter()
{
    return QStringLiteral("tiff多页");
}

QString SelFormatOutput::extension(const QString &filter)
{
    if (filter == tiffFilter())
        return QStringLiteral(".tiff");
    if (filter == pdfFilter())
        return QStringLiteral(".pdf");
    return QString();
}

void SelFormatOutput::setFilename(QString name, ExportSerialNaming serial)
{
    BrvLocker lock(&mutex_saveas);
    m_staged.filename = name;
    m_staged.extensionIncluded = false;
    m_staged.replaceConfirmed = false;
    m_staged.serial = serial;
}

void SelFormatOutput::setOutputFile(QString file, bool replaceConfirmed)
{
    BrvLocker lock(&mutex_saveas);
    m_staged.filename = file;
    m_staged.extensionIncluded = true;
    m_staged.replaceConfirmed = replaceConfirmed;
    m_staged.serial = ExportSerialNaming();
}

void SelFormatOutput::setNameFilter(QString filter)
{
    BrvLocker lock(&mutex_saveas);
    m_staged.filter = filter;
}

void SelFormatOutput::setWidgetItem(QList<QListWidgetItem *> items)
{
    QList<ExportPage> pages;
    pages.reserve(items.size());
    for (QListWidgetItem *item : items)
        pages.append(ExportPage{item->text().toInt(nullptr, 10), item->toolTip()});
    sortByNumber(pages);

    BrvLocker lock(&mutex_saveas);
    m_staged.pages = pages;
    m_pending.append(m_staged);
    m_staged.rotate = false;
    saveas_mutex_wait.wakeAll();
}

void SelFormatOutput::setRotate(int angle)
{
    BrvLocker lock(&mutex_saveas);
    m_staged.angle = angle;
    m_staged.rotate = true;
}

void SelFormatOutput::stop()
{
    BrvLocker lock(&mutex_saveas);
    m_stop = true;
    saveas_mutex_wait.wakeAll();
}

void SelFormatOutput::stopNow()
{
    BrvLocker lock(&mutex_saveas);
    m_stopNow = true;
    m_stop = true;
    m_pending.clear();
    saveas_mutex_wait.wakeAll();
}

void SelFormatOutput::cancel_convert()
{
    m_cancel = true;
}

ExportResult SelFormatOutput::lastExport() const
{
    BrvLocker lock(&mutex_saveas);
    return m_last;
}

QList<ExportPage> SelFormatOutput::lastRotation() const
{
    BrvLocker lock(&mutex_saveas);
    return m_lastRotation;
}

QList<RotationFailure> SelFormatOutput::lastRotationFailures() const
{
    BrvLocker lock(&mutex_saveas);
    return m_lastRotationFailures;
}

QList<QImage> SelFormatOutput::lastRotationThumbnails() const
{
    BrvLocker lock(&mutex_saveas);
    return m_lastRotationThumbnails;
}

void SelFormatOutput::run()
{
    for (;;) {
        Request request;
        {
            BrvLocker lock(&mutex_saveas);
            while (m_pending.isEmpty() && !m_stop)
                lock.wait(saveas_mutex_wait);
            // A pending rotation still runs when a stop came with it; an export does not.
            if (m_stop && (m_pending.isEmpty() || !m_pending.first().rotate)) {
                brvSyncRelease(this);
                return;
            }
            request = m_pending.takeFirst();
        }

        if (request.rotate) {
            emit progress_convert_show(true, request.pages.size());
            QList<QImage> thumbnails;
            const QList<RotationFailure> failures = rotateSelectedImage(request, &thumbnails);
            {
                BrvLocker lock(&mutex_saveas);
                m_lastRotation = request.pages;
                m_lastRotationFailures = failures;
                m_lastRotationThumbnails = thumbnails;
            }
            emit progress_convert_show(false, 0);
            continue;
        }

        // The progress dialog that could cancel this export opens only with the start signal
        // below; a cancel left over from an earlier dialog must not reach it.
        m_cancel = false;
        emit progress_convert_show(true, request.pages.size());
        emit progress_convert_opt(tr("准备中…"));
        const ExportResult result = saveImagesAsOfdOrTiff(request);
        {
            BrvLocker lock(&mutex_saveas);
            m_last = result;
        }
        m_cancel = false;
        // A failed export ends like a cancelled one, so no page is removed after it.
        const bool removable = result.succeeded || (!result.cancelled && result.pages.isEmpty()
                                                    && result.message.isEmpty());
        emit progress_convert_show(false, removable ? 0 : -1);
    }
}

ExportResult SelFormatOutput::saveImagesAsOfdOrTiff(const Request &request)
{
    ExportResult result;
    result.pages = request.pages;

    const QString extension = SelFormatOutput::extension(request.filter);
    if (extension.isEmpty()) {
        result.message = tr("未知的导出格式 %1").arg(request.filter);
        return result;
    }
    result.file = request.extensionIncluded ? request.filename : request.filename + extension;
    std::unique_ptr<PageWriter> writer;
    if (request.filter == tiffFilter())
        writer.reset(new TiffPageWriter(result.file));
    else
        writer.reset(new PdfPageWriter(result.file));
    const QString outputBaseName = baseName(result.file);
    emit progress_convert_opt(tr("正在合成 %1").arg(outputBaseName));

    // The writer's own account of a failure is what the user is told.
    const auto writerFailed = [&] {
        result.message = writer->errorText();
        return result;
    };
    const auto cancelled = [&] {
        writer->abort();
        result.cancelled = true;
        return result;
    };

    const int n = request.pages.size();
    if (n == 0)
        return result;
    if (!writer->begin())
        return writerFailed();

    bool failed = false;
    for (int i = 0; i < n; ++i) {
        QElapsedTimer pageTime;
        pageTime.start();
        if (cancelRequested())
            break;
        const QString &path = request.pages[i].path;
        emit progress_convert_index(i);
        emit progress_convert_imagename(baseName(path));
        if (!writer->addPage(path)) {
            failed = true;
            break;
        }
        emit progress_convert_index(i + 1);
        emit progress_convert_remaintime(remainingTime(pageTime.nsecsElapsed() / 1000, n - i - 1));
    }

    if (failed) {
        result.message = writer->errorText();
        writer->abort();
        return result;
    }
    if (cancelRequested())
        return cancelled();
    if (!writer->close())
        return writerFailed();
    // A cancel that came while the file was being completed still wins.
    if (cancelRequested())
        return cancelled();
    if (!commitUnderFreeName(*writer, request, extension))
        return writerFailed();
    result.file = writer->outputFile();
    result.succeeded = true;
    emit progress_convert_opt(tr("已导出 %1").arg(baseName(result.file)));
    return result;
}

// The name was free when the export began; another program, or a second brvscan exporting
// into the same folder, may have taken it since. Only a file the user agreed to replace is
// replaced; otherwise the serial rule's next free name is taken, as it would have been at the
// start.
bool SelFormatOutput::commitUnderFreeName(PageWriter &writer, const Request &request, const QString &extension)
{
    writer.setReplaceAllowed(request.replaceConfirmed);
    // Each round finds a name that was free a moment before; a bound keeps a folder that fills
    // as fast as it is read from holding the export for ever.
    for (int round = 0; round < 1000; ++round) {
        if (writer.commit())
            return true;
        if (!writer.outputTaken())
            return false;
        if (request.serial.folder.isEmpty())
            break;
        const ExportFreeName next = brvFirstFreeExportName(request.serial, extension);
        if (!next.message.isEmpty()) {
            writer.abort();
            return writer.failWith(next.message);
        }
        writer.setOutputFile(next.file);
        emit progress_convert_opt(tr("正在合成 %1").arg(baseName(next.file)));
    }
    writer.abort();
    return writer.failWith(tr("无法写入文件 %1：%2").arg(writer.outputFile(), brvFileErrorText(EEXIST)));
}

// Each page's new thumbnail is made here, while the page is still in the file cache: made by
// the main window after the batch, they would hold the window for seconds.
QList<RotationFailure> SelFormatOutput::rotateSelectedImage(const Request &request, QList<QImage> *thumbnails)
{
    QList<RotationFailure> failures;
    for (int i = 0; i < request.pages.size() && !m_stopNow; ++i) {
        QString reason;
        if (!brvRotatePageFile(request.pages[i].path, request.angle, &reason))
            failures.append(RotationFailure{request.pages[i], reason});
        thumbnails->append(brvPageThumbnail(request.pages[i].path, brvRewrittenThumbnailHeight));
        emit progress_convert_index(i + 1);
        ::usleep(1500);
    }
    return failures;
}
