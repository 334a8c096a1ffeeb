// Test helper of tst_pagesaver: a page saver that saves large colour pages into the scan folder
// given as its argument, one after the other, until it is killed. HOME comes from the test.
#include "CSaveImage.h"
#include "globals.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    m_file_path = QString::fromLocal8Bit(argv[1]);
    resolution_cur = 300;
    QDir().mkpath(brvWorkFolder());
    CSaveImage saver;
    saver.SetFilenameFormat(false, QString(), QStringLiteral("K"), false, false, 4, 0, false);
    saver.SetImageConfig(false, 0, 0, false, 0, 300);
    saver.start();
    // Large enough that writing a page takes a good while next to handing it over.
    const int width = 2480, lines = 3508;
    const int size = width * 3 * lines;
    for (;;) {
        auto *buffer = static_cast<unsigned char *>(malloc(size));
        if (!buffer)
            return 1;
        memset(buffer, 0x5a, size);
        {
            BrvLocker lock(&scan_mutex_save);
            data = buffer;
            params = {SANE_FRAME_RGB, SANE_TRUE, width * 3, width, lines, 8};
            totalsize = size;
            pagefolder = m_file_path;
            pageReady = true;
            scan_mutex_wait_save.wakeAll();
        }
        sem_wait(&mutex);
    }
}
