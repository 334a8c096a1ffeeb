// Read-out to the caller: the state with which the caller's thread turns the packets of the
// job's read pipes into the byte stream of each page, and the steps the page and job end use.
// Only the caller's thread touches it, so it is not locked.
#ifndef VLAPI_READSCAN_H
#define VLAPI_READSCAN_H

#include <cstdint>

#include "IoObject.h"
#include "kelvadrv.h"

class CExtPipe;

struct tagReadScanStatus {
    uint32_t dwLeftSize;       // bytes still to deliver from the current packet
    CExtPipe* pFrontPipe;      // source of the front (or only) side
    CExtPipe* pRearPipe;       // source of the rear side of a two-sided transfer, else null
    uint8_t bADFStatus;        // feeder status of the last packet
    uint8_t bEOP;              // the page has ended: the rest of every call is padding
    bool blPageStopped;        // the caller ended the page before the reader met its end
    bool blPageEndMet;         // continuous: the reader met a page end since the page started
    uint32_t dwPreviousType;
    uint32_t dwCurrentType;
    bool blHaveMessage;
    uint32_t dwMessage;
    uint32_t dwMessageLong;
};

// A duplex multifeed of the front page, raised again on the rear page after as many bytes as
// the front page had delivered when it was reported.
struct tagForwardedMultiFeed {
    bool blActive;
    bool blMessage;
    uint64_t qwPosition;
    uint32_t dwCode;
    uint32_t dwCodeLong;
    uint32_t dwRaised;
};

struct tagGetBufferStatus {
    uint32_t dwStage;
    uint32_t dwLastPacketSize;
    uint64_t qwFrontPageBytes;  // bytes of the front page; for a rear page read from memory its size
    tagForwardedMultiFeed Forward;
};

extern tagReadScanStatus ReadScanStatus;
extern tagGetBufferStatus GetBufferStatus;
extern T_MICR_DATA PageMicrData;
extern uint8_t bMicrDataBuffer[80];
extern char szAPRawFileNameFront[64];
extern char szAPRawFileNameRear[64];

// Read-out state at a page start, at a rear page read from memory and at a continuous start.
void ResetReadOutForPage();
void ResetReadOutForRearPage();
void ResetReadOutForContinuous();
// The caller ends the page (StopScan). A page whose end the reader has not met stays stopped
// until the next page starts: the pipes now hold the next page, whose bytes are not its rest.
void StopReadOutPage();
// The same in a continuous job, whose pages come as one stream: a page whose end the reader
// met pads until the next page starts; any other (the page being read, or the next one when
// the reader took nothing since the page started) is read on to its end and dropped, so that
// the next page starts at its own first line. False when a failure came on the way.
bool StopReadOutContinuousPage();
// A continuous job's next page: reads go on with the stream.
void StartReadOutContinuousPage();
// Names the dump files of page number `page` and deletes the front one (the rear one too
// when asked).
void PrepareAPRawFiles(uint32_t page, bool withRear);

bool GetImageToBufferPageScan();
bool GetImageToBufferContinuousScan();
// Discards the unread rest of the current packet.
void ReadScanWithdrawBuffer();
void EOPPadding(uint8_t* buffer, uint32_t length, const uint8_t* values);
// Reads a MICR packet's record and characters from the read pipe and logs them.
bool ReadMicrPacket(CExtPipe* pipe);

#endif
