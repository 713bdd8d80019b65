#include "Core/GC.h"
#include "Core/Internal/GCSafePoint.h"

#include "Core/Exception.h"
#include "Core/Internal/GCThread.h"
#include "Core/Method.h"
#include "Core/Prototype.h"
#include "Core/RunState.h"
#include "Core/VVObjectKinds.h"
#include "Core/Variable.h"
#include "Platform/Clock.h"
#include "Platform/Console.h"
#include "Platform/Hash.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <utility>
#include <vector>

GCState g_GC;
GCTunables g_GCTunables;
GCSafePointState g_GCSafePoint;
GCRegistry g_GCRegistry;
GCGeneration g_GCGenerations[kGCGenerationCount];
VVObjectBase* g_pGlobalObject = nullptr;
GCObjectContainer* g_pRootContainer = nullptr;

namespace {

// The objects added to the root container while there was none.
std::vector<VVObjectBase*> g_pendingRoots;

// A script error raised by a dispose method: the first one waits until the
// outermost collector call has finished its work (every object it frees
// freed once, its counts up to date), then goes on to that call's caller,
// which reports it as it reports an error in an event. Later ones are
// dropped: the first ends the game.
std::optional<VVQXLException> g_disposeError;
int32_t g_collectorDepth = 0;

void CallDisposeMethod(VVObjectBase* object, const RValue* method) {
    try {
        InvokeMethod(object, nullptr, method, 0, nullptr);
    } catch (const VVQXLException& error) {
        if (!g_disposeError) g_disposeError = error;
    }
}

// Runs the work of a collector entry point; at the end of the outermost one
// a held dispose error is thrown on.
template <typename Work>
void RunCollectorEntry(Work work) {
    ++g_collectorDepth;
    try {
        work();
    } catch (...) {
        --g_collectorDepth;
        throw;
    }
    if (--g_collectorDepth > 0 || !g_disposeError) return;
    const VVQXLException error = *g_disposeError;
    g_disposeError.reset();
    throw error;
}

void CollectWork(int32_t target, bool finishNow);
void MarkAndSweepWork(int32_t g, int32_t counter, bool finishNow);
void CollectAllWork();
void FreeObjectWork(VVObjectBase* object, bool flag);
void RunDisposeCallsWork();

} // namespace

void GCCollect(int32_t target) {
    RunCollectorEntry([&] { CollectWork(target, false); });
}

void GCMarkAndSweep(int32_t g, int32_t counter, bool finishNow) {
    RunCollectorEntry([&] { MarkAndSweepWork(g, counter, finishNow); });
}

void GCCollectAll() {
    RunCollectorEntry([] { CollectAllWork(); });
}

void GCFreeObject(VVObjectBase* object, bool flag) {
    RunCollectorEntry([&] { FreeObjectWork(object, flag); });
}

void GCRunDisposeCalls() {
    RunCollectorEntry([] { RunDisposeCallsWork(); });
}

namespace {

int32_t g_newObjectGeneration = 0;

GCSafePointRequestHook g_safePointRequest = nullptr;

// The roots handed to the collection at a safe point under way (none
// outside one).
struct SafePointRoots {
    const RValue* values = nullptr;
    size_t valueCount = 0;
    VVObjectBase* const* objects = nullptr;
    size_t objectCount = 0;
    bool active = false;
};
SafePointRoots g_safePointRoots;

// QUILLORIX_GC_STRESS=N (N > 0): a collection at the first safe point after
// every N allocations, whatever the live heap; 0 when unset.
uint32_t ReadStressInterval() {
    const char* stress = std::getenv("QUILLORIX_GC_STRESS");
    const long interval = stress != nullptr ? std::atol(stress) : 0;
    return interval > 0 ? static_cast<uint32_t>(std::min<long>(interval, 1000000000L)) : 0;
}

uint32_t StressInterval() {
    static const uint32_t interval = ReadStressInterval();
    return interval;
}

uint32_t SafePointFloor() {
    const uint32_t stress = StressInterval();
    return stress != 0 ? stress : std::max<uint32_t>(g_GCSafePoint.floor, 1);
}

} // namespace

// Under the stress setting the limit is the stress interval alone.
void GCResetSafePointLimit() {
    g_GCSafePoint.allocated = 0;
    g_GCSafePoint.deferred = false;
    const uint32_t floor = SafePointFloor();
    if (StressInterval() != 0) {
        g_GCSafePoint.limit = floor;
        return;
    }
    const double scaled =
        static_cast<double>(g_GCRegistry.m_liveCount) * static_cast<double>(g_GCSafePoint.factor);
    g_GCSafePoint.limit = scaled > floor ? static_cast<uint32_t>(std::min(scaled, 2.0e9)) : floor;
}

