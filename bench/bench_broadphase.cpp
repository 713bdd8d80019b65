// The per-step broad phase of 10,000 moving 16 x 16 boxes in a 2000 x 2000
// room (each box meets about 2.5 others): every box moves by its velocity,
// bouncing off the room's edges, and the step then finds every pair of boxes
// that overlap (closed boxes: touching counts). One iteration is one step.
//
// CollisionTrees: the instance R-tree as the collision module drives it; each
// moved box leaves the tree under its old box and enters under its new one,
// then one overlap query per box reports its partners.
// BruteForce: every pair tested.
// Box2D: the peer's broad phase doing the same work a contact manager
// does over it: proxies moved, new pairs from UpdatePairs merged into the
// persistent pair set, pairs whose fat boxes parted dropped, and the
// remaining pairs tested on the exact boxes.
//
// Every side checks that the pairs of its last step are the brute-force
// pairs of the final boxes (count and an order-independent checksum).
//
// The CollisionEvents family runs the step's collision-event pass on a room
// of 10,000 instances of a 16 x 16 sprite moving the same way: one object
// with a Collision event for itself, so every pair of instances whose boxes
// share a pixel centre raises two events (one each). One iteration is one
// step: every instance moves by its velocity, then the pass runs.
//
// CollisionPass: HandleCollision over the collision module's trees (boxes
// recomputed and re-indexed, one query per moved instance, the events).
// BruteForce: the boxes recomputed without trees, every pair's boxes
// tested, and each meeting pair handed to the same pair rule.
// Box2D: the broad phase and pair set above on the same boxes, the kept pairs
// then tested with the same pixel-centre rule (no events to raise).
//
// Each side checks that the pairs of its last step (for the passes, the
// pairs whose events ran, and twice as many events) are the brute-force
// pairs of the final boxes under that rule.
#include "../tests/Objects/EventCodeSupport.h"
#include "../tests/helpers/SpriteTestSupport.h"
#include "Core/GC.h"
#include "Core/VVObjectKinds.h"
#include "Objects/CollisionEvents.h"
#include "Objects/CollisionRTree.h"
#include "Objects/CollisionTrees.h"
#include "Objects/Events.h"
#include "Objects/Instance.h"
#include "Objects/InstanceBBox.h"
#include "Objects/ObjectLists.h"
#include "Objects/ObjectMain.h"
#include "Objects/RoomServices.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"
#include "Room/RoomServices.h"

#include <benchmark/benchmark.h>

#ifdef RUNNER_BENCH_BOX2D
#include <box2d/b2_broad_phase.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr int32_t kBoxes = 10000;
constexpr float kRoom = 2000.0f;
constexpr float kSize = 16.0f;

struct PairSum {
    int64_t count = 0;
    uint64_t checksum = 0;

    void Add(uint32_t a, uint32_t b) {
        const uint64_t key = a < b ? (uint64_t{a} << 32 | b) : (uint64_t{b} << 32 | a);
        ++count;
        // An order-independent mix of the pair keys.
        uint64_t h = key * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
        checksum += h;
    }
    bool operator==(const PairSum&) const = default;
};

// Closed boxes overlap (touching counts): what the broad phases report.
bool Overlap(const RTreeRect& a, const RTreeRect& b) {
    return a.Overlaps(b);
}

// The boxes and their motion; the same seed gives every side the same steps.
// A box at (x, y) spans (x, y) to (x + 16, y + 16), as an instance of a
// 16 x 16 sprite with its origin at the top left does.
class World {
public:
    World() : m_position(kBoxes), m_velocity(kBoxes) {
        std::mt19937 random(4121);
        auto unit = [&random]() { return static_cast<float>(random() % 100000) / 100000.0f; };
        for (int32_t i = 0; i < kBoxes; ++i) {
            m_position[i] = {unit() * (kRoom - kSize), unit() * (kRoom - kSize)};
            m_velocity[i] = {unit() * 4.0f - 2.0f, unit() * 4.0f - 2.0f};
        }
    }

    // Moves box i one step, bouncing off the room's edges; its displacement.
    void Move(int32_t i, float* dx, float* dy) {
        Vector& p = m_position[i];
        Vector& v = m_velocity[i];
        if (p.x + v.x < 0.0f || p.x + kSize + v.x > kRoom) v.x = -v.x;
        if (p.y + v.y < 0.0f || p.y + kSize + v.y > kRoom) v.y = -v.y;
        p.x += v.x;
        p.y += v.y;
        *dx = v.x;
        *dy = v.y;
    }

