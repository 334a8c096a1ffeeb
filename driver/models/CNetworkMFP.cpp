// CNetworkMFP: feature list and transfer size.
#include "CNetworkMFP.h"

// Numbers not listed here read as false through GetFeature once the list is built into the bit
// set.
const Device_Features NetworkMFPFeatures[] = {DF(8), DF(10), DF(13), DF(42), DF(43), DF(40),
                                              DF(44), DF(45), DF(46), DF(54), DF(55), DeviceFeaturesEnd};

CNetworkMFP::CNetworkMFP() : CNetworkMFP(NetworkMFPFeatures) {}

// Only this list and the 0x10000 transfer size are model-specific. All scan-parameter rules come
// from CFixedTransferProfile.
CNetworkMFP::CNetworkMFP(const Device_Features* list) : CFixedTransferProfile(list, 0x10000) {}

CScanner* CNetworkMFP::Create() { return new CNetworkMFP(); }
