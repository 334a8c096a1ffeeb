// CNetworkMFP: a fixed-transfer model on the base class's scan-parameter rules.
#ifndef CNETWORKMFP_H
#define CNETWORKMFP_H

#include "CFixedTransferProfile.h"

extern const Device_Features NetworkMFPFeatures[];

class CNetworkMFP : public CFixedTransferProfile {
public:
    CNetworkMFP();
    explicit CNetworkMFP(const Device_Features* list);
    static CScanner* Create();
};

#endif