namespace {

// The values are marked as values anywhere are. The objects (locals objects,
// self and other, the protection stack) are marked whatever their generation:
// the interpreter stores into a locals object without the write barrier, so
// a locals object that an earlier collection promoted may hold younger
// objects that no remembered set names.
void MarkSafePointRoots() {
    if (!g_safePointRoots.active) return;
    for (size_t i = 0; i < g_safePointRoots.valueCount; ++i)
        GCMarkValue(&g_safePointRoots.values[i], nullptr);
    for (size_t i = 0; i < g_safePointRoots.objectCount; ++i) {
        VVObjectBase* object = g_safePointRoots.objects[i];
        if (object != nullptr && object->m_registryIndex >= 0) GCMarkObject(object, true, nullptr);
    }
    for (int32_t i = 0; i < g_GC.rootDepth; ++i) {
        VVObjectBase* object = g_GC.rootStack[i];
        if (object != nullptr && object->m_registryIndex >= 0) GCMarkObject(object, true, nullptr);
    }
}
// Slot id of "dispose", the method GCFreeObject calls on plain structs; -1
// while the name has none (then no struct has such a property), -2 until
// looked up (again at every sweep).
constexpr int32_t kDisposeSlotUnknown = -2;
int32_t g_disposeNameSlot = kDisposeSlotUnknown;

// Remembered sets are made on first use.
ObjectSet& RememberedSet(GCGeneration& generation) {
    if (generation.m_remembered == nullptr) {
        generation.m_remembered = static_cast<ObjectSet*>(MEMORY_ALLOC(sizeof(ObjectSet)));
        new (generation.m_remembered) ObjectSet();
        generation.m_remembered->Init(16);
    }
    return *generation.m_remembered;
}

// Empties a remembered set, keeping its capacity.
void EmptyRememberedSet(GCGeneration& generation) {
    if (generation.m_remembered == nullptr) return;
    generation.m_remembered->Clear();
}

// The nearest get callback from an object along its prototype chain.
GetPropertyCallback NearestGetCallback(VVObjectBase* object) {
    for (; object != nullptr; object = object->m_prototype)
        if (object->m_getOwnProperty != nullptr) return object->m_getOwnProperty;
    return nullptr;
}

// Whether a get callback other than the common ones (GetOwnPropertyByName,
// and ArgumentsGet, which reads a name that is not a number as it does) sits
// on the object's prototype chain: without a slot id for a name, only such a
// callback can answer for it.
inline bool HasOtherGetCallbacks(const VVObjectBase* object) {
    for (; object != nullptr; object = object->m_prototype) {
        const GetPropertyCallback callback = object->m_getOwnProperty;
        if (callback != nullptr && callback != GetOwnPropertyByName && callback != ArgumentsGet) return true;
    }
    return false;
}

// "dispose" read through the prototype chain, as GetPropertyFromPrototypeChain
// does, with the common get callbacks answered by slot id (the arguments
// object's reads a name that is not a number as the common one does), so a
// name without a slot id is not given one.
void ReadDisposeMember(VVObjectBase* object, RValue* out) {
    out->v64 = 0;
    out->flags = 0;
    out->kind = VALUE_UNSET;
    if (g_disposeNameSlot == kDisposeSlotUnknown) g_disposeNameSlot = FindVariableSlot("dispose");
    // No map holds a name without a slot id.
    if (g_disposeNameSlot < 0 && !HasOtherGetCallbacks(object)) return;
    for (VVObjectBase* current = object; current != nullptr; current = current->m_prototype) {
        GetPropertyCallback callback = NearestGetCallback(current);
        if (callback == nullptr) return;
        if (callback == GetOwnPropertyByName || callback == ArgumentsGet) {
            if (g_disposeNameSlot < 0) continue;
            const RValue* cell = current->FindSlot(g_disposeNameSlot);
            if (cell != nullptr && cell->kind != VALUE_UNSET) {
                std::memcpy(static_cast<void*>(out), cell, sizeof(RValue));
                return;
            }
        } else {
            callback(current, out, "dispose");
            if (out->kind != VALUE_UNSET) return;
        }
    }
}

void ResizeBitset(bool clearAll) {
    const int32_t words = (g_GCRegistry.m_capacity + 31) / 32;
    if (words > g_GC.bitWords) {
        // A collection under way cannot raise: running out here ends the run.
        MEMORY_GROW_OR_EXIT(g_GC.bits, static_cast<uint64_t>(words) * sizeof(uint32_t));
        std::memset(g_GC.bits + g_GC.bitWords, 0,
                    static_cast<size_t>(words - g_GC.bitWords) * sizeof(uint32_t));
        g_GC.bitWords = words;
    }
    if (clearAll && g_GC.bits != nullptr)
        std::memset(g_GC.bits, 0, static_cast<size_t>(g_GC.bitWords) * sizeof(uint32_t));
}

// Marks one object entry of the mark stack. Classes whose kind fixes them are
// marked without a virtual dispatch.
inline void MarkEntryObject(VVObjectBase* object, uint32_t* bits, int bitCount) {
    switch (object->m_kind) {
    case OBJECT_KIND_ARRAY:
        static_cast<GCArrayThing*>(object)->MarkArray(bits, bitCount);
        break;
    default:
        object->GCMarkNow(bits, bitCount);
        break;
    }
}

constexpr int32_t kPrefetchDistance = 16;
constexpr int32_t kPrefetchStage = 8;

// Drains the mark stack, entries queued meanwhile included. Returns false
// when the time budget ran out first (the rest stays queued).
bool DrainMarkStack(bool finishNow, int32_t minimumWork, int64_t deadline) {
    uint32_t* bits = g_GC.bits;
    const int bitCount = g_GC.bitWords * 32;
    const int32_t checkInterval = g_GCTunables.clockCheckInterval > 0 ? g_GCTunables.clockCheckInterval : 1;
    int32_t drained = 0;
    // Entries are taken from the top: the objects queued last were touched
    // last and are still in the cache. The object a few entries below is
    // fetched while this one is marked.
    g_GC.markAtOnce = finishNow;
    while (g_GC.markCount > g_GC.markResume) {
        const int32_t top = g_GC.markCount - 1;
        const GCMarkEntry* stack = g_GC.markStack;
        if (top - kPrefetchDistance >= g_GC.markResume) {
            // The record's first 128 bytes: all marking reads of an object
            // (and the cells of a plain object's first two properties).
            const char* ahead = static_cast<const char*>(stack[top - kPrefetchDistance].pointer);
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + 64);
        }
        const GCMarkEntry entry = stack[top];
        g_GC.markCount = top;
        VVObjectBase* object = static_cast<VVObjectBase*>(entry.pointer);
        switch (entry.type) {
        case GC_MARK_VALUE:
            GCMarkValue(static_cast<const RValue*>(entry.pointer), nullptr);
            break;
        case GC_MARK_REACHED:
            // Queued without the tests of GCMarkObject; the marking makes the
            // generation test, and a marked object is passed over.
            if (!GCIsMarked(object)) MarkEntryObject(object, bits, bitCount);
            break;
        default:
            if (entry.forced != 0) g_GC.forced = true;
            MarkEntryObject(object, bits, bitCount);
            object->m_flags &= ~OBJECT_FLAG_QUEUED;
            break;
        }
        ++drained;
        if (!finishNow && drained >= minimumWork && drained % checkInterval == 0 && Timing_Time() > deadline)
            return false;
    }
    g_GC.markCount = 0;
    g_GC.markResume = 0;
    return true;
}

void ShrinkRememberedSet(GCGeneration& generation) {
    ObjectSet* set = generation.m_remembered;
    if (set == nullptr) return;
    const int32_t capacity = set->GetCapacity();
    const int32_t count = set->GetCount();
    if (capacity <= 16 || 16 * count >= capacity) return;
    int32_t wanted = static_cast<int32_t>(count * g_GCTunables.shrinkFactor);
    if (wanted < 16) wanted = 16;
    const int32_t newCapacity = static_cast<int32_t>(NextPowerOfTwo(static_cast<uint32_t>(wanted)));
    if (capacity < newCapacity) return;
    ObjectSet fresh;
    fresh.Init(newCapacity);
    for (const ObjectSet::Entry& entry : *set)
        fresh.Insert(entry.key, entry.value);
    *set = std::move(fresh);
}

// Picks the next automatic target from the record of generation g, which a
// collection just finished.
void ChooseNextTarget(int32_t g) {
    GCGeneration& generation = g_GCGenerations[g];
    const GCTunables& tune = g_GCTunables;
    const int32_t m = generation.m_marked;
    const int32_t f = generation.m_freed;
    const int64_t t = generation.m_time;
    const int32_t baseline = generation.m_baselineMarked - generation.m_baselineFreed;
    bool escalate = false;
    if (m <= tune.smallMarkedCount && t <= tune.smallTimeMicros) {
        escalate = false;
    } else if (baseline > 0 && static_cast<double>(m - f) / baseline > tune.growthRatio) {
        escalate = true;
    } else {
        bool decided = false;
        if (g < 3 && m > 0) {
            float& s = generation.m_survivalFactor;
            if (s == 0.0f) {
                escalate = true;
                decided = true;
            } else if (s > 0.0f) {
                const float r = static_cast<float>(f) / static_cast<float>(m);
                if (r < tune.freedRatioLimit && r / s < tune.survivalRatioLimit) {
                    s *= tune.survivalGrowth;
                    escalate = true;
                    decided = true;
                } else {
                    s *= tune.survivalGrowth;
                }
            }
        }
        if (!decided && (g == 1 || g == 2)) {
            const int64_t youngerTime = g_GCGenerations[g - 1].m_time;
            if (youngerTime > 0 && static_cast<double>(t) / static_cast<double>(youngerTime) > tune.timeRatio)
                escalate = true;
        }
    }
    if (!escalate) {
        g_GC.nextTarget = 0;
        return;
    }
    g_GC.nextTarget = g + 1;
    if (g_GC.nextTarget >= 4) {
        g_GC.nextTarget = 3;
        g_GCGenerations[3].m_baselineMarked = g_GCGenerations[3].m_marked;
    }
}

// Objects found dead by a sweep that frees on the main thread. The walk
// prepares each (PrepareDying) and lists it; they are freed after the walk,
// so that nothing dying reads another dying object after it is gone: the
// holders last, since array values anywhere release into records that the
// holders own.
VVObjectBase** g_dying = nullptr;
int32_t g_dyingCount = 0;
int32_t g_dyingCapacity = 0;

