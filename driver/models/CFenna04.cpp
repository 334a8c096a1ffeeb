// CFenna04: feature list, construction, transfer sizes and gamma presets.
#include "CFenna04.h"

#include "SpecialGamma.h"

const Device_Features Fenna04Features[] = {DF(9), DF(10), DF(11), DF(13), DF(30), DF(16), DF(17), DF(31), DF(20),
                                           DF(37), DF(38), DF(40), DeviceFeaturesEnd};

namespace {
const SpecialGammaPreset kFenna04Presets[] = {
    {GammaBilevel, 1, 1.0, 0, 0, 255, 0},
    {GammaBilevel, 2, 1.0, 0, 0, 255, 0},
    {GammaBilevel, 3, 1.0, 0, 0, 255, 0},
    {GammaGray, 1, 1.0, 31, 0, 105, 0},
    {GammaGray, 2, 1.0, 21, 0, 71, 0},
    {GammaGray, 3, 1.0, 15, 0, 75, 0},
};
const SpecialGammaSet kFenna04Gamma = {kFenna04Presets, sizeof kFenna04Presets / sizeof kFenna04Presets[0]};
}

// Delegates so that the feature list is the only difference between the two constructors.
CFenna04::CFenna04() : CFenna04(Fenna04Features) {}

CFenna04::CFenna04(const Device_Features* list) : CTarro25(list) { InitializeVariables(); }

CFenna04::~CFenna04() = default;

CScanner* CFenna04::Create() { return new CFenna04(); }

// Runs after the CTarro25 constructor has finished, so these values replace whatever the base set;
// the last two repeat the in-class initializers.
void CFenna04::InitializeVariables()
{
    dwTransferSize = 0x300000;
    blQualityMode = false;
    bR2EOPStyle = 0;
    dwDuplexMode = 3;
    dwFenna04DebugTransferSize = 0;
    dwJpegTransferSize = 0x20000;
}

// Scan modes 7 to 11 always read in 0x20000-byte pieces; any other mode hands TransferSizeFor the
// debug size when it is nonzero, else dwTransferSize. With the debug size at 0, as
// InitializeVariables leaves it, mode 4 passes 0x300000.
uint32_t CFenna04::GetTransferSize()
{
    const unsigned mode = NewScanParameter.ScanMode;
    if (mode >= 7 && mode <= 11)
        return dwJpegTransferSize;
    return TransferSizeFor(dwFenna04DebugTransferSize ? dwFenna04DebugTransferSize : dwTransferSize);
}

void CFenna04::AdjustSendingGammaTable(unsigned char* table, unsigned char, tagScanParameter* parameter)
{
    AdjustWithSpecialGamma(kFenna04Gamma, table, parameter);
}
