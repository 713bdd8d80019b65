/*
 * Takes posted jobs, spreads them over worker rings and runs each once its dependency tokens are
 * gone. JobManager::AddJob picks a worker, whose own AddJob queues the job under its lock and
 * wakes or starts the thread. That thread loops in Process and RunNextJob; the main-thread ring
 * goes through the same RunNextJob, driven by RunMainThreadJobs. Workers call back into the
 * manager for the shared token map, and a finished job's token release is what lets waiting jobs
 * start. Init must come before the first job, since without a main worker every job is refused.
 */
#include "Base/JobManager.h"

#include "Core/Error.h"
#include "Platform/Clock.h"
#include "Platform/Console.h"
#include "Platform/MainThread.h"
#include "Platform/Thread.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

// One queued job, owned by its worker's ring until it has run.
struct JobTask : public MemoryManaged {
    int64_t id = 0;
    JobRoutine routine = nullptr;
    void* userData = nullptr;
    int32_t token = -1; // released when the job has run; -1 none
    int32_t* dependencies = nullptr;
    int32_t dependencyCount = 0;

    // Frees the copied dependency list only. The token reference is given back separately, by
    // RunNextJob after the job is deleted.
    ~JobTask() {
        if (dependencies != nullptr) MEMORY_FREE(dependencies);
    }
};

namespace {

// Every job of every manager takes its id from this counter.
std::atomic<int64_t> g_nextJobId{0};

// The probe of a manager with more workers than it probes: a random worker.
int32_t RandomWorker(int32_t count) {
    // One engine per posting thread, so drawing a number needs no lock. The count must be above
    // zero because it is the divisor; results run from 0 to count - 1 and may repeat between
    // probes.
    thread_local std::minstd_rand random(
        static_cast<uint32_t>(std::hash<std::thread::id>{}(std::this_thread::get_id())));
    return static_cast<int32_t>(random() % static_cast<uint32_t>(count));
}

} // namespace

// ---------------------------------------------------------------------------
// JobWorker

JobWorker::JobWorker(JobManager* manager, int32_t index, bool threaded)
    : m_manager(manager), m_threaded(threaded), m_index(index) {
    m_capacity = 8;
    m_ring = static_cast<JobTask**>(MEMORY_ALLOC_ZERO(sizeof(JobTask*) * static_cast<uint64_t>(m_capacity)));
}

JobWorker::~JobWorker() {
    // The thread must be gone before the ring it reads is freed.
    Stop();
    MEMORY_FREE(m_ring);
}

bool JobWorker::HasThread() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_thread != nullptr;
}

int64_t JobWorker::AddJob(JobRoutine routine, void* userData, int32_t token, const int32_t* dependencies,
                          int32_t count) {
    if (routine == nullptr) return -1;
    // A token that does not exist is reported and the job runs without it
    // (before anything is made: on the main thread the report raises).
    const bool holdsToken = token >= 0 && m_manager->AcquireTaskToken(token);
    auto* job = new JobTask;
    // The first id is 1, so no id is mistaken for the -1 of a refused job. Relaxed order is enough
    // because only uniqueness matters.
    job->id = g_nextJobId.fetch_add(1, std::memory_order_relaxed) + 1;
    job->routine = routine;
    job->userData = userData;
    if (holdsToken) job->token = token;
    if (dependencies != nullptr && count > 0) {
        const uint64_t bytes = sizeof(int32_t) * static_cast<uint64_t>(count);
        job->dependencies = static_cast<int32_t*>(MEMORY_ALLOC(bytes));
        std::memcpy(job->dependencies, dependencies, bytes);
        job->dependencyCount = count;
    }
    // Read now, because once the job is pushed and the lock dropped a worker may already have run
    // and deleted it.
    const int64_t id = job->id;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_stopping) {
            Push(job);
            // The ring owns the job from here; a null pointer below means it was accepted.
            job = nullptr;
            if (m_threaded) {
                // A running thread needs no signal, as it looks at the pending count again on its
                // next pass. A parking or exited one will not come back to the ring, so it is
                // joined first; that leaves kNoThread and the last branch starts a fresh thread.
                const int32_t state = m_state.load(std::memory_order_acquire);
                if (state == kParking || state == kExited) JoinStoppedThread();
                if (m_state.load(std::memory_order_acquire) == kIdle)
                    m_wake.notify_one();
                else if (m_state.load(std::memory_order_acquire) == kNoThread)
                    StartThread();
            }
        }
    }
    if (job == nullptr) return id;
    // Refused after Stop: the job's token reference goes back.
    if (job->token >= 0) m_manager->ReleaseTaskToken(job->token);
    delete job;
    return -1;
}