void AddDying(VVObjectBase* object) {
    if (g_dyingCount == g_dyingCapacity) {
        const int32_t capacity = g_dyingCapacity == 0 ? 64 : g_dyingCapacity * 2;
        MEMORY_GROW_OR_EXIT(g_dying, static_cast<uint64_t>(capacity) * sizeof(void*));
        g_dyingCapacity = capacity;
    }
    g_dying[g_dyingCount++] = object;
}

// Calls a plain struct's "dispose" method, when it has one.
void CallDisposeMember(VVObjectBase* object) {
    if (object->m_kind != OBJECT_KIND_STRUCT || object->m_slots != nullptr) return;
    RValue method;
    ReadDisposeMember(object, &method);
    if ((method.kind & KIND_MASK) == VALUE_OBJECT && JS_IsCallable(&method))
        CallDisposeMethod(object, &method);
}

void FreeObjectNow(VVObjectBase* object, bool flag, bool callDispose);

// The flag the sweep frees with: pooled objects keep a small property map for
// their next use, which spares two allocations per reused struct.
constexpr bool kKeepSmallMaps = true;

// Fetches what freeing the objects ahead (below) in the dying list reads, in
// stages so that no stage waits: the record's first 128 bytes (with a plain
// object's first two cells); then, for a map in a block of its own, the map
// record; then that map's buckets. Always inlined: the compiler counts
// prefetches as free of effects, so it would drop the call of a function made
// of nothing else.
[[gnu::always_inline]] inline void PrefetchDying(int32_t i) {
    if (i - 3 * kPrefetchStage >= 0) {
        const char* object = reinterpret_cast<const char*>(g_dying[i - 3 * kPrefetchStage]);
        __builtin_prefetch(object);
        __builtin_prefetch(object + 64);
    }
    if (i - 2 * kPrefetchStage >= 0) {
        const VVObjectBase* object = g_dying[i - 2 * kPrefetchStage];
        if (object->m_propertyMap != nullptr && !object->HasOwnPropertyStore())
            __builtin_prefetch(object->m_propertyMap);
    }
    if (i - kPrefetchStage >= 0) {
        const VVObjectBase* object = g_dying[i - kPrefetchStage];
        if (object->m_propertyMap != nullptr && !object->HasOwnPropertyStore()) {
            const char* entries = reinterpret_cast<const char*>(object->m_propertyMap->GetEntries());
            __builtin_prefetch(entries);
            __builtin_prefetch(entries + 64);
        }
    }
}

// Before anything is freed: the dispose call of a plain struct (whose
// prototype chain may be dying too) and the release of a holder's items. A
// dispose that reads a dying array finds it empty, never freed. Dispose calls
// may allocate, never free.
inline void PrepareDying(VVObjectBase* object) {
    if (object->m_kind == OBJECT_KIND_ARRAY)
        static_cast<GCArrayThing*>(object)->ReleaseItems();
    else
        CallDisposeMember(object);
}

void FreeDying() {
    // Freed objects are not read again: the holders move to the end first.
    // The list is walked from its end, where the objects listed last are
    // still in the cache.
    int32_t holders = g_dyingCount;
    for (int32_t i = g_dyingCount - 1; i >= 0; --i) {
        PrefetchDying(i);
        VVObjectBase* object = g_dying[i];
        if (object->m_kind == OBJECT_KIND_ARRAY)
            g_dying[--holders] = object;
        else
            FreeObjectNow(object, kKeepSmallMaps, false);
    }
    for (int32_t i = holders; i < g_dyingCount; ++i)
        FreeObjectNow(g_dying[i], false, false);
    g_dyingCount = 0;
}

// Whether compaction leaves the 32 registry entries from n (a multiple of
// 32) as they are: all marked (so all present, and the entries in front of
// them, already compacted, leave no gap) and of one generation that the
// collection does not promote.
bool DenseRunStays(int32_t n, int32_t low, int32_t high, int32_t target) {
    // A set bit names a present entry unless an index was released with its
    // bit set in this marking; only then are the entries read.
    if (n < low || n + 32 > high || g_GC.bits[n >> 5] != 0xFFFFFFFFu) return false;
    const uint8_t* generations = g_GCRegistry.m_generations + n;
    const uint8_t generation = generations[0];
    if (generation < target - 1) return false;
    // Eight generations per word.
    const uint64_t same = uint64_t{generation} * 0x0101010101010101u;
    uint64_t differ = 0;
    for (int32_t k = 0; k < 32; k += 8) {
        uint64_t word;
        std::memcpy(&word, generations + k, sizeof word);
        differ |= word ^ same;
    }
    if (differ != 0) return false;
    if (g_GC.releasedMarked == 0) return true;
    VVObjectBase* const* entries = g_GCRegistry.m_entries + n;
    for (int32_t k = 0; k < 32; ++k)
        if (entries[k] == nullptr) return false;
    return true;
}

// Waits for the collector thread and runs what waits on the main thread.
void FlushCollectorThread() {
    if (!g_GC.threadMode) return;
    GCWaitForThread();
    GCRunDisposeCalls();
    GCReleaseFreeList();
}

} // namespace

// ---------------------------------------------------------------------------
// Registry.

void GCRegistry::Init(int32_t capacity) {
    Free();
    m_entries =
        static_cast<VVObjectBase**>(MEMORY_ALLOC_ZERO(static_cast<uint64_t>(capacity) * sizeof(void*)));
    m_generations = static_cast<uint8_t*>(MEMORY_ALLOC_ZERO(static_cast<uint64_t>(capacity)));
    m_freeRanges = static_cast<int32_t*>(MEMORY_ALLOC(static_cast<uint64_t>(capacity) * 2 * sizeof(int32_t)));
    m_capacity = capacity;
    m_liveCount = 0;
    m_searchHint = 0;
    m_freeRanges[0] = 0;
    m_freeRanges[1] = capacity - 1;
    m_freeRangeLength = 2;
    m_freeRangeCapacity = capacity * 2;
}

void GCRegistry::Free() {
    if (m_entries != nullptr) MEMORY_FREE(m_entries);
    if (m_generations != nullptr) MEMORY_FREE(m_generations);
    m_generations = nullptr;
    if (m_freeRanges != nullptr) MEMORY_FREE(m_freeRanges);
    m_entries = nullptr;
    m_freeRanges = nullptr;
    m_capacity = 0;
    m_liveCount = 0;
    m_searchHint = 0;
    m_freeRangeLength = 0;
    m_freeRangeCapacity = 0;
}

void GCRegistry::PushFreeRange(int32_t first, int32_t last) {
    if (m_freeRangeLength + 2 > m_freeRangeCapacity) {
        const int32_t capacity = m_freeRangeCapacity < 2 ? 16 : m_freeRangeCapacity * 2;
        MEMORY_GROW_OR_EXIT(m_freeRanges, static_cast<uint64_t>(capacity) * sizeof(int32_t));
        m_freeRangeCapacity = capacity;
    }
    m_freeRanges[m_freeRangeLength++] = first;
    m_freeRanges[m_freeRangeLength++] = last;
}

