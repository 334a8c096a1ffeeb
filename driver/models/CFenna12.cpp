// CFenna12: feature list, constructor values and gamma presets.
#include "CFenna12.h"

#include "SpecialGamma.h"

const Device_Features Fenna12Features[] = {DF(9), DF(10), DF(11), DF(13), DF(16), DF(17), DF(30), DF(20),
                                           DF(37), DF(38), DF(49), DF(50), DF(61), DF(39), DeviceFeaturesEnd};

CFenna12::CFenna12() : CFenna12(Fenna12Features) {}

// InitializeVariables runs only once CTarro28 has finished constructing, so its values override
// the base's; the default constructor reaches it by delegating here with Fenna12Features.
CFenna12::CFenna12(const Device_Features* list) : CTarro28(list) { InitializeVariables(); }

CScanner* CFenna12::Create() { return new CFenna12(); }

void CFenna12::InitializeVariables()
{
    dwTransferSize = 0x40000;
    blQualityMode = true;
    bR2EOPStyle = 0;
    dwDuplexMode = 3;
}

void CFenna12::AdjustSendingGammaTable(unsigned char* table, unsigned char, tagScanParameter* parameter)
{
    AdjustWithSpecialGamma(Fenna12GammaSet, table, parameter);
}
