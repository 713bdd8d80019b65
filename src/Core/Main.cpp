/*
 * Backs compiled script code at run time: it keeps the trace chain head, drives with-blocks,
 * copies arguments and words the error for a failed variable read. A with-block runs Begin, then
 * Next until it returns false, then End. Begin saves self and other, collects the targets in a
 * TargetCollector and, for two or more, passes the filled block to the iterator, which owns it
 * from then on. Next walks that block from its last entry towards the null in entry 0, and End
 * frees it and puts the saved pair back.
 */
#include "Core/Main.h"

#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Instance.h"
#include "Core/ValueArray.h"
#include "Core/Variable.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

ScriptTraceFrame* g_ScriptTraceHead = nullptr;
ScriptTraceFrame** g_pScriptTraceHead = &g_ScriptTraceHead;

void SetScriptTraceHeadAddress(ScriptTraceFrame** head) {
    g_pScriptTraceHead = head != nullptr ? head : &g_ScriptTraceHead;
}

// ---------------------------------------------------------------------------
// With-blocks.

namespace {

// The targets of one with-block, collected into the block the iterator keeps:
// entry 0 stays null, the targets follow from entry 1.
class TargetCollector {
public:
    ~TargetCollector() {
        if (m_block != nullptr) MEMORY_FREE(m_block);
    }

    int32_t Count() const { return m_count; }

    void Append(CInstance* instance) {
        // Entry 0 takes one place, so room is needed for m_count + 2 entries. With a capacity of
        // 16 the 15th target lands in entry 15 without growth, and the 16th doubles the block to
        // 32.
        if (m_count + 2 > m_capacity) {
            const int32_t capacity = m_capacity == 0 ? 16 : m_capacity * 2;
            const uint64_t bytes = uint64_t(capacity) * sizeof(CInstance*);
            if (!MEMORY_GROW(m_block, bytes)) return; // the target is left out
            m_capacity = capacity;
        }
        m_block[0] = nullptr;
        m_block[++m_count] = instance;
    }

    // A target met again moves to the end.
    void AppendOrMoveToEnd(CInstance* instance) {
        for (int32_t i = 1; i <= m_count; ++i) {
            if (m_block[i] == instance) {
                // Closes the gap: with four targets and a match at entry 2, entries 3 and 4 slide
                // down to 2 and 3 and the instance goes into 4.
                std::memmove(&m_block[i], &m_block[i + 1], sizeof(CInstance*) * size_t(m_count - i));
                m_block[m_count] = instance;
                return;
            }
        }
        Append(instance);
    }

    // Hands the block to the iterator: the last target becomes self, the
    // cursor starts on its entry.
    void Finish(WithIterator* iterator, CInstance** self) {
        if (m_count == 0) return;
        *self = m_block[m_count];
        // The block stays with the collector, whose destructor frees it; the iterator's null list
        // makes the first Next return false.
        if (m_count == 1) return; // one visit needs no list
        iterator->list = m_block;
        iterator->cursor = m_block + m_count;
        // The iterator owns the block now; a pointer left here would make the destructor free it
        // too.
        m_block = nullptr;
    }

private:
    CInstance** m_block = nullptr;
    int32_t m_count = 0;
    int32_t m_capacity = 0;
};

} // namespace

WithIterator::~WithIterator() {
    WithIteratorFreeList(this);
}

int WithIteratorBegin(WithIterator* iterator, CInstance** self, CInstance** other, const RValue* target) {
    iterator->savedSelf = *self;
    iterator->savedOther = *other;
    iterator->list = nullptr;
    iterator->cursor = nullptr;

    switch (target->kind & KIND_MASK) {
    case VALUE_OBJECT:
        if (target->pObject == nullptr) return 0;
        *other = iterator->savedSelf;
        *self = AsInstance(target->pObject);
        return 1;
    case VALUE_UNDEFINED:
        return -1;
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF:
        break;
    default:
        RaiseRuntimeError("invalid with reference");
        return 0;
    }

    const int32_t id = RValueToInt32(target);
    if (id < 0) {
        switch (id) {
        case kTargetSelf:
        case -6:
            *other = iterator->savedSelf;
            return 1;
        // self and other trade places, which works because both were saved first.
        case kTargetOther:
            *other = iterator->savedSelf;
            *self = iterator->savedOther;
            return 1;
        case kTargetNoone:
        case kTargetGlobal:
        case -7:
            return -1;
        case kTargetAll:
            break;
        default:
            return 0;
        }
    }

    TargetCollector collector;
    // An instance of the pending arrays met again moves to the end.
    ForEachWithTarget(id, [&collector](CInstance* instance, bool fromArray) {
        if (fromArray)
            collector.AppendOrMoveToEnd(instance);
        else
            collector.Append(instance);
    });
    const int32_t count = collector.Count();
    // Without targets self and other are left alone, and the caller skips the body on a count of
    // 0.
    if (count > 0) {
        *other = iterator->savedSelf;
        collector.Finish(iterator, self);
    }
    return count;
}

