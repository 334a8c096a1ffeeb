/*
 * blackbox_unload.c - ends the shipped libkelvadrv.so as a SANE front end ends a
 * backend: TerminateDriver, then dlclose(). Each round loads the library, and
 * on a thread of its own starts a job, cancels the job's scan start (so a
 * clean-up brings the cut command to its end on a thread of the driver's own),
 * ends the job and the driver; that thread then ends and the library is
 * unloaded at once. A driver thread still running the library's code as it is
 * unmapped kills the process.
 *
 * Usage: blackbox_unload PATH-TO-libkelvadrv.so
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "kelvadrv.h"
#include "usbsim.h"

static const char *library_path;
static int device;

static struct {
  __typeof__(&usbsim_reset) reset;
  __typeof__(&usbsim_add_scanner) add_scanner;
  __typeof__(&usbsim_set_timeout_cap) set_timeout_cap;
  __typeof__(&usbsim_set_answer_delay) set_answer_delay;
  __typeof__(&usbsim_transcript_count_opcode) transcript_count_opcode;
  int (*scan_load)(int device, unsigned sheets);
} sim;

static void *need(void *library, const char *name) {
  void *symbol = dlsym(library, name);
  if (!symbol) fprintf(stderr, "missing symbol %s\n", name);
  return symbol;
}

static void sleep_ms(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}

/* One round's calls, on a thread that ends once the driver is ended; 0 when each did its part. */
static void *round_calls(void *library) {
  static int failed;
  failed = 1;
  __typeof__(&InitializeDriver) initialize_driver = (__typeof__(initialize_driver))need(library, "InitializeDriver");
  __typeof__(&InitializeScanner) initialize_scanner = (__typeof__(initialize_scanner))need(library, "InitializeScanner");
  __typeof__(&SetScanParameter) set_scan_parameter = (__typeof__(set_scan_parameter))need(library, "SetScanParameter");
  __typeof__(&StartScanJob) start_scan_job = (__typeof__(start_scan_job))need(library, "StartScanJob");
  __typeof__(&StartScan) start_scan = (__typeof__(start_scan))need(library, "StartScan");
  __typeof__(&DoCancel) do_cancel = (__typeof__(do_cancel))need(library, "DoCancel");
  __typeof__(&StopScan) stop_scan = (__typeof__(stop_scan))need(library, "StopScan");
  __typeof__(&EndScanJob) end_scan_job = (__typeof__(end_scan_job))need(library, "EndScanJob");
  __typeof__(&TerminateDriver) terminate_driver = (__typeof__(terminate_driver))need(library, "TerminateDriver");
  if (!initialize_driver || !initialize_scanner || !set_scan_parameter || !start_scan_job || !start_scan ||
      !do_cancel || !stop_scan || !end_scan_job || !terminate_driver)
    return &failed;
  tagScanParameter p;
  memset(&p, 0, sizeof p);
  p.XRes = p.YRes = 300;
  p.Width = p.PixelNum = 400;
  p.Length = p.LineNum = 100;
  p.ScanMode = 4;
  p.BitPerPixel = 24;
  p.ScanMethod = 1;
  const size_t scans = sim.transcript_count_opcode(0, 0x1B);
  if (initialize_driver() != 1 || initialize_scanner() != 1 || set_scan_parameter(&p) != 1 ||
      start_scan_job() != 1 || start_scan() != 1) {
    fprintf(stderr, "the job did not start\n");
    terminate_driver();
    return &failed;
  }
  /* The scan start waits for its late answer: the cancel cuts it. */
  for (int i = 0; i < 2000 && sim.transcript_count_opcode(0, 0x1B) == scans; ++i) sleep_ms(1);
  do_cancel();
  stop_scan();
  end_scan_job();
  if (terminate_driver() != 1) return &failed;
  failed = 0;
  return &failed;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s PATH-TO-libkelvadrv.so\n", argv[0]);
    return 2;
  }
  alarm(300); /* a hang is a failure */
  library_path = argv[1];
  /* The simulated bus outlives every load of the driver: its device threads are its own. */
  void *usb = dlopen("libusb-1.0.so.0", RTLD_NOW | RTLD_GLOBAL);
  if (!usb || !dlsym(usb, "usbsim_reset")) {
    fprintf(stderr, "the simulated libusb-1.0.so.0 is not found; check LD_LIBRARY_PATH\n");
    return 1;
  }
  sim.reset = (__typeof__(sim.reset))need(usb, "usbsim_reset");
  sim.add_scanner = (__typeof__(sim.add_scanner))need(usb, "usbsim_add_scanner");
  sim.set_timeout_cap = (__typeof__(sim.set_timeout_cap))need(usb, "usbsim_set_timeout_cap");
  sim.set_answer_delay = (__typeof__(sim.set_answer_delay))need(usb, "usbsim_set_answer_delay");
  sim.transcript_count_opcode = (__typeof__(sim.transcript_count_opcode))need(usb, "usbsim_transcript_count_opcode");
  sim.scan_load = (int (*)(int, unsigned))need(usb, "usbsim_scan_load");
  if (!sim.reset || !sim.add_scanner || !sim.set_timeout_cap || !sim.set_answer_delay ||
      !sim.transcript_count_opcode || !sim.scan_load)
    return 1;

  const int rounds = 150;
  sim.reset();
  sim.set_timeout_cap(3000);
  device = sim.add_scanner(NULL);
  sim.scan_load(device, 2 * rounds);
  /* Each sheet is fed in the scanner's own time. */
  sim.set_answer_delay(device, 0x1B, 20, 1);

  for (int round = 0; round < rounds; ++round) {
    void *library = dlopen(library_path, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      fprintf(stderr, "cannot load %s: %s\n", library_path, dlerror());
      return 1;
    }
    pthread_t caller;
    void *result = NULL;
    if (pthread_create(&caller, NULL, round_calls, library) != 0 || pthread_join(caller, &result) != 0) return 1;
    if (*(int *)result) {
      fprintf(stderr, "round %d: a call failed\n", round);
      return 1;
    }
    dlclose(library);
    if (round == 0 && dlopen(library_path, RTLD_NOW | RTLD_NOLOAD)) {
      fprintf(stderr, "the library stays mapped after dlclose: no unload to test\n");
      return 1;
    }
  }
  printf("%d rounds\n", rounds);
  return 0;
}
