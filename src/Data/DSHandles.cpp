/*
 * Owns one handle table for each of the six data structure kinds and gives the rest of the program
 * allocation, slot access, live counts and existence tests over them. A reference value carries a
 * type id in its upper 32 bits and a slot index in the lower ones, while a plain number carries
 * just the index, so the kind must come from elsewhere. Map allocation and the existence tests
 * hold DsMutexScope; the other allocators, the slot getters, the counts and FindDsList take no
 * lock here. The slow path of a three-state lock word also lives here: 0 is free, 1 is held, 2 is
 * held with possible sleepers.
 */
#include "Data/DSHandles.h"

#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Function.h"
#include "Data/DSContainers.h"

// Each kind numbers its slots separately, so the same index can be live in several tables at once;
// an index means nothing without its kind.
DsHandleTable<CDS_Map> g_DsMapTable;
DsHandleTable<CDS_List> g_DsListTable;
DsHandleTable<CDS_Stack> g_DsStackTable;
DsHandleTable<CDS_Queue> g_DsQueueTable;
DsHandleTable<CDS_Grid> g_DsGridTable;
DsHandleTable<CDS_Priority> g_DsPriorityTable;

int32_t AsyncLoadMapIndex = -1;

void SetDsHandleValue(RValue* value, int32_t typeId, int32_t index) {
    // Must come first: it needs the old kind and payload, which the next lines overwrite. The
    // value therefore has to be initialised before the call.
    value->ReleaseIfCounted();
    value->v64 = MakeDsHandle(typeId, index);
    value->flags = 0;
    value->kind = VALUE_REF;
}

namespace ds_lock {

// Constant initialisation makes the lock usable from constructors of other globals, whatever order
// they run in.
constinit State g_state;

// Returns once the calling thread owns the lock. A thread that already holds it would wait here
// forever.
void EnterContended() {
    // A holder's critical section is short: spin a little before sleeping.
    for (int spin = 0; spin < 64; ++spin) {
        __builtin_ia32_pause();
        uint32_t expected = 0;
        // The plain load comes first so that waiting threads don't keep writing to the shared
        // word. A failed exchange overwrites expected, hence its reset to 0 on each round.
        if (g_state.word.load(std::memory_order_relaxed) == 0 &&
            g_state.word.compare_exchange_weak(expected, 1, std::memory_order_acquire,
                                               std::memory_order_relaxed))
            return;
    }
    // From here on the word says 2 while this thread may be asleep, so the
    // holder wakes it on leaving; whoever enters this way leaves 2 behind
    // (at worst one wake-up too many).
    while (g_state.word.exchange(2, std::memory_order_acquire) != 0)
        g_state.word.wait(2, std::memory_order_relaxed);
}

// Waking one sleeper is enough: it takes the lock by storing 2, so its own exit knows that others
// may still be asleep.
void WakeOne() {
    g_state.word.notify_one();
}

} // namespace ds_lock

int32_t AllocDsMapIndex() {
    DsMutexScope lock;
    return g_DsMapTable.Alloc();
}

int32_t AllocDsListIndex() {
    return g_DsListTable.Alloc();
}

int32_t AllocDsStackIndex() {
    return g_DsStackTable.Alloc();
}

int32_t AllocDsQueueIndex() {
    return g_DsQueueTable.Alloc();
}

int32_t AllocDsGridIndex() {
    return g_DsGridTable.Alloc();
}

int32_t AllocDsPriorityIndex() {
    return g_DsPriorityTable.Alloc();
}

namespace {

template <typename T>
T** TableSlots(const DsHandleTable<T>& table, int32_t* count) {
    // The count is optional. The returned array is the table's own storage, not a copy.
    if (count != nullptr) *count = table.count;
    return table.slots;
}

} // namespace

CDS_Map** GetDsMapTable(int32_t* count) {
    return TableSlots(g_DsMapTable, count);
}
CDS_List** GetDsListTable(int32_t* count) {
    return TableSlots(g_DsListTable, count);
}
CDS_Stack** GetDsStackTable(int32_t* count) {
    return TableSlots(g_DsStackTable, count);
}
CDS_Queue** GetDsQueueTable(int32_t* count) {
    return TableSlots(g_DsQueueTable, count);
}
CDS_Grid** GetDsGridTable(int32_t* count) {
    return TableSlots(g_DsGridTable, count);
}
CDS_Priority** GetDsPriorityTable(int32_t* count) {
    return TableSlots(g_DsPriorityTable, count);
}

