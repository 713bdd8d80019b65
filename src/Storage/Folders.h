// Folders and plain paths: the files area's interface for the folder
// operations on paths that are already resolved (creating a folder with its
// parents, deleting a tree, asking what a path names).
#pragma once

#include <string>

// True when path names a folder (a link to one counts).
bool DirectoryExistsUTF8(const char* path);
// True when path names something that is neither a folder nor a device.
bool PlainFileExistsUTF8(const char* path);
// True when path opens for reading as a regular file.
bool FileExistsUTF8(const char* path);
// Creates the folder (mode 0755 less the umask) with every missing parent;
// true when it exists afterwards. Null or "" gives false; a failure is logged
// "Error creating directory %s (error code %u)".
bool CreateDirectoryRecursive(const char* path);
// Creates the folders above the file path names: everything before its last
// separator ('\' reads as '/'). A bare file name does nothing.
void CreateParentDirectories(const char* path);
// Deletes the folder and everything in it, read-only files too. A link in
// the tree is removed itself; what it leads to is never touched. True when
// the folder is gone.
bool DeleteDirectoryRecursive(const char* path);
