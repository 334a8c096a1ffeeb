// CTarro23: feature list and construction.
#include "CTarro23.h"

const Device_Features Tarro23Features[] = {DF(9), DF(10), DF(11), DF(13), DF(30), DF(17), DF(36), DF(31), DF(20),
                                           DF(37), DF(38), DF(40), DF(61), DeviceFeaturesEnd};

// Builds a CTarro24 on its own list, which adds DF(36) and DF(61), so it shares CTarro24's
// class-wide colour input data types and rules.
CTarro23::CTarro23() : CTarro24(Tarro23Features) {}

CScanner* CTarro23::Create() { return new CTarro23(); }
