// The page saver thread: names each scanned page, records it in the page table, writes its
// image file and announces it to the page list, then releases the page slot.
#pragma once

#include "globals.h"

#include <QDateTime>
#include <QString>
#include <QThread>
#include <random>
#include <vector>
#include <sqlite3.h>

extern int arrGamma_color[256];
extern int arrGamma_gray[256];

// Fills the text (colour) and picture (grey) tone tables in single precision.
void brvComputeToneTables();

class CSaveImage : public QThread
{
    Q_OBJECT
public:
    CSaveImage();

    void SetFilenameFormat(bool subfolder, QString subfolderName, QString prefix, bool date,
                           bool time, int digits, int startNumber, bool overwrite);
    void SetImageConfig(bool removeGrey, int fileType, int colorCorrection, bool blackBorder,
                        int borderWidth, int resolution);
    void setfiletype(int index);
    void setCurrentIndex(int index);
    void setScanMode(SCANMODE mode);
    // The resolution every page file records, horizontal and vertical; SetImageConfig sets
    // both to its resolution, each page of a scan job to the device's own.
    void setPageResolution(int dpiX, int dpiY);
    void stop();

    // Inserts a row at the 1-based table position p, shifting the rows from p on; 0 on
    // success, 1 on failure (the table is then unchanged).
    int insertscan(sqlite3 *db, int p, const char *path, const char *filename, char *type, int mark);
    // Eight decimal digits from the saver's own generator, seeded with seed plus the time.
    QString Rnd8(int seed);

    // Writes one page; 0 on success, -1 when the file could not be written or the lines are
    // shorter than their pixels need (lastWriteError() then tells the error number, 0 when the
    // system gave none).
    int SaveImageFile_Autormgray(const char *path, int bytesPerLine, int pixelsPerLine, int lines,
                                 int bitsPerPixel, unsigned char *buffer, int size);
    // Writes a 1-bit BMP file; 0 on success, -1 when the file cannot be created.
    int SaveImageFileAsBMP(const char *path, int bytesPerLine, int width, int height,
                           int bitsPerPixel, unsigned char *buffer, int size);

    QString fileTypeWord() const { return fileType; }
    int lastWriteError() const { return writeError; }

signals:
    void scanAPage(int row, QString path, bool first);
    // The pages go elsewhere than the user chose; the text says why. A page that cannot be
    // saved at all ends its scan job instead (pageSaveFailure).
    void saveFailed(QString text);

protected:
    void run() override;

private:
    // Empty when the page is in; otherwise why it is not, for the scan thread to tell.
    QString savePage(unsigned char *buffer, const SANE_Parameters &page, int size,
                     const QString &scanFolder);
    bool insertRows(sqlite3 *db, int p, const char *path, const char *filename, char *type, int mark);
    void recordResolution(struct FIBITMAP *dib) const;
    bool saveBitmap(struct FIBITMAP *dib, const char *path);
    QString extension() const;
    // The folder of the page, its subfolder made when asked for; `*refusal` is set when the
    // subfolder is missing behind a link, where nothing is made (see brvMakeFolderPath).
    QString pageFolder(const QString &scanFolder, QString *refusal);
    QString baseName(const QDateTime &now) const;
    QString freeRandomPath(const QString &folder, const QString &base, const QString &ext);
    static QString freeCountedPath(const QString &path, const QString &ext);
    bool appendRow(sqlite3 *db, const QString &folder, const QString &path, int mark);
    void paintBorder24(unsigned char *bits, unsigned pitch, int width, int height, bool bottomUp,
                       const unsigned char colour[3]) const;

    // Naming options of the job.
    bool makeSubfolder = false;
    QString subfolder;
    QString namePrefix;
    bool addDate = false;
    bool addTime = false;
    int digitCount = 0;
    int startNumber = 0;
    bool overwrite = false;
    bool subfolderRefusalReported = false;

    // Image options of the job.
    QString fileType = QStringLiteral("jpg");
    int colorCorrection = 0;
    bool blackBorder = false;
    int borderWidthMm = 0;
    int dpi = 0;
    int dpiX = 0;
    int dpiY = 0;

    int writeError = 0;

    // Pixels of the last colour page written, kept for the next page of the same size.
    std::vector<unsigned char> colourPixels;

    int currentIndex = -1;
    SCANMODE scanMode = SCANMODE_APPEND_END;
    bool stopRequested = false;        // guarded by scan_mutex_save
    std::mt19937 random;
};
