#include "Data/DSContainers.h"

#include "Base/Random.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/GC.h"
#include "Core/Operators.h"
#include "Core/Text.h"
#include "Core/VVObjectKinds.h"
#include "Data/DSGrid.h"
#include "Data/DSHandles.h"
#include "Data/DSMap.h"
#include "Data/DSMemory.h"
#include "Platform/MemoryManager.h"

#include <cmath>
#include <cstring>
#include <vector>

double DsPrecision = 1e-08;

void SetDsPrecision(double p) {
    DsPrecision = std::fabs(p);
}

int32_t g_DsDestroyStampCounter = 1;
int32_t g_DsCurrentMapStamp = 1;
int32_t g_DsCurrentListStamp = 1;

// ---------------------------------------------------------------------------
// The collector proxy.

DS_GCProxy::DS_GCProxy(int32_t dsType, void* ds) : VVObjectBase(0, VALUE_UNSET), m_dsType(dsType), m_ds(ds) {
    RegisterWithCollector();
    m_kind = OBJECT_KIND_CONTAINER;
    AddToRootContainer(this);
}

DS_GCProxy::~DS_GCProxy() = default;

bool DS_GCProxy::GCMark(uint32_t* bits, int bitCount) {
    const bool newlyMarked = MarkBase(bits, bitCount);
    if (!newlyMarked || m_ds == nullptr) return newlyMarked;
    switch (m_dsType) {
    case DS_KIND_MAP:
        static_cast<const CDS_Map*>(m_ds)->ForEachEntry([this](const DsMapEntry* entry) {
            GCMarkValue(&entry->key, this);
            GCMarkValue(&entry->value, this);
        });
        break;
    case DS_KIND_LIST: {
        const CDS_List* list = static_cast<const CDS_List*>(m_ds);
        for (int32_t i = 0; i < list->m_count; ++i)
            GCMarkValue(&list->m_items[i], this);
        break;
    }
    case DS_KIND_STACK: {
        // Popped slots above the count keep their values until overwritten
        // or cleared, and releasing an array whose holder was freed would
        // touch freed memory: they are marked too (the rest are numbers).
        const CDS_Stack* stack = static_cast<const CDS_Stack*>(m_ds);
        for (int32_t i = 0; i < stack->m_capacity; ++i)
            GCMarkValue(&stack->m_items[i], this);
        break;
    }
    case DS_KIND_QUEUE: {
        const CDS_Queue* queue = static_cast<const CDS_Queue*>(m_ds);
        for (int32_t i = queue->m_head; i < queue->m_tail; ++i)
            GCMarkValue(&queue->m_items[i], this);
        break;
    }
    case DS_KIND_GRID: {
        const CDS_Grid* grid = static_cast<const CDS_Grid*>(m_ds);
        const int32_t width = grid->GetWidth();
        const int32_t height = grid->GetHeight();
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                GCMarkValue(grid->GetCell(x, y), this);
        break;
    }
    case DS_KIND_PRIORITY: {
        const CDS_Priority* priority = static_cast<const CDS_Priority*>(m_ds);
        for (int32_t i = 0; i < priority->m_count; ++i)
            GCMarkValue(&priority->m_values[i], this);
        for (int32_t i = 0; i < priority->m_count; ++i)
            GCMarkValue(&priority->m_priorities[i], this);
        break;
    }
    default:
        break;
    }
    return newlyMarked;
}

void DS_GCProxy::Free(bool flag) {
    FreeProperties(flag, nullptr);
    delete this;
}

void DS_GCProxy::FreeOnThread(bool flag, GCDeferralList* list) {
    FreeProperties(flag, list);
    delete this;
}

void DsEnsureProxy(DS_GCProxy** proxy, int32_t dsType, void* ds, const RValue* value) {
    if (*proxy == nullptr && IsDsCollectableValue(value)) *proxy = new DS_GCProxy(dsType, ds);
}

