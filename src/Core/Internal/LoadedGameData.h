// The loaded game data as the script runtime reads it: the data block, the
// code-entry records of the code chunk, the debug information per code entry
// and the string table. The game data reader installs them; tests set them
// directly. What the areas read of it is in Core/GameData.h.
//
// Every record is read through bounds checks against the block: a record
// that lies outside it, or whose fields point outside it, is rejected with a
// clear message instead of being read.
#pragma once

#include "Core/GameData.h"

#include <cstddef>
#include <cstdint>

// The loaded game data block (never freed on its own; breakpoints patch its
// instruction words, so it is writable). Null: none.
void GameData_SetBlock(uint8_t* block, size_t size);
uint8_t* GameData_Block();
size_t GameData_Size();

// The code chunk: the number of code entries and, per entry, the offset of
// its record inside the block. The record layout follows the variable tables'
// new-layout flag (g_VariableNewLayout).
void GameData_SetCodeEntries(const uint32_t* recordOffsets, int32_t count);
int32_t GameData_CodeEntryCount();

// One code-entry record, decoded and checked.
struct CodeRecord {
    const char* name;    // null without a name
    uint8_t* code;       // the instruction stream inside the block
    int32_t size;        // of the instruction stream, in bytes
    int32_t localsCount; // 16-bit field
    int32_t flags;       // 16-bit flags word
    int32_t extra;       // the 32-bit value at offset 16 (new layout), else 0
};
// Decodes the record of a code entry. False (with a message on the debug
// console) when the index is out of range or the record is malformed.
bool GameData_ReadCodeRecord(int32_t index, CodeRecord* out);

// Debug information of one code entry (the debug file): the source text and
// the debug word table (a leading 32-bit word count, then the words) with its
// length in words, the count included. Either may be null.
struct CodeDebugInfo {
    const char* source;
    uint32_t* words;
    uint32_t wordsLength;
};
// Installs the debug information, one entry per code entry (not copied; it
// must outlive the run). Null: none.
void GameData_SetDebugInfo(const CodeDebugInfo* entries, int32_t count);
// The debug word table of a code entry; null when there is none or the index
// is out of range.
// A table whose count does not fit its length is rejected with a message.
uint32_t* GetCodeRecord(int32_t codeIndex);
// The source text of a code entry; null when there is none.
const char* GameData_GetSourceText(int32_t codeIndex);

// The string table: per string index a 32-bit offset into the block (0 for
// none); the text starts 4 bytes after the offset, after its 32-bit length
// (read through Core/GameData.h).
void GameData_SetStringTable(const uint32_t* offsets, int32_t count);

// Forgets everything (end of the run, tests).
void GameData_Reset();
