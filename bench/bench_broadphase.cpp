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
#include "Files/Object/Collision_RTree.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"

#include <benchmark/benchmark.h>

#ifdef RUNNER_BENCH_BOX2D
#include <box2d/b2_broad_phase.h>
#endif

#include <algorithm>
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

// The boxes and their motion; the same seed gives every side the same steps.
class World {
public:
    World() : m_rects(kBoxes), m_velocity(kBoxes) {
        std::mt19937 random(4121);
        auto unit = [&random]() { return static_cast<float>(random() % 100000) / 100000.0f; };
        for (int32_t i = 0; i < kBoxes; ++i) {
            const float x = unit() * (kRoom - kSize);
            const float y = unit() * (kRoom - kSize);
            m_rects[i] = RTreeRect{x, y, x + kSize, y + kSize};
            m_velocity[i] = {unit() * 4.0f - 2.0f, unit() * 4.0f - 2.0f};
        }
    }

    // Moves box i one step; its displacement.
    void Move(int32_t i, float* dx, float* dy) {
        RTreeRect& r = m_rects[i];
        Velocity& v = m_velocity[i];
        if (r.minX + v.x < 0.0f || r.maxX + v.x > kRoom) v.x = -v.x;
        if (r.minY + v.y < 0.0f || r.maxY + v.y > kRoom) v.y = -v.y;
        r.minX += v.x;
        r.maxX += v.x;
        r.minY += v.y;
        r.maxY += v.y;
        *dx = v.x;
        *dy = v.y;
    }

    PairSum BruteForce() const {
        PairSum sum;
        for (int32_t i = 0; i < kBoxes; ++i)
            for (int32_t j = i + 1; j < kBoxes; ++j)
                if (m_rects[i].Overlaps(m_rects[j]))
                    sum.Add(static_cast<uint32_t>(i), static_cast<uint32_t>(j));
        return sum;
    }

    const RTreeRect& Rect(int32_t i) const { return m_rects[i]; }

private:
    struct Velocity {
        float x;
        float y;
    };
    std::vector<RTreeRect> m_rects;
    std::vector<Velocity> m_velocity;
};

void Setup() {
    MemoryManager_InitLock();
    MarkMainThread();
}

void CheckAgainstBruteForce(benchmark::State& state, const World& world, const PairSum& last) {
    const PairSum expected = world.BruteForce();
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
    CheckAgainstBruteForce(state, world, last);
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
        last = world.BruteForce();
        benchmark::DoNotOptimize(last);
    }
    CheckAgainstBruteForce(state, world, last);
}
BENCHMARK(BM_BroadPhase_BruteForce)->Name("BroadPhase/BruteForce/10000")->Unit(benchmark::kMillisecond);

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
    // sums those whose exact boxes overlap.
    PairSum Collide(const b2BroadPhase& broadPhase, const std::vector<int32_t>& proxies, const World& world) {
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
            if (world.Rect(static_cast<int32_t>(i)).Overlaps(world.Rect(static_cast<int32_t>(j))))
                sum.Add(i, j);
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

void BM_BroadPhase_Box2D(benchmark::State& state) {
    World world;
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
        last = pairs.Collide(broadPhase, proxies, world);
        benchmark::DoNotOptimize(last);
    }
    CheckAgainstBruteForce(state, world, last);
}
BENCHMARK(BM_BroadPhase_Box2D)->Name("BroadPhase/Box2D/10000")->Unit(benchmark::kMillisecond);

#endif

} // namespace
