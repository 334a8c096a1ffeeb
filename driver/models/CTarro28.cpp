// CTarro28: feature list, constructor values, and the front and rear image lists.
#include "CTarro28.h"

#include <cstring>

const Device_Features Tarro28Features[] = {DF(9), DF(10), DF(11), DF(13), DF(16), DF(17), DF(30),
                                           DF(20), DF(37), DF(38), DF(49), DF(50), DF(61), DeviceFeaturesEnd};

CTarro28::CTarro28() : CTarro28(Tarro28Features) {}

// CTarro27's constructor has already set the shared fields; this sets the same values again and
// adds the zeroed rear pack.
CTarro28::CTarro28(const Device_Features* list) : CTarro27(list) { InitializeVariables(); }

CScanner* CTarro28::Create() { return new CTarro28(); }

void CTarro28::InitializeVariables()
{
    dwTransferSize = 0x40000;
    blQualityMode = true;
    bR2EOPStyle = 0;
    dwDuplexMode = 3;
    // Zeroed so the rear CIS stage holds no stale values until InitializeImageVariables builds the
    // rear list around it.
    std::memset(&RearCisPack, 0, sizeof RearCisPack);
}

void CTarro28::GetImageProcessVariable(unsigned type, unsigned* count, CImageProcess_InitializeParameter** list)
{
    // Type 1 hands out the rear list, which lives inside this object; every other type is answered
    // by the base class.
    if (type == 1) {
        *count = dwRearImageStageCount;
        *list = RearImageStageList;
        return;
    }
    CScanner::GetImageProcessVariable(type, count, list);
}

void CTarro28::InitializeImageVariables()
{
    // Must run before a type-1 request, or the rear count stays 0 and the rear list empty.
    BuildCisImageLists(RearImageStageList, &dwRearImageStageCount, &RearCisPack);
}

// The feeder reads the rear side in the other direction, so each side has its own mirroring.
void CTarro28::PlaceCisWindow(CImageProcess_Hask02RgbCisPackParameter& front,
                              CImageProcess_Hask02RgbCisPackParameter* rear)
{
    // Computed once so both sides start from the same origin, each moved by its own shift.
    const int64_t origin = CisWindowOrigin(true);
    front.dwLeft = NotNegative(origin + iFrontShift);
    // Methods outside the switch leave both sides unmirrored, unlike CTarro27, which falls back to
    // the flatbed flag.
    front.blReverse = 0;
    uint8_t rearReverse = 0;
    switch (NewScanParameter.ScanMethod) {
    case 0:
        front.blReverse = bReverseFlatbed;
        break;
    case 1:
        front.blReverse = bReverseUADFUpward;
        break;
    case 5:
        front.blReverse = bReverseUADFDownward;
        break;
    // Method 4 is the only one that mirrors the rear, with the downward flag, while the front
    // takes the upward flag.
    case 4:
        front.blReverse = bReverseUADFUpward;
        rearReverse = bReverseUADFDownward;
        break;
    default:
        break;
    }
    // With no rear pack only the front is placed.
    if (rear) {
        rear->dwLeft = NotNegative(origin + iRearShift);
        rear->blReverse = rearReverse;
    }
}
