// The compiled game's hand-over to the runner: the table of compiled
// functions, indexed by code entry index. Scripts have the script signature,
// object events, room and instance creation code and timeline moments the
// event signature.
#pragma once

#include "Files/Code/VVObject.h"

#include <cstdint>

struct CompiledFunctionEntry {
    const char* name;
    ScriptFunction function; // scripts
    EventFunction event;     // everything else
    int32_t isScript;
};

extern CompiledFunctionEntry* g_CompiledFunctions;
extern int32_t g_CompiledFunctionCount;

// Installs the table (not copied; it lives for the whole run). Null empties it.
void SetCompiledFunctionTable(CompiledFunctionEntry* entries, int32_t count);
// The entry of a code entry index, null outside the table.
inline CompiledFunctionEntry* GetCompiledFunction(int32_t index) {
    return static_cast<uint32_t>(index) < static_cast<uint32_t>(g_CompiledFunctionCount)
               ? &g_CompiledFunctions[index]
               : nullptr;
}
