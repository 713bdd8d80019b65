/*
 * Keeps the installed compiled function table and the list of scripts, and finds scripts by index,
 * id, name, function or code id. Script_Add appends to the list and records the name in a hash
 * index, which Script_FindIndexByName tries before scanning. Script_Free drops both, after which
 * indices start again from 0.
 */
#include "Files/Code/Script_Main.h"

#include "Files/Code/Code_Code.h"
#include "Files/Code/Code_Function.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

CompiledFunctionEntry* g_CompiledFunctions = nullptr;
int32_t g_CompiledFunctionCount = 0;

void SetCompiledFunctionTable(CompiledFunctionEntry* entries, int32_t count) {
    g_CompiledFunctions = entries;
    // A null table or a negative count becomes 0, so GetCompiledFunction's range check rejects
    // every index instead of reading through a null table.
    g_CompiledFunctionCount = entries != nullptr && count > 0 ? count : 0;
}

namespace {

std::vector<CScript*>& Table() {
    // Built on first use, so it is ready even if a script is added during static initialisation.
    static std::vector<CScript*> table;
    return table;
}

int32_t ReduceId(int32_t id) {
    // 100003 becomes 3, and a plain 3 stays 3, so callers may pass an id or an index. Negative
    // values pass through and are rejected by Script_GetScript.
    return id >= 100000 ? id - 100000 : id;
}

// Stored name -> the last index with that name, filled as scripts are added
// (the keys are the scripts' own name texts). Null while no named script is
// in the table.
CStringHashMap* s_nameIndex = nullptr;

void FreeNameIndex() {
    if (s_nameIndex == nullptr) return;
    // The map was built with placement new in a memory-manager block, so it is destroyed by hand
    // and its block is then freed; plain delete would not match.
    s_nameIndex->~CStringHashMap();
    MEMORY_FREE(s_nameIndex);
    s_nameIndex = nullptr;
}

} // namespace

CScript::CScript(const char* name, int32_t index) : m_index(index), m_pName(name) {}

// The script frees none of what its pointers refer to, including its name and code object.
CScript::~CScript() = default;

int32_t Script_Add(CScript* script) {
    Table().push_back(script);
    const int32_t index = static_cast<int32_t>(Table().size()) - 1;
    if (script != nullptr && script->m_pName != nullptr) {
        if (s_nameIndex == nullptr) {
            s_nameIndex = new (MEMORY_ALLOC(sizeof(CStringHashMap))) CStringHashMap();
            s_nameIndex->Init(64);
        }
        s_nameIndex->Insert(script->m_pName, index);
    }
    SetScriptNameLookup(&Script_FindIndexByName);
    return index;
}

int32_t Script_Count() {
    return static_cast<int32_t>(Table().size());
}

CScript* Script_GetScript(int32_t index) {
    if (index < 0 || index >= Script_Count()) return nullptr;
    return Table()[static_cast<size_t>(index)];
}

bool Script_Exists(int32_t id) {
    return Script_GetScript(ReduceId(id)) != nullptr;
}

const char* Script_GetName(int32_t id) {
    const CScript* script = Script_GetScript(ReduceId(id));
    if (script == nullptr || script->m_pName == nullptr) return "<undefined>";
    const char* name = script->m_pName;
    if (std::strncmp(name, kScriptNamePrefix, kScriptNamePrefixLength) == 0)
        return name + kScriptNamePrefixLength;
    return name;
}

int32_t Script_FindIndexByName(const char* name) {
    if (name == nullptr || s_nameIndex == nullptr) return -1;
    const CStringHashMap::Entry* entry = s_nameIndex->Find(name);
    if (entry == nullptr) return -1;
    const CScript* found = Table()[static_cast<size_t>(entry->value)];
    // m_pName is public and may have changed since the insert, so a hit counts only if the live
    // name still matches.
    if (found != nullptr && found->m_pName != nullptr && std::strcmp(found->m_pName, name) == 0)
        return entry->value;
    // A name changed after its script was added: look through the table.
    for (int32_t i = Script_Count() - 1; i >= 0; --i) {
        const CScript* script = Table()[static_cast<size_t>(i)];
        if (script != nullptr && script->m_pName != nullptr && std::strcmp(script->m_pName, name) == 0)
            return i;
    }
    return -1;
}

int32_t Script_FindId(const char* name) {
    if (name == nullptr) return -1;
    char prefixed[1024];
    std::snprintf(prefixed, sizeof(prefixed), "qxl_Script_%s", name);
    // Both name forms are tested in one pass, so the later entry wins whichever form it has: with
    // "qxl_Script_foo" at 1 and "foo" at 2, "foo" gives 100002.
    for (int32_t i = Script_Count() - 1; i >= 0; --i) {
        const CScript* script = Table()[static_cast<size_t>(i)];
        if (script == nullptr || script->m_pName == nullptr) continue;
        if (std::strcmp(script->m_pName, prefixed) == 0 || std::strcmp(script->m_pName, name) == 0)
            return i + 100000;
    }
    return -1;
}

CScript* Script_FindByFunction(ScriptFunction routine) {
    // Scripts without a compiled function report null, so a null routine would otherwise match the
    // first of them.
    if (routine == nullptr) return nullptr;
    for (CScript* script : Table())
        if (script != nullptr && script->GetFunction() == routine) return script;
    return nullptr;
}

CScript* Script_FindByCodeId(int32_t codeId) {
    for (CScript* script : Table())
        if (script != nullptr && script->m_pCode != nullptr && script->m_pCode->m_index == codeId)
            return script;
    return nullptr;
}

void Script_Free() {
    // The index goes first because its keys are the scripts' own name texts.
    FreeNameIndex();
    for (CScript* script : Table())
        delete script;
    Table().clear();
    Table().shrink_to_fit();
}
