/*
 * Runs an object's event on an instance and queues finished asynchronous events for a later drain.
 * PerformEventOn takes the object from the instance and reports script exceptions; PerformEvent
 * finds the handler on the object or its nearest ancestor and calls it inside an EventScope, which
 * maintains g_CurrentEvent and g_eventDepth. CreateAsyncEvent appends to g_asyncQueue and
 * DispatchAsyncEvents empties it from the front.
 */
#include "Files/Object/Events.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/DS/DS_Handles.h"
#include "Files/Object/EventsNull.h"
#include "Files/Object/Instance.h"
#include "Platform/BackendSlot.h"

#include <deque>

CurrentEventState g_CurrentEvent;

namespace {

BackendSlot<IEventTable, &GetNullEventTable> g_eventTable;

int32_t g_eventDepth = 0;

struct QueuedAsyncEvent {
    int32_t mapIndex;
    int32_t eventType;
};
std::deque<QueuedAsyncEvent> g_asyncQueue;

// Sets the running event for a scope and puts the previous one back, also
// when the handler throws; counts the nesting depth the same way.
class EventScope {
public:
    // The old event is copied in the initialiser list, before the body overwrites the global, so
    // nested scopes unwind in reverse order.
    EventScope(int32_t objectIndex, int32_t type, int32_t subtype) : m_saved(g_CurrentEvent) {
        g_CurrentEvent = CurrentEventState{objectIndex, type, subtype};
        ++g_eventDepth;
    }
    ~EventScope() {
        --g_eventDepth;
        g_CurrentEvent = m_saved;
    }
    EventScope(const EventScope&) = delete;
    EventScope& operator=(const EventScope&) = delete;

private:
    CurrentEventState m_saved;
};

bool IsInstanceObject(const CInstance* instance) {
    return instance != nullptr &&
           reinterpret_cast<const VVObjectBase*>(instance)->m_kind == OBJECT_KIND_INSTANCE;
}

} // namespace

IEventTable& GetEventTable() {
    return g_eventTable.Get();
}

void SetEventTable(IEventTable* table) {
    g_eventTable.Set(table);
}

bool PerformEvent(CInstance* instance, CInstance* other, int32_t objectIndex, int32_t type, int32_t subtype) {
    // Event code reads instance fields of self: no other object runs it.
    if (!IsInstanceObject(instance)) return false;
    // The object itself, then its ancestors; the walk is bounded so that a
    // parent cycle in the object table cannot hang it.
    int32_t owner = objectIndex;
    EventFunction handler = nullptr;
    for (int32_t steps = 0; owner >= 0 && steps < 10000; ++steps) {
        handler = Event_FindOwnHandler(owner, type, subtype);
        if (handler != nullptr) break;
        const CObjectResource* object = FindObjectByIndex(owner);
        owner = object != nullptr ? object->m_parentIndex : -1;
    }
    if (handler == nullptr) return false;
    // Checked after the lookup, so an event without a handler returns false at any depth and
    // raises nothing. The counter has not been raised yet, so at most kMaxEventDepth handlers run
    // inside each other.
    if (g_eventDepth >= kMaxEventDepth) {
        RaiseRuntimeError(
            "PerformEvent recursion depth failure - check for infinite loops, check objects for parenting");
        return false;
    }
    // Publishes the object that owns the handler, not the one asked for: if object 5 has parent 2
    // and only 2 handles the event, the current object reads 2.
    EventScope scope(owner, type, subtype);
    handler(instance, other);
    return true;
}

void PerformEventOn(CInstance* instance, CInstance* other, int32_t type, int32_t subtype) {
    if (!IsInstanceObject(instance)) return;
    try {
        PerformEvent(instance, other, instance->GetObjectIndex(), type, subtype);
    } catch (const VVQXLException& exception) {
        ReportUnhandledException(exception);
    }
}

void CreateAsyncEvent(int32_t mapIndex, int32_t eventType) {
    g_asyncQueue.push_back(QueuedAsyncEvent{mapIndex, eventType});
}

int32_t AsyncEvent_PendingCount() {
    return static_cast<int32_t>(g_asyncQueue.size());
}

void DispatchAsyncEvents(AsyncEventHook hook) {
    while (!g_asyncQueue.empty()) {
        // Copied and popped before the hook runs, so an event queued by the hook joins the back
        // and is handled in this same loop. The map is destroyed only after the hook has returned,
        // so the hook can still read it.
        const QueuedAsyncEvent event = g_asyncQueue.front();
        g_asyncQueue.pop_front();
        if (hook != nullptr) hook(event.eventType, event.mapIndex);
        DestroyDsMap(event.mapIndex);
    }
}

// Call with no event running: an open EventScope would afterwards restore its saved event and
// lower the depth below 0. The null hook makes the drain destroy the queued maps without raising
// their events.
void Events_ResetState() {
    DispatchAsyncEvents(nullptr);
    g_CurrentEvent = CurrentEventState{};
    g_eventDepth = 0;
    Event_ClearHandlers();
}
