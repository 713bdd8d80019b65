// The game's temporary and cache folders: the files area's interface for
// the two folders of the runner's own under the user's cache folder
// ($XDG_CACHE_HOME when it is an absolute path, else $HOME/.cache). Both are
// private to the user (mode 0700) and stand on both allow lists, so the
// game may read and write in them.
//
// The temporary folder, "<cache>/<game>.XXXXXX/" made with mkdtemp, lives
// from start-up to shutdown and is deleted with everything in it. The cache
// folder, "<cache>/<game>/", is made on first use and kept across runs; one
// that exists but is not the user's own folder (another owner, or a link) is
// refused. <game> is the save area's game name ("Quillorix" for the
// temporary folder of a game without one), separators turned into '_'.
// Main thread only.
#pragma once

#include "Platform/RunStateRow.h"

#include <string>

// Makes the temporary folder (once per run); false, logged, when it cannot.
bool CreateTempDirectory();
// The temporary folder with a trailing '/', "" until it is made.
const std::string& GetTempDirectory();
// Deletes the temporary folder with everything in it and forgets it.
void DeleteTempDirectory();
// The cache folder with a trailing '/', made on first use; "" when the game
// has no name or the folder cannot be made (logged).
const std::string& GetCacheDirectory();
// Deletes the temporary folder and forgets both.
void ResetTempFolders();
extern const RunStateRow kTemporaryFoldersRunState;
