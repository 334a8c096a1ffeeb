// CTarro11: feature list and constructor values, and the rules in which it differs from its base.
#include "CTarro11.h"

const Device_Features Tarro11Features[] = {
    DF(1), DF(2), DF(3), DF(4), DF(6), DF(9), DF(10), DF(11), DF(13), DF(16),
    DF(17), DF(18), DF(40), DF(20), DF(47), DF(48), DF(24), DF(33), DeviceFeaturesEnd};

CTarro11::CTarro11() : CTarro11(Tarro11Features) {}

CTarro11::CTarro11(const Device_Features* list) : CScanner(list)
{
    dwTransferSize = 0x80000;
    blQualityMode = true;
    bR2EOPStyle = 0;
}

CScanner* CTarro11::Create() { return new CTarro11(); }

uint32_t CTarro11::GetEndorserErrorCancelLevel() { return 3; }
