// The job manager's interface: short pieces of background work run on worker
// threads, and one queue the main thread drains in the spare time of each
// frame. This is the interface every area posts work through; the program's
// top installs the real manager at start-up (SetJobManager) and removes it at
// shutdown. While none is installed the manager that does nothing answers:
// it takes no jobs (AddJob gives -1, so the caller does the work itself),
// makes no tokens and leaves the whole frame budget.
//
// A job may carry a task token, a reference-counted id it releases when it
// has run; other jobs name tokens as dependencies and do not start while any
// of them still exists.
#pragma once

#include <cstdint>

// A job's routine; it receives the user data given with the job.
using JobRoutine = void (*)(void* userData);

class IJobManager {
public:
    virtual ~IJobManager() = default;
    // Queues a job; the job id, or -1 when it was not taken. token (-1 none)
    // is acquired for the job and released when it has run; dependencies
    // (count of them, copied) are tokens that must all be gone before it
    // starts. onMainThread puts it on the main thread's queue.
    virtual int64_t AddJob(JobRoutine routine, void* userData, int32_t token, const int32_t* dependencies,
                           int32_t count, bool onMainThread) {
        (void)routine, (void)userData, (void)token, (void)dependencies, (void)count, (void)onMainThread;
        return -1;
    }
    // A new token with a reference count of 1; -1 when there are no tokens.
    virtual int32_t CreateTaskToken() { return -1; }
    // Drops one reference; the token is gone when its last one is released.
    virtual void ReleaseTaskToken(int32_t token) { (void)token; }
    // Runs queued main-thread jobs within the budget; returns what is left.
    virtual int64_t RunMainThreadJobs(int64_t budgetMicros) { return budgetMicros; }
};

void SetJobManager(IJobManager* manager); // null: the manager that does nothing
IJobManager& GetJobManager();
