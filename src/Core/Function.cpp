#include "Core/Function.h"

#include "Core/Error.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"
#include "Platform/PluginSlot.h"

#include <cstring>

BuiltinFunctionEntry* g_BuiltinFunctions = nullptr;
int32_t g_BuiltinFunctionCount = 0;
int32_t g_BuiltinFunctionCapacity = 0;
BuiltinFunctionEntry* CurrentBuiltinEntry = nullptr;

namespace {

class NullScriptNames final : public IScriptNames {
public:
    int32_t FindByName(const char*) override { return -1; }
};

IScriptNames& GetNullScriptNames() {
    // Never destroyed: code may still look names up while the process ends.
    static NullScriptNames* const names = new NullScriptNames();
    return *names;
}

PluginSlot<IScriptNames, &GetNullScriptNames> g_scriptNames;

class NullExtensionFunctions final : public IExtensionFunctions {
public:
    int32_t FindByName(const char*) override { return -1; }
    void Call(CInstance*, CInstance*, int32_t, int, RValue*, RValue&) override {}
};

IExtensionFunctions& GetNullExtensionFunctions() {
    // Never destroyed: code may still call through it while the process ends.
    static NullExtensionFunctions* const functions = new NullExtensionFunctions();
    return *functions;
}

PluginSlot<IExtensionFunctions, &GetNullExtensionFunctions> g_extensionFunctions;

// Arguments up to this count are copied on the stack.
constexpr int kInlineArguments = 16;

// The built-in names -> the lowest id that carries each, the answer of a
// scan from id 0. It covers the table it was built for up to the count it
// saw: entries registered since are added as the next lookup finds them (a
// name already in keeps its lower id). Another table (tests swap the table
// in and out), a shorter one, or entries whose first or last name changed
// start it again; so does FreeBuiltinFunctions. The keys are the entries'
// own name texts, which live as long as the table.
class BuiltinNameIndex {
public:
    int32_t FirstId(const char* name) {
        if (!Covers()) Build();
        Extend();
        const CStringHashMap::Entry* found = m_map.Find(name);
        if (found == nullptr) return -1;
        // A hit names the entry it came from.
        const BuiltinFunctionEntry* entry = GetBuiltinEntryById(found->value);
        if (entry != nullptr && entry->name == found->key) return found->value;
        Build();
        Extend();
        found = m_map.Find(name);
        return found != nullptr ? found->value : -1;
    }

    void Forget() {
        m_map.Free();
        m_table = nullptr;
        m_count = 0;
    }

private:
    bool Covers() const {
        if (m_map.GetEntries() == nullptr || g_BuiltinFunctions != m_table ||
            g_BuiltinFunctionCount < m_count)
            return false;
        return m_count == 0 || (g_BuiltinFunctions[0].name == m_firstName &&
                                g_BuiltinFunctions[m_count - 1].name == m_lastName);
    }
    void Build() {
        m_map.Init(64);
        m_table = g_BuiltinFunctions;
        m_count = 0;
    }
    void Extend() {
        for (; m_count < g_BuiltinFunctionCount; ++m_count) {
            const char* entryName = g_BuiltinFunctions[m_count].name;
            if (entryName != nullptr && m_map.Find(entryName) == nullptr) m_map.Insert(entryName, m_count);
        }
        if (m_count > 0) {
            m_firstName = g_BuiltinFunctions[0].name;
            m_lastName = g_BuiltinFunctions[m_count - 1].name;
        }
    }

    CStringHashMap m_map;
    const BuiltinFunctionEntry* m_table = nullptr;
    int32_t m_count = 0;
    const char* m_firstName = nullptr;
    const char* m_lastName = nullptr;
};

BuiltinNameIndex& BuiltinIndex() {
    // Made once and kept: the process's registry lives until exit.
    static BuiltinNameIndex* const index = new BuiltinNameIndex();
    return *index;
}

} // namespace

int32_t RegisterBuiltinFunction(const char* name, BuiltinRoutine routine, int32_t argumentCount,
                                int32_t unused) {
    (void)unused;
    if (g_BuiltinFunctionCount >= g_BuiltinFunctionCapacity) {
        const int32_t capacity = g_BuiltinFunctionCapacity + kBuiltinTableGrowth;
        const uint64_t bytes = uint64_t(capacity) * sizeof(BuiltinFunctionEntry);
        // Reallocate zero-fills the new part and keeps the old block on failure.
        if (!MEMORY_GROW(g_BuiltinFunctions, bytes)) return -1;
        g_BuiltinFunctionCapacity = capacity;
    }
    const int32_t id = g_BuiltinFunctionCount++;
    BuiltinFunctionEntry& entry = g_BuiltinFunctions[id];
    entry.name = name;
    entry.routine = routine;
    entry.argumentCount = argumentCount;
    return id;
}

