// Table rows of the full-line colour sensor family (CTarro04, CTarro24, CTarro25 and their
// branches, CFenna02) and the partner brand's CJorra01 and CJorra02: product ids 0x7B40 to 0x7B4C.
#ifndef ALLPROFILESTARRO04_H
#define ALLPROFILESTARRO04_H

#include "CBrek01.h"
#include "CFenna02.h"
#include "CFenna03.h"
#include "CFenna04.h"
#include "CFenna05.h"
#include "CJorra01.h"
#include "CJorra02.h"
#include "CTarro04.h"
#include "CTarro05.h"
#include "CTarro23.h"
#include "CTarro24.h"
#include "CTarro25.h"
#include "CTarro29.h"

// Indexes 0x40 to 0x4C become product ids 0x7B40 to 0x7B4C; for example CBrek01 at 0x43 is 0x7B43.
// Every row uses the USB kind and the common vendor id, takes the stringized class name as its
// name and the class's static Create as its factory. The trailing comma of each row lets this list
// sit between the CTarro19 and CTarro01 lists in the combined table. Table position follows the
// listed order, not the order of the includes above. Ids 0x7B22 to 0x7B3F and 0x7B4D to 0x7B5F are
// not used by any of the three family lists.
#define KELVADRV_TARRO04_FAMILY_ROWS                                                                                   \
    KELVADRV_PROFILE_ROW(CTarro04, 0x40)                                                                               \
    KELVADRV_PROFILE_ROW(CTarro05, 0x41)                                                                               \
    KELVADRV_PROFILE_ROW(CTarro29, 0x42)                                                                               \
    KELVADRV_PROFILE_ROW(CBrek01, 0x43)                                                                                \
    KELVADRV_PROFILE_ROW(CFenna02, 0x44)                                                                               \
    KELVADRV_PROFILE_ROW(CTarro24, 0x45)                                                                               \
    KELVADRV_PROFILE_ROW(CTarro23, 0x46)                                                                               \
    KELVADRV_PROFILE_ROW(CFenna03, 0x47)                                                                               \
    KELVADRV_PROFILE_ROW(CTarro25, 0x48)                                                                               \
    KELVADRV_PROFILE_ROW(CFenna04, 0x49)                                                                               \
    KELVADRV_PROFILE_ROW(CFenna05, 0x4A)                                                                               \
    KELVADRV_PROFILE_ROW(CJorra01, 0x4B)                                                                               \
    KELVADRV_PROFILE_ROW(CJorra02, 0x4C)

#endif
