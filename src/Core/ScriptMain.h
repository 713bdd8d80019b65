// The script table: every script asset of the game, by index. Script ids are
// the index plus 100000; ids below 100000 name built-in functions. A script
// is bound either to a compiled function (the compiled game) or to a code
// object (bytecode). The table keeps a copy of every script's name beside
// it; the first entries come from the game data's script chunk in file
// order, then one per script of the compiled game's own list.
//
// Two lookup caches answer "which script has this compiled routine" and
// "which script has this code id"; a miss is cached too (as null), so a
// routine or code id that belongs to no script is searched for once per
// table. Both caches are emptied whenever the table changes.
//
// Main thread only.
#pragma once

#include "Core/CompiledGame.h"

#include <cstdint>
#include <vector>

class CCode;
class CInstance;
struct RValue;
class VVObjectBase;

inline constexpr const char* kScriptNamePrefix = "qxl_Script_";
inline constexpr int kScriptNamePrefixLength = 11;

class CScript {
public:
    CScript(const char* name, int32_t index);
    virtual ~CScript();
    CScript(const CScript&) = delete;
    CScript& operator=(const CScript&) = delete;

    // Fills the script from a record of the game data's script chunk: the
    // name (in the game data), no code object, and the code index. A game
    // file that keeps no code objects (bytecode data without a code chunk)
    // has a text where the code index stands: indexText is then that text,
    // whose copy the script keeps (and the index is -1).
    void LoadFromChunk(const char* name, int32_t codeIndex, const char* indexText);
    // Binds the script: in compiled mode to the function table's entry at
    // its code index (bit 31 cleared), in bytecode mode, when the game data
    // has code, to a new code object of its code index. False with neither.
    bool Prepare(bool dataHasCode);

    CCode* GetCode() const { return m_pCode; }
    // The compiled function, null without a function entry.
    ScriptFunction GetFunction() const {
        return m_pFunction != nullptr && m_pFunction->body ? m_pFunction->body.AsScript() : nullptr;
    }

    CCode* m_pCode = nullptr;
    CompiledFunction* m_pFunction = nullptr;
    int32_t m_index = 0;
    const char* m_pName = nullptr;
    int32_t m_tag = 0;
    // The script's static struct, null until made.
    VVObjectBase* m_pStaticStruct = nullptr;
    // Negative (bit 31) for a constructor.
    int32_t m_flags = 0;
    // The owned text of a record whose code index is a text (see
    // LoadFromChunk); null otherwise.
    char* m_pIndexText = nullptr;
};

// Empties the table before a new load: every script and name copy is freed
// ("Script_Init called with Script_Main_number %d\n" on the debug log when
// there is a table).
void Script_Init();
// Makes room for count more entries.
void Script_Reserve(int32_t count);
// Appends a script (the table takes ownership; null leaves an empty entry)
// and returns its index. A copy of its name goes into the name array, and
// the name is indexed for Script_FindIndexByName now: set m_pName before
// adding the script.
int32_t Script_Add(CScript* script);
int32_t Script_Count();
// The script of that index (without the 100000 offset); null outside the
// table or for an empty entry.
CScript* Script_GetScript(int32_t index);
// The table's copy of the name of entry index; null outside the table or
// for an empty entry.
const char* Script_GetNameCopy(int32_t index);
// An id of 100000 or more is first reduced by 100000.
bool Script_Exists(int32_t id);
// The stored name without a leading "qxl_Script_"; "<undefined>" for a bad id.
const char* Script_GetName(int32_t id);
// Index of the last entry whose stored name equals the name; -1 when none.
int32_t Script_FindIndexByName(const char* name);
// From the last entry down, the first whose name is "qxl_Script_" + name or
// the name itself: its index plus 100000, or -1.
int32_t Script_FindId(const char* name);
// The script whose compiled function is the routine; null when none.
CScript* Script_FindByFunction(ScriptFunction routine);
// The script whose code object carries that code id; null when none.
CScript* Script_FindByCodeId(int32_t codeId);
// Appends 100000 .. 100000 + count - 1.
void Script_ListIds(std::vector<int32_t>& ids);

// The global initialisation code list: the code objects Script_Prepare makes
// for the game data's global-script list, owned here.
void Script_AddGlobalCode(CCode* code);
int32_t Script_GlobalCodeCount();

// Deletes every script and name copy (the scripts' code objects are the
// code-entry list's), then every code object of the global code list
// ("Script_Free called with %d and global %d\n" on the debug log).
void Script_Free();
// Script_Free without its log line (tools that run code without a game).
void Script_Clear();

// Runs script id (100000 and above) or built-in id (below) with the
// arguments, which become the running code's argument array and count for
// the call and are put back afterwards. False for a bad id; false, with the
// pending error text made "In script %s:\n%s", when a bytecode script fails.
bool Script_Perform(int32_t id, CInstance* self, CInstance* other, int32_t argc, RValue* result,
                    RValue* args);
// An argument record: its values (count given separately).
struct ScriptArgumentBlock {
    RValue* values;
};
// Script_Perform with the argument array of an argument record (null passes
// no arguments).
bool Script_PerformWithArgBlock(int32_t id, CInstance* self, CInstance* other, int32_t argc, RValue* result,
                                const ScriptArgumentBlock* block);

// Accepts a value that can stand for a script: a number, int32, int64 or
// bool, a function or method object, or a script reference; anything else
// raises "%s :: invalid script reference" with functionName.
void GetScriptRefArgument(const RValue* value, const char* functionName);
