#include "Platform/ProcessMemory.h"

#include <cstdio>

int64_t GetProcessPrivateBytes() {
    // The resident anonymous pages: the nearest figure Linux keeps to a
    // process's private bytes.
    std::FILE* file = std::fopen("/proc/self/status", "r");
    if (file == nullptr) return -1;
    char line[256];
    int64_t kilobytes = -1;
    while (std::fgets(line, sizeof(line), file) != nullptr) {
        long long value = 0;
        if (std::sscanf(line, "RssAnon: %lld kB", &value) == 1) {
            kilobytes = value;
            break;
        }
    }
    std::fclose(file);
    return kilobytes < 0 ? -1 : kilobytes * 1024;
}
