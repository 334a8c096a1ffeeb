// Table rows of the CTarro01 lineage (the one-sensor-per-side duplex models, the
// line-difference models, the compressing CQuen models and CTarro03 with CFenna01):
// product ids 0x7B60 to 0x7B6B.
#ifndef ALLPROFILESTARRO01_H
#define ALLPROFILESTARRO01_H

#include "CFenna01.h"
#include "CLumo01.h"
#include "CQuen01.h"
#include "CQuen02.h"
#include "CSorv01.h"
#include "CTarro01.h"
#include "CTarro02.h"
#include "CTarro03.h"
#include "CTarro08.h"
#include "CTarro14.h"
#include "CTarro26.h"
#include "Rald01.h"

// Each row's product id is 0x7B00 plus its index, so CTarro01 at 0x60 becomes 0x7B60 and CFenna01
// at 0x6B becomes 0x7B6B. The class name is stringized as the row's name, and &name::Create means
// every listed class needs a static Create. Each expanded row ends in a comma, so this list can
// follow the other families' lists directly in KELVADRV_ALL_PROFILE_ROWS, where it comes last.
// Table order is the order written here, and the indexes must not clash with 0x00 to 0x21 or 0x40
// to 0x4C used by the other families.
#define KELVADRV_TARRO01_FAMILY_ROWS                                                                                   \
    KELVADRV_PROFILE_ROW(CTarro01, 0x60)                                                                               \
    KELVADRV_PROFILE_ROW(CTarro02, 0x61)                                                                               \
    KELVADRV_PROFILE_ROW(CTarro08, 0x62)                                                                               \
    KELVADRV_PROFILE_ROW(CTarro14, 0x63)                                                                               \
    KELVADRV_PROFILE_ROW(CTarro26, 0x64)                                                                               \
    KELVADRV_PROFILE_ROW(CLumo01, 0x65)                                                                                \
    KELVADRV_PROFILE_ROW(Rald01, 0x66)                                                                                 \
    KELVADRV_PROFILE_ROW(CSorv01, 0x67)                                                                                \
    KELVADRV_PROFILE_ROW(CQuen01, 0x68)                                                                                \
    KELVADRV_PROFILE_ROW(CQuen02, 0x69)                                                                                \
    KELVADRV_PROFILE_ROW(CTarro03, 0x6A)                                                                               \
    KELVADRV_PROFILE_ROW(CFenna01, 0x6B)

#endif
