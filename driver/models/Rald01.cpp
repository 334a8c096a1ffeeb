// Rald01: feature list and rule record.
#include "Rald01.h"

// Feature list passed through the delegating constructor.
const Device_Features Rald01Features[] = {DF(9),  DF(17), DF(10), DF(11), DF(13), DF(23), DF(27), DF(29),
                                          DF(15), DF(30), DF(16), DF(20), DF(25), DF(31), DeviceFeaturesEnd};

namespace {
// Against CTarro26's record every flag is reversed and no leading-edge filter table is given; the
// bilinear choice and CTarro01's top cut default are the same.
const SensorEdgeRules kRald01Rules = {false, false, nullptr, true, false, false, CSideListScanner::BilinearAlways,
                                      CTarro01::fCutTopDefault};
}

Rald01::Rald01() : Rald01(Rald01Features) {}

// All behaviour beyond this record comes from CTarro01.
Rald01::Rald01(const Device_Features* list) : CTarro01(list, kRald01Rules) {}

CScanner* Rald01::Create() { return new Rald01(); }
