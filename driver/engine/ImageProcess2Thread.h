// The second image thread of a device-JPEG job: gathers each page's JPEG data and passes the
// page on as one JFIF file.
#ifndef IMAGEPROCESS2THREAD_H
#define IMAGEPROCESS2THREAD_H

void* ImageProcess2Thread(void* argument);
void ImageProcess2Thread_Simplex();

#endif
