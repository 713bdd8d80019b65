// The asynchronous request list: one id counter for posted events and open
// requests, open requests completed by id from other threads, progress
// callbacks called each dispatch while a request is open, and the list
// dropped with its owners' data at reset.
#include "Events/AsyncRequests.h"
#include "../Core/RuntimeTestSupport.h"
#include "Data/DSMap.h"
#include "Objects/Events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace runtime_test;

// Runs requests whose owners are plain structs in the test body and whose callbacks note what
// reached them. A request is opened with callbacks and a pointer to its owner, completed by id,
// and turned into an event by a later or the current DispatchAsyncEvents, which passes subtype and
// map to Record. Dispatching is done by the test's main thread only, so this list needs no lock.
// The requests keep raw owner pointers, so an owner must live until its request is released.
std::vector<std::pair<int32_t, int32_t>> g_dispatched; // (subtype, map)
void Record(int32_t subtype, int32_t map) {
    g_dispatched.emplace_back(subtype, map);
}

// An owner's data: what its callbacks saw.
struct Owner {
    int32_t progressCalls = 0;
    // Stays -1 until the result callback runs, so it also shows that no result was asked for.
    int32_t resultId = -1;
    int32_t subtype = 72;
    bool completeInProgress = false;
    // Points to a counter outside the owner; null when the test doesn't count releases.
    int32_t* released = nullptr;
    int32_t map = -1;
};

AsyncRequestCallbacks OwnerCallbacks(bool withProgress) {
    AsyncRequestCallbacks callbacks;
    callbacks.result = [](int32_t id, void* user, int32_t* mapIndex) {
        auto* owner = static_cast<Owner*>(user);
        owner->resultId = id;
        // Each result makes a new map and hands it over: the dispatch destroys it after the event.
        // The index is also kept in the owner so that a test can check this.
        owner->map = CreateDsMapFromPairs(0, nullptr);
        *mapIndex = owner->map;
        return owner->subtype;
    };
    if (withProgress) {
        callbacks.progress = [](int32_t id, void* user) {
            auto* owner = static_cast<Owner*>(user);
            ++owner->progressCalls;
            if (owner->completeInProgress) {
                // Completes the request from inside its own progress callback, so the list must
                // accept the call while a dispatch is under way.
                EXPECT_TRUE(CompleteAsyncRequest(id));
            }
        };
    }
    callbacks.release = [](void* user) {
        auto* owner = static_cast<Owner*>(user);
        if (owner->released != nullptr) ++*owner->released;
    };
    return callbacks;
}

class AsyncRequestsTest : public testing::Test {
protected:
    void SetUp() override {
        BeginRuntimeTest();
        g_dispatched.clear();
    }
    // The locals of a test body are already destroyed when this runs, so a test must not leave a
    // request open that points to one of its owners.
    void TearDown() override {
        Events_ResetState();
        EndRuntimeTest();
    }
};

TEST_F(AsyncRequestsTest, EventsAndRequestsShareOneIdCounter) {
    Owner owner;
    const int32_t first = CreateAsyncEvent(CreateDsMapFromPairs(0, nullptr), 70);
    const int32_t open = OpenAsyncRequest(OwnerCallbacks(false), &owner);
    const int32_t next = TakeAsyncRequestId();
    const int32_t last = CreateAsyncEventWithBuffer(CreateDsMapFromPairs(0, nullptr), -1, 72);
    EXPECT_EQ(open, first + 1);
    EXPECT_EQ(next, first + 2);
    EXPECT_EQ(last, first + 3);
    // Three entries for four ids: TakeAsyncRequestId uses up a number but adds nothing to the
    // list.
    EXPECT_EQ(AsyncEvent_PendingCount(), 3);
    Events_ResetState(); // while the owner lives
}

