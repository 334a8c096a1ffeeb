// The special gamma adjustment of the model profiles that reshape the gamma tables of
// filtered gray and bilevel scans: the curve builder and every model's preset table.
#ifndef SPECIALGAMMA_H
#define SPECIALGAMMA_H

#include <cstddef>
#include <cstdint>

#include "kelvadrv.h"

// Which caller modes a preset serves: bilevel (0, 1), gray (2), or both as one class.
enum SpecialGammaModeClass : uint8_t { GammaBilevel = 1, GammaGray = 2, GammaBilevelOrGray = 3 };

struct SpecialGammaPreset {
    uint8_t bModeClass;
    uint8_t bColorFilter;
    double dGamma;
    int iOffset;
    int iMargin;
    int iHighlight;
    int iShadow;
};

struct SpecialGammaSet {
    const SpecialGammaPreset* pPresets;
    size_t nCount;
};

// destination[i] = source[curve[i]], the curve built from the preset values; source and
// destination must not overlap.
void MakeSpecialGamma(const unsigned char* source, unsigned char* destination, double gamma, int offset, int margin,
                      int highlight, int shadow);

// The hook every such model runs on a table about to be sent: the preset of the caller's
// mode class and colour filter reshapes it; any other scan leaves it as it is.
void AdjustWithSpecialGamma(const SpecialGammaSet& set, unsigned char* table, const tagScanParameter* parameter);

extern const SpecialGammaSet Fenna01GammaSet;
extern const SpecialGammaSet Fenna14GammaSet;
extern const SpecialGammaSet Fenna15GammaSet;
extern const SpecialGammaSet Fenna06GammaSet;
extern const SpecialGammaSet Fenna07GammaSet;
extern const SpecialGammaSet Fenna08GammaSet;
extern const SpecialGammaSet Fenna10GammaSet;
extern const SpecialGammaSet Fenna11GammaSet;
extern const SpecialGammaSet Fenna12GammaSet;
extern const SpecialGammaSet Fenna13GammaSet;

#endif
