// CTarro19: model profile holding the rules of the registered scanner's lineage: line
// boundary, duplex de-multiplexing, duplex mode and its own scan-parameter rules.
#ifndef CTARRO19_H
#define CTARRO19_H

#include "CScanner.h"

extern const Device_Features Tarro19Features[];

class CTarro19 : public CScanner {
public:
    CTarro19();
    explicit CTarro19(const Device_Features* list);
    static CScanner* Create();

    uint32_t GetLineBoundary() override;
    void GetDeMuxDuplexInformation(unsigned char* unitIsLines, unsigned* count) override;
    uint32_t GetDuplexMode(tagScanParameter* parameter) override;
    uint32_t GetFlashRAMCCDType() override;
    uint32_t GetEndorserErrorCancelLevel() override;
    void InitializeNewScanParameter() override;

protected:
    void ApplyResolutionRules(bool& recompute) override;
    // Steps of the lineage's rules that the variants of its members reuse around their own.
    void ApplyLineageBackgroundLines();
    void ApplyBilevelFloor(bool& recompute);
    void ApplyGrayFloor(bool& recompute, unsigned highestMode);
    void RecountPixelsRoundedDown(uint32_t pixelBoundary);
    // Resolution rules that several members share in place of the lineage's own.
    void ApplyEveryModeFloors(bool& recompute, bool halftoneByFeature31Only);
    void ApplyInquiryResolutionCap(bool& recompute);
    void FinishScanParameterRules();

private:
    void InitializeVariables();
};

#endif
