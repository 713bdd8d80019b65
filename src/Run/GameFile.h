// The game data file: the container of chunks that holds every asset of the
// game, read whole into one writable block that lives for the run.
//
// Container: the tag "FORM", a u32 length of everything after it (the file
// size less 8), then chunks of {four-character tag, u32 body length, body}
// one after the other. Positions inside the file are u32 offsets from its
// first byte; 0 means none. A string reference is the offset of the first
// character of a zero-terminated text whose u32 length stands before it.
//
// Loading runs two walks over the chunks: the pre-pass (header, strings,
// code, variables; it registers the built-in functions when it meets the
// header) and the main pass. Each walk hands a chunk to the reader of its
// tag's row (GameFileChunk.h; GameFileChunks.cpp lists the rows). Every
// reader goes through a bounds-checked cursor: a malformed file gives a
// message and a failed load, never a read outside the block.
//
// Main thread only.
#pragma once

#include "GameData/GameHeader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// One game run's load.

// Reads the game file whole (and the debug file named like it with the
// extension ".vvdebug" when that exists), runs the pre-pass and the main
// pass. A regular file is mapped, not copied (GameFileBlock.h says what that
// means when another process changes the file); other files are read up to
// their container length. Prints the load's log lines and, on failure, its
// messages:
//   "FAILED to load File %s\n" and "Unable to find game!!: %s" (missing or
//   unreadable file; when the file opened but could not be read, first
//   "Game file %s cannot be read: %s\n" with the reason), "Error attempting
//   to load wad file with unexpected size %d szFORM %d\n" (container length
//   does not match the file size),
//   "unknown Chunk %s:%d\n" then "Failed to load the game\n" (unknown tag),
//   "Error on load\nUnable to find variable %s\n" and "Error on load\nUnable
//   to find function %s\n" (a fix-up name that cannot be resolved), and a
//   line naming the malformed chunk for a record outside its chunk.
// False when the run cannot go on: the caller ends the process with exit
// code 1. The loaded data stays until FreeGameData.
bool LoadGameFile(const char* path);
// The first part of LoadGameFile: reads the debug file and the game file
// into the block (data, size), with the same messages; no pass is run.
bool ReadGameFileBlock(const char* path, uint8_t** data, size_t* size);

// Frees what the load kept (the scripts, tables, debug file, the game data
// block) and forgets the block. Safe to call when nothing is loaded.
void FreeGameData();

// The global-variables object (a slot count above 0 marks it as holding the
// globals; it gets slotCount, at least 1), the shared prototypes and the
// root container, made when the game data loads unless they exist (a
// restart drops them first, with the collector's run-state reset). When they
// exist and the variable tables were made again since, the root container
// moves to the slot its name has now, so that no variable of the new tables
// shares its slot. New objects should belong to the oldest generation while
// it runs.
void MakeGlobalObject(int32_t slotCount = 1);

// ---------------------------------------------------------------------------
// The two walks, for callers that run the launch steps in between.

// The pre-pass over a loaded block (kept, not copied; the block must stay
// until FreeGameData). False when the container length does not match the
// size (the size message is printed; no chunk is read) or a chunk is
// malformed or a variable name cannot be resolved.
bool ReadGameHeader(uint8_t* data, size_t size);
// The main pass. False when data is null, a tag is unknown, a chunk is
// malformed or a function name cannot be resolved; true otherwise, also
// when the size does not match (then no chunk is read).
bool LoadGameChunks(uint8_t* data, size_t size);
// Walks the chunks of a debug-information file (kept, not copied).
void ReadDebugFile(uint8_t* data, size_t size);

// ---------------------------------------------------------------------------
// The header chunk, as read by the two passes (GameHeader.h).

const GameHeader& GetGameHeader();
// Format version 15 and above: the current layout of CODE, VARI and FUNC.
bool GameFile_CurrentLayout();
// A code chunk was present in the file.
bool GameFile_HasCode();
// The name of the n-th room instance in the debug-information file's "INST"
// table; null when there is no such entry (or no file) or the entry is 0.
const char* GameFile_DebugInstanceName(int32_t n);

// Lists kept by the main pass: global initialisation code entries (GLOB),
// game-end code entries (QXEN) and the feature names (FEAT).
int32_t GameFile_GlobalScriptCount();
int32_t GameFile_GlobalScript(int32_t n); // -1 outside the list
int32_t GameFile_GameEndScriptCount();
int32_t GameFile_GameEndScript(int32_t n); // -1 outside the list
int32_t GameFile_FeatureCount();
const char* GameFile_Feature(int32_t n); // null outside the list

// ---------------------------------------------------------------------------
// Helpers.
