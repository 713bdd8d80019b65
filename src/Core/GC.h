// The garbage collector: a generational, incremental mark-and-sweep collector
// over a registry of every live VVObjectBase.
//
// Objects are born in generation 0 (4 while the game data loads). A
// collection that targets generation g examines generations 0 to g; roots are
// the remembered set of generation g (kept by the write barrier: old objects
// that refer to younger ones) and a few runner service instances. Automatic
// collections run once per frame, mark within a time budget, may spread over
// several frames, and hand the freeing to the collector thread. Explicit
// collections run to completion at once and free on the main thread.
//
// Everything here belongs to the main thread.
#pragma once

#include "Core/VVObject.h"
#include "Platform/MainThread.h"
#include "Platform/RunStateRow.h"

#include <cstdint>

class GCObjectContainer;

inline constexpr int kGCGenerationCount = 5;

// What a mark-stack entry holds.
enum GCMarkEntryType : uint8_t {
    // An object queued by GCMarkObject (its queued bit is set).
    GC_MARK_OBJECT = 0,
    // A value to mark without an owner.
    GC_MARK_VALUE = 1,
    // An object queued without being read (GCPushReached): the tests of
    // GCMarkObject are made when the entry is drained.
    GC_MARK_REACHED = 2,
};

// One entry of the mark stack: an object or a value, and whether the
// generation limit is ignored for it.
struct GCMarkEntry {
    void* pointer;
    uint8_t type;
    uint8_t forced;
};

// The table of live objects, indexed by registry index.
class GCRegistry {
public:
    static constexpr int32_t kInitialCapacity = 128;

    // Empties the table and gives it `capacity` free entries.
    void Init(int32_t capacity);
    // Frees the tables (objects untouched).
    void Free();
    // Enters the object and returns its registry index (the caller stores
    // it). Prints a thread-safety error off the main thread.
    int32_t Add(VVObjectBase* object);
    // Add, with its common case inline: on the main thread, outside a
    // marking, no growth due, and the last free range's first index free.
    int32_t AddFast(VVObjectBase* object);
    // Clears entry i and remembers it as free.
    void Release(int32_t index);
    // Release of an index whose registry bit is clear (what a sweep frees).
    void ReleaseUnmarked(int32_t index);

    VVObjectBase** m_entries = nullptr;
    // The generation of the object at each index, beside the entries so that
    // compaction need not touch every object.
    uint8_t* m_generations = nullptr;
    int32_t m_capacity = 0;
    int32_t m_liveCount = 0;
    int32_t m_searchHint = 0;
    // Pairs {first, last} of indices believed free, used as a stack.
    int32_t* m_freeRanges = nullptr;
    // Number of int32 values in use (2 per pair).
    int32_t m_freeRangeLength = 0;
    // Number of int32 values allocated for the free ranges.
    int32_t m_freeRangeCapacity = 0;

    void PushFreeRange(int32_t first, int32_t last);

    // Entries kept free ahead of need. An object about to be made takes
    // the room first (MakeRoom), where an error can still be raised; Add
    // itself grows only a full table, inside the making of an object, where
    // no error can be raised and running out ends the run. So when memory
    // runs out at a growth, the out-of-memory error is raised and the
    // objects that raising it makes find their entries.
    static constexpr int32_t kHeadroom = 1024;
    // True when no more than the headroom's entries are free outside a
    // marking's reserved range.
    bool NeedsRoom() const;
    // Grows the table so that the headroom is free again. When the room
    // cannot be had, the headroom left halves (the next attempt comes after
    // half of it has been taken) and the out-of-memory error is raised;
    // where the report returns, std::bad_alloc is thrown.
    void MakeRoom();
    // The headroom wanted before the next attempt to grow.
    int32_t m_headroom = kHeadroom;

private:
    // The width of the range a marking under way keeps from reuse.
    static int32_t ReservedRange();
    void Grow(int32_t reserved);
};

struct GCGeneration {
    // Made on first use (16 buckets).
    ObjectSet* m_remembered = nullptr;
    VVObjectBase** m_extraRoots = nullptr;
    int32_t m_extraRootCount = 0;
    int32_t m_extraRootCapacity = 0;
    int32_t m_lowest = 0x7FFFFFFF;
    int32_t m_highest = -1;
    int32_t m_lastCollection = -1;
    int32_t m_baselineMarked = 0;
    int32_t m_baselineFreed = 0;
    int32_t m_marked = 0;
    int32_t m_freed = 0;
    float m_survivalFactor = 4096.0f;
    int32_t m_previousMaxAge = 0;
    int32_t m_maxAge = 0;
    int32_t m_referenceGeneration = 0;
    int64_t m_time = 0;