void DsStoreValue(DS_GCProxy** proxy, int32_t dsType, void* ds, RValue* slot, const RValue* value) {
    DsEnsureProxy(proxy, dsType, ds, value);
    if (*proxy == nullptr) {
        slot->AssignFrom(*value);
        return;
    }
    GCRootScope protect(*proxy);
    slot->AssignFrom(*value);
}

void DetachProxy(DS_GCProxy** proxy) {
    DS_GCProxy* detached = *proxy;
    if (detached == nullptr) return;
    detached->m_dsType = DS_KIND_DETACHED;
    detached->m_ds = nullptr;
    RemoveFromRootContainer(detached);
    *proxy = nullptr;
}

// ---------------------------------------------------------------------------
// Shared helpers.

namespace {

// Makes a slot read as the number 0 without releasing what it held (moved
// away, or nothing counted).
inline void ZeroRaw(RValue* slot) {
    slot->v64 = 0;
    slot->flags = 0;
    slot->kind = VALUE_REAL;
}

// Releases every slot and frees the array.
void FreeValues(RValue*& items, int32_t count) {
    if (items == nullptr) return;
    for (int32_t i = 0; i < count; ++i)
        items[i].ReleaseIfCounted();
    MEMORY_FREE(items);
    items = nullptr;
}

// Reallocates to the wanted capacity (new slots zero-filled). A capacity
// beyond int32 is reported as the allocation failure it would be. False, and
// nothing changed, when the memory is not there.
bool ResizeValues(RValue*& items, int32_t& capacity, int64_t wanted) {
    if (wanted > INT32_MAX) {
        RaiseRuntimeError("Memory allocation failed: Attempting to allocate %llu bytes\n",
                          static_cast<unsigned long long>(wanted) * sizeof(RValue));
        return false;
    }
    const uint64_t bytes = static_cast<uint64_t>(wanted) * sizeof(RValue);
    // The value that needed the room is not dropped in silence: the failed
    // growth raises the out-of-memory error.
    if (!MEMORY_GROW(items, bytes)) return false;
    capacity = static_cast<int32_t>(wanted);
    return true;
}

// A value that lives in the array being reallocated is re-pointed at its
// moved copy.
struct SourceInArray {
    SourceInArray(const RValue* items, int32_t capacity, const RValue* value)
        : offset(items != nullptr && value >= items && value < items + capacity ? value - items : -1) {}
    const RValue* After(const RValue* items, const RValue* value) const {
        return offset >= 0 ? items + offset : value;
    }
    std::ptrdiff_t offset;
};

// Grows the array to `wanted` slots like ResizeValues; a value that lives in
// the array is re-pointed at its moved copy.
bool GrowKeeping(RValue*& items, int32_t& capacity, int64_t wanted, const RValue*& value) {
    const SourceInArray source(items, capacity, value);
    if (!ResizeValues(items, capacity, wanted)) return false;
    value = source.After(items, value);
    return true;
}

// Moves the items into a kept array of at least `wanted` slots when one is
// there, like GrowKeeping (the slots past the moved ones are not zero-filled
// here); false, nothing changed, when none is.
bool GrowIntoKept(RValue*& items, int32_t& capacity, int64_t wanted, const RValue*& value) {
    // Kept arrays are at least kKeptArrayBytes and at most 8 times the
    // request: a smaller request would not get one.
    if (wanted * static_cast<int64_t>(sizeof(RValue)) <
            static_cast<int64_t>(ds_memory::kKeptArrayBytes / 8) ||
        wanted > INT32_MAX)
        return false;
    int32_t slots = 0;
    RValue* kept = ds_memory::TakeArray(wanted, &slots);
    if (kept == nullptr) return false;
    const SourceInArray source(items, capacity, value);
    if (items != nullptr) {
        std::memcpy(static_cast<void*>(kept), items, sizeof(RValue) * static_cast<size_t>(capacity));
        MEMORY_FREE(items);
    }
    items = kept;
    capacity = slots;
    value = source.After(items, value);
    return true;
}

// Stores the value at items[end] by the store rule, the array grown by 16
// slots first when end is at its capacity; false when the memory is not
// there.
bool AppendItem(RValue*& items, int32_t& capacity, int32_t end, DS_GCProxy** proxy, int32_t dsType, void* ds,
                const RValue* value) {
    if (end >= capacity && !GrowKeeping(items, capacity, static_cast<int64_t>(end) + 16, value)) return false;
    DsStoreValue(proxy, dsType, ds, &items[end], value);
    return true;
}

// Converts a marked item to its handle index as RValueToInt32 does, but
// without raising: this runs inside clears and destructors. Numbers, int32,
// int64, pointers and references (of any type: the low word) give an index,
// a string one when it reads as an integer; other kinds name no structure.
bool MarkedIndex(const RValue* item, int32_t* index) {
    switch (item->kind & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_BOOL:
        *index = DoubleToInt32Truncate(item->val);
        return true;
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_PTR:
    case VALUE_REF:
        *index = LowWord(item->v64);
        return true;
    case VALUE_STRING: {
        const char* text = RValueGetCString(item);
        return text != nullptr && ParseInt32String(text, index);
    }
    default:
        return false;
    }
}

// Merge sort of raw records (no reference counting) by the comparison
// CompareValues x direction. Never reads outside the range, whatever the
// comparison answers.
void SortValues(RValue* items, int32_t count, int direction) {
    if (count < 2) return;
    RValue* scratch = static_cast<RValue*>(MEMORY_ALLOC(static_cast<uint64_t>(count) * sizeof(RValue)));
    if (scratch == nullptr) return;
    RValue* from = items;
    RValue* to = scratch;
    for (int32_t width = 1; width < count; width *= 2) {
        for (int32_t low = 0; low < count; low += 2 * width) {
            const int32_t middle = low + width < count ? low + width : count;
            const int32_t high = middle + width < count ? middle + width : count;
            int32_t left = low;
            int32_t right = middle;
            int32_t out = low;
            while (left < middle && right < high) {
                const int order = CompareValues(&from[right], &from[left], DsPrecision, false) * direction;
                if (order < 0)
                    std::memcpy(static_cast<void*>(&to[out++]), &from[right++], sizeof(RValue));
                else
                    std::memcpy(static_cast<void*>(&to[out++]), &from[left++], sizeof(RValue));
            }
            if (left < middle)
                std::memcpy(static_cast<void*>(&to[out]), &from[left], sizeof(RValue) * (middle - left));
            out += middle - left;
            if (right < high)
                std::memcpy(static_cast<void*>(&to[out]), &from[right], sizeof(RValue) * (high - right));
        }
        RValue* swap = from;
        from = to;
        to = swap;
    }
    if (from != items) std::memcpy(static_cast<void*>(items), from, sizeof(RValue) * count);
    MEMORY_FREE(scratch);
}

inline void SwapRaw(RValue* a, RValue* b) {
    RValue temp;
    std::memcpy(static_cast<void*>(&temp), a, sizeof(RValue));
    std::memcpy(static_cast<void*>(a), b, sizeof(RValue));
    std::memcpy(static_cast<void*>(b), &temp, sizeof(RValue));
}

// Assigns every slot of a source array of the given capacity into items,
// reallocated to that capacity first.
bool CopyValuesFrom(RValue*& items, int32_t& capacity, const RValue* source, int32_t sourceCapacity,
                    DS_GCProxy** proxy, int32_t dsType, void* ds) {
    if (sourceCapacity > capacity) {
        if (!ResizeValues(items, capacity, sourceCapacity)) return false;
    } else if (sourceCapacity < capacity) {
        for (int32_t i = sourceCapacity; i < capacity; ++i) {
            items[i].ReleaseIfCounted();
            ZeroRaw(&items[i]);
        }
        if (!ResizeValues(items, capacity, sourceCapacity)) return false;
    }
    for (int32_t i = 0; i < sourceCapacity; ++i)
        DsStoreValue(proxy, dsType, ds, &items[i], &source[i]);
    return true;
}

// The start of every container's Copy: a null source clears, a copy onto
// itself does nothing (both false); otherwise the proxy is made when the
// source has one.
template <typename T>
bool BeginCopy(T* self, const T* source, int32_t dsType) {
    if (source == nullptr) {
        self->Clear();
        return false;
    }
    if (source == self) return false;
    if (source->m_proxy != nullptr && self->m_proxy == nullptr) self->m_proxy = new DS_GCProxy(dsType, self);
    return true;
}

// Copy of a container with one item array (list, stack, queue): every slot
// of the source's array; false when there was nothing to copy or the memory
// was not there.
template <typename T>
bool CopyItemArray(T* self, const T* source, int32_t dsType) {
    return BeginCopy(self, source, dsType) &&
           CopyValuesFrom(self->m_items, self->m_capacity, source->m_items, source->m_capacity,
                          &self->m_proxy, dsType, self);
}

// The structure a mark names, when it may be destroyed now (live, not being
// cleared or destroyed, stamp below the current one): the stamps are raised
// and its slot emptied before the caller deletes it, so that the cascade
// never finds it again.
template <typename T>
T* TakeNested(DsHandleTable<T>& table, int32_t index, int32_t& currentStamp) {
    T* nested = table.Get(index);
    if (nested == nullptr || nested->m_clearing || nested->m_destroyStamp >= currentStamp) return nullptr;
    ++g_DsDestroyStampCounter;
    currentStamp = g_DsDestroyStampCounter;
    nested->m_destroyStamp = g_DsDestroyStampCounter;
    return table.Take(index);
}

// A marked structure taken from its table and waiting to be deleted.
struct NestedDestroy {
    CDS_Map* map;
    CDS_List* list;
};

// Deleting a structure destroys what its marked items name, and those in
// turn theirs: the structures are taken from their tables as they are met
// (so a cycle of marks never finds one twice) and deleted by the outermost
// call, one after another in the order they were met, so that the depth of
// the nesting never reaches the native stack.
thread_local std::vector<NestedDestroy> t_nestedDestroys;
thread_local bool t_destroyingNested = false;

void DeleteNested(NestedDestroy nested) {
    if (nested.map != nullptr) delete nested.map;
    if (nested.list != nullptr) delete nested.list;
}

} // namespace

