// Resolution rules that models of different branches share: the 200-dpi rule of the
// models whose devices scan 201 to 300 dpi requests at 200 dpi.
#ifndef PROFILERESOLUTIONRULES_H
#define PROFILERESOLUTIONRULES_H

#include "CScanner.h"

// True when the rule applied: the device scans at 200 x 200 dpi, bilevel as 8-bit gray,
// and the image stages scale back to the request.
inline bool ApplyResolution200Rule(CScanner& profile, bool& recompute)
{
    tagScanParameter& p = profile.NewScanParameter;
    if (p.XRes < 201 || p.XRes > 300)
        return false;
    p.XRes = p.YRes = 200;
    profile.blResample = true;
    recompute = true;
    if (p.ScanMode == 0 || p.ScanMode == 1) {
        p.ScanMode = 2;
        p.BitPerPixel = 8;
        p.HTPatternNo = 0;
    }
    return true;
}

#endif