void GCRegistry::MakeRoom() {
    if (m_entries == nullptr) Init(kInitialCapacity);
    const int32_t reserved = ReservedRange();
    const int32_t oldCapacity = m_capacity;
    const int32_t newCapacity =
        std::max(((oldCapacity + reserved) * 3) / 2, m_liveCount + reserved + 2 * kHeadroom);
    // Each table keeps its old contents (and stays valid) when its growth
    // fails; the capacity changes only once all three have grown.
    const uint64_t entryBytes = static_cast<uint64_t>(newCapacity) * sizeof(void*);
    uint64_t failed = 0;
    if (void* entries = MEMORY_REALLOC(m_entries, entryBytes))
        m_entries = static_cast<VVObjectBase**>(entries);
    else
        failed = entryBytes;
    if (failed == 0) {
        if (void* generations = MEMORY_REALLOC(m_generations, static_cast<uint64_t>(newCapacity)))
            m_generations = static_cast<uint8_t*>(generations);
        else
            failed = static_cast<uint64_t>(newCapacity);
    }
    if (failed == 0 && m_freeRangeLength + 2 > m_freeRangeCapacity) {
        const int32_t capacity = m_freeRangeCapacity < 2 ? 16 : m_freeRangeCapacity * 2;
        const uint64_t rangeBytes = static_cast<uint64_t>(capacity) * sizeof(int32_t);
        if (void* ranges = MEMORY_REALLOC(m_freeRanges, rangeBytes)) {
            m_freeRanges = static_cast<int32_t*>(ranges);
            m_freeRangeCapacity = capacity;
        } else {
            failed = rangeBytes;
        }
    }
    if (failed != 0) {
        m_headroom /= 2;
        MemoryManager_ReportOutOfMemory(failed);
        throw std::bad_alloc();
    }
    // The new indices go under the free ranges there are, so that the free
    // indices below the old capacity are handed out first (the table grew
    // before it was full): the live objects stay dense at the bottom.
    std::memmove(m_freeRanges + 2, m_freeRanges, static_cast<size_t>(m_freeRangeLength) * sizeof(int32_t));
    m_freeRanges[0] = oldCapacity;
    m_freeRanges[1] = newCapacity - 1;
    m_freeRangeLength += 2;
    m_capacity = newCapacity;
    m_headroom = kHeadroom;
}

void GCRegistry::Grow(int32_t reserved) {
    const int32_t oldCapacity = m_capacity;
    const int32_t newCapacity = ((oldCapacity + reserved) * 3) / 2;
    // A full registry grows while an object is being made or a sweep
    // releases entries, where no error can be raised: running out ends the
    // run (MakeRoom keeps the table from filling while memory lasts).
    MEMORY_GROW_OR_EXIT(m_entries, static_cast<uint64_t>(newCapacity) * sizeof(void*));
    MEMORY_GROW_OR_EXIT(m_generations, static_cast<uint64_t>(newCapacity));
    // The free ranges grow as pairs are pushed (PushFreeRange); adjacent
    // released indices share a pair, so they seldom need the room of one pair
    // per index.
    m_capacity = newCapacity;
    PushFreeRange(oldCapacity, newCapacity - 1);
}

int32_t GCRegistry::Add(VVObjectBase* object) {
    if (!IsMainThread())
        GCReportOffMainThread(
            "You are allocating a struct/array on a thread - this can also be caused by putting an "
            "object\\array into a data structure (i.e. a ds_map) on a thread");
    if (m_entries == nullptr) Init(kInitialCapacity);
    int32_t low = 0;
    int32_t high = 0;
    if (g_GC.markingState == 1 && g_GC.low < g_GC.high) {
        low = g_GC.low;
        high = g_GC.high;
    }
    const int32_t reserved = high - low;
    if (m_liveCount >= m_capacity - reserved) Grow(reserved);

    int32_t index = -1;
    while (m_freeRangeLength >= 2) {
        int32_t* pair = &m_freeRanges[m_freeRangeLength - 2];
        const int32_t candidate = pair[0];
        if (candidate + 1 > pair[1])
            m_freeRangeLength -= 2;
        else
            pair[0] = candidate + 1;
        if ((candidate < low || candidate >= high) && candidate >= 0 && candidate < m_capacity &&
            m_entries[candidate] == nullptr) {
            index = candidate;
            break;
        }
    }
    if (index < 0) {
        const int32_t hint = m_searchHint < m_capacity ? m_searchHint : 0;
        const int32_t end1 = m_capacity < low ? m_capacity : low;
        for (int32_t i = hint; i < end1; ++i)
            if (m_entries[i] == nullptr) {
                index = i;
                break;
            }
        if (index < 0) {
            const int32_t start = hint > high ? hint : high;
            const int32_t positions = m_capacity + low - start;
            for (int32_t k = 0, i = start; k < positions; ++k) {
                if (i >= m_capacity) i = 0;
                if (m_entries[i] == nullptr) {
                    index = i;
                    break;
                }
                ++i;
            }
        }
        if (index < 0) {
            const int32_t end3 = m_capacity < hint ? m_capacity : hint;
            for (int32_t i = high; i < end3; ++i)
                if (m_entries[i] == nullptr) {
                    index = i;
                    break;
                }
        }
        if (index < 0) {
            // Cannot happen while the live count is below the capacity less
            // the reserved range; grow rather than fail.
            const int32_t oldCapacity = m_capacity;
            Grow(reserved);
            index = oldCapacity;
        }
    }
    m_entries[index] = object;
    ++m_liveCount;
    m_searchHint = index;
    return index;
}

void GCRegistry::Release(int32_t index) {
    if (index < 0 || index >= m_capacity) return;
    if (g_GC.markingState == 1 && index < g_GC.bitWords * 32) {
        uint32_t& word = g_GC.bits[index >> 5];
        const uint32_t bit = 1u << (index & 31);
        if ((word & bit) != 0) {
            // An object that takes the index later in this marking is not
            // marked; where marks are stamps, the bit stays but is counted.
            if (g_GC.bitMarks)
                word &= ~bit;
            else
                ++g_GC.releasedMarked;
        }
    }
    ReleaseUnmarked(index);
}

void GCRegistry::ReleaseUnmarked(int32_t index) {
    if (index < 0 || index >= m_capacity) return;
    m_entries[index] = nullptr;
    // The pair {index, index} on top of {index + 1, last} hands out the same
    // indices in the same order as {index, last}, which takes no room (the
    // sweep releases indices from the top of its range down).
    if (m_freeRangeLength >= 2 && m_freeRanges[m_freeRangeLength - 2] == index + 1)
        m_freeRanges[m_freeRangeLength - 2] = index;
    else
        PushFreeRange(index, index);
    if (index < m_searchHint) m_searchHint = index;
    --m_liveCount;
}

// ---------------------------------------------------------------------------
// Generations.

void GCGeneration::Remember(VVObjectBase* object) {
    if (object == nullptr) return;
    object->m_flags |= OBJECT_FLAG_REMEMBERED;
    RememberedSet(*this).Insert(object, object);
}

void GCGeneration::RemoveObject(VVObjectBase* object) {
    if (object == nullptr || m_remembered == nullptr) return;
    m_remembered->Delete(object);
}

void GCGeneration::AddExtraRoot(VVObjectBase* object) {
    if (m_extraRootCount == m_extraRootCapacity) {
        const int32_t capacity = m_extraRootCapacity == 0 ? 1 : m_extraRootCapacity * 2;
        MEMORY_GROW_OR_EXIT(m_extraRoots, static_cast<uint64_t>(capacity) * sizeof(void*));
        m_extraRootCapacity = capacity;
    }
    m_extraRoots[m_extraRootCount++] = object;
}

int32_t GetNewObjectGeneration() {
    return g_newObjectGeneration;
}
void SetNewObjectGeneration(int32_t generation) {
    g_newObjectGeneration = generation;
}

