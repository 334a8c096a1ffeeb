/*
 * blackbox_driver.c - runs the shipped libkelvadrv.so the way a caller does:
 * dlopen() it, resolve its exported functions by name and drive the device
 * list, selection, initialisation, capability and status functions against
 * the simulated scanner. The simulated bus comes from a description file
 * named by USBSIM_CONFIG; faults and the transcript are reached through the
 * control functions of the simulator the library has loaded as libusb.
 *
 * Usage: blackbox_driver PATH-TO-libkelvadrv.so
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "blackbox_checks.h"
#include "kelvadrv.h"
#include "usbsim.h"
#include "usbsim_scan.h"

/* The driver's exports, typed from its public header so a changed signature fails the build. */
static struct {
  __typeof__(&InitializeDriver) InitializeDriver;
  __typeof__(&TerminateDriver) TerminateDriver;
  __typeof__(&GetScannerStatus) GetScannerStatus;
  __typeof__(&GetScannerStatusEx) GetScannerStatusEx;
  __typeof__(&GetDeviceList) GetDeviceList;
  __typeof__(&DestroyDeviceList) DestroyDeviceList;
  __typeof__(&SelectDevice) SelectDevice;
  __typeof__(&GetOperatingDeviceName) GetOperatingDeviceName;
  __typeof__(&InitializeScanner) InitializeScanner;
  __typeof__(&GetLastStatusCode) GetLastStatusCode;
  __typeof__(&GetScannerAbility) GetScannerAbility;
  __typeof__(&GetLogicalScannerAbility) GetLogicalScannerAbility;
  __typeof__(&GetScannerAbilityEx) GetScannerAbilityEx;
  __typeof__(&ReadNVMDataInternal) ReadNVMDataInternal;
  __typeof__(&SetScanParameter) SetScanParameter;
  __typeof__(&StartScanJob) StartScanJob;
  __typeof__(&StartScan) StartScan;
  __typeof__(&ReadScanEx2) ReadScanEx2;
  __typeof__(&StopScan) StopScan;
  __typeof__(&EndScanJob) EndScanJob;
} drv;

/* The simulator's control functions, found in the libusb the driver loaded. */
static struct {
  __typeof__(&usbsim_device_count) device_count;
  __typeof__(&usbsim_get_state) get_state;
  __typeof__(&usbsim_fault_sense) fault_sense;
  __typeof__(&usbsim_fault_status) fault_status;
  __typeof__(&usbsim_clear_faults) clear_faults;
  __typeof__(&usbsim_set_silent) set_silent;
  __typeof__(&usbsim_set_lamp_warmup) set_lamp_warmup;
  __typeof__(&usbsim_unplug) unplug;
  __typeof__(&usbsim_replug) replug;
  __typeof__(&usbsim_transcript_count) transcript_count;
  __typeof__(&usbsim_transcript_get) transcript_get;
  __typeof__(&usbsim_transcript_clear) transcript_clear;
  __typeof__(&usbsim_transcript_dump) transcript_dump;
  __typeof__(&usbsim_scan_pattern_byte) scan_pattern_byte;
  __typeof__(&usbsim_scan_sheets_left) scan_sheets_left;
} sim;

#define CHECK_STATUS(shortCode, longCode) check_status(__LINE__, shortCode, longCode)

/* Devices of the bus description below, in file order. */
enum { DEV_FIRST = 1, DEV_SECOND = 2, DEV_STRANGER = 3 };

static void check_status(int line, unsigned shortCode, unsigned longCode) {
  unsigned char s = 0xEE;
  unsigned long long l = 0xEEEE;
  ++checks;
  if (drv.GetScannerStatus(0, 0, 0, &s) != 1 || drv.GetScannerStatusEx(0, 0, 0, &l) != 1 || s != (shortCode & 0xFF) ||
      l != longCode) {
    ++failures;
    fprintf(stderr, "%s:%d: status %u/%llu, expected %u/%u\n", __FILE__, line, s, l, shortCode, longCode);
  }
}

