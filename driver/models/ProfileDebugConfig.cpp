// Reader of the model profiles' keys in the debug configuration file. The file is opened
// through the debug log's ownership checks, so a file planted by another user in the
// shared temporary folder changes no profile.
#include "ProfileDebugConfig.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dbg.h"

namespace {

const size_t kWordSize = 255;

// Copies the next whitespace-separated word; false when there is none or it does not fit.
bool NextWord(const char*& at, char (&word)[kWordSize + 1])
{
    while (*at && std::isspace((unsigned char)*at))
        ++at;
    size_t n = 0;
    while (at[n] && !std::isspace((unsigned char)at[n]))
        ++n;
    if (n == 0 || n > kWordSize)
        return false;
    std::memcpy(word, at, n);
    word[n] = '\0';
    at += n;
    return true;
}

}

void ReadProfileDebugConfig(const std::function<void(const char* key, const char* value)>& visit)
{
    FILE* file = OpenDbgConfigFile();
    SetDbgSavePath("/tmp/");
    if (!file)
        return;
    char line[1025];
    while (std::fgets(line, sizeof line, file)) {
        const char* at = line;
        char key[kWordSize + 1];
        char value[kWordSize + 1];
        if (NextWord(at, key) && NextWord(at, value))
            visit(key, value);
    }
    std::fclose(file);
}

uint32_t ReadMarloTransferSize(uint32_t defaultSize)
{
    uint32_t size = defaultSize;
    ReadProfileDebugConfig([&](const char* key, const char* value) {
        if (std::strcmp(key, "MarloTransferSize") != 0)
            return;
        // A size of 0 would stall every read and a huge one exhausts the buffers.
        long long v = std::strtoll(value, nullptr, 10);
        if (v >= 1 && v <= 0x1000000)
            size = (uint32_t)v;
    });
    return size;
}

long ReadDolmenColorTransferType()
{
    long type = 0;
    ReadProfileDebugConfig([&](const char* key, const char* value) {
        if (std::strcmp(key, "DolmenColorTransferType") == 0)
            type = std::strtol(value, nullptr, 10);
    });
    return type;
}

uint8_t ParseConfigFlag(const char* value) { return std::strtoll(value, nullptr, 10) != 0 ? 1 : 0; }