void DsDestroyNestedMarked(const RValue* item) {
    const uint32_t marks = item->kind & (DS_MARK_MAP | DS_MARK_LIST);
    if (marks == 0) return;
    int32_t index = -1;
    if (!MarkedIndex(item, &index)) return;
    NestedDestroy taken{nullptr, nullptr};
    if ((marks & DS_MARK_MAP) != 0)
        taken.map = TakeNested(g_DsMapTable, index, g_DsCurrentMapStamp);
    else
        taken.list = TakeNested(g_DsListTable, index, g_DsCurrentListStamp);
    if (taken.map == nullptr && taken.list == nullptr) return;
    if (t_destroyingNested) {
        t_nestedDestroys.push_back(taken);
        return;
    }
    t_destroyingNested = true;
    DeleteNested(taken);
    // Deleting one may add more at the end; the list is read by index.
    for (size_t i = 0; i < t_nestedDestroys.size(); ++i)
        DeleteNested(t_nestedDestroys[i]);
    t_nestedDestroys.clear();
    t_destroyingNested = false;
}

void DestroyDsList(int32_t index) {
    delete g_DsListTable.Take(index);
}

void DestroyDsMap(int32_t index) {
    DsMutexScope lock;
    delete g_DsMapTable.Take(index);
}

// ---------------------------------------------------------------------------
// CDS_List.

