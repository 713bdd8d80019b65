/*
 * Owns the script table and runs a script or a built-in by id. Script_Add grows the table, the
 * name copies and the name index in step, while lookups by routine or code id go through caches
 * that an add or a clear empties. Script_Perform swaps in the argument globals, then sends ids
 * from 100000 up to PerformScript, which runs bytecode or a compiled routine, and lower ids to the
 * built-in entries. Scripts are to be prepared before they are looked up or run. Script_Clear
 * frees the table and the global code.
 */
#include "Core/ScriptMain.h"

#include "Core/Code.h"
#include "Core/Entries.h"
#include "Core/Error.h"
#include "Core/ErrorReport.h"
#include "Core/Function.h"
#include "Core/Internal/VMExec.h"
#include "Core/Main.h"
#include "Core/Method.h"
#include "Core/RValue.h"
#include "Core/RuntimeOptions.h"
#include "Core/VVObject.h"
#include "Platform/Console.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

#include <cstdio>
#include <cstring>
#include <new>

CompiledFunction* g_CompiledFunctions = nullptr;
int32_t g_CompiledFunctionCount = 0;

// Keeps the caller's pointer without copying, so the entries must outlive their use. A null table
// or a count of 0 or less is stored as count 0.
void SetCompiledFunctionTable(CompiledFunction* entries, int32_t count) {
    g_CompiledFunctions = entries;
    g_CompiledFunctionCount = entries != nullptr && count > 0 ? count : 0;
}

// Compares prefixes of 10 and 16 characters, so whatever follows them is accepted; a null name is
// not a compiled script.
bool IsCompiledScriptName(const char* name) {
    return name != nullptr &&
           (std::strncmp(name, "qxl_Script", 10) == 0 || std::strncmp(name, "qxl_GlobalScript", 16) == 0);
}

namespace {

const CompiledScriptEntry* s_compiledScripts = nullptr;
int32_t s_compiledScriptCount = 0;

} // namespace

// Borrows the list under the same rule as the function table: no copy, and count 0 for null
// entries.
void SetCompiledScriptList(const CompiledScriptEntry* entries, int32_t count) {
    s_compiledScripts = entries;
    s_compiledScriptCount = entries != nullptr && count > 0 ? count : 0;
}

int32_t GetCompiledScriptCount() {
    return s_compiledScriptCount;
}

const CompiledScriptEntry* GetCompiledScriptList() {
    return s_compiledScripts;
}

namespace {

// A static inside the function is built on the first call, so the table can be used whatever the
// order in which global objects are set up.
std::vector<CScript*>& Table() {
    static std::vector<CScript*> table;
    return table;
}

// The table's own copies of the names, parallel to the table.
std::vector<char*>& NameCopies() {
    static std::vector<char*> names;
    return names;
}

// Owns its code objects: Script_Clear deletes them.
std::vector<CCode*>& GlobalCode() {
    static std::vector<CCode*> code;
    return code;
}

// Accepts both forms of a script id: 100003 and 3 both become index 3. Negative values pass
// through and fail the range check in Script_GetScript.
int32_t ReduceId(int32_t id) {
    return id >= 100000 ? id - 100000 : id;
}

// Stored name -> the last index with that name, filled as scripts are added
// (the keys are the scripts' own name texts). Null while no named script is
// in the table.
CStringHashMap* s_nameIndex = nullptr;

// The map was built in MEMORY_ALLOC memory, so its destructor is called by hand before the block
// is freed. The null pointer then makes Script_FindIndexByName answer -1 instead of following old
// indexes into an emptied table.
void FreeNameIndex() {
    if (s_nameIndex == nullptr) return;
    s_nameIndex->~CStringHashMap();
    MEMORY_FREE(s_nameIndex);
    s_nameIndex = nullptr;
}

// The routine cache hashes a routine address as (address >> 8) + 1.
struct RoutineKeyTraits {
    // Addresses that differ only in their low 8 bits share a hash; Equals compares the whole
    // address and tells them apart.
    static uint32_t Hash(const void* key) {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key) >> 8) + 1u;
    }
    static bool Equals(const void* a, const void* b) { return a == b; }
};

