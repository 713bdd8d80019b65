// Event dispatch of the frame loop, as far as script code reaches it: the
// event now running (object, type, subtype), running an object's handler of
// an event (looked up the parent chain) on an instance, and the queue of
// finished asynchronous events.
//
// This is the object area's interface for events. The object module's event
// tables implement IEventTable; until they are installed (at start-up,
// Files/Run/Backends), the null back end of EventsNull.h serves: a handler
// table that set-up code (and tests) fill with Event_SetHandler. The
// asynchronous queue is dispatched by whoever calls DispatchAsyncEvents (the
// frame loop, once it exists). Main thread only.
#pragma once

#include "Files/Code/VVObject.h"

#include <cstdint>

// Event types used by the built-ins.
inline constexpr int32_t kEventTypeOther = 7;
// User event n is the Other event with this subtype + n.
inline constexpr int32_t kEventSubtypeUserBase = 10;
// Nesting limit of PerformEvent.
inline constexpr int32_t kMaxEventDepth = 32;

// The handler of the event now running: the object whose handler runs, the
// event type and subtype. -1 each while no event runs.
struct CurrentEventState {
    int32_t objectIndex = -1;
    int32_t type = -1;
    int32_t subtype = -1;
};
extern CurrentEventState g_CurrentEvent;

// The objects' event tables.
class IEventTable {
public:
    virtual ~IEventTable() = default;
    // The handler of (type, subtype) of the object itself, null when none.
    virtual EventFunction FindOwnHandler(int32_t objectIndex, int32_t type, int32_t subtype) = 0;
};

// The installed tables; the null back end while none is installed.
IEventTable& GetEventTable();
// Installs the tables (not owned; they must outlive their use); null goes
// back to the null back end.
void SetEventTable(IEventTable* table);

inline EventFunction Event_FindOwnHandler(int32_t objectIndex, int32_t type, int32_t subtype) {
    return GetEventTable().FindOwnHandler(objectIndex, type, subtype);
}

// Finds the handler of (type, subtype) of the object or, failing that, of its
// nearest ancestor that has one, and runs it with instance as self and other
// as other; the current event state names that object, type and subtype while
// it runs and is restored afterwards, also when the handler throws. True when
// a handler ran; false without running anything when instance is null or
// not an instance. Deeper nesting than kMaxEventDepth raises "PerformEvent
// recursion depth failure - check for infinite loops, check objects for
// parenting".
bool PerformEvent(CInstance* instance, CInstance* other, int32_t objectIndex, int32_t type, int32_t subtype);
// PerformEvent with the instance's own object; nothing for null or for an
// object that is not an instance. A script exception escaping the handler is
// handed to the unhandled-exception report.
void PerformEventOn(CInstance* instance, CInstance* other, int32_t type, int32_t subtype);

// Queues a finished asynchronous event of the type whose data is the ds_map
// with that handle index.
void CreateAsyncEvent(int32_t mapIndex, int32_t eventType);
int32_t AsyncEvent_PendingCount();
// Hands every queued event, oldest first, to the hook (may be null) and then
// destroys its map.
using AsyncEventHook = void (*)(int32_t eventType, int32_t mapIndex);
void DispatchAsyncEvents(AsyncEventHook hook);

// The events' part of the run state (Run/RunState.h), run before the data
// structures': the queued events are dropped (their maps destroyed), no
// event runs, and the null back end has no handlers. The installed tables
// stay (they are chosen at start-up).
void Events_ResetState();
