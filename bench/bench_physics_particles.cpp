// 10,000 and 50,000 physics particles in a box under gravity: steps per
// second of the particle system (zombie pass, gravity, the
// collision query for the walls near the particles) against the same
// integration written as a plain loop without collision, the limit of the
// step.
//
// The particles start on a lattice high inside a box whose floor they do
// not reach within a sample, so both sides must end every sample with the
// same positions: the sums of y are compared.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "Files/Physics/Physics_Particles.h"

namespace {

constexpr float kDt = 1.0f / 60.0f;
constexpr float kGravity = 10.0f;
constexpr int kStepsPerSample = 30;

// A box 400 metres wide from y = -10 to its floor at y = 200: four walls
// 10 metres thick, each solid inside its open rectangle.
class BoxWalls final : public IParticleCollider {
public:
    void Gather(float minX, float minY, float maxX, float maxY, std::vector<ParticleObstacle>* out) override {
        for (int32_t i = 0; i < 4; ++i) {
            const ParticleObstacle& w = kWalls[i];
            if (w.minX <= maxX && w.maxX >= minX && w.minY <= maxY && w.maxY >= minY) out->push_back(w);
        }
    }
    bool Inside(int32_t id, float x, float y) override {
        const ParticleObstacle& w = kWalls[id];
        return x > w.minX && x < w.maxX && y > w.minY && y < w.maxY;
    }

private:
    static constexpr ParticleObstacle kWalls[4] = {{-210.0f, -20.0f, -200.0f, 210.0f, 0},
                                                   {200.0f, -20.0f, 210.0f, 210.0f, 1},
                                                   {-210.0f, -20.0f, 210.0f, -10.0f, 2},
                                                   {-210.0f, 200.0f, 210.0f, 210.0f, 3}};
};

void Lattice(int32_t count, std::vector<float>* x, std::vector<float>* y) {
    for (int32_t i = 0; i < count; ++i) {
        x->push_back(-150.0f + 0.3f * static_cast<float>(i % 1000));
        y->push_back(0.3f * static_cast<float>(i / 1000));
    }
}

void PhysicsParticlesInABox(benchmark::State& state) {
    const auto count = static_cast<int32_t>(state.range(0));
    std::vector<float> startX, startY;
    Lattice(count, &startX, &startY);
    BoxWalls walls;
    using Clock = std::chrono::steady_clock;
    double ours = 0.0, limit = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        PhysicsParticles particles;
        for (int32_t i = 0; i < count; ++i)
            particles.Create(0, startX[i], startY[i], 0.0f, 0.0f, ParticleColour{255, 255, 255, 255}, 0);
        std::vector<float> x = startX, y = startY, vx(count, 0.0f), vy(count, 0.0f);
        state.ResumeTiming();

        const auto t0 = Clock::now();
        for (int s = 0; s < kStepsPerSample; ++s)
            particles.Step(kDt, 0.0f, kGravity, &walls);
        const auto t1 = Clock::now();
        for (int s = 0; s < kStepsPerSample; ++s) {
            for (int32_t i = 0; i < count; ++i) {
                vy[i] += kGravity * kDt;
                x[i] += kDt * vx[i];
                y[i] += kDt * vy[i];
            }
        }
        const auto t2 = Clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        limit += std::chrono::duration<double>(t2 - t1).count();

        double ourSum = 0.0, limitSum = 0.0;
        for (int32_t i = 0; i < count; ++i) {
            ourSum += particles.Y()[i];
            limitSum += y[i];
        }
        if (ourSum != limitSum) {
            state.SkipWithError("the two sides moved the particles differently");
            break;
        }
    }
    const double samples = static_cast<double>(state.iterations());
    if (samples > 0 && ours > 0.0) {
        state.counters["steps_per_second"] = samples * kStepsPerSample / ours;
        state.counters["limit_steps_per_second"] = samples * kStepsPerSample / limit;
        state.counters["ratio"] = limit / ours;
    }
}
BENCHMARK(PhysicsParticlesInABox)
    ->Name("PhysicsParticles/Box")
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
