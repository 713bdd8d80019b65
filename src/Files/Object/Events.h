// Events: their display names (the numbers are in EventNumbers.h), the
// dispatcher that runs an object's event on an instance, the dispatch state
// it publishes (the event now running, the nesting depth, the pass stamp),
// and the queue of finished asynchronous events.
//
// An event is a pair (type, subtype). The dispatcher looks the object up in
// the object table and the event up in its event map (which holds the
// inherited events too, so no parent walk happens here) and runs the event's
// code with the instance as self. Invariants:
// - dispatches nest at most kMaxEventNesting deep; the depth counter is
//   balanced on every way out, a thrown script exception included;
// - the current-event values are set for the duration of one dispatch and
//   put back when it ends (also when an exception passes through), so
//   outside any event they keep their values from before the outermost one;
// - DispatchStamp only grows; an instance takes its value at construction,
//   so an instance made during a pass carries a later stamp than the pass.
//
// This is the object area's interface for events. The asynchronous queue is
// dispatched by whoever calls DispatchAsyncEvents (the frame loop, once it
// exists). Main thread only, except the request list's producers
// (TakeAsyncRequestId, CreateAsyncEvent*, OpenAsyncRequest,
// CompleteAsyncRequest) and AsyncEvent_PendingCount, which any thread may
// call.
#pragma once

#include "Files/Object/EventNumbers.h"
#include "Files/Object/Object_Class.h"

#include <cstdint>

// Dispatches nest at most this deep; the next one fails.
inline constexpr int32_t kMaxEventNesting = 32;

// The event now running (read by event_type, event_number and event_object;
// event_inherited runs the parent's event of CurrentEventObject). Object is
// the owner of the running event, the timeline's index during a moment; -1
// each before any dispatch.
extern int32_t CurrentEventType;
extern int32_t CurrentEventSubtype;
extern int32_t CurrentEventObject;
// Sets the current-event values for a scope and puts the previous ones
// back, also when the event throws.
class CurrentEventScope {
public:
    CurrentEventScope(int32_t type, int32_t subtype, int32_t object)
        : m_type(CurrentEventType), m_subtype(CurrentEventSubtype), m_object(CurrentEventObject) {
        CurrentEventType = type;
        CurrentEventSubtype = subtype;
        CurrentEventObject = object;
    }
    ~CurrentEventScope() {
        CurrentEventType = m_type;
        CurrentEventSubtype = m_subtype;
        CurrentEventObject = m_object;
    }
    CurrentEventScope(const CurrentEventScope&) = delete;
    CurrentEventScope& operator=(const CurrentEventScope&) = delete;

private:
    int32_t m_type;
    int32_t m_subtype;
    int32_t m_object;
};

// The dispatches running inside each other; 0 when idle.
extern int32_t EventNestingDepth;
// The pass counter: 0 at start, taken and raised by every pass, never reset.
extern int64_t DispatchStamp;
// The ds_map the built-in variable event_data refers to while an event that
// carries data runs (a gesture event); -1 otherwise.
extern int32_t g_EventDataMap;

// One pass over instances: takes a new stamp at construction. An instance
// whose own stamp is later was made during the pass and does not receive
// its event.
class DispatchPass {
public:
    DispatchPass() : m_stamp(DispatchStamp++) {}
    int64_t Stamp() const { return m_stamp; }
    // Defined with the instance record (Instance.h): the passes' hot check.
    bool Skips(const CInstance* instance) const;

private:
    int64_t m_stamp;
};

// Runs the event (type, subtype) of the object on self with other. A self
// that is not an instance raises "Attempt to dispatch event on non-instance
// object" and runs nothing. Nothing runs without a running room; Clean Up
// does not run while a runtime error is pending; while a room change is
// pending only Create, Destroy, Alarm, Other and Pre-Create events run, and
// only for a persistent instance or in a persistent room. A missing object
// or event is no error. The 33rd nested dispatch raises "PerformEvent
// recursion depth failure - check for infinite loops, check objects for
// parenting". Script exceptions pass to the caller.
void PerformEvent(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type, int32_t subtype);
// PerformEvent with self's own object. Nothing for a null self or an object
// that is not an instance; a script exception escaping the event goes to
// the unhandled-exception report.
void PerformEventOn(CInstance* self, CInstance* other, int32_t type, int32_t subtype);
// PerformEventOn(self, self, type, subtype) with the event already looked
// up: event is what object's FindEvent(type, subtype) gave (null for none),
// for a pass that walks one object's instances and looks the event up once.
// A self whose object is no longer that object goes the whole way.
void PerformFoundEventOn(CInstance* self, const CObjectResource* object, CEvent* event, int32_t type,
                         int32_t subtype);
