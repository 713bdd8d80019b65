// Collections at safe points of running code.
//
// The collector of GC.h collects once per frame. A run that allocates much
// within one frame is collected at safe points as well: once the objects
// made since the last finished collection pass a limit that grows with the
// live heap, the interpreter is asked to stop at its next safe point (a
// branch, where every value it holds lies in its stacks, argument frames and
// locals objects, never in a native temporary), and a collection runs there
// to completion with those as roots (GCCollectAtSafePoint).
//
// Everything here belongs to the main thread.
#pragma once

#include "Core/VVObject.h"

#include <cstddef>
#include <cstdint>

struct GCSafePointState {
    // Objects registered since the last finished collection, and the count
    // at which a collection at a safe point becomes due (0 before the first
    // registration).
    uint32_t allocated = 0;
    uint32_t limit = 0;
    // Collections finished at safe points (a count for tests and tools).
    uint32_t collections = 0;
    // A safe point inside a nested run passed the request over: no new one
    // is made until the nested runs end.
    bool deferred = false;
    // The limit after a collection: the live objects times the factor, and
    // never fewer than the floor. The environment variable
    // QUILLORIX_GC_STRESS=N (N > 0) makes the limit N whatever the heap: with
    // 1 every safe point after an allocation collects, which finds a value
    // the roots miss at once.
    uint32_t floor = 50000;
    float factor = 1.0f;
};

extern GCSafePointState g_GCSafePoint;

// Whether the allocations since the last collection have reached the limit.
inline bool GCSafePointIsDue() {
    return g_GCSafePoint.limit != 0 && g_GCSafePoint.allocated >= g_GCSafePoint.limit;
}

// Called by the registration of an object once the count passes the limit:
// the interpreter's request hook is called (it stops at its next safe point).
void GCSafePointDue();
// Set by the interpreter: asks the running code to stop at its next safe
// point (null: nothing runs that could stop).
using GCSafePointRequestHook = void (*)();
void GCSetSafePointRequestHook(GCSafePointRequestHook hook);

// A collection at a safe point of running code: the automatic collection's
// target, run to completion, with the given values and objects marked as
// roots besides the usual ones (every value the running code can still
// reach and no object reaches: its stack entries, arguments, locals, self
// and other), and the protection stack. Does nothing but postpone the next
// request (GCPostponeSafePoint) while the collector is off or not
// automatic, runs already (a dispose method), or its thread still frees what
// an earlier collection handed over. Returns whether it ran.
bool GCCollectAtSafePoint(const RValue* values, size_t valueCount, VVObjectBase* const* objects,
                          size_t objectCount);
// Counts the allocations towards the next request from 0 again (the
// interpreter could not collect at this safe point).
void GCPostponeSafePoint();
// The stress setting (QUILLORIX_GC_STRESS) is on.
bool GCSafePointStress();
// After every finished collection: the count starts again, the limit from
// the objects that live on.
void GCResetSafePointLimit();