using RoutineCache = COpenHashMap<const void*, CScript*, RoutineKeyTraits>;
using CodeIdCache = COpenHashMap<int32_t, CScript*, IntKeyTraits>;

// Made on first use with 8 buckets; a miss is stored as null.
RoutineCache* s_routineCache = nullptr;
CodeIdCache* s_codeIdCache = nullptr;

template <typename Cache>
Cache& CacheOf(Cache*& cache) {
    // The pointer comes in by reference, so the cache made here stays for later calls.
    // ForgetCaches empties it but does not free it.
    if (cache == nullptr) {
        cache = new (MEMORY_ALLOC(sizeof(Cache))) Cache();
        cache->Init(8);
    }
    return *cache;
}

// The table changed: what the caches hold may be stale.
void ForgetCaches() {
    // Stored misses matter as much as hits: a null kept from before an add would hide the new
    // script.
    if (s_routineCache != nullptr) s_routineCache->Clear();
    if (s_codeIdCache != nullptr) s_codeIdCache->Clear();
}

void DeleteScripts() {
    FreeNameIndex();
    for (CScript* script : Table())
        delete script;
    // These are the table's duplicates. The scripts' own m_pName texts are not freed here, nor by
    // the CScript destructor.
    for (char* name : NameCopies())
        if (name != nullptr) MEMORY_FREE(name);
    Table().clear();
    Table().shrink_to_fit();
    NameCopies().clear();
    NameCopies().shrink_to_fit();
    ForgetCaches();
    // The unbound methods cached by function id name the scripts just
    // deleted; a script added later under the same id gets a method of its own.
    ForgetMethodCache();
}

// Puts the running code's argument array and count back when it ends, also
// when an exception passes through.
class ScriptArgumentsScope {
public:
    // The initializers save the old globals before the body overwrites them, so nested calls
    // unwind in order, each restoring its caller's arguments.
    ScriptArgumentsScope(RValue* args, int32_t argc) : m_args(g_pCurrentArgs), m_count(g_CurrentArgCount) {
        g_pCurrentArgs = args;
        g_CurrentArgCount = argc;
    }
    ~ScriptArgumentsScope() {
        g_pCurrentArgs = m_args;
        g_CurrentArgCount = m_count;
    }
    ScriptArgumentsScope(const ScriptArgumentsScope&) = delete;
    ScriptArgumentsScope& operator=(const ScriptArgumentsScope&) = delete;

private:
    RValue* m_args;
    int32_t m_count;
};

// A script of the table by id: true and the result of running it, false for
// an id that names no script.
bool PerformScript(CScript* script, CInstance* self, CInstance* other, int32_t argc, RValue* result,
                   RValue* args) {
    // A code object takes precedence over a compiled routine.
    if (CCode* code = script->m_pCode) {
        // A code object bound to a compiled routine, or one without bytecode,
        // runs nothing.
        if (code->m_pFunction != nullptr || code->m_pVM == nullptr || code->m_pVM->m_size == 0) return true;
        // False also reports a run that failed or left a runtime error pending, not just an id
        // without a script.
        const bool ran = ExecuteCode(self, other, code, result, argc) && g_PendingRuntimeError == 0;
        if (!ran) {
            // The new text is built in a local buffer because it contains the current error text,
            // which is replaced afterwards. A text too long for the buffer is cut.
            char text[kRuntimeErrorTextSize];
            std::snprintf(text, sizeof text, "In script %s:\n%s",
                          script->m_pName != nullptr ? script->m_pName : "<undefined>", GetLastErrorText());
            SetLastErrorText(text);
        }
        // The bytecode path uses up the arguments: each is released and marked undefined, so the
        // caller must not expect its values afterwards. The early return above and the compiled
        // path below leave them untouched.
        for (int32_t i = 0; i < argc && args != nullptr; ++i) {
            args[i].ReleaseIfCounted();
            args[i].kind = VALUE_UNDEFINED;
        }
        return ran;
    }
    const ScriptFunction routine = script->GetFunction();
    if (routine == nullptr) return false;
    // The routine writes its result through a reference, so a caller that passes no result still
    // needs somewhere for it to go.
    RValueHolder discarded;
    RValue& out = result != nullptr ? *result : discarded;
    // A null block counts as no arguments: argc 3 with null args calls the routine with 0.
    if (argc <= 0 || args == nullptr) {
        routine(self, other, out, 0, nullptr);
        return true;
    }
    // The compiled signature takes an array of pointers to the values.
    constexpr int32_t kInline = 16;
    // Up to 16 pointers stay on the stack; a call with 17 takes a heap block.
    RValue* inlinePointers[kInline];
    RValue** pointers = argc <= kInline
                            ? inlinePointers
                            : static_cast<RValue**>(MEMORY_ALLOC(uint64_t(argc) * sizeof(RValue*)));
    for (int32_t i = 0; i < argc; ++i)
        pointers[i] = &args[i];
    // The destructor frees the heap block on the way out, also when the routine throws, and leaves
    // the stack array alone.
    struct FreePointers {
        RValue** pointers;
        RValue** inlinePointers;
        ~FreePointers() {
            if (pointers != inlinePointers) MEMORY_FREE(pointers);
        }
    } freePointers{pointers, inlinePointers};
    routine(self, other, out, argc, pointers);
    return true;
}

