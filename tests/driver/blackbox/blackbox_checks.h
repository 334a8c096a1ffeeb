/*
 * blackbox_checks.h - what the black-box programs share: counted checks that report the
 * failing line and go on, and the lookup of a symbol that must be there.
 */
#ifndef BLACKBOX_CHECKS_H
#define BLACKBOX_CHECKS_H

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

static int failures;
static int checks;

#define CHECK(cond)                                                            \
  do {                                                                         \
    ++checks;                                                                  \
    if (!(cond)) {                                                             \
      ++failures;                                                              \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
    }                                                                          \
  } while (0)

static void *need(void *library, const char *name) {
  void *symbol = dlsym(library, name);
  if (!symbol) {
    fprintf(stderr, "missing symbol %s: %s\n", name, dlerror());
    exit(1);
  }
  return symbol;
}

#endif
