// Audio mixing throughput: 32, 256 and 1,024 playing mono 16-bit 44.1 kHz
// sources, each panned to its own place, resampled and mixed into 1,024-frame
// blocks of 48 kHz stereo float. Ours is the library's device mixing on a
// manual device (MixSources then AdvanceSources, as a device thread does);
// the peer is OpenAL Soft rendering the same sources through its loopback
// device. Both are timed by the same clock, block for block; both outputs
// must carry the same signal level (the two mixers pan and resample with
// their own laws, so the check is on the energy of the block, not the bits).
// The counter is voice-seconds of audio mixed per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "Files/Audio/VVAL_Internal.h"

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

double OwnBlockRms(int count, benchmark::State* state) {
    VVAL_SetDeviceFactory(MakeDevice);
    VVAL_Init();
    const std::vector<int16_t>& tone = Tone();
    int32_t buffer = 0;
    vvalGenBuffers(1, &buffer);
    vvalBufferData(buffer, 0x1101, tone.data(), static_cast<int32_t>(tone.size() * 2), kSourceRate);
    std::vector<int32_t> sources(static_cast<size_t>(count));
    vvalGenSources(count, sources.data());
    for (int i = 0; i < count; ++i) {
        float x = 0;
        float z = 0;
        PlaceOf(i, count, x, z);
        vvalSourcei(sources[i], AL_BUFFER, buffer);
        vvalSourcei(sources[i], AL_LOOPING, 1);
        vvalSourcef(sources[i], AL_GAIN, 0.05f);
        vvalSource3f(sources[i], AL_POSITION, x, 0.0f, z);
        vvalSourcePlay(sources[i]);
    }
    std::vector<float> out(kBlock * 2);
    // A first block starts the sources and sets their gains.
    MixSources(*g_device, out.data(), kBlock, true);
    AdvanceSources(*g_device, kBlock);
    if (state != nullptr) {
        for (auto _ : *state) {
            MixSources(*g_device, out.data(), kBlock, true);
            AdvanceSources(*g_device, kBlock);
            benchmark::DoNotOptimize(out.data());
        }
    } else {
        MixSources(*g_device, out.data(), kBlock, true);
        AdvanceSources(*g_device, kBlock);
    }
    const double rms = Rms(out);
    VVAL_Quit();
    VVAL_SetDeviceFactory(nullptr);
    return rms;
}

void SetCounters(benchmark::State& state, int count, double rms) {
    state.counters["voice_seconds_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * count * kBlock / kDeviceRate, benchmark::Counter::kIsRate);
    state.counters["rms"] = rms;
}

void BM_AudioMixOwn(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const double rms = OwnBlockRms(count, &state);
    SetCounters(state, count, rms);
}

#ifdef RUNNER_BENCH_OPENAL
void BM_AudioMixPeer(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const double own = OwnBlockRms(count, nullptr);
    const double rms = OpenALPeerBlockRms(count, &state);
    if (rms < 0) {
        state.SkipWithError("the peer's loopback device could not render the sources");
        return;
    }
    // The same tones at the same gains: the block's level agrees within the
    // difference of the two panning laws.
    if (!(rms > own * 0.7 && rms < own * 1.4)) {
        state.SkipWithError("the peer's block has another level than ours");
        return;
    }
    SetCounters(state, count, rms);
    state.SetLabel("goal >= 1.5x");
}

BENCHMARK(BM_AudioMixPeer)
    ->Name("AudioMix/OpenALSoft")
    ->Arg(32)
    ->Arg(256)
    ->Arg(1024)
    ->Unit(benchmark::kMicrosecond);
#endif

BENCHMARK(BM_AudioMixOwn)
    ->Name("AudioMix/VVALMixer")
    ->Arg(32)
    ->Arg(256)
    ->Arg(1024)
    ->Unit(benchmark::kMicrosecond);

} // namespace
