// CJorra02: feature list and construction.
#include "CJorra02.h"

// The list ends at DeviceFeaturesEnd. Built into a bit set, as CScanner::InitObject does, its
// order and any repeats make no difference.
const Device_Features Jorra02Features[] = {DF(9), DF(10), DF(11), DF(13), DF(30), DF(17), DF(57), DF(20), DF(37),
                                           DF(38), DF(40), DF(56), DF(63), DF(61), DF(65), DeviceFeaturesEnd};

// The header declares nothing beyond this list, so every other behaviour comes from CJorra01.
CJorra02::CJorra02() : CJorra01(Jorra02Features) {}

// A factory that returns a new heap object owned by the caller.
CScanner* CJorra02::Create() { return new CJorra02(); }
