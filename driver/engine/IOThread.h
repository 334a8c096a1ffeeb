// The device I/O thread of a scan job: the only thread that drives the scanner while a job
// runs. It prepares the device, scans page after page and writes every page as packets into
// the job's first pipe, ending after the release-unit packet that ends the job.
#ifndef IOTHREAD_H
#define IOTHREAD_H

void* IOThread(void* argument);

#endif
