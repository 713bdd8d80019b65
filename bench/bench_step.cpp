// Rooms of instances at 1,000, 10,000 and 100,000 instances: the room start,
// the frame body and the teardown, each row printing its time per instance.
//
// The room is a room resource whose creation list holds the instances of one
// object with a Step event, at x = i mod 640, that move right by 1 a step;
// it is started (BeginRoom) and ended (EndRoom) through the room module, with
// the collision-tree module installed, as the runner starts and ends rooms.
//
// Step/StepRunner/<n> times frames of the frame body with nothing drawn
// (DoAStep) against LOVE 11.4 (bench/step/love, under xvfb-run, kept for the
// run) running as many frames of its own loop (the event pump, the timer
// step and the update of n Lua objects: a step method each, then the move by
// the speed); n = 0 compares an empty room's frame with LOVE's empty frame.
// One peer sample is taken just before each of ours so both meet the same
// machine load, and both sides time with SDL's performance counter
// (love.timer.getTime reads it). The peer row checks that the peer's objects
// ended where our instances did (the sum of x) and prints the ratio with its
// goal.
//
// RoomStart/Runner/<n> times BeginRoom of the room (the instances made from
// the creation list with their creation events); RoomEnd/Runner/<n> times
// EndRoom and the collection that frees the instances. Their counters give
// the time per instance and, from 10,000 on, its ratio to the 1,000 row's
// (a room that scales keeps it near 1).
#include "../tests/Objects/EventCodeSupport.h"
#include "BenchRoots.h"
#include "ScriptPeers.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "Core/Entries.h"
#include "Core/GC.h"
#include "Core/RunState.h"
#include "Core/VVObject.h"
#include "Core/VVObjectKinds.h"
#include "Objects/CollisionTrees.h"
#include "Objects/Events.h"
#include "Objects/Instance.h"
#include "Objects/ObjectLists.h"
#include "Objects/ObjectMain.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"
#include "Room/RoomMain.h"
#include "Room/RoomServices.h"
#include "Room/RoomStart.h"
#include "Room/RoomTable.h"
#include "Run/Frame.h"

