// The language table of the game data: text entries, each with one string
// per language. Built when the chunk main pass meets a LANG chunk and kept
// for the rest of the run.
//
// Main thread only.
#pragma once

#include "Platform/RunStateRow.h"

#include <cstdint>
#include <vector>

struct LanguageRecord {
    const char* name = nullptr;
    const char* region = nullptr;     // the second identifying text
    std::vector<const char*> strings; // one per entry; null for none
};

struct LanguageTable {
    int32_t languageCount = 0;
    int32_t entryCount = 0;
    std::vector<const char*> entryNames; // null for none
    std::vector<LanguageRecord> languages;
    int32_t currentLanguage = -1; // 0 when the table holds languages
};
const LanguageTable& GetLanguageTable();

// Reads a LANG chunk body (non-zero length; the main pass reads it through
// the row kLanguageChunk). base is the game data block of baseSize bytes
// that the string offsets point into. Every word and text is checked against
// the chunk and the block: a malformed body prints the malformed-chunk
// message, leaves an empty table and returns false.
bool LANG_LoadBlock(uint8_t* body, uint32_t length, uint8_t* base, uint64_t baseSize);
// Empties the table (current language -1).
void LANG_Reset();
extern const RunStateRow kLanguageRunState;
