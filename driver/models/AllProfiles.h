// Test reach for every model profile: with KELVADRV_ALL_PROFILES the supported-device table
// gets one row per profile factory, under the placeholder vendor id and product ids counting
// up from 0x7B00, so tests drive each profile through the exported functions against the
// simulated scanner. Shipped builds name only the registered profile.
//
// Each family of profiles brings its rows in a header of its own that defines its row list
// and takes the next free product ids (the first family 0x7B00 to 0x7B21); add the family's
// header and row list here.
#ifndef ALLPROFILES_H
#define ALLPROFILES_H

#include "CDeviceDescription.h"

#define KELVADRV_PROFILE_ROW(name, index)                                                                              \
    CDeviceDescription(KELVADRV_KIND_USB, #name, &name::Create, KELVADRV_USB_VENDOR_ID, 0x7B00 + (index)),

#include "AllProfilesTarro01.h"
#include "AllProfilesTarro04.h"
#include "AllProfilesTarro19.h"

#define KELVADRV_ALL_PROFILE_ROWS KELVADRV_TARRO19_FAMILY_ROWS KELVADRV_TARRO04_FAMILY_ROWS KELVADRV_TARRO01_FAMILY_ROWS

#endif
