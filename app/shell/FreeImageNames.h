// The FreeImage format a file name's extension names, safe to ask from any thread: FreeImage
// splits its extension lists with strtok, whose state the whole process shares, so the page
// saver, the export and the viewer asking at once could read each other's freed lists.
#pragma once

#include <FreeImage.h>

// FreeImage_GetFIFFromFilename, one caller at a time.
FREE_IMAGE_FORMAT brvFormatFromFileName(const char *path);
