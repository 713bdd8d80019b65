// 10,000 and 50,000 water particles in a box, stepped at 60 steps a second by
// the physics world's particle solver with its passes on the job manager's
// workers (PhysicsParticles/ParticleSolver), against the same solver on the
// main thread alone (PhysicsParticles/OneThread).
//
// Both sides start from the same liquid, settled for a second in the box, and
// take their samples in turn, each of 30 steps timed by the same clocks; after
// every sample both must hold the same positions (a step gives the same
// numbers however its chunks are run). The counters of ours: particles stepped
// per second of main-thread CPU, the wall time of a step, the wall time per
// particle, the neighbours each particle has and, on the larger row, how the
// time per particle grows from the smaller one (1 is linear). Goal: 10,000
// particles in under 4 ms a step.
#include <benchmark/benchmark.h>

#include "Base/IJobManager.h"
#include "Base/JobManager.h"
#include "Physics/PhysicsParticles.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr float kDt = 1.0f / 60.0f;
constexpr float kGravity = 10.0f;
constexpr int kStepsPerSample = 30;
constexpr int kSettleSteps = 60;
constexpr float kRadius = 0.05f;

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// The box: a floor and two walls, 1 metre thick, round a space as wide as a
// square of the liquid's lattice, twice as tall.
class Box final : public psolver::IBodies {
public:
    explicit Box(float width) : m_width(width) {}
    void Gather(float minX, float minY, float maxX, float maxY, std::vector<psolver::Fixture>* out) override {
        const float boxes[3][4] = {{-1.0f, 0.0f, m_width + 1.0f, 1.0f},
                                   {-1.0f, -2.0f * m_width, 0.0f, 1.0f},
                                   {m_width, -2.0f * m_width, m_width + 1.0f, 1.0f}};
        for (int32_t i = 0; i < 3; ++i) {
            const float* b = boxes[i];
            if (b[2] < minX || b[0] > maxX || b[3] < minY || b[1] > maxY) continue;
            psolver::Fixture f;
            f.kind = psolver::Fixture::kPolygon;
            f.count = 4;
            const float xs[4] = {b[0], b[2], b[2], b[0]}, ys[4] = {b[1], b[1], b[3], b[3]};
            std::copy(xs, xs + 4, f.x);
            std::copy(ys, ys + 4, f.y);
            f.minX = b[0], f.minY = b[1], f.maxX = b[2], f.maxY = b[3];
            f.id = i;
            out->push_back(f);
        }
    }
    void ApplyImpulse(int32_t, float, float, float, float) override {}

private:
    float m_width;
};

struct Liquid {
    std::unique_ptr<PhysicsParticles> particles = std::make_unique<PhysicsParticles>();
    std::unique_ptr<Box> box;
};

// A square block of count particles on the lattice, dropped into its box
// and settled for a second.
void Pour(Liquid* liquid, int32_t count, bool workers) {
    PhysicsParticles& p = *liquid->particles;
    p.radius = kRadius;
    if (!workers) p.SetTaskRunner(nullptr);
    const float stride = 0.75f * 2.0f * kRadius;
    const float side = stride * std::ceil(std::sqrt(static_cast<float>(count)));
    liquid->box = std::make_unique<Box>(side * 1.2f);
    psolver::GroupDef def;
    def.x = side * 0.6f;
    def.y = -0.5f * side - stride;
    psolver::Shape shape;
    shape.SetBox(0.5f * side, 0.5f * side);
    p.maxCount = count;
    p.CreateGroup(def, shape);
    for (int s = 0; s < kSettleSteps; ++s)
        p.Step(kDt, 0.0f, kGravity, liquid->box.get());
}

struct Sample {
    double wall, cpu;
};

// The one-thread side's samples, by count, for its row to replay.
std::map<int64_t, std::vector<Sample>>& OneThreadSamples() {
    static std::map<int64_t, std::vector<Sample>> samples;
    return samples;
}

// The wall time per particle step of the smaller row, for the growth of the
// larger.
double& SmallerNanosPerParticle() {
    static double nanos = 0.0;
    return nanos;
}

