// Background raster of feeder jobs: the few lines of the backing plate per side, obtained by
// a scan of their own or read from the device on the I/O thread at job start, the padding
// values derived from them (or from the gamma tables), and the caller's copy of the raster.
#ifndef VLAPI_BACKGROUND_H
#define VLAPI_BACKGROUND_H

#include <cstdint>

// The raster: the front side, followed by the rear side for a duplex caller (method 4).
extern uint8_t* pBackgroundFront;
extern uint8_t* pBackgroundRear;
extern uint32_t dwBackgroundSizeOneSide;
extern uint32_t dwBackgroundPixels;
// The caller's XRes, ScanMode, ScanMethod and byBackgroundLines of the raster; -1 for none.
extern int32_t dwBackgroundResolution;
extern int32_t dwBackgroundMode;
extern int32_t dwBackgroundMethod;
extern int32_t dwBackgroundLines;
extern bool blBackgroundHaveError;
// The status pair of the job's background run: 0/0 when it succeeded or the job made none
// (StartJob clears it); the failing command's pair, 127/2006 when an allocation failed and
// the raster is gone, or the job's failure when the I/O thread failed before its background.
extern uint32_t dwBackgroundRunStatus;
extern uint32_t dwBackgroundRunStatusLong;
// Under mutexBackgroundVars: the raster of this job is complete; a caller waits for it.
extern bool blIsBackgroundComplete;
extern bool blAPWaitingBackground;
// End-of-page padding bytes: 0..2 front channels, 3..5 rear channels.
extern uint8_t bPaddingValues[6];

// On the I/O thread at the start of a feeder job. Both return 1: a failure leaves a zeroed
// raster and blBackgroundHaveError, and the job goes on.
int ScanBackgroundToBuffer();
int GetBackgroundToBuffer();
int CountingPaddingValues();
// Frees the raster and forgets its keys (TerminateDriver).
void DoClearBackground();
// The job's background is over (read, or none to read); a waiting caller goes on.
void MarkBackgroundComplete();
// The I/O thread failed before the job's background was complete: the background is over
// with the job's failure pair, which the caller's copy then reports.
void EndBackgroundWithFailure(uint32_t shortStatus, uint32_t longStatus);
// Wakes a caller waiting for the background, so that it sees why it should stop waiting
// (the caller keeps the driver's locks alive).
void WakeBackgroundWaiter();

#endif
