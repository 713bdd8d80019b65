/*
 * Holds one folder path, trimmed when set and returned as a pointer into the stored string.
 */
#include "Files/IO/GameBundle.h"

#include <string>

namespace {

std::string g_bundleDirectory;

} // namespace

void SetGameBundleDirectory(const char* path) {
    g_bundleDirectory = path != nullptr ? path : "";
    // The size test keeps a lone "/" intact, while "/games//" becomes "/games".
    while (g_bundleDirectory.size() > 1 && g_bundleDirectory.back() == '/')
        g_bundleDirectory.pop_back();
}

const char* GetGameBundleDirectory() {
    return g_bundleDirectory.c_str();
}
