// CTarro26: feature list and rule record.
#include "CTarro26.h"

const Device_Features CTarro26::Features[] = {DF(9), DF(17), DF(10), DF(11), DF(13), DF(26), DF(29), DF(30), DF(16), DF(20), DeviceFeaturesEnd};

namespace {
// The filter corrections of the opposite channel order, by filter 0, 1, 2, 3 and any other.
const int32_t kLeadingEdgeByFilter[5] = {-48, 24, 0, -24, 24};
const SensorEdgeRules kRules = {true, true, kLeadingEdgeByFilter, false, true, true, CSideListScanner::BilinearAlways,
                                CTarro01::fCutTopDefault};
}

CTarro26::CTarro26() : CTarro26(Features) {}

CTarro26::CTarro26(const Device_Features* list) : CTarro01(list, kRules) {}

CScanner* CTarro26::Create() { return new CTarro26(); }
