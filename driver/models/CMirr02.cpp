// CMirr02: feature list and transfer size.
#include "CMirr02.h"

const Device_Features Mirr02Features[] = {DF(8), DF(10), DF(13), DF(42), DF(43), DF(40), DF(44),
                                          DF(45), DF(46), DF(54), DF(59), DF(60), DeviceFeaturesEnd};

CMirr02::CMirr02() : CMirr02(Mirr02Features) {}

// The list matches Mirr01Features without DF(9). False keeps gray requests in gray, and 0x200000
// replaces CMirr01's 0x10000 transfer size.
CMirr02::CMirr02(const Device_Features* list) : CMirr01(list, 0x200000, false) {}

CScanner* CMirr02::Create() { return new CMirr02(); }
