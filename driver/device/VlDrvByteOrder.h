// Byte order and number helpers of kelvadrv: device values are big-endian, the host is
// little-endian; GCD/LCM and the trimmed mean serve the model profiles and calibration.
#ifndef VLDRVBYTEORDER_H
#define VLDRVBYTEORDER_H

#include <cstdint>

unsigned short DeviceToHostWORD(unsigned short value);
unsigned int DeviceToHostDWORD(unsigned int value);
unsigned short DeviceToHostWORDPtr(unsigned short* value);
unsigned int DeviceToHostDWORDPtr(unsigned int* value);
unsigned long long DeviceToHostQWORDPtr(void* value);

// Reads a big-endian value straight out of a device record at any alignment.
inline unsigned short DeviceWordAt(const unsigned char* p) { return (unsigned short)((p[0] << 8) | p[1]); }
inline unsigned int DeviceDWordAt(const unsigned char* p)
{
    return ((unsigned int)p[0] << 24) | ((unsigned int)p[1] << 16) | ((unsigned int)p[2] << 8) | p[3];
}

unsigned int GetGCD(unsigned int a, unsigned int b);
unsigned int GetLCM(unsigned int a, unsigned int b);
unsigned short BubbleSort(unsigned short* samples, unsigned char n);

#endif