void GCRegisterObject(VVObjectBase* object) {
    if (++g_GCSafePoint.allocated >= g_GCSafePoint.limit) [[unlikely]]
        GCSafePointDue();
    object->m_registryIndex = g_GCRegistry.AddFast(object);
    object->m_creationStamp = g_GC.cycle;
    object->m_generation = g_newObjectGeneration;
    g_GCRegistry.m_generations[object->m_registryIndex] = static_cast<uint8_t>(g_newObjectGeneration);
    if (g_GC.enabled) g_GCGenerations[object->m_generation].WidenIndexRange(object->m_registryIndex);
}

void GCForgetObject(VVObjectBase* object) {
    if (object == nullptr) return;
    for (int32_t k = 0; k <= object->m_generation && k < kGCGenerationCount; ++k)
        g_GCGenerations[k].RemoveObject(object);
}

// ---------------------------------------------------------------------------
// Barrier and stacks.

void GCReportOffMainThread(const char* text) {
    CheckMainThread(text);
    assert(!"collector state touched off the main thread");
}

void GCWriteBarrierSlow(VVObjectBase* owner, VVObjectBase* child) {
    const int32_t low = g_GC.low;
    const int32_t high = g_GC.high;
    auto markable = [&](const VVObjectBase* object) {
        const int32_t index = object->m_registryIndex;
        return index >= low && index < high && !GCIsMarked(object) && object->m_generation <= g_GC.target;
    };
    bool queued = false;
    if (g_GC.markingActive && markable(child)) {
        const int32_t ownerIndex = owner->m_registryIndex;
        if (GCIsMarked(owner) || ownerIndex < low || ownerIndex >= high) {
            GCMarkObject(child, false, owner);
            queued = true;
        }
    }
    const int32_t childGeneration = child->m_generation;
    const int32_t ownerGeneration = owner->m_generation;
    if (childGeneration < ownerGeneration) {
        g_GCGenerations[childGeneration].Remember(child);
        if (g_GC.markingActive && !queued && markable(child)) GCMarkObject(child, false, owner);
        for (int32_t k = childGeneration + 1; k < ownerGeneration; ++k)
            g_GCGenerations[k].Remember(owner);
    }
}

void GCGrowMarkStack() {
    const int32_t capacity = g_GC.markCapacity == 0 ? 1 : g_GC.markCapacity * 2;
    MEMORY_GROW_OR_EXIT(g_GC.markStack, static_cast<uint64_t>(capacity) * sizeof(GCMarkEntry));
    g_GC.markCapacity = capacity;
}

void GCGrowRootStack() {
    const int32_t capacity = g_GC.rootCapacity == 0 ? 1 : g_GC.rootCapacity * 2;
    MEMORY_GROW_OR_EXIT(g_GC.rootStack, static_cast<uint64_t>(capacity) * sizeof(void*));
    g_GC.rootCapacity = capacity;
}

// ---------------------------------------------------------------------------
// Collections.

namespace {

// target -1 is the automatic collection (of the frame, or at a safe point
// with finishNow: it then runs to completion, a marking under way included).
void CollectWork(int32_t target, bool finishNow) {
    g_GC.finished = false;
    if (!g_GC.enabled) return;
    if (!g_GC.automatic && !g_GC.collectRequested) return;
    if (target > 4) return;
    if (g_GC.collectRequested || target >= 0) {
        g_GC.markingState = 0;
        g_GC.markingActive = false;
        g_GC.bitMarks = false;
        finishNow = true;
    }
    g_GC.collectRequested = false;
    if (g_GC.markingState == 0) {
        if (target >= 0) {
            g_GC.nextTarget = target;
        } else {
            int32_t t = g_GC.oldestTouched + 1;
            if (t > 3) t = 3;
            if (g_GC.nextTarget <= t) g_GC.nextTarget = t;
            g_GC.oldestTouched = -1;
        }
        for (int32_t k = 0; k < g_GC.nextTarget; ++k)
            ShrinkRememberedSet(g_GCGenerations[k]);
    }
    GCMarkAndSweep(g_GC.nextTarget, g_GC.collectionCounter, finishNow);
    if (g_GC.markingState == 1) return;
    if (g_GC.markingState == 2) {
        g_GC.lastCollectedTarget = g_GC.nextTarget;
        g_GC.markingState = 0;
        ++g_GC.collectionCounter;
        return;
    }
    const int32_t g = g_GC.nextTarget;
    g_GC.lastCollectedTarget = g;
    ChooseNextTarget(g);
    ++g_GC.collectionCounter;
}

} // namespace

