// Sense data mapping of the command object: turns the scanner's sense bytes into the
// command's long status and keeps the information fields the image path needs.
#include <cstring>

#include "IoObject.h"
#include "VlDrvByteOrder.h"
#include "dbg.h"

namespace {
// Maps the sense key (low nibble of sense byte 2) to a long status. Key 0 gives 2999, and any key
// not listed gives 0, which ProcessSense treats as success.
uint32_t StatusForSenseKey(unsigned key)
{
    switch (key) {
    case 0:
        return 2999;
    case 2:
        return 2009;
    case 3:
    case 4:
    case 6:
    case 9:
        return 2004;
    case 5:
        return 2005;
    case 11:
        return 2010;
    default:
        return 0;
    }
}

// The code is ASC in the high byte and ASCQ in the low byte. When nonzero, it replaces the sense
// key's status, and any code not listed gives 2999.
uint32_t StatusForAscAscq(unsigned code, unsigned char jamCode)
{
    switch (code) {
    case 0x1502: return 3001;
    case 0x1503: return 3002;
    case 0x1504: return 2008;
    case 0x1505: return 2036;
    case 0x1A00:
    case 0x2000:
    case 0x2600:
    case 0x2601:
    case 0x2602:
    case 0x2C02: return 2005;
    case 0x4401: return 3003;
    case 0x4402: return 3004;
    case 0x4403: return 2024;
    case 0x4404: return 2037;
    case 0x6000: return 2007;
    case 0x6001: return 3005;
    case 0x6002: return 3006;
    case 0x6003: return 3010;
    case 0x6200: return 2021;
    // A nonzero jam code from sense byte 3 is added to 3300, so jam code 5 gives 3305. Zero gives
    // 2013.
    case 0x8001: return jamCode ? 3300u + jamCode : 2013u;
    case 0x8002: return 2014;
    case 0x8003: return 2015;
    case 0x8004: return 2022;
    case 0x8005: return 3101;
    case 0x8007: return 196;
    case 0x8009: return 2013;
    case 0x800A: return 64001;
    case 0x800B: return 64002;
    case 0x800C: return 64003;
    case 0x800D: return 3201;
    case 0x800E: return 3202;
    case 0x800F: return 3203;
    case 0x8010: return 3204;
    case 0x8011: return 3205;
    case 0x8012: return 3206;
    case 0x8013: return 3207;
    case 0x8015: return 2027;
    case 0x8016: return 3500;
    case 0x8017: return 3501;
    case 0x8018: return 3502;
    case 0x8019: return 3503;
    case 0x801A: return 3504;
    case 0x801C: return 2033;
    case 0x801D: return 3211;
    case 0x801F: return 3212;
    case 0x9000:
    case 0xA001: return 2001;
    case 0x9001: return 3012;
    default: return 2999;
    }
}
}

bool IoObject::ProcessSense()
{
    DbgPrintf(1, "=>IoObject::ProcessSense() ");
    // Only response codes 0x70 and 0x7F (top bit masked) are decoded. Any other code becomes the
    // status itself, so 0x71 gives 113 and the command fails, while 0 gives status 0 and success.
    unsigned response = bSense[0] & 0x7F;
    uint32_t status = response;
    unsigned ascAscq = ((unsigned)bSense[12] << 8) | bSense[13];
    if (response == 0x70 || response == 0x7F) {
        status = StatusForSenseKey(bSense[2] & 0x0F);
        if (ascAscq != 0)
            status = StatusForAscAscq(ascAscq, bSense[3]);
    }
    SetLongStatus(status);
    // A success clears the information fields, so later reads never see values left by an earlier
    // failure.
    if (status == 0) {
        dwSenseInformation = 0;
        std::memset(dwSenseExtension, 0, sizeof dwSenseExtension);
    } else {
        // Information comes from bytes 3-6 in device byte order. The first two extension words are
        // 24-bit big-endian values from bytes 22-24 and 25-27, and the last comes from bytes
        // 28-31, the end of the 32-byte buffer.
        dwSenseInformation = DeviceDWordAt(bSense + 3);
        dwSenseExtension[0] = ((uint32_t)bSense[22] << 16) | ((uint32_t)bSense[23] << 8) | bSense[24];
        dwSenseExtension[1] = ((uint32_t)bSense[25] << 16) | ((uint32_t)bSense[26] << 8) | bSense[27];
        dwSenseExtension[2] = DeviceDWordAt(bSense + 28);
    }
    DbgPrintf(1, "Sense data -- ASC & ASCQ=%x sense errorcode=%d long-error=%i", ascAscq, bSense[0], (int)status);
    DbgPrintf(1, "<=IoObject::ProcessSense() Ret=%d", status == 0);
    return status == 0;
}
