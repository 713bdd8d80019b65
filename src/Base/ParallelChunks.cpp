// What must always hold: a chunk index is claimed once (the shared counter);
// the caller returns only when the done count has reached the chunk count,
// after which no chunk routine touches the caller's context. A helper may
// start after the work is done, or never (the job manager drops jobs not yet
// started when it shuts down), so the shared records are never freed: a
// record is taken again only once its last holder (the caller and each
// helper job) has let it go, and a record a dropped job still holds is left
// alone.
#include "Base/ParallelChunks.h"

#include "Base/IJobManager.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Helpers asked for at most, whatever the machine: the job manager keeps a
// few workers, and more jobs than workers only queue.
constexpr int32_t kMaxHelpers = 15;

struct SharedChunks {
    std::atomic<int32_t> holders{0};
    std::atomic<int32_t> next{0};
    std::atomic<int32_t> done{0};
    int32_t total = 0;
    ChunkRoutine routine = nullptr;
    void* context = nullptr;
    std::mutex lock;
    std::condition_variable finished;
};

struct Records {
    std::mutex lock;
    std::vector<SharedChunks*> all;
};

Records& SharedRecords() {
    // Never destroyed: a helper may hold a record until the very end.
    static Records* const records = new Records;
    return *records;
}

// A record nobody holds, held by the caller, with nothing claimed or done.
SharedChunks* TakeRecord(int32_t chunks, ChunkRoutine routine, void* context) {
    Records& records = SharedRecords();
    std::lock_guard<std::mutex> hold(records.lock);
    SharedChunks* shared = nullptr;
    for (SharedChunks* record : records.all) {
        if (record->holders.load(std::memory_order_acquire) == 0) {
            shared = record;
            break;
        }
    }
    if (shared == nullptr) {
        shared = new SharedChunks;
        records.all.push_back(shared);
    }
    shared->holders.store(1, std::memory_order_relaxed);
    shared->next.store(0, std::memory_order_relaxed);
    shared->done.store(0, std::memory_order_relaxed);
    shared->total = chunks;
    shared->routine = routine;
    shared->context = context;
    return shared;
}

void LetGo(SharedChunks* shared) {
    shared->holders.fetch_sub(1, std::memory_order_acq_rel);
}

// Claims and runs chunks until none is left.
void Drain(SharedChunks* shared) {
    for (;;) {
        const int32_t chunk = shared->next.fetch_add(1, std::memory_order_relaxed);
        if (chunk >= shared->total) return;
        shared->routine(shared->context, chunk);
        if (shared->done.fetch_add(1, std::memory_order_acq_rel) + 1 == shared->total) {
            std::lock_guard<std::mutex> hold(shared->lock);
            shared->finished.notify_all();
        }
    }
}

void HelperJob(void* data) {
    auto* shared = static_cast<SharedChunks*>(data);
    Drain(shared);
    LetGo(shared);
}

} // namespace

void RunChunksOnWorkers(int32_t chunks, ChunkRoutine routine, void* context) {
    if (chunks <= 0) return;
    if (chunks == 1) {
        routine(context, 0);
        return;
    }
    SharedChunks* shared = TakeRecord(chunks, routine, context);
    const auto hardware = static_cast<int32_t>(std::thread::hardware_concurrency());
    const int32_t helpers = std::min({chunks - 1, std::max(hardware - 1, 1), kMaxHelpers});
    IJobManager& jobs = GetJobManager();
    for (int32_t h = 0; h < helpers; ++h) {
        shared->holders.fetch_add(1, std::memory_order_relaxed);
        if (jobs.AddJob(HelperJob, shared, -1, nullptr, 0, false) < 0) {
            // No workers: the caller does the rest.
            shared->holders.fetch_sub(1, std::memory_order_relaxed);
            break;
        }
    }
    Drain(shared);
    {
        std::unique_lock<std::mutex> hold(shared->lock);
        shared->finished.wait(hold,
                              [&] { return shared->done.load(std::memory_order_acquire) == shared->total; });
    }
    LetGo(shared);
}
