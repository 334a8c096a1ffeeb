/*
 * blackbox_no_bus.c - runs the shipped libkelvadrv.so with the system's real libusb-1.0 on a
 * machine whose USB bus holds no supported scanner (or that has no USB bus at all, where
 * libusb-1.0 cannot be set up): listing finds no scanner and opening one fails with 129/2019,
 * again on a second try.
 *
 * Usage: blackbox_no_bus PATH-TO-libkelvadrv.so
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "blackbox_checks.h"
#include "kelvadrv.h"

static struct {
  __typeof__(&InitializeDriver) InitializeDriver;
  __typeof__(&TerminateDriver) TerminateDriver;
  __typeof__(&GetScannerStatus) GetScannerStatus;
  __typeof__(&GetScannerStatusEx) GetScannerStatusEx;
  __typeof__(&GetDeviceList) GetDeviceList;
  __typeof__(&DestroyDeviceList) DestroyDeviceList;
  __typeof__(&InitializeScanner) InitializeScanner;
} drv;

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s PATH-TO-libkelvadrv.so\n", argv[0]);
    return 2;
  }
  alarm(60); /* a hang is a failure */
  void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
    return 1;
  }
  void *usb = dlopen("libusb-1.0.so.0", RTLD_NOW | RTLD_NOLOAD);
  if (!usb || dlsym(usb, "usbsim_reset")) {
    fprintf(stderr, "the driver did not load the system's libusb-1.0.so.0\n");
    return 1;
  }
#define DRV(name) drv.name = (__typeof__(drv.name))need(library, #name)
  DRV(InitializeDriver);
  DRV(TerminateDriver);
  DRV(GetScannerStatus);
  DRV(GetScannerStatusEx);
  DRV(GetDeviceList);
  DRV(DestroyDeviceList);
  DRV(InitializeScanner);

  CHECK(drv.InitializeDriver() == 1);
  for (int round = 0; round < 2; ++round) {
    DeviceInformation *list = NULL;
    unsigned count = 99;
    CHECK(drv.GetDeviceList(&list, &count, 0) == 1);
    CHECK(count == 0);
    CHECK(list == NULL);
    drv.DestroyDeviceList(list);
    CHECK(drv.InitializeScanner() == 0);
    unsigned char shortCode = 0;
    unsigned long long longCode = 0;
    CHECK(drv.GetScannerStatus(0, 0, 0, &shortCode) == 1 && shortCode == 129);
    CHECK(drv.GetScannerStatusEx(0, 0, 0, &longCode) == 1 && longCode == 2019);
  }
  CHECK(drv.TerminateDriver() == 1);
  printf("%d passed, %d failed\n", checks - failures, failures);
  return failures ? 1 : 0;
}