namespace {

// One step of the collection numbered counter over generations 0..g. A step
// may end early and the next call goes on where it stopped (markingState: 0
// none under way, 1 marking, 2 ended by dispose calls). In order:
//  1. Start (state 0): a new mark cycle over the registry's index range of
//     generations 0..g; what the mark stack still queued is unflagged, and
//     the members of generation g's remembered set (older objects pointing
//     into it) are queued, their oldest age noted.
//  2. Roots: the pending roots and, with a room, the runner's service
//     instances join the generation's extra roots and are marked.
//  3. Mark: the mark stack is drained within the mark budget, doing at least
//     the work the growth of the live count asks for; unless finishNow, an
//     unfinished drain (or a pass the collector's thread has not done) ends
//     the step. With the thread, its pass is waited for, the dispose calls
//     it queued run, its free list is released and what they marked is
//     drained. From here on marks are only read, through the bitset.
//  4. Dispose: once the game has started, each unmarked object of the
//     collected generations whose "@@Dispose@@" method was not called yet
//     has it called; if any was, the step ends in state 2 and the objects
//     stay until a later collection frees them without a second call.
//  5. Sweep, from the top of the range down (the objects made last first),
//     of the unmarked objects of generations <= g: each leaves the
//     remembered sets, then is handed to the collector's thread, put on the
//     dying list and freed after the walk (when a "dispose" slot exists or
//     its kind is not pooled), or freed at once; the walk stops once it has
//     seen as many objects as were live at the start.
//  6. Remembered-set shift: the sets of generations 0..g-2 move one up, as
//     their survivors are promoted.
//  7. Compaction and promotion, when the range is sparse (more than twice as
//     many slots as marked objects) or g > 1: survivors move down into the
//     free slots (dense runs of 32 stay), those of generations below g-1 go
//     one generation up, each generation's index range is rebuilt and the
//     registry's free range is all above the last survivor.
//  8. Statistics for choosing the next target (freed, marked, survival
//     factor, oldest age, time); the collection is finished.
void MarkAndSweepWork(int32_t g, int32_t counter, bool finishNow) {
    if (!g_GC.enabled) {
        g_GC.finished = true;
        return;
    }
    if (g_GC.markingState == 0 && (g > 4 || g < 0)) return;
    GCRegistry& registry = g_GCRegistry;
    if (registry.m_entries == nullptr) registry.Init(GCRegistry::kInitialCapacity);
    const int32_t liveAtStart = registry.m_liveCount;
    const bool starting = g_GC.markingState == 0;
    ResizeBitset(starting);

    if (starting) {
        ++g_GC.cycle;
        g_GC.target = g;
        g_GCGenerations[g].m_time = 0;
        int32_t low = 0x7FFFFFFF;
        int32_t high = -1;
        for (int32_t k = 0; k <= g; ++k) {
            if (g_GCGenerations[k].m_lowest < low) low = g_GCGenerations[k].m_lowest;
            if (g_GCGenerations[k].m_highest > high) high = g_GCGenerations[k].m_highest;
        }
        ++high;
        if (low >= high) low = high = 0;
        g_GC.low = low;
        g_GC.high = high;
        for (int32_t i = g_GC.markResume; i < g_GC.markCount; ++i) {
            const GCMarkEntry& entry = g_GC.markStack[i];
            if (entry.type != GC_MARK_VALUE)
                static_cast<VVObjectBase*>(entry.pointer)->m_flags &= ~OBJECT_FLAG_QUEUED;
        }
        g_GC.markCount = 0;
        g_GC.markResume = 0;
        g_GC.markingState = 1;
        g_GC.markingActive = true;
        g_GC.bitMarks = finishNow;
        g_GC.markedCount = 0;
        g_GC.releasedMarked = 0;
        g_GC.markGenerationLimit = g;
        g_GC.cycleMaxAge = 0;
        const uint32_t cycle = g_GC.cycle;
        if (g_GCGenerations[g].m_remembered != nullptr) {
            for (const ObjectSet::Entry& entry : *g_GCGenerations[g].m_remembered) {
                VVObjectBase* member = entry.key;
                if (member == nullptr) continue;
                if (member->m_generation == g) {
                    const int32_t age = static_cast<int32_t>(cycle - member->m_creationStamp);
                    if (age > g_GC.cycleMaxAge) g_GC.cycleMaxAge = age;
                }
                if ((member->m_flags & OBJECT_FLAG_QUEUED) != 0 || GCIsMarked(member)) continue;
                member->m_flags |= OBJECT_FLAG_QUEUED;
                GCPushMarkEntry(member, GC_MARK_OBJECT, true);
            }
        }
    }
    const int32_t target = g_GC.target;
    GCGeneration& generation = g_GCGenerations[target];
    const int64_t start = Timing_Time();
    const int64_t deadline = start + g_GCTunables.markBudgetMicros;

    // Runner service instances, and the objects waiting for the root
    // container.
    generation.m_extraRootCount = 0;
    for (VVObjectBase* object : g_pendingRoots) {
        generation.AddExtraRoot(object);
        GCMarkObject(object, true, nullptr);
    }
    if (Run_Room != nullptr) {
        VVObjectBase* services[] = {g_pLayerScriptInstance, g_pCameraScriptInstance, g_pDebugWatchInstance};
        for (VVObjectBase* instance : services) {
            if (instance == nullptr) continue;
            generation.AddExtraRoot(instance);
            GCMarkObject(instance, true, nullptr);
        }
    }

    // At a safe point: what the running code holds, and the protection stack.
    MarkSafePointRoots();

    // Minimum work before the clock is read, from the allocation rate.
    int32_t minimumWork = 0;
    const int32_t live = registry.m_liveCount;
    if (g_GC.previousLiveCount >= 0) {
        const int32_t grown = live > g_GC.previousLiveCount ? live - g_GC.previousLiveCount : 0;
        g_GC.workEstimate =
            static_cast<float>(grown) * g_GCTunables.allocationFactor * g_GCTunables.estimateBlend +
            (1.0f - g_GCTunables.estimateBlend) * g_GC.workEstimate;
        minimumWork = static_cast<int32_t>(g_GC.workEstimate);
    }
    g_GC.previousLiveCount = live;

    if (!DrainMarkStack(finishNow, minimumWork, deadline)) {
        generation.m_time += Timing_Time() - start;
        return;
    }

    if (g_GC.threadMode) {
        // Without a running thread the wait below does the pass itself.
        if (!finishNow && GCThreadRunning() && GCThreadPassPending()) {
            generation.m_time += Timing_Time() - start;
            return;
        }
        GCWaitForThread();
        GCRunDisposeCalls();
        GCReleaseFreeList();
        // Dispose calls may have stored objects; finish what they queued.
        DrainMarkStack(true, 0, 0);
    }
    g_GC.markingActive = false;
    // From here on marks are only read, through the bitset.
    g_GC.bitMarks = false;
    g_GC.threadMode = g_GC.requestedThreadMode;
    g_GC.markGenerationLimit = 5;

    const int32_t low = g_GC.low;
    const int32_t high = g_GC.high;
    const uint32_t* bits = g_GC.bits;

    // Dispose pass. Dispose methods are found only after the game started,
    // in the "@@Dispose@@" property; without that name nothing can have one.
    if (g_GC.disposeSlotId < 0) g_GC.disposeSlotId = FindVariableSlot("@@Dispose@@");
    bool disposed = false;
    const bool disposable = Run_IsGameStarted() && g_GC.disposeSlotId >= 0;
    for (int32_t i = low; disposable && i < high; ++i) {
        if ((bits[i >> 5] >> (i & 31)) & 1u) continue;
        VVObjectBase* object = registry.m_entries[i];
        if (object == nullptr || object->m_generation > target) continue;
        if ((object->m_flags & OBJECT_FLAG_DISPOSE_CALLED) != 0) continue;
        RValue* method = object->FindDisposeMethod();
        if (method == nullptr || method->kind == VALUE_UNSET) continue;
        CallDisposeMethod(object, method);
        object->m_flags |= OBJECT_FLAG_DISPOSE_CALLED;
        disposed = true;
    }
    if (disposed) {
        g_GC.markingState = 2;
        g_GC.low = g_GC.high = 0;
        return;
    }

    // Sweep, from the top of the range down: the objects made last, still in
    // the cache, come first, and the pools hand out the ones freed last
    // first. Freeing on the main thread frees each dead object as it is found,
    // its "dispose" method (GCFreeObject) called just before. When the name
    // "dispose" has a slot id, a dead struct may have such a method, which
    // may read other dead objects: then every call is made first and the
    // objects are freed after the walk (the dying list). Objects that are
    // deleted rather than pooled are always freed after the walk: a prototype
    // chain read for "dispose" may pass through them, and values anywhere
    // release into the records that array holders own.
    const bool handOver = g_GC.threadMode && !finishNow;
    g_disposeNameSlot = FindVariableSlot("dispose");
    const bool careful = !handOver && g_disposeNameSlot >= 0;
    generation.m_freed = 0;
    int32_t visited = 0;
    int32_t setBits = 0;
    const VVObjectBase* commonChain = nullptr;
    for (int32_t word = (high - 1) >> 5; low < high && word >= (low >> 5); --word) {
        const uint32_t bitsWord = bits[word];
        const int32_t base = word * 32;
        const int32_t first = base > low ? base : low;
        const int32_t last = base + 32 < high ? base + 32 : high;
        if (bitsWord == 0xFFFFFFFFu && first == base && last == base + 32) {
            visited += 32;
            setBits += 32;
        } else {
            for (int32_t i = last - 1; i >= first; --i) {
                // Only the objects the sweep frees are read: fetch those a
                // few indices ahead, the lines freeing reads (the record and
                // a plain object's cells).
                const int32_t ahead = i - kPrefetchDistance;
                if (ahead >= low && ((bits[ahead >> 5] >> (ahead & 31)) & 1u) == 0 &&
                    registry.m_generations[ahead] <= target) {
                    const char* fetch = reinterpret_cast<const char*>(registry.m_entries[ahead]);
                    if (fetch != nullptr) {
                        __builtin_prefetch(fetch);
                        __builtin_prefetch(fetch + 64);
                    }
                }
                if ((bitsWord >> (i & 31)) & 1u) {
                    ++visited;
                    ++setBits;
                    continue;
                }
                VVObjectBase* object = registry.m_entries[i];
                if (object == nullptr) continue;
                ++visited;
                // The registry's copy of the generation: live objects of older
                // generations are not read at all. (The object's own field
                // decides for the rest.)
                if (registry.m_generations[i] > target || object->m_generation > target) continue;
                if (object->m_registryIndex != i) {
                    DebugConsole->Output("Entry in wrong slot - entry = %d, actual = %d\n",
                                         object->m_registryIndex, i);
                    object->m_registryIndex = i;
                }
                if ((object->m_flags & OBJECT_FLAG_REMEMBERED) != 0)
                    for (int32_t k = 0; k <= target; ++k)
                        g_GCGenerations[k].RemoveObject(object);
                if (handOver) {
                    object->ClearWeakRefs();
                    registry.ReleaseUnmarked(i);
                    object->m_registryIndex = -1;
                    GCHandOverAppend(object);
                } else if (careful || !IsPooledObjectKind(object->m_kind)) {
                    PrepareDying(object);
                    AddDying(object);
                } else {
                    // Without a slot id for "dispose" only a get callback of
                    // another kind can find one. A pooled object stays valid
                    // memory once freed, so the prototype chains that later
                    // dispose reads walk may pass through it. Dead structs
                    // mostly share a prototype: one found to carry only the
                    // common callbacks on its chain is not walked again until
                    // a dispose call (script code) may have changed a chain.
                    const GetPropertyCallback own = object->m_getOwnProperty;
                    const bool commonOwn =
                        own == nullptr || own == GetOwnPropertyByName || own == ArgumentsGet;
                    if (!commonOwn || object->m_prototype != commonChain || commonChain == nullptr) {
                        if (HasOtherGetCallbacks(object)) {
                            CallDisposeMember(object);
                            commonChain = nullptr;
                        } else {
                            commonChain = object->m_prototype;
                        }
                    }
                    FreeObjectNow(object, kKeepSmallMaps, false);
                }
                ++generation.m_freed;
            }
        }
        if (visited >= liveAtStart) break;
    }
    FreeDying();
    if (handOver) GCPublishHandOver();

    // Remembered-set shift.
    for (int32_t k = target - 2; k >= 0; --k) {
        GCGeneration& from = g_GCGenerations[k];
        if (from.m_remembered == nullptr || from.m_remembered->GetCount() == 0) continue;
        for (const ObjectSet::Entry& entry : *from.m_remembered)
            g_GCGenerations[k + 1].Remember(entry.key);
        EmptyRememberedSet(from);
    }

    // Compaction and promotion.
    if ((setBits > 0 && low<high&& static_cast<double>(high - low) / setBits> 2.0) || target > 1) {
        int32_t first = 0x7FFFFFFF;
        int32_t last = -1;
        for (int32_t k = 0; k <= target; ++k) {
            GCGeneration& gen = g_GCGenerations[k];
            if (gen.m_lowest < first) first = gen.m_lowest;
            if (gen.m_highest > last) last = gen.m_highest;
            gen.m_lowest = 0x7FFFFFFF;
            gen.m_highest = -1;
        }
        if (first <= last) {
            if (last >= registry.m_capacity) last = registry.m_capacity - 1;
            VVObjectBase** entries = registry.m_entries;
            uint8_t* generations = registry.m_generations;
            int32_t cursor = first - 1;
            for (int32_t n = first; n <= last; ++n) {
                if ((n & 31) == 0 && cursor == n - 1 && n + 31 <= last &&
                    DenseRunStays(n, low, high, target)) {
                    // 32 marked objects with no gap before them and none to
                    // promote: each stays where it is.
                    const int32_t runGeneration = generations[n];
                    g_GCGenerations[runGeneration].WidenIndexRange(n);
                    g_GCGenerations[runGeneration].WidenIndexRange(n + 31);
                    cursor = n + 31;
                    n += 31;
                    continue;
                }
                VVObjectBase* object = entries[n];
                if (object == nullptr) continue;
                int32_t objectGeneration = generations[n];
                assert(objectGeneration == object->m_generation);
                if (objectGeneration < target - 1) {
                    ++objectGeneration;
                    object->m_generation = objectGeneration;
                }
                int32_t free = cursor + 1;
                while (free < n && entries[free] != nullptr)
                    ++free;
                if (free < n) {
                    entries[free] = object;
                    entries[n] = nullptr;
                    object->m_registryIndex = free;
                    cursor = free;
                } else {
                    cursor = n;
                }
                generations[cursor] = static_cast<uint8_t>(objectGeneration);
                g_GCGenerations[objectGeneration].WidenIndexRange(cursor);
            }
            registry.m_freeRangeLength = 0;
            registry.PushFreeRange(cursor > 0 ? cursor : 0, registry.m_capacity - 1);
        }
    }

    // Statistics.
    const int32_t marked = g_GC.markedCount;
    if (generation.m_lastCollection == -1) {
        generation.m_baselineFreed = generation.m_freed;
        generation.m_baselineMarked = marked;
        generation.m_referenceGeneration = target;
    } else if (generation.m_lastCollection + 1 < counter) {
        generation.m_referenceGeneration = target;
        for (int32_t k = target + 1; k < kGCGenerationCount; ++k) {
            if (g_GCGenerations[k].m_lastCollection <= generation.m_lastCollection) continue;
            generation.m_baselineMarked = marked;
            generation.m_survivalFactor = marked < 1 ? g_GCTunables.initialSurvivalFactor
                                                     : static_cast<float>(generation.m_freed) / marked;
            generation.m_previousMaxAge = generation.m_maxAge;
            generation.m_referenceGeneration = k;
        }
    }
    generation.m_maxAge = g_GC.cycleMaxAge;
    generation.m_lastCollection = counter;
    generation.m_marked = marked;
    generation.m_time += Timing_Time() - start;

    g_GC.finished = true;
    g_GC.markingState = 0;
    g_GC.low = g_GC.high = 0;
    GCResetSafePointLimit();
}

} // namespace

