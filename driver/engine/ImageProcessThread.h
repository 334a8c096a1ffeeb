// The image-processing thread of a scan job: runs the staged image processor over every data
// packet of the front side and, in duplex jobs, of the rear side.
#ifndef IMAGEPROCESSTHREAD_H
#define IMAGEPROCESSTHREAD_H

void* ImageProcesingThread(void* argument);
void ImageProcessingThread_Simplex();
void ImageProcessingThread_Duplex();

#endif