    void WidenIndexRange(int32_t index) {
        if (index < m_lowest) m_lowest = index;
        if (index > m_highest) m_highest = index;
    }
    // Sets the remembered bit and enters the object (null ignored).
    void Remember(VVObjectBase* object);
    // Leaves the remembered set (null ignored).
    void RemoveObject(VVObjectBase* object);
    void AddExtraRoot(VVObjectBase* object);
};

// Collector state (one instance, main thread).
struct GCState {
    bool enabled = true;
    bool automatic = true;
    bool collectRequested = false;
    bool threadMode = true;
    bool requestedThreadMode = true;
    // The runner runs headless: GCCollectAll does nothing.
    bool headless = false;
    bool finished = false;
    // From the start of a marking until its mark stack is drained; the write
    // barrier feeds the marking only then.
    bool markingActive = false;
    bool forced = false;
    // While a drain runs to completion (no time budget): wide containers mark
    // their plain elements at once instead of queueing them.
    bool markAtOnce = false;
    // During a marking that runs to completion in one call, until its mark
    // stack is drained for the last time: an object that the registry bitset
    // covers is marked by its bit alone, its stamp left as it is, so marking
    // reads such objects without writing to them (GCIsMarked, GCSetMarked).
    bool bitMarks = false;
    uint32_t cycle = 1;
    // 0 idle, 1 marking in progress, 2 finished by dispose calls.
    int32_t markingState = 0;
    int32_t target = 0;
    int32_t low = 0;
    int32_t high = 0;
    int32_t markGenerationLimit = 5;
    // Mark stack (capacity doubled from 1), drained from the top down to the
    // resume position, which stays 0: entries queued last are marked first.
    GCMarkEntry* markStack = nullptr;
    int32_t markCapacity = 0;
    int32_t markCount = 0;
    int32_t markResume = 0;
    int32_t markedCount = 0;
    // Registry indices released with their bit set during the current
    // marking (where marks are stamps, which keep the bit).
    int32_t releasedMarked = 0;
    int32_t collectionCounter = 0;
    int32_t lastCollectedTarget = 0;
    int32_t nextTarget = 0;
    int32_t oldestTouched = -1;
    float workEstimate = 0.0f;
    int32_t previousLiveCount = -1;
    int32_t disposeSlotId = -1;
    // Protection stack.
    VVObjectBase** rootStack = nullptr;
    int32_t rootDepth = 0;
    int32_t rootCapacity = 0;
    // Registry bitset of the current cycle.
    uint32_t* bits = nullptr;
    int32_t bitWords = 0;
    // Largest (cycle - creation stamp) among the target's own remembered objects.
    int32_t cycleMaxAge = 0;
    // Pending-dispose queue.
    VVObjectBase** disposeQueue = nullptr;
    int32_t disposeCount = 0;
    int32_t disposeCapacity = 0;
};

// Tunable values.
struct GCTunables {
    int64_t markBudgetMicros = 100;
    int32_t clockCheckInterval = 32;
    float allocationFactor = 3.0f;
    float estimateBlend = 0.02f;
    int32_t smallMarkedCount = 200;
    int64_t smallTimeMicros = 500;
    float growthRatio = 2.0f;
    float freedRatioLimit = 4.0f;
    float survivalRatioLimit = 0.5f;
    float survivalGrowth = 1.1f;
    float timeRatio = 2.0f;
    float initialSurvivalFactor = 4096.0f;
    double shrinkFactor = 1.6666666;
    double growThreshold = 0.6;
};

extern GCState g_GC;
extern GCTunables g_GCTunables;
extern GCRegistry g_GCRegistry;
extern GCGeneration g_GCGenerations[kGCGenerationCount];

inline int32_t GCRegistry::ReservedRange() {
    return g_GC.markingState == 1 && g_GC.low < g_GC.high ? g_GC.high - g_GC.low : 0;
}

inline bool GCRegistry::NeedsRoom() const {
    return m_capacity - m_liveCount - ReservedRange() <= m_headroom;
}

