/*
 * Works on paths as lists of components, splitting at either slash and joining with '/'.
 * AppendParts does the splitting for the other functions; a relative name is resolved by appending
 * it to the components of a base or of the current folder. Only the text is examined, so symbolic
 * links are not followed and a path need not exist.
 */
#include "Storage/PathNames.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace {

// Appends the components of path. With clampAtRoot the path continues the
// components already there (".." may remove them) and ".." at the root stays
// there; without, ".." above the start of path makes the split fail.
bool AppendParts(const std::string& path, std::vector<std::string>* parts, bool clampAtRoot) {
    // Components below floor are out of reach of "..". With {x, y} held, "../z" gives {x, z} when
    // clamped; otherwise floor is 2 and the call fails, leaving the list as it was on entry.
    const size_t floor = clampAtRoot ? 0 : parts->size();
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = start;
        while (end < path.size() && path[end] != '/' && path[end] != '\\')
            ++end;
        const std::string_view part(path.data() + start, end - start);
        if (part == "..") {
            if (parts->size() > floor)
                parts->pop_back();
            else if (!clampAtRoot)
                return false;
        } else if (!part.empty() && part != ".") {
            parts->emplace_back(part);
        }
        start = end + 1;
    }
    return true;
}

bool IsAbsoluteName(const std::string& name) {
    return !name.empty() && (name[0] == '/' || name[0] == '\\');
}

} // namespace

// A variable that is not an absolute path is passed over for HOME; underHome is appended as it
// stands and has to bring its own slash.
std::string UserBaseFolder(const char* variable, const char* underHome) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/') return value;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') return std::string();
    return std::string(home) + underHome;
}

std::string CurrentFolder() {
    std::vector<char> buffer(1024);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        // ERANGE means the buffer was too small; another error ends the search at once.
        if (errno != ERANGE || buffer.size() > (1u << 20)) return std::string();
        buffer.resize(buffer.size() * 2);
    }
    return std::string(buffer.data());
}

bool SplitPathParts(const std::string& path, std::vector<std::string>* parts) {
    return AppendParts(path, parts, false);
}

std::string JoinPathParts(const std::vector<std::string>& parts, size_t from) {
    std::string out;
    for (size_t i = from; i < parts.size(); ++i) {
        out.push_back('/');
        out += parts[i];
    }
    return out;
}

// The name "../x" on base "/a/b" gives {a, x}; an absolute name ignores base.
bool AbsolutePathParts(const std::string& name, const std::string& base, std::vector<std::string>* parts) {
    parts->clear();
    if (!IsAbsoluteName(name)) {
        const std::string root = base.empty() ? CurrentFolder() : base;
        if (!IsAbsoluteName(root)) return false;
        AppendParts(root, parts, true);
    }
    return AppendParts(name, parts, true);
}

std::string AbsolutePath(const std::string& name, const std::string& base) {
    std::vector<std::string> parts;
    if (!AbsolutePathParts(name, base, &parts)) return std::string();
    const std::string joined = JoinPathParts(parts);
    // The root has no components and joins to an empty text.
    return joined.empty() ? std::string("/") : joined;
}

// Comparing whole components keeps "/data/apple" out of "/data/app". On false rest is left alone;
// it must not be the same vector as parts.
bool PartsInFolder(const std::vector<std::string>& parts, const std::string& folder,
                   std::vector<std::string>* rest) {
    std::vector<std::string> prefix;
    if (!IsAbsoluteName(folder) || !AppendParts(folder, &prefix, true) || prefix.size() > parts.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (parts[i] != prefix[i]) return false;
    if (rest != nullptr)
        rest->assign(parts.begin() + static_cast<std::ptrdiff_t>(prefix.size()), parts.end());
    return true;
}
