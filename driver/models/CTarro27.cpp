// CTarro27: feature list, constructor values, section flags and settings keys, side edges
// and the placement of the window on the sensor.
#include "CTarro27.h"

#include <cstring>

#include "DriverState.h"
#include "ProfileDebugConfig.h"

const Device_Features Tarro27Features[] = {DF(9), DF(10), DF(11), DF(13), DF(16), DF(17), DF(30),
                                           DF(20), DF(37), DF(38), DF(49), DF(50), DF(61), DeviceFeaturesEnd};

CTarro27::CTarro27() : CTarro27(Tarro27Features) {}

// Runs after the CIS-section base constructor, so these values replace whatever the base set for
// the same fields.
CTarro27::CTarro27(const Device_Features* list) : CCisSectionScanner(list) { InitializeVariables(); }

CScanner* CTarro27::Create() { return new CTarro27(); }

void CTarro27::InitializeVariables()
{
    dwTransferSize = 0x40000;
    blQualityMode = true;
    bR2EOPStyle = 0;
    dwDuplexMode = 3;
    // These defaults match flags 0x07, the value ReadCisFlags falls back to when the flags are not
    // valid.
    bReorderSection = bCutSection = bReverseFlatbed = 1;
    bReverseUADFUpward = bReverseUADFDownward = 0;
    iSideEdgeFlatbed = iSideEdgeADFFront = iSideEdgeADFRear = 0;
    iTuneLength = 0;
}

void CTarro27::ReadCisFlags(bool valid, uint8_t flags)
{
    // Invalid flags give flatbed mirrored, sections reordered and cut, both feeder directions
    // unmirrored.
    if (!valid)
        flags = 0x07;
    // Bit 0 flatbed mirroring, bit 1 reorder, bit 2 cut, bit 3 feeder upward, bit 4 feeder
    // downward; bits 5 to 7 are ignored. For example 0x19 sets flatbed, upward and downward and
    // clears reorder and cut.
    bReverseFlatbed = flags & 0x01;
    bReorderSection = (flags >> 1) & 1;
    bCutSection = (flags >> 2) & 1;
    bReverseUADFUpward = (flags >> 3) & 1;
    bReverseUADFDownward = (flags >> 4) & 1;
}

void CTarro27::ApplyCisSetting(const char* key, const char* value)
{
    struct Key {
        const char* name;
        uint8_t CTarro27::*flag;
    };
    // Keys must match exactly, case included; an unknown key changes nothing, and a key given
    // twice keeps the last value.
    static const Key keys[] = {
        {"Tarro27CISReverseFlatbed", &CTarro27::bReverseFlatbed},
        {"Tarro27CISReverseUADFUpward", &CTarro27::bReverseUADFUpward},
        {"Tarro27CISReverseUADFDownward", &CTarro27::bReverseUADFDownward},
        {"Tarro27CISReorderSection", &CTarro27::bReorderSection},
        {"Tarro27CISCutSection", &CTarro27::bCutSection},
    };
    // The member pointer lets one loop set whichever flag the key names.
    for (const Key& k : keys)
        if (std::strcmp(key, k.name) == 0)
            this->*k.flag = ParseConfigFlag(value);
}

void CTarro27::TakeSideEdges(const NVMDATA& record)
{
    // Copied as given; ComputeSideShifts later scales them to the current resolution.
    iSideEdgeFlatbed = record.SideEdgeFletbed;
    iSideEdgeADFFront = record.SideEdgeADFFrontPage;
    iSideEdgeADFRear = record.SideEdgeADFRearPage;
}

// Edges are in 1/600 inch; shifts in device pixels, truncated toward zero.
void CTarro27::ComputeSideShifts()
{
    const tagScanParameter& p = NewScanParameter;
    const int32_t x = p.XRes;
    // Method 0 sets only the front shift; methods 1, 4 and 5 set both; any other method leaves
    // both shifts as the last scan left them.
    if (p.ScanMethod == 0) {
        // For example XRes 300 and an edge of 12 give 6 pixels; an edge of -5 gives -1500 / 600,
        // truncated to -2.
        iFrontShift = x * iSideEdgeFlatbed / 600;
    } else if (p.ScanMethod == 1 || p.ScanMethod == 4 || p.ScanMethod == 5) {
        iFrontShift = x * iSideEdgeADFFront / 600;
        iRearShift = x * iSideEdgeADFRear / 600;
    }
}

void CTarro27::PlaceCisWindow(CImageProcess_Hask02RgbCisPackParameter& front, CImageProcess_Hask02RgbCisPackParameter*)
{
    front.dwLeft = NotNegative(CisWindowOrigin(true) + iFrontShift);
    // Only method 1 takes the upward flag; every other method, including 4 and 5, takes the
    // flatbed flag, and the rear pack is not touched.
    front.blReverse = NewScanParameter.ScanMethod == 1 ? bReverseUADFUpward : bReverseFlatbed;
}
