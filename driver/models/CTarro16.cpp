// CTarro16: feature list and constructor values.
#include "CTarro16.h"

// CTarro16 is CScanner with this feature list and constructor values: 0x80000-byte transfers,
// blQualityMode on and bR2EOPStyle 0. Its list is CTarro10's without DF(8).
const Device_Features Tarro16Features[] = {DF(1), DF(2), DF(3), DF(4), DF(6), DF(9), DF(10), DF(11),
                                           DF(13), DF(14), DF(16), DF(17), DF(18), DF(24), DF(33), DeviceFeaturesEnd};

CTarro16::CTarro16() : CTarro16(Tarro16Features) {}

CTarro16::CTarro16(const Device_Features* list) : CScanner(list)
{
    dwTransferSize = 0x80000;
    blQualityMode = true;
    bR2EOPStyle = 0;
}

CScanner* CTarro16::Create() { return new CTarro16(); }
