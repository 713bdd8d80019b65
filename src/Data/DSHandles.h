// The handle tables of the six data-structure kinds, the lock "DsMutex" and
// the built-ins ds_exists and ds_set_precision.
//
// Scripts name a structure by a reference value whose type id is the kind's
// and whose low 32 bits are a slot of that kind's table (a plain number is
// accepted as the slot). Slots are given out lowest-free-first (from a heap
// of freed slots, not a scan); the table grows by 16 slots and its count (the
// high-water mark) never shrinks.
//
// "DsMutex" (re-entrant) guards the map table, map contents and the creation
// and clearing of lists, which native producers on other threads also do.
#pragma once

#include "Core/RValue.h"
#include "Core/VVObject.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <utility>

class CDS_Map;
class CDS_List;
class CDS_Stack;
class CDS_Queue;
class CDS_Grid;
class CDS_Priority;

// Reference type ids of the six kinds.
constexpr int32_t kDsMapTypeId = 0x2000002;
constexpr int32_t kDsListTypeId = 0x2000001;
constexpr int32_t kDsStackTypeId = 0x2000010;
constexpr int32_t kDsQueueTypeId = 0x2000008;
constexpr int32_t kDsGridTypeId = 0x2000004;
constexpr int32_t kDsPriorityTypeId = 0x2000020;

// The handle value of a slot: type id << 32 | index.
inline int64_t MakeDsHandle(int32_t typeId, int32_t index) {
    return ReferenceBits(static_cast<uint32_t>(typeId), index);
}
// Releases the value and makes it the reference (typeId, index).
void SetDsHandleValue(RValue* value, int32_t typeId, int32_t index);

// One kind's table of owning slots. A null slot is free; indices 0 to
// count-1 have been handed out at some time.
//
// The lowest free slot is given out first. Slots emptied through Take are
// kept in a binary min-heap of indices, so a slot is found in O(log n)
// instead of by a scan from 0. Capacity grows by 16 slots as the table's
// rule says, but the block behind it is reserved in doubling steps, so
// 100,000 creations copy the array some 13 times rather than 6,000. The
// heap lives in the same block, just past the reserved slots (one int32 per
// slot), so freeing the slot array frees it too. Invariants: every free slot
// below count is either in the heap or is the last slot given out
// (pending), which Alloc takes back when the caller left it empty; a heap
// entry whose slot is no longer null is stale and passed over; slots from
// count to reserved are null. A slot must be emptied through Take: a null
// written straight into the array is not reused.
template <typename T>
struct DsHandleTable {
    T** slots = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
    int32_t reserved = 0;  // slots the block holds (capacity or more)
    int32_t freeCount = 0; // entries in the heap
    int32_t pending = -1;  // the slot the last Alloc gave, until it is filled or requeued

    // The lowest free slot, else a new one at count (the array grows to
    // count + 16 when full). The slot is left null for the caller to fill.
    // -1, with the table as it was, when it cannot grow (reported as out of
    // memory, which raises on the main thread).
    int32_t Alloc() {
        RequeueUnfilled();
        while (freeCount > 0) {
            const int32_t index = PopLowestFree();
            if (slots[index] == nullptr) return pending = index;
        }
        if (count >= capacity) {
            const int32_t wanted = count + 16;
            if (wanted > reserved && !Reserve(std::max(wanted, 2 * reserved))) return -1;
            capacity = wanted;
        }
        return pending = count++;
    }
    // Puts a new structure in the slot Alloc gives and returns its index
    // (-1, nothing made, when Alloc has none).
    // The slot comes first, so that a structure whose construction raises
    // leaves only a free slot behind.
    template <typename... Args>
    int32_t Store(Args&&... args) {
        const int32_t index = Alloc();
        if (index < 0) return -1;
        slots[index] = new T(std::forward<Args>(args)...);
        return index;
    }
    // The live structure in the slot, null for an empty or invalid index.
    T* Get(int32_t index) const { return index >= 0 && index < count ? slots[index] : nullptr; }
    // Empties the slot and gives what it held (null for an empty or invalid
    // index); the caller deletes it.
    T* Take(int32_t index) {
        T* structure = Get(index);
        if (structure == nullptr) return nullptr;
        RequeueUnfilled();
        slots[index] = nullptr;
        PushFree(index);
        return structure;
    }
    bool Exists(int32_t index) const { return Get(index) != nullptr; }
    // Live structures; highest live index (-1 when none) and count as outs.
    int32_t CountLive(int32_t* highestIndex, int32_t* slotCount) const {
        int32_t live = 0;
        int32_t highest = -1;
        for (int32_t i = 0; i < count; ++i)
            if (slots[i] != nullptr) {
                ++live;
                highest = i;
            }
        if (highestIndex != nullptr) *highestIndex = highest;
        if (slotCount != nullptr) *slotCount = count;
        return live;
    }

private:
    int32_t* FreeHeap() const { return reinterpret_cast<int32_t*>(slots + reserved); }