static void device_name(char *out, size_t size, const char *serial) {
  snprintf(out, size, "usb:0x%04X:0x%04X%s%s", (unsigned)KELVADRV_USB_VENDOR_ID, (unsigned)KELVADRV_USB_PRODUCT_ID,
           serial ? ":" : "", serial ? serial : "");
}

static double seconds_since(const struct timespec *start) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)(now.tv_sec - start->tv_sec) + (double)(now.tv_nsec - start->tv_nsec) / 1e9;
}

static void write_bus_description(char *path) {
  int fd = mkstemp(path);
  if (fd < 0) {
    perror("mkstemp");
    exit(1);
  }
  FILE *file = fdopen(fd, "w");
  fprintf(file,
          "# two scanners of the supported model and a device the driver does not support\n"
          "device serial=BB-0001\n"
          "device serial=BB-0002\n"
          "scan sheets=3\n"
          "device vendor=0x1111 product=0x2222 serial=OTHER\n");
  fclose(file);
}

static void test_device_list(void) {
  DeviceInformation *list = NULL;
  unsigned count = 99;
  char expected[64];

  CHECK(drv.GetDeviceList(&list, &count, 0) == 1);
  CHECK(count == 2); /* the unsupported device is left out */
  if (list && count == 2) {
    device_name(expected, sizeof expected, "BB-0001");
    CHECK(strcmp(list[0].szDeviceName, expected) == 0);
    CHECK(strcmp(list[0].szVendorName, "KELVA") == 0);
    CHECK(strcmp(list[0].szProductName, "TARRO06 SIM") == 0);
    CHECK(strcmp(list[0].szSerialNumber, "BB-0001") == 0);
    CHECK(list[0].dwKind == KELVADRV_KIND_USB);
    CHECK(list[0].PortData.Usb.wVendorId == KELVADRV_USB_VENDOR_ID);
    CHECK(list[0].PortData.Usb.wProductId == KELVADRV_USB_PRODUCT_ID);
    CHECK(list[0].bScanMethods == 0x44);
    CHECK(strcmp(list[1].szSerialNumber, "BB-0002") == 0);
  }
  CHECK(drv.DestroyDeviceList(list) == 1);

  list = NULL;
  CHECK(drv.GetDeviceList(&list, &count, 1) == 1);
#ifdef KELVADRV_ALL_PROFILES
  /* Test builds add a row per model profile behind the registered one. */
  CHECK(count >= 1);
#else
  CHECK(count == 1);
#endif
  if (list && count >= 1) {
    device_name(expected, sizeof expected, NULL);
    CHECK(strcmp(list[0].szDeviceName, expected) == 0);
    CHECK(list[0].dwKind == KELVADRV_KIND_USB);
  }
  drv.DestroyDeviceList(list);

  list = (DeviceInformation *)&count;
  CHECK(drv.GetDeviceList(&list, &count, 2) == 1);
  CHECK(list == NULL && count == 0);

  /* The temporary listing closed every device again. */
  for (int dev = DEV_FIRST; dev <= DEV_STRANGER; ++dev) {
    usbsim_device_state state;
    CHECK(sim.get_state(dev, &state) == 0 && state.open_handles == 0 && !state.claimed);
  }
}

/* Index of the last transcript entry of device dev with this operation code and byte 4, or -1. */
static long last_command(int dev, int opcode, int byte4) {
  long found = -1;
  size_t count = sim.transcript_count();
  for (size_t i = 0; i < count; ++i) {
    usbsim_transcript_entry e;
    if (sim.transcript_get(i, &e) == 0 && e.device == dev && e.command[0] == opcode && (byte4 < 0 || e.command[4] == byte4))
      found = (long)i;
  }
  return found;
}

