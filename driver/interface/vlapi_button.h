// The per-button definitions, read and written through the tagged values: a u32 size
// (33 per button) and one 33-byte record per button, kept by the device as one 32-byte
// block per button.
#ifndef VLAPI_BUTTON_H
#define VLAPI_BUTTON_H

#include <cstdint>

// Copies at most valueSize bytes of the definitions of every button to value; 1/0.
int ReadButtonDefinitions(uint8_t* value, uint32_t valueSize);
// Sends the definitions in value (valueSize bytes) to the device, one block per record;
// 1/0 with 151/2005 for records past the value, a size that is neither a whole number of
// records nor the device's button count, or a misnumbered record.
int WriteButtonDefinitions(const uint8_t* value, uint32_t valueSize);

#endif