    // Reallocates the block for more slots; the heap moves up behind them.
    // False, with the table as it was, when the memory is not there (reported
    // as out of memory).
    bool Reserve(int32_t grown) {
        const uint64_t bytes = (sizeof(T*) + sizeof(int32_t)) * static_cast<uint64_t>(grown);
        if (!MEMORY_GROW(slots, bytes)) return false;
        int32_t* const oldHeap = FreeHeap();
        const int32_t oldReserved = reserved;
        reserved = grown;
        std::memmove(FreeHeap(), oldHeap, sizeof(int32_t) * static_cast<size_t>(freeCount));
        for (int32_t i = oldReserved; i < grown; ++i)
            slots[i] = nullptr;
        return true;
    }
    // The slot the last Alloc gave goes back among the free ones when the
    // caller left it empty (its structure's construction failed).
    void RequeueUnfilled() {
        const int32_t index = pending;
        pending = -1;
        if (index >= 0 && index < count && slots[index] == nullptr) PushFree(index);
    }
    void PushFree(int32_t index) {
        // A free slot enters the heap once; only slots filled straight in the
        // array while in the heap could repeat. Should that fill the heap,
        // it is made again from the free slots (in rising order, so each push
        // stays in place).
        if (freeCount == reserved) {
            freeCount = 0;
            for (int32_t i = 0; i < count; ++i)
                if (slots[i] == nullptr) FreeHeap()[freeCount++] = i;
            return;
        }
        int32_t* const heap = FreeHeap();
        int32_t at = freeCount++;
        while (at > 0) {
            const int32_t parent = (at - 1) / 2;
            if (heap[parent] <= index) break;
            heap[at] = heap[parent];
            at = parent;
        }
        heap[at] = index;
    }
    int32_t PopLowestFree() {
        int32_t* const heap = FreeHeap();
        const int32_t lowest = heap[0];
        const int32_t last = heap[--freeCount];
        int32_t at = 0;
        for (;;) {
            int32_t child = 2 * at + 1;
            if (child >= freeCount) break;
            if (child + 1 < freeCount && heap[child + 1] < heap[child]) ++child;
            if (last <= heap[child]) break;
            heap[at] = heap[child];
            at = child;
        }
        heap[at] = last;
        return lowest;
    }
};

extern DsHandleTable<CDS_Map> g_DsMapTable;
extern DsHandleTable<CDS_List> g_DsListTable;
extern DsHandleTable<CDS_Stack> g_DsStackTable;
extern DsHandleTable<CDS_Queue> g_DsQueueTable;
extern DsHandleTable<CDS_Grid> g_DsGridTable;
extern DsHandleTable<CDS_Priority> g_DsPriorityTable;

// The handle index of the map that asynchronous events fill; -1 when none.
extern int32_t AsyncLoadMapIndex;

