// CHask02: the CIS-section model with one mirroring flag and one side shift for every paper
// path, whose window start ignores the scan-length tuning.
#ifndef CHASK02_H
#define CHASK02_H

#include "CCisSectionScanner.h"

extern const Device_Features Hask02Features[];

class CHask02 : public CCisSectionScanner {
public:
    CHask02();
    explicit CHask02(const Device_Features* list);
    static CScanner* Create();

    uint8_t bReverse = 1;
    int32_t iSideEdgeFlatbed = 0;
    int32_t iSideEdgeADFFront = 0;
    int32_t iShift = 0;

protected:
    void ReadCisFlags(bool valid, uint8_t flags) override;
    void ApplyCisSetting(const char* key, const char* value) override;
    void TakeSideEdges(const NVMDATA& record) override;
    void ComputeSideShifts() override;
    void PlaceCisWindow(CImageProcess_Hask02RgbCisPackParameter& front,
                        CImageProcess_Hask02RgbCisPackParameter* rear) override;
};

#endif