CDS_List::~CDS_List() {
    // Stays set: a cycle of marks must not reach a dying list.
    m_clearing = true;
    {
        DsMutexScope lock;
        ReleaseItems();
        m_count = 0;
        DetachProxy(&m_proxy);
    }
    // A large array is kept for the next list that grows that far.
    if (m_items != nullptr && !ds_memory::GiveArray(m_items, m_reserved)) MEMORY_FREE(m_items);
    m_items = nullptr;
    m_capacity = 0;
}

void CDS_List::ReleaseItems() {
    // The slots are zero-filled or freed afterwards: only what a slot owns
    // needs work here.
    for (int32_t i = 0; i < m_count; ++i) {
        RValue* item = &m_items[i];
        if ((item->kind & (DS_MARK_MAP | DS_MARK_LIST)) != 0) {
            DsDestroyNestedMarked(item);
            item->kind &= ~DS_MARK_BITS;
        }
        item->ReleaseIfCounted();
    }
}

bool CDS_List::GrowTo(int64_t capacity, const RValue*& value) {
    if (capacity > m_reserved) {
        // Doubling keeps the copies of a growing list linear in its length.
        const int64_t doubled = std::min<int64_t>(static_cast<int64_t>(m_reserved) * 2, INT32_MAX);
        const int64_t wanted = capacity > doubled ? capacity : doubled;
        int32_t reserved = m_reserved;
        if (!GrowIntoKept(m_items, reserved, wanted, value)) {
            if (!GrowKeeping(m_items, reserved, wanted, value)) return false;
            // The reallocation zero-filled the new slots.
            if (m_zeroed == m_reserved) m_zeroed = reserved;
        }
        m_reserved = reserved;
    }
    if (capacity > m_zeroed) {
        std::memset(static_cast<void*>(&m_items[m_zeroed]), 0,
                    sizeof(RValue) * static_cast<size_t>(capacity - m_zeroed));
        m_zeroed = static_cast<int32_t>(capacity);
    }
    m_capacity = static_cast<int32_t>(capacity);
    return true;
}

