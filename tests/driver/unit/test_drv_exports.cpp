// The shipped library exports exactly the flat functions of its interface and keeps every
// internal function and class hidden.
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

TEST(Exports, FlatFunctionsOnly)
{
    void* library = dlopen(KELVADRV_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, library) << dlerror();
    const char* exported[] = {
        "InitializeDriver",        "TerminateDriver",          "GetScannerStatus",          "GetScannerStatusEx",
        "GetDeviceList",           "DestroyDeviceList",        "SelectDevice",              "GetOperatingDeviceName",
        "InitializeScanner",       "ResetScanner",             "GetLastStatusCode",         "Internal_GetLightStatus",
        "Internal_DoCalibrationData", "GetScannerAbility",     "GetLogicalScannerAbility",  "GetScannerAbilityEx",
        "GetLogicalScannerAbilityEx",
    };
    for (const char* name : exported)
        EXPECT_NE(nullptr, dlsym(library, name)) << name;
    const char* hidden[] = {"FindScanner", "InternalInitializeScanner", "ReadNVMDataInternal", "DbgPrintf",
                            "InitializeDbg", "MatchDefaultDeviceArray", "GetLCM", "pIo", "dwStatus"};
    for (const char* name : hidden)
        EXPECT_EQ(nullptr, dlsym(library, name)) << name;
    dlclose(library);
}

}
