// Chunks run by the job manager's workers with the caller, and the physics
// particles stepped that way: part of the asynchronous tests, so the
// ThreadSanitizer run checks the hand-overs.
#include "Base/JobManager.h"
#include "Base/ParallelChunks.h"
#include "Physics/PhysicsParticles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

struct Counts {
    std::vector<int32_t> runs;
    std::atomic<int32_t> total{0};
};

void CountChunk(void* context, int32_t chunk) {
    auto* counts = static_cast<Counts*>(context);
    ++counts->runs[static_cast<size_t>(chunk)];
    counts->total.fetch_add(1, std::memory_order_relaxed);
}

// Every chunk runs once, and what it wrote is there when the call returns,
// with workers or without (the caller then runs them all).
TEST(ParallelChunksAsyncTest, EveryChunkRunsOnceWithOrWithoutWorkers) {
    for (const int32_t workers : {-1, 1, 4}) {
        SCOPED_TRACE(workers);
        JobManager jobs;
        if (workers >= 0) {
            jobs.Init(workers);
            SetJobManager(&jobs);
        }
        for (const int32_t chunks : {0, 1, 2, 7, 64}) {
            for (int round = 0; round < 20; ++round) {
                Counts counts;
                counts.runs.assign(static_cast<size_t>(chunks), 0);
                RunChunksOnWorkers(chunks, CountChunk, &counts);
                EXPECT_EQ(counts.total.load(), chunks);
                for (const int32_t runs : counts.runs)
                    ASSERT_EQ(runs, 1);
            }
        }
        if (workers >= 0) {
            SetJobManager(nullptr);
            jobs.Shutdown();
        }
    }
}

// Stepped with its passes on the workers, a liquid moves exactly as it does
// on the main thread alone.
TEST(ParallelChunksAsyncTest, ParticlesOnWorkersMoveAsOnOneThread) {
    JobManager jobs;
    jobs.Init(3);
    SetJobManager(&jobs);
    PhysicsParticles workers, alone;
    alone.SetTaskRunner(nullptr);
    for (PhysicsParticles* p : {&workers, &alone}) {
        p->radius = 0.05f;
        psolver::GroupDef def;
        psolver::Shape shape;
        shape.SetBox(3.0f, 1.5f);
        p->CreateGroup(def, shape);
        ASSERT_GT(p->Count(), 2000);
        for (int s = 0; s < 10; ++s)
            p->Step(1.0f / 60.0f, 0.0f, 10.0f, nullptr);
    }
    for (int32_t i = 0; i < workers.Count(); ++i) {
        ASSERT_EQ(workers.X()[i], alone.X()[i]) << i;
        ASSERT_EQ(workers.Y()[i], alone.Y()[i]) << i;
    }
    SetJobManager(nullptr);
    jobs.Shutdown();
}

} // namespace