    // The pairs that meets(box i, box j) accepts.
    template <typename Meets>
    PairSum BruteForce(Meets meets) const {
        std::vector<RTreeRect> rects(kBoxes);
        for (int32_t i = 0; i < kBoxes; ++i)
            rects[i] = Rect(i);
        PairSum sum;
        for (int32_t i = 0; i < kBoxes; ++i)
            for (int32_t j = i + 1; j < kBoxes; ++j)
                if (meets(rects[i], rects[j])) sum.Add(static_cast<uint32_t>(i), static_cast<uint32_t>(j));
        return sum;
    }

    float X(int32_t i) const { return m_position[i].x; }
    float Y(int32_t i) const { return m_position[i].y; }
    RTreeRect Rect(int32_t i) const {
        const Vector& p = m_position[i];
        return RTreeRect{p.x, p.y, p.x + kSize, p.y + kSize};
    }

private:
    struct Vector {
        float x;
        float y;
    };
    std::vector<Vector> m_position;
    std::vector<Vector> m_velocity;
};

void Setup() {
    MemoryManager_InitLock();
    MarkMainThread();
}

// Checks the pairs of the last step against those of the final boxes.
template <typename Meets>
void CheckAgainstBruteForce(benchmark::State& state, const World& world, const PairSum& last, Meets meets) {
    const PairSum expected = world.BruteForce(meets);
    if (!(last == expected) || expected.count == 0) state.SkipWithError("the pairs differ from brute force");
    state.counters["pairs"] = static_cast<double>(last.count);
}

void BM_BroadPhase_CollisionTrees(benchmark::State& state) {
    Setup();
    World world;
    // Stand-ins for instances: the tree hands back what it was given.
    std::vector<int32_t> ids(kBoxes);
    auto item = [&ids](int32_t i) { return reinterpret_cast<CInstance*>(&ids[i]); };
    RTree tree(kRTreeNodesPerBlock);
    for (int32_t i = 0; i < kBoxes; ++i)
        tree.InsertBox(world.Rect(i), item(i));
    PairSum last;
    for (auto _ : state) {
        for (int32_t i = 0; i < kBoxes; ++i) {
            const RTreeRect old = world.Rect(i);
            float dx, dy;
            world.Move(i, &dx, &dy);
            tree.RemoveBox(old, item(i));
            tree.InsertBox(world.Rect(i), item(i));
        }
        PairSum sum;
        const int32_t* base = ids.data();
        for (int32_t i = 0; i < kBoxes; ++i) {
            tree.Query(world.Rect(i), [&sum, base, i](CInstance* other) {
                const int32_t j = static_cast<int32_t>(reinterpret_cast<const int32_t*>(other) - base);
                if (j > i) sum.Add(static_cast<uint32_t>(i), static_cast<uint32_t>(j));
                return true;
            });
        }
        last = sum;
        benchmark::DoNotOptimize(last);
    }
    CheckAgainstBruteForce(state, world, last, Overlap);
}
BENCHMARK(BM_BroadPhase_CollisionTrees)
    ->Name("BroadPhase/CollisionTrees/10000")
    ->Unit(benchmark::kMillisecond);

void BM_BroadPhase_BruteForce(benchmark::State& state) {
    World world;
    PairSum last;
    for (auto _ : state) {
        for (int32_t i = 0; i < kBoxes; ++i) {
            float dx, dy;
            world.Move(i, &dx, &dy);
        }
        last = world.BruteForce(Overlap);
        benchmark::DoNotOptimize(last);
    }
    CheckAgainstBruteForce(state, world, last, Overlap);
}
BENCHMARK(BM_BroadPhase_BruteForce)->Name("BroadPhase/BruteForce/10000")->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// The collision-event pass.

// The boxes overlap and, on each axis, the overlap covers a pixel centre:
// the instance test's rule for unrotated boxes without masks.
bool SharePixelCentre(const RTreeRect& a, const RTreeRect& b) {
    if (b.minX >= a.maxX || a.minX >= b.maxX || b.minY >= a.maxY || a.minY >= b.maxY) return false;
    return std::floor(std::max(a.minX, b.minX) + 0.49999f) != std::floor(std::min(a.maxX, b.maxX) + 0.5f) &&
           std::floor(std::max(a.minY, b.minY) + 0.49999f) != std::floor(std::min(a.maxY, b.maxY) + 0.5f);
}

// What the Collision events of one step saw: every event, and each pair once.
struct EventTally {
    int64_t events = 0;
    PairSum pairs;
};
EventTally g_tally;
int32_t g_firstId = 0;

void CountCollision(CInstance* self, CInstance* other) {
    ++g_tally.events;
    const int32_t a = self->m_id - g_firstId;
    const int32_t b = other->m_id - g_firstId;
    if (a < b) g_tally.pairs.Add(static_cast<uint32_t>(a), static_cast<uint32_t>(b));
}

