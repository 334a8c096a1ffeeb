// CTarro03: feature list, constructor values, the resolution step of its rules and its
// per-side stage lists on the base cut counts.
#include "CTarro03.h"

// Gives CTarro03 its constructor values and rule steps on top of CSideListScanner. The duplex mode
// comes from DuplexModeOfDeviceJpeg and the resolutions from ApplyNativeResolutions.
// InitializeImageVariables gives both sides the same cut counts and then builds the two stage
// lists.
const Device_Features CTarro03Features[] = {DF(9),  DF(17), DF(10), DF(11), DF(13),
                                            DF(26), DF(30), DF(16), DF(20), DF(31), DeviceFeaturesEnd};

CTarro03::CTarro03() : CTarro03(CTarro03Features) {}

// InitializeVariables runs after the CSideListScanner constructor, so its values replace any the
// base set.
CTarro03::CTarro03(const Device_Features* list) : CSideListScanner(list) { InitializeVariables(); }

CScanner* CTarro03::Create() { return new CTarro03(); }

void CTarro03::InitializeVariables()
{
    dwTransferSize = 0x10000;
    blQualityMode = true;
    bR2EOPStyle = 0;
    dwDuplexMode = 0;
}

uint32_t CTarro03::GetDuplexMode(tagScanParameter* parameter)
{
    return DuplexModeOfDeviceJpeg(parameter);
}

void CTarro03::ApplyResolutionRules(bool& recompute)
{
    ApplyNativeResolutions(recompute);
}

void CTarro03::InitializeNewScanParameter()
{
    // Both are cleared before the base rules run, so a value left from the previous scan cannot
    // carry into this one.
    blBilevelAsGray = false;
    dwTopCutCount = 0;
    CScanner::InitializeNewScanParameter();
}

void CTarro03::InitializeImageVariables()
{
    // Front and rear get identical counts. The default style means bilinear always, no line
    // difference and no decoded device JPEG, so device JPEG lines get neither cut nor scaling.
    FrontCut = RearCut = {dwLeftCutCount, dwRightCutCount, dwTopCutCount};
    BuildSideStageLists(SideListStyle());
}
