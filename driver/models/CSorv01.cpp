// CSorv01: feature list and rule record.
#include "CSorv01.h"

// Supplies CSorv01's feature list and sensor-edge rule record. The list-taking constructor passes
// both to CSensorEdgeScanner, and the default constructor and Create use this list.
const Device_Features Sorv01Features[] = {DF(9),  DF(17), DF(10), DF(11), DF(13), DF(26), DF(29),
                                          DF(15), DF(30), DF(16), DF(20), DF(31), DeviceFeaturesEnd};

namespace {
// Same values as CTarro01's record except the first field, which is false here.
const SensorEdgeRules kSorv01Rules = {false, false, nullptr, true, false, false, CSideListScanner::BilinearAlways,
                                      CSorv01::fCutTopDefault};
}

CSorv01::CSorv01() : CSorv01(Sorv01Features) {}

CSorv01::CSorv01(const Device_Features* list) : CSensorEdgeScanner(list, kSorv01Rules) {}

CScanner* CSorv01::Create() { return new CSorv01(); }