namespace {

using namespace bench_peers;

constexpr int kFrames = 100;
constexpr int kSamples = 10;
constexpr int kRoomSamples = 5;
const int kStepCounts[] = {0, 1000, 10000, 100000};
const int kRoomCounts[] = {1000, 10000, 100000};

int64_t g_stepEvents = 0;

void CountStep(CInstance*, CInstance*) {
    ++g_stepEvents;
}

// The room resource of `instances` instances of one object with a Step
// event, in slot 0 of the room table, ready to start.
class Scene {
public:
    explicit Scene(int instances) {
        MemoryManager_InitLock();
        MarkMainThread();
        g_GC.threadMode = false;
        InstallBenchGlobalRoots();
        SetRoomServices(&GetRoomModuleServices());
        SetCollisionTrees(&GetCollisionTreeModule());
        InitObjectTable();
        CObjectResource* object = CreateObjectResource(0, "obj_stepper", -1);
        m_code.Give(object, kEventTypeStep, kEventSubtypeStep, CountStep);
        PrepareObjectEvents();
        // The per-event object lists the event passes walk.
        BuildObjectEventLists(~uint64_t{0});

        SetRoomCount(1);
        auto* room = new CRoom();
        room->name = "rm_bench";
        room->sourceEntry = m_entryBytes;
        auto list = std::make_shared<RoomCreationList>();
        list->entries.reserve(static_cast<size_t>(instances));
        for (int i = 0; i < instances; ++i) {
            auto entry = std::make_unique<RoomInstanceEntry>(RoomInstanceEntry{
                i % 640, 0, 0, kFirstInstanceId + i, -1, 1.0f, 1.0f, 1.0f, 0, 0xFFFFFFFFu, 0.0f, -1});
            list->entries.push_back(entry.get());
            list->owned.push_back(std::move(entry));
        }
        room->creationList = list;
        SetRoomSlot(0, room, room->name.c_str());
        NextInstanceId = kFirstInstanceId + instances;
        Frame_ResetState();
        g_stepEvents = 0;
    }
    ~Scene() {
        End();
        Room_ResetTransitionState();
        FreeAllRooms();
        DestroyAllInstances();
        GCCollectAll();
        FreeObjectEventLists();
        FreeObjectTable();
        SetCollisionTrees(nullptr);
        SetRoomServices(nullptr);
        Frame_ResetState();
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // The room starts: every instance made, each one's speed set.
    void Start() {
        BeginRoom(0, true);
        for (CInstance* i = Run_Room->firstActive; i != nullptr; i = i->m_pNextActive)
            i->SetHSpeed(1.0f);
    }
    // The room ends and the collector frees its instances.
    void End() {
        if (Run_Room == nullptr) return;
        EndRoom(false);
        Run_Room = nullptr;
        GCCollectAll();
    }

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
    uint8_t m_entryBytes[16] = {};
};

PeerProcess& Love() {
    static PeerProcess peer({"xvfb-run", "-a", "-s", "-screen 0 640x480x24", "love", BENCH_STEP_DIR "/love"});
    return peer;
}

// A command or a sample tag with its number ("run 100", "t10000").
std::string Text(const char* format, int n) {
    char text[64];
    std::snprintf(text, sizeof text, format, n);
    return text;
}

// Our sum of x after the warm frame and the timed ones, and our mean frame,
// per instance count.
double g_ourSum[std::size(kStepCounts)] = {-1, -1, -1, -1};
double g_ourFrame[std::size(kStepCounts)] = {};

void SetCounters(benchmark::State& state, int instances, double secondsPerSample) {
    const double frame = secondsPerSample / kFrames;
    state.counters["fps"] = frame > 0 ? 1.0 / frame : 0.0;
    if (instances > 0) state.counters["ns_per_instance_step"] = frame * 1e9 / instances;
}

void RunOurs(benchmark::State& state, size_t which) {
    const int instances = kStepCounts[which];
    Scene scene(instances);
    scene.Start();
    PeerProcess& peer = Love();
    peer.Step(Text("make %d", instances).c_str());
    peer.Step(Text("warm %d", 1).c_str());
    Scene::Frames(1);
    const double mean = TimeBesidePeer(state, peer, Text("run %d", kFrames), [] { Scene::Frames(kFrames); });
    g_ourSum[which] = Scene::SumOfX();
    g_ourFrame[which] = mean / kFrames;
    state.counters["step_events"] = static_cast<double>(g_stepEvents);
    SetCounters(state, instances, mean);
    // Per instance, against the 10,000 row (run before this one).
    const size_t tenThousand = 2;
    if (instances == 100000 && g_ourFrame[tenThousand] > 0) {
        state.counters["per_instance_vs_10000"] =
            (g_ourFrame[which] / instances) / (g_ourFrame[tenThousand] / kStepCounts[tenThousand]);
        state.SetLabel("per_instance_vs_10000 goal <= 1.3");
    }
}

void ReplayLove(benchmark::State& state, size_t which) {
    const int instances = kStepCounts[which];
    PeerProcess& peer = Love();
    if (g_ourSum[which] < 0) {
        // Without our row: our sum for the frames the peer will run.
        Scene scene(instances);
        scene.Start();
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
        g_ourSum[which], "positions", "love did not run (install the love and xvfb packages)");
    if (mean < 0) return;
    SetCounters(state, instances, mean);
    if (g_ourFrame[which] > 0) {
        state.counters["ratio"] = (mean / kFrames) / g_ourFrame[which];
        if (instances == 10000) state.SetLabel("ratio goal >= 1.0");
        // The empty room's frame within twice the peer's empty frame.
        if (instances == 0) state.SetLabel("ratio goal >= 0.5");
    }
}

// The time per instance of the 1,000 row of each room family, for the
// ratios of the larger rows.
std::map<std::string, double> g_perInstanceAt1000;

// A room row: each iteration builds the scene untimed and times one stage.
void RoomRow(benchmark::State& state, const std::string& family, int instances, bool timeStart) {
    double total = 0;
    for (auto _ : state) {
        Scene scene(instances);
        double seconds = 0;
        if (timeStart) {
            const double start = PerformanceSeconds();
            scene.Start();
            seconds = PerformanceSeconds() - start;
        } else {
            scene.Start();
            const double start = PerformanceSeconds();
            scene.End();
            seconds = PerformanceSeconds() - start;
        }
        state.SetIterationTime(seconds);
        total += seconds;
    }
    const double mean = total / static_cast<double>(state.iterations());
    const double perInstance = mean / instances;
    state.counters["ns_per_instance"] = perInstance * 1e9;
    state.counters["ms"] = mean * 1e3;
    if (instances == 1000) g_perInstanceAt1000[family] = perInstance;
    auto found = g_perInstanceAt1000.find(family);
    if (instances > 1000 && found != g_perInstanceAt1000.end() && found->second > 0)
        state.counters["per_instance_vs_1000"] = perInstance / found->second;
    if (!timeStart && instances == 100000) state.SetLabel("ms goal < 100");
}

const bool g_registered = [] {
    RegisterPeerRows("Step", "StepRunner", "Love11", kStepCounts, kSamples, RunOurs, ReplayLove);
    for (const bool start : {true, false}) {
        const std::string family = start ? "RoomStart" : "RoomEnd";
        for (const int instances : kRoomCounts) {
            benchmark::RegisterBenchmark((family + "/Runner/" + std::to_string(instances)).c_str(),
                                         [family, instances, start](benchmark::State& state) {
                                             RoomRow(state, family, instances, start);
                                         })
                ->UseManualTime()
                ->Iterations(kRoomSamples)
                ->Unit(benchmark::kMillisecond);
        }
    }
    return true;
}();

} // namespace
