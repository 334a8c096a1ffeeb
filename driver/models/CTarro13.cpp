// CTarro13: feature list and constructor values, and the rules in which it differs from its base.
#include "CTarro13.h"

const Device_Features Tarro13Features[] = {DF(9), DF(10), DF(11), DF(13), DF(16), DF(17), DF(20),
                                           DF(37), DF(38), DF(50), DF(47), DF(48), DeviceFeaturesEnd};

CTarro13::CTarro13() : CTarro13(Tarro13Features) {}

CTarro13::CTarro13(const Device_Features* list) : CTarro19(list)
{
    dwTransferSize = 0x40000;
    blQualityMode = true;
    bR2EOPStyle = 0;
    dwDuplexMode = 3;
}

CScanner* CTarro13::Create() { return new CTarro13(); }

uint32_t CTarro13::GetEndorserErrorCancelLevel() { return 3; }
