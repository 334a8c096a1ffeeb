// CTarro03: feature list, constructor values, the resolution step of its rules and its
// per-side stage lists on the base cut counts.
#include "CTarro03.h"

const Device_Features CTarro03Features[] = {DF(9),  DF(17), DF(10), DF(11), DF(13),
                                            DF(26), DF(30), DF(16), DF(20), DF(31), DeviceFeaturesEnd};

CTarro03::CTarro03() : CTarro03(CTarro03Features) {}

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
    return parameter->ScanMode >= 7 && parameter->ScanMode <= 11 ? 5 : 0;
}

void CTarro03::ApplyResolutionRules(bool& recompute)
{
    tagScanParameter& p = NewScanParameter;
    if (p.ScanMode > 4)
        return;
    const unsigned x = p.XRes;
    if (x != 200 && x != 300 && x != 600) {
        p.XRes = p.YRes = x < 200 ? 200 : x < 300 ? 300 : 600;
        blResample = true;
        recompute = true;
    }
    // The halftone pattern number stays: the stages still need it.
    if (p.ScanMode == 0 || p.ScanMode == 1) {
        p.ScanMode = 2;
        p.BitPerPixel = 8;
        blBilevelAsGray = true;
        recompute = true;
    }
}

void CTarro03::InitializeNewScanParameter()
{
    blBilevelAsGray = false;
    dwTopCutCount = 0;
    CScanner::InitializeNewScanParameter();
}

void CTarro03::InitializeImageVariables()
{
    FrontCut = RearCut = {dwLeftCutCount, dwRightCutCount, dwTopCutCount};
    BuildSideStageLists(SideListStyle());
}
