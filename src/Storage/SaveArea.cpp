#include "Storage/SaveArea.h"

#include "Platform/Console.h"
#include "Storage/AllowList.h"
#include "Storage/GameBundle.h"
#include "Storage/PathNames.h"
#include "Storage/ReadableFile.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The game's name, the save folder computed from it (with its trailing '/')
// and that folder normalised (without it); both folders "" until computed.
std::string g_gameName;
std::string g_saveDirectory;
std::string g_gameFolder;
// A folder set by SetSaveAreaFolder (normalised), and its form with '/'.
std::string g_folderOverride;
std::string g_overrideDirectory;

// Where a name resolved into the save area lies: below the save folder
// (parts from it), or outside it on the write allow list or with the sandbox
// off (path).
struct SaveTarget {
    bool inside = true;
    std::vector<std::string> parts;
    std::string path;
};

// The absolute folder of the game file ("" when it is not set).
std::string BundleFolder() {
    const char* bundle = GetGameBundleDirectory();
    return bundle[0] != '\0' ? AbsolutePath(bundle) : std::string();
}

// Resolves a name for writing. A relative name lies in the save folder; with
// the sandbox on, an absolute name inside the save folder stays, one inside
// the game's folder or (unless allowed) the process's current folder is
// redirected to the same place under the save folder, and any other needs
// the write allow list.
// False (the refusal logged for a name the sandbox refuses) when the name
// has no save-area path.
bool ResolveSaveTarget(const char* fileName, SaveTarget* out) {
    if (fileName == nullptr || fileName[0] == '\0') return false;
    const std::string folder = GetSaveAreaFolder();
    const std::string name(fileName);
    const bool relative = name[0] != '/' && name[0] != '\\';
    if (relative && folder.empty()) return false;
    std::vector<std::string> rest;
    if (relative) {
        // A relative name never climbs out of the save folder.
        if (!SplitPathParts(name, &rest)) {
            DebugConsole->Output("Error! not allowing file operation with filename '%s'.\n",
                                 AbsolutePath(name, folder).c_str());
            return false;
        }
        out->inside = true;
        out->parts = std::move(rest);
        return !out->parts.empty();
    }
    std::vector<std::string> full;
    if (!AbsolutePathParts(name, std::string("/"), &full)) return false;
    if (!folder.empty() && PartsInFolder(full, folder, &rest)) {
        out->inside = true;
        out->parts = std::move(rest);
        return !out->parts.empty();
    }
    const std::string fullPath = full.empty() ? std::string("/") : JoinPathParts(full);
    const bool allowed = IsPathAllowed(AllowListKind::Write, fullPath.c_str());
    if (!g_FileSandboxDisabled) {
        const std::string current = CurrentFolder();
        const std::string bundle = BundleFolder();
        // An allowed path under the current folder (the runner's own
        // temporary folder while the game runs from the home folder) is
        // not the game's: it stays where it is.
        if ((!current.empty() && !allowed && PartsInFolder(full, current, &rest)) ||
            (!bundle.empty() && PartsInFolder(full, bundle, &rest))) {
            if (folder.empty() || rest.empty()) return false;
            out->inside = true;
            out->parts = std::move(rest);
            if (allowed)
                DebugConsole->Output(
                    "Warning! Save location - redirected to: '%s'\n",
                    ((folder == "/" ? std::string() : folder) + JoinPathParts(out->parts)).c_str());
            return true;
        }
    }
    if (g_FileSandboxDisabled || allowed) {
        out->inside = false;
        out->path = fullPath;
        return !full.empty();
    }
    DebugConsole->Output("Error! not allowing file operation with filename '%s'.\n", fullPath.c_str());
    return false;
}

// Copies a resolved path into out (size bytes); "" (and -1) when it does
// not fit, as for a name the sandbox refuses. Always 0.
int32_t CopyResolvedPath(char* out, int32_t size, const std::string& path) {
    if (path.size() + 1 > static_cast<size_t>(size)) {
        out[0] = '\0';
        return 0;
    }
    memcpy(out, path.c_str(), path.size() + 1);
    return 0;
}