// A running room with one instance of obj_mover per box of the world; the
// object has a Collision event for itself. The collision module is
// installed when trees are wanted, else the null back end (no trees).
class CollisionRoom {
public:
    explicit CollisionRoom(bool trees) {
        Setup();
        g_GC.threadMode = false;
        SetRoomServices(&GetRoomModuleServices());
        SetCollisionTrees(trees ? &GetCollisionTreeModule() : nullptr);
        GetCollisionTrees().Reset();
        InitObjectTable();
        CObjectResource* object = CreateObjectResource(0, "obj_mover", -1);
        m_code.Give(object, kEventTypeCollision, 0, CountCollision);
        PrepareObjectEvents();
        BuildObjectEventLists(~uint64_t{0});
        m_sprite.bbox_right = kSize - 1.0f;
        m_sprite.bbox_bottom = kSize - 1.0f;
        Sprite_SetEntry(0, &m_sprite);
        Room_SetCurrent(true);
        for (int32_t i = 0; i < kBoxes; ++i) {
            CInstance* instance = CreateInstance(0);
            AddToRootContainer(instance);
            GetRoomServices().AddActive(instance);
            instance->sprite_index = 0;
            instance->MarkCollisionStale();
            instance->SetPosition(m_world.X(i), m_world.Y(i));
            m_instances.push_back(instance);
        }
        g_firstId = m_instances[0]->m_id;
        for (int32_t i = 0; i < kBoxes; ++i)
            m_numbered = m_numbered && m_instances[i]->m_id == g_firstId + i;
    }
    ~CollisionRoom() {
        for (CInstance* instance : m_instances)
            RemoveFromRootContainer(instance);
        DestroyAllInstances();
        GetCollisionTrees().Reset();
        SetCollisionTrees(nullptr);
        Room_SetCurrent(false);
        FreeObjectEventLists();
        FreeObjectTable();
        InitSprites();
        SetRoomServices(nullptr);
        Events_ResetState();
    }
    CollisionRoom(const CollisionRoom&) = delete;
    CollisionRoom& operator=(const CollisionRoom&) = delete;

    // Every instance moves with its box.
    void Move() {
        for (int32_t i = 0; i < kBoxes; ++i) {
            float dx, dy;
            m_world.Move(i, &dx, &dy);
            m_instances[i]->SetPosition(m_world.X(i), m_world.Y(i));
        }
    }

    // The pass without trees: boxes recomputed, every pair's boxes tested,
    // the pairs whose objects have a Collision event handed to the pair rule.
    void BruteForcePass() {
        for (int32_t i = 0; i < kBoxes; ++i) {
            CInstance* instance = m_instances[i];
            if ((instance->m_flags & INSTANCE_FLAG_BBOX_DIRTY) != 0) Compute_BoundingBox(instance, true);
            m_boxes[i] = RTreeRect::Spanning(instance->bbox_left, instance->bbox_top, instance->bbox_right,
                                             instance->bbox_bottom);
        }
        for (int32_t i = 0; i < kBoxes; ++i) {
            for (int32_t j = i + 1; j < kBoxes; ++j) {
                if (!m_boxes[i].Overlaps(m_boxes[j])) continue;
                CInstance* first = m_instances[i];
                CInstance* second = m_instances[j];
                if (first->m_pObject->FindEvent(kEventTypeCollision, second->m_pObject->m_index) != nullptr ||
                    second->m_pObject->FindEvent(kEventTypeCollision, first->m_pObject->m_index) != nullptr)
                    HandleCollisionPair(CollisionPair{first, second});
            }
        }
    }

    // Checks the last step's events against the pairs of the final boxes.
    void Check(benchmark::State& state) const {
        const PairSum expected = m_world.BruteForce(SharePixelCentre);
        if (!m_numbered)
            state.SkipWithError("the instances are not numbered in making order");
        else if (!(g_tally.pairs == expected) || g_tally.events != 2 * expected.count || expected.count == 0)
            state.SkipWithError("the events differ from the brute-force pairs");
        state.counters["pairs"] = static_cast<double>(g_tally.pairs.count);
        state.counters["events"] = static_cast<double>(g_tally.events);
    }

private:
    event_test::EventCode m_code;
    CSprite& m_sprite = *sprite_test::New();
    World m_world;
    std::vector<CInstance*> m_instances;
    std::vector<RTreeRect> m_boxes = std::vector<RTreeRect>(kBoxes);
    bool m_numbered = true;
};

