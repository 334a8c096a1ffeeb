// The driver's shared state and the status setters.
#include "DriverState.h"

#include "IoObject.h"

IoObject* pIo = nullptr;
CScanner* pScanner = nullptr;
VL_InquiryData InquiryData;
NVMDATA NvmScanner;
uint8_t bAccessoriyState[8];
uint8_t bEndorserStatus = 0;
void** ppUltraSonicConcernAreaParameterArray = nullptr;
uint8_t bUltraSonicSensorCount = 0;
uint16_t wTuneScanLength[4] = {0, 0, 0, 0};
uint16_t wTuneScanDirection[4] = {0, 0, 0, 0};
uint8_t bGammaTable[8][256];

namespace {
// The tables are the identity from the library's load, as InitializeDriver leaves them, so
// a scanner opened before any InitializeDriver scans with the same tables.
const bool gblGammaIdentityAtLoad = [] {
    for (auto& table : bGammaTable)
        for (unsigned i = 0; i < 256; ++i)
            table[i] = (uint8_t)i;
    return true;
}();
}

thread_local uint32_t dwStatus = 0;
thread_local uint32_t dwStatusLong = 0;
thread_local uint32_t dwMessageStatus = 0;
thread_local uint32_t dwMessageStatusLong = 0;

std::mutex& NvmScannerLock()
{
    static std::mutex record;
    return record;
}

void SetDriverStatus(uint32_t shortStatus, uint32_t longStatus)
{
    dwStatus = shortStatus;
    dwStatusLong = longStatus;
}

void SetDriverStatusFromIo()
{
    if (pIo)
        SetDriverStatus(pIo->GetStatus(), pIo->GetLongStatus());
}

bool RequireDevice()
{
    if (pIo && pScanner)
        return true;
    SetDriverStatus(129, 2019);
    return false;
}
