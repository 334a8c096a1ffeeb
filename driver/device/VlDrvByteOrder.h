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

// Big-endian stores into device records at any alignment.
inline void PutDeviceWord(uint8_t* p, uint16_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}
inline void PutDeviceDWord(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

// Turns a 16- or 32-bit value between host and device order in place, at any alignment.
inline void SwapWordAt(uint8_t* p)
{
    uint8_t t = p[0];
    p[0] = p[1];
    p[1] = t;
}
inline void SwapDWordAt(uint8_t* p)
{
    uint8_t t = p[0];
    p[0] = p[3];
    p[3] = t;
    t = p[1];
    p[1] = p[2];
    p[2] = t;
}

unsigned int GetGCD(unsigned int a, unsigned int b);
unsigned int GetLCM(unsigned int a, unsigned int b);
unsigned short BubbleSort(unsigned short* samples, unsigned char n);

#endif
