// The asynchronous request list: the events that work finished off the main
// thread (or later than its call) hands to the game, and the requests still
// open. Every area that posts an asynchronous event or lists a request
// includes this; the frame's asynchronous phase dispatches it through the
// object area's hook. So nothing has to live in the object area to post an
// asynchronous event.
//
// The events area's interface for asynchronous requests. Main thread only,
// except the producers (TakeAsyncRequestId, PeekNextAsyncRequestId,
// CreateAsyncEvent*, OpenAsyncRequest, CompleteAsyncRequest) and
// AsyncEvent_PendingCount, which any thread may call.
#pragma once

#include <cstdint>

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

// The request list's part of the run state: the posted events are dropped
// through the dispatcher without a hook (their maps and buffers freed), then
// the open requests without their results (their owners' data released). The
// request ids stay (an id is never given twice in a process).
void AsyncRequests_Reset();