// The table's names as the script core's lookup by name finds them.
class ScriptTableNames final : public IScriptNames {
public:
    int32_t FindByName(const char* name) override { return Script_FindIndexByName(name); }
};

IScriptNames& TableNames() {
    // Never destroyed: code may still look names up while the process ends.
    static ScriptTableNames* const names = new ScriptTableNames();
    return *names;
}

} // namespace

// Keeps the name pointer as given; the text must live as long as the script uses it.
CScript::CScript(const char* name, int32_t index) : m_index(index), m_pName(name) {}

CScript::~CScript() {
    if (m_pIndexText != nullptr) MEMORY_FREE(m_pIndexText);
}

// Can be called again on the same script, since the old index text is freed first. With an index
// text the index becomes -1 and no flag is set. Without one, a code index with bits 0x80000005 is
// kept whole and sets the constructor flag; -1 has the top bit too but is excluded.
void CScript::LoadFromChunk(const char* name, int32_t codeIndex, const char* indexText) {
    m_pName = name;
    m_pCode = nullptr;
    if (m_pIndexText != nullptr) MEMORY_FREE(m_pIndexText);
    m_pIndexText = nullptr;
    if (indexText != nullptr) {
        m_pIndexText = DuplicateString(indexText);
        m_index = -1;
    } else {
        m_index = codeIndex;
    }
    // Bit 31 of the code index marks a constructor script.
    m_flags = indexText == nullptr && codeIndex < 0 && codeIndex != -1 ? INT32_MIN : 0;
}

// Binds the script to a compiled function or to a code entry, and returns false when it has
// neither. The mask drops the constructor bit, so 0x80000005 asks for compiled function 5.
bool CScript::Prepare(bool dataHasCode) {
    if (g_CompiledCode)
        m_pFunction = GetCompiledFunction(m_index & 0x7FFFFFFF);
    else if (dataHasCode)
        // The code object lives in the code-entry list, which frees it with
        // the game data.
        m_pCode = GetCodeEntry(AddCodeEntry(m_index, 0));
    return m_pFunction != nullptr || m_pCode != nullptr;
}

void Script_Init() {
    if (Table().empty() && NameCopies().empty()) return;
    DebugConsole->Output("Script_Init called with Script_Main_number %d\n", Script_Count());
    DeleteScripts();
}

// The count is added to what the table already holds. This changes capacity alone; Script_Count
// stays the same.
void Script_Reserve(int32_t count) {
    if (count <= 0) return;
    Table().reserve(Table().size() + static_cast<size_t>(count));
    NameCopies().reserve(NameCopies().size() + static_cast<size_t>(count));
}

