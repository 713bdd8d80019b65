/*
 * Answers what a path names, and builds or removes folder trees with POSIX calls. Creation
 * recurses on the parent's text until it meets an existing folder or runs out of separators, then
 * makes each level on the way back. Deletion opens the parent folder once and works relative to
 * open descriptors from there, so a folder swapped for a link during the walk cannot redirect it.
 * Failures come back as false, and folder creation also logs them.
 */
#include "Storage/Folders.h"

#include "Platform/Console.h"
#include "Storage/ReadableFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Where the last separator of path is ('\' reads as '/'); npos for none.
size_t LastSeparator(const std::string& path) {
    return path.find_last_of("/\\");
}

// Deletes the entry name of the folder open at parentFd: a folder with all
// it holds, anything else (a link included) by itself. A folder is opened
// without following a link, so the walk never leaves the tree.
bool DeleteEntryAt(int parentFd, const char* name) {
    struct stat info {};
    if (fstatat(parentFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISDIR(info.st_mode)) return unlinkat(parentFd, name, 0) == 0;
    const int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    // A read-only folder cannot lose its entries until it is writable.
    if ((info.st_mode & S_IRWXU) != S_IRWXU) fchmod(fd, (info.st_mode & 07777) | S_IRWXU);
    // On success the stream takes over fd and closedir closes it; on failure fd is still ours to
    // close.
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return false;
    }
    bool ok = true;
    while (ok) {
        // readdir returns null both at the end and on an error. Only errno tells them apart, so it
        // is cleared before each call.
        errno = 0;
        const dirent* entry = readdir(dir);
        if (entry == nullptr) {
            ok = errno == 0;
            break;
        }
        // "." would make the walk recurse into the same folder without end, and ".." would lead it
        // out of the tree.
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        ok = DeleteEntryAt(dirfd(dir), entry->d_name);
    }
    closedir(dir);
    // AT_REMOVEDIR takes only an empty folder, so it is not tried once an entry has failed.
    // Entries deleted before the failure stay deleted.
    return ok && unlinkat(parentFd, name, AT_REMOVEDIR) == 0;
}

} // namespace

bool DirectoryExistsUTF8(const char* path) {
    struct stat info {};
    return path != nullptr && path[0] != '\0' && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool PlainFileExistsUTF8(const char* path) {
    struct stat info {};
    // stat follows links and opens nothing, so a file without read permission still counts here,
    // unlike in FileExistsUTF8.
    return path != nullptr && path[0] != '\0' && stat(path, &info) == 0 && !S_ISDIR(info.st_mode) &&
           !S_ISCHR(info.st_mode) && !S_ISBLK(info.st_mode);
}

bool FileExistsUTF8(const char* path) {
    uint64_t size = 0;
    std::string error;
    return CloseOpened(OpenRegularFileForReading(path, &size, &error));
}

bool CreateDirectoryRecursive(const char* path) {
    if (path == nullptr || path[0] == '\0') return false;
    if (DirectoryExistsUTF8(path)) return true;
    std::string text(path);
    for (char& c : text)
        if (c == '\\') c = '/';
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    const size_t slash = LastSeparator(text);
    // "a/b/c/" has become "a/b/c" and recurses on "a/b", then "a". With the slash at 0, as in
    // "/a", the parent is the root and needs no creating.
    if (slash != std::string::npos && slash > 0) {
        const std::string parent = text.substr(0, slash);
        if (!CreateDirectoryRecursive(parent.c_str())) return false;
    }
    // mkdir also fails when something else made the folder after the first check, so a folder that
    // is there now counts as success.
    if (mkdir(text.c_str(), 0755) == 0 || DirectoryExistsUTF8(text.c_str())) return true;
    DebugConsole->Output("Error creating directory %s (error code %u)\n", path, static_cast<unsigned>(errno));
    return false;
}

void CreateParentDirectories(const char* path) {
    if (path == nullptr) return;
    const std::string text(path);
    const size_t slash = LastSeparator(text);
    if (slash == std::string::npos || slash == 0) return;
    CreateDirectoryRecursive(text.substr(0, slash).c_str());
}

bool DeleteDirectoryRecursive(const char* path) {
    if (path == nullptr || path[0] == '\0') return false;
    std::string text(path);
    while (text.size() > 1 && (text.back() == '/' || text.back() == '\\'))
        text.pop_back();
    const size_t slash = LastSeparator(text);
    // "saves/old/" gives parent "saves" and leaf "old"; "old" gives "." and "/old" gives "/". The
    // root itself leaves an empty leaf and is refused below.
    const std::string parent = slash == std::string::npos
                                   ? std::string(".")
                                   : (slash == 0 ? std::string("/") : text.substr(0, slash));
    const std::string leaf = slash == std::string::npos ? text : text.substr(slash + 1);
    if (leaf.empty() || leaf == "." || leaf == "..") return false;
    const int parentFd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) return false;
    // The folder named must be a folder itself, not a link to one.
    struct stat info {};
    // DeleteEntryAt would remove a plain file or a link as well, so the type is checked first.
    const bool ok = fstatat(parentFd, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISDIR(info.st_mode) && DeleteEntryAt(parentFd, leaf.c_str());
    close(parentFd);
    return ok;
}
