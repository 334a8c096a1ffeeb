// CTarro08: feature list and rule record.
#include "CTarro08.h"

const Device_Features CTarro08::Features[] = {DF(9), DF(17), DF(10), DF(11), DF(13), DF(26), DF(29), DF(15), DF(30), DF(16), DF(20), DF(31), DeviceFeaturesEnd};

namespace {
// Subtracted from the leading-edge difference by colour filter 0, 1, 2, 3 and any other.
const int32_t kLeadingEdgeByFilter[5] = {48, -24, 0, 24, -24};
const SensorEdgeRules kRules = {false, true, kLeadingEdgeByFilter, true, true, false,
                                CSideListScanner::BilinearUnlessLinesEnlarge, CTarro01::fCutTopDefault};
}

CTarro08::CTarro08() : CTarro08(Features) {}

CTarro08::CTarro08(const Device_Features* list) : CTarro01(list, kRules) {}

CScanner* CTarro08::Create() { return new CTarro08(); }
