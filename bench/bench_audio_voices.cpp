// Voice allocation: 100,000 play/stop pairs with stealing. The library's 128
// voices all play a one-second sound; each play asks for a priority above
// every voice, so allocation scans the whole table and steals the voice of
// the lowest priority (the oldest), which is stopped at once and reports its
// end as stopped before the new sound starts on its source. The ends are
// popped as a host does each frame (every 128 plays). The counter is the
// time of one pair; the run checks that every play got a voice and that the
// table ends holding the last 128 sounds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Libraries/Audio/VVALInternal.h"

namespace {

constexpr int32_t kRate = 48000;
constexpr int kPairs = 100000;

ALCdevice* MakeDevice() {
    auto* device = new ManualDevice();
    device->format = 0x10011;
    device->frequency = kRate;
    SetUpPanning(*device);
    return device;
}

void Put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) {
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
    }
}

void Put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

// An asset's data block (a byte count, then the bytes) holding a RIFF/WAVE
// image of one second of mono 16-bit samples.
std::vector<uint8_t> SoundBlock() {
    const uint32_t dataBytes = kRate * 2;
    std::vector<uint8_t> wav = {'R', 'I', 'F', 'F'};
    Put32(wav, 4 + 8 + 16 + 8 + dataBytes);
    wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(wav, 16);
    Put16(wav, 1);
    Put16(wav, 1);
    Put32(wav, kRate);
    Put32(wav, kRate * 2);
    Put16(wav, 2);
    Put16(wav, 16);
    wav.insert(wav.end(), {'d', 'a', 't', 'a'});
    Put32(wav, dataBytes);
    wav.resize(wav.size() + dataBytes, 0x10);
    std::vector<uint8_t> block;
    Put32(block, static_cast<uint32_t>(wav.size()));
    block.insert(block.end(), wav.begin(), wav.end());
    return block;
}

void BM_VoiceAllocation(benchmark::State& state) {
    VVAL_SetDeviceFactory(MakeDevice);
    VVAL_Init();
    const std::vector<uint8_t> block = SoundBlock();
    const VVALAssetDescriptor d = {"tone", nullptr, 101, 1.0f, 0, 0, 1.0f};
    int32_t asset = -1;
    VVAL_AddAsset(&d, &asset);
    FindAsset(asset)->dataBlock = block.data();
    PrepareAsset(*FindAsset(asset));

    VVALPlayRequest request;
    request.sound = asset;
    double priority = 0;
    const auto voiceCount = static_cast<int>(AudioManager_GetVoiceCount());
    for (int i = 0; i < voiceCount; ++i) {
        request.priority = priority++;
        int32_t voice = -1;
        VVAL_AudioPlay(&request, &voice);
    }
    int32_t last = -1;
    int64_t failed = 0;
    VVALPlaybackEndRecord end{};
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kPairs; ++i) {
            request.priority = priority++;
            VVAL_AudioPlay(&request, &last);
            failed += last < 0 ? 1 : 0;
            if ((i & 127) == 127) {
                VVAL_Tick();
                while (VVAL_PopEndOfPlaybackEvent(&end) == VVAL_OK) {
                }
            }
        }
        const auto t1 = std::chrono::steady_clock::now();
        const double took = std::chrono::duration<double>(t1 - t0).count();
        seconds += took;
        state.SetIterationTime(took);
    }
    // The table holds the last voiceCount sounds, the newest with the last id.
    int32_t newest = 0;
    for (const AudioNoise* v : VoiceTable()) {
        newest = v->voiceId > newest ? v->voiceId : newest;
        if (!v->inUse || v->priority < priority - voiceCount) {
            failed += 1;
        }
    }
    VVAL_Quit();
    VVAL_SetDeviceFactory(nullptr);
    if (failed != 0 || newest != last) {
        state.SkipWithError("a play found no voice or stole the wrong one");
        return;
    }
    state.counters["ns_per_pair"] = seconds * 1e9 / (static_cast<double>(kPairs) * state.iterations());
}

} // namespace

BENCHMARK(BM_VoiceAllocation)->Name("VoiceAllocation/VVALVoices/100000")->UseManualTime()->Iterations(3);
