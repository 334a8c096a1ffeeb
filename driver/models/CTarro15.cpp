// CTarro15: feature list and constructor values, and the rules in which it differs from its base.
#include "CTarro15.h"

const Device_Features Tarro15Features[] = {DF(7), DF(8), DF(10), DF(13), DF(9), DeviceFeaturesEnd};

CTarro15::CTarro15() : CTarro15(Tarro15Features) {}

CTarro15::CTarro15(const Device_Features* list) : CScanner(list)
{
    dwTransferSize = 0x40000;
    blQualityMode = true;
    bR2EOPStyle = 0;
}

CScanner* CTarro15::Create() { return new CTarro15(); }

void CTarro15::InitializeNewScanParameter()
{
    CScanner::InitializeNewScanParameter();
    NewScanParameter.byPagesThisJob = NewScanParameter.ScanMethod == 4 ? 2 : 1;
}