void CDS_List::Add(const RValue* value) {
    if (m_count >= m_capacity) {
        const int32_t step = m_capacity / 8 > 16 ? m_capacity / 8 : 16;
        if (!GrowTo(static_cast<int64_t>(m_count) + step, value)) return;
    }
    DsStoreValue(&m_proxy, DS_KIND_LIST, this, &m_items[m_count], value);
    ++m_count;
}

void CDS_List::Insert(int32_t index, const RValue* value) {
    if (index < 0 || index > m_count) return;
    const SourceInArray source(m_items, m_reserved, value);
    if (m_count >= m_capacity && !GrowTo(static_cast<int64_t>(m_count) + 16, value)) return;
    if (index < m_count) {
        std::memmove(static_cast<void*>(&m_items[index + 1]), &m_items[index],
                     sizeof(RValue) * static_cast<size_t>(m_count - index));
        // The moved item now sits one slot higher.
        if (source.offset >= index && source.offset < m_count) ++value;
    }
    // The slot's old record moved up: overwrite it without releasing.
    RValue* slot = &m_items[index];
    ZeroRaw(slot);
    DsStoreValue(&m_proxy, DS_KIND_LIST, this, slot, value);
    ++m_count;
}

void CDS_List::Set(int32_t index, const RValue* value, RValue* previous) {
    if (index < 0) {
        RaiseRuntimeError("DS_LIST index is negative (%d)\n", index);
        return;
    }
    if (index >= m_count) {
        const int64_t count = static_cast<int64_t>(index) + 1;
        if (count >= m_capacity && !GrowTo(count + 16, value)) return;
        m_count = static_cast<int32_t>(count);
    }
    if (previous != nullptr) previous->AssignFrom(m_items[index]);
    DsStoreValue(&m_proxy, DS_KIND_LIST, this, &m_items[index], value);
}

