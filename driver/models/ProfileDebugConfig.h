// The model profiles' settings in the debug configuration file: the transfer size of the
// fixed-transfer profiles, the section flags of the CIS-section profiles and the colour
// input data types of the full-line colour sensor profiles.
#ifndef PROFILEDEBUGCONFIG_H
#define PROFILEDEBUGCONFIG_H

#include <cstdint>
#include <functional>

// Hands every line of the trusted debug configuration file that holds a key and a value to
// visit, in file order. A profile that reads the file moves the dump directory to "/tmp/",
// whether or not the file exists.
void ReadProfileDebugConfig(const std::function<void(const char* key, const char* value)>& visit);

// The "MarloTransferSize" setting, or defaultSize when no line gives a usable size.
uint32_t ReadMarloTransferSize(uint32_t defaultSize);

// The "DolmenColorTransferType" setting of the last line that names it, 0 without one.
long ReadDolmenColorTransferType();

// A flag setting: a decimal number, set when not 0.
uint8_t ParseConfigFlag(const char* value);

#endif
