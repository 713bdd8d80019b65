// A script's files: the files area's interface for the one resolution of a
// file name that every file built-in uses, and the whole-file operations
// built on it. Reads look in the save area first (a file the game wrote
// shadows the one it shipped with) and then in the bundle; writes go to the
// save area only. The rules of each place are GetSaveAreaPath
// (Storage/SaveArea.h) and GetBundlePath (Storage/GameBundle.h).
//
// Whole files come in one block from the memory manager with a zero byte
// after the data (text readers can parse in place); the caller frees it with
// MemoryManager::Free. Main thread only, except the job of
// LoadBundleFileAsync.
#pragma once

#include <cstdint>
#include <string>

enum class GameFileAccess { Read, Write };

// The path a script's file name stands for: for Read, the save-area file
// when it exists, else the bundle path; for Write, the save-area path. ""
// when the name is refused (null, empty, outside the areas and not allowed).
std::string ResolveGameFile(const char* fileName, GameFileAccess access);

// The whole regular file at path (already resolved), with its size in *size
// when size is given; null when it cannot be opened or read, is not a
// regular file, or is 2 GB or more. An empty file gives a one-byte block
// holding 0 and size 0.
uint8_t* LoadWholeFile(const char* path, int32_t* size);
// The whole file a name resolves to in the save area / in the bundle / in
// the save area or else the bundle.
uint8_t* LoadSaveAreaFile(const char* fileName, int32_t* size);
uint8_t* LoadBundleFile(const char* fileName, int32_t* size);
uint8_t* LoadSaveAreaOrBundleFile(const char* fileName, int32_t* size);
// True when the name opens for reading in the save area or the bundle.
bool SaveAreaOrBundleFileExists(const char* fileName);

// Receives a file loaded in the background: the block (null when it could
// not be read; the receiver frees it), its size and the caller's user data.
// Runs on a worker thread.
using BundleFileCallback = void (*)(uint8_t* data, int32_t size, void* user);
// Resolves the name in the bundle now and loads the file on a job-manager
// worker, then calls callback there. False when the name or the callback is
// null. When no job manager takes the job, the load and the callback run at
// once on the calling thread.
bool LoadBundleFileAsync(const char* fileName, BundleFileCallback callback, void* user);
