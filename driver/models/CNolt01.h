// CNolt01: a member of the CTarro19 lineage whose device scans one side at a time in duplex.
#ifndef CNOLT01_H
#define CNOLT01_H

#include "CTarro19.h"

extern const Device_Features Nolt01Features[];

class CNolt01 : public CTarro19 {
public:
    CNolt01();
    explicit CNolt01(const Device_Features* list);
    static CScanner* Create();

    uint32_t GetDuplexMode(tagScanParameter* parameter) override;

protected:
    void ApplyResolutionRules(bool& recompute) override;
};

#endif