// The same with another instance as other.
void PerformFoundEventOn(CInstance* self, CInstance* other, const CObjectResource* object, CEvent* event,
                         int32_t type, int32_t subtype);
// The event for every alive instance of the running room's active list, each
// with itself as other; the next instance is taken before the event runs.
// Nothing while a room change is pending or without a running room. Script
// exceptions pass to the caller.
void PerformEventAll(int32_t type, int32_t subtype);
// The lookup, nesting count and current-event bookkeeping of PerformEvent
// without its instance, room and room-change checks.
void PerformEventDirect(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type,
                        int32_t subtype);
// Runs one moment of a timeline (nothing while a room change is pending, for
// a missing timeline or a moment without an event): its CEvent, or the
// script its event word names. The current event reads the timeline type,
// the moment's time and the timeline index; moments do not nest-count.
void PerformTimelineMoment(CInstance* self, CInstance* other, int32_t timelineIndex, int32_t momentIndex);

// The display name of an event, in a 512-byte buffer shared by every call
// (valid until the next one).
const char* GetEventName(int32_t type, int32_t subtype);
// The display name of a key code; formatted names live in a 64-byte buffer
// shared by every call.
const char* GetKeyName(int32_t key);

// The asynchronous request list. Every entry has an id from the one counter
// (TakeAsyncRequestId) that HTTP requests share, so no two requests or
// posted events ever carry the same id. An entry is either a finished event
// posted by CreateAsyncEvent*, or an open request (OpenAsyncRequest) that
// its owner marks done later, from any thread, by its id. Once per frame
// DispatchAsyncEvents (main thread) first calls the progress callback of
// every open request that has one, then hands every done entry, oldest
// first, to the hook: a posted event with its map, an open request with what
// its result callback gave. An entry made or finished during the dispatch
// (by an event's code, a progress or result callback) is handled in the
// same dispatch.

// The next request id (ids count up from 0); any thread.
int32_t TakeAsyncRequestId();
// The id the next request will get, without taking it; any thread.
int32_t PeekNextAsyncRequestId();
// The counter TakeAsyncRequestId takes ids from, as extension libraries
// read it (a 32-bit integer).
const int32_t* AsyncRequestCounterAddress();

// Queues a finished asynchronous event of the type whose data is the ds_map
// with that handle index (made by the caller, which hands it over). Any
// thread; events are dispatched in the order they were queued, the map is
// async_load during its event and destroyed right after it. The event's id.
int32_t CreateAsyncEvent(int32_t mapIndex, int32_t eventType);
// The same, with a second map (one the first names, such as a response's
// headers) destroyed right after the event too; -1 for none.
int32_t CreateAsyncEventWithMap(int32_t mapIndex, int32_t eventType, int32_t alsoDestroyedMap);
// The same with a buffer (by its table index) that is freed together with
// the map after the event; any thread.
int32_t CreateAsyncEventWithBuffer(int32_t mapIndex, int32_t bufferIndex, int32_t eventType);

// The owner's side of an open request; user is the owner's data.
struct AsyncRequestCallbacks {
    // Main thread, once, when the request is done: writes the ds_map to
    // publish as async_load (or leaves -1) and returns the Other-event
    // subtype to raise (below 60 raises nothing). The map is destroyed
    // after the event. May be null (no event).
    int32_t (*result)(int32_t id, void* user, int32_t* mapIndex) = nullptr;
    // Main thread, once per dispatch while the request is open (null for
    // none); it may complete the request, whose result then comes in the
    // same dispatch.
    void (*progress)(int32_t id, void* user) = nullptr;
    // Main thread, after the result (or when the list is dropped without
    // one): frees the owner's data. May be null.
    void (*release)(void* user) = nullptr;
};
// Lists an open request; its id. Any thread.
int32_t OpenAsyncRequest(const AsyncRequestCallbacks& callbacks, void* user);
// Marks the open request with this id done; any thread. False when no open
// request has the id (never made, already done or dispatched).
bool CompleteAsyncRequest(int32_t id);

// The entries listed: posted events and open requests not yet dispatched.
int32_t AsyncEvent_PendingCount();
// Runs the progress callbacks, then hands every done entry, oldest first,
// to the hook (may be null) and destroys its map.
using AsyncEventHook = void (*)(int32_t eventType, int32_t mapIndex);
void DispatchAsyncEvents(AsyncEventHook hook);

// The events' part of the run state (Run/RunState.h), run before the data
// structures': the queued events are dropped (their maps destroyed), open
// requests are dropped without their results (their owners' data released),
// no event runs and none is current. The pass counter and the request ids
// stay (an id is never given twice in a process).
void Events_ResetState();
