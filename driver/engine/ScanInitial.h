// Device preparations around a scan: the check of the caller's scan parameter, the gamma
// tables and how they reach the device, the colour matrix, the shading calibration computed
// from the device's calibration lines, and the lamp check.
#ifndef SCANINITIAL_H
#define SCANINITIAL_H

#include <cstdint>

#include "kelvadrv.h"

// A gamma table changed since the device and the background raster last took them.
extern bool blGammaTableChanged;

// True when the stored caller parameter gSaveScanParameter can be scanned by the device;
// otherwise logs the first failed rule's message (the caller reports 151/2005).
bool CheckScanParameter();
// The message of the first rule that gSaveScanParameter breaks, or null when it passes.
const char* ScanParameterError();

// Device preparations; each returns the device command's result, the command object keeps
// the status of a failure (DoCalibration reports a failed allocation as 127/2006 and
// DoLightCheck a lamp that is not ready as 164/2009, both in the driver's status pair).
bool DoSendGammaTable();
uint16_t ConvertDoubleToColorMatrixWord(double value);
bool DoSendYCCMatrix();
bool DoCalibration(tagScanParameter* parameter);
bool DoLightCheck();

#endif
