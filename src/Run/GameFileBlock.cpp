#include "Run/GameFileBlock.h"

#include "Storage/ReadableFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Reads until count bytes are in or the end comes; the number read, or -1 on
// an error (errno kept).
ssize_t ReadFully(int fd, uint8_t* into, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = read(fd, into + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

std::string ReadError(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// A regular file of a known size into a heap block (one byte more, so that
// an empty file still gives a block).
bool ReadRegular(int fd, size_t size, GameFileBlock* out, std::string* error) {
    uint8_t* data = static_cast<uint8_t*>(std::malloc(size + 1));
    if (data == nullptr) {
        *error = "no memory for " + std::to_string(size) + " bytes";
        return false;
    }
    const ssize_t n = ReadFully(fd, data, size);
    if (n < 0 || static_cast<size_t>(n) != size) {
        *error = n < 0 ? ReadError("read failed") : "the file became shorter while it was read";
        std::free(data);
        return false;
    }
    out->data = data;
    out->size = size;
    return true;
}

constexpr size_t kHugePage = size_t{2} << 20;
// A range smaller than this keeps its page-by-page copies.
constexpr uint64_t kSmallestPreparedRange = uint64_t{1} << 20;

size_t PageSize() {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

size_t RoundUp(size_t value, size_t unit) {
    return (value + unit - 1) / unit * unit;
}

// Maps the file again where the byte at `offset` falls on a huge-page
// boundary; the old mapping is dropped. Keeps the old one when it cannot.
void AlignMapping(int fd, GameFileBlock* block, size_t offset) {
    const size_t length = RoundUp(block->size, PageSize());
    uint8_t* reserved = static_cast<uint8_t*>(
        mmap(nullptr, length + kHugePage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
    if (reserved == MAP_FAILED) return;
    const uintptr_t aligned =
        (reinterpret_cast<uintptr_t>(reserved) + offset + kHugePage - 1) & ~(kHugePage - 1);
    uint8_t* base = reinterpret_cast<uint8_t*>(aligned - offset);
    if (mmap(base, block->size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd, 0) == MAP_FAILED) {
        munmap(reserved, length + kHugePage);
        return;
    }
    if (base > reserved) munmap(reserved, static_cast<size_t>(base - reserved));
    uint8_t* const end = reserved + length + kHugePage;
    if (base + length < end) munmap(base + length, static_cast<size_t>(end - (base + length)));
    munmap(block->data, block->mappedLength);
    block->data = base;
}

// Replaces the pages of [offset, offset + length) by fresh memory holding the
// same bytes of the file. False when the range could be neither filled nor
// mapped back to the file.
bool MakeRangePrivate(int fd, GameFileBlock* block, uint64_t offset, uint64_t length) {
    const size_t page = PageSize();
    const size_t start = static_cast<size_t>(offset) / page * page;
    // To the end of the huge page the range ends in (when the file reaches
    // it): the few bytes more cost less than the small pages they spare.
    const size_t fileEnd = RoundUp(block->size, page);
    const size_t hugeEnd = start + RoundUp(static_cast<size_t>(offset + length) - start, kHugePage);
    const size_t end = hugeEnd < fileEnd ? hugeEnd : fileEnd;
    AlignMapping(fd, block, start);
    uint8_t* const at = block->data + start;
    // On failure the file's pages go back where they were.
    const auto mapBack = [&] {
        return mmap(at, end - start, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd,
                    static_cast<off_t>(start)) != MAP_FAILED;
    };
    if (mmap(at, end - start, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
        MAP_FAILED)
        return mapBack();
    madvise(at, end - start, MADV_HUGEPAGE);
    const size_t bytes = (end < block->size ? end : block->size) - start;
    size_t done = 0;
    while (done < bytes) {
        const ssize_t n = pread(fd, at + done, bytes - done, static_cast<off_t>(start + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // A file that became shorter keeps its mapping, as it would have been.
    return done == bytes || mapBack();
}

} // namespace

bool OpenGameFileBlock(const char* path, GameFileBlock* out, std::string* error, WrittenRangeFinder finder) {
    *out = GameFileBlock{};
    error->clear();
    if (path == nullptr || path[0] == '\0') return false;
    uint64_t fileSize = 0;
    const int fd = OpenRegularFileForReading(path, &fileSize, error);
    if (fd < 0) return false;
    bool ok = false;
    if (fileSize > SIZE_MAX - 1) {
        *error = "the file is too large";
    } else {
        const size_t size = static_cast<size_t>(fileSize);
        void* mapped =
            size != 0 ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0) : MAP_FAILED;
        if (mapped != MAP_FAILED) {
            out->data = static_cast<uint8_t*>(mapped);
            out->size = size;
            out->mappedLength = size;
            ok = true;
            uint64_t offset = 0;
            uint64_t length = 0;
            if (finder != nullptr && finder(out->data, size, &offset, &length) &&
                length >= kSmallestPreparedRange && offset < size && length <= size - offset &&
                !MakeRangePrivate(fd, out, offset, length)) {
                *error = ReadError("cannot map the file");
                ReleaseGameFileBlock(out);
                ok = false;
            }
        } else {
            ok = ReadRegular(fd, size, out, error);
        }
    }
    close(fd);
    return ok;
}

void ReleaseGameFileBlock(GameFileBlock* block) {
    if (block->data != nullptr) {
        if (block->mappedLength != 0)
            munmap(block->data, block->mappedLength);
        else
            std::free(block->data);
    }
    *block = GameFileBlock{};
}