void BM_CollisionEvents_Pass(benchmark::State& state) {
    CollisionRoom room(true);
    for (auto _ : state) {
        room.Move();
        g_tally = EventTally{};
        HandleCollision();
    }
    room.Check(state);
}
BENCHMARK(BM_CollisionEvents_Pass)
    ->Name("CollisionEvents/CollisionPass/10000")
    ->Unit(benchmark::kMillisecond);

void BM_CollisionEvents_BruteForce(benchmark::State& state) {
    CollisionRoom room(false);
    for (auto _ : state) {
        room.Move();
        g_tally = EventTally{};
        room.BruteForcePass();
    }
    room.Check(state);
}
BENCHMARK(BM_CollisionEvents_BruteForce)
    ->Name("CollisionEvents/BruteForce/10000")
    ->Unit(benchmark::kMillisecond);

#ifdef RUNNER_BENCH_BOX2D

b2AABB ToAABB(const RTreeRect& r) {
    b2AABB aabb;
    aabb.lowerBound.Set(r.minX, r.minY);
    aabb.upperBound.Set(r.maxX, r.maxY);
    return aabb;
}

// What a contact manager keeps over the broad phase: the pairs whose fat
// boxes overlap, sorted by key, with new pairs merged in once a step.
class PairSet {
public:
    explicit PairSet(const int32_t* base) : m_base(base) {}

    // UpdatePairs calls it with the two proxies' user data.
    void AddPair(void* a, void* b) {
        const uint32_t i = Index(a);
        const uint32_t j = Index(b);
        m_new.push_back(i < j ? (uint64_t{i} << 32 | j) : (uint64_t{j} << 32 | i));
    }

    // Merges the step's new pairs, drops those whose fat boxes parted and
    // sums those that meets(i, j) accepts.
    template <typename Meets>
    PairSum Collide(const b2BroadPhase& broadPhase, const std::vector<int32_t>& proxies, Meets meets) {
        std::sort(m_new.begin(), m_new.end());
        m_merged.clear();
        std::merge(m_pairs.begin(), m_pairs.end(), m_new.begin(), m_new.end(), std::back_inserter(m_merged));
        m_merged.erase(std::unique(m_merged.begin(), m_merged.end()), m_merged.end());
        m_new.clear();
        m_pairs.clear();
        PairSum sum;
        for (const uint64_t key : m_merged) {
            const uint32_t i = static_cast<uint32_t>(key >> 32);
            const uint32_t j = static_cast<uint32_t>(key);
            if (!broadPhase.TestOverlap(proxies[i], proxies[j])) continue;
            m_pairs.push_back(key);
            if (meets(static_cast<int32_t>(i), static_cast<int32_t>(j))) sum.Add(i, j);
        }
        return sum;
    }

private:
    uint32_t Index(void* data) const {
        return static_cast<uint32_t>(static_cast<const int32_t*>(data) - m_base);
    }

    const int32_t* m_base;
    std::vector<uint64_t> m_new;
    std::vector<uint64_t> m_pairs;
    std::vector<uint64_t> m_merged;
};

// Steps the world with the broad phase and pair set; meets(i, j) is the
// exact test of a pair the pair set keeps.
template <typename Meets>
void RunBox2D(benchmark::State& state, World& world, Meets meets) {
    std::vector<int32_t> ids(kBoxes);
    b2BroadPhase broadPhase;
    std::vector<int32_t> proxies(kBoxes);
    for (int32_t i = 0; i < kBoxes; ++i)
        proxies[i] = broadPhase.CreateProxy(ToAABB(world.Rect(i)), &ids[i]);
    PairSet pairs(ids.data());
    PairSum last;
    for (auto _ : state) {
        for (int32_t i = 0; i < kBoxes; ++i) {
            float dx, dy;
            world.Move(i, &dx, &dy);
            broadPhase.MoveProxy(proxies[i], ToAABB(world.Rect(i)), b2Vec2(dx, dy));
        }
        broadPhase.UpdatePairs(&pairs);
        last = pairs.Collide(broadPhase, proxies, [&world, meets](int32_t i, int32_t j) {
            return meets(world.Rect(i), world.Rect(j));
        });
        benchmark::DoNotOptimize(last);
    }
    CheckAgainstBruteForce(state, world, last, meets);
}

void BM_BroadPhase_Box2D(benchmark::State& state) {
    World world;
    RunBox2D(state, world, Overlap);
}
BENCHMARK(BM_BroadPhase_Box2D)->Name("BroadPhase/Box2D/10000")->Unit(benchmark::kMillisecond);

void BM_CollisionEvents_Box2D(benchmark::State& state) {
    World world;
    RunBox2D(state, world, SharePixelCentre);
}
BENCHMARK(BM_CollisionEvents_Box2D)->Name("CollisionEvents/Box2D/10000")->Unit(benchmark::kMillisecond);

#endif

} // namespace
