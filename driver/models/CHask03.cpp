// CHask03: feature list and constructor values.
#include "CHask03.h"

const Device_Features Hask03Features[] = {DF(10), DF(11), DF(13), DF(17), DeviceFeaturesEnd};

CHask03::CHask03() : CHask03(Hask03Features) {}

// Derives straight from CScanner, so only these values differ from the base: 0x1000000-byte
// transfers and quality mode on.
CHask03::CHask03(const Device_Features* list) : CScanner(list)
{
    dwTransferSize = 0x1000000;
    blQualityMode = true;
    bR2EOPStyle = 0;
}

CScanner* CHask03::Create() { return new CHask03(); }
