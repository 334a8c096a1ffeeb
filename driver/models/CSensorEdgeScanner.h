// CSensorEdgeScanner: the rules of the duplex models with one sensor per side (CTarro01 and
// the models told as its variants). The device scans at a few native resolutions and in 8-bit
// gray instead of bilevel; in duplex it scans a little wider and longer by the difference of
// the two sensors' edges in the NVRAM record, and each side is cut on its own. The models
// differ in a rule record: their native resolutions, whether gray is scanned in colour,
// the leading-edge correction per colour filter, the colour line difference and the
// scaling choice.
#ifndef CSENSOREDGESCANNER_H
#define CSENSOREDGESCANNER_H

#include "CSideListScanner.h"

struct SensorEdgeRules {
    // Native resolutions 150, 200, 300 and 600, or 150, 200 and 600 (300 dpi scanned at 200).
    bool native300;
    // Gray at 600 dpi without a colour filter is scanned in colour.
    bool grayInColour;
    // Duplex gray and bilevel scans subtract this from the leading-edge difference, by colour
    // filter 0, 1, 2, 3 and any other; null for none.
    const int32_t* leadingEdgeByFilter;
    // The rear-minus-front side edges widen the scan; without it only the leading edges are
    // checked and used.
    bool sideCompensation;
    // The colour channels of a line lie apart: duplex scans get the lines for realignment,
    // colour duplex lists start with it, and reversedSkips swaps the sides' channel order.
    bool colourLineDifference;
    bool reversedSkips;
    CSideListScanner::ScaleChoice scaling;
    // The duplex top cut's default term, in inches.
    double cutTopDefault;
};

class CSensorEdgeScanner : public CSideListScanner {
public:
    uint32_t GetLineBoundary() override;
    void InitializeNewScanParameter() override;
    void InitializeImageVariables() override;

    uint32_t dwColourLineDifference = 0;
    CImageProcess_LineDifferenceParameter FrontLineDifference;
    CImageProcess_LineDifferenceParameter RearLineDifference;

    // The channel distance of the colour sensors, in lines at 600 dpi.
    static constexpr uint32_t dwDefaultLineDifference600DPI = 12;

protected:
    CSensorEdgeScanner(const Device_Features* list, const SensorEdgeRules& rules);
    void ApplyResolutionRules(bool& recompute) override;

private:
    void InitializeVariables();
    void TakeSensorEdges();
    uint32_t PixelMultiple() const;
    void CompensateDuplexEdges();

    const SensorEdgeRules& Rules;
};

#endif
