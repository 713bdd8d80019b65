// The list, stack, queue and priority containers behind the ds_* built-ins,
// and what every container kind (map and grid included) shares: the store
// rule for incoming values, the collector proxy that keeps stored arrays and
// structs alive, the nested-structure marks, the comparison precision and the
// teardown of every structure at game end.
//
// Containers are growable arrays of RValue. Their storage comes from the
// memory manager, which zero-fills new bytes, so unused slots read as the
// number 0. All operations run on the main thread; only CDS_List::Clear (and
// the map's Clear) take "DsMutex", because producers on other threads create
// and fill maps and lists.
#pragma once

#include "Core/RValue.h"
#include "Core/VVObject.h"
#include "Platform/MemoryManager.h"
#include "Platform/RunStateRow.h"

#include <cstdint>

class CDS_List;

// Data-structure kind numbers (ds_exists, the proxy's ds type).
enum DsKind : int32_t {
    DS_KIND_DETACHED = -1,
    DS_KIND_MAP = 1,
    DS_KIND_LIST = 2,
    DS_KIND_STACK = 3,
    DS_KIND_QUEUE = 4,
    DS_KIND_GRID = 5,
    DS_KIND_PRIORITY = 6,
};

// Nested-structure marks in the kind word of a value stored in a list or map:
// the value is the handle index of a map (bit 31) or list (bit 30) that the
// container owns. The kind stays in the low 24 bits.
constexpr uint32_t DS_MARK_MAP = 0x80000000u;
constexpr uint32_t DS_MARK_LIST = 0x40000000u;
// The top 16 bits of the kind word, cleared when a marked item is released.
constexpr uint32_t DS_MARK_BITS = 0xFFFF0000u;

// The tolerance of every container search, sort, min/max and key comparison.
// 1e-08 at start; only SetDsPrecision writes it.
extern double DsPrecision;
// Stores the absolute value of p.
void SetDsPrecision(double p);

// The collector proxy of a container: an object in the root container that
// marks everything the container holds. Made on the first store of an array,
// struct or accessor; detached (ds type -1) by every clear and destructor,
// after which the collector frees it.
class DS_GCProxy : public VVObjectBase {
public:
    DS_GCProxy(int32_t dsType, void* ds);
    ~DS_GCProxy() override;

    bool GCMark(uint32_t* bits, int bitCount) override;
    void Free(bool flag) override;
    void FreeOnThread(bool flag, GCDeferralList* list) override;

    int32_t m_dsType;
    void* m_ds;
};

// True for the collectable kinds (array, struct, accessor).
inline bool IsDsCollectableValue(const RValue* value) {
    const uint32_t kind = value->kind & KIND_MASK;
    return kind == VALUE_ARRAY || kind == VALUE_OBJECT || kind == VALUE_ACCESSOR;
}
// Makes the proxy when there is none and the value is collectable.
void DsEnsureProxy(DS_GCProxy** proxy, int32_t dsType, void* ds, const RValue* value);
// The store rule of every container: proxy made when needed, held on the
// protection stack while the slot is assigned (old payload released, the
// whole kind word copied, counted payloads shared with the write barrier).
void DsStoreValue(DS_GCProxy** proxy, int32_t dsType, void* ds, RValue* slot, const RValue* value);
// Detaches a container's proxy (ds type -1, out of the root container,
// field null); the collector frees it later.
void DetachProxy(DS_GCProxy** proxy);

// Step of CDS_List::Clear and CDS_Map::Clear for one item: when the item
// carries a map or list mark and names a live structure that is not already
// being cleared or destroyed, that structure is destroyed (its own clear
// first) and its handle slot emptied. The item itself is not changed. The
// caller holds "DsMutex".
void DsDestroyNestedMarked(const RValue* item);
// Destroy stamps: the global counter and the current map and list stamps.
extern int32_t g_DsDestroyStampCounter;
extern int32_t g_DsCurrentMapStamp;
extern int32_t g_DsCurrentListStamp;

class CDS_List : public MemoryManaged {
public:
    CDS_List() = default;
    virtual ~CDS_List();
    CDS_List(const CDS_List&) = delete;
    CDS_List& operator=(const CDS_List&) = delete;

    void Add(const RValue* value);
    void Insert(int32_t index, const RValue* value);
    // A negative index raises "DS_LIST index is negative (%d)\n"; beyond the
    // end the list grows to index + 1. previous (optional) first receives a
    // copy of the old item.
    void Set(int32_t index, const RValue* value, RValue* previous = nullptr);
    // Outside 0..count-1 raises "ds_list_replace :: Trying to access an
    // out-of-bounds index [| %d]".
    void Replace(int32_t index, const RValue* value);
    void Delete(int32_t index);
    RValue* GetItem(int32_t index) const { return index >= 0 && index < m_count ? &m_items[index] : nullptr; }
    int32_t GetCount() const { return m_count; }
    bool Empty() const { return m_count == 0; }
    int32_t FindIndex(const RValue* value) const;
    void Sort(bool ascending);
    void Shuffle();
    void Copy(const CDS_List* source);
    void Clear();

    // Text form (defined with the text format of every kind).
    bool Read(const char* text, bool legacy);
    // A new hex text owned by the caller (free with the memory manager).
    void Write(char** text) const;

