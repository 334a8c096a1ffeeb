// CTarro27: the CIS-section model whose flags, side edges and settings tell the flatbed and
// both feeder directions apart, and whose window start follows the scan-length tuning.
#ifndef CTARRO27_H
#define CTARRO27_H

#include "CCisSectionScanner.h"

extern const Device_Features Tarro27Features[];

class CTarro27 : public CCisSectionScanner {
public:
    CTarro27();
    explicit CTarro27(const Device_Features* list);
    static CScanner* Create();

    uint8_t bReverseFlatbed = 1;
    uint8_t bReverseUADFUpward = 0;
    uint8_t bReverseUADFDownward = 0;
    int32_t iSideEdgeFlatbed = 0;
    int32_t iSideEdgeADFFront = 0;
    int32_t iSideEdgeADFRear = 0;
    int32_t iFrontShift = 0;
    int32_t iRearShift = 0;
    int32_t iTuneLength = 0;

protected:
    void ReadCisFlags(bool valid, uint8_t flags) override;
    void ApplyCisSetting(const char* key, const char* value) override;
    void TakeSideEdges(const NVMDATA& record) override;
    void ComputeSideShifts() override;
    void PlaceCisWindow(CImageProcess_Hask02RgbCisPackParameter& front,
                        CImageProcess_Hask02RgbCisPackParameter* rear) override;

private:
    void InitializeVariables();
};

#endif
