// Shared helpers of the full-line colour sensor family's tests: the family's table rows, the
// class-wide colour types put back to their initial values, and the profile's working values
// in one line.
#ifndef TARRO04_TEST_SUPPORT_H
#define TARRO04_TEST_SUPPORT_H

#include <cstdio>
#include <string>

#include "AllProfilesTarro04.h"

struct FamilyRow {
    const char* name;
    CScanner* (*create)();
    unsigned index;
};

#define KELVADRV_PROFILE_ROW(name, index) {#name, &name::Create, index},
inline const FamilyRow kTarro04Family[] = {KELVADRV_TARRO04_FAMILY_ROWS};
#undef KELVADRV_PROFILE_ROW

// Every root's class-wide colour types as a fresh process has them.
inline void ResetColourTypes()
{
    CTarro04::ColorInputDataType_300DPI = 3;
    CTarro04::ColorInputDataType_600DPI = 1;
    CTarro04::ColorInputDataType_Current = 0;
    CFenna02::ColorInputDataType_300DPI = 3;
    CFenna02::ColorInputDataType_600DPI = 1;
    CFenna02::ColorInputDataType_Current = 0;
    CTarro24::ColorInputDataType_300DPI = 1;
    CTarro24::ColorInputDataType_600DPI = 1;
    CTarro24::ColorInputDataType_Current = 0;
    CTarro25::ColorInputDataType_300DPI = 2;
    CTarro25::ColorInputDataType_600DPI = 1;
    CTarro25::ColorInputDataType_Current = 0;
    CJorra01::ColorInputDataType_300DPI = 3;
    CJorra01::ColorInputDataType_600DPI = 1;
    CJorra01::ColorInputDataType_Current = 0;
}

// Cuts (front left/right, rear left/right), pads in bytes (the same order), top cut lines,
// resample flag and top offset in inches.
inline std::string DolmenState(const CDolmenLineScanner& p)
{
    char text[160];
    std::snprintf(text, sizeof text, "cut %d/%d %d/%d pad %u/%u %u/%u top%u rs%d off%g", p.iFrontLeftCut,
                  p.iFrontRightCut, p.iRearLeftCut, p.iRearRightCut, p.dwFrontLeftPad, p.dwFrontRightPad,
                  p.dwRearLeftPad, p.dwRearRightPad, p.dwTopCutCount, (int)p.blResample, p.fTopOffset + 0.0);
    return text;
}

#endif
