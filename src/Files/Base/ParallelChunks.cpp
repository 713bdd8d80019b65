// What must always hold: a chunk index is claimed once (the shared counter);
// the caller returns only when the done count has reached the chunk count,
// after which no chunk routine touches the caller's context; the shared
// record lives until its last holder (the caller and each helper job) lets
// it go, since a helper may start after the work is done.
#include "Files/Base/ParallelChunks.h"

#include "Files/Base/IJobManager.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Helpers asked for at most, whatever the machine: the job manager keeps a
// few workers, and more jobs than workers only queue.
constexpr int32_t kMaxHelpers = 15;

struct SharedChunks {
    std::atomic<int32_t> holders{1};
    std::atomic<int32_t> next{0};
    std::atomic<int32_t> done{0};
    int32_t total = 0;
    ChunkRoutine routine = nullptr;
    void* context = nullptr;
    std::mutex lock;
    std::condition_variable finished;
};

void LetGo(SharedChunks* shared) {
    if (shared->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete shared;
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
    auto* shared = new SharedChunks;
    shared->total = chunks;
    shared->routine = routine;
    shared->context = context;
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
