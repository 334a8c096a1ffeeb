// CLumo01: feature list and rule record.
#include "CLumo01.h"

// A public static list that the default constructor forwards. A subclass can pass its own list
// through the second constructor and keep kRules.
const Device_Features CLumo01::Features[] = {DF(9), DF(17), DF(10), DF(11), DF(13), DF(26), DF(29), DF(15), DF(30), DF(16), DF(20), DF(31), DeviceFeaturesEnd};

namespace {
// Five signed entries indexed by filter number. They reach CTarro01 only through kRules.
const int32_t kLeadingEdgeByFilter[5] = {48, -24, 0, 24, -24};
// Every CLumo01 gets this one record, because both constructors end in CTarro01(list, kRules).
const SensorEdgeRules kRules = {false, true, kLeadingEdgeByFilter, true, true, false,
                                CSideListScanner::BilinearUnlessEnlarged, CTarro01::fCutTopDefault};
}

CLumo01::CLumo01() : CLumo01(Features) {}

CLumo01::CLumo01(const Device_Features* list) : CTarro01(list, kRules) {}

CScanner* CLumo01::Create() { return new CLumo01(); }
