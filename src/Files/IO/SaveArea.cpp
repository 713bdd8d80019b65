#include "Files/IO/SaveArea.h"

#include "Files/IO/ReadableFile.h"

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

std::string WorkingDirectory() {
    std::vector<char> buffer(1024);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE || buffer.size() > (1u << 20)) return std::string();
        buffer.resize(buffer.size() * 2);
    }
    return std::string(buffer.data());
}

// Lexical normalisation: '\' becomes '/', empty and "." components go, ".."
// removes the component before it. False when ".." would climb above the
// start. The components are appended to parts.
bool SplitPath(const std::string& path, std::vector<std::string>* parts) {
    std::string part;
    auto flush = [&]() {
        const bool climbs = part == ".." && parts->empty();
        if (part == "..") {
            if (!climbs) parts->pop_back();
        } else if (!part.empty() && part != ".") {
            parts->push_back(part);
        }
        part.clear();
        return !climbs;
    };
    for (char c : path) {
        if (c == '/' || c == '\\') {
            if (!flush()) return false;
        } else {
            part.push_back(c);
        }
    }
    return flush();
}

std::string JoinPath(const std::vector<std::string>& parts, size_t from) {
    std::string out;
    for (size_t i = from; i < parts.size(); ++i) {
        out.push_back('/');
        out += parts[i];
    }
    return out;
}

// An absolute folder path: relative ones are taken under the working
// directory. Normalised, no trailing '/'; "" when it cannot be formed.
std::string AbsoluteFolder(const std::string& path) {
    std::string full = path;
    if (full.empty() || full[0] != '/') {
        const std::string cwd = WorkingDirectory();
        if (cwd.empty()) return std::string();
        full = cwd + "/" + full;
    }
    std::vector<std::string> parts;
    if (!SplitPath(full, &parts)) return std::string();
    const std::string joined = JoinPath(parts, 0);
    return joined.empty() ? std::string("/") : joined;
}

// True (with the remainder's components in rest) when parts starts with the
// components of folder.
bool StripFolder(const std::vector<std::string>& parts, const std::string& folder,
                 std::vector<std::string>* rest) {
    std::vector<std::string> prefix;
    if (!SplitPath(folder, &prefix) || prefix.size() > parts.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (parts[i] != prefix[i]) return false;
    rest->assign(parts.begin() + static_cast<std::ptrdiff_t>(prefix.size()), parts.end());
    return true;
}

// The components of a name below the save folder; false when it has no
// save-area path.
bool SaveAreaPartsOf(const char* fileName, std::vector<std::string>* out) {
    if (fileName == nullptr || fileName[0] == '\0') return false;
    const std::string folder = GetSaveAreaFolder();
    if (folder.empty()) return false;
    const std::string name(fileName);
    std::vector<std::string> rest;
    if (name[0] == '/' || name[0] == '\\') {
        std::vector<std::string> parts;
        if (!SplitPath(name, &parts)) return false;
        std::vector<std::string> inside;
        if (StripFolder(parts, folder, &inside)) {
            rest = inside;
        } else {
            const std::string cwd = WorkingDirectory();
            if (cwd.empty() || !StripFolder(parts, cwd, &inside)) return false;
            rest = inside;
        }
    } else if (!SplitPath(name, &rest)) {
        return false;
    }
    if (rest.empty()) return false;
    *out = std::move(rest);
    return true;
}

// The save-area path of a name; "" when it has none.
std::string SaveAreaPathOf(const char* fileName) {
    std::vector<std::string> rest;
    if (!SaveAreaPartsOf(fileName, &rest)) return std::string();
    const std::string folder = GetSaveAreaFolder();
    return (folder == "/" ? std::string() : folder) + JoinPath(rest, 0);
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

} // namespace

void SetSaveAreaGameName(const char* name) {
    const std::string given = name != nullptr ? name : "";
    if (given == g_gameName) return;
    g_gameName = given;
    g_saveDirectory.clear();
    g_gameFolder.clear();
}

void ResetSaveArea() {
    SetSaveAreaGameName(nullptr);
}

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
    std::string base;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome != nullptr && dataHome[0] == '/') {
        base = dataHome;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] == '\0') return g_saveDirectory;
        base = std::string(home) + "/.local/share";
    }
    g_saveDirectory = base + "/" + game + "/";
    g_gameFolder = AbsoluteFolder(g_saveDirectory);
    return g_saveDirectory;
}

void SetSaveAreaFolder(const char* path) {
    g_folderOverride = path != nullptr && path[0] != '\0' ? AbsoluteFolder(path) : std::string();
}

const char* GetSaveAreaFolder() {
    if (!g_folderOverride.empty()) return g_folderOverride.c_str();
    GetSaveDirectory();
    return g_gameFolder.c_str();
}

void GetSaveAreaPath(char* out, int32_t size, const char* fileName) {
    if (out == nullptr || size <= 0) return;
    const std::string path = SaveAreaPathOf(fileName);
    if (path.size() + 1 > static_cast<size_t>(size)) {
        out[0] = '\0';
        return;
    }
    memcpy(out, path.c_str(), path.size() + 1);
}

int OpenSaveAreaFileForReading(const char* fileName, uint64_t* size) {
    *size = 0;
    std::vector<std::string> parts;
    if (!SaveAreaPartsOf(fileName, &parts)) return -1;
    FdCloser parent{OpenSaveAreaParent(parts, false)};
    if (parent.fd < 0) return -1;
    std::string error;
    return OpenRegularFileAtForReading(parent.fd, parts.back().c_str(), size, &error);
}

bool WriteSaveAreaFile(const char* fileName, const void* data, int64_t count) {
    std::vector<std::string> parts;
    if (count < 0 || !SaveAreaPartsOf(fileName, &parts)) return false;
    FdCloser parent{OpenSaveAreaParent(parts, true)};
    if (parent.fd < 0) return false;
    // Not through a link, and not into a FIFO or device: opened without
    // waiting, and kept only when it is a regular file (checked before
    // anything is cut or written).
    FdCloser file{openat(parent.fd, parts.back().c_str(),
                         O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666)};
    struct stat info {};
    if (file.fd < 0 || fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || ftruncate(file.fd, 0) != 0)
        return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = write(file.fd, bytes + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    const int fd = file.fd;
    file.fd = -1;
    return close(fd) == 0;
}