TEST_F(AsyncRequestsTest, OpenRequestWaitsUntilCompletedFromAnotherThread) {
    int32_t released = 0;
    Owner owner;
    owner.released = &released;
    const int32_t id = OpenAsyncRequest(OwnerCallbacks(true), &owner);
    const int32_t posted = CreateAsyncEvent(CreateDsMapFromPairs(0, nullptr), 70);
    // The open request holds no event back: the one posted after it comes.
    DispatchAsyncEvents(&Record);
    EXPECT_EQ(g_dispatched.size(), 1u);
    EXPECT_EQ(g_dispatched[0].first, 70);
    // One dispatch gives one progress call, and the result isn't asked for while the request is
    // open.
    EXPECT_EQ(owner.progressCalls, 1);
    EXPECT_EQ(owner.resultId, -1);
    EXPECT_NE(posted, id);
    std::atomic<bool> completed{false};
    std::thread worker([&] { completed = CompleteAsyncRequest(id); });
    worker.join();
    EXPECT_TRUE(completed);
    EXPECT_FALSE(CompleteAsyncRequest(id)); // already done
    DispatchAsyncEvents(&Record);
    ASSERT_EQ(g_dispatched.size(), 2u);
    // The event carries the owner's subtype and the very map that the result callback made.
    EXPECT_EQ(g_dispatched[1], (std::pair<int32_t, int32_t>{72, owner.map}));
    EXPECT_EQ(owner.resultId, id);
    EXPECT_EQ(released, 1);
    // The map was destroyed after its event; the request is gone.
    EXPECT_EQ(GetDsMapByIndex(owner.map), nullptr);
    EXPECT_EQ(AsyncEvent_PendingCount(), 0);
    // An id that was dispatched and one that was never given out get the same answer, false.
    EXPECT_FALSE(CompleteAsyncRequest(id));
    EXPECT_FALSE(CompleteAsyncRequest(id + 1000));
}

TEST_F(AsyncRequestsTest, ProgressThatCompletesGivesItsResultInTheSameDispatch) {
    struct Case {
        int32_t subtype;
        size_t events;
    };
    // A result below 60 raises nothing, and its map is still destroyed.
    for (const Case c : {Case{72, 1u}, Case{10, 0u}}) {
        g_dispatched.clear();
        int32_t released = 0;
        Owner owner;
        owner.completeInProgress = true;
        owner.subtype = c.subtype;
        owner.released = &released;
        OpenAsyncRequest(OwnerCallbacks(true), &owner);
        DispatchAsyncEvents(&Record);
        // The single progress call completes the request and the same dispatch collects the
        // result, so progress isn't called a second time.
        EXPECT_EQ(owner.progressCalls, 1);
        EXPECT_EQ(g_dispatched.size(), c.events) << c.subtype;
        EXPECT_EQ(released, 1);
        EXPECT_EQ(GetDsMapByIndex(owner.map), nullptr);
    }
}

TEST_F(AsyncRequestsTest, ManyThreadsCompletingTheirRequestsGiveEachResultOnce) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 50;
    // Sized once and never grown, because the open requests hold the addresses of its elements.
    std::vector<Owner> owners(kThreads * kPerThread);
    std::vector<int32_t> ids;
    for (Owner& owner : owners)
        ids.push_back(OpenAsyncRequest(OwnerCallbacks(false), &owner));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Each thread has its own range of ids, for example 50 to 99 for thread 1, so
                // every completion is the first for its id and must succeed.
                EXPECT_TRUE(CompleteAsyncRequest(ids[static_cast<size_t>(t * kPerThread + i)]));
                CreateAsyncEvent(-1, 75);
            }
        });
    }
    // The main thread dispatches while the workers complete and post.
    size_t seen = 0;
    // The target is 400: 200 results from the requests and 200 events posted by the workers.
    while (seen < owners.size() * 2) {
        DispatchAsyncEvents(&Record);
        seen = g_dispatched.size();
        std::this_thread::yield();
    }
    for (std::thread& thread : threads)
        thread.join();
    // One more dispatch after all workers have ended; a result given twice would push the count
    // past 400.
    DispatchAsyncEvents(&Record);
    EXPECT_EQ(g_dispatched.size(), owners.size() * 2);
    for (size_t i = 0; i < owners.size(); ++i)
        EXPECT_EQ(owners[i].resultId, ids[i]) << i;
}

TEST_F(AsyncRequestsTest, ResetDropsOpenRequestsWithTheirOwnersData) {
    int32_t released = 0;
    Owner owner;
    owner.released = &released;
    OpenAsyncRequest(OwnerCallbacks(true), &owner);
    Events_ResetState();
    EXPECT_EQ(released, 1);
    // Reset releases the owner's data without asking for a result or reporting progress.
    EXPECT_EQ(owner.resultId, -1);
    EXPECT_EQ(owner.progressCalls, 0);
    EXPECT_EQ(AsyncEvent_PendingCount(), 0);
}

} // namespace
