// Constructor values and transfer size of the fixed-transfer models. The configured size is
// read once, so a changed setting takes effect with the next profile object.
#include "CFixedTransferProfile.h"

#include "ProfileDebugConfig.h"

CFixedTransferProfile::CFixedTransferProfile(const Device_Features* list, uint32_t transferSize) : CScanner(list)
{
    dwTransferSize = transferSize;
    blQualityMode = true;
    bR2EOPStyle = 0;
    dwTransferSize = ReadMarloTransferSize(dwTransferSize);
}

uint32_t CFixedTransferProfile::GetTransferSize() { return dwTransferSize; }
