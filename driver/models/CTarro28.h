// CTarro28: the CTarro27 rules with a rear image list of its own, whose CIS stage has the
// rear side's start and mirroring.
#ifndef CTARRO28_H
#define CTARRO28_H

#include "CTarro27.h"

extern const Device_Features Tarro28Features[];

class CTarro28 : public CTarro27 {
public:
    CTarro28();
    explicit CTarro28(const Device_Features* list);
    static CScanner* Create();

    void GetImageProcessVariable(unsigned type, unsigned* count, CImageProcess_InitializeParameter** list) override;
    void InitializeImageVariables() override;

    uint32_t dwRearImageStageCount = 0;
    CImageProcess_InitializeParameter RearImageStageList[StageListSize];
    CImageProcess_Hask02RgbCisPackParameter RearCisPack;

protected:
    void PlaceCisWindow(CImageProcess_Hask02RgbCisPackParameter& front,
                        CImageProcess_Hask02RgbCisPackParameter* rear) override;

private:
    void InitializeVariables();
};

#endif