// The table takes ownership and deletes the script in DeleteScripts, so the same object must not
// be added twice. A null script still takes a slot, which keeps the later indexes in place.
int32_t Script_Add(CScript* script) {
    Table().push_back(script);
    // Pushed for null scripts too, so that one index fits both vectors.
    NameCopies().push_back(script != nullptr ? DuplicateString(script->m_pName) : nullptr);
    const int32_t index = static_cast<int32_t>(Table().size()) - 1;
    if (script != nullptr && script->m_pName != nullptr) {
        if (s_nameIndex == nullptr) {
            s_nameIndex = new (MEMORY_ALLOC(sizeof(CStringHashMap))) CStringHashMap();
            s_nameIndex->Init(64);
        }
        s_nameIndex->Insert(script->m_pName, index);
    }
    SetScriptNames(&TableNames());
    ForgetCaches();
    return index;
}

int32_t Script_Count() {
    return static_cast<int32_t>(Table().size());
}

// Null means either an index out of range or an empty slot.
CScript* Script_GetScript(int32_t index) {
    if (index < 0 || index >= Script_Count()) return nullptr;
    return Table()[static_cast<size_t>(index)];
}

// Gives the name as it was when the script was added, even if m_pName has changed since.
const char* Script_GetNameCopy(int32_t index) {
    if (index < 0 || index >= Script_Count()) return nullptr;
    return NameCopies()[static_cast<size_t>(index)];
}

bool Script_Exists(int32_t id) {
    return Script_GetScript(ReduceId(id)) != nullptr;
}

// The result points into the script's own name, past the prefix if there is one, so it must not be
// freed or kept longer than that text.
const char* Script_GetName(int32_t id) {
    const CScript* script = Script_GetScript(ReduceId(id));
    if (script == nullptr || script->m_pName == nullptr) return "<undefined>";
    const char* name = script->m_pName;
    if (std::strncmp(name, kScriptNamePrefix, kScriptNamePrefixLength) == 0)
        return name + kScriptNamePrefixLength;
    return name;
}

