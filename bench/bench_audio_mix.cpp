// Audio mixing throughput: 32, 256 and 1,024 playing mono 16-bit 44.1 kHz
// sources, each panned to its own place, resampled and mixed into 1,024-frame
// blocks of 48 kHz stereo float. Ours is the library's device mixing on a
// manual device (MixSources then AdvanceSources, as a device thread does);
// the peer is OpenAL Soft rendering the same sources through its loopback
// device. Both render in turn, block for block, timed by the same clock;
// both outputs must carry the same signal level (the two mixers pan and resample with
// their own laws, so the check is on the energy of the block, not the bits).
// The counter is voice-seconds of audio mixed per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "Libraries/Audio/VVALInternal.h"

#include "AudioMixPeer.h"

using namespace audiomix;

namespace {

ManualDevice* g_device = nullptr;
ALCdevice* MakeDevice() {
    g_device = new ManualDevice();
    g_device->format = 0x10011;
    g_device->frequency = kDeviceRate;
    SetUpPanning(*g_device);
    return g_device;
}

// Our library with count sources playing on a manual device.
class OwnMixer {
public:
    explicit OwnMixer(int count) {
        VVAL_SetDeviceFactory(MakeDevice);
        VVAL_Init();
        const std::vector<int16_t>& tone = Tone();
        vvalGenBuffers(1, &buffer_);
        vvalBufferData(buffer_, 0x1101, tone.data(), static_cast<int32_t>(tone.size() * 2), kSourceRate);
        std::vector<int32_t> sources(static_cast<size_t>(count));
        vvalGenSources(count, sources.data());
        for (int i = 0; i < count; ++i) {
            float x = 0;
            float z = 0;
            PlaceOf(i, count, x, z);
            vvalSourcei(sources[i], AL_BUFFER, buffer_);
            vvalSourcei(sources[i], AL_LOOPING, 1);
            vvalSourcef(sources[i], AL_GAIN, 0.05f);
            vvalSource3f(sources[i], AL_POSITION, x, 0.0f, z);
            vvalSourcePlay(sources[i]);
        }
    }
    ~OwnMixer() {
        VVAL_Quit();
        VVAL_SetDeviceFactory(nullptr);
    }
    OwnMixer(const OwnMixer&) = delete;
    OwnMixer& operator=(const OwnMixer&) = delete;
    // One block, as a device thread renders it.
    void Render(std::vector<float>& block) {
        MixSources(*g_device, block.data(), kBlock, true);
        AdvanceSources(*g_device, kBlock);
    }

private:
    int32_t buffer_ = 0;
};

double Seconds(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Both sides render a block in turn each iteration (so both see the same
// load of the machine); the row reports the time of its own side.
void RunMix(benchmark::State& state, bool timeOwn) {
    const int count = static_cast<int>(state.range(0));
    OwnMixer own(count);
    std::vector<float> ours(kBlock * 2);
    std::vector<float> theirs(kBlock * 2);
#ifdef RUNNER_BENCH_OPENAL
    OpenALPeer peer(count);
    if (!peer.Ready()) {
        state.SkipWithError("the peer's loopback device could not render the sources");
        return;
    }
#endif
    // A first block starts the sources and sets their gains.
    own.Render(ours);
#ifdef RUNNER_BENCH_OPENAL
    peer.Render(theirs);
#endif
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        own.Render(ours);
        const auto t1 = std::chrono::steady_clock::now();
#ifdef RUNNER_BENCH_OPENAL
        peer.Render(theirs);
#endif
        const auto t2 = std::chrono::steady_clock::now();
        state.SetIterationTime(timeOwn ? Seconds(t0, t1) : Seconds(t1, t2));
        benchmark::DoNotOptimize(ours.data());
        benchmark::DoNotOptimize(theirs.data());
    }
    const double ownRms = Rms(ours);
#ifdef RUNNER_BENCH_OPENAL
    // The same tones at the same gains: the blocks' levels agree within the
    // difference of the two panning laws.
    const double peerRms = Rms(theirs);
    if (!(peerRms > ownRms * 0.7 && peerRms < ownRms * 1.4)) {
        state.SkipWithError("the peer's block has another level than ours");
        return;
    }
    state.counters["rms"] = timeOwn ? ownRms : peerRms;
#else
    state.counters["rms"] = ownRms;
#endif
    state.counters["voice_seconds_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * count * kBlock / kDeviceRate, benchmark::Counter::kIsRate);
    if (!timeOwn) {
        state.SetLabel("goal >= 1.5x");
    }
}

void BM_AudioMixOwn(benchmark::State& state) {
    RunMix(state, true);
}

#ifdef RUNNER_BENCH_OPENAL
void BM_AudioMixPeer(benchmark::State& state) {
    RunMix(state, false);
}

BENCHMARK(BM_AudioMixPeer)
    ->Name("AudioMix/OpenALSoft")
    ->Arg(32)
    ->Arg(256)
    ->Arg(1024)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
#endif

BENCHMARK(BM_AudioMixOwn)
    ->Name("AudioMix/VVALMixer")
    ->Arg(32)
    ->Arg(256)
    ->Arg(1024)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace
