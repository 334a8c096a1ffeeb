// The scanner's NVRAM record as the driver reads and writes it: records travel big-endian,
// the driver keeps them in host order.
#ifndef NVMRECORD_H
#define NVMRECORD_H

#include <cstdint>

#include "kelvadrv.h"

// READ and SEND data type of the scanner's and the endorser's record.
constexpr uint8_t kTypeNvmRead = 0x69;

// Swaps exactly the multi-byte fields of the scanner record; the same walk turns device
// order into host order and back.
void SwapNvm(uint8_t* raw);
// One log line per field of the record, each led by prefix.
void LogNvm(const char* prefix, const NVMDATA* r, bool withScanSpeed);
// The NVRAM record read inside a device transaction the caller already holds.
int ReadNVMDataInTransaction(NVMDATA* record);

#endif