bool WithIteratorNext(WithIterator* iterator, CInstance** self) {
    if (iterator->list == nullptr || iterator->cursor <= iterator->list) return false;
    // The entry under the cursor was already visited, by Begin or the previous Next, so the cursor
    // steps down before reading. Three targets give entries 3, 2, 1, then the null in entry 0 ends
    // the block.
    --iterator->cursor;
    CInstance* next = *iterator->cursor;
    if (next == nullptr) return false;
    *self = next;
    return true;
}

void WithIteratorEnd(WithIterator* iterator, CInstance** self, CInstance** other) {
    // Also right after a Begin that returned 0 or -1: both values were saved before the target was
    // looked at.
    WithIteratorFreeList(iterator);
    *self = iterator->savedSelf;
    *other = iterator->savedOther;
}

void WithIteratorFreeList(WithIterator* iterator) {
    if (iterator->list != nullptr) MEMORY_FREE(iterator->list);
    iterator->list = nullptr;
    iterator->cursor = nullptr;
}

// ---------------------------------------------------------------------------
// Argument copies.

void ScriptArgsCopy::Init(int32_t argumentCount, int32_t minimum, RValue** args) {
    Free();
    if (argumentCount < 0) argumentCount = 0;
    const int32_t n = argumentCount > minimum ? argumentCount : minimum;
    count = n;
    if (n <= 0) return;
    // One allocation holds the pointers and then the values. Two arguments with a minimum of 5
    // give n = 5: values 0 and 1 are copies, 2 to 4 undefined.
    table = static_cast<RValue**>(RuntimeAlloc(size_t(n) * (sizeof(RValue*) + sizeof(RValue))));
    if (table == nullptr) {
        count = 0; // reported by the allocator
        return;
    }
    RValue* slots = reinterpret_cast<RValue*>(table + n);
    for (int32_t i = 0; i < n; ++i) {
        if (i < argumentCount) {
            CopyRValue(&slots[i], args[i]);
        } else {
            slots[i].v64 = 0;
            slots[i].flags = 0;
            slots[i].kind = VALUE_UNDEFINED;
        }
        table[i] = &slots[i];
    }
}

void ScriptArgsCopy::Free() {
    if (table != nullptr) {
        // The values start behind count pointers, so count must still be what Init stored; they
        // are released before the memory that holds them goes.
        RValue* slots = reinterpret_cast<RValue*>(table + count);
        for (int32_t i = 0; i < count; ++i) {
            slots[i].ReleaseIfCounted();
            slots[i].v64 = 0;
            slots[i].flags = 0;
            slots[i].kind = VALUE_UNDEFINED;
        }
        RuntimeFree(table);
    }
    table = nullptr;
    count = 0;
}

// ---------------------------------------------------------------------------
// Console and variable errors.

void ConsolePrintf(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // The text goes through "%s" so that percent signs in it are not taken as formats. vsnprintf
    // has cut it to 1,023 characters at most.
    DebugConsole->Output("%s", text);
}

bool ReportTargetVariableError(int32_t target, int32_t slotId, int32_t arrayIndex, RValue* out) {
    // The report describes this read only.
    g_ArrayIndexError.failed = 0;
    if (ReadTargetVariable(target, slotId, arrayIndex, out, false, false)) return true;
    // The failed read leaves its cause in shared state; an index error is tested before a missing
    // instance, so it wins when both are set.
    if (g_ArrayIndexError.failed != 0) {
        RaiseRuntimeError("Variable Index [%d] out of range [%d] - %d.%d(%d,%d)", g_ArrayIndexError.index,
                          g_ArrayIndexError.length, target, slotId, slotId, arrayIndex);
    } else if (g_VariableInstanceNotFound) {
        const char* name = InstanceDirectory().GetObjectName(target);
        RaiseRuntimeError("Unable to find any instance for object index '%d' name '%s'", target,
                          name != nullptr ? name : "");
    } else {
        int32_t shown = target;
        if (target == kTargetSelf && g_pInterpreterSelf != nullptr)
            shown = AsInstanceCore(g_pInterpreterSelf)->m_id;
        RaiseRuntimeError("Variable Get %d (%d, %d)", shown, slotId, arrayIndex);
    }
    return false;
}
