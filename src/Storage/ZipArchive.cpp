/*
 * Unpacks zip archives through libzip and builds new ones in memory. UnzipToDirectory loads the
 * archive file and resolves the target folder, then UnzipMemoryToDirectory supplies a sink that
 * writes to the save area, and UnzipMemory walks the entries, checks each name and path, and hands
 * the unpacked bytes to that sink. The caller's archive bytes are read in place, so they must stay
 * alive until unpacking returns. The lock around opening is the one piece of state that calls
 * share.
 */
#include "Storage/ZipArchive.h"

#include "Core/Main.h"
#include "Platform/MemoryManager.h"
#include "Storage/GameFiles.h"
#include "Storage/SaveArea.h"

#include <sys/stat.h>
#include <zip.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// Whether the text holds a ".." component bounded by separators or its ends.
bool HasParentComponent(const char* text) {
    // Each component is tested when its closing separator or the terminator is reached. In
    // "a/../b" start is 2 when p reaches 4, so the length is 2 and both characters are dots. "..."
    // has length 3 and passes, as does "a..b".
    const char* start = text;
    for (const char* p = text;; ++p) {
        if (*p == '\0' || IsSeparator(*p)) {
            if (p - start == 2 && start[0] == '.' && start[1] == '.') return true;
            if (*p == '\0') return false;
            start = p + 1;
        }
    }
}

// Whether the entry is a symbolic link by its Unix mode bits.
bool IsLinkEntry(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
    // The Unix mode sits in the upper 16 bits: 0xA1FF0000 shifted gives 0xA1FF, and masking with
    // S_IFMT leaves 0xA000, which is S_IFLNK. The host system is tested first because other
    // systems need not store a mode there.
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// Reads the whole entry into data (size bytes); false when the entry cannot
// be opened or ends early.
bool ReadEntry(zip_t* archive, zip_uint64_t index, uint8_t* data, int64_t size, UnzipSink& sink) {
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (file == nullptr) return false;
    int64_t done = 0;
    bool complete = true;
    while (done < size) {
        // zip_fread may deliver fewer bytes than asked for, so the loop continues from done until
        // size is reached. A result of 0 (end of data) or below (error) before that makes the
        // entry incomplete.
        const zip_int64_t got = zip_fread(file, data + done, static_cast<zip_uint64_t>(size - done));
        if (got <= 0) {
            sink.Log("read underflow detected\n");
            complete = false;
            break;
        }
        done += got;
    }
    zip_fclose(file);
    return complete;
}

// Opening an archive makes libzip convert every entry's time with mktime,
// which rewrites the C library's time-zone state on each call while TZ is
// unset. The library guards that state with a lock of its own that thread
// checkers cannot see, so archives are opened one at a time under this one:
// unpacking runs on job-manager workers. Reading the entries stays parallel.
std::mutex g_openLock;

zip_t* OpenArchive(zip_source_t* source, int flags, zip_error_t* error) {
    const std::lock_guard<std::mutex> lock(g_openLock);
    return zip_open_from_source(source, flags, error);
}

} // namespace