static void test_initialisation(void) {
  char name[64];
  char operating[300];
  device_name(name, sizeof name, "BB-0002");

  CHECK(drv.InitializeDriver() == 1);
  CHECK_STATUS(0, 0);
  tagScannerAbility early;
  CHECK(drv.GetScannerAbility(&early) == 0); /* no scanner open yet */
  CHECK_STATUS(129, 2019);
  NVMDATA nvm;
  CHECK(drv.ReadNVMDataInternal(&nvm) == 0);
  CHECK_STATUS(129, 2019);
  CHECK(drv.SelectDevice(name) == 1);
  sim.transcript_clear();
  CHECK(drv.InitializeScanner() == 1);

  /* The chosen scanner answered both steps of the inquiry; the stranger heard nothing. */
  long shortInquiry = last_command(DEV_SECOND, 0x12, 5);
  long fullInquiry = last_command(DEV_SECOND, 0x12, 165);
  CHECK(shortInquiry >= 0 && fullInquiry > shortInquiry);
  if (fullInquiry >= 0) {
    usbsim_transcript_entry e;
    sim.transcript_get((size_t)fullInquiry, &e);
    CHECK(e.data_length == 165 && e.status == 0);
  }
  usbsim_device_state state;
  CHECK(sim.get_state(DEV_STRANGER, &state) == 0 && state.commands == 0);
  CHECK(sim.get_state(DEV_SECOND, &state) == 0 && state.claimed && state.configuration == 1);

  memset(operating, 'x', sizeof operating);
  CHECK(drv.GetOperatingDeviceName(operating, sizeof operating) == 1);
  CHECK(strcmp(operating, name) == 0);

  /* The driver's own NVRAM reader, called from outside: the record of the open scanner in host order. */
  memset(&nvm, 0xEE, sizeof nvm);
  CHECK(drv.ReadNVMDataInternal(&nvm) == 1);
  CHECK(strncmp(nvm.SN, "BB-0002", sizeof nvm.SN) == 0);
  CHECK(nvm.PadScanCount == 1234);
  CHECK(drv.ReadNVMDataInternal(NULL) == 0);
  CHECK_STATUS(151, 2005);

  tagScannerAbility ability;
  memset(&ability, 0xEE, sizeof ability);
  CHECK(drv.GetScannerAbility(&ability) == 1);
  CHECK(memcmp(ability.szModel, "TARRO06", 8) == 0);
  CHECK(memcmp(ability.szRevision, "1.0", 4) == 0);
  CHECK(ability.wXResolution == 600 && ability.wYResolution == 600);
  CHECK(ability.bResolutionKind == 0x89);
  CHECK(ability.bOne == 1);
  CHECK(ability.bFlags == 0xC0);
  CHECK(ability.bSources == 0x44);
  CHECK(ability.wFeederWidth == 2550 && ability.wFeederLength == 4200);
  CHECK(ability.wThirdWidth == 2550 && ability.wThirdLength == 15000);
  CHECK(ability.bSameResolution1 == 1 && ability.bSameResolution2 == 1);
  CHECK(ability.wFlatbedWidth == 0 && ability.wFlatbedLength == 0);

  SCANNERABILITYEX ex;
  memset(&ex, 0xEE, sizeof ex);
  CHECK(drv.GetScannerAbilityEx(&ex) == 1);
  CHECK(strcmp(ex.szVendor, "KELVA") == 0);
  CHECK(strcmp(ex.szProduct, "TARRO06 SIM") == 0);
  CHECK(strcmp(ex.szPort, "USB") == 0);
  CHECK(ex.wResolution[0] == 600 && ex.wResolution[3] == 600);

  /* Switching by serial opens the other scanner of the same model; an unknown serial is refused. */
  char first[64];
  device_name(first, sizeof first, "BB-0001");
  sim.transcript_clear();
  CHECK(drv.SelectDevice(first) == 1);
  CHECK(last_command(DEV_FIRST, 0x12, 165) >= 0);
  CHECK(drv.GetOperatingDeviceName(operating, sizeof operating) == 1 && strcmp(operating, first) == 0);
  char unknown[64];
  device_name(unknown, sizeof unknown, "NO-SUCH");
  CHECK(drv.SelectDevice(unknown) == 0);
  CHECK_STATUS(129, 2019);
  CHECK(drv.SelectDevice(name) == 1);
  CHECK(drv.GetOperatingDeviceName(operating, sizeof operating) == 1 && strcmp(operating, name) == 0);
}

