// CFenna01: feature list, constructor values and its gamma presets.
#include "CFenna01.h"

#include "SpecialGamma.h"

const Device_Features CFenna01Features[] = {DF(9),  DF(17), DF(10), DF(11), DF(13),
                                            DF(26), DF(30), DF(16), DF(20), DF(31), DeviceFeaturesEnd};

CFenna01::CFenna01() : CFenna01(CFenna01Features) {}

// InitializeVariables runs after CTarro03's constructor, so its values replace any that
// constructor set.
CFenna01::CFenna01(const Device_Features* list) : CTarro03(list) { InitializeVariables(); }

CFenna01::~CFenna01() = default;

CScanner* CFenna01::Create() { return new CFenna01(); }

void CFenna01::InitializeVariables()
{
    dwTransferSize = 0x10000;
    blQualityMode = true;
    bR2EOPStyle = 0;
    dwDuplexMode = 0;
}

void CFenna01::AdjustSendingGammaTable(unsigned char* table, unsigned char, tagScanParameter* parameter)
{
    // Every gamma table is adjusted from the Fenna01GammaSet presets.
    AdjustWithSpecialGamma(Fenna01GammaSet, table, parameter);
}
