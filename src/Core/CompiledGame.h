// The compiled game's hand-over to the runner. A game module (linked into
// the executable beside the runner library) defines GetCompiledGameInfo, the
// one routine through which the runner learns, once at start-up, where the
// game's compiled functions are and which variable and built-in names the
// game code uses. The runner writes the ids of those name records before
// any game code runs; the game code reads the id from its record at each
// use and never keeps it in a constant.
//
// The function table is indexed by code entry index: a code entry, script
// or global-code entry of the game data with code index i runs entry i. An
// entry whose name begins with "qxl_Script" or "qxl_GlobalScript" has the
// script signature, any other the event signature (self, other).
//
// Main thread only.
#pragma once

#include "Core/VVObject.h"

#include <cstdint>

struct ScriptTraceFrame;

// A name the game code uses and the id the runner resolved it to.
struct NameRef {
    const char* name;
    int32_t id;
};

// The compiled routine of a function entry; its signature follows from the
// entry's name (see above).
class CompiledBody {
public:
    constexpr CompiledBody() = default;
    constexpr CompiledBody(std::nullptr_t) {}
    CompiledBody(ScriptFunction script) : m_routine(reinterpret_cast<Routine>(script)) {}
    CompiledBody(EventFunction event) : m_routine(reinterpret_cast<Routine>(event)) {}

    explicit operator bool() const { return m_routine != nullptr; }
    ScriptFunction AsScript() const { return reinterpret_cast<ScriptFunction>(m_routine); }
    EventFunction AsEvent() const { return reinterpret_cast<EventFunction>(m_routine); }

private:
    using Routine = void (*)();
    Routine m_routine = nullptr;
};

// One compiled function: its symbol name, its routine and its own name
// record (null when the function is never reached by id).
struct CompiledFunction {
    const char* name;
    CompiledBody body;
    NameRef* ref;
};

// What GetCompiledGameInfo fills, field by field.
struct CompiledGameInfo {
    // Game data held in memory (null: the game data file is read).
    uint8_t* gameData;
    int32_t gameDataSize;
    // The first globalVariableCount records of variableNames are the game's
    // global variables; each count replaces the variable chunk's when above 0.
    int32_t globalVariableCount;
    int32_t instanceVariableCount;
    // The number of entries of functions.
    int32_t functionCount;
    // Null-terminated arrays of name records.
    NameRef** variableNames;
    NameRef** builtinNames;
    CompiledFunction* functions;
    // The address of the call-stack chain head the game code pushes on.
    ScriptTraceFrame** traceHead;
};

// Defined by the game module; returns 0.
uint8_t GetCompiledGameInfo(CompiledGameInfo* info);

// The installed function table (not copied; it lives for the whole run).
extern CompiledFunction* g_CompiledFunctions;
extern int32_t g_CompiledFunctionCount;

// Installs the table. Null empties it.
void SetCompiledFunctionTable(CompiledFunction* entries, int32_t count);
// The entry of a code entry index, null outside the table.
inline CompiledFunction* GetCompiledFunction(int32_t index) {
    return static_cast<uint32_t>(index) < static_cast<uint32_t>(g_CompiledFunctionCount)
               ? &g_CompiledFunctions[index]
               : nullptr;
}
// True when the entry's name says it has the script signature.
bool IsCompiledScriptName(const char* name);

// The compiled game's own script list: one script per entry, appended to the
// script table after the game data's scripts. Empty unless installed.
struct CompiledScriptEntry {
    const char* name;
    int32_t index;
    int32_t reserved;
    int32_t tag;
};
void SetCompiledScriptList(const CompiledScriptEntry* entries, int32_t count);
int32_t GetCompiledScriptCount();
const CompiledScriptEntry* GetCompiledScriptList();
