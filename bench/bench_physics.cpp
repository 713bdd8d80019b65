// A physics room of 1,000 and 5,000 dynamic boxes falling onto a static
// ground: steps per second through the runner against the same scene
// stepped by Box2D directly (the library's own limit) and against LOVE
// 11.4's love.physics (bench/physics/love, under xvfb-run, kept for the run).
//
// The scene, in metres: boxes of 1.6 x 1.6 (density 1, friction 0.2,
// restitution 0) in rows of boxes / 20 columns, 2 metres apart, 20 rows
// 1.7 metres apart, the lowest 0.1 metres above a static ground box whose
// top is at y = -0.5; gravity 10 down; steps of 1/60 s with 10 velocity and
// 10 position iterations. They land within the warm-up frames and then rest
// in stacks, so every timed frame solves about two contacts per box.
//
// Our side is a room resource with a physics world at 0.1 metres per pixel
// and update speed 60, started through the room module at game speed 60;
// the boxes' object has Collision events with boxes and with the ground (so
// their categories collide), each counting its calls. The bodies are bound
// from fixture definitions as physics_fixture_bind binds them. A frame is
// the frame body (DoAStep), whose movement phase steps the world: the
// library step with our contact filter and listener recording every solved
// contact, the write-back of every body to its instance, and the contact
// stack drained into one Collision event each way per touching pair.
//
// The Box2D side builds the same bodies in the same order from the same
// float values and only steps the world. Both use the same library, so
// after the same frames their boxes stand in the same places: the Box2D row
// checks that the sum of the boxes' y equals ours (to float rounding). LOVE
// bundles its own version of the library, so its row checks the sum within
// 1 %: the stacks must stand as ours do.
//
// One sample of each side is taken in turn (LOVE, Box2D, ours), all timed by
// SDL's performance counter (love.timer.getTime reads it). The runner's row
// prints steps_per_second and the ratios vs_box2d (Box2D's time over ours:
// goal >= 0.9) and vs_love (LOVE's over ours: goal >= 1.5).
#include "../tests/Objects/EventCodeSupport.h"
#include "BenchRoots.h"
#include "ScriptPeers.h"

#include <benchmark/benchmark.h>
#include <box2d/box2d.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Core/GC.h"
#include "Core/RunState.h"
#include "Events/EventNumbers.h"
#include "Objects/CollisionTrees.h"
#include "Objects/Instance.h"
#include "Objects/ObjectLists.h"
#include "Objects/ObjectMain.h"
#include "Objects/Physics.h"
#include "Physics/PhysicsWorld.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"
#include "Room/RoomMain.h"
#include "Room/RoomServices.h"
#include "Room/RoomStart.h"
#include "Room/RoomTable.h"
#include "Run/Frame.h"

