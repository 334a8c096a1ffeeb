// The decoding thread of a device-JPEG job whose profile asks the driver for raw lines: each
// page's JPEG stream is gathered from the I/O pipe and passed on as whole device lines, so
// the image stages and the read-out see the same lines as in an uncompressed job.
#ifndef JPEGDECODETHREAD_H
#define JPEGDECODETHREAD_H

void* JpegDecodeThread(void* argument);

#endif