static void test_status_paths(void) {
  tagScannerAbility ability;
  long long progress = 12345;

  /* A logical unit the scanner does not have: ILLEGAL REQUEST, ASC 0x25 -> unknown error. */
  CHECK(drv.GetLogicalScannerAbility(&ability, 1) == 0);
  CHECK_STATUS(123, 2999);
  CHECK(drv.GetLastStatusCode(0, &progress) == 1 && progress == 2999);

  /* NOT READY: the lamp warms up; GetLastStatusCode polls it until it is ready. */
  sim.fault_sense(DEV_SECOND, 0x12, 0x02, 0x00, 0x00, 0, 0);
  sim.set_lamp_warmup(DEV_SECOND, 1);
  CHECK(drv.GetLogicalScannerAbility(&ability, 2) == 0);
  CHECK_STATUS(164, 2009);
  progress = 0;
  CHECK(drv.GetLastStatusCode(0, &progress) == 1 && progress == -2000);
  CHECK_STATUS(164, 2009);
  progress = 12345;
  CHECK(drv.GetLastStatusCode(0, &progress) == 1 && progress == 0);
  CHECK_STATUS(0, 0);

  /* A status byte of 1 is a transfer failure. */
  sim.fault_status(DEV_SECOND, 0x12, 1, NULL, 0, 0);
  CHECK(drv.GetLogicalScannerAbility(&ability, 3) == 0);
  CHECK_STATUS(250, 2023);

  /* A silent scanner fails the command instead of hanging the caller. */
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  sim.set_silent(DEV_SECOND, 1);
  CHECK(drv.GetLogicalScannerAbility(&ability, 1) == 0);
  CHECK_STATUS(250, 2023);
  CHECK(seconds_since(&start) < 20.0);
  sim.clear_faults(DEV_SECOND);

  /* Unplugged: the transaction tries to re-open the scanner by its record and finds none;
     replugged: a new InitializeScanner finds it on the rescanned bus. */
  sim.unplug(DEV_SECOND);
  /* The NVRAM reader starts a transaction of its own, so it finds the scanner gone instead
     of failing a transfer to it. */
  NVMDATA nvm;
  CHECK(drv.ReadNVMDataInternal(&nvm) == 0);
  CHECK_STATUS(129, 2019);
  CHECK(drv.GetLogicalScannerAbility(&ability, 1) == 0);
  CHECK_STATUS(129, 2019);
  sim.replug(DEV_SECOND);
  CHECK(drv.InitializeScanner() == 1);
  char operating[64], name[64];
  device_name(name, sizeof name, "BB-0002");
  CHECK(drv.GetOperatingDeviceName(operating, sizeof operating) == 1 && strcmp(operating, name) == 0);
}

/* The caller's whole job: three sheets loaded by the bus description, scanned page by page
   through the exported functions; every byte is the scanner's own. */
static void test_scan_job(void) {
  char name[64];
  device_name(name, sizeof name, "BB-0002");
  CHECK(drv.SelectDevice(name) == 1);
  CHECK(drv.InitializeScanner() == 1);
  tagScanParameter p;
  memset(&p, 0, sizeof p);
  p.XRes = p.YRes = 300;
  p.Width = p.PixelNum = 200;
  p.Length = p.LineNum = 80;
  p.ScanMode = 4;
  p.BitPerPixel = 24;
  p.ScanMethod = 1;
  p.EnableBatchScan = 1;
  CHECK(drv.SetScanParameter(&p) == 1);
  CHECK(drv.StartScanJob() == 1);
  const unsigned long bpl = 200 * 3;
  static unsigned char buffer[7000];
  for (unsigned sheet = 1; sheet <= 3; ++sheet) {
    CHECK(drv.StartScan() == 1);
    unsigned long long offset = 0;
    int mismatches = 0;
    for (int guard = 0; guard < 1000; ++guard) {
      IOStatus2 s;
      memset(&s, 0, sizeof s);
      s.dwFlags = 1u << 28;
      s.pBuffer = buffer;
      s.dwBufferSize = sizeof buffer;
      if (drv.ReadScanEx2(&s) != 1) {
        ++mismatches;
        break;
      }
      for (unsigned i = 0; i < s.dwEffectiveSize; ++i, ++offset)
        mismatches += buffer[s.dwEffectiveOffset + i] != sim.scan_pattern_byte(sheet, 0, bpl, offset);
      if ((s.bStatus[0] & 0x82) == 0x82) break;
    }
    CHECK(mismatches == 0);
    CHECK(offset == bpl * 80);
    CHECK(drv.StopScan() == 1);
  }
  CHECK(drv.EndScanJob() == 1);
  CHECK(sim.scan_sheets_left(DEV_SECOND) == 0);
  CHECK(drv.StartScan() == 0);
  CHECK_STATUS(105, 2015);
}

