#include "Events/AsyncRequests.h"

#include "Base/BufferTable.h"
#include "Data/DSHandles.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

namespace {

// One entry of the request list: a posted event (done from the start, its
// map and type stored) or an open request (its owner's callbacks).
struct QueuedAsyncEvent {
    int32_t id;
    bool posted; // a posted event: raised with its stored type
    bool done;
    int32_t mapIndex;
    int32_t eventType;
    int32_t alsoDestroyedMap; // -1 for none
    int32_t bufferIndex;      // freed after the event; -1 for none
    AsyncRequestCallbacks callbacks;
    void* user;
};
// Producers on any thread append under the lock; the main thread takes the
// done entries out one at a time, so an event posted by a running event's
// code is handled in the same dispatch, after the ones before it.
// Never destroyed: workers still running at exit may complete or post
// entries, and the open requests' data stays reachable.
std::mutex& g_asyncQueueMutex = *new std::mutex();
std::deque<QueuedAsyncEvent>& g_asyncQueue = *new std::deque<QueuedAsyncEvent>();
std::atomic<int32_t> g_nextRequestId{0};

// Takes the oldest done entry out; false when none is left.
bool PopAsyncEvent(QueuedAsyncEvent* out) {
    const std::lock_guard<std::mutex> lock(g_asyncQueueMutex);
    for (auto at = g_asyncQueue.begin(); at != g_asyncQueue.end(); ++at) {
        if (!at->done) continue;
        *out = *at;
        g_asyncQueue.erase(at);
        return true;
    }
    return false;
}

int32_t PostAsyncEvent(int32_t mapIndex, int32_t eventType, int32_t alsoDestroyedMap, int32_t bufferIndex) {
    const int32_t id = TakeAsyncRequestId();
    const std::lock_guard<std::mutex> lock(g_asyncQueueMutex);
    g_asyncQueue.push_back(
        QueuedAsyncEvent{id, true, true, mapIndex, eventType, alsoDestroyedMap, bufferIndex, {}, nullptr});
    return id;
}

// The progress callbacks of the open requests, called without the lock (a
// callback may post or complete entries); only the main thread removes
// entries, so the owners' data stays valid meanwhile.
void RunProgressCallbacks() {
    struct Progress {
        int32_t id;
        void (*progress)(int32_t, void*);
        void* user;
    };
    static std::vector<Progress> due; // main thread only; keeps its capacity
    due.clear();
    {
        const std::lock_guard<std::mutex> lock(g_asyncQueueMutex);
        for (const QueuedAsyncEvent& entry : g_asyncQueue)
            if (!entry.done && entry.callbacks.progress != nullptr)
                due.push_back(Progress{entry.id, entry.callbacks.progress, entry.user});
    }
    for (const Progress& entry : due)
        entry.progress(entry.id, entry.user);
}

// Hands every done entry to the hook, oldest first.
void DispatchDoneEntries(AsyncEventHook hook) {
    QueuedAsyncEvent event{};
    while (PopAsyncEvent(&event)) {
        if (!event.posted && event.callbacks.result != nullptr)
            event.eventType = event.callbacks.result(event.id, event.user, &event.mapIndex);
        if ((event.posted || event.eventType >= 60) && hook != nullptr) hook(event.eventType, event.mapIndex);
        if (event.mapIndex >= 0) DestroyDsMap(event.mapIndex);
        if (event.alsoDestroyedMap >= 0) DestroyDsMap(event.alsoDestroyedMap);
        if (event.bufferIndex >= 0) DeleteBufferByIndex(event.bufferIndex);
        if (event.callbacks.release != nullptr) event.callbacks.release(event.user);
    }
}

// Open requests that are not done are dropped with their owners' data.
void DropOpenRequests() {
    std::deque<QueuedAsyncEvent> open;
    {
        const std::lock_guard<std::mutex> lock(g_asyncQueueMutex);
        open.swap(g_asyncQueue);
    }
    for (const QueuedAsyncEvent& entry : open)
        if (entry.callbacks.release != nullptr) entry.callbacks.release(entry.user);
}

} // namespace

int32_t TakeAsyncRequestId() {
    return g_nextRequestId.fetch_add(1, std::memory_order_relaxed);
}

int32_t PeekNextAsyncRequestId() {
    return g_nextRequestId.load(std::memory_order_relaxed);
}

const int32_t* AsyncRequestCounterAddress() {
    static_assert(sizeof(g_nextRequestId) == sizeof(int32_t) && std::atomic<int32_t>::is_always_lock_free);
    return reinterpret_cast<const int32_t*>(&g_nextRequestId);
}

int32_t CreateAsyncEvent(int32_t mapIndex, int32_t eventType) {
    return PostAsyncEvent(mapIndex, eventType, -1, -1);
}

int32_t CreateAsyncEventWithMap(int32_t mapIndex, int32_t eventType, int32_t alsoDestroyedMap) {
    return PostAsyncEvent(mapIndex, eventType, alsoDestroyedMap, -1);
}

int32_t CreateAsyncEventWithBuffer(int32_t mapIndex, int32_t bufferIndex, int32_t eventType) {
    return PostAsyncEvent(mapIndex, eventType, -1, bufferIndex);
}

int32_t OpenAsyncRequest(const AsyncRequestCallbacks& callbacks, void* user) {
    const int32_t id = TakeAsyncRequestId();
    const std::lock_guard<std::mutex> lock(g_asyncQueueMutex);
    g_asyncQueue.push_back(QueuedAsyncEvent{id, false, false, -1, -1, -1, -1, callbacks, user});
    return id;
}

bool CompleteAsyncRequest(int32_t id) {
    const std::lock_guard<std::mutex> lock(g_asyncQueueMutex);
    for (QueuedAsyncEvent& entry : g_asyncQueue) {
        if (entry.id != id || entry.done) continue;
        entry.done = true;
        return true;
    }
    return false;
}

int32_t AsyncEvent_PendingCount() {
    const std::lock_guard<std::mutex> lock(g_asyncQueueMutex);
    return static_cast<int32_t>(g_asyncQueue.size());
}

void DispatchAsyncEvents(AsyncEventHook hook) {
    RunProgressCallbacks();
    DispatchDoneEntries(hook);
}

void AsyncRequests_Reset() {
    // The posted events are dropped through the dispatcher (their maps and
    // buffers go with them), then what is still open.
    DispatchDoneEntries(nullptr);
    DropOpenRequests();
}