void JobWorker::Push(JobTask* job) {
    // One slot always stays free, so head equal to tail can only mean an empty ring. With capacity
    // 8 the ring grows to 16 when a job arrives while 7 are pending.
    if (m_pending.load(std::memory_order_relaxed) >= m_capacity - 1) {
        const int32_t old = m_capacity;
        const int32_t grown = old == 0 ? 2 : old * 2;
        m_ring =
            static_cast<JobTask**>(MEMORY_REALLOC(m_ring, sizeof(JobTask*) * static_cast<uint64_t>(grown)));
        // A wrapped ring keeps its order: the slots before tail move behind
        // the old end.
        if (m_tail < m_head) {
            // Example: head 5, tail 4, capacity 8. Slots 0 to 3 are copied to 8 to 11 and tail
            // becomes 12, so the jobs lie in one run from 5 to 11.
            std::memcpy(m_ring + old, m_ring, sizeof(JobTask*) * static_cast<size_t>(m_tail));
            m_tail += old;
        }
        m_capacity = grown;
    }
    m_ring[m_tail] = job;
    m_tail = (m_tail + 1) % m_capacity;
    m_pending.fetch_add(1, std::memory_order_release);
}

void JobWorker::StartThread() {
    m_thread = new CThread;
    if (m_thread->Start(&JobWorker::ThreadProc, this, "Job Worker Thread", CThread::kNormal)) {
        // The thread takes this lock before it can change the state.
        m_state.store(kRunning, std::memory_order_release);
        return;
    }
    // The job stays queued; the next job for this worker tries again.
    delete m_thread;
    m_thread = nullptr;
}

void JobWorker::JoinStoppedThread() {
    if (m_thread != nullptr) {
        m_thread->Join();
        delete m_thread;
        m_thread = nullptr;
    }
    m_state.store(kNoThread, std::memory_order_release);
}

// Picks a job under the lock, then runs it without the lock, so the routine may itself post jobs,
// even to this worker.
bool JobWorker::RunNextJob() {
    if (m_pending.load(std::memory_order_acquire) == 0) return true;
    JobTask* job = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // The token check takes the manager's lock inside the worker's, which is the permitted
        // order.
        for (int32_t i = m_head; i != m_tail; i = (i + 1) % m_capacity) {
            JobTask* candidate = m_ring[i];
            if (candidate->dependencyCount > 0 &&
                m_manager->AnyTokenAlive(candidate->dependencies, candidate->dependencyCount))
                continue;
            // Filling the gap from the head avoids shifting the ring, but can reorder waiting
            // jobs: with A and B blocked and C runnable, C runs, A moves into C's slot and the
            // queue becomes B, A.
            job = candidate;
            // The head job takes the slot the runnable one leaves.
            if (i != m_head) m_ring[i] = m_ring[m_head];
            m_ring[m_head] = nullptr;
            m_head = (m_head + 1) % m_capacity;
            m_pending.fetch_sub(1, std::memory_order_release);
            break;
        }
        if (job == nullptr) return false;
    }
    m_currentJob.store(job->id, std::memory_order_release);
    // Copied because finish deletes the job before the token is released. A dependent job
    // therefore starts only after this one is gone and the current job is back to -1.
    const int32_t token = job->token;
    const auto finish = [this, job] {
        delete job;
        m_currentJob.store(-1, std::memory_order_release);
    };
    if (m_threaded) {
        // Nothing may leave a worker thread.
        try {
            job->routine(job->userData);
        } catch (...) {
            m_manager->ReportError("Job worker thread %d: job %lld ended with an exception\n", m_index,
                                   static_cast<long long>(job->id));
        }
    } else {
        // On the main thread the exception goes on to the caller, but the job is deleted and its
        // token released first; otherwise jobs depending on that token would stay blocked.
        try {
            job->routine(job->userData);
        } catch (...) {
            finish();
            if (token >= 0) m_manager->ReleaseTaskToken(token);
            throw;
        }
    }
    finish();
    if (token >= 0) m_manager->ReleaseTaskToken(token);
    return true;
}

