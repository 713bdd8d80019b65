// The file module's built-ins over folders, directory listing, file
// attributes, file names, the runner's command-line parameters and the
// environment: directory_exists .. environment_get_variable. Every name goes
// through the one resolution of Storage/GameFiles.h (the save area, then the
// bundle, with the allow lists). They live with the program's top because
// the command-line parameters are its state. This is the program top's
// interface for them (the rows join the registration in InitFunctions.cpp).
// Main thread only.
#pragma once

#include "Core/Function.h"
#include "Platform/RunStateRow.h"

#include <cstdint>
#include <string>

// The attribute bits of files (the values of the script constants).
inline constexpr int32_t kFileAttributeReadOnly = 1;
inline constexpr int32_t kFileAttributeHidden = 2;
inline constexpr int32_t kFileAttributeSystem = 4;
inline constexpr int32_t kFileAttributeVolumeLabel = 8;
inline constexpr int32_t kFileAttributeDirectory = 16;
inline constexpr int32_t kFileAttributeArchive = 32;
// Every bit but the volume label: what listings and file_attributes report.
inline constexpr int32_t kFileAttributeMask = 0x37;

// The attributes of what a script's file name resolves to: the save area's
// entry, else the bundle's; 0 when neither exists. On this platform a folder
// is 16, a regular file 32 (archive), an entry without the owner's write
// permission adds 1 (read-only), a name starting with '.' adds 2 (hidden)
// and anything that is neither a file nor a folder (device, FIFO, socket) is
// 4 (system). Masked with kFileAttributeMask.
int32_t GetFileAttributesUTF8(const char* fileName);

// The file-name splitting: separators are '\' and '/'.
// The text after the last separator (all of it when there is none).
std::string GetFileName(const char* path);
// From the last '.' anywhere in the text to the end, the dot included; ""
// when there is no dot.
std::string GetFileExtension(const char* path);
// A drive letter and its colon at the start of the path, else "".
std::string GetFileDrive(const char* path);
// The path with its extension replaced (see filename_change_ext).
std::string ChangeFileExtension(const char* path, const char* extension);

// Forgets the directory listing of file_find_first (the run state's reset).
void FileFind_ResetState();
extern const RunStateRow kFileListingRunState;

// directory_exists .. environment_get_variable (16 rows).
extern const BuiltinRows kFileSystemBuiltins;
