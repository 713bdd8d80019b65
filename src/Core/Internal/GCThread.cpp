/*
 * Runs the collector thread and the exchange of work with the main thread. The main thread appends
 * dead objects to the hand-over list and publishes it by raising the requested counter; RunPass
 * frees them and raises the done counter. While the counters differ, the lists belong to the pass.
 * Once they are equal, GCReleaseFreeList splices recycled objects and cells into the pools,
 * releases queued payloads and clears the lists for the next sweep.
 */
#include "Core/Internal/GCThread.h"

#include "Core/GC.h"
#include "Core/RunState.h"
#include "Core/VVObjectKinds.h"
#include "Core/ValueArray.h"
#include "Platform/Clock.h"
#include "Platform/Console.h"
#include "Platform/Thread.h"

#include <sched.h>

GCDeferralList g_GCDeferralList;

namespace {

// Null when no collector thread exists; GCWaitForThread then runs a pending pass on the calling
// thread.
CThread* g_thread = nullptr;

// The hand-over list: written by the main thread while no pass is pending,
// read by the collector thread during a pass.
VVObjectBase** g_handOver = nullptr;
int32_t g_handOverCount = 0;
int32_t g_handOverCapacity = 0;
// The number of hand-over entries the pending pass covers. A plain integer suffices, because it is
// written before the release on g_passesRequested and read after the matching acquire.
int32_t g_published = 0;

// A pass is pending while done < requested. The main thread raises
// requested (release) after publishing; the thread raises done (release)
// after its last write of the pass.
std::atomic<int32_t> g_passesRequested{0};
std::atomic<int32_t> g_passesDone{0};
// The duration of the last pass run by the thread; relaxed ordering suffices because no other data
// depends on it.
std::atomic<int32_t> g_collectionTime{0};

// Thread-private recycling lists, spliced into the pools by GCReleaseFreeList.
GCRecycleList g_recycle[OBJECT_KIND_COUNT];

// Doubles the capacity from 1 (1, 2, 4, 8), with the byte size computed in 64 bits.
template <typename T>
void GrowArray(T*& items, int32_t& capacity) {
    const int32_t newCapacity = capacity == 0 ? 1 : capacity * 2;
    // On the collector's thread no error can be raised.
    MEMORY_GROW_OR_EXIT(items, static_cast<uint64_t>(newCapacity) * sizeof(T));
    capacity = newCapacity;
}

// One pass: deletes the array holders queued by the previous pass, then
// frees the published objects.
void RunPass() {
    // Holders go first: those queued by the pass before have had their values released by
    // GCReleaseFreeList in between, and the queue must be empty before freeing objects queues new
    // ones.
    GCDeferralList& list = g_GCDeferralList;
    for (int32_t i = list.holderCount - 1; i >= 0; --i) {
        GCArrayThing* holder = list.holders[i];
        if (holder == nullptr) {
            DebugConsole->Output("NULL array found in free list\n");
            continue;
        }
        if (holder->m_pArray == nullptr) DebugConsole->Output("Array in free list is malformed\n");
        delete holder;
    }
    list.holderCount = 0;
    const int32_t count = g_published;
    for (int32_t i = 0; i < count; ++i)
        VVObjectBase::FreeAndRecycle(g_handOver[i], true, &list); // pooled objects keep small maps
    // Must stay the last step: after this increment the main thread may read and change the lists.
    g_passesDone.fetch_add(1, std::memory_order_release);
}

bool PassPending() {
    return g_passesDone.load(std::memory_order_acquire) < g_passesRequested.load(std::memory_order_acquire);
}

int64_t GCThreadProc(void* argument) {
    CThread* thread = static_cast<CThread*>(argument);
    bool first = true;
    int64_t previousStart = 0;
    int64_t sleep = -1;
    // Each turn runs a pending pass, then sleeps for part of the time left until the deadline. The
    // first turn has no previous start to measure from, so it goes straight to the second without
    // sleeping.
    while (!thread->IsStopRequested()) {
        const int64_t now = Timing_Time();
        const bool pending = PassPending();
        int64_t deadline = 0;
        if (!first) deadline = GCThreadDeadline(now, previousStart, pending, g_GameClock.GetFPS());
        previousStart = now;
        if (pending) {
            RunPass();
            g_collectionTime.store(static_cast<int32_t>(Timing_Time() - now), std::memory_order_relaxed);
        }
        if (first) {
            first = false;
            continue;
        }
        sleep = GCThreadNextSleep(sleep, deadline - Timing_Time());
        Timing_SleepThunk(sleep, false);
    }
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Deferral list (collector thread during a pass, main thread in the release
// step).

void GCDeferralList::PushCell(RValue* cell) {
    // The first cell pushed becomes the tail, so the whole chain can later be spliced in one step.
    cell->ptr = cellHead;
    cellHead = cell;
    if (cellTail == nullptr) cellTail = cell;
    ++cellCount;
}

void GCDeferralList::QueueRelease(RValue* value, bool isCell) {
    if (releaseCount == releaseCapacity) {
        const int32_t capacity = releaseCapacity == 0 ? 1 : releaseCapacity * 2;
        MEMORY_GROW_OR_EXIT(releaseQueue, static_cast<uint64_t>(capacity) * sizeof(RValue*));
        MEMORY_GROW_OR_EXIT(releaseIsCell, static_cast<uint64_t>(capacity));
        // The capacity is raised after both parallel arrays have grown, so it holds for each of
        // them.
        releaseCapacity = capacity;
    }
    releaseQueue[releaseCount] = value;
    releaseIsCell[releaseCount] = isCell ? 1 : 0;
    ++releaseCount;
}

void GCDeferralList::QueueHolder(GCArrayThing* holder) {
    if (holderCount == holderCapacity) GrowArray(holders, holderCapacity);
    holders[holderCount++] = holder;
}

// ---------------------------------------------------------------------------
// The thread.

void StartGCThread() {
    if (g_thread != nullptr || !g_GC.enabled) return;
    g_thread = new CThread();
    if (!g_thread->Start(&GCThreadProc, nullptr, "GC Thread", CThread::kNormal)) {
        // After a failed start g_thread is null again, so passes run on the calling thread.
        DebugConsole->Output("GC Thread could not be started\n");
        delete g_thread;
        g_thread = nullptr;
    }
}

void StopGCThread() {
    if (g_thread == nullptr) return;
    // The wait comes before the stop request, because the thread tests for the stop at the top of
    // its loop and could leave with a pass undone.
    GCWaitForThread();
    g_thread->RequestStop();
    g_thread->Join();
    delete g_thread;
    g_thread = nullptr;
    // What the last pass queued: values first (they may live in the item
    // blocks of queued holders), then the holders themselves.
    GCReleaseFreeList();
    if (g_GCDeferralList.holderCount > 0) {
        // An extra pass with no objects deletes the remaining holders; raising the requested
        // counter first keeps both counters equal afterwards.
        g_published = 0;
        g_passesRequested.fetch_add(1, std::memory_order_release);
        RunPass();
    }
}

bool GCThreadRunning() {
    return g_thread != nullptr;
}

void GCThreadRecycle(VVObjectBase* object) {
    GCRecycleList& list = g_recycle[object->m_kind];
    object->m_pNextPool = list.head;
    object->m_pPrevPool = nullptr;
    list.head = object;
    if (list.tail == nullptr) list.tail = object;
}

void GCHandOverAppend(VVObjectBase* object) {
    if (g_handOverCount == g_handOverCapacity) GrowArray(g_handOver, g_handOverCapacity);
    g_handOver[g_handOverCount++] = object;
}

int32_t GCHandOverCount() {
    return g_handOverCount;
}

void GCPublishHandOver() {
    if (g_handOverCount > 0 || g_GCDeferralList.holderCount > 0) {
        g_published = g_handOverCount;
        g_passesRequested.fetch_add(1, std::memory_order_release);
    } else {
        g_collectionTime.store(0, std::memory_order_relaxed);
    }
}

bool GCThreadPassPending() {
    return PassPending();
}

void GCWaitForThread() {
    while (PassPending()) {
        if (g_thread == nullptr) {
            RunPass();
            continue;
        }
        sched_yield();
    }
}

int32_t GCGetCollectionTime() {
    return g_collectionTime.load(std::memory_order_relaxed);
}

void GCReleaseFreeList() {
    GCWaitForThread();
    for (int32_t kind = 0; kind < OBJECT_KIND_COUNT; ++kind) {
        GCRecycleList& list = g_recycle[kind];
        if (list.head == nullptr) continue;
        SpliceObjectPool(kind, list.head, list.tail);
        list.head = nullptr;
        list.tail = nullptr;
    }
    GCDeferralList& list = g_GCDeferralList;
    for (int32_t i = list.releaseCount - 1; i >= 0; --i) {
        RValue* value = list.releaseQueue[i];
        const uint32_t kind = value->kind & KIND_MASK;
        // A string is released through its value; an array's count is lowered only in
        // copy-on-write mode. The value is then reset to unset before its cell can go back to the
        // pool.
        if (kind == VALUE_STRING) {
            value->Release();
        } else if (kind == VALUE_ARRAY) {
            if (ArrayCopyOnWrite && value->pArray != nullptr) --value->pArray->refCount;
        } else {
            DebugConsole->Output("Invalid rval found in decref list\n");
        }
        value->v64 = 0;
        value->flags = 0;
        value->kind = VALUE_UNSET;
        if (list.releaseIsCell[i] != 0) ReleaseValueSlot(value, &list);
    }
    // The chain is read after the loop, since ReleaseValueSlot was given the same list.
    SpliceValueSlotChain(list.cellHead, list.cellTail, list.cellCount);
    g_handOverCount = 0;
    g_published = 0;
    list.cellHead = nullptr;
    list.cellTail = nullptr;
    list.cellCount = 0;
    list.releaseCount = 0;
}

// ---------------------------------------------------------------------------
// Pacing.

int64_t GCThreadDeadline(int64_t now, int64_t previousStart, bool passPending, double fps) {
    // At 60 fps the frame time is 16,666; with a pass pending and the last start 5,000 ago, the
    // deadline is now + 5,000. At 20 fps the frame time of 50,000 is capped to 40,000.
    if (fps < 2.0) fps = 1.0;
    const int64_t frameTime = static_cast<int64_t>(1000000.0 / fps);
    const int64_t span = passPending ? now - previousStart : frameTime;
    int64_t ahead = span < frameTime ? span : frameTime;
    if (ahead > 40000) ahead = 40000;
    return now + ahead;
}

int64_t GCThreadNextSleep(int64_t previous, int64_t remaining) {
    int64_t sleep;
    // With 10,000 remaining, a previous sleep of 9,000 drops to 7,000, while one of 1,000 grows by
    // 2 % of 9,000 to 1,180. A deadline already past gives 0.
    if (previous < 0) {
        sleep = 0;
    } else if (static_cast<double>(previous) > static_cast<double>(remaining) * 0.7) {
        sleep = static_cast<int64_t>(static_cast<double>(remaining) * 0.7);
    } else {
        sleep = previous + static_cast<int64_t>(static_cast<double>(remaining - previous) * 0.02);
    }
    return sleep < 0 ? 0 : sleep;
}
