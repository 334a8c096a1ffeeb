// FreeImage saves through a stream whose every write, flush and close is checked (see
// CheckedSave.h).
#include "CheckedSave.h"

#include <cerrno>
#include <cstdio>

namespace {

// The handle FreeImage passes back to every callback: the open file, and the first error number
// seen on it, 0 while none.
struct Stream {
    FILE *file = nullptr;
    int err = 0;
};

// Keeps only the first failure; a failure that left errno at 0 is recorded as EIO, so err is never
// 0 once a failure was noted.
void note(Stream *s)
{
    if (s->err == 0)
        s->err = errno != 0 ? errno : EIO;
}

unsigned DLL_CALLCONV readProc(void *buffer, unsigned size, unsigned count, fi_handle handle)
{
    auto *s = static_cast<Stream *>(handle);
    return static_cast<unsigned>(fread(buffer, size, count, s->file));
}

unsigned DLL_CALLCONV writeProc(void *buffer, unsigned size, unsigned count, fi_handle handle)
{
    auto *s = static_cast<Stream *>(handle);
    // errno is cleared first so that a value left over from an earlier call is not taken as this
    // write's cause.
    errno = 0;
    const size_t written = fwrite(buffer, size, count, s->file);
    if (written != count)
        note(s);
    return static_cast<unsigned>(written);
}

int DLL_CALLCONV seekProc(fi_handle handle, long offset, int origin)
{
    auto *s = static_cast<Stream *>(handle);
    errno = 0;
    const int result = fseek(s->file, offset, origin);
    if (result != 0)
        note(s);
    return result;
}

long DLL_CALLCONV tellProc(fi_handle handle)
{
    return ftell(static_cast<Stream *>(handle)->file);
}

} // namespace

bool brvSaveBitmapChecked(FREE_IMAGE_FORMAT fif, FIBITMAP *bitmap, const char *path, int flags,
                          int *err)
{
    Stream stream;
    // Read and write: the TIFF writer reads back what it wrote.
    stream.file = fopen(path, "w+b");
    if (!stream.file) {
        *err = errno;
        return false;
    }
    FreeImageIO io;
    io.read_proc = readProc;
    io.write_proc = writeProc;
    io.seek_proc = seekProc;
    io.tell_proc = tellProc;
    // FreeImage's own result is not enough: a failed write it ignored still shows in stream.err.
    bool ok = FreeImage_SaveToHandle(fif, bitmap, &io, &stream, flags) && stream.err == 0;
    errno = 0;
    // Buffered bytes reach the file only when flushed, so a full disk may first show up here or at
    // the close below.
    if (fflush(stream.file) != 0 || ferror(stream.file)) {
        note(&stream);
        ok = false;
    }
    errno = 0;
    if (fclose(stream.file) != 0) {
        note(&stream);
        ok = false;
    }
    *err = ok ? 0 : stream.err;
    return ok;
}