bool IsZipEntryNameSafe(const char* name) {
    // Once the first character is known not to be the terminator, reading name[1] below stays
    // within the string.
    if (name == nullptr || name[0] == '\0' || IsSeparator(name[0])) return false;
    if (std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') return false;
    return !HasParentComponent(name);
}

bool IsPathInsideDirectory(const char* folder, const char* fullPath) {
    const size_t folderLength = std::strlen(folder);
    // The length test comes first so that fullPath[folderLength] exists. The separator test keeps
    // siblings out: for folder "/s/mods" the path "/s/mods2/a" has '2' at index 7 and is refused.
    if (std::strlen(fullPath) <= folderLength || !IsSeparator(fullPath[folderLength])) return false;
    for (size_t i = 0; i < folderLength; ++i) {
        if (std::tolower(static_cast<unsigned char>(folder[i])) !=
            std::tolower(static_cast<unsigned char>(fullPath[i])))
            return false;
    }
    return !HasParentComponent(fullPath + folderLength);
}

void UnzipSink::Logf(const char* format, ...) {
    // Messages are cut to 1023 characters plus the terminator.
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    Log(text);
}

int32_t UnzipMemory(const uint8_t* data, int64_t size, const char* archiveName, const std::string& folder,
                    UnzipSink& sink, bool* complete) {
    bool ignored = true;
    // The reference gives the code below one flag to set whether or not the caller asked for it.
    bool& written = complete != nullptr ? *complete : ignored;
    written = false;
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free data, which remains the caller's.
    zip_source_t* source = zip_source_buffer_create(data, static_cast<zip_uint64_t>(size), 0, &error);
    // A successful open hands the source to the archive. After a failed one it is still owned
    // here, hence the zip_source_free below.
    zip_t* archive = source != nullptr ? OpenArchive(source, ZIP_RDONLY, &error) : nullptr;
    zip_error_fini(&error);
    if (archive == nullptr) {
        if (source != nullptr) zip_source_free(source);
        sink.Logf("Unable to open %s for decompression\n", archiveName);
        return 0;
    }
    written = true;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    zip_int64_t limit = count;
    if (count > kUnzipMaxEntries) {
        sink.Logf("UNZIP: %s holds %lld entries, only the first %d are unpacked\n", archiveName,
                  static_cast<long long>(count), kUnzipMaxEntries);
        limit = kUnzipMaxEntries;
        written = false;
    }
    int64_t total = 0;
    char fullPath[1024];
    for (zip_int64_t index = 0; index < limit; ++index) {
        const zip_uint64_t at = static_cast<zip_uint64_t>(index);
        const char* name = zip_get_name(archive, at, 0);
        if (name == nullptr) continue;
        const int length = std::snprintf(fullPath, sizeof fullPath, "%s/%s", folder.c_str(), name);
        // A path cut short could mean another file: such entries are refused too.
        if (length < 0 || static_cast<size_t>(length) >= sizeof fullPath || !IsZipEntryNameSafe(name) ||
            !IsPathInsideDirectory(folder.c_str(), fullPath) || IsLinkEntry(archive, at)) {
            // A refused entry is only reported. It does not clear the complete flag, which covers
            // the files meant to be written.
            sink.Logf("UNZIP: Suspicious zip entry file will be ignored: %s\n", fullPath);
            continue;
        }
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, at, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0 || stat.size == 0)
            continue;
        // Comparing with the room left avoids a sum that a huge claimed size could overflow; total
        // never exceeds the limit, so the difference is not negative. With 200 MiB counted, 56 MiB
        // remain: an entry of 56 MiB still fits, one of 60 MiB ends the unpacking.
        if (stat.size > static_cast<zip_uint64_t>(kUnzipMaxTotalBytes - total)) {
            sink.Logf("UNZIP: %s unpacks to more than %lld bytes, the remaining entries are ignored\n",
                      archiveName, static_cast<long long>(kUnzipMaxTotalBytes));
            written = false;
            break;
        }
        const int64_t entrySize = static_cast<int64_t>(stat.size);
        // The claimed size counts before the read, so an entry that then fails still uses up its
        // share of the limit.
        total += entrySize;
        uint8_t* block = static_cast<uint8_t*>(MEMORY_ALLOC(static_cast<size_t>(entrySize)));
        // A failed entry clears the flag but does not stop the loop; the entries after it are
        // still tried.
        if (block == nullptr || !ReadEntry(archive, at, block, entrySize, sink) ||
            !sink.Write(fullPath, block, entrySize))
            written = false;
        // The block lives for one entry only, so a sink that needs the bytes after Write returns
        // must copy them.
        MEMORY_FREE(block);
    }
    zip_discard(archive);
    // This is the full entry count, including skipped entries: an archive of 20000 returns 20000
    // although only 16384 are visited.
    return static_cast<int32_t>(count);
}

