// The shipped library exports exactly the flat functions of its interface and keeps every
// internal function and class hidden.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The names the library's dynamic symbol table defines with global or weak binding.
std::vector<std::string> DefinedDynamicSymbols(const char* path)
{
    // The whole file is read into memory; if it cannot be opened the image stays empty and the
    // size check below returns an empty list.
    std::ifstream in(path, std::ios::binary);
    std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> names;
    if (image.size() < sizeof(Elf64_Ehdr))
        return names;
    Elf64_Ehdr header;
    std::memcpy(&header, image.data(), sizeof header);
    // Only 64-bit ELF images are parsed, and only when the whole section header table lies inside
    // the image. Widening e_shnum keeps the bound computed in 64 bits.
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_shoff + (uint64_t)header.e_shnum * sizeof(Elf64_Shdr) > image.size())
        return names;
    // Section headers are copied out rather than cast in place, so an unaligned table offset is
    // harmless.
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    std::memcpy(sections.data(), image.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
    for (const Elf64_Shdr& table : sections) {
        // Only the dynamic symbol table matters here; its sh_link names the string table holding
        // its names, and an out-of-range link is skipped rather than indexed.
        if (table.sh_type != SHT_DYNSYM || table.sh_link >= sections.size())
            continue;
        const Elf64_Shdr& strings = sections[table.sh_link];
        // Steps one symbol entry at a time and stops before any partial entry at the end of the
        // table.
        for (uint64_t at = table.sh_offset; at + sizeof(Elf64_Sym) <= table.sh_offset + table.sh_size;
             at += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, image.data() + at, sizeof symbol);
            const unsigned binding = ELF64_ST_BIND(symbol.st_info);
            // Undefined entries are imports the library uses, not exports, and local bindings are
            // not visible to other objects. An out-of-range name offset is skipped.
            if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK) ||
                symbol.st_name >= strings.sh_size)
                continue;
            // The name is read as a NUL-terminated string starting at its offset in the string
            // table.
            names.emplace_back(image.data() + strings.sh_offset + symbol.st_name);
        }
    }
    return names;
}

// Debug and sanitizer builds instantiate standard-library templates whose headers mark
// them visible; only the version script keeps them out of the interface.
TEST(Exports, NoCxxNameInTheDynamicSymbolTable)
{
    std::vector<std::string> names = DefinedDynamicSymbols(KELVADRV_LIBRARY_PATH);
    // An empty list means the file could not be read or parsed, so the test stops here instead of
    // passing with nothing checked.
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
        // rfind with start position 0 returns 0 only when the name begins with "_Z", the Itanium
        // C++ mangling prefix, so any mangled name fails here.
        EXPECT_NE(0u, name.rfind("_Z", 0)) << name;
        // Also rejects any other leading underscore. An empty name passes, because name[0] on an
        // empty std::string yields '\0'.
        EXPECT_NE('_', name[0]) << name;
    }
}

TEST(Exports, FlatFunctionsOnly)
{
    // RTLD_NOW resolves every undefined reference at load, so a missing dependency fails here
    // rather than at a later call. RTLD_LOCAL keeps the library's symbols from being used to
    // resolve later loads.
    void* library = dlopen(KELVADRV_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, library) << dlerror();
    // Each of these flat names must resolve through the handle.
    const char* exported[] = {
        "InitializeDriver",        "TerminateDriver",          "GetScannerStatus",          "GetScannerStatusEx",
        "GetDeviceList",           "DestroyDeviceList",        "SelectDevice",              "GetOperatingDeviceName",
        "InitializeScanner",       "ResetScanner",             "GetLastStatusCode",         "Internal_GetLightStatus",
        "Internal_DoCalibrationData", "GetScannerAbility",     "GetLogicalScannerAbility",  "GetScannerAbilityEx",
        "GetLogicalScannerAbilityEx",
        // maintenance
        "ReadNVMData", "ReadNVMDataInternal", "WriteNVMDataWithQualifier", "WriteNVMData", "SendEdgeData", "TestNVM", "CheckNVMData",
        "SetNVRAMValue", "ReadTolkNVMData", "WriteTolkNVMData", "ReadEndorserNVMData", "WriteEndorserNVRAMInternal",
        "InitializeNVM", "GeneralOperation", "GeneralRead", "GeneralSend", "ResetCalibrationData",
        "DoCalibrationData", "IsCalibrationDataFileExist", "FlatbedTransLightSwitch", "LampOn", "LampDim",
        "LampOff", "GetLightStatus", "SendPowerOffTime", "SetPowerSaveTime", "SetPowerSavingTime", "SendDateTime",
        "SendLearningStatus", "ReadLearningStatus", "ReadScanToTestData", "ScanToTestCommand", "ResetPushButton",
        "CheckPushButton", "InitialButton", "ReadPushButton", "SendRawDataControl", "SendControlRawData",
        "ShadingCalibration", "ReadRawData", "ReadFlashRAMData", "ReadFlashRAMInfo", "WriteFlashRAMData",
        "ReadUltraSonicRawData", "EraseIRBaseValue", "SendOpticalUnitControl", "SaveFirmDebug", "GetLCD_String",
        "SetLCD_String", "SetConvolution", "LeadingSideEdge", "DoPaperFeed", "WriteAsicRegister",
        "SendAsicRegister", "ReadAsicRegister", "DownLoadFirmware", "DetectFirmwareStatus", "ReadPRNURaw",
        "ReadCaliFormat", "GetRawDataInfo", "DetectOtherAccessories", "ReadNetworkValue", "WriteNetworkValue",
        "ReadScanProfileListInfo", "ReadScanProfileList", "WriteScanProfileList", "InitializeScanProfileList",
        "ReadLEDNumber", "SetLEDNumber",
        // gamma tables and background raster
        "SetGammaTable", "SetGamma16BitTable", "GetBackgroundRaster",
        // scan jobs
        "SetScanParameter", "StartScanJob", "StartScan", "StopScan", "EndScanJob", "DoCancel", "ReadScan",
        "ReadScanEx", "ReadScanEx2", "GetEOPStatus", "GetADFStatus", "GetMicrData", "TuneScanLength",
        "SetSpeedMode", "SwitchStrip", "DoEjectPaperAfterScan", "SaveIntelligentMultiFeedState",
        "ResetIntelligentMultiFeedData", "ManageIntelligentMultiFeedData", "GetImprinterStatus",
        "Send2DConvolutionFilter", "SetBatchScanParameter", "SendUltraSonicConcernArea", "SetImprinterParameter",
    };
    for (const char* name : exported)
        EXPECT_NE(nullptr, dlsym(library, name)) << name;
    // None of these function, class or variable names may resolve through the handle.
    const char* hidden[] = {"FindScanner", "InternalInitializeScanner", "ReadNVMDataInTransaction", "DbgPrintf",
                            "InitializeDbg", "MatchDefaultDeviceArray", "GetLCM", "pIo", "dwStatus",
                            "SendIOCommand", "ReadIOCommand", "NvmScanner", "blUsePRNU", "bEnableMicr"};
    for (const char* name : hidden)
        EXPECT_EQ(nullptr, dlsym(library, name)) << name;
    // Reached only after a successful dlopen, because the assertion on a null handle returns
    // early.
    dlclose(library);
}

}
