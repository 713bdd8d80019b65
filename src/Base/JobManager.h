// The job manager: a pool of worker threads, each with its own ring of jobs,
// plus a main-thread worker whose ring the frame drains in its spare time.
//
// A worker's state walks 0 (no thread) -> 1 (running) when a job arrives and
// its thread starts; 1 -> 2 (idle) when its ring is empty; 2 -> 1 when a job
// arrives (the thread is woken); 2 -> 3 (parking) after the idle limit, when
// the thread is told to stop; 3 -> 4 (exited) when the thread leaves its
// loop; 4 -> 0 when the main thread reaps it (one worker per call of
// RunMainThreadJobs, round robin) or when a new job arrives for it (the old
// thread is joined and a new one started). The main-thread worker has no
// thread and never parks.
//
// What must always hold:
// - A worker's ring, head, tail, thread pointer and idle stamp change only
//   under the worker's lock; pending, state and current job are atomics so
//   the job placement can read them without it.
// - State 0 on a threaded worker means it has no thread object; states 3
//   and 4 mean its thread has been told to stop and takes no lock again, so
//   whoever holds the worker's lock may join it.
// - Lock order: a worker's lock, then the manager's; the manager's lock is
//   taken alone or inside a worker's, never the other way round. No lock is
//   held while a job's routine runs.
// - An idle thread waits on its worker's condition under the worker's lock,
//   checking the ring first, so a job queued while it goes to sleep always
//   wakes it.
// - No script error is raised off the main thread: token misuse on a
//   worker becomes a line kept for the main thread, which writes it to the
//   error console at its next RunMainThreadJobs (or at Shutdown). On the
//   main thread the same misuse raises the runtime error.
// - Shutdown stops and joins every worker thread; a job already running
//   finishes first, jobs not yet started are dropped.
#pragma once

#include "Base/IJobManager.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class CThread;
class JobManager;
struct JobTask;

// Ten seconds without work park a worker's thread.
inline constexpr int64_t kJobIdleLimitMicros = 10000000;
// A threaded worker whose queued jobs all wait on tokens polls again after
// this pause rather than spinning.
inline constexpr int64_t kJobBlockedPauseMicros = 250;
// Workers probed for each job (an idle one with nothing queued wins, else
// the one with the fewest jobs queued).
inline constexpr int32_t kJobProbeCount = 8;

class JobWorker : public MemoryManaged {
public:
    enum State : int32_t { kNoThread = 0, kRunning = 1, kIdle = 2, kParking = 3, kExited = 4 };

    // index 0.. for workers, -1 for the main-thread worker (threaded false).
    JobWorker(JobManager* manager, int32_t index, bool threaded);
    ~JobWorker();
    JobWorker(const JobWorker&) = delete;
    JobWorker& operator=(const JobWorker&) = delete;

    // Queues a job (see IJobManager::AddJob); -1 for a null routine or after
    // the worker was stopped.
    int64_t AddJob(JobRoutine routine, void* userData, int32_t token, const int32_t* dependencies,
                   int32_t count);
    // Runs the first runnable job in queue order (a job waiting on a token is
    // passed over). True when a job ran or none is queued; false when every
    // queued job waits on a token.
    bool RunNextJob();
    // One iteration of a worker's loop (running, going idle or parking).
    void Process();
    // Main thread: an exited thread is joined and deleted; the state becomes 0.
    void Reap();
    // Stops the thread (a running job finishes), joins it and drops the jobs
    // not started; later jobs are refused.
    void Stop();

    int32_t GetIndex() const { return m_index; }
    int32_t GetState() const { return m_state.load(std::memory_order_acquire); }
    int32_t GetPending() const { return m_pending.load(std::memory_order_acquire); }
    int64_t GetCurrentJob() const { return m_currentJob.load(std::memory_order_acquire); }
    bool HasThread();

private:
    static int64_t ThreadProc(void* argument);
    // With the lock held: the ring grows when it is nearly full.
    void Push(JobTask* job);
    // With the lock held: starts a thread (state 1), or leaves state 0.
    void StartThread();
    // With the lock held: joins and deletes a stopped thread; state 0.
    void JoinStoppedThread();
    void DropQueued();

    JobManager* m_manager;
    const bool m_threaded;
    const int32_t m_index;
    CThread* m_thread = nullptr;
    JobTask** m_ring = nullptr;
    int32_t m_capacity = 0;
    int32_t m_head = 0; // next to take
    int32_t m_tail = 0; // next free
    bool m_stopping = false;
    int64_t m_idleSince = 0;
    std::atomic<int32_t> m_pending{0};
    std::atomic<int32_t> m_state{kNoThread};
    std::atomic<int64_t> m_currentJob{-1};
    std::mutex m_lock; // "JobWorker"
    std::condition_variable m_wake;
};

class JobManager final : public IJobManager, public MemoryManaged {
public:
    // An empty manager: no workers, next token 0, empty token map. The idle
    // limit is how long a worker's thread waits for work before it parks.
    explicit JobManager(int64_t idleLimitMicros = kJobIdleLimitMicros);
    ~JobManager() override;
    JobManager(const JobManager&) = delete;
    JobManager& operator=(const JobManager&) = delete;

    // The worker count for a machine: max(hardware threads - 2, 1).
    static int32_t WorkerCountFor(int32_t hardwareThreads);
    // Workers for this machine's hardware threads, and the main-thread worker.
    void Init();
    // The same with a given number of workers (0 or more).
    void Init(int32_t workerCount);

    int64_t AddJob(JobRoutine routine, void* userData, int32_t token, const int32_t* dependencies,
                   int32_t count, bool onMainThread) override;
    int32_t CreateTaskToken() override;
    void ReleaseTaskToken(int32_t token) override;
    int64_t RunMainThreadJobs(int64_t budgetMicros) override;
    // Joins every worker thread; later jobs are refused.
    void Shutdown();

    // A job's token reference: false (reported) when the token does not exist.
    bool AcquireTaskToken(int32_t token);
    // True while any of the tokens still exists.
    bool AnyTokenAlive(const int32_t* tokens, int32_t count);

    int32_t GetWorkerCount() const { return static_cast<int32_t>(m_workers.size()); }
    JobWorker* GetWorker(int32_t index) const { return m_workers[static_cast<size_t>(index)]; }
    JobWorker* GetMainThreadWorker() const { return m_mainWorker; }
    int64_t GetIdleLimit() const { return m_idleLimit; }

    // Token misuse: raised on the main thread, kept for it elsewhere.
    void ReportError(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    // Writes the lines kept from other threads to the error console.
    void FlushReports();
    void FreeWorkers();

    const int64_t m_idleLimit;
    std::vector<JobWorker*> m_workers;
    JobWorker* m_mainWorker = nullptr;
    uint32_t m_reapCursor = 0;
    std::atomic<bool> m_shutdown{false};
    int32_t m_nextToken = 0;
    COpenHashMap<int32_t, int32_t, IntKeyTraits> m_tokens; // token -> reference count
    std::mutex m_lock;                                     // "JobManager"
    std::mutex m_reportLock;
    std::vector<std::string> m_reports;
};
