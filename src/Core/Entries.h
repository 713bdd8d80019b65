// The code-entry list: every piece of game code (scripts, object events,
// creation code, timeline moments) by its list index, and the routines that
// run an entry.
//
// Main thread only.
#pragma once

#include "Core/Error.h"
#include "Core/Profiler.h"

#include <cstdint>

class CCode;
class CInstance;
struct RValue;
using EventFunction = void (*)(CInstance* self, CInstance* other);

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

// The compiled event routine ExecuteCode calls for the code object (compiled
// code run as an event handler); null for every other kind of entry (a
// compiled script, bytecode, a constant, no routine) and under -oldexec. A
// code object keeps its routine from binding to deletion, so an event pass
// can take it once and call it for each instance through RunCompiledEvent.
EventFunction CompiledEventRoutine(const CCode* code);
// What ExecuteCode does for such an entry: the pending-error flag cleared
// and, while the profiler is on, the run inside the code object's scope.
// codeIndex is the code object's index.
inline void RunCompiledEvent(int32_t codeIndex, EventFunction routine, CInstance* self, CInstance* other) {
    g_PendingRuntimeError = 0;
    const ProfilerZone scope(kProfileCode, codeIndex);
    routine(self, other);
}

// Part of the runner's shutdown; nothing to do.
void ShutdownCodeMain();
