// Events: their display names (the numbers are in Events/EventNumbers.h),
// the dispatcher that runs an object's event on an instance, and the
// dispatch state it publishes (the event now running, the nesting depth, the
// pass stamp). The queue of asynchronous events is Events/AsyncRequests.h.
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
// This is the object area's interface for events. Main thread only.
#pragma once

#include "Events/EventNumbers.h"
#include "Objects/ObjectClass.h"
#include "Platform/RunStateRow.h"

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

// The events' part of the run state (Run/RunState.h), run before the data
// structures': the HTTP requests and the asynchronous request list are
// dropped (AsyncRequests_Reset), no event runs and none is current. The pass
// counter stays.
void Events_ResetState();
extern const RunStateRow kEventsRunState;