int32_t CountLiveDsMaps(int32_t* highestIndex, int32_t* slotCount) {
    return g_DsMapTable.CountLive(highestIndex, slotCount);
}
int32_t CountLiveDsLists(int32_t* highestIndex, int32_t* slotCount) {
    return g_DsListTable.CountLive(highestIndex, slotCount);
}
int32_t CountLiveDsStacks(int32_t* highestIndex, int32_t* slotCount) {
    return g_DsStackTable.CountLive(highestIndex, slotCount);
}
int32_t CountLiveDsQueues(int32_t* highestIndex, int32_t* slotCount) {
    return g_DsQueueTable.CountLive(highestIndex, slotCount);
}
int32_t CountLiveDsGrids(int32_t* highestIndex, int32_t* slotCount) {
    return g_DsGridTable.CountLive(highestIndex, slotCount);
}
int32_t CountLiveDsPriorities(int32_t* highestIndex, int32_t* slotCount) {
    return g_DsPriorityTable.CountLive(highestIndex, slotCount);
}

CDS_List* FindDsList(int32_t index) {
    CDS_List* list = g_DsListTable.Get(index);
    // If the raise returns, the caller receives null.
    if (list == nullptr) RaiseRuntimeErrorText("Data structure with index does not exist.");
    return list;
}

namespace {

// Type id and whether a live slot exists, by kind number; false for an
// unknown kind.
bool DsSlotExists(int32_t kindNumber, int32_t* typeId, int32_t index) {
    switch (kindNumber) {
    case DS_KIND_MAP:
        *typeId = kDsMapTypeId;
        return g_DsMapTable.Exists(index);
    case DS_KIND_LIST:
        *typeId = kDsListTypeId;
        return g_DsListTable.Exists(index);
    case DS_KIND_STACK:
        *typeId = kDsStackTypeId;
        return g_DsStackTable.Exists(index);
    case DS_KIND_QUEUE:
        *typeId = kDsQueueTypeId;
        return g_DsQueueTable.Exists(index);
    case DS_KIND_GRID:
        *typeId = kDsGridTypeId;
        return g_DsGridTable.Exists(index);
    case DS_KIND_PRIORITY:
        *typeId = kDsPriorityTypeId;
        return g_DsPriorityTable.Exists(index);
    default:
        *typeId = -1;
        return false;
    }
}

} // namespace

bool DsReferenceExists(int32_t typeId, int32_t index, int32_t kind) {
    DsMutexScope lock;
    int32_t slotType = -1;
    // Both tests are needed: a map reference queried as a list fails even when a list with the
    // same index is live. An unknown kind fails on the first test.
    return DsSlotExists(kind, &slotType, index) && slotType == typeId;
}

void F_DsExists(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    (void)self;
    (void)other;
    // Set up front so that a call with too few arguments answers false.
    result.AssignBool(0);
    if (argc < 2) return;
    const int32_t kindNumber = GetArgInt32(args, 1);
    const RValue& handle = args[0];
    if (handle.kind == VALUE_REF) {
        // Takes the lock itself.
        const int32_t handleType = static_cast<int32_t>(static_cast<uint64_t>(handle.v64) >> 32);
        // A payload of 0x0000000500000002 splits into type 5 and index 2. The unsigned cast keeps
        // the shift from smearing the sign bit.
        result.AssignBool(DsReferenceExists(handleType, LowWord(handle.v64), kindNumber) ? 1 : 0);
        return;
    }
    // A plain number has no type to compare, so a live slot of the requested kind suffices. It is
    // converted before the lock is taken, which keeps the locked section to the table lookup.
    const int32_t index = GetArgInt32(args, 0);
    DsMutexScope lock;
    int32_t typeId = -1;
    result.AssignBool(DsSlotExists(kindNumber, &typeId, index) ? 1 : 0);
}

void F_DsSetPrecision(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    (void)result;
    (void)self;
    (void)other;
    // Without an argument the current precision stays as it is.
    if (argc < 1) return;
    SetDsPrecision(GetArgReal(args, 0));
}