void CDS_List::Replace(int32_t index, const RValue* value) {
    if (index < 0 || index >= m_count) {
        RaiseRuntimeError("ds_list_replace :: Trying to access an out-of-bounds index [| %d]", index);
        return;
    }
    DsStoreValue(&m_proxy, DS_KIND_LIST, this, &m_items[index], value);
}

void CDS_List::Delete(int32_t index) {
    if (index < 0 || index >= m_count) return;
    m_items[index].ReleaseIfCounted();
    if (index < m_count - 1)
        std::memmove(static_cast<void*>(&m_items[index]), &m_items[index + 1],
                     sizeof(RValue) * static_cast<size_t>(m_count - 1 - index));
    ZeroRaw(&m_items[m_count - 1]);
    --m_count;
}

int32_t CDS_List::FindIndex(const RValue* value) const {
    for (int32_t i = 0; i < m_count; ++i)
        if (CompareValues(&m_items[i], value, DsPrecision, false) == 0) return i;
    return -1;
}

void CDS_List::Sort(bool ascending) {
    SortValues(m_items, m_count, ascending ? 1 : -1);
}

void CDS_List::Shuffle() {
    if (m_count <= 0) return;
    const int64_t swaps = static_cast<int64_t>(m_count) * 8;
    for (int64_t n = 0; n < swaps; ++n) {
        const uint32_t i = RandomBelow(m_count);
        const uint32_t j = RandomBelow(m_count);
        SwapRaw(&m_items[i], &m_items[j]);
    }
}

void CDS_List::ZeroReserved() {
    if (m_zeroed >= m_reserved) return;
    std::memset(static_cast<void*>(&m_items[m_zeroed]), 0,
                sizeof(RValue) * static_cast<size_t>(m_reserved - m_zeroed));
    m_zeroed = m_reserved;
}

void CDS_List::Copy(const CDS_List* source) {
    // The reallocation to the source's capacity keeps what lies past this
    // list's own capacity.
    ZeroReserved();
    if (CopyItemArray(this, source, DS_KIND_LIST)) m_count = source->m_count;
    m_reserved = m_capacity;
    m_zeroed = m_capacity;
}

void CDS_List::Clear() {
    DsMutexScope lock;
    const bool wasClearing = m_clearing;
    m_clearing = true;
    ReleaseItems();
    if (m_items != nullptr) std::memset(static_cast<void*>(m_items), 0, sizeof(RValue) * m_capacity);
    m_count = 0;
    DetachProxy(&m_proxy);
    m_clearing = wasClearing;
}

// ---------------------------------------------------------------------------
// CDS_Stack.

CDS_Stack::~CDS_Stack() {
    Clear();
    DetachProxy(&m_proxy);
}

void CDS_Stack::Push(const RValue* value) {
    if (AppendItem(m_items, m_capacity, m_count, &m_proxy, DS_KIND_STACK, this, value)) ++m_count;
}

RValue* CDS_Stack::Pop() {
    if (m_count <= 0) return nullptr;
    --m_count;
    return &m_items[m_count];
}

void CDS_Stack::Copy(const CDS_Stack* source) {
    if (CopyItemArray(this, source, DS_KIND_STACK)) m_count = source->m_count;
}

void CDS_Stack::Clear() {
    // Popped slots above the count keep their values until now.
    FreeValues(m_items, m_capacity);
    m_count = 0;
    m_capacity = 0;
    DetachProxy(&m_proxy);
}

// ---------------------------------------------------------------------------
// CDS_Queue.

CDS_Queue::~CDS_Queue() {
    Clear();
    if (m_items != nullptr) MEMORY_FREE(m_items);
    m_items = nullptr;
    DetachProxy(&m_proxy);
}

void CDS_Queue::Enqueue(const RValue* value) {
    if (AppendItem(m_items, m_capacity, m_tail, &m_proxy, DS_KIND_QUEUE, this, value)) ++m_tail;
}

