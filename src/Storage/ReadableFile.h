// Opening outside files for reading: the files area's interface for every
// reader of a file that the user, the game or a script names (the game file,
// its debug file, options.ini, libraries, save-area files).
//
// What must always hold: a file is opened without waiting (O_NONBLOCK, so a
// FIFO with no writer or a device never holds the open), it is read only
// when it is a regular file, and it is read only up to the size it had when
// it was opened. Text files are further bounded by a cap the caller states.
#pragma once

#include <cstdint>
#include <string>

// Opens path for reading and returns the descriptor (close-on-exec, blocking
// again for reads), with the file's size in *size. -1 when it cannot be
// read: *error then says why ("it is a folder", "it is not a regular file",
// ...), or stays empty when the file could not be opened at all (missing,
// not permitted).
int OpenRegularFileForReading(const char* path, uint64_t* size, std::string* error);

// As above, for a name relative to the folder open at dirFd, with no link
// followed in the last component.
int OpenRegularFileAtForReading(int dirFd, const char* name, uint64_t* size, std::string* error);

// For the existence tests: true when fd is an open descriptor, which is
// closed.
bool CloseOpened(int fd);

// Reads a whole regular file of at most maxBytes into *out. False (with the
// reason in *error, empty when the file could not be opened) otherwise; a
// larger file is refused rather than cut.
bool ReadRegularTextFile(const char* path, uint64_t maxBytes, std::string* out, std::string* error);
// The same for a descriptor opened by one of the calls above (size is the
// size it gave); the descriptor is closed.
bool ReadOpenedFile(int fd, uint64_t size, uint64_t maxBytes, std::string* out, std::string* error);

// The real path of folder/relative when that names a regular file whose real
// path lies inside the real path of folder (so no link leads out of it); ""
// otherwise. relative is read with '\' as '/'; an absolute name or one with a
// ".." component gives "". An empty folder is the working directory. When the
// name is inside but not a regular file, *error (if given) says so; it stays
// empty for every other "".
std::string RegularFileInsideFolder(const std::string& folder, const std::string& relative,
                                    std::string* error = nullptr);