// Matches the stored name exactly, without trying a prefix, and returns a table index, not an id.
int32_t Script_FindIndexByName(const char* name) {
    if (name == nullptr || s_nameIndex == nullptr) return -1;
    const CStringHashMap::Entry* entry = s_nameIndex->Find(name);
    if (entry == nullptr) return -1;
    const CScript* found = Table()[static_cast<size_t>(entry->value)];
    // The index remembers names from the time of the add, so a hit is checked against the current
    // name. If scripts 2 and 5 shared a name and 5 was renamed, the check fails and the search
    // from the end finds 2.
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

// Takes a name with or without the prefix and returns an id: a match at index 4 gives 100004.
// Searching from the end lets the last script added win when names repeat.
int32_t Script_FindId(const char* name) {
    if (name == nullptr) return -1;
    char prefixed[1024];
    std::snprintf(prefixed, sizeof(prefixed), "qxl_Script_%s", name);
    for (int32_t i = Script_Count() - 1; i >= 0; --i) {
        const CScript* script = Table()[static_cast<size_t>(i)];
        if (script == nullptr || script->m_pName == nullptr) continue;
        if (std::strcmp(script->m_pName, prefixed) == 0 || std::strcmp(script->m_pName, name) == 0)
            return i + 100000;
    }
    return -1;
}

CScript* Script_FindByFunction(ScriptFunction routine) {
    // Without this test a null routine would match the first script that has none.
    if (routine == nullptr) return nullptr;
    const void* key = reinterpret_cast<const void*>(routine);
    RoutineCache& cache = CacheOf(s_routineCache);
    if (const RoutineCache::Entry* entry = cache.Find(key)) return entry->value;
    CScript* found = nullptr;
    for (CScript* script : Table())
        if (script != nullptr && script->GetFunction() == routine) {
            found = script;
            break;
        }
    // A miss is stored as well and lasts until the next add or clear, so scripts should have their
    // routines bound before the first lookup.
    cache.Insert(key, found);
    return found;
}

// Finds the lowest index whose code object has this id. Prepare does not empty the cache, so code
// objects should be bound before the first lookup here too.
CScript* Script_FindByCodeId(int32_t codeId) {
    CodeIdCache& cache = CacheOf(s_codeIdCache);
    if (const CodeIdCache::Entry* entry = cache.Find(codeId)) return entry->value;
    CScript* found = nullptr;
    for (CScript* script : Table())
        if (script != nullptr && script->m_pCode != nullptr && script->m_pCode->m_index == codeId) {
            found = script;
            break;
        }
    cache.Insert(codeId, found);
    return found;
}

// Appends to what the vector already holds and lists empty slots as well, so an id from here can
// still name no script.
void Script_ListIds(std::vector<int32_t>& ids) {
    for (int32_t i = 0; i < Script_Count(); ++i)
        ids.push_back(100000 + i);
}

// Hands the object over to the list, which deletes it in Script_Clear; adding it twice would
// delete it twice.
void Script_AddGlobalCode(CCode* code) {
    GlobalCode().push_back(code);
}

int32_t Script_GlobalCodeCount() {
    return static_cast<int32_t>(GlobalCode().size());
}

void Script_Free() {
    if (!Table().empty() || !GlobalCode().empty())
        DebugConsole->Output("Script_Free called with %d and global %d\n", Script_Count(),
                             Script_GlobalCodeCount());
    Script_Clear();
}

// Code objects bound to scripts are not deleted here, since they belong to the code-entry list;
// the global ones belong to this file.
void Script_Clear() {
    DeleteScripts();
    for (CCode* code : GlobalCode())
        delete code;
    GlobalCode().clear();
    GlobalCode().shrink_to_fit();
}

bool Script_Perform(int32_t id, CInstance* self, CInstance* other, int32_t argc, RValue* result,
                    RValue* args) {
    ScriptArgumentsScope arguments(args, argc);
    // Unlike the lookups that accept a bare index, the range decides here: 100002 runs script 2,
    // while 2 runs the built-in with id 2.
    if (id >= 100000) {
        CScript* script = Script_GetScript(id - 100000);
        return script != nullptr && PerformScript(script, self, other, argc, result, args);
    }
    BuiltinFunctionEntry* entry = GetBuiltinEntryById(id);
    if (entry == nullptr || entry->routine == nullptr) return false;
    BuiltinEntryScope current(entry);
    ScriptTraceScope trace(entry->name, -1);
    RValueHolder discarded;
    // A built-in reads up to its registered count of arguments whatever the
    // caller passed: the missing ones are undefined, as on every call path,
    // and the routine is never handed a null block.
    PaddedArguments padded(argc, args, entry->argumentCount);
    // Stands in when padding yields no block, so argv points at one undefined value.
    RValue none;
    SetUndefined(none);
    RValue* argv = padded.Args() != nullptr ? padded.Args() : &none;
    // The routine gets the caller's own count with the padded block. With one argument passed and
    // three registered, argc is 1 and slots 1 and 2 read as undefined.
    entry->routine(result != nullptr ? *result : discarded, self, other, argc, argv);
    return true;
}

// A null block passes null arguments on, with argc unchanged.
bool Script_PerformWithArgBlock(int32_t id, CInstance* self, CInstance* other, int32_t argc, RValue* result,
                                const ScriptArgumentBlock* block) {
    return Script_Perform(id, self, other, argc, result, block != nullptr ? block->values : nullptr);
}

// Checks the kind of value, not whether the script exists: numbers and booleans pass as they are.
// An object must be a script reference, and a reference must carry the script type in its upper 32
// bits; the lower half is not looked at. Other kinds, and a null object, raise the error.
void GetScriptRefArgument(const RValue* value, const char* functionName) {
    switch (value->kind & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
        return;
    case VALUE_OBJECT:
        if (value->pObject != nullptr && value->pObject->m_kind == OBJECT_KIND_SCRIPTREF) return;
        break;
    case VALUE_REF:
        if (static_cast<uint32_t>(static_cast<uint64_t>(value->v64) >> 32) == kRefTypeScript) return;
        break;
    default:
        break;
    }
    RaiseRuntimeError("%s :: invalid script reference", functionName != nullptr ? functionName : "");
}
