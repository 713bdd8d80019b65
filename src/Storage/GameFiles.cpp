#include "Storage/GameFiles.h"

#include "Base/IJobManager.h"
#include "Platform/MemoryManager.h"
#include "Storage/GameBundle.h"
#include "Storage/ReadableFile.h"
#include "Storage/SaveArea.h"

#include <unistd.h>

#include <cerrno>

namespace {

// Reads a descriptor opened by one of the regular-file openers (size is the
// size it gave) into a block with a zero byte after the data; the
// descriptor is closed. Null when the file is too large or cannot be read.
uint8_t* LoadOpenedFile(int fd, uint64_t size, int32_t* outSize) {
    if (fd < 0) return nullptr;
    if (size >= static_cast<uint64_t>(INT32_MAX)) {
        close(fd);
        return nullptr;
    }
    uint8_t* block = static_cast<uint8_t*>(MEMORY_ALLOC(size + 1));
    uint64_t done = 0;
    while (done < size) {
        const ssize_t n = read(fd, block + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<uint64_t>(n);
    }
    close(fd);
    // A file that shrank while it was read gives what it still held.
    block[done] = 0;
    if (outSize != nullptr) *outSize = static_cast<int32_t>(done);
    return block;
}

// One background load: the resolved path and whom to tell.
struct BundleLoadJob : MemoryManaged {
    std::string path;
    BundleFileCallback callback = nullptr;
    void* user = nullptr;
};

void RunBundleLoadJob(void* data) {
    BundleLoadJob* job = static_cast<BundleLoadJob*>(data);
    int32_t size = 0;
    uint8_t* block = job->path.empty() ? nullptr : LoadWholeFile(job->path.c_str(), &size);
    job->callback(block, block != nullptr ? size : 0, job->user);
    delete job;
}

} // namespace

std::string ResolveGameFile(const char* fileName, GameFileAccess access) {
    if (access == GameFileAccess::Write) return SaveAreaPathOf(fileName);
    if (SaveAreaFileExists(fileName)) return SaveAreaPathOf(fileName);
    return BundlePathOf(fileName);
}

uint8_t* LoadWholeFile(const char* path, int32_t* size) {
    if (size != nullptr) *size = 0;
    uint64_t fileSize = 0;
    std::string error;
    const int fd = OpenRegularFileForReading(path, &fileSize, &error);
    return LoadOpenedFile(fd, fileSize, size);
}

uint8_t* LoadSaveAreaFile(const char* fileName, int32_t* size) {
    if (size != nullptr) *size = 0;
    uint64_t fileSize = 0;
    const int fd = OpenSaveAreaFileForReading(fileName, &fileSize);
    return LoadOpenedFile(fd, fileSize, size);
}

uint8_t* LoadBundleFile(const char* fileName, int32_t* size) {
    if (size != nullptr) *size = 0;
    uint64_t fileSize = 0;
    const int fd = OpenBundleFileForReading(fileName, &fileSize);
    return LoadOpenedFile(fd, fileSize, size);
}

uint8_t* LoadSaveAreaOrBundleFile(const char* fileName, int32_t* size) {
    uint8_t* block = LoadSaveAreaFile(fileName, size);
    return block != nullptr ? block : LoadBundleFile(fileName, size);
}

bool SaveAreaOrBundleFileExists(const char* fileName) {
    return SaveAreaFileExists(fileName) || BundleFileExists(fileName);
}

bool LoadBundleFileAsync(const char* fileName, BundleFileCallback callback, void* user) {
    if (fileName == nullptr || callback == nullptr) return false;
    BundleLoadJob* job = new BundleLoadJob;
    // Resolved here: the resolution reads state of the main thread.
    job->path = BundlePathOf(fileName);
    job->callback = callback;
    job->user = user;
    if (GetJobManager().AddJob(&RunBundleLoadJob, job, -1, nullptr, 0, false) < 0) RunBundleLoadJob(job);
    return true;
}
