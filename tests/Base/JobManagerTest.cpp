#include "Base/JobManager.h"
#include "../Platform/TimeSourceSupport.h"

#include "../Core/RuntimeTestSupport.h"
#include "../Run/MiscTestSupport.h"
#include "Platform/Clock.h"
#include "Platform/MainThread.h"
#include "Platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using misc_test::ConsoleCapture;
using runtime_test::RaisedBy;

// The threads of this process.
int CountThreads() {
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks))
            if (entry->d_name[0] != '.') ++count;
        closedir(tasks);
    }
    return count;
}

// Waits (a generous cap, so a fault fails instead of hanging) until done().
template <typename F>
bool WaitFor(F done) {
    for (int i = 0; i < 30000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

// What the jobs of one test record: the order they ran in and the threads.
struct Record {
    std::mutex lock;
    std::vector<int> order;
    std::set<std::thread::id> threads;
    std::atomic<int> done{0};

    void Add(int value) {
        {
            std::lock_guard<std::mutex> hold(lock);
            order.push_back(value);
            threads.insert(std::this_thread::get_id());
        }
        done.fetch_add(1);
    }
};

struct Step {
    Record* record;
    int value;
};

void RecordStep(void* data) {
    auto* step = static_cast<Step*>(data);
    step->record->Add(step->value);
}

class JobManagerTest : public ::testing::Test {
protected:
    void SetUp() override { MarkMainThread(); }
    void TearDown() override { Timing_SetSource(nullptr); }
};

TEST_F(JobManagerTest, WorkerCountIsHardwareThreadsLessTwoAndAtLeastOne) {
    struct Case {
        int32_t hardware;
        int32_t workers;
    } cases[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {16, 14}};
    for (const Case& c : cases)
        EXPECT_EQ(JobManager::WorkerCountFor(c.hardware), c.workers) << c.hardware;
    JobManager manager;
    manager.Init();
    EXPECT_EQ(manager.GetWorkerCount(), JobManager::WorkerCountFor(GetHardwareConcurrency()));
}

TEST_F(JobManagerTest, AThousandJobsCompleteAcrossTheWorkers) {
    JobManager manager;
    manager.Init(4);
    // The jobs wait at a gate until all are queued, so every worker gets some.
    struct Gated {
        std::atomic<bool>* open;
        Record* record;
    };
    std::atomic<bool> open{false};
    Record record;
    Gated gated{&open, &record};
    const JobRoutine routine = [](void* data) {
        auto* g = static_cast<Gated*>(data);
        while (!g->open->load())
            std::this_thread::yield();
        g->record->Add(0);
    };
    for (int i = 0; i < 1000; ++i)
        ASSERT_GT(manager.AddJob(routine, &gated, -1, nullptr, 0, false), 0);
    open.store(true);
    ASSERT_TRUE(WaitFor([&] { return record.done.load() == 1000; }));
    EXPECT_EQ(record.threads.size(), 4u);
    EXPECT_FALSE(record.threads.count(std::this_thread::get_id()));
    for (int32_t i = 0; i < manager.GetWorkerCount(); ++i)
        EXPECT_TRUE(WaitFor([&] { return manager.GetWorker(i)->GetPending() == 0; }));
}

TEST_F(JobManagerTest, DependentJobsRunInTokenOrder) {
    // A chain across the workers: job i holds token i and waits on token
    // i - 1, queued last to first; each token's creator hold is dropped at
    // once, so only the jobs' own holds keep the chain in order.
    JobManager manager;
    manager.Init(3);
    Record record;
    constexpr int kChain = 24;
    std::vector<int32_t> tokens;
    for (int i = 0; i < kChain; ++i)
        tokens.push_back(manager.CreateTaskToken());
    std::vector<Step> steps(kChain);
    for (int i = kChain - 1; i >= 0; --i) {
        steps[static_cast<size_t>(i)] = {&record, i};
        const int32_t* dependency = i > 0 ? &tokens[static_cast<size_t>(i - 1)] : nullptr;
        ASSERT_GT(manager.AddJob(&RecordStep, &steps[static_cast<size_t>(i)], tokens[static_cast<size_t>(i)],
                                 dependency, i > 0 ? 1 : 0, i % 4 == 0),
                  0);
    }
    for (int32_t token : tokens)
        manager.ReleaseTaskToken(token);
    ASSERT_TRUE(WaitFor([&] {
        manager.RunMainThreadJobs(1000);
        return record.done.load() == kChain;
    }));
    std::vector<int> expected;
    for (int i = 0; i < kChain; ++i)
        expected.push_back(i);
    EXPECT_EQ(record.order, expected);
}

TEST_F(JobManagerTest, AWaitingJobIsPassedOverByTheJobsBehindIt) {
    JobManager manager;
    manager.Init(0); // everything on the main-thread queue
    Record record;
    const int32_t token = manager.CreateTaskToken();
    Step first{&record, 1}, second{&record, 2}, third{&record, 3};
    manager.AddJob(&RecordStep, &first, -1, &token, 1, false);
    manager.AddJob(&RecordStep, &second, -1, nullptr, 0, false);
    manager.AddJob(&RecordStep, &third, -1, nullptr, 0, false);
    EXPECT_EQ(manager.RunMainThreadJobs(1000000) > 0, true);
    EXPECT_EQ(record.order, (std::vector<int>{2, 3}));
    // Nothing runnable is left: the queue gives the budget back.
    EXPECT_EQ(manager.GetMainThreadWorker()->GetPending(), 1);
    manager.ReleaseTaskToken(token);
    manager.RunMainThreadJobs(1000000);
    EXPECT_EQ(record.order, (std::vector<int>{2, 3, 1}));
}

// The fake clock of the budget test: each job moves it on by a millisecond.
std::atomic<int64_t> g_fakeNow{0};
int64_t FakeNow() {
    return g_fakeNow.load();
}
void TakeAMillisecond(void* data) {
    g_fakeNow.fetch_add(1000);
    static_cast<std::atomic<int>*>(data)->fetch_add(1);
}

TEST_F(JobManagerTest, MainThreadJobsRunWithinTheBudget) {
    g_fakeNow.store(1000000);
    Timing_SetSource(TimeSourceOf<&FakeNow>());
    struct Case {
        int queued;
        int64_t budget;
        int ran;
        int64_t left;
    } cases[] = {
        {0, 5000, 0, 5000}, // nothing queued: the whole budget is left
        {10, 3500, 4, 0},   // jobs run until the deadline is reached
        {10, 3000, 3, 0},   // the job that reaches it is the last
        {3, 5000, 3, 2000}, // the queue empties first
        {2, 0, 1, 0},       // no budget: still one job
        {2, -500, 1, 0},
    };
    for (const Case& c : cases) {
        JobManager manager;
        manager.Init(1);
        std::atomic<int> ran{0};
        for (int i = 0; i < c.queued; ++i)
            manager.AddJob(&TakeAMillisecond, &ran, -1, nullptr, 0, true);
        EXPECT_EQ(manager.RunMainThreadJobs(c.budget), c.left) << c.queued << " " << c.budget;
        EXPECT_EQ(ran.load(), c.ran) << c.queued << " " << c.budget;
        EXPECT_FALSE(manager.GetWorker(0)->HasThread());
    }
}

TEST_F(JobManagerTest, TheRingKeepsItsOrderThroughWrapAndGrowth) {
    JobManager manager;
    manager.Init(0);
    Record record;
    std::vector<Step> steps(40);
    for (int i = 0; i < 40; ++i)
        steps[static_cast<size_t>(i)] = {&record, i};
    // Six queued, four taken: the next jobs wrap round the ring of 8 and
    // then make it grow while it is wrapped.
    for (int i = 0; i < 6; ++i)
        manager.AddJob(&RecordStep, &steps[static_cast<size_t>(i)], -1, nullptr, 0, true);
    for (int i = 0; i < 4; ++i)
        manager.RunMainThreadJobs(0); // one job each
    for (int i = 6; i < 40; ++i)
        manager.AddJob(&RecordStep, &steps[static_cast<size_t>(i)], -1, nullptr, 0, true);
    manager.RunMainThreadJobs(60000000);
    std::vector<int> expected;
    for (int i = 0; i < 40; ++i)
        expected.push_back(i);
    EXPECT_EQ(record.order, expected);
}

TEST_F(JobManagerTest, TokenMisuseRaisesOnTheMainThreadAndIsALogLineOnAWorker) {
    JobManager manager;
    manager.Init(1);
    EXPECT_NE(RaisedBy([&] {
                  manager.ReleaseTaskToken(41);
              }).find("JobManager::ReleaseTaskToken() - token 41 doesn't exist\n"),
              std::string::npos);
    EXPECT_NE(RaisedBy([&] {
                  manager.AddJob(&RecordStep, nullptr, 42, nullptr, 0, false);
              }).find("JobManager::AcquireTaskToken() - token 42 doesn't exist\n"),
              std::string::npos);
    // Released once more than it was held: the token left at its last hold.
    const int32_t token = manager.CreateTaskToken();
    manager.ReleaseTaskToken(token);
    EXPECT_NE(RaisedBy([&] {
                  manager.ReleaseTaskToken(token);
              }).find("JobManager::ReleaseTaskToken() - token " + std::to_string(token) + " doesn't exist\n"),
              std::string::npos);

    // On a worker the same misuse raises nothing; the line is written on
    // the main thread's next run of its queue.
    ConsoleCapture console;
    std::atomic<bool> ran{false};
    struct Misuse {
        JobManager* manager;
        std::atomic<bool>* ran;
    } misuse{&manager, &ran};
    manager.AddJob(
        [](void* data) {
            auto* m = static_cast<Misuse*>(data);
            m->manager->ReleaseTaskToken(7);
            m->ran->store(true);
        },
        &misuse, -1, nullptr, 0, false);
    ASSERT_TRUE(WaitFor([&] { return ran.load() && manager.GetWorker(0)->GetCurrentJob() == -1; }));
    EXPECT_EQ(console.Joined(), "");
    manager.RunMainThreadJobs(0);
    EXPECT_EQ(console.Joined(), "JobManager::ReleaseTaskToken() - token 7 doesn't exist\n");
}

TEST_F(JobManagerTest, AnIdleWorkerParksAndIsReapedOrRestarted) {
    // A short idle limit stands for the ten seconds.
    JobManager manager(2000);
    manager.Init(1);
    JobWorker* worker = manager.GetWorker(0);
    Record record;
    Step step{&record, 1};
    EXPECT_EQ(worker->GetState(), JobWorker::kNoThread);
    manager.AddJob(&RecordStep, &step, -1, nullptr, 0, false);
    ASSERT_TRUE(WaitFor([&] { return worker->GetState() == JobWorker::kExited; }));
    EXPECT_EQ(record.done.load(), 1);
    // The main thread reaps it.
    manager.RunMainThreadJobs(0);
    EXPECT_EQ(worker->GetState(), JobWorker::kNoThread);
    EXPECT_FALSE(worker->HasThread());
    // The next job starts a new thread; when it parks again, a job for it
    // replaces the exited thread without a reap.
    manager.AddJob(&RecordStep, &step, -1, nullptr, 0, false);
    ASSERT_TRUE(WaitFor([&] { return worker->GetState() == JobWorker::kExited; }));
    manager.AddJob(&RecordStep, &step, -1, nullptr, 0, false);
    ASSERT_TRUE(WaitFor([&] { return record.done.load() == 3; }));
}

TEST_F(JobManagerTest, ShutdownJoinsEveryWorkerThread) {
    const int before = CountThreads();
    {
        JobManager manager;
        manager.Init(4);
        Record record;
        std::vector<Step> steps(100);
        for (int i = 0; i < 100; ++i) {
            steps[static_cast<size_t>(i)] = {&record, i};
            manager.AddJob(&RecordStep, &steps[static_cast<size_t>(i)], -1, nullptr, 0, false);
        }
        ASSERT_TRUE(WaitFor([&] { return record.done.load() == 100; }));
        EXPECT_GT(CountThreads(), before);
        manager.Shutdown();
        EXPECT_EQ(CountThreads(), before);
        for (int32_t i = 0; i < manager.GetWorkerCount(); ++i)
            EXPECT_FALSE(manager.GetWorker(i)->HasThread());
        // Later jobs are refused.
        EXPECT_EQ(manager.AddJob(&RecordStep, &steps[0], -1, nullptr, 0, false), -1);
    }
    EXPECT_EQ(CountThreads(), before);
}

TEST_F(JobManagerTest, TheInstalledManagerIsTheOneAreasReach) {
    EXPECT_EQ(GetJobManager().AddJob(&RecordStep, nullptr, -1, nullptr, 0, false), -1);
    EXPECT_EQ(GetJobManager().CreateTaskToken(), -1);
    EXPECT_EQ(GetJobManager().RunMainThreadJobs(1234), 1234);
    JobManager manager;
    manager.Init(0);
    SetJobManager(&manager);
    Record record;
    Step step{&record, 5};
    EXPECT_GT(GetJobManager().AddJob(&RecordStep, &step, -1, nullptr, 0, false), 0);
    GetJobManager().RunMainThreadJobs(1000000);
    EXPECT_EQ(record.order, std::vector<int>{5});
    SetJobManager(nullptr);
    EXPECT_EQ(&GetJobManager() == &manager, false);
}

} // namespace
