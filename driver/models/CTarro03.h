// CTarro03: a duplex model with the base scan-parameter rules and its own native
// resolutions (200, 300 and 600 dpi, bilevel scanned as gray), whose cut counts feed the
// per-side stage lists of CSideListScanner.
#ifndef CTARRO03_H
#define CTARRO03_H

#include "CSideListScanner.h"

extern const Device_Features CTarro03Features[];

class CTarro03 : public CSideListScanner {
public:
    CTarro03();
    explicit CTarro03(const Device_Features* list);
    static CScanner* Create();

    uint32_t GetDuplexMode(tagScanParameter* parameter) override;
    void InitializeNewScanParameter() override;
    void InitializeImageVariables() override;

protected:
    void ApplyResolutionRules(bool& recompute) override;

private:
    void InitializeVariables();
};

#endif
