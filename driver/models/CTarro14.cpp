// CTarro14: feature list and rule record.
#include "CTarro14.h"

// Supplies CTarro14's feature list and rule record to CTarro01's protected constructor. The record
// matches CTarro08's except for its first field and its BilinearAlways scaling choice.
const Device_Features CTarro14::Features[] = {DF(9), DF(17), DF(10), DF(11), DF(13), DF(26), DF(29), DF(15), DF(30), DF(16), DF(20), DF(31), DeviceFeaturesEnd};

namespace {
// Same five values as CTarro08's table, indexed by colour filter, with the last entry used for any
// other filter.
const int32_t kLeadingEdgeByFilter[5] = {48, -24, 0, 24, -24};
const SensorEdgeRules kRules = {true, true, kLeadingEdgeByFilter, true, true, false, CSideListScanner::BilinearAlways,
                                CTarro01::fCutTopDefault};
}

CTarro14::CTarro14() : CTarro14(Features) {}

CTarro14::CTarro14(const Device_Features* list) : CTarro01(list, kRules) {}

CScanner* CTarro14::Create() { return new CTarro14(); }
