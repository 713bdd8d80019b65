// Particles: one particle system updated and drawn every frame into a
// 640 x 480 offscreen target on the GL device, against LOVE 11.4's
// ParticleSystem doing the same (bench/particles/love), both with 10,000 and
// 100,000 live particles.
//
// Our side is the runner's particle engine: one type of the disc shape drawn
// 16 x 16 (the 64 x 64 shape at a quarter), its colour red, green, blue and
// its alpha 1, 0.5, 0 over a life of 100 steps, moving 0.5 to 1 pixel a step
// in any direction; one stream emitter over the whole target emits N / 100
// particles a step, so once warm N particles live in every frame. A frame
// is one update of the system and its drawing through the batcher, ended by
// reading one pixel back so that the GPU has finished it. The peer does the
// same with a 16 x 16 disc image (its buffer holds N; see its main.lua).
//
// Each sample is `kFrames` frames; the peer takes one sample just before
// each of ours (so both meet the same machine load), both timed by SDL's
// performance counter and the main thread's CPU time. The rows
// Particles/<side>/N replay the wall times, ParticlesCpu/<side>/N the CPU
// times (the peer reads its own through LuaJIT's FFI). The peer rows check
// that the peer ends with our count of live particles. The ratio printed is
// the peer's time over ours; the goal is ours at least twice as fast. On a
// software rasteriser both sides' wall time is mostly the rasteriser's
// filling of the same pixels; the CPU rows show the engines' own work.
#include "DrawRows.h"
#include "ScriptPeers.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Base/Random.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsTexture.h"
#include "Particles/ParticleEngine.h"
#include "Platform/Graphics/GpuDeviceGl.h"

namespace {

using namespace draw_rows;
using bench_peers::PeerProcess;

const int kParticleCounts[] = {10000, 100000};
constexpr int kLife = 100;
constexpr int kFrames = 10;
constexpr int kSamples = 10;

std::string Text(const char* format, int n) {
    char text[64];
    std::snprintf(text, sizeof text, format, n);
    return text;
}

PeerProcess& Love() {
    static PeerProcess peer(std::vector<std::string>{"xvfb-run", "-a", "-s", "-screen 0 640x480x24", "love",
                                                     BENCH_PARTICLES_DIR "/love"});
    return peer;
}

class ParticleScene {
public:
    ~ParticleScene() { Stop(); }

    bool Start(int particles, std::string* error) {
        m_started = true;
        if (!OpenOffscreenDrawing(m_device, error)) return false;
        if (!BindDrawTarget(*m_device, &m_target, error)) return false;

        ParticleEngine_ResetState();
        SeedRandom(1);
        m_system = ParticleSystem_New(false);
        const int32_t type = ParticleType_Create();
        ParticleType_SetShape(type, 1);
        ParticleType_SetSize(type, 0.25f, 0.25f, 0, 0);
        ParticleType_SetLife(type, kLife, kLife);
        ParticleType_SetSpeed(type, 0.5f, 1.0f, 0, 0);
        ParticleType_SetDirection(type, 0, 360, 0, 0);
        ParticleType_SetColour3(type, 0x0000FF, 0x00FF00, 0xFF0000);
        ParticleType_SetAlpha3(type, 1.0f, 0.5f, 0.0f);
        const int32_t emitter = ParticleSystem_AddEmitter(m_system);
        ParticleEmitter_SetRegion(m_system, emitter, 0, kWidth, 0, kHeight, 0, 0);
        ParticleEmitter_Stream(m_system, emitter, type, static_cast<float>(particles / kLife));
        return true;
    }

    void Stop() {
        if (!m_started) return;
        m_started = false;
        if (m_device != nullptr) {
            FlushBatch();
            ParticleShapes_FreeTextures();
            if (m_target) m_device->ReleaseTexture(m_target);
            m_target = GpuTexture{};
        }
        ParticleEngine_ResetState();
        CloseOffscreenDrawing(m_device);
    }

    void Frame() {
        const float black[4] = {0, 0, 0, 1};
        m_device->ClearRenderTarget(m_target, black);
        ParticleSystem_Update(m_system);
        ParticleSystem_Draw(m_system, 0xFFFFFF, 1.0f);
        FlushBatch();
        EndBatchFrame();
        uint32_t pixel = 0;
        m_device->ReadTexture(m_target, 0, 0, 1, 1, &pixel, 4);
    }