inline int32_t GCRegistry::AddFast(VVObjectBase* object) {
    if (m_freeRangeLength >= 2 && g_GC.markingState != 1 && m_liveCount < m_capacity && IsMainThread()) {
        int32_t* pair = &m_freeRanges[m_freeRangeLength - 2];
        const int32_t candidate = pair[0];
        if (candidate >= 0 && candidate < m_capacity && m_entries[candidate] == nullptr) {
            // As Add takes it: the candidate is consumed from its range.
            if (candidate + 1 > pair[1])
                m_freeRangeLength -= 2;
            else
                pair[0] = candidate + 1;
            m_entries[candidate] = object;
            ++m_liveCount;
            m_searchHint = candidate;
            return candidate;
        }
    }
    return Add(object);
}

// The global object (every collection of generation 4 starts from it) and
// the root container stored in it as "@@ObjectContainer@@".
extern VVObjectBase* g_pGlobalObject;
extern GCObjectContainer* g_pRootContainer;

// Makes container the root container (null: none). The objects added to the
// root container while there was none join it, with the write barrier.
void GCSetRootContainer(GCObjectContainer* container);
// While there is no root container, the objects added to it wait in a list
// that every marking treats as roots, so that nothing made before the game
// data loads (a shared prototype, a static struct) is freed while in use.
// Releasing an object that does not wait does nothing.
void GCHoldPendingRoot(VVObjectBase* object);
void GCReleasePendingRoot(VVObjectBase* object);
// The number of objects waiting for the root container.
int32_t GCPendingRootCount();

// ---------------------------------------------------------------------------
// Registration and generations.

// 4 while the game data loads, else 0.
int32_t GetNewObjectGeneration();
void SetNewObjectGeneration(int32_t generation);
// Registers a new object: registry index, generation, creation stamp; the
// generation's index range widened when the collector is enabled.
void GCRegisterObject(VVObjectBase* object);
// Removes the object from the remembered sets of generations 0 to its own,
// before it is freed outside a collection.
void GCForgetObject(VVObjectBase* object);

inline void NoteTouchedGeneration(VVObjectBase* object) {
    if (object != nullptr && object->m_generation > g_GC.oldestTouched)
        g_GC.oldestTouched = object->m_generation;
}
inline int32_t GCGetOldestTouchedGeneration() {
    return g_GC.oldestTouched;
}
inline void GCSetOldestTouchedGeneration(int32_t generation) {
    g_GC.oldestTouched = generation;
}

// ---------------------------------------------------------------------------
// Marking.

void GCGrowMarkStack();
inline void GCPushMarkEntry(void* pointer, GCMarkEntryType type, bool forced) {
    if (g_GC.markCount == g_GC.markCapacity) GCGrowMarkStack();
    GCMarkEntry& entry = g_GC.markStack[g_GC.markCount++];
    entry.pointer = pointer;
    entry.type = type;
    entry.forced = forced ? 1 : 0;
}

// Whether the object was marked in the current cycle: its stamp, or, while
// marks are bits alone, its registry bit. A registry index released meanwhile
// loses its bit (GCRegistry::Release), so a bit names the object that holds
// the index.
inline bool GCIsMarked(const VVObjectBase* object) {
    if (object->m_markStamp == g_GC.cycle) return true;
    const uint32_t index = static_cast<uint32_t>(object->m_registryIndex);
    return g_GC.bitMarks && index < static_cast<uint32_t>(g_GC.bitWords) * 32u &&
           ((g_GC.bits[index >> 5] >> (index & 31)) & 1u) != 0;
}

// Marks the object in the current cycle (not marked yet): the registry bit,
// and the stamp unless marks are bits alone and the bitset covers the index.
inline void GCSetMarked(VVObjectBase* object, uint32_t* bits, int bitCount) {
    const uint32_t index = static_cast<uint32_t>(object->m_registryIndex);
    const bool covered = index < static_cast<uint32_t>(bitCount);
    if (covered) bits[index >> 5] |= 1u << (index & 31);
    if (!covered || !g_GC.bitMarks) object->m_markStamp = g_GC.cycle;
}

// Queues an object for marking; the owner is not used.
inline void GCMarkObject(VVObjectBase* object, bool forced, VVObjectBase* owner) {
    (void)owner;
    if ((object->m_flags & OBJECT_FLAG_QUEUED) != 0 || GCIsMarked(object)) return;
    if (!forced && object->m_generation > g_GC.markGenerationLimit) return;
    object->m_flags |= OBJECT_FLAG_QUEUED;
    GCPushMarkEntry(object, GC_MARK_OBJECT, forced);
}

