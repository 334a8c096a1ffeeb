// CTarro17: feature list, constructor values and its variant of the base class's rules.
#include "CTarro17.h"

#include "ProfileResolutionRules.h"

// CTarro17 has CTarro16's feature list and constructor values. It runs the base scan-parameter
// rules with the feeder background lines and FeederLengthAlways, and replaces the resolution step
// with the 200-dpi rule and 75-dpi floors.
const Device_Features Tarro17Features[] = {DF(1), DF(2), DF(3), DF(4), DF(6), DF(9), DF(10), DF(11),
                                           DF(13), DF(14), DF(16), DF(17), DF(18), DF(24), DF(33), DeviceFeaturesEnd};

CTarro17::CTarro17() : CTarro17(Tarro17Features) {}

CTarro17::CTarro17(const Device_Features* list) : CScanner(list)
{
    dwTransferSize = 0x80000;
    blQualityMode = true;
    bR2EOPStyle = 0;
}

CScanner* CTarro17::Create() { return new CTarro17(); }

void CTarro17::InitializeNewScanParameter()
{
    RunBaseScanParameterRules(BackgroundLinesFeeder, false, FeederLengthAlways);
}

void CTarro17::ApplyResolutionRules(bool& recompute)
{
    const tagScanParameter& p = NewScanParameter;
    // The X floor runs only when ApplyResolution200Rule returns false and X is below 75.
    if (!ApplyResolution200Rule(*this, recompute) && p.XRes < 75)
        ApplyResolutionFloor(recompute);
    // Y is checked on its own, so 300 x 50 still reaches the floor. Halftone becomes gray only
    // when Y is at least 75, and the floor may run twice when both axes are low.
    if (p.YRes < 75)
        ApplyResolutionFloor(recompute);
    else
        ApplyHalftoneAsGray(recompute);
    ApplyGrayForBilevelFeature(recompute);
}