namespace {

void CollectAllWork() {
    if (!g_GC.enabled || g_GC.headless) return;
    const bool automatic = g_GC.automatic;
    g_GC.automatic = true;
    GCCollect(4);
    FlushCollectorThread();
    g_GC.automatic = automatic;
}

} // namespace

void GCResetGenerations() {
    if (!g_GC.enabled) return;
    FlushCollectorThread();
    g_GC.nextTarget = 0;
    g_GC.collectionCounter = 0;
    for (GCGeneration& generation : g_GCGenerations) {
        generation.m_extraRootCount = 0;
        EmptyRememberedSet(generation);
        generation.m_lowest = 0x7FFFFFFF;
        generation.m_highest = -1;
        generation.m_baselineMarked = 0;
        generation.m_marked = 0;
        generation.m_survivalFactor = g_GCTunables.initialSurvivalFactor;
        generation.m_previousMaxAge = 0;
        generation.m_maxAge = 0;
        generation.m_referenceGeneration = 0;
    }
}

void GCDropGlobalRoots() {
    if (!g_GC.enabled) return;
    FlushCollectorThread();
    if (g_pGlobalObject != nullptr) GCForgetObject(g_pGlobalObject);
    g_pGlobalObject = nullptr;
    g_pRootContainer = nullptr;
    g_pendingRoots.clear();
    g_pObjectPrototype = nullptr;
    g_pFunctionPrototype = nullptr;
    g_pGlobalScope = nullptr;
    g_LengthSlotId = -1;
    ++g_DeclaredLengthGeneration;
    // The shared struct and method prototypes live only through the root
    // container, which is now collectable; they are made again on next use.
    ForgetStructPrototype();
    ForgetMethodPrototype();
    ForgetInstancePrototype();
    ForgetClassPrototypes();
    // The caches of static structs and of unbound methods hold objects that
    // lived only through the root container as well.
    ForgetStaticStructCache();
    ForgetMethodCache();
}