namespace {

using namespace bench_peers;

constexpr float kScale = 0.1f; // metres per pixel
constexpr int kRows = 20;
constexpr int kHalfBox = 8;          // pixels
constexpr int kColumnStep = 20;      // pixels
constexpr int kRowStep = 17;         // pixels
constexpr int kLowestY = -14;        // pixels: the lowest boxes' centre
constexpr int kGroundHalfHeight = 5; // pixels, centred on y = 0
constexpr int kWarmFrames = 30;
constexpr int kFrames = 30;
constexpr int kSamples = 5;
const int kBoxCounts[] = {1000, 5000};

int64_t g_collisionEvents = 0;

void CountCollision(CInstance*, CInstance*) {
    ++g_collisionEvents;
}

int Columns(int boxes) {
    return boxes / kRows;
}

// The ground's centre and half width (pixels) of the scene of `boxes`.
int GroundCentre(int boxes) {
    return kColumnStep / 2 * (Columns(boxes) + 1);
}

// The place (pixels) of box i.
void BoxPlace(int boxes, int i, int* x, int* y) {
    *x = kColumnStep + kColumnStep * (i % Columns(boxes));
    *y = kLowestY - kRowStep * (i / Columns(boxes));
}

// Our side: the room of the ground (object 0) and the boxes (object 1).
class RunnerScene {
public:
    explicit RunnerScene(int boxes) {
        MemoryManager_InitLock();
        MarkMainThread();
        g_GC.threadMode = false;
        InstallBenchGlobalRoots();
        SetRoomServices(&GetRoomModuleServices());
        SetCollisionTrees(&GetCollisionTreeModule());
        SetPhysicsServices(&GetBox2DPhysicsServices());
        g_GameClock.SetFPS(60.0);
        InitObjectTable();
        CObjectResource* ground = CreateObjectResource(0, "obj_ground", -1);
        CObjectResource* box = CreateObjectResource(1, "obj_box", -1);
        m_code.Give(box, kEventTypeCollision, 0, CountCollision);
        m_code.Give(box, kEventTypeCollision, 1, CountCollision);
        m_code.Give(ground, kEventTypeCollision, 1, CountCollision);
        PrepareObjectEvents();
        BuildObjectEventLists(~uint64_t{0});

        SetRoomCount(1);
        auto* room = new CRoom();
        room->name = "rm_physics";
        room->sourceEntry = m_entryBytes;
        room->physicsWorldEnabled = true;
        room->physicsWorld = GetPhysicsServices().CreateWorld(kScale, 60, 0.0f, 10.0f);
        auto list = std::make_shared<RoomCreationList>();
        auto add = [&](int x, int y, int object, int id) {
            auto entry = std::make_unique<RoomInstanceEntry>(
                RoomInstanceEntry{x, y, object, id, -1, 1.0f, 1.0f, 1.0f, 0, 0xFFFFFFFFu, 0.0f, -1});
            list->entries.push_back(entry.get());
            list->owned.push_back(std::move(entry));
        };
        add(GroundCentre(boxes), 0, 0, kFirstInstanceId);
        for (int i = 0; i < boxes; ++i) {
            int x = 0;
            int y = 0;
            BoxPlace(boxes, i, &x, &y);
            add(x, y, 1, kFirstInstanceId + 1 + i);
        }
        room->creationList = list;
        SetRoomSlot(0, room, room->name.c_str());
        NextInstanceId = kFirstInstanceId + 1 + boxes;
        Frame_ResetState();
        g_collisionEvents = 0;
    }
    ~RunnerScene() {
        if (Run_Room != nullptr) {
            EndRoom(false);
            Run_Room = nullptr;
            GCCollectAll();
        }
        Room_ResetTransitionState();
        FreeAllRooms();
        DestroyAllInstances();
        GCCollectAll();
        PhysicsFixtureDelete(m_groundFixture);
        PhysicsFixtureDelete(m_boxFixture);
        FreeObjectEventLists();
        FreeObjectTable();
        SetPhysicsServices(nullptr);
        SetCollisionTrees(nullptr);
        SetRoomServices(nullptr);
        Frame_ResetState();
    }
    RunnerScene(const RunnerScene&) = delete;
    RunnerScene& operator=(const RunnerScene&) = delete;

    // The room starts and every instance is bound its fixture, in the
    // room's order; `placed` gets each body's place (metres) in that order.
    void Start(int boxes, std::vector<b2Vec2>* placed) {
        BeginRoom(0, true);
        m_groundFixture = PhysicsFixtureCreate();
        PhysicsFixtureSetBoxShape(PhysicsFixtureFind(m_groundFixture), GroundCentre(boxes) * kScale,
                                  kGroundHalfHeight * kScale);
        m_boxFixture = PhysicsFixtureCreate();
        CPhysicsFixture* box = PhysicsFixtureFind(m_boxFixture);
        PhysicsFixtureSetBoxShape(box, kHalfBox * kScale, kHalfBox * kScale);
        box->m_density = 1.0f;
        for (CInstance* i = GetRoomServices().ActiveListHead(); i != nullptr; i = i->m_pNextActive) {
            const bool ground = i->object_index == 0;
            PhysicsBindFixture(Run_Room->physicsWorld,
                               PhysicsFixtureFind(ground ? m_groundFixture : m_boxFixture), i, 0.0f, 0.0f);
            placed->push_back(b2Vec2(i->x * kScale, i->y * kScale));
        }
    }

