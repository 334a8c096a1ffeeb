/*
 * example_caller.c - a whole caller of kelvadrv written from kelvadrv.h alone: it opens the
 * first supported scanner, scans every sheet in its feeder on both sides as 24-bit colour
 * pages until the driver says the feeder is empty, and checks each page's size. Linked
 * against the shipped libkelvadrv.so like any program that uses the driver.
 *
 * When the library runs against the simulated scanner of the test suite (its libusb found
 * first on LD_LIBRARY_PATH), every byte is also compared with the page the simulator made.
 *
 * Usage: example_caller SHEETS   (the sheets loaded in the feeder; 2 x SHEETS pages)
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kelvadrv.h"

/* The simulator's page pattern (tests/fixtures/usbsim/usbsim_scan.h), when it is loaded. */
typedef unsigned char (*PatternByte)(unsigned sheet, unsigned side, unsigned long bytes_per_line,
                                     unsigned long long offset);

static int fail(const char *what) {
  unsigned char shortStatus = 0;
  unsigned long long longStatus = 0;
  GetScannerStatus(0, 0, 0, &shortStatus);
  GetScannerStatusEx(0, 0, 0, &longStatus);
  fprintf(stderr, "%s failed: status %u/%llu\n", what, shortStatus, longStatus);
  return 0;
}

/* Reads one page into *page (grown as needed, *capacity bytes); its size goes to *size and
   the events of its last read to *events. 0 on a failed read. */
static int read_page(unsigned char **page, size_t *capacity, size_t *size, unsigned char *events) {
  static unsigned char buffer[10000];
  *size = 0;
  for (;;) {
    IOStatus2 s;
    memset(&s, 0, sizeof s); /* dwEffectiveSize is written only when the call took page bytes */
    s.dwSize = sizeof s;
    s.dwFlags = KELVADRV_IOSTATUS2_EFFECTIVE_SIZE;
    s.pBuffer = buffer;
    s.dwBufferSize = sizeof buffer;
    if (!ReadScanEx2(&s))
      return fail("ReadScanEx2");
    if (*size + s.dwEffectiveSize > *capacity) {
      *capacity = 2 * (*size + s.dwEffectiveSize);
      *page = realloc(*page, *capacity);
      if (!*page)
        return 0;
    }
    memcpy(*page + *size, buffer + s.dwEffectiveOffset, s.dwEffectiveSize);
    *size += s.dwEffectiveSize;
    if ((s.bStatus[0] & KELVADRV_PAGE_END) == KELVADRV_PAGE_END) {
      *events = s.bStatus[0];
      return 1;
    }
  }
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s SHEETS\n", argv[0]);
    return 2;
  }
  const unsigned sheets = (unsigned)strtoul(argv[1], NULL, 10);
  PatternByte pattern = (PatternByte)dlsym(RTLD_DEFAULT, "usbsim_scan_pattern_byte");

  if (!InitializeDriver() || !InitializeScanner())
    return fail("InitializeScanner") + 1;

  /* 2 x 1.5 inches at 200 dpi, RGB. 299 lines is no multiple of the line group the model
     scans in: the page then ends with padding lines up to the next multiple. */
  tagScanParameter p;
  memset(&p, 0, sizeof p);
  p.XRes = p.YRes = 200;
  p.Width = 600;
  p.PixelNum = 400;
  p.Length = 450;
  p.LineNum = 299;
  p.ScanMode = KELVADRV_SCAN_MODE_COLOR;
  p.BitPerPixel = 24;
  p.ScanMethod = KELVADRV_SCAN_METHOD_ADF_DUPLEX;
  p.EnableBatchScan = 1; /* without it the job would end after the first sheet */
  if (!SetScanParameter(&p) || !StartScanJob())
    return fail("SetScanParameter") + 1;

  const unsigned long bytesPerLine = KELVADRV_PAGE_BYTES_PER_LINE(&p);
  const size_t askedBytes = (size_t)bytesPerLine * KELVADRV_PAGE_LINES(&p);
  unsigned char *page = NULL;
  size_t capacity = 0, lastSize = 0;
  unsigned pages = 0;
  int bad = 0;
  while (StartScan()) {
    size_t size = 0;
    unsigned char events = 0;
    if (!read_page(&page, &capacity, &size, &events)) {
      bad = 1;
      break;
    }
    const unsigned sheet = pages / 2 + 1, side = pages % 2;
    /* A front page says that its rear page follows; after the page's end the driver pads. */
    if (events != (side == 0 ? KELVADRV_PAGE_END_REAR_FOLLOWS : KELVADRV_PAGE_END) || GetEOPStatus() != 1) {
      fprintf(stderr, "page %u: events 0x%02X, end-of-page flag %u\n", pages + 1, events, GetEOPStatus());
      bad = 1;
    }
    if (size < askedBytes || size % bytesPerLine != 0 || (pages > 0 && size != lastSize)) {
      fprintf(stderr, "page %u: %zu bytes for %zu asked\n", pages + 1, size, askedBytes);
      bad = 1;
    }
    lastSize = size;
    for (size_t i = 0; pattern && i < size; ++i)
      if (page[i] != pattern(sheet, side, bytesPerLine, i)) {
        fprintf(stderr, "page %u: byte %zu is not the scanner's\n", pages + 1, i);
        bad = 1;
        break;
      }
    if (!StopScan()) {
      bad = !fail("StopScan");
      break;
    }
    ++pages;
  }
  /* The feeder is empty: the job ended with the last rear page, and the StartScan that
     would begin the next job found no paper. */
  unsigned char shortStatus = 0;
  unsigned long long longStatus = 0;
  GetScannerStatus(0, 0, 0, &shortStatus);
  GetScannerStatusEx(0, 0, 0, &longStatus);
  if (shortStatus != KELVADRV_SHORT_NO_PAPER_IN_ADF || longStatus != KELVADRV_LONG_NO_PAPER_IN_ADF) {
    fprintf(stderr, "the job ended with %u/%llu instead of no paper\n", shortStatus, longStatus);
    bad = 1;
  }
  if (pages != 2 * sheets) {
    fprintf(stderr, "%u pages, expected %u\n", pages, 2 * sheets);
    bad = 1;
  }
  EndScanJob();
  TerminateDriver();
  free(page);
  printf("%u pages of %zu lines%s\n", pages, lastSize / bytesPerLine, pattern ? ", each the scanner's" : "");
  return bad;
}
