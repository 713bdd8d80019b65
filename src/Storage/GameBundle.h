// The game bundle: the folder that holds the game file, with the game's own
// read-only files. This is the files area's interface for resolving a
// script's file name for reading in the bundle. The program's top sets the
// folder at start-up; readers of files shipped with the game (and the
// library loader) look inside it. Main thread only.
#pragma once

#include <cstdint>
#include <string>

// The folder that holds the game file (no trailing '/' needed). Empty until
// set: then no library can be loaded.
void SetGameBundleDirectory(const char* path);
const char* GetGameBundleDirectory();

// Resolves a script's file name for reading in the bundle into out (size
// bytes, always terminated). '\' reads as '/'. A relative name lies in the
// bundle folder (one that climbs out of it with ".." is refused, even when
// it comes back in). An absolute name inside the bundle stays; one inside
// the process's current folder (unless the read allow list admits it) is
// taken to the same place under the bundle; any other is used as it is when
// the sandbox is off or the read allow list admits it, and is "" otherwise.
// out is also "" when the path does not fit. Returns -1 for a null name
// (out ""), else 0.
int32_t GetBundlePath(char* out, int32_t size, const char* fileName);
// The same resolution as a text ("" when refused).
std::string BundlePathOf(const char* fileName);
// Opens the file the name resolves to in the bundle for reading: the
// descriptor (size in *size), or -1 when there is none or it is not a
// regular file. A file inside the bundle is read only when its real path
// stays inside the bundle (no link leads out of it).
int OpenBundleFileForReading(const char* fileName, uint64_t* size);
// True when the name's bundle file opens for reading.
bool BundleFileExists(const char* fileName);
