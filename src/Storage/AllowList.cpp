/*
 * Keeps two process-wide lists of path entries and answers whether a path falls under one of them.
 * Adding stores the path already split into components; a query splits its own path the same way
 * and compares part by part. Both public queries share one search and differ only in whether file
 * entries count.
 */
#include "Storage/AllowList.h"

#include "Storage/PathNames.h"

#include <vector>

bool g_FileSandboxDisabled = false;

namespace {

struct AllowListEntry {
    std::vector<std::string> parts; // the path's components in normal form
    std::string path;
    bool isDirectory;
};

// Newest first, as entries are tried from the head.
std::vector<AllowListEntry> g_readList;
std::vector<AllowListEntry> g_writeList;

std::vector<AllowListEntry>& ListOf(AllowListKind list) {
    return list == AllowListKind::Read ? g_readList : g_writeList;
}

// An entry admits the path when it is a folder holding it, or (with files)
// a file entry naming it.
bool Admits(const AllowListEntry& entry, const std::vector<std::string>& parts, bool withFiles) {
    if (entry.isDirectory) {
        // Also keeps parts[i] in range below: entry {a, b} against path {a} stops here, as 2 > 1.
        if (entry.parts.size() > parts.size()) return false;
        for (size_t i = 0; i < entry.parts.size(); ++i)
            if (entry.parts[i] != parts[i]) return false;
        // Equal lengths get here too, so a folder admits itself.
        return true;
    }
    return withFiles && entry.parts == parts;
}

bool Allowed(AllowListKind list, const char* path, bool withFiles) {
    if (path == nullptr || path[0] == '\0') return false;
    std::vector<std::string> parts;
    if (!AbsolutePathParts(path, std::string(), &parts)) return false;
    // The order affects only speed, since one match from either end gives the same answer.
    for (auto it = ListOf(list).rbegin(); it != ListOf(list).rend(); ++it)
        if (Admits(*it, parts, withFiles)) return true;
    return false;
}

} // namespace

std::string AddAllowedPath(AllowListKind list, const char* path, bool isDirectory) {
    if (path == nullptr || path[0] == '\0') return std::string();
    AllowListEntry entry;
    entry.path = AbsolutePath(path);
    // Checked before the push, so a path that fails leaves the list unchanged.
    if (entry.path.empty() || !AbsolutePathParts(entry.path, std::string(), &entry.parts))
        return std::string();
    entry.isDirectory = isDirectory;
    ListOf(list).push_back(entry);
    return entry.path;
}

bool IsInAllowedDirectory(AllowListKind list, const char* path) {
    return Allowed(list, path, false);
}

bool IsPathAllowed(AllowListKind list, const char* path) {
    return Allowed(list, path, true);
}

// Leaves g_FileSandboxDisabled as it was.
void ResetAllowLists() {
    g_readList.clear();
    g_writeList.clear();
}

const RunStateRow kAllowListsRunState{"allow lists", nullptr, &ResetAllowLists};