Sample Steps(Liquid& liquid) {
    using Clock = std::chrono::steady_clock;
    const double cpu = ThreadCpuSeconds();
    const auto start = Clock::now();
    for (int s = 0; s < kStepsPerSample; ++s)
        liquid.particles->Step(kDt, 0.0f, kGravity, liquid.box.get());
    return Sample{std::chrono::duration<double>(Clock::now() - start).count(), ThreadCpuSeconds() - cpu};
}

void PhysicsParticlesSolver(benchmark::State& state) {
    const auto count = static_cast<int32_t>(state.range(0));
    JobManager jobs;
    jobs.Init();
    SetJobManager(&jobs);
    Liquid ours, alone;
    Pour(&ours, count, true);
    Pour(&alone, count, false);
    std::vector<Sample>& peer = OneThreadSamples()[count];
    peer.clear();
    double wall = 0.0, cpu = 0.0, contacts = 0.0;
    for (auto _ : state) {
        const Sample a = Steps(ours);
        const Sample b = Steps(alone);
        state.SetIterationTime(a.wall);
        wall += a.wall;
        cpu += a.cpu;
        contacts += static_cast<double>(ours.particles->ContactCount());
        peer.push_back(b);
        const PhysicsParticles& x = *ours.particles;
        const PhysicsParticles& y = *alone.particles;
        bool same = x.Count() == y.Count();
        for (int32_t i = 0; same && i < x.Count(); ++i)
            same = x.X()[i] == y.X()[i] && x.Y()[i] == y.Y()[i];
        if (!same) {
            state.SkipWithError("the two sides moved the particles differently");
            break;
        }
    }
    SetJobManager(nullptr);
    jobs.Shutdown();
    const double steps = static_cast<double>(state.iterations()) * kStepsPerSample;
    if (steps <= 0 || wall <= 0.0) return;
    const double nanosPerParticle = 1e9 * wall / steps / count;
    state.counters["particles_per_cpu_s"] = cpu > 0.0 ? steps * count / cpu : 0.0;
    state.counters["ms_per_step"] = 1e3 * wall / steps;
    state.counters["ns_per_particle"] = nanosPerParticle;
    // Neighbours within a diameter per particle at the end of a sample: a
    // liquid squeezed under its own weight has more, and each costs.
    state.counters["neighbours"] = contacts / static_cast<double>(state.iterations()) / count;
    char label[96];
    if (SmallerNanosPerParticle() > 0.0) {
        state.counters["growth"] = nanosPerParticle / SmallerNanosPerParticle();
        std::snprintf(label, sizeof label, "per-particle time x%.2f of the smaller row (1: linear)",
                      nanosPerParticle / SmallerNanosPerParticle());
    } else {
        SmallerNanosPerParticle() = nanosPerParticle;
        std::snprintf(label, sizeof label, "%.2f ms a step (goal: 10,000 under 4 ms)", 1e3 * wall / steps);
    }
    state.SetLabel(label);
}

void PhysicsParticlesOneThread(benchmark::State& state) {
    std::vector<Sample>& samples = OneThreadSamples()[state.range(0)];
    size_t next = 0;
    double cpu = 0.0;
    for (auto _ : state) {
        if (next >= samples.size()) {
            state.SkipWithError("no samples: run with the ParticleSolver rows");
            break;
        }
        state.SetIterationTime(samples[next].wall);
        cpu += samples[next++].cpu;
    }
    const double steps = static_cast<double>(state.iterations()) * kStepsPerSample;
    if (steps > 0 && cpu > 0.0)
        state.counters["particles_per_cpu_s"] = steps * static_cast<double>(state.range(0)) / cpu;
}

BENCHMARK(PhysicsParticlesSolver)
    ->Name("PhysicsParticles/ParticleSolver")
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(20);
BENCHMARK(PhysicsParticlesOneThread)
    ->Name("PhysicsParticles/OneThread")
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(20);

} // namespace
