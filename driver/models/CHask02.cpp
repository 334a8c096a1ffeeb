// CHask02: feature list, constructor values, section flags and settings keys, side edges
// and the placement of the window on the sensor.
#include "CHask02.h"

#include <cstring>

#include "DriverState.h"
#include "ProfileDebugConfig.h"

const Device_Features Hask02Features[] = {DF(9), DF(10), DF(11), DF(13), DF(16), DF(17), DF(30),
                                          DF(20), DF(37), DF(38), DF(49), DF(50), DeviceFeaturesEnd};

CHask02::CHask02() : CHask02(Hask02Features) {}

// All three CIS flags start at 1, the same state ReadCisFlags gives when the record is not valid.
CHask02::CHask02(const Device_Features* list) : CCisSectionScanner(list)
{
    dwTransferSize = 0x40000;
    blQualityMode = true;
    bR2EOPStyle = 0;
    dwDuplexMode = 3;
    bReverse = bReorderSection = bCutSection = 1;
}

CScanner* CHask02::Create() { return new CHask02(); }

// Bit 0 is reverse, bit 1 reorder and bit 2 cut; an invalid record counts as 0x07. Example: flags
// 0x05 give reverse 1, reorder 0, cut 1.
void CHask02::ReadCisFlags(bool valid, uint8_t flags)
{
    if (!valid)
        flags = 0x07;
    bReverse = flags & 0x01;
    bReorderSection = (flags >> 1) & 1;
    bCutSection = (flags >> 2) & 1;
}

// Exact, case-sensitive key match; an unknown key leaves every flag unchanged.
void CHask02::ApplyCisSetting(const char* key, const char* value)
{
    if (std::strcmp(key, "Hask02CISReverse") == 0)
        bReverse = ParseConfigFlag(value);
    else if (std::strcmp(key, "Hask02CISReorderSection") == 0)
        bReorderSection = ParseConfigFlag(value);
    else if (std::strcmp(key, "Hask02CISCutSection") == 0)
        bCutSection = ParseConfigFlag(value);
}

void CHask02::TakeSideEdges(const NVMDATA& record)
{
    iSideEdgeFlatbed = record.SideEdgeFletbed;
    iSideEdgeADFFront = record.SideEdgeADFFrontPage;
}

// Scales the stored side edge from 600 dpi to XRes with truncating integer division: an edge of 45
// at 300 dpi gives 22. Any other scan method leaves iShift as it was.
void CHask02::ComputeSideShifts()
{
    const tagScanParameter& p = NewScanParameter;
    const int32_t x = p.XRes;
    if (p.ScanMethod == 0)
        iShift = x * iSideEdgeFlatbed / 600;
    else if (p.ScanMethod == 1 || p.ScanMethod == 4 || p.ScanMethod == 5)
        iShift = x * iSideEdgeADFFront / 600;
}

// The rear block is ignored; the front window start is CisWindowOrigin(false) plus the side shift,
// passed through NotNegative.
void CHask02::PlaceCisWindow(CImageProcess_Hask02RgbCisPackParameter& front, CImageProcess_Hask02RgbCisPackParameter*)
{
    front.dwLeft = NotNegative(CisWindowOrigin(false) + iShift);
    front.blReverse = bReverse;
}