void GCSetRootContainer(GCObjectContainer* container) {
    g_pRootContainer = container;
    if (container == nullptr) return;
    for (VVObjectBase* object : g_pendingRoots) {
        container->m_pMembers->Insert(object, object);
        GCWriteBarrier(container, object);
    }
    g_pendingRoots.clear();
}

void GCHoldPendingRoot(VVObjectBase* object) {
    if (object == nullptr) return;
    for (const VVObjectBase* pending : g_pendingRoots)
        if (pending == object) return;
    g_pendingRoots.push_back(object);
}

void GCReleasePendingRoot(VVObjectBase* object) {
    for (size_t i = 0; i < g_pendingRoots.size(); ++i) {
        if (g_pendingRoots[i] != object) continue;
        g_pendingRoots.erase(g_pendingRoots.begin() + static_cast<std::ptrdiff_t>(i));
        return;
    }
}

int32_t GCPendingRootCount() {
    return static_cast<int32_t>(g_pendingRoots.size());
}

void GCResetRunState() {
    g_GC.enabled = true;
    g_GC.automatic = true;
    g_GC.collectRequested = false;
    g_GC.requestedThreadMode = true;
    g_GCTunables = GCTunables{};
    // Slot ids looked up in the variable tables, which were emptied before.
    g_GC.disposeSlotId = -1;
    ForgetWeakRefSlotId();
    GCDropGlobalRoots();
    GCCollectAll();
    // Collecting everything frees the runner's service instances too (they
    // are rooted only while a room runs): nothing may keep pointing at them.
    g_pLayerScriptInstance = nullptr;
    g_pCameraScriptInstance = nullptr;
    g_pDebugWatchInstance = nullptr;
    GCResetGenerations();
    g_newObjectGeneration = 0;
}

namespace {

// The object registry at the process entry: 128 free entries, the free list
// holding the one range 0 .. 127. A restart keeps the registry.
void InitRegistry() {
    if (g_GCRegistry.m_entries == nullptr) g_GCRegistry.Init(GCRegistry::kInitialCapacity);
}

} // namespace

const RunStateRow kCollectorRunState{"collector", &InitRegistry, &GCResetRunState};

namespace {

void FreeObjectWork(VVObjectBase* object, bool flag) {
    g_disposeNameSlot = kDisposeSlotUnknown;
    // Freed outside a sweep, a remembered object must not stay in a set.
    if ((object->m_flags & OBJECT_FLAG_REMEMBERED) != 0) GCForgetObject(object);
    FreeObjectNow(object, flag, true);
}

} // namespace

namespace {

void FreeObjectNow(VVObjectBase* object, bool flag, bool callDispose) {
    // Outside a sweep (callDispose) the object may hold a mark; what a sweep
    // frees holds none, and its index is released without a look at the bits.
    const int32_t kind = object->m_kind;
    const int32_t index = object->m_registryIndex;
    if (kind == OBJECT_KIND_SCRIPTREF) {
        if (index >= 0) callDispose ? g_GCRegistry.Release(index) : g_GCRegistry.ReleaseUnmarked(index);
        object->m_registryIndex = -1;
        object->ClearWeakRefs();
        delete object;
        return;
    }
    if (index >= 0) {
        if (callDispose)
            g_GCRegistry.Release(index);
        else
            g_GCRegistry.ReleaseUnmarked(index);
        object->m_registryIndex = -1;
        object->m_generation = 0;
    }
    if (callDispose) CallDisposeMember(object);
    object->m_class = nullptr;
    object->m_prototype = nullptr;
    object->m_flags = OBJECT_FLAG_EXTENSIBLE;
    if (!IsPooledObjectKind(kind)) {
        object->Free(flag);
        return;
    }
    object->Free(flag);
    PushObjectPool(object);
}

} // namespace

void GCAddPendingDispose(VVObjectBase* object) {
    if (object == nullptr) return;
    if (g_GC.disposeCount == g_GC.disposeCapacity) {
        const int32_t capacity = g_GC.disposeCapacity == 0 ? 1 : g_GC.disposeCapacity * 2;
        MEMORY_GROW_OR_EXIT(g_GC.disposeQueue, static_cast<uint64_t>(capacity) * sizeof(void*));
        g_GC.disposeCapacity = capacity;
    }
    g_GC.disposeQueue[g_GC.disposeCount++] = object;
}

namespace {

void RunDisposeCallsWork() {
    // Calls may queue more; those run in this call too.
    for (int32_t i = 0; i < g_GC.disposeCount; ++i) {
        VVObjectBase* object = g_GC.disposeQueue[i];
        RValue method;
        GetPropertyFromPrototypeChain(object, &method, "dispose");
        CallDisposeMethod(object, &method);
        object->m_flags |= OBJECT_FLAG_DISPOSE_CALLED;
    }
    g_GC.disposeCount = 0;
}

} // namespace

void GCRequestCollection() {
    g_GC.collectRequested = true;
    g_GC.nextTarget = 3;
}

void GCSetSafePointRequestHook(GCSafePointRequestHook hook) {
    g_safePointRequest = hook;
}

void GCSafePointDue() {
    if (g_GCSafePoint.limit == 0) {
        // The first registration: the limit starts at the floor.
        g_GCSafePoint.limit = SafePointFloor();
        return;
    }
    if (g_GCSafePoint.deferred) return;
    if (g_safePointRequest != nullptr && g_GC.enabled && g_GC.automatic)
        g_safePointRequest();
    else
        GCPostponeSafePoint();
}

bool GCSafePointStress() {
    return StressInterval() != 0;
}

void GCPostponeSafePoint() {
    g_GCSafePoint.allocated = 0;
}

bool GCCollectAtSafePoint(const RValue* values, size_t valueCount, VVObjectBase* const* objects,
                          size_t objectCount) {
    // While the collector's thread frees what an earlier collection handed
    // over, a collection here would wait for it: the next request comes
    // after as many allocations again.
    const bool threadBusy = g_GC.threadMode && GCThreadRunning() && GCThreadPassPending();
    if (!g_GC.enabled || !g_GC.automatic || g_collectorDepth > 0 || g_safePointRoots.active || threadBusy) {
        GCPostponeSafePoint();
        return false;
    }
    g_safePointRoots = {values, valueCount, objects, objectCount, true};
    struct Clear {
        ~Clear() { g_safePointRoots = SafePointRoots{}; }
    } clear;
    const int32_t counter = g_GC.collectionCounter;
    RunCollectorEntry([] { CollectWork(-1, true); });
    if (g_GC.collectionCounter != counter) ++g_GCSafePoint.collections;
    // A collection ended by dispose calls finishes at the next request.
    if (g_GCSafePoint.allocated >= g_GCSafePoint.limit) GCPostponeSafePoint();
    return true;
}

int32_t GCGetDisposeSlotId() {
    if (g_GC.disposeSlotId < 0) g_GC.disposeSlotId = FindVariableSlot("@@Dispose@@");
    return g_GC.disposeSlotId;
}

void GCSetEnabled(bool enabled) {
    g_GC.enabled = enabled;
}

void GCSetTargetFrameTime(int64_t micros) {
    g_GCTunables.markBudgetMicros = micros < 0 ? 0 : micros;
}
int64_t GCGetTargetFrameTime() {
    return g_GCTunables.markBudgetMicros;
}
