// Byte order conversion of device values and the small arithmetic helpers shared by the
// model profiles and calibration.
#include "VlDrvByteOrder.h"

#include <cstring>

unsigned short DeviceToHostWORD(unsigned short value)
{
    // Swaps the two bytes, so 0x1234 becomes 0x3412; the shift left happens in int and the cast
    // drops the bits above 16.
    return (unsigned short)((value >> 8) | (value << 8));
}

unsigned int DeviceToHostDWORD(unsigned int value)
{
    return __builtin_bswap32(value);
}

unsigned short DeviceToHostWORDPtr(unsigned short* value)
{
    *value = DeviceToHostWORD(*value);
    return *value;
}

unsigned int DeviceToHostDWORDPtr(unsigned int* value)
{
    *value = DeviceToHostDWORD(*value);
    return *value;
}

// Goes through a byte buffer, so value needs no alignment; bytes 01 02 … 08 become
// 0x0102030405060708, which is stored back in host order.
unsigned long long DeviceToHostQWORDPtr(void* value)
{
    unsigned char bytes[8];
    std::memcpy(bytes, value, 8);
    unsigned long long result = 0;
    for (unsigned char b : bytes)
        result = (result << 8) | b;
    std::memcpy(value, &result, 8);
    return result;
}

unsigned int GetGCD(unsigned int a, unsigned int b)
{
    while (b != 0) {
        unsigned int r = a % b;
        a = b;
        b = r;
    }
    return a;
}

unsigned int GetLCM(unsigned int a, unsigned int b)
{
    unsigned int g = GetGCD(a, b);
    if (g == 0)
        return 0;
    // Dividing first keeps the product small: 4 and 6 give g=2, then 6*2=12.
    return b * (a / g);
}

unsigned short BubbleSort(unsigned short* samples, unsigned char n)
{
    // t=(n-1)/3 values go to the front, first the h=t/2 smallest and then the t-h largest of
    // samples[0..n-2], and samples[t..n-1] are averaged; n=10 gives t=3 and h=1, a mean of seven
    // values.
    int t = (n - 1) / 3;
    int h = t / 2;
    for (int i = 0; i < h; ++i)
        for (int j = i + 1; j <= n - 2; ++j)
            if (samples[j] < samples[i]) {
                unsigned short s = samples[i];
                samples[i] = samples[j];
                samples[j] = s;
            }
    for (int i = h; i < t; ++i)
        for (int j = i + 1; j <= n - 2; ++j)
            if (samples[j] > samples[i]) {
                unsigned short s = samples[i];
                samples[i] = samples[j];
                samples[j] = s;
            }
    // For n=0, t truncates to 0, so 0 is returned rather than dividing by zero.
    if (t >= n)
        return 0;
    unsigned int sum = 0;
    for (int i = t; i < n; ++i)
        sum += samples[i];
    return (unsigned short)(sum / (unsigned int)(n - t));
}
