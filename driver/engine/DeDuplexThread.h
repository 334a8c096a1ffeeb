// The de-multiplexing thread of an interleaved duplex job: splits the device's stream of
// alternating front and rear blocks into a front pipe (with the packet headers) and a rear
// pipe (data only).
#ifndef DEDUPLEXTHREAD_H
#define DEDUPLEXTHREAD_H

void* DeDuplexThread(void* argument);

#endif