// Queues a reached object without reading it, for the elements of wide
// containers: GCMarkObject's tests would read every element now and the
// marking again later, after the other elements pushed it out of the cache;
// the drain makes them instead, so each object is read once. An object
// reached twice is queued twice; the later entry finds it marked.
inline void GCPushReached(VVObjectBase* object) {
    GCPushMarkEntry(object, GC_MARK_REACHED, false);
}

// ---------------------------------------------------------------------------
// Write barrier and protection stack.

// Off the main thread: prints the thread-safety error (and asserts in debug
// builds).
void GCReportOffMainThread(const char* text);
void GCWriteBarrierSlow(VVObjectBase* owner, VVObjectBase* child);

// Called wherever a struct, method, accessor or array holder is stored into
// another object, a container or a value whose owner is known.
inline void GCWriteBarrier(VVObjectBase* owner, VVObjectBase* child) {
    if (!g_GC.enabled) return;
    if (!IsMainThread())
        GCReportOffMainThread(
            "You are copying a struct/array to another struct/array or a data structure on a thread");
    if (owner == nullptr || child == nullptr) return;
    if (!g_GC.markingActive && child->m_generation >= owner->m_generation) return;
    GCWriteBarrierSlow(owner, child);
}

void GCGrowRootStack();
inline void GCPushRoot(VVObjectBase* object) {
    if (!g_GC.enabled) return;
    if (g_GC.rootDepth == g_GC.rootCapacity) GCGrowRootStack();
    g_GC.rootStack[g_GC.rootDepth++] = object;
}
inline void GCPopRoots(int n) {
    g_GC.rootDepth -= n;
    if (g_GC.rootDepth < 0) g_GC.rootDepth = 0;
}
inline VVObjectBase* GetCurrentSelfObject() {
    return g_GC.rootDepth > 0 ? g_GC.rootStack[g_GC.rootDepth - 1] : nullptr;
}
inline int32_t GCGetRootDepth() {
    return g_GC.rootDepth;
}

// Pushes an object on the protection stack for a scope.
class GCRootScope {
public:
    explicit GCRootScope(VVObjectBase* object) : m_pushed(g_GC.enabled) { GCPushRoot(object); }
    ~GCRootScope() {
        if (m_pushed) GCPopRoots(1);
    }
    GCRootScope(const GCRootScope&) = delete;
    GCRootScope& operator=(const GCRootScope&) = delete;

private:
    bool m_pushed;
};

// ---------------------------------------------------------------------------
// Collections.

// -1: the automatic collection of the frame; 0 to 4: collect generations 0
// to target at once.
void GCCollect(int32_t target);
// One marking step, and the dispose pass, sweep and bookkeeping when the
// marking completes.
void GCMarkAndSweep(int32_t target, int32_t counter, bool finishNow);
// Collects everything (game end, shutdown, game change).
void GCCollectAll();
void GCResetGenerations();
void GCDropGlobalRoots();
// The collector's part of the run state (Run/RunState.h), run after every
// other area has let go of its values: the collector on again with its
// start-up settings, the global roots dropped, everything collected (and
// every deferred deletion done), the generations reset.
void GCResetRunState();
extern const RunStateRow kCollectorRunState;
// Frees one unreachable object on the main thread.
void GCFreeObject(VVObjectBase* object, bool flag);
// Calls "dispose" of every object in the pending-dispose queue.
void GCRunDisposeCalls();
void GCAddPendingDispose(VVObjectBase* object);
// Requests a full collection at the next GCCollect (gc_collect).
void GCRequestCollection();
// The slot id of "@@Dispose@@" (-1 until the name has one).
int32_t GCGetDisposeSlotId();

// Switches.
inline bool GCIsEnabled() {
    return g_GC.enabled;
}
void GCSetEnabled(bool enabled);
inline void GCSetAutomatic(bool on) {
    g_GC.automatic = on;
}
// Applied at the end of the next marking.
inline void GCSetRequestedThreadMode(bool on) {
    g_GC.requestedThreadMode = on;
}
inline void GCSetHeadless(bool on) {
    g_GC.headless = on;
    if (on) g_GC.automatic = false;
}
// The marking time budget (negative values become 0).
void GCSetTargetFrameTime(int64_t micros);
int64_t GCGetTargetFrameTime();
// Microseconds spent by the collector thread's last pass.
int32_t GCGetCollectionTime();