RValue* CDS_Queue::Dequeue() {
    if (m_head == m_tail) return nullptr;
    const int32_t old = m_head;
    m_head = old + 1;
    if (m_head > 16 && m_head > m_tail / 2) {
        const int32_t size = m_tail - m_head;
        // Moved as raw records; every destination lies below the old head
        // slot, which keeps the value being returned.
        for (int32_t i = 0; i < size; ++i) {
            m_items[i].ReleaseIfCounted();
            std::memcpy(static_cast<void*>(&m_items[i]), &m_items[m_head + i], sizeof(RValue));
            ZeroRaw(&m_items[m_head + i]);
        }
        m_tail = size;
        m_head = 0;
    }
    return &m_items[old];
}

void CDS_Queue::Copy(const CDS_Queue* source) {
    if (!CopyItemArray(this, source, DS_KIND_QUEUE)) return;
    m_tail = source->m_tail;
    m_head = source->m_head;
}

void CDS_Queue::Clear() {
    m_head = 0;
    m_tail = 0;
    for (int32_t i = 0; i < m_capacity; ++i) {
        m_items[i].ReleaseIfCounted();
        m_items[i].kind = VALUE_UNDEFINED;
    }
    m_capacity = 0;
    DetachProxy(&m_proxy);
}

// ---------------------------------------------------------------------------
// CDS_Priority.

CDS_Priority::~CDS_Priority() {
    Clear();
    DetachProxy(&m_proxy);
}

void CDS_Priority::Add(const RValue* value, const RValue* priority) {
    if (m_count >= m_valueCapacity || m_count >= m_priorityCapacity) {
        RValueHolder valueCopy(*value);
        RValueHolder priorityCopy(*priority);
        const int64_t wanted = static_cast<int64_t>(m_count) + 16;
        if (!ResizeValues(m_values, m_valueCapacity, wanted)) return;
        if (!ResizeValues(m_priorities, m_priorityCapacity, wanted)) return;
        Add(&valueCopy, &priorityCopy);
        return;
    }
    if (m_proxy == nullptr && !IsDsCollectableValue(value))
        DsEnsureProxy(&m_proxy, DS_KIND_PRIORITY, this, priority);
    DsStoreValue(&m_proxy, DS_KIND_PRIORITY, this, &m_values[m_count], value);
    DsStoreValue(&m_proxy, DS_KIND_PRIORITY, this, &m_priorities[m_count], priority);
    ++m_count;
}

int32_t CDS_Priority::FindValueIndex(const RValue* value) const {
    for (int32_t i = 0; i < m_count; ++i)
        if (CompareValues(&m_values[i], value, DsPrecision, false) == 0) return i;
    return -1;
}

int32_t CDS_Priority::FindExtremeIndex(int sign) const {
    if (m_count <= 0) return -1;
    int32_t best = 0;
    for (int32_t i = 1; i < m_count; ++i)
        if (CompareValues(&m_priorities[i], &m_priorities[best], DsPrecision, false) * sign > 0) best = i;
    return best;
}

void CDS_Priority::RemoveAt(int32_t index) {
    const int32_t last = m_count - 1;
    m_values[index].ReleaseIfCounted();
    m_priorities[index].ReleaseIfCounted();
    if (index != last) {
        std::memcpy(static_cast<void*>(&m_values[index]), &m_values[last], sizeof(RValue));
        std::memcpy(static_cast<void*>(&m_priorities[index]), &m_priorities[last], sizeof(RValue));
    }
    ZeroRaw(&m_values[last]);
    ZeroRaw(&m_priorities[last]);
    m_count = last;
}

void CDS_Priority::ChangePriority(const RValue* value, const RValue* priority) {
    const int32_t index = FindValueIndex(value);
    if (index < 0) return;
    DsStoreValue(&m_proxy, DS_KIND_PRIORITY, this, &m_priorities[index], priority);
}

