// CHask04: feature list and constructor values.
#include "CHask04.h"

const Device_Features Hask04Features[] = {DF(9), DF(10), DF(11), DF(13), DF(16), DF(17), DF(20),
                                          DF(37), DF(38), DF(49), DF(50), DF(51), DF(53), DeviceFeaturesEnd};

CHask04::CHask04() : CHask04(Hask04Features) {}

// Overrides the CTarro19 constructor's values afterwards; unlike CHask01, quality mode is off
// here.
CHask04::CHask04(const Device_Features* list) : CTarro19(list)
{
    dwTransferSize = 0x40000;
    blQualityMode = false;
    bR2EOPStyle = 0;
    dwDuplexMode = 3;
}

CScanner* CHask04::Create() { return new CHask04(); }
