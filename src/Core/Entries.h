// The code-entry list: every piece of game code (scripts, object events,
// creation code, timeline moments) by its list index, and the routines that
// run an entry.
//
// Main thread only.
#pragma once

#include <cstdint>

class CCode;
class CInstance;
struct RValue;

// Appends a code object made for (code index, kind) (a null entry for code
// index -1) and returns its list index; 0 when the list cannot grow.
int32_t AddCodeEntry(int32_t codeIndex, int32_t kind);
// The entry at the list index; null outside the list.
CCode* GetCodeEntry(int32_t listIndex);
// The number of entries in the list.
int32_t GetCodeEntryCount();
// Destroys every entry and empties the list (game change, tests).
void FreeCodeEntries();

// Runs a code entry: the compiled routine (as a script or as an event
// handler), the bytecode through the interpreter, or, for a constant entry,
// copies its value into result. Nothing runs under -oldexec. Always true.
bool ExecuteCode(CInstance* self, CInstance* other, CCode* code, RValue* result, int argc);
bool ExecuteCodeOrReport(CInstance* self, CInstance* other, CCode* code, RValue* result, int argc);
bool ExecuteCodeOrErrorString(CInstance* self, CInstance* other, CCode* code, RValue* result, int argc);

// Part of the runner's shutdown; nothing to do.
void ShutdownCodeMain();
