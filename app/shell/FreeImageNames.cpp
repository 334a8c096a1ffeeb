// One lock around FreeImage's name-to-format lookup (see FreeImageNames.h).
#include "FreeImageNames.h"

#include <mutex>

FREE_IMAGE_FORMAT brvFormatFromFileName(const char *path)
{
    static std::mutex lookup;
    std::lock_guard<std::mutex> hold(lookup);
    return FreeImage_GetFIFFromFilename(path);
}