RValue* CDS_Priority::FindPriority(const RValue* value) const {
    const int32_t index = FindValueIndex(value);
    return index >= 0 ? &m_priorities[index] : nullptr;
}

void CDS_Priority::DeleteValue(const RValue* value) {
    const int32_t index = FindValueIndex(value);
    if (index >= 0) RemoveAt(index);
}

RValue* CDS_Priority::FindMax() const {
    const int32_t index = FindExtremeIndex(1);
    return index >= 0 ? &m_values[index] : nullptr;
}

RValue* CDS_Priority::FindMin() const {
    const int32_t index = FindExtremeIndex(-1);
    return index >= 0 ? &m_values[index] : nullptr;
}

void CDS_Priority::DeleteExtreme(RValue* out, int sign) {
    out->AssignInt(0);
    const int32_t index = FindExtremeIndex(sign);
    if (index < 0) return;
    out->AssignFrom(m_values[index]);
    RemoveAt(index);
}

void CDS_Priority::DeleteMax(RValue* out) {
    DeleteExtreme(out, 1);
}

void CDS_Priority::DeleteMin(RValue* out) {
    DeleteExtreme(out, -1);
}

void CDS_Priority::Copy(const CDS_Priority* source) {
    if (!BeginCopy(this, source, DS_KIND_PRIORITY)) return;
    if (!CopyValuesFrom(m_values, m_valueCapacity, source->m_values, source->m_valueCapacity, &m_proxy,
                        DS_KIND_PRIORITY, this) ||
        !CopyValuesFrom(m_priorities, m_priorityCapacity, source->m_priorities, source->m_priorityCapacity,
                        &m_proxy, DS_KIND_PRIORITY, this)) {
        // A failed allocation leaves no pair that is not whole.
        const int32_t whole = m_valueCapacity < m_priorityCapacity ? m_valueCapacity : m_priorityCapacity;
        if (m_count > whole) m_count = whole;
        return;
    }
    m_count = source->m_count;
}

void CDS_Priority::Clear() {
    m_count = 0;
    FreeValues(m_values, m_valueCapacity);
    FreeValues(m_priorities, m_priorityCapacity);
    m_valueCapacity = 0;
    m_priorityCapacity = 0;
    DetachProxy(&m_proxy);
}

// ---------------------------------------------------------------------------
// Teardown.

void DestroyAllDataStructures() {
    DsMutexScope lock;
    for (int32_t i = 0; i < g_DsMapTable.count; ++i)
        if (g_DsMapTable.slots[i] != nullptr) DestroyDsMap(i);
    for (int32_t i = 0; i < g_DsListTable.count; ++i)
        if (g_DsListTable.slots[i] != nullptr) DestroyDsList(i);
    auto deleteAll = [](auto& table) {
        for (int32_t i = 0; i < table.count; ++i)
            delete table.Take(i);
    };
    deleteAll(g_DsStackTable);
    deleteAll(g_DsQueueTable);
    deleteAll(g_DsGridTable);
    deleteAll(g_DsPriorityTable);
    AsyncLoadMapIndex = -1;
    // Structures made after this start from fresh memory.
    ds_memory::ReleaseKeptMemory();
}

void DS_ResetState() {
    DestroyAllDataStructures();
    DsMutexScope lock;
    auto forget = [](auto& table) {
        if (table.slots != nullptr) MEMORY_FREE(table.slots);
        table = {};
    };
    forget(g_DsMapTable);
    forget(g_DsListTable);
    forget(g_DsStackTable);
    forget(g_DsQueueTable);
    forget(g_DsGridTable);
    forget(g_DsPriorityTable);
    DsPrecision = 1e-08;
    g_DsDestroyStampCounter = 1;
    g_DsCurrentMapStamp = 1;
    g_DsCurrentListStamp = 1;
    SetDsGridRuntimeChecks(true);
}

const RunStateRow kDataStructuresRunState{"data structures", nullptr, &DS_ResetState};