// "DsMutex": re-entrant; constant-initialised, so it exists before any
// thread can lock it, and never destroyed. Every ds_map built-in takes it,
// so the uncontended path is inline: one compare-and-swap to enter and one
// exchange to leave, the owner's nesting counted beside it. A thread that
// finds it held spins briefly, then sleeps on the state word until the
// holder leaves.
namespace ds_lock {
struct State {
    // 0 free, 1 held, 2 held and a thread may be sleeping on it.
    std::atomic<uint32_t> word{0};
    // The holder's thread pointer, 0 when free.
    std::atomic<uintptr_t> owner{0};
    // The holder's nesting depth (only the holder reads or writes it).
    uint32_t depth = 0;
};
extern State g_state;
inline uintptr_t ThisThread() {
    return reinterpret_cast<uintptr_t>(__builtin_thread_pointer());
}
void EnterContended();
void WakeOne();
} // namespace ds_lock

inline void LockDsMutex() {
    using ds_lock::g_state;
    const uintptr_t self = ds_lock::ThisThread();
    if (g_state.owner.load(std::memory_order_relaxed) == self) {
        ++g_state.depth;
        return;
    }
    uint32_t expected = 0;
    if (!g_state.word.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                              std::memory_order_relaxed))
        ds_lock::EnterContended();
    g_state.owner.store(self, std::memory_order_relaxed);
    g_state.depth = 1;
}

inline void UnlockDsMutex() {
    using ds_lock::g_state;
    if (--g_state.depth != 0) return;
    g_state.owner.store(0, std::memory_order_relaxed);
    if (g_state.word.exchange(0, std::memory_order_release) == 2) ds_lock::WakeOne();
}
// Holds "DsMutex" for a scope.
class DsMutexScope {
public:
    DsMutexScope() { LockDsMutex(); }
    ~DsMutexScope() { UnlockDsMutex(); }
    DsMutexScope(const DsMutexScope&) = delete;
    DsMutexScope& operator=(const DsMutexScope&) = delete;
};

// Slot allocation. The map form takes "DsMutex"; the others take no lock
// (list creators that need it hold it around the whole build).
int32_t AllocDsMapIndex();
int32_t AllocDsListIndex();
int32_t AllocDsStackIndex();
int32_t AllocDsQueueIndex();
int32_t AllocDsGridIndex();
int32_t AllocDsPriorityIndex();

// The slot arrays, with the table's count written to *count.
CDS_Map** GetDsMapTable(int32_t* count);
CDS_List** GetDsListTable(int32_t* count);
CDS_Stack** GetDsStackTable(int32_t* count);
CDS_Queue** GetDsQueueTable(int32_t* count);
CDS_Grid** GetDsGridTable(int32_t* count);
CDS_Priority** GetDsPriorityTable(int32_t* count);

// Number of live structures; highest live index (-1 when none) and the
// table's count as outs.
int32_t CountLiveDsMaps(int32_t* highestIndex, int32_t* slotCount);
int32_t CountLiveDsLists(int32_t* highestIndex, int32_t* slotCount);
int32_t CountLiveDsStacks(int32_t* highestIndex, int32_t* slotCount);
int32_t CountLiveDsQueues(int32_t* highestIndex, int32_t* slotCount);
int32_t CountLiveDsGrids(int32_t* highestIndex, int32_t* slotCount);
int32_t CountLiveDsPriorities(int32_t* highestIndex, int32_t* slotCount);

// The live list in the slot; otherwise raises "Data structure with index
// does not exist." and gives null.
CDS_List* FindDsList(int32_t index);

// Empty the slot, then delete the structure (its destructor destroys the
// nested structures it owns by mark). Nothing for an empty or invalid slot.
// The map form holds "DsMutex".
void DestroyDsList(int32_t index);
void DestroyDsMap(int32_t index);

// Whether the handle table of the kind number has a live slot at the index
// whose type is typeId (false for an unknown kind), under "DsMutex": ds_exists
// of a reference.
bool DsReferenceExists(int32_t typeId, int32_t index, int32_t kind);
// ds_exists (handle, kind number) -> bool, under "DsMutex". Never raises an
// invalid-reference error.
void F_DsExists(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// ds_set_precision (p): DsPrecision becomes |p|.
void F_DsSetPrecision(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
