// Table rows of the base-only and fixed-transfer profiles, the CTarro19 lineage and the
// CIS-section profiles: product ids 0x7B00 to 0x7B21.
#ifndef ALLPROFILESTARRO19_H
#define ALLPROFILESTARRO19_H

#include "CFenna06.h"
#include "CFenna07.h"
#include "CFenna08.h"
#include "CFenna09.h"
#include "CFenna10.h"
#include "CFenna11.h"
#include "CFenna12.h"
#include "CFenna13.h"
#include "CGorl01.h"
#include "CHask01.h"
#include "CHask02.h"
#include "CHask03.h"
#include "CHask04.h"
#include "CMirr01.h"
#include "CMirr02.h"
#include "CNetworkMFP.h"
#include "CNolt01.h"
#include "CTarro07.h"
#include "CTarro09.h"
#include "CTarro10.h"
#include "CTarro11.h"
#include "CTarro12.h"
#include "CTarro13.h"
#include "CTarro15.h"
#include "CTarro16.h"
#include "CTarro17.h"
#include "CTarro18.h"
#include "CTarro20.h"
#include "CTarro21.h"
#include "CTarro22.h"
#include "CTarro27.h"
#include "CTarro28.h"
#include "Fenna14.h"
#include "Fenna15.h"

// This list comes first in KELVADRV_ALL_PROFILE_ROWS, so its 34 rows open the supported-device
// table, in the order written here rather than the alphabetical order of the includes. Each index
// is added to 0x7B00: CTarro09 at 0x00 is 0x7B00, CNetworkMFP at 0x0F is 0x7B0F and CFenna13 at
// 0x21 is 0x7B21. Every row, CNetworkMFP included, is built with the USB kind and the common
// vendor id. The name string comes from stringizing the class name, so it matches the class
// exactly, and &name::Create requires a static Create on each class. A profile added here needs
// its header included above and an index not used by any family.
#define KELVADRV_TARRO19_FAMILY_ROWS                                                                                   \
    KELVADRV_PROFILE_ROW(CTarro09, 0x00)                                                                               \
    KELVADRV_PROFILE_ROW(CTarro15, 0x01)                                                                               \
    KELVADRV_PROFILE_ROW(CTarro18, 0x02)                                                                               \
    KELVADRV_PROFILE_ROW(CTarro10, 0x03)                                                                               \
    KELVADRV_PROFILE_ROW(CTarro11, 0x04)                                                                               \
    KELVADRV_PROFILE_ROW(CTarro16, 0x05)                                                                               \
    KELVADRV_PROFILE_ROW(CTarro17, 0x06)                                                                               \
    KELVADRV_PROFILE_ROW(CTarro22, 0x07)                                                                               \
    KELVADRV_PROFILE_ROW(Fenna14, 0x08)                                                                                \
    KELVADRV_PROFILE_ROW(CTarro21, 0x09)                                                                               \
    KELVADRV_PROFILE_ROW(Fenna15, 0x0A)                                                                                \
    KELVADRV_PROFILE_ROW(CHask03, 0x0B)                                                                                \
    KELVADRV_PROFILE_ROW(CGorl01, 0x0C)                                                                                \
    KELVADRV_PROFILE_ROW(CMirr01, 0x0D)                                                                                \
    KELVADRV_PROFILE_ROW(CMirr02, 0x0E)                                                                                \
    KELVADRV_PROFILE_ROW(CNetworkMFP, 0x0F)                                                                            \
    KELVADRV_PROFILE_ROW(CTarro07, 0x10)                                                                               \
    KELVADRV_PROFILE_ROW(CTarro12, 0x11)                                                                               \
    KELVADRV_PROFILE_ROW(CTarro13, 0x12)                                                                               \
    KELVADRV_PROFILE_ROW(CTarro20, 0x13)                                                                               \
    KELVADRV_PROFILE_ROW(CNolt01, 0x14)                                                                                \
    KELVADRV_PROFILE_ROW(CFenna07, 0x15)                                                                               \
    KELVADRV_PROFILE_ROW(CTarro27, 0x16)                                                                               \
    KELVADRV_PROFILE_ROW(CTarro28, 0x17)                                                                               \
    KELVADRV_PROFILE_ROW(CFenna12, 0x18)                                                                               \
    KELVADRV_PROFILE_ROW(CHask02, 0x19)                                                                                \
    KELVADRV_PROFILE_ROW(CFenna10, 0x1A)                                                                               \
    KELVADRV_PROFILE_ROW(CFenna06, 0x1B)                                                                               \
    KELVADRV_PROFILE_ROW(CFenna09, 0x1C)                                                                               \
    KELVADRV_PROFILE_ROW(CHask01, 0x1D)                                                                                \
    KELVADRV_PROFILE_ROW(CHask04, 0x1E)                                                                                \
    KELVADRV_PROFILE_ROW(CFenna08, 0x1F)                                                                               \
    KELVADRV_PROFILE_ROW(CFenna11, 0x20)                                                                               \
    KELVADRV_PROFILE_ROW(CFenna13, 0x21)

#endif
