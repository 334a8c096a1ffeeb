// CQuen01: feature list and padding side.
#include "CQuen01.h"

const Device_Features CQuen01Features[] = {DF(9), DF(17), DF(10), DF(11), DF(13), DF(26), DF(30), DF(20), DF(31), DF(29), DF(16), DF(66), DeviceFeaturesEnd};

CQuen01::CQuen01() : CQuen01(CQuen01Features) {}

// Holds the same feature set as CQuen02 in a different order. The only other difference is the
// false passed here instead of true.
CQuen01::CQuen01(const Device_Features* list) : CDeviceJpegScanner(list, false) {}

CScanner* CQuen01::Create() { return new CQuen01(); }
