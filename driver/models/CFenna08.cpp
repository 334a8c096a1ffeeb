// CFenna08: feature list and constructor values, and the rules in which it differs from its base.
#include "CFenna08.h"

#include "SpecialGamma.h"

const Device_Features Fenna08Features[] = {DF(9), DF(10), DF(11), DF(13), DF(16), DF(17), DF(20), DF(37),
                                           DF(38), DF(50), DF(51), DF(53), DF(39), DF(36), DF(61), DeviceFeaturesEnd};

CFenna08::CFenna08() : CFenna08(Fenna08Features) {}

// Runs after the CTarro19 constructor, so these assignments override the base's values, both for
// this model and for any caller that passes its own feature list.
CFenna08::CFenna08(const Device_Features* list) : CTarro19(list)
{
    dwTransferSize = 0x40000;
    blQualityMode = true;
    bR2EOPStyle = 0;
    dwDuplexMode = 3;
}

CScanner* CFenna08::Create() { return new CFenna08(); }

void CFenna08::AdjustSendingGammaTable(unsigned char* table, unsigned char, tagScanParameter* parameter)
{
    AdjustWithSpecialGamma(Fenna08GammaSet, table, parameter);
}

// Replaces the base class's resolution rules with the inquiry cap alone; recompute is passed
// straight through to ApplyInquiryResolutionCap.
void CFenna08::ApplyResolutionRules(bool& recompute) { ApplyInquiryResolutionCap(recompute); }
