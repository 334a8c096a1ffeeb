// CFenna11: a member of the CTarro19 lineage capped at the inquiry's maximum resolutions,
// with the special gamma of filtered scans and stage lists of its own for the rear side,
// whose software gamma takes the rear gamma tables.
#ifndef CFENNA11_H
#define CFENNA11_H

#include "CTarro19.h"

extern const Device_Features Fenna11Features[];

class CFenna11 : public CTarro19 {
public:
    CFenna11();
    explicit CFenna11(const Device_Features* list);
    static CScanner* Create();

    void GetImageProcessVariable(unsigned type, unsigned* count, CImageProcess_InitializeParameter** list) override;
    void AdjustSendingGammaTable(unsigned char* table, unsigned char channel, tagScanParameter* parameter) override;
    void InitializeImageVariables() override;
    void InitializeBackgroundVariables() override;

    uint32_t dwRearImageStageCount = 0;
    CImageProcess_InitializeParameter RearImageStageList[StageListSize];
    uint32_t dwRearBackgroundStageCount = 0;
    CImageProcess_InitializeParameter RearBackgroundStageList[StageListSize];
    CImageProcess_SWGammaParameter RearImageGamma;
    CImageProcess_SWGammaParameter BackgroundGamma;
    CImageProcess_SWGammaParameter RearBackgroundGamma;

protected:
    void ApplyResolutionRules(bool& recompute) override;
};

#endif
