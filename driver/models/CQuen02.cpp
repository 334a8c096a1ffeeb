// CQuen02: feature list and padding side.
#include "CQuen02.h"

const Device_Features CQuen02Features[] = {DF(9), DF(17), DF(10), DF(11), DF(13), DF(26), DF(30), DF(16), DF(20), DF(31), DF(29), DF(66), DeviceFeaturesEnd};

CQuen02::CQuen02() : CQuen02(CQuen02Features) {}

// Holds the same feature set as CQuen01 in a different order. This true, against CQuen01's false,
// is the only other difference.
CQuen02::CQuen02(const Device_Features* list) : CDeviceJpegScanner(list, true) {}

CScanner* CQuen02::Create() { return new CQuen02(); }
