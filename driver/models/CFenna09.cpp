// CFenna09: feature list and constructor values.
#include "CFenna09.h"

const Device_Features Fenna09Features[] = {DF(9), DF(10), DF(11), DF(13), DF(16), DF(17),
                                           DF(20), DF(37), DF(38), DF(36), DeviceFeaturesEnd};

CFenna09::CFenna09() : CFenna09(Fenna09Features) {}

// The assignments run after the CTarro19 constructor and override its values: 0x40000-byte
// transfers, quality mode on, duplex mode 3.
CFenna09::CFenna09(const Device_Features* list) : CTarro19(list)
{
    dwTransferSize = 0x40000;
    blQualityMode = true;
    bR2EOPStyle = 0;
    dwDuplexMode = 3;
}

CScanner* CFenna09::Create() { return new CFenna09(); }