    int32_t Live() const { return ParticleSystem_CountParticles(m_system); }

private:
    bool m_started = false;
    std::unique_ptr<GpuDeviceGl> m_device;
    GpuTexture m_target;
    int32_t m_system = -1;
};

// The samples of one size, taken once: ours (wall and main-thread CPU
// seconds) with the peer's sample taken just before each.
struct Taken {
    std::string error;     // our side did not run
    std::string peerError; // the peer did not run or ended with another count
    std::vector<double> wall, cpu;
};

const Taken& Take(size_t which) {
    static std::map<size_t, Taken> taken;
    auto found = taken.find(which);
    if (found != taken.end()) return found->second;
    Taken& t = taken[which];
    const int particles = kParticleCounts[which];
    ParticleScene scene;
    if (!scene.Start(particles, &t.error)) return t;
    PeerProcess& peer = Love();
    peer.Step(Text("make %d", particles).c_str());
    // Warm: the system full, every particle born before the timed frames.
    peer.Step(Text("warm %d", kLife + 10).c_str());
    for (int f = 0; f < kLife + 10; ++f)
        scene.Frame();
    const std::string run = Text("run %d", kFrames);
    for (int s = 0; s < kSamples; ++s) {
        peer.Step(run.c_str());
        const double start = bench_peers::PerformanceSeconds();
        const double startCpu = ThreadCpuSeconds();
        for (int f = 0; f < kFrames; ++f)
            scene.Frame();
        t.cpu.push_back(ThreadCpuSeconds() - startCpu);
        t.wall.push_back(bench_peers::PerformanceSeconds() - start);
    }
    if (scene.Live() != particles) t.error = "live particles: " + std::to_string(scene.Live());
    if (peer.Samples(Text("t%d", particles)).empty()) {
        t.peerError = "love did not run (install the love and xvfb packages)";
    } else {
        peer.Step("check");
        double theirs = -1;
        std::sscanf(peer.Result().c_str(), "n %lf", &theirs);
        if (theirs != particles) t.peerError = "the peer's live particles: " + peer.Result();
    }
    return t;
}

// One row replaying the samples `pick` chooses (null: the row is skipped
// with the first error that applies).
template <typename Pick>
void Row(benchmark::State& state, size_t which, bool peer, bool wallTime, Pick pick) {
    const Taken& t = Take(which);
    std::string error = t.error.empty() && peer ? t.peerError : t.error;
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::vector<double>& samples = pick(t);
    bench_peers::ReplaySamples(state, samples, "no samples");
    const int particles = kParticleCounts[which];
    if (wallTime)
        bench_peers::SetSpritesAt60Fps(state, particles, Mean(samples) / kFrames);
    else
        state.counters["cpu_ns_per_particle"] = Mean(samples) / (kFrames * particles) * 1e9;
    if (peer) state.SetLabel(wallTime ? "goal >= 2.00x" : "goal >= 2.00x (main-thread CPU per particle)");
}

const bool g_registered = [] {
    bench_peers::RegisterPeerRows(
        "Particles", "ParticleEngine", "Love11", kParticleCounts, kSamples,
        [](benchmark::State& state, size_t i) {
            Row(state, i, false, true, [](const Taken& t) -> const std::vector<double>& { return t.wall; });
        },
        [](benchmark::State& state, size_t i) {
            Row(state, i, true, true, [i](const Taken&) -> const std::vector<double>& {
                return Love().Samples(Text("t%d", kParticleCounts[i]));
            });
        });
    bench_peers::RegisterPeerRows(
        "ParticlesCpu", "ParticleEngine", "Love11", kParticleCounts, kSamples,
        [](benchmark::State& state, size_t i) {
            Row(state, i, false, false, [](const Taken& t) -> const std::vector<double>& { return t.cpu; });
        },
        [](benchmark::State& state, size_t i) {
            Row(state, i, true, false, [i](const Taken&) -> const std::vector<double>& {
                return Love().Samples(Text("c%d", kParticleCounts[i]));
            });
        });
    return true;
}();

} // namespace
