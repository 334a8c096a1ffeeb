// CHask01: feature list and constructor values.
#include "CHask01.h"

const Device_Features Hask01Features[] = {DF(9), DF(10), DF(11), DF(13), DF(16), DF(17),
                                          DF(20), DF(37), DF(38), DF(49), DF(50), DeviceFeaturesEnd};

CHask01::CHask01() : CHask01(Hask01Features) {}

// Runs after the CTarro19 constructor and overrides its values: 0x40000-byte transfers, quality
// mode on, duplex mode 3.
CHask01::CHask01(const Device_Features* list) : CTarro19(list)
{
    dwTransferSize = 0x40000;
    blQualityMode = true;
    bR2EOPStyle = 0;
    dwDuplexMode = 3;
}

CScanner* CHask01::Create() { return new CHask01(); }
