#include "Physics/PhysicsParticles.h"

#include "Base/ParallelChunks.h"

namespace {

// The solver's chunked passes on the job manager's workers.
class JobChunks final : public psolver::ITaskRunner {
public:
    void Run(int32_t chunks, Chunk work, void* context) override {
        RunChunksOnWorkers(chunks, work, context);
    }
};

psolver::ITaskRunner* WorkerChunks() {
    // Never destroyed, so that no world torn down after the static
    // destructors at exit holds a runner that is gone.
    static JobChunks* const runner = new JobChunks;
    return runner;
}

} // namespace

PhysicsParticles::PhysicsParticles() {
    SetTaskRunner(WorkerChunks());
}
