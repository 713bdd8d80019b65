// The script table: every script asset of the game, by index. Script ids are
// the index plus 100000. A script is bound either to a compiled function (the
// compiled game) or to a code object (bytecode).
//
// Main thread only.
#pragma once

#include "Files/Code/CompiledGame.h"

#include <cstdint>

class CCode;
class VVObjectBase;

inline constexpr const char* kScriptNamePrefix = "qxl_Script_";
inline constexpr int kScriptNamePrefixLength = 11;

class CScript {
public:
    CScript(const char* name, int32_t index);
    virtual ~CScript();
    CScript(const CScript&) = delete;
    CScript& operator=(const CScript&) = delete;

    CCode* GetCode() const { return m_pCode; }
    // The compiled function, null without a function entry.
    ScriptFunction GetFunction() const { return m_pFunction != nullptr ? m_pFunction->function : nullptr; }

    CCode* m_pCode = nullptr;
    CompiledFunctionEntry* m_pFunction = nullptr;
    int32_t m_index = 0;
    const char* m_pName = nullptr;
    int32_t m_tag = 0;
    // The script's static struct, null until made.
    VVObjectBase* m_pStaticStruct = nullptr;
    // Negative (bit 31) for a constructor.
    int32_t m_flags = 0;
};

// Appends a script (the table takes ownership; null leaves an empty entry)
// and returns its index. Its name is indexed for Script_FindIndexByName now:
// set m_pName before adding the script.
int32_t Script_Add(CScript* script);
int32_t Script_Count();
// The script of that index (without the 100000 offset); null outside the
// table or for an empty entry.
CScript* Script_GetScript(int32_t index);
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
// Deletes every script (their code objects are the code list's).
void Script_Free();