static void test_termination(void) {
  CHECK(drv.TerminateDriver() == 1);
  CHECK(drv.TerminateDriver() == 1); /* twice is harmless */
  for (int dev = DEV_FIRST; dev <= DEV_STRANGER; ++dev) {
    usbsim_device_state state;
    CHECK(sim.get_state(dev, &state) == 0 && state.open_handles == 0 && !state.claimed);
  }

  /* No supported scanner left on the bus. */
  sim.unplug(DEV_FIRST);
  sim.unplug(DEV_SECOND);
  CHECK(drv.InitializeDriver() == 1);
  CHECK(drv.SelectDevice("") == 1);
  CHECK(drv.InitializeScanner() == 0);
  CHECK_STATUS(129, 2019);
  CHECK(drv.TerminateDriver() == 1);
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s PATH-TO-libkelvadrv.so\n", argv[0]);
    return 2;
  }
  alarm(120); /* a hang is a failure */

  char config[] = "/tmp/kelvadrv-blackbox-XXXXXX";
  write_bus_description(config);
  setenv("USBSIM_CONFIG", config, 1);

  void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
    return 1;
  }
  void *usb = dlopen("libusb-1.0.so.0", RTLD_NOW | RTLD_NOLOAD);
  if (!usb || !dlsym(usb, "usbsim_reset")) {
    fprintf(stderr, "the driver did not load the simulated libusb-1.0.so.0; check LD_LIBRARY_PATH\n");
    return 1;
  }

#define DRV(name) drv.name = (__typeof__(drv.name))need(library, #name)
  DRV(InitializeDriver);
  DRV(TerminateDriver);
  DRV(GetScannerStatus);
  DRV(GetScannerStatusEx);
  DRV(GetDeviceList);
  DRV(DestroyDeviceList);
  DRV(SelectDevice);
  DRV(GetOperatingDeviceName);
  DRV(InitializeScanner);
  DRV(GetLastStatusCode);
  DRV(GetScannerAbility);
  DRV(GetLogicalScannerAbility);
  DRV(GetScannerAbilityEx);
  DRV(ReadNVMDataInternal);
  DRV(SetScanParameter);
  DRV(StartScanJob);
  DRV(StartScan);
  DRV(ReadScanEx2);
  DRV(StopScan);
  DRV(EndScanJob);
#define SIM(field) sim.field = (__typeof__(sim.field))need(usb, "usbsim_" #field)
  SIM(device_count);
  SIM(get_state);
  SIM(fault_sense);
  SIM(fault_status);
  SIM(clear_faults);
  SIM(set_silent);
  SIM(set_lamp_warmup);
  SIM(unplug);
  SIM(replug);
  SIM(transcript_count);
  SIM(transcript_get);
  SIM(transcript_clear);
  SIM(transcript_dump);
  SIM(scan_pattern_byte);
  SIM(scan_sheets_left);

  test_device_list();
  if (sim.device_count() != 3) {
    fprintf(stderr, "the simulator did not read the bus description %s\n", config);
    ++failures;
  }
  test_initialisation();
  test_status_paths();
  test_scan_job();
  test_termination();

  if (failures) sim.transcript_dump(stderr);
  remove(config);
  printf("%d passed, %d failed\n", checks - failures, failures);
  return failures ? 1 : 0;
}
