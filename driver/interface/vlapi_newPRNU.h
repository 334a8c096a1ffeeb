// Raw sensor data control shared by the raw-data, flash RAM and shading exports: the
// caller's last control record, the last control block and raw data format exchanged with
// the device, and whether the profile uses the newer raw-data path.
#ifndef VLAPI_NEWPRNU_H
#define VLAPI_NEWPRNU_H

#include <cstdint>

#include "kelvadrv.h"

extern bool blUsePRNU;
extern RawDataControl SavedRawDataControl;
// The last control block sent, its first word in device order.
extern uint8_t struControlRawData[16];
extern RawDataFormat struRawDataFormat;
extern RawDataFormat PrnuRawDataFormat;

#endif