// The path of a resolved name.
std::string TargetPath(const SaveTarget& target) {
    if (!target.inside) return target.path;
    const std::string folder = GetSaveAreaFolder();
    return (folder == "/" ? std::string() : folder) + JoinPathParts(target.parts);
}

// Creates every missing folder of an absolute folder path (the save folder
// itself, whose own path is trusted).
bool MakeFolders(const std::string& folder) {
    const std::string path = folder + "/";
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// Closes a descriptor when it goes out of scope.
struct FdCloser {
    int fd = -1;
    ~FdCloser() {
        if (fd >= 0) close(fd);
    }
};

// Opens the folder that holds the file the parts name, walking down from
// the save folder one component at a time without following a link, so that
// no link inside the save area leads a name out of it. With create, missing
// folders are made. A descriptor of the folder, or -1.
int OpenSaveAreaParent(const std::vector<std::string>& parts, bool create) {
    const std::string folder = GetSaveAreaFolder();
    if (create && !MakeFolders(folder)) return -1;
    FdCloser current{open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (current.fd < 0) return -1;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const char* part = parts[i].c_str();
        if (create && mkdirat(current.fd, part, 0755) != 0 && errno != EEXIST) return -1;
        const int next = openat(current.fd, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return -1;
        close(current.fd);
        current.fd = next;
    }
    const int fd = current.fd;
    current.fd = -1;
    return fd;
}

// The folder that holds a resolved file, and the file's own name in leaf. A
// file outside the save folder (allowed, or the sandbox off) is reached
// through its folder as named; its last component is still opened without
// following a link.
int OpenTargetParent(const SaveTarget& target, bool create, std::string* leaf) {
    if (target.inside) {
        if (target.parts.empty()) return -1;
        *leaf = target.parts.back();
        return OpenSaveAreaParent(target.parts, create);
    }
    const size_t slash = target.path.rfind('/');
    if (slash == std::string::npos || slash + 1 >= target.path.size()) return -1;
    *leaf = target.path.substr(slash + 1);
    const std::string folder = slash == 0 ? std::string("/") : target.path.substr(0, slash);
    if (create && !MakeFolders(folder == "/" ? std::string() : folder)) return -1;
    return open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

} // namespace

void SetSaveAreaGameName(const char* name) {
    const std::string given = name != nullptr ? name : "";
    if (given == g_gameName) return;
    g_gameName = given;
    g_saveDirectory.clear();
    g_gameFolder.clear();
}

const std::string& GetSaveAreaGameName() {
    return g_gameName;
}

void ResetSaveArea() {
    SetSaveAreaGameName(nullptr);
}

const RunStateRow kSaveAreaRunState{"save area", nullptr, &ResetSaveArea};

const std::string& GetSaveDirectory() {
    if (!g_folderOverride.empty()) {
        g_overrideDirectory = g_folderOverride == "/" ? g_folderOverride : g_folderOverride + "/";
        return g_overrideDirectory;
    }
    if (!g_saveDirectory.empty()) return g_saveDirectory;
    std::string game = g_gameName;
    if (game.empty() || game == "." || game == "..") return g_saveDirectory;
    for (char& c : game)
        if (c == '/' || c == '\\') c = '_';
    const std::string base = UserBaseFolder("XDG_DATA_HOME", "/.local/share");
    if (base.empty()) return g_saveDirectory;
    g_saveDirectory = base + "/" + game + "/";
    g_gameFolder = AbsolutePath(g_saveDirectory);
    return g_saveDirectory;
}

void SetSaveAreaFolder(const char* path) {
    g_folderOverride = path != nullptr && path[0] != '\0' ? AbsolutePath(path) : std::string();
}

const char* GetSaveAreaFolder() {
    if (!g_folderOverride.empty()) return g_folderOverride.c_str();
    GetSaveDirectory();
    return g_gameFolder.c_str();
}

int32_t GetSaveAreaPath(char* out, int32_t size, const char* fileName) {
    if (out == nullptr || size <= 0) return -1;
    out[0] = '\0';
    if (fileName == nullptr || fileName[0] == '\0') return -1;
    return CopyResolvedPath(out, size, SaveAreaPathOf(fileName));
}

std::string SaveAreaPathOf(const char* fileName) {
    SaveTarget target;
    return ResolveSaveTarget(fileName, &target) ? TargetPath(target) : std::string();
}

int OpenSaveAreaFileForReading(const char* fileName, uint64_t* size) {
    *size = 0;
    SaveTarget target;
    if (!ResolveSaveTarget(fileName, &target)) return -1;
    std::string leaf;
    FdCloser parent{OpenTargetParent(target, false, &leaf)};
    if (parent.fd < 0) return -1;
    std::string error;
    return OpenRegularFileAtForReading(parent.fd, leaf.c_str(), size, &error);
}

int OpenSaveAreaFolderOf(const char* fileName) {
    SaveTarget target;
    if (!ResolveSaveTarget(fileName, &target)) return -1;
    std::string leaf;
    return OpenTargetParent(target, false, &leaf);
}

bool SaveAreaFileExists(const char* fileName) {
    uint64_t size = 0;
    return CloseOpened(OpenSaveAreaFileForReading(fileName, &size));
}

bool DeleteSaveAreaFile(const char* fileName) {
    SaveTarget target;
    if (!ResolveSaveTarget(fileName, &target)) return false;
    std::string leaf;
    FdCloser parent{OpenTargetParent(target, false, &leaf)};
    return parent.fd >= 0 && unlinkat(parent.fd, leaf.c_str(), 0) == 0;
}

bool RenameSaveAreaFile(const char* fromName, const char* toName) {
    SaveTarget from;
    SaveTarget to;
    if (!ResolveSaveTarget(fromName, &from) || !ResolveSaveTarget(toName, &to)) return false;
    std::string fromLeaf;
    std::string toLeaf;
    FdCloser fromParent{OpenTargetParent(from, false, &fromLeaf)};
    FdCloser toParent{OpenTargetParent(to, false, &toLeaf)};
    return fromParent.fd >= 0 && toParent.fd >= 0 &&
           renameat(fromParent.fd, fromLeaf.c_str(), toParent.fd, toLeaf.c_str()) == 0;
}

namespace {

// Makes a new temporary file in the folder for a write to replace a file
// there: a hidden name of its own (the pid and a counter, so two runners of
// one game never meet), made exclusively; its descriptor, with its name in
// *name, or -1.
int MakeTemporaryAt(int folder, std::string* name) {
    static uint32_t counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char text[64];
        std::snprintf(text, sizeof text, ".save-%ld-%u.tmp", static_cast<long>(getpid()), ++counter);
        const int fd =
            openat(folder, text, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            *name = text;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

bool WriteAll(int fd, const uint8_t* bytes, int64_t count) {
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = write(fd, bytes + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

} // namespace

bool WriteSaveAreaFile(const char* fileName, const void* data, int64_t count) {
    SaveTarget target;
    if (count < 0 || (count > 0 && data == nullptr) || !ResolveSaveTarget(fileName, &target)) return false;
    std::string leaf;
    FdCloser parent{OpenTargetParent(target, true, &leaf)};
    if (parent.fd < 0) return false;
    // The name must not be a link, a FIFO, a device or a folder: only a
    // regular file is replaced, and it keeps its permission bits.
    struct stat old {};
    const bool replacing = fstatat(parent.fd, leaf.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (replacing && !S_ISREG(old.st_mode)) return false;
    if (!replacing && errno != ENOENT) return false;
    // The bytes go to a temporary beside the file and only then take the
    // file's name: a write that fails part-way (a full disk) leaves the old
    // file as it was, and no temporary behind. A file that replaces another
    // reaches the disk before the rename, so that not even a crash can leave
    // the name without either; a new file has nothing to lose, and is not
    // waited for (an archive unpacks thousands of them).
    std::string temporary;
    FdCloser file{MakeTemporaryAt(parent.fd, &temporary)};
    if (file.fd < 0) return false;
    bool written = WriteAll(file.fd, static_cast<const uint8_t*>(data), count) &&
                   (!replacing || (fchmod(file.fd, old.st_mode & 07777) == 0 && fdatasync(file.fd) == 0));
    const int fd = file.fd;
    file.fd = -1;
    written = close(fd) == 0 && written;
    if (written && renameat(parent.fd, temporary.c_str(), parent.fd, leaf.c_str()) == 0) return true;
    unlinkat(parent.fd, temporary.c_str(), 0);
    return false;
}
