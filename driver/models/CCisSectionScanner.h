// CCisSectionScanner: the rules the CIS-section models share. Their contact image sensor is
// read as four sections that the image stages put in order, trim and mirror; for 8-bit gray
// and 24-bit colour the device scans the whole sensor width at 300 or 600 dpi and the CIS
// stage cuts the caller's window out of it. The two branches (CTarro27, CHask02) differ in
// their flags, settings keys, side edges and in where the window starts.
#ifndef CCISSECTIONSCANNER_H
#define CCISSECTIONSCANNER_H

#include "CTarro19.h"

struct NVMDATA;

class CCisSectionScanner : public CTarro19 {
public:
    void InitializeNewScanParameter() override;
    void InitializeImageVariables() override;

    // Full sensor widths in pixels at 300 and 600 dpi.
    uint16_t wCisWidth300 = 0;
    uint16_t wCisWidth600 = 0;
    uint8_t bReorderSection = 1;
    uint8_t bCutSection = 1;
    // Set when the device window covers the whole sensor, so the CIS stage cuts it out.
    bool blCisWindow = false;
    CImageProcess_Hask02RgbCisPackParameter CisPack;

protected:
    explicit CCisSectionScanner(const Device_Features* list);

    // Flags from inquiry byte 102 when its bit 7 marks them valid, else the defaults.
    virtual void ReadCisFlags(bool valid, uint8_t flags) = 0;
    virtual void ApplyCisSetting(const char* key, const char* value) = 0;
    virtual void TakeSideEdges(const NVMDATA& record) = 0;
    virtual void ComputeSideShifts() = 0;
    // Start and mirroring of the window in the front block and, for a model with a rear
    // list, in the rear block.
    virtual void PlaceCisWindow(CImageProcess_Hask02RgbCisPackParameter& front,
                                CImageProcess_Hask02RgbCisPackParameter* rear) = 0;

    // The window's left edge in device pixels before the side shift: the caller's left edge
    // less the front scan-length tuning when withTune is set.
    int64_t CisWindowOrigin(bool withTune) const;
    static uint32_t NotNegative(int64_t value) { return value < 0 ? 0 : (uint32_t)value; }
    // Builds the image list; with a rear list every stage goes to both, the CIS stage's rear
    // entry pointing at rearCis.
    void BuildCisImageLists(CImageProcess_InitializeParameter* rear, uint32_t* rearCount,
                            CImageProcess_Hask02RgbCisPackParameter* rearCis);
};

#endif
