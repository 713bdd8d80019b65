// The loaded game data as the areas read it: whether a pointer lies inside
// the data block (what lies there is never freed on its own) and the texts
// of the string table.
//
// This is a public face of the core; the program's top installs the data
// and the script runtime reads its code records (Core/Internal/LoadedGameData.h).
// Main thread only.
#pragma once

#include <cstdint>

// True when the pointer lies inside the loaded game data block.
bool IsGameDataPointer(const void* pointer);

// The string table: the number of string indices and the text of one; null
// when out of range, absent or malformed.
int32_t GameData_StringCount();
const char* GameData_GetString(int32_t index);
