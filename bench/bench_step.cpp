// Frames of the step with nothing drawn: the frame body (DoAStep) on an
// empty room and on a room of 10,000 instances whose object has a Step event
// and whose instances move by their speed, against LOVE 11.4 updating
// 10,000 Lua objects a frame (bench/step/love: a step method each, then the
// move by the speed). The peer runs in a child process kept for the run; one
// peer sample is taken just before each of ours so both meet the same
// machine load. Both sides time with SDL's performance counter
// (love.timer.getTime reads it). The peer row checks that the peer's objects
// ended where our instances did (the sum of x).
//
// The rows are times per sample of kFrames frames; the counters give the
// frames per second and the time of one instance's step.
#include "../tests/Files/Object/EventCodeSupport.h"
#include "ScriptPeers.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "Files/Code/Code_RunState.h"
#include "Files/Code/GC.h"
#include "Files/Code/VVObjectKinds.h"
#include "Files/Object/Events.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Services.h"
#include "Files/Run/Frame.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"

namespace {

using namespace bench_peers;

constexpr int kFrames = 100;
constexpr int kSamples = 10;
const int kInstanceCounts[] = {0, 10000};

int64_t g_stepEvents = 0;

void CountStep(CInstance*, CInstance*) {
    ++g_stepEvents;
}

// A running room of instances of one object with a Step event, each at
// x = i mod 640 moving right by 1 a step.
class Scene {
public:
    explicit Scene(int instances) {
        MemoryManager_InitLock();
        MarkMainThread();
        g_GC.threadMode = false;
        SetRoomServices(&GetRoomModuleServices());
        InitObjectTable();
        CObjectResource* object = CreateObjectResource(0, "obj_stepper", -1);
        m_code.Give(object, kEventTypeStep, kEventSubtypeStep, CountStep);
        PrepareObjectEvents();
        // The per-event object lists the event passes walk.
        BuildObjectEventLists(~uint64_t{0});
        Room_SetCurrent(true);
        for (int i = 0; i < instances; ++i) {
            CInstance* instance = CreateInstance(0);
            // Reachable for the collector, as a room's instances are.
            AddToRootContainer(instance);
            GetRoomServices().AddActive(instance);
            instance->SetPosition(static_cast<float>(i % 640), 0.0f);
            instance->SetHSpeed(1.0f);
        }
        Frame_ResetState();
        g_stepEvents = 0;
    }
    ~Scene() {
        for (CInstance* i = GetRoomServices().ActiveListHead(); i != nullptr; i = i->m_pNextActive)
            RemoveFromRootContainer(i);
        DestroyAllInstances();
        Room_SetCurrent(false);
        FreeObjectEventLists();
        FreeObjectTable();
        SetRoomServices(nullptr);
        Frame_ResetState();
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    static void Frames(int frames) {
        for (int f = 0; f < frames; ++f)
            DoAStep();
    }
    // The sum of the instances' x.
    static double SumOfX() {
        double sum = 0;
        for (CInstance* i = GetRoomServices().ActiveListHead(); i != nullptr; i = i->m_pNextActive)
            sum += i->x;
        return sum;
    }

private:
    event_test::EventCode m_code;
};

PeerProcess& Love() {
    static PeerProcess peer({"love", BENCH_STEP_DIR "/love"});
    return peer;
}

// A command or a sample tag with its number ("run 100", "t10000").
std::string Text(const char* format, int n) {
    char text[64];
    std::snprintf(text, sizeof text, format, n);
    return text;
}

// Our sum of x after the warm frame and the timed ones, per instance count.
double g_ourSum[std::size(kInstanceCounts)] = {-1, -1};

void SetCounters(benchmark::State& state, int instances, double secondsPerSample) {
    const double frame = secondsPerSample / kFrames;
    state.counters["fps"] = frame > 0 ? 1.0 / frame : 0.0;
    if (instances > 0) state.counters["ns_per_instance_step"] = frame * 1e9 / instances;
}

void RunOurs(benchmark::State& state, size_t which) {
    const int instances = kInstanceCounts[which];
    Scene scene(instances);
    PeerProcess& peer = Love();
    peer.Step(Text("make %d", instances).c_str());
    peer.Step(Text("warm %d", 1).c_str());
    Scene::Frames(1);
    const double mean = TimeBesidePeer(state, peer, Text("run %d", kFrames), [] { Scene::Frames(kFrames); });
    g_ourSum[which] = Scene::SumOfX();
    state.counters["step_events"] = static_cast<double>(g_stepEvents);
    SetCounters(state, instances, mean);
}

void ReplayLove(benchmark::State& state, size_t which) {
    const int instances = kInstanceCounts[which];
    PeerProcess& peer = Love();
    if (g_ourSum[which] < 0) {
        // Without our row: our sum for the frames the peer will run.
        Scene scene(instances);
        Scene::Frames(1 + kFrames * kSamples);
        g_ourSum[which] = Scene::SumOfX();
    }
    // Taken beside our row; without it, taken here on a fresh set.
    const double mean = ReplayCheckedPeer(
        state, peer, Text("t%d", instances), Text("run %d", kFrames), kSamples,
        [&] {
            peer.Step(Text("make %d", instances).c_str());
            peer.Step(Text("warm %d", 1).c_str());
        },
        g_ourSum[which], "positions", "love did not run (install the love package)");
    if (mean >= 0) SetCounters(state, instances, mean);
}

const bool g_registered =
    (RegisterPeerRows("Step", "StepRunner", "Love11", kInstanceCounts, kSamples, RunOurs, ReplayLove), true);

} // namespace
