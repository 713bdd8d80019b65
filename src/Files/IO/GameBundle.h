// The game bundle: the folder that holds the game file. The program's top sets
// it at start-up; readers of files shipped with the game (and the library
// loader) look inside it. Main thread only.
#pragma once

// The folder that holds the game file (no trailing '/' needed). Empty until
// set: then no library can be loaded.
void SetGameBundleDirectory(const char* path);
const char* GetGameBundleDirectory();
