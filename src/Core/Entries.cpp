/*
 * Keeps a growable array of code objects, each addressed by the index at which it was added, and
 * runs them on request. Entries stay in place until FreeCodeEntries deletes them all, so an index
 * holds until then. ExecuteCode picks the way to run from the entry's kind, script flag and bound
 * routine, and asks CompiledEventRoutine first.
 */
#include "Core/Entries.h"

#include "Core/Code.h"
#include "Core/CompiledGame.h"
#include "Core/Error.h"
#include "Core/Internal/VMExec.h"
#include "Core/Profiler.h"
#include "Core/RuntimeOptions.h"
#include "Platform/MemoryManager.h"

namespace {

// The list's first capacity when it grows from nothing.
constexpr int32_t kCodeEntryInitialCapacity = 64;

CCode** s_entries = nullptr;
int32_t s_count = 0;
int32_t s_capacity = 0;

bool GrowList() {
    // Grows by half, rounded up: 64 becomes 96, then 144. An empty list gives 0 and takes the
    // first capacity instead. The 64-bit sum keeps 3 * capacity from overflowing.
    int64_t capacity = (3 * static_cast<int64_t>(s_capacity) + 1) / 2;
    if (capacity == 0) capacity = kCodeEntryInitialCapacity;
    if (capacity > 0x7FFFFFFF) return false;
    if (!MEMORY_GROW(s_entries, static_cast<uint64_t>(capacity) * sizeof(CCode*))) return false;
    s_capacity = static_cast<int32_t>(capacity);
    return true;
}

} // namespace

int32_t AddCodeEntry(int32_t codeIndex, int32_t kind) {
    if (s_count >= s_capacity && !GrowList()) return 0;
    // A null entry still takes up a place, so later indices count it.
    CCode* code = codeIndex != -1 ? new CCode(codeIndex, kind) : nullptr;
    s_entries[s_count] = code;
    return s_count++;
}

CCode* GetCodeEntry(int32_t listIndex) {
    if (listIndex < 0 || listIndex >= s_count) return nullptr;
    return s_entries[listIndex];
}

int32_t GetCodeEntryCount() {
    return s_count;
}

void FreeCodeEntries() {
    for (int32_t i = 0; i < s_count; ++i)
        delete s_entries[i];
    if (s_entries != nullptr) MEMORY_FREE(s_entries);
    s_entries = nullptr;
    s_count = 0;
    s_capacity = 0;
}

EventFunction CompiledEventRoutine(const CCode* code) {
    if (g_OldExec || code == nullptr || (code->m_kind != 1 && code->m_kind != 2)) return nullptr;
    const CompiledFunction* entry = code->m_pFunction;
    if (entry == nullptr || !entry->body || code->m_scriptFlag != 0) return nullptr;
    return entry->body.AsEvent();
}

bool ExecuteCode(CInstance* self, CInstance* other, CCode* code, RValue* result, int argc) {
    if (g_OldExec || code == nullptr) return true;
    g_PendingRuntimeError = 0;

    // Tested first because RunCompiledEvent opens its own profiler scope; the next branch opens
    // one for scripts and bytecode.
    if (const EventFunction routine = CompiledEventRoutine(code); routine != nullptr) {
        RunCompiledEvent(code->m_index, routine, self, other);
    } else if (code->m_kind == 1 || code->m_kind == 2) {
        const ProfilerZone scope(kProfileCode, code->m_index);
        const CompiledFunction* entry = code->m_pFunction;
        if (entry != nullptr && entry->body && code->m_scriptFlag != 0) {
            if (result != nullptr) {
                entry->body.AsScript()(self, other, *result, 0, nullptr);
            } else {
                // The script call takes a value for its result, not a pointer, so one is supplied
                // when the caller passes null.
                RValueHolder discarded;
                entry->body.AsScript()(self, other, discarded, 0, nullptr);
            }
        } else if (code->m_pVM != nullptr && code->m_pVM->m_size >= 4) {
            // Needs at least one 4-byte code word; with less, nothing runs and result stays as it
            // was.
            VMExecuteScript(code, self, other, result, nullptr, argc, g_pCurrentArgs);
        }
    } else if (code->m_kind == 3) {
        if (result != nullptr) result->AssignFrom(code->m_value);
    }
    return true;
}

bool ExecuteCodeOrReport(CInstance* self, CInstance* other, CCode* code, RValue* result, int argc) {
    return ExecuteCode(self, other, code, result, argc);
}

bool ExecuteCodeOrErrorString(CInstance* self, CInstance* other, CCode* code, RValue* result, int argc) {
    return ExecuteCode(self, other, code, result, argc);
}

void ShutdownCodeMain() {}
