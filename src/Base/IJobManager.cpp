#include "Base/IJobManager.h"

#include <atomic>

namespace {

IJobManager g_nullJobs;
// Read by any thread that posts work; set by the main thread at start-up and
// shutdown, while no other thread posts.
std::atomic<IJobManager*> g_jobs{&g_nullJobs};

} // namespace

void SetJobManager(IJobManager* manager) {
    g_jobs.store(manager != nullptr ? manager : &g_nullJobs, std::memory_order_release);
}

IJobManager& GetJobManager() {
    return *g_jobs.load(std::memory_order_acquire);
}
