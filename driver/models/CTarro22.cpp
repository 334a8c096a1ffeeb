// CTarro22: feature list, constructor values and its variant of the base class's rules.
#include "CTarro22.h"

#include "ProfileResolutionRules.h"

const Device_Features Tarro22Features[] = {DF(7), DF(9), DF(10), DF(11), DF(13),
                                           DF(14), DF(16), DF(17), DF(18), DeviceFeaturesEnd};

CTarro22::CTarro22() : CTarro22(Tarro22Features) {}

CTarro22::CTarro22(const Device_Features* list) : CScanner(list)
{
    dwTransferSize = 0x80000;
    blQualityMode = true;
    bR2EOPStyle = 0;
}

CScanner* CTarro22::Create() { return new CTarro22(); }

// This model scales also when the recounted pixels equal the caller's count.
void CTarro22::InitializeNewScanParameter()
{
    RunBaseScanParameterRules(BackgroundLinesAnyMethodAnyMode, true, FeederLengthNever);
}

void CTarro22::ApplyResolutionRules(bool& recompute)
{
    const tagScanParameter& p = NewScanParameter;
    if (!ApplyResolution200Rule(*this, recompute) && (p.XRes < 75 || p.YRes < 75))
        ApplyResolutionFloor(recompute);
    if (p.ScanMode == 1 && GetFeature(DF(31))) {
        ResetScanModeToGray8();
        recompute = true;
    }
}
