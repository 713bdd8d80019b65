// The file-system allow lists: the files area's interface for the paths
// outside the bundle and the save area that the game may still read or
// write (a file the user picked in a dialog, the runner's temporary and
// cache folders, folders an extension asked for).
//
// An entry is a path and a flag that says whether it names a folder or one
// file. Paths are compared in their lexical normal form ('\' read as '/',
// "." and ".." folded, no trailing '/'), so "allowed/../elsewhere" never
// passes as a path inside "allowed". A folder entry admits the folder itself
// and every path below it, at a component boundary: "data" admits "data/x",
// not "database/x". A file entry admits exactly that path (file names differ
// by letter case on this platform). Entries are added and never removed.
// Main thread only.
#pragma once

#include "Platform/RunStateRow.h"

#include <string>

// The two lists: reads resolved in the bundle consult the read list, names
// resolved into the save area the write list.
enum class AllowListKind { Read, Write };

// When set, names outside the bundle and the save area are used as they are
// (the game options' sandbox flag, never set in live-wallpaper mode).
extern bool g_FileSandboxDisabled;

// Adds an entry for path (made absolute against the working directory) to
// the list. Returns the entry's path in normal form ("" when the path is null
// or empty: nothing is added).
std::string AddAllowedPath(AllowListKind list, const char* path, bool isDirectory);
// True when a folder entry of the list holds path (file entries ignored).
bool IsInAllowedDirectory(AllowListKind list, const char* path);
// True when a folder entry holds path or a file entry is path.
bool IsPathAllowed(AllowListKind list, const char* path);
// Empties both lists (the restart of the run and the tests).
void ResetAllowLists();
extern const RunStateRow kAllowListsRunState;