    int32_t m_count = 0;
    int32_t m_capacity = 0;
    RValue* m_items = nullptr;
    int32_t m_destroyStamp = 0;
    DS_GCProxy* m_proxy = nullptr;
    // Slots the item array really has, at least m_capacity: the array grows
    // geometrically while the capacity follows the growth rule, and the slots
    // past the capacity stay zero-filled until the capacity reaches them.
    // Code that reallocates the array itself sets it to m_capacity.
    int32_t m_reserved = 0;
    // The slots from here to m_reserved hold whatever a kept array held
    // before (DSMemory.h); they are zero-filled as the capacity reaches them.
    // At least m_capacity; code that sets m_reserved to m_capacity sets this
    // to it too.
    int32_t m_zeroed = 0;
    // Set while the list is being cleared or destroyed, so that a cycle of
    // nested marks never reaches it a second time.
    bool m_clearing = false;

private:
    // The capacity becomes `capacity`, the array growing (to at least twice
    // its slots) when it has fewer; a value that lives in the array is
    // re-pointed at its moved copy. False, nothing changed, without memory.
    bool GrowTo(int64_t capacity, const RValue*& value);
    // Releases what items 0 to count-1 own (nested structures named by their
    // marks destroyed first), leaving the slots to be zero-filled or freed.
    void ReleaseItems();
    // Zero-fills the slots from m_zeroed to m_reserved, for code that works
    // on the array by its capacity (copy, read).
    void ZeroReserved();
};

class CDS_Stack : public MemoryManaged {
public:
    CDS_Stack() = default;
    virtual ~CDS_Stack();
    CDS_Stack(const CDS_Stack&) = delete;
    CDS_Stack& operator=(const CDS_Stack&) = delete;

    void Push(const RValue* value);
    // The top slot (it keeps its value), count lowered; null when empty.
    RValue* Pop();
    RValue* Top() const { return m_count > 0 ? &m_items[m_count - 1] : nullptr; }
    int32_t GetCount() const { return m_count; }
    bool Empty() const { return m_count == 0; }
    void Copy(const CDS_Stack* source);
    void Clear();

    bool Read(const char* text, bool legacy);
    void Write(char** text) const;

    int32_t m_count = 0;
    int32_t m_capacity = 0;
    RValue* m_items = nullptr;
    DS_GCProxy* m_proxy = nullptr;
};

class CDS_Queue : public MemoryManaged {
public:
    CDS_Queue() = default;
    virtual ~CDS_Queue();
    CDS_Queue(const CDS_Queue&) = delete;
    CDS_Queue& operator=(const CDS_Queue&) = delete;

    void Enqueue(const RValue* value);
    // The slot of the old head, or null when empty; compacts the items when
    // more than 16 and more than half of them lie before the head.
    RValue* Dequeue();
    RValue* Head() const { return m_head != m_tail ? &m_items[m_head] : nullptr; }
    RValue* Tail() const { return m_head != m_tail ? &m_items[m_tail - 1] : nullptr; }
    int32_t GetCount() const { return m_tail - m_head; }
    bool Empty() const { return m_head == m_tail; }
    void Copy(const CDS_Queue* source);
    void Clear();

    bool Read(const char* text, bool legacy);
    void Write(char** text) const;

    int32_t m_tail = 0;
    int32_t m_head = 0;
    int32_t m_capacity = 0;
    RValue* m_items = nullptr;
    DS_GCProxy* m_proxy = nullptr;
};

// Unordered (value, priority) pairs in two parallel arrays; every lookup
// scans them and every removal is a swap-remove.
class CDS_Priority : public MemoryManaged {
public:
    CDS_Priority() = default;
    virtual ~CDS_Priority();
    CDS_Priority(const CDS_Priority&) = delete;
    CDS_Priority& operator=(const CDS_Priority&) = delete;

    void Add(const RValue* value, const RValue* priority);
    void ChangePriority(const RValue* value, const RValue* priority);
    RValue* FindPriority(const RValue* value) const;
    void DeleteValue(const RValue* value);
    RValue* FindMax() const;
    RValue* FindMin() const;
    // out is set to the number 0, then, when not empty, to a copy of the
    // value with the highest (lowest) priority, and that pair is removed.
    void DeleteMax(RValue* out);
    void DeleteMin(RValue* out);
    int32_t GetCount() const { return m_count; }
    bool Empty() const { return m_count == 0; }
    void Copy(const CDS_Priority* source);
    void Clear();

    bool Read(const char* text, bool legacy);
    void Write(char** text) const;

    int32_t m_count = 0;
    int32_t m_valueCapacity = 0;
    RValue* m_values = nullptr;
    int32_t m_priorityCapacity = 0;
    RValue* m_priorities = nullptr;
    DS_GCProxy* m_proxy = nullptr;

private:
    int32_t FindValueIndex(const RValue* value) const;
    int32_t FindExtremeIndex(int sign) const;
    // DeleteMax (sign +1) and DeleteMin (sign -1).
    void DeleteExtreme(RValue* out, int sign);
    void RemoveAt(int32_t index);
};

// Destroys every structure: maps then lists through their destroy routines
// (so nested marks are honoured), then stacks, queues, grids and priority
// queues; sets the async_load map index to -1. Holds "DsMutex" throughout.
void DestroyAllDataStructures();
// The data structures' part of the run state (Run/RunState.h): every
// structure destroyed, the handle tables emptied to no slots (handles count
// from 0 again), the precision, destroy stamps and grid checks as at start.
void DS_ResetState();
extern const RunStateRow kDataStructuresRunState;
