// The high-score table: the files area's interface for the ten best scores
// with a player name each, best first, kept in "hiscore.dat" in the save
// area. The start-up sequence sets the defaults (InitHighscores) and loads
// the file once the save area is known; shutdown writes it back when an
// entry was added since.
//
// File layout, little-endian: "HISC", the u32 length of the whole file,
// then 10 entries: u32 name length (0 for no name), the name's bytes, 0xF0
// padding to a multiple of 4, s32 score. A reader takes only what lies
// inside both the stored length and the file: an entry that would run past
// them, or a name longer than 256 bytes, ends the load and the entries from
// there keep what they had. Main thread only.
#pragma once

#include "Core/Function.h"

#include <cstdint>
#include <string>

inline constexpr int32_t kHighscoreCount = 10;
inline constexpr const char* kHighscoreFileName = "hiscore.dat";

// Every entry "<nobody>" with score 0; the changed flag stays as it was.
void InitHighscores();
// The same (highscore_clear): the file keeps its contents unless an entry
// is added afterwards.
void ClearHighscores();
// Reads "hiscore.dat" from the save area when it is a well-formed table;
// clears the changed flag in every case.
void LoadHighscores();
// The same for the bytes of such a file (size bytes at data; the reader of
// LoadHighscores, also for the fuzz target).
void LoadHighscoresFromBytes(const uint8_t* data, uint32_t size);
// Writes the table when it changed since it was read or written.
void SaveHighscores();
// Puts the entry above the first one with a lower score (an equal score goes
// below), the last entry dropping out; nothing when no entry is lower.
void AddHighscore(const char* name, int32_t score);
// Places 1 to 10; "" and 0 for any other place.
std::string GetHighscoreName(int32_t place);
int32_t GetHighscoreValue(int32_t place);
bool HighscoresChanged();

// highscore_clear .. highscore_name (4 rows).
extern const BuiltinRows kHighscoreBuiltins;
