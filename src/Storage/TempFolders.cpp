/*
 * Builds both folder paths from one cache base and the cleaned game name, then keeps them in two
 * file-level strings where an empty string means "not made". A path is stored only after its
 * folder exists, and is then put on both allow lists. Failures leave the string empty, so a later
 * call tries again. The game name must be set before either folder is asked for, since a stored
 * path is not recomputed until a reset.
 */
#include "Storage/TempFolders.h"

#include "Platform/Console.h"
#include "Storage/AllowList.h"
#include "Storage/Folders.h"
#include "Storage/PathNames.h"
#include "Storage/SaveArea.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

std::string g_tempDirectory; // with its trailing '/'; "" while not made
std::string g_cacheDirectory;

// The user's cache folder, made (0700) when missing; "" when there is none.
std::string CacheBase() {
    std::string base = UserBaseFolder("XDG_CACHE_HOME", "/.cache");
    if (base.empty() || base[0] != '/') return std::string();
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    // mkdir makes only the last component, so a missing parent fails here. EEXIST is accepted
    // because another process may create the folder between the check and the call.
    if (!DirectoryExistsUTF8(base.c_str()) && mkdir(base.c_str(), 0700) != 0 && errno != EEXIST)
        return std::string();
    return base;
}

// The game's name as a single folder name.
std::string FolderName(const std::string& game) {
    std::string name = game;
    for (char& c : name)
        if (c == '/' || c == '\\') c = '_';
    // "a/b" becomes "a_b", a single component. "." and ".." hold no separator but would name the
    // base itself or its parent, so they become "_".
    return name == "." || name == ".." ? std::string("_") : name;
}

// Both lists admit the folder and what it holds.
void AllowFolder(const std::string& folder) {
    AddAllowedPath(AllowListKind::Read, folder.c_str(), true);
    AddAllowedPath(AllowListKind::Write, folder.c_str(), true);
}

} // namespace

bool CreateTempDirectory() {
    if (!g_tempDirectory.empty()) return true;
    const std::string base = CacheBase();
    if (base.empty()) {
        DebugConsole->Output("Unable to create temporary directory - no cache folder\n");
        return false;
    }
    const std::string& game = GetSaveAreaGameName();
    std::string pattern = base + "/" + FolderName(game.empty() ? std::string("Quillorix") : game) + ".XXXXXX";
    // mkdtemp overwrites the six X's in place, so it gets a writable, terminated copy; pattern
    // stays intact for the message.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        DebugConsole->Output("Unable to create temporary directory %s (%u)\n", pattern.c_str(),
                             static_cast<unsigned>(errno));
        return false;
    }
    g_tempDirectory = std::string(name.data()) + "/";
    AllowFolder(g_tempDirectory);
    return true;
}

const std::string& GetTempDirectory() {
    return g_tempDirectory;
}

void DeleteTempDirectory() {
    if (g_tempDirectory.empty()) return;
    DeleteDirectoryRecursive(g_tempDirectory.c_str());
    g_tempDirectory.clear();
}

const std::string& GetCacheDirectory() {
    if (!g_cacheDirectory.empty()) return g_cacheDirectory;
    const std::string& game = GetSaveAreaGameName();
    // Without a name there is no fallback and no message; a call after the name is set can still
    // succeed.
    if (game.empty()) return g_cacheDirectory;
    const std::string base = CacheBase();
    if (base.empty()) {
        DebugConsole->Output("Unable to create cache directory - no cache folder\n");
        return g_cacheDirectory;
    }
    const std::string folder = base + "/" + FolderName(game);
    if (mkdir(folder.c_str(), 0700) != 0) {
        // Saved first, because lstat may overwrite errno. lstat does not follow a link, so a link
        // fails the S_ISDIR test even when it leads to a folder.
        const int error = errno;
        struct stat info {};
        // An existing folder is used only when it is the user's own folder.
        const bool own = error == EEXIST && lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
                         info.st_uid == geteuid();
        if (!own) {
            DebugConsole->Output("Unable to create cache directory %s (%u)\n", folder.c_str(),
                                 static_cast<unsigned>(error == EEXIST ? EACCES : error));
            return g_cacheDirectory;
        }
    }
    g_cacheDirectory = folder + "/";
    AllowFolder(g_cacheDirectory);
    return g_cacheDirectory;
}

void ResetTempFolders() {
    DeleteTempDirectory();
    g_cacheDirectory.clear();
}

const RunStateRow kTemporaryFoldersRunState{"temporary folders", nullptr, &ResetTempFolders};
