// Zip archives over libzip: unpacking an archive into a folder of the save
// area, the entry-name check that keeps unpacked files inside that folder,
// and building an archive in memory from named byte blocks.
//
// Unpacking stops at kUnzipMaxEntries entries and kUnzipMaxTotalBytes bytes
// of unpacked data, so an archive whose entries claim huge sizes or that
// holds a flood of entries cannot exhaust memory or the disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr int32_t kUnzipMaxEntries = 16384;
inline constexpr int64_t kUnzipMaxTotalBytes = int64_t{256} * 1024 * 1024;

// Whether fullPath (folder + "/" + entry name) lies inside folder: it must be
// longer than folder, continue with '/' or '\' right after a part equal to
// folder ignoring case, and its rest must hold no ".." component, whatever
// separators bound it (a trailing ".." included).
bool IsPathInsideDirectory(const char* folder, const char* fullPath);

// Whether an entry name may be unpacked: not empty, not absolute ('/', '\'
// or a drive letter first) and without any ".." component.
bool IsZipEntryNameSafe(const char* name);

// Unpacks the archive (resolved in the save area when it is there, else in
// the bundle) into the folder (resolved in the save area). Entries that fail
// the checks, links and entries of size 0 are not written. Returns the
// archive's entry count, 0 when it cannot be opened. *complete (when given)
// tells whether the archive opened and every file to be written was (not
// so when a limit stopped the unpacking).
int32_t UnzipToDirectory(const char* archive, const char* folder, bool* complete = nullptr);

// Unpacks an archive held in memory into an already resolved folder; the
// same rules and result as UnzipToDirectory. archiveName is for messages.
int32_t UnzipMemoryToDirectory(const uint8_t* data, int64_t size, const char* archiveName,
                               const std::string& folder, bool* complete = nullptr);

// Receives what an unpacking reads: each accepted file, with its path under
// the folder, and the lines the unpacking reports. UnzipMemory runs on any
// thread; its sink decides where files and lines go.
class UnzipSink {
public:
    virtual ~UnzipSink() = default;
    // One file; false when it could not be kept (the unpacking is then not
    // complete).
    virtual bool Write(const char* path, const uint8_t* data, int64_t size) = 0;
    virtual void Log(const char* text) = 0;
    void Logf(const char* format, ...) __attribute__((format(printf, 2, 3)));
};
// UnzipMemoryToDirectory with the files and lines handed to the sink instead
// of the save area and the console. Touches no state of the runner.
int32_t UnzipMemory(const uint8_t* data, int64_t size, const char* archiveName, const std::string& folder,
                    UnzipSink& sink, bool* complete = nullptr);

struct ZipBuildEntry {
    const char* name; // inside the archive
    const uint8_t* data;
    int64_t size;
};

// Builds an archive of the entries (libzip's default compression) into out.
// An entry whose name is already in the archive is left out. False when the
// archive cannot be started or finished, or would hold no entry (libzip
// writes no archive then).
bool BuildZipArchive(const ZipBuildEntry* entries, int32_t count, std::vector<uint8_t>* out);
