/*
 * NVRAM write classes: the qualifier of an NVRAM write (SEND data type 0x85 and the
 * endorser's partial write) tells the scanner's firmware which part of its record the
 * write may change. The firmware fixes the numbers; they are settings here, each with one
 * default, overridable at build time with -D<name>=<value>. The simulated scanner of the
 * tests includes this header, so both sides always agree.
 *
 *   KELVADRV_NVM_CLASS_WHOLE_RECORD  default 0x0001  a whole record handed in by the caller
 *   KELVADRV_NVM_CLASS_COUNTERS      default 0x0002  usage counters, dates, power times
 *   KELVADRV_NVM_CLASS_IDENTITY      default 0x0003  identification strings, feed settings
 *   KELVADRV_NVM_CLASS_FACTORY       default 0x0004  clearing or rewriting the whole record
 *   KELVADRV_NVM_CLASS_FEATURE8      default 0x0008  every write on models of feature 8
 *
 * The plain qualifier 0 (models of feature 19, and WriteNVMData on all but feature-8
 * models) is no setting: it is the qualifier of an unclassified write.
 */
#ifndef NVMWRITECLASS_H
#define NVMWRITECLASS_H

#ifndef KELVADRV_NVM_CLASS_WHOLE_RECORD
#define KELVADRV_NVM_CLASS_WHOLE_RECORD 0x0001
#endif
#ifndef KELVADRV_NVM_CLASS_COUNTERS
#define KELVADRV_NVM_CLASS_COUNTERS 0x0002
#endif
#ifndef KELVADRV_NVM_CLASS_IDENTITY
#define KELVADRV_NVM_CLASS_IDENTITY 0x0003
#endif
#ifndef KELVADRV_NVM_CLASS_FACTORY
#define KELVADRV_NVM_CLASS_FACTORY 0x0004
#endif
#ifndef KELVADRV_NVM_CLASS_FEATURE8
#define KELVADRV_NVM_CLASS_FEATURE8 0x0008
#endif

#define KELVADRV_NVM_CLASS_PLAIN 0x0000

#endif
