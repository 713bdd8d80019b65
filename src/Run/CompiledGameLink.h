// The runner's side of the compiled game's hand-over: the record the game
// module fills once at start-up, and the steps of the game data load that
// take its counts and write the ids of its name records.
//
// A module that hands over functions switches the runner to compiled code
// (g_CompiledCode): every code entry then runs the function at its code
// index. A module with no functions (bytecode games) changes nothing.
//
// The functions bind by position, so they serve only the game file they were
// compiled for: one whose code entries carry the module's function names in
// the module's order. Any other game file with code runs its own code.
//
// Main thread only.
#pragma once

#include "Core/CompiledGame.h"
#include "Platform/RunStateRow.h"

// Asks the game module for its tables (GetCompiledGameInfo) and installs
// them.
void RunnerLoadCompiledGame();
// Installs a record (copied): the function count and table, the call-chain
// head and, when it hands over functions, compiled mode. Null forgets the
// record and puts all three back.
void InstallCompiledGame(const CompiledGameInfo* info);
// The installed record, null when none is.
const CompiledGameInfo* GetInstalledCompiledGame();

// Once the game file's header pass has read its code entry table: keeps the
// installed record when the module carries the game data itself, when the
// file has no code entries (no code of its own) or when every code entry i
// of the file is named after function i of the module, and otherwise
// forgets it, saying once on the console that the file's own code runs.
// False when it forgot the record.
bool CompiledGame_BindToGameFile();

// Before the chunks of the game data are read: the record's global and
// instance variable counts replace the variable chunk's (globals and
// instances hold those on entry and the counts in force on return; the
// global count is taken only while the global object does not exist), the
// variable tables are set up again with them, and the first global-count
// variable records are resolved, given their ids and listed as global
// variable names.
void CompiledGame_TakeVariableCounts(bool globalObjectExists, int32_t* globals, int32_t* instances);
// After the chunks: every variable record gets its id (slot names for ids of
// 100000 and more, the legacy lookup for the others), every built-in record
// the built-in's id (-1 when nothing has the name), every function's own
// record its function id when that is above 0.
void CompiledGame_LinkNames();

// Forgets the installed record (the run state's row).
void CompiledGame_ResetState();
extern const RunStateRow kCompiledGameRunState;
