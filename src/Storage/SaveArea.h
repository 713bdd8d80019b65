// The save area: the one per-game folder in the user's data home where
// everything the game writes goes. This is the files area's interface; every
// writer (start-up, secure saves, GIF capture ...) resolves its names here,
// so all of them agree on one folder.
//
// The folder is $XDG_DATA_HOME/<game>/ when XDG_DATA_HOME is an absolute
// path, else $HOME/.local/share/<game>/. <game> is the name the program's
// top gives once the game header is read (the project name); separators in
// it become '_'. There is no save area (every name resolves to "") while the
// name is empty, "." or "..", or when neither variable gives a data home.
// Main thread only.
#pragma once

#include "Platform/RunStateRow.h"

#include <cstdint>
#include <string>

// The game's name for the save folder (null or "" for none). A change of
// name forgets the folder computed for the previous one.
void SetSaveAreaGameName(const char* name);
// Forgets the game's name and the computed folder (the next run of the
// restart loop computes them again). A folder set with SetSaveAreaFolder stays.
void ResetSaveArea();
extern const RunStateRow kSaveAreaRunState;

// The save folder with a trailing '/', computed once per game name; "" while
// there is no save area.
const std::string& GetSaveDirectory();
// The game's name as given to SetSaveAreaGameName ("" for none).
const std::string& GetSaveAreaGameName();

// Replaces the save folder by this one (tests and tools); null or "" goes
// back to the folder of the game's name. A relative path is taken under the
// working directory.
void SetSaveAreaFolder(const char* path);
// The save folder, normalised and without a trailing '/'; "" while there is
// no save area.
const char* GetSaveAreaFolder();

// Resolves a script's file name into the save area (where every write goes)
// and writes the path into out (size bytes, always terminated). '\' reads as
// '/'. A relative name lies in the save folder (one that climbs out of it
// with ".." is refused, even when it comes back in). With the sandbox on (g_FileSandboxDisabled clear),
// an absolute name inside the save folder stays, one inside the game's
// folder or (when the allow list does not admit it) the process's current
// folder is redirected to the same place under the save folder, and any
// other is refused ("Error! not allowing file
// operation with filename '%s'." on the debug log) unless the write allow
// list admits it (Storage/AllowList.h). With the sandbox off an absolute
// name is used as it is. out is "" for a refused name, one without a save
// area, or a path that does not fit. Returns -1 for a null or empty name
// (out ""), else 0.
int32_t GetSaveAreaPath(char* out, int32_t size, const char* fileName);
// The same resolution as a text ("" when refused).
std::string SaveAreaPathOf(const char* fileName);
// Files are opened from the save folder down, one component at a time,
// following no link below the save folder: a link inside the save area never
// leads a read or a write out of it (a name through one is refused). A file
// outside the save area that the allow list admits is reached through its
// folder as named, its last component not through a link. Only regular
// files are read or written; a FIFO or device is refused without waiting on
// it.
//
// Opens the file the name resolves to (as GetSaveAreaPath) for reading; the
// descriptor (size in *size), or -1 when there is none, it is reached
// through a link, or it is not a regular file.
int OpenSaveAreaFileForReading(const char* fileName, uint64_t* size);
// Opens the folder that holds the name's save-area file, reached as the file
// would be (no link below the save folder); a descriptor of the folder, or -1
// when there is none (a listing of a mask lists this folder).
int OpenSaveAreaFolderOf(const char* fileName);
// True when the name's save-area file opens for reading.
bool SaveAreaFileExists(const char* fileName);
// Deletes the name's save-area file (not a folder); false when it has none.
bool DeleteSaveAreaFile(const char* fileName);
// Renames the first name's save-area file to the second name's save-area
// path (replacing a file there; no folder is made); false when either name
// has no save-area path, a folder on the way is missing or a link, or the
// rename fails.
bool RenameSaveAreaFile(const char* fromName, const char* toName);
// Resolves the name as GetSaveAreaPath, creates missing folders and writes
// exactly count bytes as the file: into a temporary in the same folder,
// (when it replaces a file) flushed to the disk, then renamed over the name,
// so the file is either the old one or the whole new one (a failed write
// removes the temporary).
// The one writer of the save area: saves, files, INI files, buffers, zip
// archives and every other write come here. False when the name has no
// save-area path, is reached through a link, names something other than a
// regular file, or cannot be fully written.
bool WriteSaveAreaFile(const char* fileName, const void* data, int64_t count);
