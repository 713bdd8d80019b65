// "GC Thread": frees the objects an automatic sweep found dead while the main
// thread runs the next frame.
//
// Strings and arrays held by those objects are not released on the thread
// but queued; the main thread releases them (GCReleaseFreeList) while no pass
// is pending. Recycled objects and property cells pass through lists private
// to the thread and are spliced back into the main pools the same way. The
// two threads meet through two counters, passes requested and passes done,
// written with release and read with acquire ordering.
#pragma once

#include "Core/GC.h"
#include "Core/VVObject.h"

#include <atomic>
#include <cstdint>

class GCArrayThing;

// What the collector thread hands back to the main thread.
struct GCDeferralList {
    // Cells returned during the pass, linked through their first field.
    RValue* cellHead = nullptr;
    RValue* cellTail = nullptr;
    int64_t cellCount = 0;
    // Values whose payload the main thread must release; the parallel byte is
    // 1 when the value is a pool cell to return after the release.
    RValue** releaseQueue = nullptr;
    uint8_t* releaseIsCell = nullptr;
    int32_t releaseCapacity = 0;
    int32_t releaseCount = 0;
    // Array holders to delete in the thread's next pass.
    GCArrayThing** holders = nullptr;
    int32_t holderCapacity = 0;
    int32_t holderCount = 0;

    void PushCell(RValue* cell);
    void QueueRelease(RValue* value, bool isCell);
    void QueueHolder(GCArrayThing* holder);
};

extern GCDeferralList g_GCDeferralList;

// Starts the thread once (when none exists).
void StartGCThread();
// Stops and joins the thread (shutdown); a pending pass is finished first.
void StopGCThread();
bool GCThreadRunning();

// The hand-over list filled by the sweep.
void GCHandOverAppend(VVObjectBase* object);
int32_t GCHandOverCount();
// Publishes the hand-over list for a pass when it or the holder queue is not
// empty; otherwise the collection time becomes 0.
void GCPublishHandOver();
// True while a published pass is not done yet.
bool GCThreadPassPending();
// Waits until no pass is pending. Without a running thread the pending pass
// is done here, on the calling thread.
void GCWaitForThread();

// The main-thread release step (no pass may be pending).
void GCReleaseFreeList();

// The recycled objects of one kind, pushed at the head by the thread.
struct GCRecycleList {
    VVObjectBase* head = nullptr;
    VVObjectBase* tail = nullptr;
};
void GCThreadRecycle(VVObjectBase* object);

// Pacing of the thread's loop, as pure computations.
// The deadline of an iteration started at `now`: frame time = 1,000,000 / fps
// (fps below 2 counts as 1); span = now - previousStart while a pass is
// pending, else the frame time; now + min(span, frame time, 40,000).
int64_t GCThreadDeadline(int64_t now, int64_t previousStart, bool passPending, double fps);
// The smoothed sleep: unset (-1) gives 0; above 70 % of the remaining time it
// drops to that; otherwise it moves 2 % of the way towards the remaining time.
// Never negative.
int64_t GCThreadNextSleep(int64_t previous, int64_t remaining);