    static void Frames(int frames) {
        for (int f = 0; f < frames; ++f)
            DoAStep();
    }
    // The sum of the boxes' y (metres, from their bodies).
    static double SumOfY() {
        double sum = 0;
        for (CInstance* i = GetRoomServices().ActiveListHead(); i != nullptr; i = i->m_pNextActive)
            if (i->object_index == 1 && i->m_pPhysicsObject != nullptr) sum += i->m_pPhysicsObject->GetY();
        return sum;
    }

private:
    event_test::EventCode m_code;
    uint8_t m_entryBytes[16] = {};
    int32_t m_groundFixture = 0;
    int32_t m_boxFixture = 0;
};

// The same bodies stepped by the library alone.
class Box2DScene {
public:
    // placed: the ground's place, then the boxes', in our order.
    Box2DScene(int boxes, const std::vector<b2Vec2>& placed) : m_world(b2Vec2(0.0f, 10.0f)) {
        for (size_t n = 0; n < placed.size(); ++n) {
            const bool ground = n == 0;
            b2BodyDef def;
            def.type = ground ? b2_staticBody : b2_dynamicBody;
            def.position = placed[n];
            b2Body* body = m_world.CreateBody(&def);
            b2PolygonShape shape;
            if (ground)
                shape.SetAsBox(GroundCentre(boxes) * kScale, kGroundHalfHeight * kScale);
            else
                shape.SetAsBox(kHalfBox * kScale, kHalfBox * kScale);
            b2FixtureDef fixture;
            fixture.shape = &shape;
            fixture.density = ground ? 0.0f : 1.0f;
            fixture.friction = 0.2f;
            body->CreateFixture(&fixture);
            if (!ground) m_boxes.push_back(body);
        }
    }
    void Frames(int frames) {
        for (int f = 0; f < frames; ++f)
            m_world.Step(1.0f / 60.0f, 10, 10);
    }
    double SumOfY() const {
        double sum = 0;
        for (const b2Body* body : m_boxes)
            sum += body->GetPosition().y;
        return sum;
    }

private:
    b2World m_world;
    std::vector<b2Body*> m_boxes;
};

PeerProcess& Love() {
    static PeerProcess peer(
        {"xvfb-run", "-a", "-s", "-screen 0 640x480x24", "love", BENCH_PHYSICS_DIR "/love"});
    return peer;
}

std::string Text(const char* format, int n) {
    char text[64];
    std::snprintf(text, sizeof text, format, n);
    return text;
}

// What our row measured, per box count: the mean seconds of a sample of
// each side, the Box2D side's samples, and both sums of y.
struct Measured {
    double ours = 0;
    std::vector<double> box2d;
    double ourSum = 0;
    double box2dSum = 0;
    bool done = false;
};
Measured g_measured[std::size(kBoxCounts)];

double Mean(const std::vector<double>& samples) {
    double total = 0;
    for (double s : samples)
        total += s;
    return samples.empty() ? 0.0 : total / static_cast<double>(samples.size());
}

void RunOurs(benchmark::State& state, size_t which) {
    const int boxes = kBoxCounts[which];
    Measured& m = g_measured[which];
    RunnerScene scene(boxes);
    std::vector<b2Vec2> placed;
    scene.Start(boxes, &placed);
    Box2DScene direct(boxes, placed);
    PeerProcess& peer = Love();
    peer.Step(Text("make %d", boxes).c_str());
    peer.Step(Text("warm %d", kWarmFrames).c_str());
    RunnerScene::Frames(kWarmFrames);
    direct.Frames(kWarmFrames);
    m.box2d.clear();
    double total = 0;
    for (auto _ : state) {
        peer.Step(Text("run %d", kFrames).c_str());
        // The library's sample just before ours.
        double start = PerformanceSeconds();
        direct.Frames(kFrames);
        m.box2d.push_back(PerformanceSeconds() - start);
        start = PerformanceSeconds();
        RunnerScene::Frames(kFrames);
        const double seconds = PerformanceSeconds() - start;
        state.SetIterationTime(seconds);
        total += seconds;
    }
    const double mean = total / static_cast<double>(state.iterations());
    m.ours = mean;
    m.ourSum = RunnerScene::SumOfY();
    m.box2dSum = direct.SumOfY();
    m.done = true;
    state.counters["steps_per_second"] = mean > 0 ? kFrames / mean : 0.0;
    state.counters["collision_events_per_step"] =
        static_cast<double>(g_collisionEvents) / ((kWarmFrames + kFrames * state.iterations()));
    const double box2d = Mean(m.box2d);
    if (mean > 0) state.counters["vs_box2d"] = box2d / mean;
    const std::vector<double>& love = peer.Samples(Text("t%d", boxes));
    if (mean > 0 && !love.empty()) state.counters["vs_love"] = Mean(love) / mean;
    state.SetLabel("vs_box2d goal >= 0.9, vs_love goal >= 1.5");
}

void ReplayBox2D(benchmark::State& state, size_t which) {
    const Measured& m = g_measured[which];
    if (!m.done) {
        state.SkipWithError("run with the Runner row: its samples are taken beside ours");
        return;
    }
    // The same library on the same bodies: the same places, to rounding.
    if (std::fabs(m.box2dSum - m.ourSum) > 1e-4 * std::fabs(m.ourSum) + 1e-3) {
        char message[128];
        std::snprintf(message, sizeof message, "positions differ: ours %.6f, Box2D %.6f", m.ourSum,
                      m.box2dSum);
        state.SkipWithError(message);
        return;
    }
    ReplaySamples(state, m.box2d, "");
    state.counters["steps_per_second"] = kFrames / Mean(m.box2d);
}

void ReplayLove(benchmark::State& state, size_t which) {
    const int boxes = kBoxCounts[which];
    const Measured& m = g_measured[which];
    PeerProcess& peer = Love();
    const std::vector<double>& samples = peer.Samples(Text("t%d", boxes));
    if (!m.done || samples.empty()) {
        state.SkipWithError(m.done ? "love did not run (install the love and xvfb packages)"
                                   : "run with the Runner row: its samples are taken beside ours");
        return;
    }
    peer.Step("check");
    double theirs = 0;
    std::sscanf(peer.Result().c_str(), "n %lf", &theirs);
    // Another version of the library: the stacks must stand where ours do.
    if (std::fabs(theirs - m.ourSum) > 0.01 * std::fabs(m.ourSum)) {
        char message[128];
        std::snprintf(message, sizeof message, "positions differ: ours %.3f, love %.3f", m.ourSum, theirs);
        state.SkipWithError(message);
        return;
    }
    ReplaySamples(state, samples, "");
    state.counters["steps_per_second"] = kFrames / Mean(samples);
}

const bool g_registered = [] {
    for (size_t which = 0; which < std::size(kBoxCounts); ++which) {
        const std::string size = std::to_string(kBoxCounts[which]);
        RegisterManual("Physics/Runner/" + size, [which](benchmark::State& s) {
            RunOurs(s, which);
        })->Iterations(kSamples);
        RegisterManual("Physics/Box2D/" + size, [which](benchmark::State& s) {
            ReplayBox2D(s, which);
        })->Iterations(kSamples);
        RegisterManual("Physics/Love11/" + size, [which](benchmark::State& s) {
            ReplayLove(s, which);
        })->Iterations(kSamples);
    }
    return true;
}();

} // namespace
