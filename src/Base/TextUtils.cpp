/*
 * Finds the folder part of a path in one forward scan that remembers the last separator.
 */
#include "Base/TextUtils.h"

#include <cstring>

std::string GetFilePath(const char* path, bool keepSeparator) {
    if (path == nullptr) return std::string();
    const char* last = nullptr;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\') last = p;
    if (last == nullptr) return std::string();
    // "a/b.txt" gives "a/" with the separator, "a" without.
    return std::string(path, static_cast<size_t>(last - path) + (keepSeparator ? 1 : 0));
}

bool ReturnFalse() {
    return false;
}