void RegisterBuiltinRows(BuiltinRows rows) {
    for (const BuiltinRow& row : rows)
        RegisterBuiltinFunction(row.name, row.routine, row.argumentCount, row.flag);
}

int32_t ReplaceBuiltinFunction(const char* name, BuiltinRoutine routine) {
    if (name == nullptr) return -1;
    for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i) {
        const char* entryName = g_BuiltinFunctions[i].name;
        if (entryName != nullptr && std::strcmp(entryName, name) == 0) {
            g_BuiltinFunctions[i].routine = routine;
            return i;
        }
    }
    return -1;
}

bool FindFunctionId(const char* name, int32_t* id) {
    *id = -1;
    if (name == nullptr || name[0] == 0) return false;
    const int32_t script = g_scriptNames.Get().FindByName(name);
    if (script >= 0) {
        *id = kFunctionIdScriptBase + script;
        return true;
    }
    const int32_t extension = g_extensionFunctions.Get().FindByName(name);
    if (extension >= 0) {
        *id = kFunctionIdExtensionBase + extension;
        return true;
    }
    *id = BuiltinIndex().FirstId(name);
    return *id >= 0;
}

void GetBuiltinFunctionEntry(int32_t id, const char** name, BuiltinRoutine* routine, int32_t* argumentCount) {
    const BuiltinFunctionEntry* entry = GetBuiltinEntryById(id);
    if (entry == nullptr) return;
    if (name != nullptr) *name = entry->name;
    if (routine != nullptr) *routine = entry->routine;
    if (argumentCount != nullptr) *argumentCount = entry->argumentCount;
}

void FreeBuiltinFunctions() {
    BuiltinIndex().Forget();
    if (g_BuiltinFunctions != nullptr) MEMORY_FREE(g_BuiltinFunctions);
    g_BuiltinFunctions = nullptr;
    g_BuiltinFunctionCount = 0;
    g_BuiltinFunctionCapacity = 0;
    CurrentBuiltinEntry = nullptr;
}

IScriptNames& GetScriptNames() {
    return g_scriptNames.Get();
}

void SetScriptNames(IScriptNames* names) {
    g_scriptNames.Set(names);
}

IExtensionFunctions& GetExtensionFunctions() {
    return g_extensionFunctions.Get();
}

void SetExtensionFunctions(IExtensionFunctions* functions) {
    g_extensionFunctions.Set(functions);
}

RValue& CallBuiltinByIndex(CInstance* self, CInstance* other, RValue& result, int argc, int index,
                           RValue** args) {
    BuiltinFunctionEntry* entry = GetBuiltinEntryById(index);
    if (entry == nullptr || entry->routine == nullptr) {
        result.ReleaseIfCounted();
        result.v64 = 0;
        result.flags = 0;
        result.kind = VALUE_UNDEFINED;
        RaiseRuntimeError("Unknown built-in function index %d", index);
        return result;
    }
    if (argc < 0) argc = 0;
    // The routine may read every registered position, so the array has at
    // least the registered count; the positions past argc are undefined.
    const int slots = entry->argumentCount > argc ? entry->argumentCount : argc;
    RValue inlineArgs[kInlineArguments];
    RValue* array = inlineArgs;
    void* block = nullptr;
    if (slots > kInlineArguments) {
        block = MEMORY_ALLOC(uint64_t(slots) * sizeof(RValue));
        if (block == nullptr) return result; // reported by the allocator
        array = static_cast<RValue*>(block);
    }
    for (int i = 0; i < argc; ++i)
        std::memcpy(static_cast<void*>(&array[i]), args[i], sizeof(RValue));
    for (int i = argc; i < slots; ++i) {
        array[i].v64 = 0;
        array[i].flags = 0;
        array[i].kind = VALUE_UNDEFINED;
    }
    result.ReleaseIfCounted();
    result.v64 = 0;
    result.flags = 0;
    result.kind = VALUE_UNDEFINED;
    struct BlockGuard {
        void* block;
        ~BlockGuard() {
            if (block != nullptr) MEMORY_FREE(block);
        }
    } guard{block};
    BuiltinEntryScope current(entry);
    entry->routine(result, self, other, argc, array);
    return result;
}