void JobWorker::Process() {
    if (m_pending.load(std::memory_order_acquire) > 0) {
        m_state.store(kRunning, std::memory_order_release);
        // Blocked jobs still count as pending, so the worker neither goes idle nor parks while
        // they wait; it polls with a short pause instead.
        if (!RunNextJob() && m_threaded) Timing_SleepFor(kJobBlockedPauseMicros);
        return;
    }
    std::unique_lock<std::mutex> lock(m_lock);
    // A job may have been pushed between the first check and taking the lock; the next pass runs
    // it.
    if (m_pending.load(std::memory_order_acquire) > 0) return;
    const int64_t now = Timing_Time();
    // The first empty pass only stamps the time and marks the worker idle. Later passes compare
    // against that stamp: with a limit of 10000000, the thread parks at 10000000 microseconds
    // elapsed but not at 9999999.
    if (m_state.load(std::memory_order_acquire) != kIdle) {
        m_idleSince = now;
        m_state.store(kIdle, std::memory_order_release);
    } else if (now - m_idleSince > m_manager->GetIdleLimit() - 1 && m_thread != nullptr) {
        m_state.store(kParking, std::memory_order_release);
        m_thread->RequestStop();
        return;
    }
    if (!m_threaded || m_thread == nullptr) return;
    CThread* thread = m_thread;
    // The lock is held from setting kIdle until the wait releases it, so AddJob cannot slip its
    // notify in between. After a timeout the next pass decides about parking.
    m_wake.wait_for(lock, std::chrono::microseconds(m_manager->GetIdleLimit()), [this, thread] {
        return m_pending.load(std::memory_order_acquire) > 0 || thread->IsStopRequested();
    });
}

int64_t JobWorker::ThreadProc(void* argument) {
    auto* thread = static_cast<CThread*>(argument);
    auto* worker = static_cast<JobWorker*>(thread->UserData());
    // The stop request is looked at only between passes, so a job that has begun is finished.
    while (!thread->IsStopRequested())
        worker->Process();
    // From here on the thread takes no lock: whoever holds the worker's lock
    // may join it.
    worker->m_state.store(kExited, std::memory_order_release);
    return 0;
}

// Joins only at kExited, not at kParking, so the main thread does not wait for a loop that is
// still on its way out.
void JobWorker::Reap() {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_state.load(std::memory_order_acquire) == kExited) JoinStoppedThread();
}

void JobWorker::Stop() {
    CThread* thread = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Set under the same lock AddJob checks it with: a job is either in the ring before this
        // and dropped below if not run, or refused.
        m_stopping = true;
        thread = m_thread;
        if (thread != nullptr) thread->RequestStop();
        m_wake.notify_all();
    }
    // Joined without the lock: the thread may need it to finish its loop.
    // Nothing else deletes it now: jobs are refused, and reaping and
    // stopping both run on the thread that owns the manager.
    if (thread != nullptr) thread->Join();
    std::lock_guard<std::mutex> hold(m_lock);
    JoinStoppedThread();
    DropQueued();
}

void JobWorker::DropQueued() {
    for (int32_t i = m_head; i != m_tail; i = (i + 1) % m_capacity) {
        delete m_ring[i];
        m_ring[i] = nullptr;
    }
    m_head = m_tail = 0;
    m_pending.store(0, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// JobManager

JobManager::JobManager(int64_t idleLimitMicros) : m_idleLimit(idleLimitMicros > 0 ? idleLimitMicros : 1) {
    m_tokens.InitIntInt();
}

JobManager::~JobManager() {
    Shutdown();
    FreeWorkers();
}

int32_t JobManager::WorkerCountFor(int32_t hardwareThreads) {
    // 8 hardware threads give 6 workers; 1, 2 or 3 give one.
    return std::max(hardwareThreads - 2, 1);
}

void JobManager::Init() {
    Init(WorkerCountFor(GetHardwareConcurrency()));
}

void JobManager::Init(int32_t workerCount) {
    // Makes a repeated Init start afresh: old threads are joined and old workers deleted before
    // the flag is cleared. Threads start only when jobs arrive.
    Shutdown();
    FreeWorkers();
    m_shutdown.store(false, std::memory_order_release);
    for (int32_t i = 0; i < workerCount; ++i)
        m_workers.push_back(new JobWorker(this, i, true));
    m_mainWorker = new JobWorker(this, -1, false);
    std::lock_guard<std::mutex> hold(m_lock);
    m_nextToken = 0;
    m_tokens.Clear();
}

void JobManager::FreeWorkers() {
    for (JobWorker* worker : m_workers)
        delete worker;
    m_workers.clear();
    delete m_mainWorker;
    m_mainWorker = nullptr;
}

int64_t JobManager::AddJob(JobRoutine routine, void* userData, int32_t token, const int32_t* dependencies,
                           int32_t count, bool onMainThread) {
    if (routine == nullptr || m_mainWorker == nullptr || m_shutdown.load(std::memory_order_acquire))
        return -1;
    const int32_t workers = GetWorkerCount();
    if (workers == 0 || onMainThread)
        return m_mainWorker->AddJob(routine, userData, token, dependencies, count);
    // Up to 8 workers are each looked at once, in index order; beyond that 8 random draws are
    // made. Counts are read without locks, so the choice is a good guess, and the chosen worker
    // checks its state again under its lock.
    const int32_t probes = std::min(workers, kJobProbeCount);
    JobWorker* chosen = nullptr;
    int32_t fewest = 0;
    for (int32_t probe = 0; probe < probes; ++probe) {
        JobWorker* worker =
            m_workers[static_cast<size_t>(workers > kJobProbeCount ? RandomWorker(workers) : probe)];
        const int32_t pending = worker->GetPending();
        // An idle thread with an empty ring ends the search at once. A worker without a thread and
        // with nothing queued merely counts as the fewest, so waking a thread is preferred to
        // starting one. On a tie the earlier probe stays.
        if (worker->GetState() == JobWorker::kIdle && pending == 0) {
            chosen = worker;
            break;
        }
        if (chosen == nullptr || pending < fewest) {
            chosen = worker;
            fewest = pending;
        }
    }
    return chosen->AddJob(routine, userData, token, dependencies, count);
}

int32_t JobManager::CreateTaskToken() {
    std::lock_guard<std::mutex> hold(m_lock);
    const int32_t token = m_nextToken;
    // Wraps to 0 rather than going negative, as -1 means no token.
    m_nextToken = token == INT32_MAX ? 0 : token + 1;
    m_tokens.Insert(token, 1);
    return token;
}

bool JobManager::AcquireTaskToken(int32_t token) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (auto* entry = m_tokens.Find(token)) {
            ++entry->value;
            return true;
        }
    }
    // Reported after the lock is dropped, since on the main thread the report raises an error.
    ReportError("JobManager::AcquireTaskToken() - token %d doesn't exist\n", token);
    return false;
}

