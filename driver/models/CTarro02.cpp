// CTarro02: feature list.
#include "CTarro02.h"

// CTarro02 keeps every CTarro01 rule, including kTarro01Rules. It differs only by this list, which
// has the same entries as CSorv01's.
const Device_Features Tarro02Features[] = {DF(9),  DF(17), DF(10), DF(11), DF(13), DF(26), DF(29),
                                           DF(15), DF(30), DF(16), DF(20), DF(31), DeviceFeaturesEnd};

CTarro02::CTarro02() : CTarro02(Tarro02Features) {}

CTarro02::CTarro02(const Device_Features* list) : CTarro01(list) {}

CScanner* CTarro02::Create() { return new CTarro02(); }
