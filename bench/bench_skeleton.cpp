// The skeletal animation runtime posing crowds of skeletons.
//
// SkeletonPose/Runtime/<skeletons>: one frame of 100, 1,000 or 10,000
// skeletons of 30 bones (a tree, each bone keyed), each playing two
// animations mixed on two tracks (a walk on track 0, a wave at half alpha on
// track 1, started at different phases): the state advanced by 1/60 s,
// applied and the world transforms computed. The counters give the frames
// per second and the time per bone (in seconds); the time per bone stays
// flat from size to size while posing is linear in the skeleton count. The
// first and the last skeleton must end where a skeleton of their own, posed
// alone through the same frames, ends.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Libraries/Skeleton/Skeleton.h"

namespace {

constexpr int kBones = 30;
constexpr float kFrame = 1.0f / 60;

std::string MakeJson() {
    std::string j = R"({"bones": [{"name": "b0"})";
    for (int i = 1; i < kBones; ++i)
        j += R"(, {"name": "b)" + std::to_string(i) + R"(", "parent": "b)" + std::to_string((i - 1) / 2) +
             R"(", "x": 12, "rotation": )" + std::to_string(i * 7 % 40) + "}";
    j += R"(], "animations": {"walk": {"bones": {)";
    for (int i = 0; i < kBones; ++i) {
        if (i) j += ", ";
        std::string a = std::to_string(10 + i % 20);
        j +=
            "\"b" + std::to_string(i) + R"(": {"rotate": [{"time": 0, "value": 0, "curve": [0.3, 0, 0.7, )" +
            a + R"(]}, {"time": 1, "value": )" + a +
            R"(}, {"time": 2, "value": 0}], "translate": [{"time": 0}, {"time": 1, "x": 3, "y": -2}, {"time": 2}]})";
    }
    j += R"(}}, "wave": {"bones": {)";
    for (int i = 0; i < kBones; ++i) {
        if (i) j += ", ";
        j +=
            "\"b" + std::to_string(i) +
            R"(": {"rotate": [{"time": 0, "value": -20}, {"time": 0.75, "value": 20}, {"time": 1.5, "value": -20}], "scale": [{"time": 0}, {"time": 0.75, "x": 1.2, "y": 0.9}, {"time": 1.5}]})";
    }
    return j + "}}}}";
}

struct Rig {
    skel::Skeleton skeleton;
    skel::AnimationState state;
    Rig(const skel::SkeletonData* data, const skel::AnimationStateData* stateData, float phase)
        : skeleton(data), state(stateData) {
        state.SetAnimation(0, data->FindAnimation("walk"), true)->trackTime = phase;
        skel::TrackEntry* wave = state.SetAnimation(1, data->FindAnimation("wave"), true);
        wave->alpha = 0.5f;
        wave->trackTime = phase * 0.5f;
    }
    void Frame() {
        state.Update(kFrame);
        state.Apply(skeleton);
        skeleton.UpdateWorldTransform();
    }
};

void BM_SkeletonPose(benchmark::State& state) {
    const auto count = static_cast<int>(state.range(0));
    skel::SkeletonJson json(nullptr);
    std::string text = MakeJson();
    auto data = json.ReadSkeletonData(text);
    if (!data) {
        state.SkipWithError(json.Error().c_str());
        return;
    }
    skel::AnimationStateData stateData(data.get());
    auto phase = [&](int i) { return static_cast<float>(i % 97) * 0.021f; };
    std::vector<std::unique_ptr<Rig>> rigs;
    rigs.reserve(count);
    for (int i = 0; i < count; ++i)
        rigs.push_back(std::make_unique<Rig>(data.get(), &stateData, phase(i)));
    int64_t frames = 0;
    for (auto _ : state) {
        for (auto& rig : rigs)
            rig->Frame();
        ++frames;
        benchmark::ClobberMemory();
    }
    // The same frames posed alone must end at the same places.
    for (int i : {0, count - 1}) {
        Rig alone(data.get(), &stateData, phase(i));
        for (int64_t f = 0; f < frames; ++f)
            alone.Frame();
        const skel::Bone& a = alone.skeleton.bones[kBones - 1];
        const skel::Bone& b = rigs[i]->skeleton.bones[kBones - 1];
        if (a.worldX != b.worldX || a.worldY != b.worldY) {
            state.SkipWithError("a skeleton posed in the crowd ended elsewhere than posed alone");
            return;
        }
    }
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // Seconds per bone posed (printed with its SI prefix, "n" for nanoseconds).
    state.counters["time_per_bone"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * count * kBones,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_SkeletonPose)
    ->Name("SkeletonPose/Runtime")
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

} // namespace
