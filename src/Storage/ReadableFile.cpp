/*
 * Opens files by descriptor, refuses whatever is not a regular file, and reads text up to a byte
 * cap. Both open calls hand their descriptor to one check, which either returns it with the size
 * or closes it. The readers take that descriptor and size over and close it whether they succeed
 * or refuse. The last function works on paths instead: it resolves links and compares real paths,
 * and leaves no descriptor open.
 */
#include "Storage/ReadableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Checks what a descriptor opened without waiting names; keeps it (blocking
// again) when it is a regular file, else closes it.
int KeepRegular(int fd, uint64_t* size, std::string* error) {
    struct stat info {};
    const char* reason = nullptr;
    // The folder test comes before the general one so that a folder gets its own message. The flag
    // change comes last, on a regular file only, and starts from the current flags so that just
    // O_NONBLOCK is dropped.
    if (fstat(fd, &info) != 0)
        reason = "cannot query the file";
    else if (S_ISDIR(info.st_mode))
        reason = "it is a folder";
    else if (!S_ISREG(info.st_mode))
        reason = "it is not a regular file";
    else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        reason = "cannot read the file";
    if (reason != nullptr) {
        *error = reason;
        close(fd);
        return -1;
    }
    *size = static_cast<uint64_t>(info.st_size);
    return fd;
}

constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

} // namespace

int OpenRegularFileForReading(const char* path, uint64_t* size, std::string* error) {
    error->clear();
    *size = 0;
    if (path == nullptr || path[0] == '\0') return -1;
    const int fd = open(path, kReadFlags);
    return fd < 0 ? -1 : KeepRegular(fd, size, error);
}

int OpenRegularFileAtForReading(int dirFd, const char* name, uint64_t* size, std::string* error) {
    error->clear();
    *size = 0;
    if (name == nullptr || name[0] == '\0') return -1;
    // O_NOFOLLOW guards the last component only; links in earlier components of name would still
    // be followed, so callers pass a bare file name.
    const int fd = openat(dirFd, name, kReadFlags | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ELOOP) *error = "it is a link";
        return -1;
    }
    return KeepRegular(fd, size, error);
}

bool CloseOpened(int fd) {
    // Descriptor 0 is valid, so only negative values count as not opened.
    if (fd < 0) return false;
    close(fd);
    return true;
}

bool ReadRegularTextFile(const char* path, uint64_t maxBytes, std::string* out, std::string* error) {
    out->clear();
    uint64_t size = 0;
    const int fd = OpenRegularFileForReading(path, &size, error);
    if (fd < 0) return false;
    return ReadOpenedFile(fd, size, maxBytes, out, error);
}

bool ReadOpenedFile(int fd, uint64_t size, uint64_t maxBytes, std::string* out, std::string* error) {
    out->clear();
    // Tested before the resize, so an oversized file never costs its size in memory. A size equal
    // to maxBytes is accepted.
    if (size > maxBytes) {
        *error = "it is larger than " + std::to_string(maxBytes) + " bytes";
        close(fd);
        return false;
    }
    out->resize(static_cast<size_t>(size));
    size_t done = 0;
    // One read may return fewer bytes than asked, so the loop goes on from done. A result of 0 is
    // the end of a file that has shrunk, and must end the loop or it would spin.
    while (done < out->size()) {
        const ssize_t n = read(fd, out->data() + done, out->size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    // A file that became shorter gives what it still held; one that grew
    // gives the size it had.
    out->resize(done);
    return true;
}

std::string RegularFileInsideFolder(const std::string& folder, const std::string& relative,
                                    std::string* error) {
    if (error != nullptr) error->clear();
    std::string name = relative;
    for (char& c : name)
        if (c == '\\') c = '/';
    if (name.empty() || name[0] == '/') return "";
    // Each component between slashes is compared whole: "a/../b" is refused, while "a..b/c"
    // passes. Testing start <= size also covers an empty component after a final '/'.
    for (size_t start = 0; start <= name.size();) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return "";
        start = end + 1;
    }
    const std::string base = folder.empty() ? std::string(".") : folder;
    char realFolder[PATH_MAX];
    char realFile[PATH_MAX];
    if (realpath(base.c_str(), realFolder) == nullptr) return "";
    const std::string candidate = base + "/" + name;
    if (realpath(candidate.c_str(), realFile) == nullptr) return "";
    // The closing '/' keeps a sibling out: for "/data/game", the file "/data/game2/x" does not
    // begin with "/data/game/". The root already ends in '/', and "//" would match no real path.
    const std::string inside =
        std::strcmp(realFolder, "/") == 0 ? std::string("/") : std::string(realFolder) + "/";
    if (std::strncmp(realFile, inside.c_str(), inside.size()) != 0) return "";
    struct stat info {};
    if (stat(realFile, &info) != 0) return "";
    if (!S_ISREG(info.st_mode)) {
        if (error != nullptr) *error = S_ISDIR(info.st_mode) ? "it is a folder" : "it is not a regular file";
        return "";
    }
    return realFile;
}
