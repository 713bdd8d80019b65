// The registry of built-in functions and the function-id space.
//
// Every built-in that scripts can call is registered once, by name, with its
// routine and argument count, in one process-wide table filled during start-up.
// Compiled code resolves the names it uses to function ids at load time and
// calls built-ins by id through CallBuiltinByIndex.
//
// Function ids, one number space for everything callable by name:
//   0 .. count-1       built-in functions, in registration order
//   100000 .. 499999   compiled script n is 100000 + n
//   500000 and up      extension function n is 500000 + n
//   -1                 unknown name
//
// The table is filled and looked up on the main thread during start-up and is
// read-only while the game runs.
#pragma once

#include "Core/VVObject.h"

#include <cstdint>
#include <span>

inline constexpr int32_t kFunctionIdScriptBase = 100000;
inline constexpr int32_t kFunctionIdExtensionBase = 500000;
// The table grows by this many entries when it is full.
inline constexpr int32_t kBuiltinTableGrowth = 500;

struct BuiltinFunctionEntry {
    const char* name; // the caller's text, kept for the whole run (not copied)
    BuiltinRoutine routine;
    int32_t argumentCount; // -1 for any number
};

// The registry table (grown in steps of kBuiltinTableGrowth).
extern BuiltinFunctionEntry* g_BuiltinFunctions;
extern int32_t g_BuiltinFunctionCount;
extern int32_t g_BuiltinFunctionCapacity;

// The entry of the built-in now running (null when none); messages name it.
extern BuiltinFunctionEntry* CurrentBuiltinEntry;

// The entry's name, "Unknown Function" for null.
inline const char* GetFunctionEntryName(const BuiltinFunctionEntry* entry) {
    return entry != nullptr && entry->name != nullptr ? entry->name : "Unknown Function";
}

// Appends an entry and returns its id (the old count). The fourth argument is
// accepted and ignored. No check is made for a name already registered.
int32_t RegisterBuiltinFunction(const char* name, BuiltinRoutine routine, int32_t argumentCount,
                                int32_t unused = 0);
// One built-in as the area that owns its routine lists it: the arguments of
// one RegisterBuiltinFunction call. Each area keeps its rows beside its
// routines as spans; the start-up registration walks them in its fixed order.
struct BuiltinRow {
    const char* name; // kept for the whole run (not copied)
    BuiltinRoutine routine;
    int32_t argumentCount; // -1 for any number
    int32_t flag = 0;      // the registry's fourth argument (ignored)
};
using BuiltinRows = std::span<const BuiltinRow>;

// Arguments padded with undefined up to a declared count, for a routine that
// reads more arguments than a call may pass (a built-in registered for any
// number of them, a script's declared parameters). The copies are released
// when the holder goes.
class PaddedArguments {
public:
    PaddedArguments(int argc, RValue* args, int32_t declared);
    ~PaddedArguments();
    PaddedArguments(const PaddedArguments&) = delete;
    PaddedArguments& operator=(const PaddedArguments&) = delete;

    RValue* Args() { return m_args; }
    int Count() const { return m_count; }

private:
    RValue* m_args;
    int m_count;
    RValue* m_copy = nullptr;
};
// Registers the rows in order, one RegisterBuiltinFunction call each.
void RegisterBuiltinRows(BuiltinRows rows);
// Re-points the first entry with that name (lowest id) at routine, keeping its
// argument count. Returns the entry's id, -1 when no entry has the name.
int32_t ReplaceBuiltinFunction(const char* name, BuiltinRoutine routine);
// Resolves a name: a compiled script first, then an extension function, then
// the first built-in of that name. id is -1 and the result false when nothing
// has the name (null and empty names included).
bool FindFunctionId(const char* name, int32_t* id);
// For 0 <= id < count copies the entry's fields; any other id leaves the
// outputs as they were. Null outputs are skipped.
void GetBuiltinFunctionEntry(int32_t id, const char** name, BuiltinRoutine* routine, int32_t* argumentCount);
// The entry of a built-in id, null outside 0 .. count-1.
inline BuiltinFunctionEntry* GetBuiltinEntryById(int32_t id) {
    return static_cast<uint32_t>(id) < static_cast<uint32_t>(g_BuiltinFunctionCount) ? &g_BuiltinFunctions[id]
                                                                                     : nullptr;
}
inline int32_t GetBuiltinFunctionCount() {
    return g_BuiltinFunctionCount;
}
// Frees the table; count and capacity become 0 (shutdown).
void FreeBuiltinFunctions();

// The program's scripts (script ids kFunctionIdScriptBase + index) as a
// lookup by name finds them. The script table installs its names when its
// first script is added; the null ones name no script.
class IScriptNames {
public:
    virtual ~IScriptNames() = default;
    // The index of the script of that name, -1 when none.
    virtual int32_t FindByName(const char* name) = 0;
};
// The installed script names; the null ones while none are.
IScriptNames& GetScriptNames();
// Installs them (not owned; they must outlive their use); null goes back to
// the null ones.
void SetScriptNames(IScriptNames* names);

// Extension functions (script ids kFunctionIdExtensionBase + index) as the
// script core finds and calls them. The extension area implements it and the
// program's top installs it at start-up; the null one names no function and
// leaves every call's result undefined.
class IExtensionFunctions {
public:
    virtual ~IExtensionFunctions() = default;
    // The index of the first extension function of that name, -1 when none.
    virtual int32_t FindByName(const char* name) = 0;
    // Calls the function of that index with argc arguments; the result stays
    // as it is when the index has no binding.
    virtual void Call(CInstance* self, CInstance* other, int32_t index, int argc, RValue* args,
                      RValue& result) = 0;
};
// The installed extension functions; the null ones while none are.
IExtensionFunctions& GetExtensionFunctions();
// Installs them (not owned; they must outlive their use); null goes back to
// the null ones.
void SetExtensionFunctions(IExtensionFunctions* functions);

// Makes `entry` the current built-in for the guard's lifetime and puts the
// previous one back afterwards, also when an exception unwinds.
class BuiltinEntryScope {
public:
    explicit BuiltinEntryScope(BuiltinFunctionEntry* entry) : m_saved(CurrentBuiltinEntry) {
        CurrentBuiltinEntry = entry;
    }
    ~BuiltinEntryScope() { CurrentBuiltinEntry = m_saved; }
    BuiltinEntryScope(const BuiltinEntryScope&) = delete;
    BuiltinEntryScope& operator=(const BuiltinEntryScope&) = delete;

private:
    BuiltinFunctionEntry* m_saved;
};

// Calls the built-in with registry id `index`: the arguments are copied bit
// for bit into one contiguous array, padded with undefined up to the entry's
// registered argument count (the routine still receives argc); the result is
// released and made undefined first; CurrentBuiltinEntry names the entry for
// the call. An id that names no built-in raises a runtime error.
RValue& CallBuiltinByIndex(CInstance* self, CInstance* other, RValue& result, int argc, int index,
                           RValue** args);

// debug_get_callstack([maximum depth]) -> array of the trace frames' names
// (with ":" and the 1-based line when the frame has one), innermost first,
// ending with the number 0.
void F_DebugGetCallstack(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