void JobManager::ReleaseTaskToken(int32_t token) {
    bool found = false;
    int32_t count = 0;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (auto* entry = m_tokens.Find(token)) {
            found = true;
            count = entry->value;
            // The entry is erased, not kept at 0, because AnyTokenAlive tests only for existence.
            // A token created and given to one job counts 2, so both the creator and the finished
            // job must release it.
            if (count == 1) {
                // The jobs that depend on it become runnable.
                m_tokens.Delete(token);
                return;
            }
            if (count > 1) {
                --entry->value;
                return;
            }
        }
    }
    if (!found)
        ReportError("JobManager::ReleaseTaskToken() - token %d doesn't exist\n", token);
    else
        ReportError("JobManager::ReleaseTaskToken() - token %d has invalid refcount %d - have you missed an "
                    "acquire?\n",
                    token, count - 1);
}

// A token not in the map counts as gone, so an unknown dependency does not hold a job back.
bool JobManager::AnyTokenAlive(const int32_t* tokens, int32_t count) {
    std::lock_guard<std::mutex> hold(m_lock);
    for (int32_t i = 0; i < count; ++i)
        if (m_tokens.Find(tokens[i]) != nullptr) return true;
    return false;
}

int64_t JobManager::RunMainThreadJobs(int64_t budgetMicros) {
    FlushReports();
    const int64_t deadline = Timing_Time() + budgetMicros;
    if (m_mainWorker != nullptr) {
        // At least one job runs when any is runnable; the queue stops early
        // when every job left waits on a token.
        while (m_mainWorker->GetPending() > 0) {
            if (!m_mainWorker->RunNextJob()) break;
            // Checked after each job, so a budget of 0 still runs one. With a budget of 1000 and
            // jobs of 400, the third ends at 1200, the loop stops and 0 is returned.
            if (Timing_Time() >= deadline) break;
        }
    }
    if (!m_workers.empty()) m_workers[m_reapCursor++ % m_workers.size()]->Reap();
    FlushReports();
    return std::max<int64_t>(deadline - Timing_Time(), 0);
}

void JobManager::Shutdown() {
    // Raised before any worker stops, so new posts are turned away here. The worker objects stay
    // until FreeWorkers.
    m_shutdown.store(true, std::memory_order_release);
    for (JobWorker* worker : m_workers)
        worker->Stop();
    if (m_mainWorker != nullptr) m_mainWorker->Stop();
    if (IsMainThread()) FlushReports();
}

void JobManager::ReportError(const char* format, ...) {
    char text[kRuntimeErrorTextSize];
    va_list args;
    va_start(args, format);
    // Text longer than the buffer is cut off, still terminated.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (IsMainThread()) {
        RaiseRuntimeErrorText(text);
        return;
    }
    std::lock_guard<std::mutex> hold(m_reportLock);
    m_reports.emplace_back(text);
}

void JobManager::FlushReports() {
    std::vector<std::string> reports;
    {
        std::lock_guard<std::mutex> hold(m_reportLock);
        // Swapped out so that console output happens without the lock and reporting workers are
        // not held up.
        reports.swap(m_reports);
    }
    for (const std::string& line : reports)
        OutputConsole->Output("%s", line.c_str());
}