namespace {

// Writes each file into the save area as it is read.
class DirectorySink final : public UnzipSink {
public:
    bool Write(const char* path, const uint8_t* data, int64_t size) override {
        if (WriteSaveAreaFile(path, data, size)) return true;
        ConsolePrintf("UNZIP: Failed to write compressed file entry :o\n");
        return false;
    }
    // The text goes through "%s" because it can contain entry names, and a '%' in one must not act
    // as a format.
    void Log(const char* text) override { ConsolePrintf("%s", text); }
};

} // namespace

int32_t UnzipMemoryToDirectory(const uint8_t* data, int64_t size, const char* archiveName,
                               const std::string& folder, bool* complete) {
    DirectorySink sink;
    return UnzipMemory(data, size, archiveName, folder, sink, complete);
}

int32_t UnzipToDirectory(const char* archive, const char* folder, bool* complete) {
    // Cleared up front because the early return and an unresolved folder never reach UnzipMemory,
    // which otherwise sets it.
    if (complete != nullptr) *complete = false;
    const char* archiveName = archive != nullptr ? archive : "";
    const std::string archivePath = ResolveGameFile(archive, GameFileAccess::Read);
    int32_t size = 0;
    uint8_t* data = archivePath.empty() ? nullptr : LoadWholeFile(archivePath.c_str(), &size);
    if (data == nullptr) {
        ConsolePrintf("Unable to open %s for decompression\n", archiveName);
        return 0;
    }
    const std::string destination = SaveAreaPathOf(folder);
    int32_t count = 0;
    if (!destination.empty()) count = UnzipMemoryToDirectory(data, size, archiveName, destination, complete);
    MEMORY_FREE(data);
    return count;
}

bool BuildZipArchive(const ZipBuildEntry* entries, int32_t count, std::vector<uint8_t>* out) {
    out->clear();
    zip_error_t error;
    zip_error_init(&error);
    // An empty buffer source serves as the growing target that zip_close writes the archive into.
    zip_source_t* memory = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = memory != nullptr ? zip_open_from_source(memory, ZIP_TRUNCATE, &error) : nullptr;
    zip_error_fini(&error);
    if (archive == nullptr) {
        if (memory != nullptr) zip_source_free(memory);
        return false;
    }
    // The memory source outlives the archive: its bytes are read after closing.
    zip_source_keep(memory);
    // An entry libzip refuses (a name already in the archive) is left out.
    for (int32_t i = 0; i < count; ++i) {
        // The entry's bytes are not copied. libzip reads them during zip_close, so the caller's
        // blocks must stay valid until this function returns.
        zip_source_t* source =
            zip_source_buffer(archive, entries[i].data, static_cast<zip_uint64_t>(entries[i].size), 0);
        // zip_file_add takes over the source only when it succeeds; a refused one must be freed
        // here.
        if (source != nullptr && zip_file_add(archive, entries[i].name, source, ZIP_FL_ENC_UTF_8) < 0)
            zip_source_free(source);
    }
    // Compression and writing happen in this call. It frees the archive on success, but leaves it
    // open on failure, so it must then be discarded.
    bool ok = zip_close(archive) == 0;
    if (!ok) zip_discard(archive);
    if (ok && zip_source_open(memory) == 0) {
        // The position at the end gives the archive's size; the second seek returns to the start
        // for the read.
        zip_source_seek(memory, 0, SEEK_END);
        const zip_int64_t size = zip_source_tell(memory);
        zip_source_seek(memory, 0, SEEK_SET);
        ok = size > 0;
        if (ok) {
            out->resize(static_cast<size_t>(size));
            ok = zip_source_read(memory, out->data(), static_cast<zip_uint64_t>(size)) == size;
        }
        zip_source_close(memory);
    } else {
        ok = false;
    }
    // Drops the extra reference taken by zip_source_keep.
    zip_source_free(memory);
    if (!ok) out->clear();
    return ok;
}
