// Saving a FreeImage bitmap so that every failed write is seen: FreeImage_Save ignores the
// result of closing its file, so data still in the stream's buffer can be lost on a full disk
// while the save reports success. The error number of the first failure is kept for the message.
#pragma once

#include <FreeImage.h>

// Saves the bitmap in the format to the path; false when any write, flush or the close failed,
// with the error number in *err (0 when FreeImage itself gave up without a system error).
bool brvSaveBitmapChecked(FREE_IMAGE_FORMAT fif, FIBITMAP *bitmap, const char *path, int flags,
                          int *err);
