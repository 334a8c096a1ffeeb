// CTarro01: feature list and rule record of the lineage's root.
#include "CTarro01.h"

// Supplies CTarro01's feature list and sensor-edge rule record. The public constructors pass both
// to CSensorEdgeScanner, and the protected constructor lets a derived model keep CTarro01 as its
// base while giving a rule record of its own.
const Device_Features Tarro01Features[] = {DF(9),  DF(17), DF(10), DF(11), DF(13), DF(23), DF(27), DF(29),
                                           DF(15), DF(30), DF(16), DF(20), DF(25), DF(31), DeviceFeaturesEnd};

namespace {
// Its values differ from CSorv01's record only in the first field.
const SensorEdgeRules kTarro01Rules = {true,  false, nullptr, true, false, false, CSideListScanner::BilinearAlways,
                                       CTarro01::fCutTopDefault};
}

CTarro01::CTarro01() : CTarro01(Tarro01Features) {}

CTarro01::CTarro01(const Device_Features* list) : CSensorEdgeScanner(list, kTarro01Rules) {}

CTarro01::CTarro01(const Device_Features* list, const SensorEdgeRules& rules) : CSensorEdgeScanner(list, rules) {}

CScanner* CTarro01::Create() { return new CTarro01(); }
