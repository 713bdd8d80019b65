/*
 * Turns a script's file name into a path for reading and opens it. ResolveBundleTarget makes the
 * one decision on where a name lies, and the path, open and exists functions build on it, so they
 * agree on refusals. The bundle folder is shared state that must be set first, since a relative
 * name is refused while it is empty. Opening adds a check on the real path that the text-only
 * functions do not make.
 */
#include "Storage/GameBundle.h"

#include "Storage/AllowList.h"
#include "Storage/PathNames.h"
#include "Storage/ReadableFile.h"

#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

std::string g_bundleDirectory;

// Where a name resolved for reading lies: below the bundle folder (rest
// from it) or outside it (the full path).
struct BundleTarget {
    bool inside = true;
    std::string folder;
    std::vector<std::string> rest;
    std::string path;
};

// With bundle "/app/game" and current folder "/home/u", "img/a.png" becomes "/app/game/img/a.png",
// and so does "/home/u/img/a.png" unless the read allow list admits it. False means refused, and
// out may then be partly filled.
bool ResolveBundleTarget(const char* fileName, BundleTarget* out) {
    if (fileName == nullptr || fileName[0] == '\0') return false;
    const std::string bundle = g_bundleDirectory.empty() ? std::string() : AbsolutePath(g_bundleDirectory);
    const std::string name(fileName);
    const bool relative = name[0] != '/' && name[0] != '\\';
    if (relative && bundle.empty()) return false;
    std::vector<std::string> rest;
    // A relative name never climbs out of the bundle folder.
    if (relative && !SplitPathParts(name, &rest)) return false;
    // The split above served only as a check; rest is filled again by PartsInFolder.
    rest.clear();
    std::vector<std::string> full;
    if (!AbsolutePathParts(name, relative ? bundle : std::string("/"), &full)) return false;
    const std::string current = CurrentFolder();
    const std::string fullPath = full.empty() ? std::string("/") : JoinPathParts(full);
    const bool allowed = IsPathAllowed(AllowListKind::Read, fullPath.c_str());
    // An allowed path under the current folder stays where it is.
    if ((!bundle.empty() && PartsInFolder(full, bundle, &rest)) ||
        (!bundle.empty() && !current.empty() && !allowed && PartsInFolder(full, current, &rest))) {
        out->inside = true;
        out->folder = bundle;
        out->rest = std::move(rest);
        // A bundle at "/" adds nothing, as JoinPathParts already starts with a separator.
        out->path = (bundle == "/" ? std::string() : bundle) + JoinPathParts(out->rest);
        // An empty rest names the bundle folder itself, which is no file.
        return !out->rest.empty();
    }
    out->inside = false;
    out->path = fullPath;
    return !full.empty() && (g_FileSandboxDisabled || allowed);
}

} // namespace

void SetGameBundleDirectory(const char* path) {
    g_bundleDirectory = path != nullptr ? path : "";
    // The size test keeps a lone "/" from being trimmed to nothing, which would read as not set.
    while (g_bundleDirectory.size() > 1 && g_bundleDirectory.back() == '/')
        g_bundleDirectory.pop_back();
}

const char* GetGameBundleDirectory() {
    return g_bundleDirectory.c_str();
}

int32_t GetBundlePath(char* out, int32_t size, const char* fileName) {
    if (out == nullptr || size <= 0) return -1;
    out[0] = '\0';
    if (fileName == nullptr) return -1;
    const std::string path = BundlePathOf(fileName);
    // The terminator needs a byte too: size 8 holds 7 characters. A longer path leaves out empty
    // and the result is still 0.
    if (path.size() + 1 <= static_cast<size_t>(size)) memcpy(out, path.c_str(), path.size() + 1);
    return 0;
}

std::string BundlePathOf(const char* fileName) {
    BundleTarget target;
    return ResolveBundleTarget(fileName, &target) ? target.path : std::string();
}

int OpenBundleFileForReading(const char* fileName, uint64_t* size) {
    *size = 0;
    BundleTarget target;
    if (!ResolveBundleTarget(fileName, &target)) return -1;
    std::string path = target.path;
    if (target.inside) {
        // rest is not empty when the resolution succeeds, so there is a leading separator for
        // substr to drop.
        path = RegularFileInsideFolder(target.folder, JoinPathParts(target.rest).substr(1));
        if (path.empty()) return -1;
    }
    std::string error;
    return OpenRegularFileForReading(path.c_str(), size, &error);
}

bool BundleFileExists(const char* fileName) {
    uint64_t size = 0;
    return CloseOpened(OpenBundleFileForReading(fileName, &size));
}
